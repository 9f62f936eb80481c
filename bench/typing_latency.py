#!/usr/bin/env python3
"""Typing latency: how long a line typed into a large compose body takes to show.

Every program opens the same pages from 127.0.0.1: a webmail's message list
around a compose pane whose frame holds the compose body (contenteditable, an
empty first line above a long quoted thread; a few hundred KB of HTML in all),
once as a quiet page and once with a busy indicator turning in a corner (as
webmails show while they save a draft). The two decide the rendering policy
differently: without compositing, a page where something moves is repainted
by the web process between keys. Once the page has loaded and settled, xdotool types
a text of --keys characters through the X server (XTEST, as a keyboard
would), one key every --delay ms, into the focused window. The page counts
the characters as they arrive (input events) and, after the last one, waits
for the next frame to be painted (requestAnimationFrame, then a task after
it); it reports the time of its first and last input and of that paint to the
server. The figure is from just before xdotool starts to that paint: what a
person waits for. The keys themselves take about keys x delay to send.

Each program is measured as startup.py starts it (same rows, same homes
made fresh per run), with LANGUAGE=en_US so that spell checking is on where
the program turns it on for an English user. Memory is the total PSS of the
program's processes right after the typing.

Usage: typing_latency.py --app BIN --floor BIN [--chromium BIN] [--runs N] [--keys N]
                 [--delay MS] [--variant LABEL=BIN[:NAME=VALUE,...]]... [--env NAME=VALUE]...
"""
import argparse
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import idle_cpu
import startup
import webmail

TEXT_WORDS = ("thanks for the notes from yesterday i went through the list again and "
              "most of it looks fine to me but the second part about the budget needs "
              "another look before we send it on so could you check the figures once more "
              "and tell me what you think about moving the meeting to thursday afternoon ")
SETTLE_SECONDS = 2.0
TYPING_TIMEOUT = 90.0

EDITOR_STYLE = """body{font:14px sans-serif;margin:0;color:#202124}
#body{padding:12px 16px;outline:none;min-height:600px}
textarea#body{display:block;box-sizing:border-box;width:100%;height:540px;min-height:0;border:0;resize:none;
font:14px sans-serif;color:#202124}
blockquote{margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex}
table{border-collapse:collapse}td{border:1px solid #ddd;padding:2px 6px}"""
# Finds the compose body (locate(): a <textarea>, or a contenteditable
# element, maybe a frame's body; null until it is there), puts the caret at
# its start, counts what arrives there and reports as the module docstring
# says. The same script on the bench's own pages and, added by its proxy, on
# the webmail's compose page.
MEASURE_SCRIPT = """<script>
(function () {
var tail = %s;
%s
function now() { return performance.timeOrigin + performance.now(); }
function report(path) { fetch(path, {cache: "no-store"}).catch(function () {}); }
// An editor may write a space as a no-break space.
function textOf(editor) {
  return (editor.tagName === "TEXTAREA" ? editor.value : editor.textContent).replace(/\u00a0/g, " ");
}
function caretToStart(editor) {
  editor.focus();
  if (editor.tagName === "TEXTAREA") {
    editor.setSelectionRange(0, 0);
    editor.scrollTop = 0;
    return;
  }
  var leaf = editor;
  while (leaf.firstChild) leaf = leaf.firstChild;
  var range = editor.ownerDocument.createRange();
  if (leaf.nodeType === Node.TEXT_NODE) range.setStart(leaf, 0); else range.setStartBefore(leaf);
  range.collapse(true);
  var selection = editor.ownerDocument.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}
function start(editor) {
  var initial = textOf(editor).length, first = null, last = null, done = false;
  editor.addEventListener("input", function () {
    var t = now();
    if (first === null) first = t;
    last = t;
    // Done when the last words typed are there: an HTML editor may drop
    // a filler character of an empty line, so a count could fall short.
    var text = textOf(editor), count = text.length - initial;
    if (done || text.indexOf(tail) < 0) return;
    done = true;
    requestAnimationFrame(function () {
      setTimeout(function () {
        report("/typed?first=" + first + "&last=" + last + "&painted=" + now() + "&count=" + count);
      }, 0);
    });
  });
  window.focus();
  caretToStart(editor);
  report("/ready?t=" + now());
}
function wait() {
  var editor = document.readyState === "complete" ? locate() : null;
  // A second for the page's own start-up (the webmail places its caret too).
  if (editor) setTimeout(function () { start(editor); }, 1000); else setTimeout(wait, 100);
}
wait();
})();
</script>"""
LOCATE_OWN = 'function locate() { return document.getElementById("body"); }'
# The webmail's compose body: its <textarea> when shown, else the HTML
# editor's body once that editor has started.
LOCATE_WEBMAIL = """function locate() {
  var area = document.getElementById("composebody");
  if (area && area.offsetParent) return area;
  var editor = window.tinymce && tinymce.activeEditor;
  if (!editor || !editor.initialized) return null;
  var body = editor.getBody();
  return body && body.isContentEditable ? body : null;
}"""
EDITORS = ("textarea", "contenteditable")
# The plain-text thread is shorter (13 KB, a long reply): in a <textarea>
# holding the 145 KB of the HTML thread, the bare window showed about a
# hundred keys a minute with either policy, a case of its own.
TEXTAREA_THREAD = (3, 10)


def editor_body(editor, levels, paragraphs):
    """The compose body: two empty lines above a long quoted thread, as a reply starts."""
    if editor == "textarea":
        text = "\n".join(quoted_text(*TEXTAREA_THREAD)).replace("&", "&amp;").replace("<", "&lt;")
        return f'<textarea id="body" spellcheck="true">\n\n{text}</textarea>'
    return (f'<div id="body" contenteditable="true" spellcheck="true"><div><br></div><div><br></div>'
            f'{quoted_thread(levels, paragraphs)}</div>')


def quoted_thread(levels, paragraphs):
    """A reply's quoted history: nested quotes with paragraphs, a table and links."""
    words = ("the draft for the next quarter is attached please read section four on "
             "the schedule and the notes on suppliers before friday so that we can agree ").split()
    parts = []
    for level in range(levels):
        parts.append(f"<div>On day {level + 1}, person{level}@example.org wrote:</div><blockquote>")
        for p in range(paragraphs):
            sentence = " ".join(words[(p + i) % len(words)] for i in range(60))
            parts.append(f"<p>{sentence} <a href=\"https://example.org/d/{level}/{p}\">link {p}</a> "
                         f"<b>item {p}</b>, <i>{level}.{p}</i>.</p>")
        parts.append("<table>" + "".join(f"<tr><td>row {r}</td><td>{r * 17}</td><td>{r * 3.5}</td></tr>"
                                         for r in range(30)) + "</table>")
    parts.append("</blockquote>" * levels)
    return "".join(parts)


def quoted_text(levels, paragraphs):
    """The same thread as plain text, each level quoted with one more '>', as a plain-text reply has it."""
    words = ("the draft for the next quarter is attached please read section four on "
             "the schedule and the notes on suppliers before friday so that we can agree ").split()
    lines = []
    for level in range(levels):
        lines.append(">" * level + (" " if level else "") + f"On day {level + 1}, person{level}@example.org wrote:")
        prefix = ">" * (level + 1) + " "
        for p in range(paragraphs):
            sentence = " ".join(words[(p + i) % len(words)] for i in range(60))
            lines += [prefix + sentence + f" link {p} https://example.org/d/{level}/{p} item {p}, {level}.{p}.",
                      prefix.rstrip()]
        lines += [prefix + f"row {r}   {r * 17}   {r * 3.5}" for r in range(30)]
    return lines


def message_list(count):
    """A webmail's folders and message list around the compose pane."""
    folders = "".join(f"<li>Folder {n} <span class=n>{n * 3}</span></li>" for n in range(30))
    rows = "".join(f"<tr class={'u' if n % 4 == 0 else 'r'}><td><input type=checkbox></td>"
                   f"<td>Sender number {n} &lt;sender{n}@example.org&gt;</td>"
                   f"<td><a href=\"#m{n}\">Subject of message {n}: the plan for the next steps</a> "
                   f"<span class=s>- the first words of the message as a preview of its text</span></td>"
                   f"<td>{n % 28 + 1} Mar</td><td>{n * 7 % 90 + 2} KB</td></tr>" for n in range(count))
    return (f"<div id=bar>Mail &nbsp; <input placeholder=Search></div><div id=main><ul id=folders>{folders}</ul>"
            f"<div id=right><table id=list>{rows}</table>")


OUTER_STYLE = """body{font:13px sans-serif;margin:0;color:#202124}
#bar{height:44px;background:#1f4e79;color:#fff;box-shadow:0 2px 4px rgba(0,0,0,.3);position:sticky;top:0}
#main{display:flex}#folders{width:200px;margin:0;padding:8px;list-style:none;background:#f6f8fa}
#folders li{padding:4px;border-radius:4px}.n{float:right;color:#666}#right{flex:1;min-width:0}
#list{width:100%;border-collapse:collapse;height:300px;display:block;overflow:auto}
#list td{padding:3px 6px;border-bottom:1px solid #eee;white-space:nowrap}.u{font-weight:bold}.s{color:#777}
#compose{border:1px solid #ccc;box-shadow:0 4px 12px rgba(0,0,0,.2);border-radius:6px;margin:8px}
#compose iframe{border:0;width:100%;height:560px;display:block}
#busy{position:fixed;right:16px;bottom:16px;width:24px;height:24px;border:3px solid #ccc;
border-top-color:#1f4e79;border-radius:50%;animation:turn 1s linear infinite}
@keyframes turn{to{transform:rotate(360deg)}}"""


def make_pages(keys, layout, editor, spinner=False):
    """The page (and the compose frame where there is one): the path of each, and its bytes."""
    levels, paragraphs = (8, 45) if layout == "frame" else (8, 90)
    compose = (f"<!doctype html><html lang=en><head><meta charset=utf-8><title>Compose</title>"
               f"<style>{EDITOR_STYLE}</style></head><body>{editor_body(editor, levels, paragraphs)}"
               f"{MEASURE_SCRIPT % (typed_tail(keys), LOCATE_OWN)}</body></html>")
    if layout == "div":
        return {"": compose.encode()}
    outer = (f"<!doctype html><html lang=en><head><meta charset=utf-8><title>Mail</title>"
             f"<style>{OUTER_STYLE}</style></head><body>{message_list(400)}"
             f"{'<div id=busy></div>' if spinner else ''}"
             f"<div id=compose><div>To: someone@example.org &nbsp; Subject: Re: the plan</div>"
             f"<iframe src=\"compose\"></iframe></div></div></div></body></html>")
    return {"": outer.encode(), "compose": compose.encode()}


def typed_text(keys):
    repeated = TEXT_WORDS * (keys // len(TEXT_WORDS) + 1)
    # Ends on a letter: a trailing space may not count as a character typed.
    text = repeated[:keys]
    return text[:-1] + "x" if text.endswith(" ") else text


def report_taker(events):
    """answer(handler) -> bool: takes the measuring script's report (and answers it) if that is what came."""
    def answer(handler):
        if not (handler.path.startswith("/ready?") or handler.path.startswith("/typed?")):
            return False
        fields = dict(re.findall(r"(\w+)=([\d.]+)", handler.path))
        events.put((handler.path[1:6], {k: float(v) for k, v in fields.items()}))
        handler.send_response(204)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    return answer


def typed_tail(keys):
    """The end of the typed text as a script's string: its arrival marks the last key's."""
    return json.dumps(typed_text(keys)[-40:])


def make_handler(pages, events):
    take_report = report_taker(events)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if take_report(self):
                return
            if self.path.startswith("/favicon"):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            # /NAME/ is a page's main document, /NAME/compose its compose frame.
            name, _, rest = self.path.split("?")[0].lstrip("/").partition("/")
            page = pages.get(name, {}).get(rest)
            if page is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    return Handler


def xdotool(display, *arguments, timeout=TYPING_TIMEOUT):
    return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=timeout).stdout


def largest_visible_window(display):
    best, best_area = None, 0
    for window in xdotool(display, "search", "--onlyvisible", "--name", "").split():
        geometry = xdotool(display, "getwindowgeometry", window)
        match = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        if match and int(match.group(1)) * int(match.group(2)) > best_area:
            best, best_area = window, int(match.group(1)) * int(match.group(2))
    return best


def wait_for(events, kind, timeout):
    deadline = time.time() + timeout
    while True:
        left = deadline - time.time()
        if left <= 0:
            raise queue.Empty
        got_kind, fields = events.get(timeout=left)
        if got_kind == kind:
            return fields


def type_once(program, url, display, events, base_env, keys, delay_ms):
    home = tempfile.mkdtemp(prefix="quarnel-bench-")
    env = startup.program_env(base_env, display, home)
    env.update(program.extra_env)
    while not events.empty():
        events.get_nowait()
    child = subprocess.Popen(program.argv_for(url, home), env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {"typing": None, "after_last_key": None, "cpu": None, "pss": None, "load": os.getloadavg()[0]}
    try:
        wait_for(events, "ready", startup.RUN_TIMEOUT)
        time.sleep(SETTLE_SECONDS)
        window = largest_visible_window(display)
        if window:
            xdotool(display, "windowfocus", "--sync", window)
            xdotool(display, "mousemove", "--window", window, "20", "20")
        cpu_before = idle_cpu.tree_cpu(child.pid)
        started = time.time()
        xdotool(display, "type", "--delay", str(delay_ms), typed_text(keys))
        sent = time.time()
        report = wait_for(events, "typed", TYPING_TIMEOUT)
        result["typing"] = report["painted"] / 1000.0 - started
        result["after_last_key"] = report["painted"] / 1000.0 - sent
        cpu_after = idle_cpu.tree_cpu(child.pid)
        result["cpu"] = sum(seconds - cpu_before.get(pid, 0.0) for pid, seconds in cpu_after.items())
        result["pss"] = sum(startup.pss_kib(pid) for pid in cpu_after) / 1024.0
    except (queue.Empty, subprocess.TimeoutExpired):
        print(f"bench: {program.label} did not show the typed text in time", file=sys.stderr)
    finally:
        startup.stop(startup.process_tree(child.pid))
        startup.stop(startup.processes_mentioning(home))
        child.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def quartile_text(values):
    quartiles = startup.spread(values)
    return "-" if not quartiles else f"{quartiles[0]:.2f}-{quartiles[1]:.2f}"


def print_table(title, programs, results):
    print(title)
    header = (f"{'':44} {'until painted':>14} {'quartiles':>12} {'after last key':>15} {'CPU seconds':>12} "
              f"{'PSS after':>10} {'load':>5}")
    print(header)
    print("-" * len(header))
    for program in programs:
        runs = results[program.label]
        typing = startup.median([r["typing"] for r in runs])
        after = startup.median([r["after_last_key"] for r in runs])
        pss = startup.median([r["pss"] for r in runs])
        cpu = startup.median([r["cpu"] for r in runs])
        load = startup.median([r["load"] for r in runs])
        print(f"{program.label:44} {startup.fmt(typing, 's'):>14} {quartile_text([r['typing'] for r in runs]):>12} "
              f"{startup.fmt(after, 's'):>15} {'-' if cpu is None else f'{cpu:.2f}':>12} "
              f"{startup.fmt(pss, 'MB'):>10} {'-' if load is None else f'{load:.1f}':>5}")


def print_summary(cases, programs, results):
    """One line per program, one column per page and editor; then each program against the bare
    window's better policy for that editor, and the sum over the editors a person uses."""
    width = max(len(case) for case in cases) + 3
    print(f"\nSummary: time until painted, median (quartiles), s; load average {startup.load_text()}")
    print(f"{'':44}" + "".join(f"{case:>{width}}" for case in cases))
    medians = {}
    for program in programs:
        cells = []
        for case in cases:
            runs = results[case][program.label]
            medians[case, program.label] = startup.median([r["typing"] for r in runs])
            middle = medians[case, program.label]
            cells.append("-" if middle is None else f"{middle:.2f} ({quartile_text([r['typing'] for r in runs])})")
        print(f"{program.label:44}" + "".join(f"{cell:>{width}}" for cell in cells))
    floors = [label for label in (startup.DEFAULT_POLICY_SANDBOX, startup.BARE)
              if any(p.label == label for p in programs)]
    for program in programs:
        if not program.start_marker:
            continue
        cells = []
        for case in cases:
            best = min((medians[case, f] for f in floors if medians[case, f] is not None), default=None)
            cells.append(startup.ratio(medians[case, program.label], best))
        print(f"{program.label + ' / best bare window':44}" + "".join(f"{cell:>{width}}" for cell in cells)
              + "   (target <= 1.05 each)")


def case_name(page, editor):
    return f"{page}/{editor}"


def folder_of(case):
    """A case's folder on the bench's server: one path segment, as its handler reads it."""
    return case.replace("/", "-")


def main():
    parser = argparse.ArgumentParser()
    startup.add_program_options(parser)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keys", type=int, default=476)
    parser.add_argument("--delay", type=int, default=2, metavar="MS")
    parser.add_argument("--layout", choices=("frame", "div"), default="frame",
                        help="the bench's own compose body in a frame inside a webmail's message list (default), "
                             "or a page that is the compose body alone")
    parser.add_argument("--pages", default="webmail,quiet,spinner",
                        help="which pages, comma-separated: webmail (the real webmail's compose page, a reply, "
                             "bench/webmail.py), quiet (the bench's own: nothing moves but the typed text) and "
                             "spinner (the bench's own with a busy indicator turning in a corner, as a webmail "
                             "shows while it saves a draft; frame layout only)")
    parser.add_argument("--editors", default=",".join(EDITORS),
                        help="which compose bodies, comma-separated: textarea (a webmail's plain-text editor) "
                             "and contenteditable (its HTML editor)")
    parser.add_argument("--every-row", action="store_true",
                        help="also the rows without the sandbox (the program and both bare windows)")
    options = parser.parse_args()
    # Stopped from outside (a time limit): the servers and the X server still stop.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if not options.every_row:
        options.leave_out += ["quarnel-mail, no sandbox", startup.DEFAULT_POLICY, startup.COMPOSITING_OFF]
    names = [name for name in options.pages.split(",") if name]
    if options.layout == "div":
        names = [name for name in names if name != "spinner"]
    editors = [editor for editor in options.editors.split(",") if editor]

    events = queue.Queue()
    own = {case_name(name, editor): make_pages(options.keys, options.layout, editor, spinner=name == "spinner")
           for name in names if name != "webmail" for editor in editors}
    server = startup.Server(("127.0.0.1", 0), make_handler({folder_of(case): pages for case, pages in own.items()},
                                                           events))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base_url = f"http://127.0.0.1:{server.server_address[1]}/"
    urls = {case: f"{base_url}{folder_of(case)}/" for case in own}
    mail = None
    if "webmail" in names:
        script = (MEASURE_SCRIPT % (typed_tail(options.keys), LOCATE_WEBMAIL)).encode()
        mail = webmail.Webmail(quoted_text(*TEXTAREA_THREAD), lambda page: page.replace(b"</body>", script + b"</body>", 1),
                               report_taker(events))
        urls.update({case_name("webmail", editor): mail.urls[editor] for editor in editors})
    cases = [case_name(name, editor) for name in names for editor in editors]
    xvfb, display = startup.start_xvfb()
    base_env = startup.base_environment(options)
    base_env["LANGUAGE"] = "en_US"
    programs = {case: startup.make_programs(options, urls[case], with_appimage=False) for case in cases}
    results = {case: {p.label: [] for p in programs[case]} for case in cases}
    try:
        for run in range(options.runs):
            for case in cases:
                row = programs[case]
                shift = run % len(row)
                for program in row[shift:] + row[:shift]:
                    results[case][program.label].append(
                        type_once(program, urls[case], display, events, base_env, options.keys, options.delay))
            print(f"bench: typing run {run + 1}/{options.runs} done", file=sys.stderr)
    finally:
        server.shutdown()
        if mail:
            mail.close()
        xvfb.terminate()
        xvfb.wait()

    for case in cases:
        print_table(f"\nTyping: {options.keys} keys, one every {options.delay} ms, into a compose body "
                    f"({case}{'' if case.startswith('webmail') else f', {options.layout} layout'}); "
                    f"medians of {options.runs} runs (quartiles); load average {startup.load_text()}",
                    programs[case], results[case])
    print_summary(cases, programs[cases[0]], results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
