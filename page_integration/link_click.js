// Takes link clicks that ask for a new window (target "_blank", or Ctrl or
// Shift held) to addresses that may leave the app (http, https, mailto, tel:
// the list is filled in from the links module's) away from the web view and
// asks for the address to be opened outside the app. Links to the app's own
// places (their origins filled in from the window's) are left to the window,
// which opens them in a window of the app.
(() => {
  "use strict";
  const outsideProtocols = __QUARNEL_OUTSIDE_PROTOCOLS__;
  const appOrigins = __QUARNEL_APP_ORIGINS__;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
      (node) => node !== null && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A");
    if (!link || !link.href || (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey)) return;
    // An unparsable href throws here and the click goes on as usual.
    const url = new URL(link.href);
    if (outsideProtocols.includes(url.protocol) && !appOrigins.includes(url.origin)) {
      event.preventDefault();
      window.__QUARNEL_INVOKE__("plugin:opener|open_url", { url });
    }
  });
})();
