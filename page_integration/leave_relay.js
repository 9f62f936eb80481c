// The leave watch's other half, in the window's own script world: says once
// per document that it may ask before it goes (also for a handler written
// into the body's markup, which no script sets), and from then on that the
// page got a close request and answered it: the window tells a page that
// answered from one that was too busy to hear the request.
(() => {
  "use strict";
  const post = (what) => {
    const handler = window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers[__QUARNEL_LEAVE_QUESTION_HANDLER__];
    if (handler) handler.postMessage(what);
  };
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    post("asks");
    // Only now: a listener of any world counts as the page's own for the
    // engine, which runs a page's leave question only where there is one.
    window.addEventListener("beforeunload", () => post("answered"), true);
  };
  document.addEventListener(__QUARNEL_LEAVE_QUESTION_EVENT__, tell, true);
  document.addEventListener("DOMContentLoaded", () => {
    if (document.body && document.body.hasAttribute("onbeforeunload")) tell();
  }, true);
})();
