// Runs the start page's connection script in a stand-in document with a
// controllable fetch and timer, and checks the states it goes through.
"use strict";
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

const source = fs.readFileSync(process.argv[2], "utf8");
const OFFLINE =
  "Quarnel Mail can't be reached. Check your connection; it opens as soon as you're back online.";

function page(globalValue, fetchImpl, search = "") {
  const listeners = {};
  const retry = { hidden: true, addEventListener: (e, f) => (listeners["retry:" + e] = f) };
  const status = { textContent: "Connecting\u2026" };
  const state = { replaced: [], timers: [], cleared: [], fetches: [], status, retry, listeners };
  const context = {
    document: { getElementById: (id) => ({ status, retry })[id] },
    location: { search, replace: (u) => state.replaced.push(u) },
    setTimeout: (f, ms) => state.timers.push({ f, ms }),
    clearTimeout: (id) => state.cleared.push(id),
    URL,
    URLSearchParams,
    Promise,
    fetch: (url, init) => {
      state.fetches.push({ url, init });
      return fetchImpl(url, init);
    },
  };
  context.window = { addEventListener: (e, f) => (listeners["window:" + e] = f) };
  if (globalValue !== undefined) context.window.__QUARNEL_MAIL__ = globalValue;
  vm.createContext(context);
  vm.runInContext(source, context);
  return state;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function main() {
  // Missing or empty global: the default address; an error status still opens it.
  for (const value of [undefined, ""]) {
    const s = page(value, () => Promise.resolve({ status: 500, type: "opaque" }));
    await settle();
    assert.deepStrictEqual(s.replaced, ["https://mail.quarnel.com/"]);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(s.fetches[0].init)), {
      method: "GET", mode: "no-cors", cache: "no-store", credentials: "omit",
    });
    assert.strictEqual(s.timers[0].ms, 15000);
    assert.strictEqual(s.status.textContent, "Connecting\u2026");
  }

  // Silence: the timer wins, later answers change nothing, "online" and the
  // button start a new probe only when none is running.
  let answer;
  const s = page("http://127.0.0.1:8080/", () => new Promise((resolve) => (answer = resolve)));
  assert.strictEqual(s.fetches[0].url, "http://127.0.0.1:8080/");
  s.listeners["window:online"]();
  s.listeners["retry:click"]();
  assert.strictEqual(s.fetches.length, 1, "no second probe while one runs");
  s.timers[0].f();
  await settle();
  assert.strictEqual(s.status.textContent, OFFLINE);
  assert.strictEqual(s.retry.hidden, false);
  answer({});
  await settle();
  assert.deepStrictEqual(s.replaced, [], "a late answer is ignored");
  s.listeners["window:online"]();
  assert.strictEqual(s.fetches.length, 2);
  assert.strictEqual(s.status.textContent, "Connecting\u2026");
  assert.strictEqual(s.retry.hidden, true);
  answer({});
  await settle();
  assert.deepStrictEqual(s.replaced, ["http://127.0.0.1:8080/"]);
  s.retry.hidden = false;
  s.listeners["retry:click"]();
  assert.strictEqual(s.fetches.length, 2, "nothing starts after success");

  // A failed request: offline at once, and the button tries again.
  const failing = page("https://mail.quarnel.com/", () => Promise.reject(new TypeError("refused")));
  await settle();
  assert.strictEqual(failing.status.textContent, OFFLINE);
  assert.strictEqual(failing.retry.hidden, false);
  failing.listeners["retry:click"]();
  assert.strictEqual(failing.fetches.length, 2);

  // Returning after the page was lost: the server is probed, then the
  // address to return to opens; anything but a web address means home.
  const cases = [
    { search: "?return=" + encodeURIComponent("http://127.0.0.1:8080/inbox?id=4#top"), want: "http://127.0.0.1:8080/inbox?id=4#top" },
    { search: "?return=" + encodeURIComponent("javascript:alert(1)"), want: "http://127.0.0.1:8080/" },  // not a web address
    { search: "?return=not%20an%20address", want: "http://127.0.0.1:8080/" },  // no URL at all
  ];
  for (const c of cases) {
    const back = page("http://127.0.0.1:8080/", () => Promise.resolve({}), c.search);
    await settle();
    assert.strictEqual(back.fetches[0].url, "http://127.0.0.1:8080/", c.search);
    assert.deepStrictEqual(back.replaced, [c.want], c.search);
  }

  // A failed load: offline at once, then probes by itself at growing
  // intervals up to 15 s, so a server that is back is found within that;
  // the button cancels the waiting retry.
  const lost = page("http://127.0.0.1:8080/", () => Promise.reject(new TypeError("refused")),
                    "?state=offline&return=" + encodeURIComponent("http://127.0.0.1:8080/a"));
  assert.strictEqual(lost.status.textContent, OFFLINE);
  assert.strictEqual(lost.retry.hidden, false);
  assert.strictEqual(lost.fetches.length, 0);
  const waits = [];
  for (let round = 0; round < 7; ++round) {
    const retryTimer = lost.timers[lost.timers.length - 1];
    waits.push(retryTimer.ms);
    retryTimer.f();
    await settle();
  }
  assert.deepStrictEqual(waits, [2000, 4000, 8000, 15000, 15000, 15000, 15000]);
  assert.strictEqual(lost.fetches.length, 7);
  lost.listeners["retry:click"]();
  assert.strictEqual(lost.cleared.length, 1, "the waiting retry is cancelled");
  assert.strictEqual(lost.fetches.length, 8);

  // A page that kept crashing stays offline: no retry by itself.
  const stay = page("http://127.0.0.1:8080/", () => Promise.resolve({}), "?state=stay");
  assert.strictEqual(stay.status.textContent, OFFLINE);
  assert.deepStrictEqual(stay.timers, []);
  stay.listeners["retry:click"]();
  await settle();
  assert.deepStrictEqual(stay.replaced, ["http://127.0.0.1:8080/"]);
  // The program's own probe had an answer: the page hands over at once,
  // without a probe or timer of its own, and nothing starts after it.
  for (const c of [
    { search: "?state=answered", want: "http://127.0.0.1:8080/" },
    { search: "?state=answered&return=" + encodeURIComponent("http://127.0.0.1:8080/a"), want: "http://127.0.0.1:8080/a" },
  ]) {
    const answered = page("http://127.0.0.1:8080/", () => Promise.resolve({}), c.search);
    await settle();
    assert.deepStrictEqual(answered.replaced, [c.want], c.search);
    assert.strictEqual(answered.fetches.length, 0, c.search);
    assert.deepStrictEqual(answered.timers, [], c.search);
    assert.strictEqual(answered.status.textContent, "Connecting\u2026", c.search);
    answered.listeners["window:online"]();
    assert.strictEqual(answered.fetches.length, 0, "nothing starts after the hand-over");
  }
  console.log("start script: ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
