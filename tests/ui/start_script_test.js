// Runs the start page's connection script in a stand-in document with a
// controllable fetch and timer, and checks the states it goes through.
"use strict";
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

const source = fs.readFileSync(process.argv[2], "utf8");
const OFFLINE =
  "Quarnel Mail can't be reached. Check your connection; it opens as soon as you're back online.";

function page(globalValue, fetchImpl) {
  const listeners = {};
  const retry = { hidden: true, addEventListener: (e, f) => (listeners["retry:" + e] = f) };
  const status = { textContent: "Connecting\u2026" };
  const state = { replaced: [], timers: [], fetches: [], status, retry, listeners };
  const context = {
    document: { getElementById: (id) => ({ status, retry })[id] },
    location: { replace: (u) => state.replaced.push(u) },
    setTimeout: (f, ms) => state.timers.push({ f, ms }),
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
  console.log("start script: ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
