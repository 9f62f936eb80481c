#!/usr/bin/env python3
"""The idle window: CPU time and memory of a program that shows a webmail and is left alone.

Every program opens the same page from 127.0.0.1: a message list like a
webmail's that asks its server for news once a minute (a fetch, and the list's
"checked" line updated from the answer), as webmails poll. All programs run at
the same time, each in its own home, on one X server: once every page has
loaded and the programs have settled, the CPU time (user + system) of each
program's processes (the program and all its descendants: web, network and
helper processes) is read, then again --idle-seconds later. Memory is the
total PSS at the end.

Usage: idle_cpu.py --app BIN --floor BIN [--chromium BIN] [--idle-seconds N]
                   [--variant LABEL=BIN[:NAME=VALUE,...]]... [--env NAME=VALUE]...
"""
import argparse
import http.server
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import startup

SETTLE_SECONDS = 10.0
TICKS = os.sysconf("SC_CLK_TCK")

PAGE = ("""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Inbox</title>
<style>body{font:14px sans-serif;margin:0}li{padding:6px 12px;border-bottom:1px solid #eee}
#checked{color:#666;padding:6px 12px}</style></head>
<body><div id="checked">not checked yet</div><ul id="list">"""
        + "".join(f"<li><b>Sender {n}</b> Subject of message {n} - the first words of its text</li>"
                  for n in range(200))
        + """</ul>
<script>
function poll() {
  fetch("/poll", {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (t) {
    document.getElementById("checked").textContent = "checked: " + t;
  }).catch(function () {});
}
window.addEventListener("load", function () {
  poll();
  setInterval(poll, 60000);
  fetch("/ready", {cache: "no-store"}).catch(function () {});
});
</script></body></html>
""").encode()


def make_handler(ready, polls):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/ready") or self.path.startswith("/poll"):
                (ready if self.path.startswith("/ready") else polls).put(time.time())
                body = b"0 new" if self.path.startswith("/poll") else b""
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)
                return
            if self.path.startswith("/favicon"):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    return Handler


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # utime and stime: fields 14 and 15 of stat, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


def tree_cpu(root):
    """CPU seconds by process id, over the program and its descendants."""
    return {pid: cpu_seconds(pid) for pid in startup.process_tree(root)}


def main():
    parser = argparse.ArgumentParser()
    startup.add_program_options(parser)
    parser.add_argument("--idle-seconds", type=float, default=120.0)
    options = parser.parse_args()

    ready, polls = queue.Queue(), queue.Queue()
    server = startup.Server(("127.0.0.1", 0), make_handler(ready, polls))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    xvfb, display = startup.start_xvfb()
    base_env = startup.base_environment(options)
    programs = startup.make_programs(options, url, with_appimage=False)
    started = []
    rows = {}
    try:
        for program in programs:
            home = tempfile.mkdtemp(prefix="quarnel-bench-")
            env = startup.program_env(base_env, display, home)
            env.update(program.extra_env)
            child = subprocess.Popen(program.argv_for(url, home), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.append((program, child, home))
            # One at a time, so that no start-up overlaps another's idle time.
            ready.get(timeout=startup.RUN_TIMEOUT)
        time.sleep(SETTLE_SECONDS)
        before = {program.label: tree_cpu(child.pid) for program, child, _ in started}
        time.sleep(options.idle_seconds)
        for program, child, _ in started:
            after = tree_cpu(child.pid)
            spent = sum(seconds - before[program.label].get(pid, 0.0) for pid, seconds in after.items())
            pss = sum(startup.pss_kib(pid) for pid in after) / 1024.0
            rows[program.label] = (spent, pss, len(after))
    except queue.Empty:
        print("bench: a program did not load the idle page in time", file=sys.stderr)
    finally:
        for _, child, home in started:
            startup.stop(startup.process_tree(child.pid))
            startup.stop(startup.processes_mentioning(home))
            child.wait()
            shutil.rmtree(home, ignore_errors=True)
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()

    print(f"\nIdle: a webmail-like page polling once a minute, left alone for {options.idle_seconds:.0f} s "
          f"(all programs open together); load average {startup.load_text()}")
    header = f"{'':44} {'CPU seconds':>12} {'per minute':>11} {'PSS at end':>11} {'processes':>9}"
    print(header)
    print("-" * len(header))
    for program in programs:
        if program.label not in rows:
            continue
        spent, pss, count = rows[program.label]
        print(f"{program.label:44} {spent:>12.2f} {spent * 60 / options.idle_seconds:>11.3f} "
              f"{startup.fmt(pss, 'MB'):>11} {count:>9}")
    chromium = rows.get(startup.CHROMIUM)
    if chromium and chromium[0] > 0:
        print()
        for label in ("quarnel-mail", "quarnel-mail, no sandbox"):
            if label in rows:
                print(f"{label + ' / chromium, CPU':56} {rows[label][0] / chromium[0]:>6.2f}   (target <= 0.50)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
