// Runs the page scripts against a stand-in window and prints one line per
// failed check; exits with status 1 when any check failed.
// Usage: node page_scripts_harness.js BRIDGE_SCRIPT LINK_CLICK_SCRIPT KEY
"use strict";
const fs = require("fs");
const vm = require("vm");

const [bridgeSource, linkSource, key] = [fs.readFileSync(process.argv[2], "utf8"),
                                         fs.readFileSync(process.argv[3], "utf8"), process.argv[4]];
let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log("FAIL: " + what);
  }
}

// A window whose "quarnel" message handler records requests and answers with reply(text).
function installInto(reply, { withHandler = true } = {}) {
  const page = { sent: [], listeners: [] };
  page.window = {
    addEventListener(type, listener, options) { page.listeners.push({ type, listener, options }); },
  };
  if (withHandler) {
    page.window.webkit = { messageHandlers: { quarnel: {
      postMessage(text) { page.sent.push(text); return reply(text); } } } };
  }
  globalThis.window = page.window;
  vm.runInThisContext(bridgeSource);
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

async function bridgeChecks() {
  const page = installInto((text) => Promise.resolve(JSON.parse(text).cmd === "plugin:x|answer" ? '"Ok"' : null));
  const invoke = page.window.__QUARNEL_INVOKE__;
  check(typeof invoke === "function", "the entry point exists");
  const descriptor = Object.getOwnPropertyDescriptor(page.window, "__QUARNEL_INVOKE__");
  check(!descriptor.writable && !descriptor.configurable, "the entry point is fixed");
  try { page.window.__QUARNEL_INVOKE__ = () => "forged"; } catch (error) { /* strict mode: TypeError */ }
  check(page.window.__QUARNEL_INVOKE__ === invoke, "the entry point can't be replaced");
  check(!String(invoke).includes(key), "the entry point's text doesn't show the key");

  const answer = await outcome(invoke("plugin:x|answer", { a: 1 }));
  check(answer.resolved === "Ok", "the reply's JSON becomes the answer");
  const request = JSON.parse(page.sent[0]);
  check(request.key === key && request.cmd === "plugin:x|answer" && request.args.a === 1,
        "the request carries key, command and arguments: " + page.sent[0]);
  check((await outcome(invoke("plugin:x|none"))).resolved === null, "an empty reply answers null");
  check(JSON.parse(page.sent[1]).args !== undefined, "missing arguments are sent as an object");

  // Page code that hooks serialisation never gets to see the key.
  const seen = [];
  const stringify = JSON.stringify;
  Object.prototype.toJSON = function () { seen.push(...Object.values(this)); return this; };
  JSON.stringify = (value) => { seen.push(value); return stringify(value); };
  await outcome(invoke("plugin:x|answer", { nested: { b: 2 } }));
  delete Object.prototype.toJSON;
  JSON.stringify = stringify;
  check(!seen.some((value) => typeof value === "string" && value.includes(key)), "hooks saw the key");
  check(page.sent.length === 3, "the request was still sent");

  const refusing = installInto(() => Promise.reject(new Error("Command plugin:dialog|message not allowed by ACL")));
  const refusal = await outcome(refusing.window.__QUARNEL_INVOKE__("plugin:dialog|message", { message: "hi" }));
  check(refusal.rejected === "Command plugin:dialog|message not allowed by ACL",
        "a refusal rejects with its text: " + String(refusal.rejected));

  const detached = installInto(null, { withHandler: false });
  const missing = await outcome(detached.window.__QUARNEL_INVOKE__("plugin:x|y", {}));
  check(typeof missing.rejected === "string", "without a channel the call rejects");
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
