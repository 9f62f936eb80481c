// The command bridge's other half, in a script world of the window's own:
// only here is the message handler visible, so neither page scripts nor
// frames can post to it. Takes command events on the document, adds the
// run's key and posts them; answers with reply events (see command_bridge).
// A request too long to be one is refused here, before it is copied out of
// the page.
(() => {
  "use strict";
  const keyField = '{"key":' + JSON.stringify(__QUARNEL_RUN_KEY__) + ",";
  const mostCharacters = __QUARNEL_MOST_MESSAGE_CHARACTERS__;
  const replyEvent = __QUARNEL_REPLY_EVENT__;

  const reply = (id, answered, text) =>
    document.dispatchEvent(new CustomEvent(replyEvent, { detail: id + ":" + (answered ? "1" : "0") + text }));
  const refusalText = (reason) =>
    reason !== null && typeof reason === "object" && "message" in reason ? String(reason.message) : String(reason);

  document.addEventListener(__QUARNEL_COMMAND_EVENT__, (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    event.preventDefault();
    const cut = detail.indexOf(":");
    const id = detail.slice(0, cut);
    if (cut < 0) return;
    if (detail.length - cut - 1 > mostCharacters) return reply(id, false, "Command request too large");
    if (detail[cut + 1] !== "{") return reply(id, false, "Malformed command request");
    const handler = window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers[__QUARNEL_MESSAGE_HANDLER__];
    if (!handler) return reply(id, false, "the command channel is not available");
    handler.postMessage(keyField + detail.slice(cut + 2)).then(
      (answer) => reply(id, true, answer === undefined || answer === null ? "" : String(answer)),
      (reason) => reply(id, false, refusalText(reason)));
  }, true);
})();
