#!/usr/bin/env python3
"""Start-up time and memory of Quarnel Mail against two references.

Every program is started the same way, under its own Xvfb, on the same small
page served from 127.0.0.1: Quarnel Mail (start page, probe, then the page),
a bare GTK 3 + WebKitGTK 4.1 window (the floor) and Chromium in app mode. The
page reports its own load event to the server with a timestamp; times are
counted from just before exec. Quarnel Mail is measured as shipped (web
process in its sandbox where bubblewrap can start) and with the sandbox off;
the bare window also with compositing off, and with compositing off and the
same sandbox: the engine's own cost, the reference for the ratios. Memory is
the sum of Pss over the program and all its descendants, 3 s after the page
reported.

The breakdown of a start comes from the "[timing]" lines that the programs
write with QUARNEL_MAIL_TIMING set (wall-clock times, so no pipe delay counts)
and from the server, which notes when each request for the page arrives: for
Quarnel Mail the first is the start page's probe, the second the page itself.

With --appimage, the AppImage and the program inside it (--plain, the same
stripped binary) are measured too: through FUSE and extracted.

Usage: startup.py --app BIN --floor BIN [--chromium BIN] [--runs N]
                  [--appimage FILE --plain BIN]
                  [--variant LABEL=BIN[:NAME=VALUE,...]]... [--env NAME=VALUE]...
"""
import argparse
import http.server
import os
import queue
import re
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE_TEMPLATE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Benchmark page</title>
<style>body{{font:15px sans-serif;margin:2em;color:#123}}</style></head>
<body><h1>Benchmark page</h1><p>{filler}</p>
<script>
window.addEventListener("load", function () {{
  var t = Date.now();
  fetch("/report?t=" + t, {{cache: "no-store"}}).catch(function () {{}});
}});
</script></body></html>
"""
PAGE = PAGE_TEMPLATE.format(filler="A small page for timing start-up. " * 18).encode()

SETTLE_SECONDS = 3.0
DEFAULT_POLICY = "minimal window"
DEFAULT_POLICY_SANDBOX = "minimal window, sandbox"
COMPOSITING_OFF = "minimal window, compositing off"
BARE = "minimal window, compositing off, sandbox"
CHROMIUM = "chromium --app"
KEPT, FRESH = "kept", "fresh"
# Without a GPU the program turns compositing off: its floor is the bare
# window with that policy, with the sandbox or without as the program runs.
APP_FLOOR = {True: BARE, False: COMPOSITING_OFF}
PLAIN = "quarnel-mail, stripped (as in the AppImage)"
RUN_TIMEOUT = 40.0
TIMING_LINE = re.compile(r"^\[timing\] (\d+\.\d+) (.+)$")
# The steps of a start, in order: "[timing]" lines, and the server's notes
# ("probe arrived", "page requested"). The page's own report is "page loaded".
STEPS = ["main", "window shown", "start page painted", "start page loaded", "probe arrived",
         "hand-over started", "page requested", "page loaded"]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(reports, arrivals, latency=0.0):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            arrived = time.time()
            if self.path.startswith("/report?"):
                match = re.search(r"t=(\d+)", self.path)
                if match:
                    reports.put(int(match.group(1)) / 1000.0)
                self.send_response(204)
                self.end_headers()
                return
            if self.path.startswith("/favicon"):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            arrivals.append(arrived)
            # A server far away: the answer leaves only after the round trip.
            time.sleep(latency)
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    return Handler


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        xvfb.kill()
        sys.exit("bench: Xvfb did not start")
    return xvfb, ":" + display


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def process_tree(root):
    children = children_map()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def processes_mentioning(text):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(entry))
        except OSError:
            continue
    return found


def stop(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        alive = []
        for pid in pids:
            try:
                os.kill(pid, sig)
                alive.append(pid)
            except ProcessLookupError:
                pass
        if not alive:
            return
        deadline = time.time() + 3
        while time.time() < deadline and any(os.path.exists(f"/proc/{p}") for p in alive):
            time.sleep(0.05)


class Program:
    """A row: how to start the program, and the bare window it is measured against (floor)."""
    def __init__(self, label, argv_for, extra_env=None, start_marker=None, floor=None):
        self.label = label
        self.argv_for = argv_for
        self.extra_env = extra_env or {}
        self.start_marker = start_marker
        self.floor = floor


def program_env(base_env, display, home):
    """The environment of a program run with its home (and XDG folders) in home."""
    env = dict(base_env)
    env.update({"DISPLAY": display, "HOME": home,
                "XDG_DATA_HOME": f"{home}/data", "XDG_CACHE_HOME": f"{home}/cache",
                "XDG_CONFIG_HOME": f"{home}/config", "XDG_RUNTIME_DIR": f"{home}/run"})
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    return env


def load_text():
    """The machine's load averages (1, 5, 15 minutes), to print beside figures."""
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def run_once(program, url, display, reports, arrivals, base_env, kept_home=None):
    """One start; in kept_home (a profile kept across runs) if given, else in a fresh home."""
    home = kept_home or tempfile.mkdtemp(prefix="quarnel-bench-")
    env = program_env(base_env, display, home)
    env.update(program.extra_env)
    while not reports.empty():
        reports.get_nowait()
    arrivals.clear()
    start_seen = []
    steps = {}
    started = time.time()
    child = subprocess.Popen(program.argv_for(url, home), env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def watch_stderr():
        for raw in child.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            if program.start_marker and program.start_marker in line:
                start_seen.append(time.time())
            timing = TIMING_LINE.match(line)
            if timing:
                steps.setdefault(timing.group(2), float(timing.group(1)))

    watcher = threading.Thread(target=watch_stderr, daemon=True)
    watcher.start()
    result = {"start": None, "load": None, "pss": None, "processes": None, "steps": {}}
    try:
        loaded_at = reports.get(timeout=RUN_TIMEOUT)
        result["load"] = loaded_at - started
        if start_seen:
            result["start"] = start_seen[0] - started
        requests = list(arrivals)
        server_steps = ["probe arrived", "page requested"] if program.start_marker else ["page requested"]
        for name, at in zip(server_steps, requests):
            steps[name] = at
        # The page's own report is the end for every program alike.
        steps["page loaded"] = loaded_at
        time.sleep(max(0.0, loaded_at + SETTLE_SECONDS - time.time()))
        tree = process_tree(child.pid)
        result["pss"] = sum(pss_kib(pid) for pid in tree) / 1024.0
        result["processes"] = len(tree)
        result["steps"] = {name: at - started for name, at in steps.items()}
    except queue.Empty:
        print(f"bench: {program.label} did not load the page within {RUN_TIMEOUT:.0f} s", file=sys.stderr)
    finally:
        stop(process_tree(child.pid))
        stop(processes_mentioning(home))
        child.wait()
        if not kept_home:
            shutil.rmtree(home, ignore_errors=True)
    return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit):
    if value is None:
        return "-"
    return f"{value:.3f} s" if unit == "s" else f"{value:.0f} MB"


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def spread(values):
    """The middle half of the values (first to third quartile), the noise shown beside a median."""
    values = sorted(v for v in values if v is not None)
    if len(values) < 2:
        return None
    # Few runs: quartiles between the values measured, not beyond them.
    quartiles = statistics.quantiles(values, n=4, method="exclusive" if len(values) >= 4 else "inclusive")
    return quartiles[0], quartiles[2]


def print_breakdown(programs, results, title):
    print(f"\nBreakdown, {title}: ms since exec, median ± half the quartile range; probe and page request: "
          "when the server saw them; shown→load: median over the starts of page loaded - window shown")
    short = {"main": "main", "window shown": "window", "start page painted": "painted",
             "start page loaded": "start pg", "probe arrived": "probe", "hand-over started": "hand-over",
             "page requested": "request", "page loaded": "loaded"}
    print(f"{'':44}" + "".join(f"{short[step]:>11}" for step in STEPS) + f"{'shown→load':>12}")
    for program in programs:
        runs = results[program.label]
        if not any(r["steps"] for r in runs):
            continue
        cells = []
        for step in STEPS:
            values = [r["steps"].get(step) for r in runs]
            middle, quartiles = median(values), spread(values)
            if middle is None:
                cells.append("-")
            elif quartiles:
                cells.append(f"{middle * 1000:.0f}±{(quartiles[1] - quartiles[0]) * 500:.0f}")
            else:
                cells.append(f"{middle * 1000:.0f}")
        # Per start, from the window on screen to the page loaded: less
        # moved by the load of the machine than times since exec.
        after_shown = median([r["steps"]["page loaded"] - r["steps"]["window shown"] for r in runs
                              if "page loaded" in r["steps"] and "window shown" in r["steps"]])
        cells.append("-" if after_shown is None else f"{after_shown * 1000:.0f}")
        print(f"{program.label[:44]:44}" + "".join(f"{cell:>11}" for cell in cells[:-1]) + f"{cells[-1]:>12}")


def add_program_options(parser):
    """The options that say which programs are measured, shared by every row of the bench."""
    parser.add_argument("--app", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--chromium")
    parser.add_argument("--variant", action="append", default=[],
                        help="LABEL=BIN[ FLAG...][:NAME=VALUE,...]: another build of the app (or of the "
                             "minimal window, with its flags) to measure beside them, with its own environment")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for every program started")
    parser.add_argument("--leave-out", action="append", default=[], metavar="LABEL",
                        help="a row not to measure this time (never the sandboxed bare window)")


def base_environment(options):
    base_env = dict(os.environ)
    base_env["QUARNEL_MAIL_TIMING"] = "1"
    for pair in options.env:
        name, _, value = pair.partition("=")
        base_env[name] = value
    return base_env


def make_programs(options, url, with_appimage=True):
    """Every program to measure, in the order of the table."""
    def app_program(label, binary, extra_env=None):
        env = {"QUARNEL_MAIL_URL": url, "QUARNEL_MAIL_LOG": "1"}
        env.update(extra_env or {})
        sandboxed = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS" not in env
        return Program(label, lambda u, h: [binary], env,
                       "[quarnel-mail] loaded quarnel-asset://localhost/index.html",
                       floor=APP_FLOOR[sandboxed])

    def floor_program(label, binary, extra_env=None, flags=()):
        return Program(label, lambda u, h: [binary, *flags, u], extra_env)

    programs = [app_program("quarnel-mail", options.app),
                app_program("quarnel-mail, no sandbox", options.app,
                            {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})]
    variants = []
    for variant in options.variant:
        label, _, rest = variant.partition("=")
        command, _, env_text = rest.partition(":")
        binary, *flags = command.split()
        extra_env = dict(pair.split("=", 1) for pair in env_text.split(",") if pair)
        if os.path.basename(binary) == "minimal_window":
            variants.append(floor_program(label, binary, extra_env, flags))
        else:
            variants.append(app_program(label, binary, extra_env))
    if with_appimage and options.appimage:
        programs += [app_program(PLAIN, options.plain),
                     app_program("AppImage, FUSE", options.appimage),
                     app_program("AppImage, extract-and-run", options.appimage, {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
    programs += [v for v in variants if v.start_marker]
    programs.append(floor_program(DEFAULT_POLICY, options.floor))
    programs.append(floor_program(DEFAULT_POLICY_SANDBOX, options.floor, flags=("--sandbox",)))
    programs.append(floor_program(COMPOSITING_OFF, options.floor, flags=("--compositing-off",)))
    programs.append(floor_program(BARE, options.floor, flags=("--compositing-off", "--sandbox")))
    programs += [v for v in variants if not v.start_marker]
    if options.chromium:
        # Started as a user would start it; the sandbox refuses to run as root.
        as_root = ["--no-sandbox"] if os.geteuid() == 0 else []
        programs.append(Program(CHROMIUM, lambda u, h: [
            options.chromium, f"--app={u}", f"--user-data-dir={h}/chromium", "--no-first-run"] + as_root))
    return [p for p in programs if p.label == BARE or p.label not in options.leave_out]


def main():
    parser = argparse.ArgumentParser()
    add_program_options(parser)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--latency", type=float, default=0.0, metavar="MS",
                        help="the server answers a request for the page only after this delay, "
                             "as a server across a network would")
    parser.add_argument("--appimage", help="the AppImage of the same build")
    parser.add_argument("--plain", help="the program as it is inside the AppImage")
    options = parser.parse_args()
    if bool(options.appimage) != bool(options.plain):
        parser.error("--appimage and --plain go together")

    reports = queue.Queue()
    arrivals = []
    server = Server(("127.0.0.1", 0), make_handler(reports, arrivals, options.latency / 1000.0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    xvfb, display = start_xvfb()
    base_env = base_environment(options)
    programs = make_programs(options, url)
    # A profile kept across runs for each program (a daily start), used once
    # before the counted runs; every other run gets a fresh home (a first start).
    kept_homes = {p.label: tempfile.mkdtemp(prefix="quarnel-bench-kept-") for p in programs}
    results = {FRESH: {p.label: [] for p in programs}, KEPT: {p.label: [] for p in programs}}
    try:
        for program in programs:
            run_once(program, url, display, reports, arrivals, base_env, kept_homes[program.label])
        for run in range(options.runs):
            # Each round starts with another program, so that none of them
            # always follows the same one (page cache, freed memory).
            shift = run % len(programs)
            for program in programs[shift:] + programs[:shift]:
                for profile in ((KEPT, FRESH) if run % 2 == 0 else (FRESH, KEPT)):
                    home = kept_homes[program.label] if profile == KEPT else None
                    results[profile][program.label].append(
                        run_once(program, url, display, reports, arrivals, base_env, home))
            print(f"bench: run {run + 1}/{options.runs} done", file=sys.stderr)
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        for home in kept_homes.values():
            shutil.rmtree(home, ignore_errors=True)

    summary = {profile: {p.label: {key: median([r[key] for r in results[profile][p.label]])
                                   for key in ("start", "load", "pss", "processes")} for p in programs}
               for profile in (KEPT, FRESH)}
    if options.latency:
        print(f"\nThe server answered each request for the page {options.latency:.0f} ms late.")
    print(f"\nStart-up under Xvfb, a {len(PAGE)}-byte page on 127.0.0.1, medians of {options.runs} runs "
          f"(first to third quartile of page loaded); load average {load_text()}")
    header = (f"{'':44} {'daily start':>12} {'quartiles':>14} {'first start':>12} {'quartiles':>14} "
              f"{'total PSS':>10} {'processes':>9}")
    print(header)
    print("-" * len(header))

    def quartile_text(profile, label):
        quartiles = spread([r["load"] for r in results[profile][label]])
        return "-" if quartiles is None else f"{quartiles[0]:.3f}-{quartiles[1]:.3f}"

    for program in programs:
        daily, first = summary[KEPT][program.label], summary[FRESH][program.label]
        procs = "-" if daily["processes"] is None else f"{daily['processes']:.0f}"
        print(f"{program.label:44} {fmt(daily['load'], 's'):>12} {quartile_text(KEPT, program.label):>14} "
              f"{fmt(first['load'], 's'):>12} {quartile_text(FRESH, program.label):>14} "
              f"{fmt(daily['pss'], 'MB'):>10} {procs:>9}")

    def ratio_line(label, of, to, targets=""):
        print(f"{label:60} {ratio(summary[KEPT][of]['load'], summary[KEPT][to]['load']):>6} "
              f"{ratio(summary[FRESH][of]['load'], summary[FRESH][to]['load']):>6} "
              f"{ratio(summary[KEPT][of]['pss'], summary[KEPT][to]['pss']):>6}   {targets}")

    print(f"\n{'ratios (daily start, first start, total PSS)':60} {'daily':>6} {'first':>6} {'PSS':>6}")
    for with_sandbox, without in ((DEFAULT_POLICY_SANDBOX, DEFAULT_POLICY), (BARE, COMPOSITING_OFF)):
        if with_sandbox in summary[KEPT] and without in summary[KEPT]:
            ratio_line(f"the sandbox's own cost ({with_sandbox} / without)", with_sandbox, without)
    for program in programs:
        if not program.floor or program.floor not in summary[KEPT]:
            continue
        ratio_line(f"{program.label} / {program.floor}", program.label, program.floor,
                   "(targets <= 1.05, <= 1.05, <= 1.03)")
        if CHROMIUM in summary[KEPT]:
            ratio_line(f"{program.label} / chromium", program.label, CHROMIUM)
    if CHROMIUM in summary[KEPT]:
        for floor in (DEFAULT_POLICY_SANDBOX, BARE):
            if floor in summary[KEPT]:
                ratio_line(f"{floor} / chromium", floor, CHROMIUM)
    if options.appimage:
        for label in ("AppImage, FUSE", "AppImage, extract-and-run"):
            if label in summary[KEPT] and PLAIN in summary[KEPT]:
                ratio_line(f"{label} / plain", label, PLAIN, "(target <= 1.05 time)")

    print_breakdown(programs, results[KEPT], "daily start (kept profile)")
    print_breakdown(programs, results[FRESH], "first start (fresh profile)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
