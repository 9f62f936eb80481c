// Runs the page scripts against a stand-in window and prints one line per
// failed check; exits with status 1 when any check failed. The command
// relay runs in a context of its own, as it runs in a script world of its
// own in the engine; it shares only the document with the page.
// Usage: node page_scripts_harness.js BRIDGE_SCRIPT RELAY_SCRIPT LINK_CLICK_SCRIPT KEY MOST_CHARACTERS
"use strict";
const fs = require("fs");
const vm = require("vm");

const [bridgeSource, relaySource, linkSource] = process.argv.slice(2, 5).map((file) => fs.readFileSync(file, "utf8"));
const [key, mostCharacters] = [process.argv[5], Number(process.argv[6])];
let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log("FAIL: " + what);
  }
}

// A page whose relay's "quarnel" message handler records requests and
// answers with reply(text).
function installInto(reply, { withHandler = true, withRelay = true } = {}) {
  const page = { sent: [], listeners: [], document: new EventTarget() };
  page.window = {
    addEventListener(type, listener, options) { page.listeners.push({ type, listener, options }); },
  };
  globalThis.window = page.window;
  globalThis.document = page.document;
  vm.runInThisContext(bridgeSource);
  if (withRelay) {
    const ours = withHandler ? { webkit: { messageHandlers: { quarnel: {
      postMessage(text) { page.sent.push(text); return reply(text); } } } } } : {};
    vm.runInNewContext(relaySource, { window: ours, document: page.document, CustomEvent });
  }
  vm.runInThisContext(linkSource);
  return page;
}

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (reason) {
    return { rejected: reason };
  }
}

const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

async function bridgeChecks() {
  const page = installInto((text) => Promise.resolve(JSON.parse(text).cmd === "plugin:x|answer" ? '"Ok"' : null));
  const invoke = page.window.__QUARNEL_INVOKE__;
  check(typeof invoke === "function", "the entry point exists");
  check(page.window.webkit === undefined, "the page's world has no channel of its own");
  const descriptor = Object.getOwnPropertyDescriptor(page.window, "__QUARNEL_INVOKE__");
  check(!descriptor.writable && !descriptor.configurable, "the entry point is fixed");
  try { page.window.__QUARNEL_INVOKE__ = () => "forged"; } catch (error) { /* strict mode: TypeError */ }
  check(page.window.__QUARNEL_INVOKE__ === invoke, "the entry point can't be replaced");
  check(!bridgeSource.includes(key), "the page's world never holds the key");

  const answer = await outcome(invoke("plugin:x|answer", { a: 1 }));
  check(answer.resolved === "Ok", "the reply's JSON becomes the answer");
  const request = JSON.parse(page.sent[0]);
  check(request.key === key && request.cmd === "plugin:x|answer" && request.args.a === 1,
        "the request carries key, command and arguments: " + page.sent[0]);
  check((await outcome(invoke("plugin:x|none"))).resolved === null, "an empty reply answers null");
  check(JSON.parse(page.sent[1]).args !== undefined, "missing arguments are sent as an object");

  // Page code that hooks what the page's world has never meets the key,
  // and the request still goes.
  const seen = [];
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  Object.prototype.toJSON = function () { seen.push(...Object.values(this)); return this; };
  JSON.stringify = (value) => { seen.push(value); return stringify(value); };
  EventTarget.prototype.dispatchEvent = function (event) { seen.push(event.detail); return dispatch.call(this, event); };
  await outcome(invoke("plugin:x|answer", { nested: { b: 2 } }));
  delete Object.prototype.toJSON;
  JSON.stringify = stringify;
  EventTarget.prototype.dispatchEvent = dispatch;
  check(!seen.some((value) => typeof value === "string" && value.includes(key)), "hooks saw the key");
  check(page.sent.length === 3, "the request was still sent");

  // Answers find their own calls, whatever order they come in.
  const slow = installInto((text) => later(JSON.parse(text).args.wait, JSON.stringify(JSON.parse(text).args.wait)));
  const [first, second] = await Promise.all([slow.window.__QUARNEL_INVOKE__("plugin:x|y", { wait: 30 }),
                                             slow.window.__QUARNEL_INVOKE__("plugin:x|y", { wait: 1 })]);
  check(first === 30 && second === 1, "each call gets its own answer: " + first + ", " + second);

  const refusing = installInto(() => Promise.reject(new Error("Command plugin:dialog|message not allowed by ACL")));
  const refusal = await outcome(refusing.window.__QUARNEL_INVOKE__("plugin:dialog|message", { message: "hi" }));
  check(refusal.rejected === "Command plugin:dialog|message not allowed by ACL",
        "a refusal rejects with its text: " + String(refusal.rejected));

  const long = await outcome(refusing.window.__QUARNEL_INVOKE__("plugin:x|y", { text: "a".repeat(mostCharacters) }));
  check(long.rejected === "Command request too large", "a request over the limit is refused: " + String(long.rejected));
  check(refusing.sent.length === 1, "and never posted");

  const noHandler = installInto(null, { withHandler: false });
  const missing = await outcome(noHandler.window.__QUARNEL_INVOKE__("plugin:x|y", {}));
  check(typeof missing.rejected === "string", "without a channel the call rejects");
  const noRelay = installInto(null, { withRelay: false });
  const unrelayed = await outcome(noRelay.window.__QUARNEL_INVOKE__("plugin:x|y", {}));
  check(unrelayed.rejected === "the command channel is not available", "without the relay the call rejects");
}

function clickChecks() {
  const link = (href, target = "", nodeName = "A") => ({ nodeName, href, target });
  const span = { nodeName: "SPAN" };
  const documentNode = { nodeName: "#document" };
  const windowNode = {};  // the window has no node name
  const newWindow = link("https://x.example/a", "_blank");
  const cases = [
    { name: "target _blank", path: [newWindow], want: "https://x.example/a" },
    { name: "inside the link", path: [span, newWindow, documentNode, windowNode], want: "https://x.example/a" },
    { name: "plain link", path: [link("https://x.example/b")], want: null },
    { name: "plain link with Ctrl", ctrlKey: true, path: [link("https://x.example/b")], want: "https://x.example/b" },
    { name: "plain link with Shift", shiftKey: true, path: [link("http://x.example/c")], want: "http://x.example/c" },
    { name: "middle button", button: 1, path: [newWindow], want: null },
    { name: "Alt held", altKey: true, path: [newWindow], want: null },
    { name: "Meta held", metaKey: true, path: [newWindow], want: null },
    { name: "page cancelled it first", defaultPrevented: true, path: [newWindow], want: null },
    { name: "mailto", path: [link("mailto:a@x.example", "_blank")], want: "mailto:a@x.example" },
    { name: "tel", path: [link("tel:+4912345", "_blank")], want: "tel:+4912345" },
    { name: "data: stays", path: [link("data:text/plain,x", "_blank")], want: null },
    { name: "file: stays", path: [link("file:///etc/passwd", "_blank")], want: null },
    { name: "empty href", path: [link("", "_blank")], want: null },
    { name: "no link", path: [span, documentNode, windowNode], want: null },
    { name: "lower-case node name", path: [link("https://x.example/d", "_blank", "a")], want: "https://x.example/d" },
    { name: "the first link decides", path: [link("https://x.example/e"), newWindow], want: null },
    { name: "unparsable href", path: [link("http://[", "_blank")], want: null, throws: true },
    // The app's own pages open in a window of the app; the test gives the
    // places https://mail.example and https://auth.example:8443.
    { name: "mail page in a new window", path: [link("https://mail.example/print?id=1", "_blank")], want: null },
    { name: "mail page with Ctrl", ctrlKey: true, path: [link("https://MAIL.example:443/x")], want: null },
    { name: "account page", path: [link("https://auth.example:8443/me", "_blank")], want: null },
    { name: "mail host, other port", path: [link("https://mail.example:8443/", "_blank")],
      want: "https://mail.example:8443/" },
    { name: "mail host over http", path: [link("http://mail.example/", "_blank")], want: "http://mail.example/" },
  ];
  for (const c of cases) {
    const page = installInto(() => Promise.resolve(null));
    const clicks = page.listeners.filter((entry) => entry.type === "click");
    check(clicks.length === 1 && !clicks[0].options, c.name + ": one bubbling click listener");
    const event = {
      defaultPrevented: !!c.defaultPrevented, button: c.button ?? 0, metaKey: !!c.metaKey, altKey: !!c.altKey,
      ctrlKey: !!c.ctrlKey, shiftKey: !!c.shiftKey, cancelled: false,
      composedPath() { return c.path; },
      preventDefault() { this.cancelled = true; },
    };
    let threw = false;
    try { clicks[0].listener(event); } catch (error) { threw = true; }
    check(threw === !!c.throws, c.name + ": throws " + threw);
    check(event.cancelled === (c.want !== null), c.name + ": click cancelled " + event.cancelled);
    const requests = page.sent.map((text) => JSON.parse(text));
    if (c.want === null) {
      check(requests.length === 0, c.name + ": nothing sent");
      continue;
    }
    check(requests.length === 1 && requests[0].key === key && requests[0].cmd === "plugin:opener|open_url" &&
          requests[0].args.url === c.want, c.name + ": sent " + page.sent.join());
  }
}

(async () => {
  await bridgeChecks();
  clickChecks();
  console.log(failures === 0 ? "all checks passed" : failures + " checks failed");
  process.exitCode = failures === 0 ? 0 : 1;
})();
