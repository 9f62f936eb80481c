// Pages that try to turn the window's openness against its user, one per
// folder: frame (a sandboxed frame of no origin makes a window and writes
// into it), flood (one click asks for many windows and many outside
// addresses), busy (a click starts a script that never returns), stay (a
// page with unsaved words; after "Stay" a key (F2) makes it close itself),
// sendoff (an empty window that the opener sends outside), title (a window
// whose title hides control characters and is very long).
(function () {
  var how = location.pathname.split("/")[2];
  var report = function (what) { fetch("/report?" + what); };
  var outside = "https://outside.invalid/";

  if (how === "frame") {
    var frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts allow-popups");
    frame.srcdoc = "<style>html,body{margin:0;width:100%;height:100%}</style><body><script>" +
      "addEventListener('click', function () {" +
      "  var w = window.open('');" +
      "  var sent = [];" +
      "  if (w) try {" +
      "    w.document.write('<title>Frame-made popup</title><input type=password>');" +
      "    w.document.close();" +
      "    sent.push(typeof w.__QUARNEL_INVOKE__);" +
      "    try { w.__QUARNEL_INVOKE__('plugin:opener|open_url', {url: '" + outside + "invoked'}); } catch (e) {}" +
      "    try { w.webkit.messageHandlers.quarnel.postMessage('{\"key\":\"\",\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"" + outside + "posted\"}}'); } catch (e) {}" +
      "    try { w.location = '" + outside + "navigated'; } catch (e) {}" +
      "  } catch (e) { sent.push(String(e)); }" +
      "  fetch('" + location.origin + "/report?frame-opened=' + (w ? 'window' : 'null') + '&invoke=' + sent.join(), {mode: 'no-cors'});" +
      "});" +
      "</scr" + "ipt></body>";
    document.body.appendChild(frame);
  }

  if (how === "flood") {
    var flooding = false;
    addEventListener("click", function () {
      if (flooding) return;  // the links' own clicks
      flooding = true;
      var opened = 0;
      for (var i = 0; i < 30; ++i) {
        var w = window.open("");
        if (w) { ++opened; w.document.write("<title>Flood</title>"); w.document.close(); }
      }
      report("flood-windows=" + opened);
      for (var k = 0; k < 30; ++k) {
        var a = document.createElement("a");
        a.href = outside + "flood" + k;
        a.target = "_blank";
        document.body.appendChild(a);
        a.click();
      }
      report("flood-opened=" + opened);
      flooding = false;
    });
  }

  if (how === "busy") {
    addEventListener("click", function () {
      // Waits for the server, so the report is there before the page hangs.
      var request = new XMLHttpRequest();
      request.open("GET", "/report?busy=1", false);
      request.send();
      for (;;) {}
    });
  }

  if (how === "stay") {
    var text = document.createElement("textarea");
    document.body.appendChild(text);
    addEventListener("beforeunload", function (event) {
      report("asked=leave");
      event.preventDefault();
      event.returnValue = "";
    });
    text.addEventListener("input", function () { report("typed=1"); });
    addEventListener("keydown", function (event) {
      if (event.key === "F2") { report("closes=self"); window.close(); }
    });
  }

  if (how === "sendoff") {
    addEventListener("click", function () {
      var w = window.open("");
      if (w) w.location = outside + "sent";
      report("sent=" + (w ? "window" : "null"));
    });
  }

  if (how === "title") {
    addEventListener("click", function () {
      var w = window.open("");
      if (!w) return report("titled=null");
      w.document.title = "\u202eevil\u0007\u001b[31m" + "x".repeat(1000000);
      report("titled=window");
    });
  }

  report("ready=" + how);
})();
