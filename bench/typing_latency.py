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
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import idle_cpu
import startup

TEXT_WORDS = ("thanks for the notes from yesterday i went through the list again and "
              "most of it looks fine to me but the second part about the budget needs "
              "another look before we send it on so could you check the figures once more "
              "and tell me what you think about moving the meeting to thursday afternoon ")
SETTLE_SECONDS = 2.0
TYPING_TIMEOUT = 90.0

EDITOR_STYLE = """body{font:14px sans-serif;margin:0;color:#202124}
#body{padding:12px 16px;outline:none;min-height:600px}
blockquote{margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex}
table{border-collapse:collapse}td{border:1px solid #ddd;padding:2px 6px}"""
# Counts what arrives in the first line of the compose body and reports as
# the module docstring says.
EDITOR_SCRIPT = """<script>
var expected = %d;
var typed = document.getElementById("typed");
var first = null, last = null, done = false;
function now() { return performance.timeOrigin + performance.now(); }
function report(path) { fetch(path, {cache: "no-store"}).catch(function () {}); }
document.getElementById("body").addEventListener("input", function () {
  var t = now();
  if (first === null) first = t;
  last = t;
  if (done || typed.textContent.length < expected) return;
  done = true;
  requestAnimationFrame(function () {
    setTimeout(function () {
      report("/typed?first=" + first + "&last=" + last + "&painted=" + now() +
             "&count=" + typed.textContent.length);
    }, 0);
  });
});
window.addEventListener("load", function () {
  window.focus();
  var editor = document.getElementById("body");
  editor.focus();
  var range = document.createRange();
  range.setStart(typed, 0);
  range.collapse(true);
  var selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  report("/ready?t=" + now());
});
</script>"""
EDITOR_BODY = ('<div id="body" contenteditable="true" spellcheck="true"><div id="typed"><br></div>'
               '<div><br></div>%s</div>')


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


def make_pages(keys, layout, spinner=False):
    """The page (and the compose frame where there is one): the path of each, and its bytes."""
    thread = quoted_thread(8, 45) if layout == "frame" else quoted_thread(8, 90)
    editor = (f"<!doctype html><html lang=en><head><meta charset=utf-8><title>Compose</title>"
              f"<style>{EDITOR_STYLE}</style></head><body>{EDITOR_BODY % thread}{EDITOR_SCRIPT % keys}"
              f"</body></html>")
    if layout == "div":
        return {"": editor.encode()}
    outer = (f"<!doctype html><html lang=en><head><meta charset=utf-8><title>Mail</title>"
             f"<style>{OUTER_STYLE}</style></head><body>{message_list(400)}"
             f"{'<div id=busy></div>' if spinner else ''}"
             f"<div id=compose><div>To: someone@example.org &nbsp; Subject: Re: the plan</div>"
             f"<iframe src=\"compose\"></iframe></div></div></div></body></html>")
    return {"": outer.encode(), "compose": editor.encode()}


def typed_text(keys):
    repeated = TEXT_WORDS * (keys // len(TEXT_WORDS) + 1)
    # Ends on a letter: a trailing space may not count as a character typed.
    text = repeated[:keys]
    return text[:-1] + "x" if text.endswith(" ") else text


def make_handler(pages, events):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/ready?") or self.path.startswith("/typed?"):
                fields = dict(re.findall(r"(\w+)=([\d.]+)", self.path))
                events.put((self.path[1:6], {k: float(v) for k, v in fields.items()}))
                self.send_response(204)
                self.end_headers()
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
    result = {"typing": None, "after_last_key": None, "cpu": None, "pss": None}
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


def print_table(title, programs, results):
    print(title)
    header = (f"{'':44} {'until painted':>14} {'quartiles':>14} {'after last key':>15} {'CPU seconds':>12} "
              f"{'PSS after':>10}")
    print(header)
    print("-" * len(header))
    for program in programs:
        runs = results[program.label]
        typing = startup.median([r["typing"] for r in runs])
        quartiles = startup.spread([r["typing"] for r in runs])
        after = startup.median([r["after_last_key"] for r in runs])
        pss = startup.median([r["pss"] for r in runs])
        cpu = startup.median([r["cpu"] for r in runs])
        print(f"{program.label:44} {startup.fmt(typing, 's'):>14} "
              f"{'-' if not quartiles else f'{quartiles[0]:.2f}-{quartiles[1]:.2f}':>14} "
              f"{startup.fmt(after, 's'):>15} {'-' if cpu is None else f'{cpu:.2f}':>12} "
              f"{startup.fmt(pss, 'MB'):>10}")


def main():
    parser = argparse.ArgumentParser()
    startup.add_program_options(parser)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keys", type=int, default=476)
    parser.add_argument("--delay", type=int, default=2, metavar="MS")
    parser.add_argument("--layout", choices=("frame", "div"), default="frame",
                        help="the compose body in a frame inside a webmail's message list (default), "
                             "or a page that is the compose body alone")
    parser.add_argument("--pages", default="quiet,spinner",
                        help="which pages, comma-separated: quiet (nothing moves but the typed text) and "
                             "spinner (a busy indicator turning in a corner, as a webmail shows while it "
                             "saves a draft; frame layout only)")
    options = parser.parse_args()
    names = [name for name in options.pages.split(",") if name]
    if options.layout == "div":
        names = [name for name in names if name != "spinner"]

    pages = {name: make_pages(options.keys, options.layout, spinner=name == "spinner") for name in names}
    size = sum(len(page) for page in pages[names[0]].values())
    events = queue.Queue()
    server = startup.Server(("127.0.0.1", 0), make_handler(pages, events))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base_url = f"http://127.0.0.1:{server.server_address[1]}/"
    xvfb, display = startup.start_xvfb()
    base_env = startup.base_environment(options)
    base_env["LANGUAGE"] = "en_US"
    programs = {name: startup.make_programs(options, f"{base_url}{name}/", with_appimage=False) for name in names}
    results = {name: {p.label: [] for p in programs[name]} for name in names}
    try:
        for run in range(options.runs):
            for name in names:
                row = programs[name]
                shift = run % len(row)
                for program in row[shift:] + row[:shift]:
                    results[name][program.label].append(
                        type_once(program, f"{base_url}{name}/", display, events, base_env, options.keys,
                                  options.delay))
            print(f"bench: typing run {run + 1}/{options.runs} done", file=sys.stderr)
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()

    for name in names:
        print_table(f"\nTyping: {options.keys} keys, one every {options.delay} ms, into a compose body "
                    f"({options.layout} layout, {name} page, {size // 1024} KB of HTML); medians of "
                    f"{options.runs} runs (quartiles); load average {startup.load_text()}",
                    programs[name], results[name])
    return 0


if __name__ == "__main__":
    sys.exit(main())
