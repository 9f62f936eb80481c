"use strict";

(function () {
  var DEFAULT_HOME = "https://mail.quarnel.com/";
  var TIMEOUT_MS = 15000;
  var OFFLINE_TEXT =
    "Quarnel Mail can't be reached. Check your connection; it opens as soon as you're back online.";

  var status = document.getElementById("status");
  var retry = document.getElementById("retry");
  var configured = window.__QUARNEL_MAIL__;
  var home = typeof configured === "string" && configured !== "" ? configured : DEFAULT_HOME;
  var trying = false;

  function offline() {
    trying = false;
    status.textContent = OFFLINE_TEXT;
    retry.hidden = false;
  }

  function timer() {
    return new Promise(function (resolve, reject) {
      setTimeout(reject, TIMEOUT_MS);
    });
  }

  function connect() {
    if (trying) return;
    trying = true;
    retry.hidden = true;
    status.textContent = "Connecting…";
    var probe = fetch(home, {
      method: "GET",
      mode: "no-cors",
      cache: "no-store",
      credentials: "omit",
    });
    Promise.race([probe, timer()]).then(
      function () {
        location.replace(home);
      },
      offline
    );
  }

  retry.addEventListener("click", connect);
  window.addEventListener("online", connect);
  connect();
})();
