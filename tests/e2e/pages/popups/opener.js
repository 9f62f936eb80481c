// A click anywhere opens a window of this origin, in the way the folder
// names: window (window.open), link (a target=_blank link of this origin),
// blank (an empty window the opener writes itself), empty (an empty window
// left as it is), print and close (window.open of a child that prints or
// closes itself).
(function () {
  var how = location.pathname.split("/")[2];
  var child = "/popups/child.html" + (how === "print" || how === "close" ? "?" + how : "");
  var link = document.getElementById("link");
  link.href = child;
  addEventListener("click", function (event) {
    if (how === "link") return;  // the link itself takes the click
    event.preventDefault();
    var opened = window.open(how === "blank" || how === "empty" ? "" : child, "_blank", "width=700,height=500");
    if (how === "blank" && opened) {
      opened.document.write("<title>Written by the opener</title><p>Text the opener wrote</p>");
      opened.document.close();
      fetch("/report?written=" + encodeURIComponent(opened.document.body.textContent));
    }
    fetch("/report?opened=" + (opened ? "window" : "null"));
  });
  fetch("/report?ready=opener");
})();
