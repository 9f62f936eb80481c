"use strict";

(function () {
  var DEFAULT_HOME = "https://mail.quarnel.com/";
  var TIMEOUT_MS = 15000;
  var FIRST_WAIT_MS = 2000;
  var LONGEST_WAIT_MS = 15000;
  var OFFLINE_TEXT =
    "Quarnel Mail can't be reached. Check your connection; it opens as soon as you're back online.";

  var status = document.getElementById("status");
  var retry = document.getElementById("retry");
  var configured = window.__QUARNEL_MAIL__;
  var home = typeof configured === "string" && configured !== "" ? configured : DEFAULT_HOME;
  // The window opens this page with ?return=ADDRESS after the mail web app
  // was lost, and with state=offline (a load failed: retry by itself at
  // growing intervals) or state=stay (the page kept crashing: only the button
  // and the network coming back try again); state=answered when the
  // program's own probe, started with the program, already had an answer.
  var asked = new URLSearchParams(location.search);
  var target = webAddress(asked.get("return")) || home;
  var state = asked.get("state");
  var trying = false;
  var wait = FIRST_WAIT_MS;
  var next = null;

  function webAddress(text) {
    if (!text) return null;
    try {
      var address = new URL(text);
      return address.protocol === "https:" || address.protocol === "http:" ? address.href : null;
    } catch (error) {
      return null;
    }
  }

  function retryLater() {
    next = setTimeout(function () {
      next = null;
      connect();
    }, wait);
    wait = Math.min(wait * 2, LONGEST_WAIT_MS);
  }

  function offline() {
    trying = false;
    status.textContent = OFFLINE_TEXT;
    retry.hidden = false;
    if (state !== "stay") retryLater();
  }

  function timer() {
    return new Promise(function (resolve, reject) {
      setTimeout(reject, TIMEOUT_MS);
    });
  }

  function connect() {
    if (trying) return;
    trying = true;
    if (next !== null) clearTimeout(next);
    next = null;
    retry.hidden = true;
    status.textContent = "Connecting…";
    // The mail web app's own server answers for it (and the page's policy
    // admits only that one); the address to return to may be elsewhere.
    var probe = fetch(home, {
      method: "GET",
      mode: "no-cors",
      cache: "no-store",
      credentials: "omit",
    });
    Promise.race([probe, timer()]).then(
      function () {
        location.replace(target);
      },
      offline
    );
  }

  retry.addEventListener("click", connect);
  window.addEventListener("online", connect);
  if (state === "answered") {
    trying = true;
    location.replace(target);
  } else if (state === "offline" || state === "stay") offline();
  else connect();
})();
