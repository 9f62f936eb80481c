// The page-side command entry point, installed before any page script runs.
// A request travels as JSON text {"key","cmd","args"} through the shell's
// script-message handler (its name is filled in, like the key); the reply is the answer's JSON text, and a refusal
// rejects the call's promise with the refusal text.
(() => {
  "use strict";
  // Everything the entry point relies on is captured now, before page code
  // can replace it; the key only ever meets these captured functions.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const PromiseType = Promise;
  const reject = Promise.reject;
  const then = Promise.prototype.then;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[__QUARNEL_MESSAGE_HANDLER__];
  const postMessage = handler && handler.postMessage;
  const keyField = '{"key":' + stringify(__QUARNEL_RUN_KEY__);

  const refusalText = (reason) =>
    reason !== null && typeof reason === "object" && "message" in reason ? toText(reason.message) : toText(reason);
  const answerOf = (reply) => (reply === undefined || reply === null ? null : parse(reply));
  const refused = (reason) => apply(reject, PromiseType, [refusalText(reason)]);

  function invoke(cmd, args = {}, options = undefined) {
    void options;  // transport options: one transport only
    let request;
    try {
      const argsText = stringify(args);
      request = keyField + ',"cmd":' + stringify(toText(cmd)) + ',"args":' + (argsText === undefined ? "{}" : argsText) + "}";
    } catch (error) {
      return refused(error);
    }
    if (typeof postMessage !== "function") return refused("the command channel is not available");
    let sent;
    try {
      sent = apply(postMessage, handler, [request]);
    } catch (error) {
      return refused(error);
    }
    return apply(then, sent, [answerOf, (reason) => { throw refusalText(reason); }]);
  }

  Object.defineProperty(window, "__QUARNEL_INVOKE__", {
    value: Object.freeze(invoke),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
