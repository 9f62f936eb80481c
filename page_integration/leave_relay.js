// The leave watch's other half, in the window's own script world: says once
// per document that it may ask before it goes. Also for a handler written
// into the body's markup, which no script sets.
(() => {
  "use strict";
  let told = false;
  const tell = () => {
    const handler = window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers[__QUARNEL_LEAVE_QUESTION_HANDLER__];
    if (told || !handler) return;
    told = true;
    handler.postMessage("");
  };
  document.addEventListener(__QUARNEL_LEAVE_QUESTION_EVENT__, tell, true);
  document.addEventListener("DOMContentLoaded", () => {
    if (document.body && document.body.hasAttribute("onbeforeunload")) tell();
  }, true);
})();
