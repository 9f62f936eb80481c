#!/usr/bin/env python3
"""The .deb and the .rpm on the releases they are meant for, as a user gets
them: each installed into a minimal root of its own (Debian's
`debootstrap --variant=minbase` of trixie and of testing, from Debian's
archive; the .rpm into an RPM root made from trixie's libraries, see below),
the program started there under an X server of that root, against a mail
page served from here, which it must load and run. On each Debian release
it also checks that the recommended libraries resolve and that the update
libraries' advice in the program names packages that exist there.

The RPM root: trixie's minimal root with the libraries the .deb pulled in
(the .deb removed again), and an RPM database in which a stand-in package
provides what rpm's dependency generator finds in every library of the
root; the .rpm is installed with rpm, without --nodeps, so that each of its
requirements is met by a real library, and run from there.

The minimal roots are made once and kept in WORK/roots (debootstrap takes
minutes), downloaded packages in WORK/apt-archives; each run installs into
fresh copies. Needs root (chroot, mounts) and Debian's archive.
Usage: releases_test.py BUILD_DIR WORK_DIR [SUITE...]"""
import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import repo_key  # noqa: E402
import rpm_root  # noqa: E402

BUILD, WORK = (os.path.abspath(path) for path in sys.argv[1:3])
SUITES = sys.argv[3:] or ["trixie", "testing"]
del sys.argv[1:]
MIRROR = "http://deb.debian.org/debian"
PROJECT = os.path.dirname(os.path.dirname(HERE))
USER = "tester"
PAGE_SECONDS = 120

# The mail page: once it runs in the window, it tells the server so.
MAIL_PAGE = b"""<!doctype html><title>Inbox</title><p>Inbox</p>
<script>fetch('/seen?agent=' + encodeURIComponent(navigator.userAgent));</script>"""

timings = {}


def timed(name, action, *arguments):
    started = time.monotonic()
    result = action(*arguments)
    timings[name] = round(time.monotonic() - started, 1)
    print(f"releases_test: {name}: {timings[name]} s", file=sys.stderr, flush=True)
    return result


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout[-3000:]}\n"
                             f"{done.stderr[-3000:]}")
    return done.stdout


def in_root(root, script, **options):
    """Runs a shell script chrooted into root, in a mount namespace of its
    own with /proc, /sys, /dev and the shared package archive mounted (all
    gone when it ends)."""
    archives = os.path.join(WORK, "apt-archives", os.path.basename(root))
    os.makedirs(os.path.join(archives, "partial"), exist_ok=True)
    mounts = (f"mount -t proc proc '{root}/proc' && mount --rbind /sys '{root}/sys' && "
              f"mount --rbind /dev '{root}/dev' && mount --bind '{archives}' '{root}/var/cache/apt/archives' && "
              f"exec chroot '{root}' /bin/sh -ec \"$0\"")
    environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts, script], environment


def in_root_run(root, script):
    command, environment = in_root(root, script)
    return run(command, env=environment)


def minimal_root(suite):
    """A fresh copy of suite's minimal root, made with debootstrap the first
    time."""
    roots = os.path.join(WORK, "roots")
    base = os.path.join(roots, f"{suite}-base")
    if not os.path.isdir(base):
        os.makedirs(roots, exist_ok=True)
        timed(f"{suite}: debootstrap --variant=minbase", run,
              ["debootstrap", "--variant=minbase", suite, base + ".new", MIRROR])
        os.rename(base + ".new", base)
    root = os.path.join(roots, f"{suite}-run")
    shutil.rmtree(root, ignore_errors=True)
    run(["cp", "-a", base, root])
    shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    # The archive reached from here may be a mirror some weeks behind, whose
    # signed lists have passed their Valid-Until date; they are signed all
    # the same.
    with open(os.path.join(root, "etc/apt/apt.conf.d/99mirror-lag"), "w", encoding="utf-8") as setting:
        setting.write('Acquire::Check-Valid-Until "false";\n')
    in_root_run(root, f"useradd -m -u 4242 {USER}")
    return root


class PageServer:
    """Serves the mail page; notes when the page's script has run."""

    def __init__(self):
        self.seen = threading.Event()
        self.agent = ""
        page_server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/seen"):
                    page_server.agent = self.path
                    page_server.seen.set()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(MAIL_PAGE)))
                self.end_headers()
                self.wfile.write(MAIL_PAGE)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_packages():
    packages = os.path.join(WORK, "packages")
    shutil.rmtree(packages, ignore_errors=True)
    key_folder = os.path.join(WORK, "repo-key")
    repo_key.make(key_folder)
    run([sys.executable, os.path.join(PROJECT, "packaging", "make_packages.py"), BUILD, packages,
         "--repo-url", "http://127.0.0.1:9/quarnel", "--repo-key", os.path.join(key_folder, "repo-key.asc")])
    repo_key.end(key_folder)
    (deb,) = glob.glob(os.path.join(packages, "*.deb"))
    (rpm,) = glob.glob(os.path.join(packages, "*.rpm"))
    return deb, rpm


class ReleasesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb, cls.rpm = timed("making the packages", make_packages)

    def shows_the_page(self, root, what):
        """Starts the program in root under an X server of the root's own,
        as the ordinary user, and waits for the page to run."""
        server = PageServer()
        self.addCleanup(server.close)
        script = (f"Xvfb :7 -nolisten tcp -screen 0 1280x800x24 >/tmp/xvfb.log 2>&1 &\n"
                  "for i in $(seq 100); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done\n"
                  f"exec setpriv --reuid={USER} --regid={USER} --init-groups env HOME=/home/{USER} "
                  f"XDG_RUNTIME_DIR=/tmp/{USER}-runtime DISPLAY=:7 QUARNEL_MAIL_URL={server.url} "
                  "QUARNEL_MAIL_LOG=1 sh -c 'mkdir -m 700 -p $XDG_RUNTIME_DIR && exec quarnel-mail'")
        command, environment = in_root(root, script)
        log = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(log.close)
        started = time.monotonic()
        program = subprocess.Popen(command, env=environment, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            seen = server.seen.wait(PAGE_SECONDS)
            timings[f"{what}: start to page"] = round(time.monotonic() - started, 1)
            alive = program.poll() is None
        finally:
            os.killpg(program.pid, 9)
            program.wait()
        log.seek(0)
        output = log.read()
        print(f"releases_test: {what}: the program said:\n{output[-3000:]}", file=sys.stderr)
        self.assertTrue(seen, f"{what}: the page did not run in the window:\n{output[-3000:]}")
        self.assertTrue(alive, output[-3000:])
        return server.agent

    def advice_exists(self, root, suite):
        """Each Debian name that the update libraries' advice gives, or one
        of its alternatives, is a real package of the release."""
        with open(os.path.join(root, "usr/bin/quarnel-mail"), "rb") as program:
            texts = re.findall(rb"([a-z0-9.+-]+(?: or [a-z0-9.+-]+)*) on Debian or Ubuntu", program.read())
        # The linker may lay other text right before a string: each name
        # begins at its last "lib".
        advice = {tuple(name[name.rfind("lib"):] for name in text.decode().split(" or ")) for text in texts}
        self.assertEqual(len(advice), 3, advice)
        for names in advice:
            text = " or ".join(names)
            found = in_root_run(root, "apt-cache show --no-all-versions " + " ".join(names) +
                                " 2>/dev/null | sed -n 's/^Package: //p' || true").split()
            with self.subTest(suite=suite, advice=text):
                self.assertTrue(set(found) & set(names), f"none of {names} exists on {suite}")

    def test_the_deb_installs_and_shows_the_page_on_each_release(self):
        for suite in SUITES:
            with self.subTest(suite=suite):
                root = timed(f"{suite}: the minimal root", minimal_root, suite)
                self.addCleanup(shutil.rmtree, root, True)
                shutil.copy(self.deb, os.path.join(root, "tmp/quarnel-mail.deb"))
                timed(f"{suite}: apt-get update", in_root_run, root, "apt-get update -q")
                # With its recommendations, the way apt installs by default:
                # the update libraries resolve to the release's names.
                simulated = in_root_run(root, "apt-get install -s /tmp/quarnel-mail.deb")
                self.assertRegex(simulated, r"\nInst libsodium(23|26) ", simulated[-2000:])
                self.assertRegex(simulated, r"\nInst libcurl4(t64)? ", simulated[-2000:])
                timed(f"{suite}: apt-get install the .deb and Xvfb", in_root_run, root,
                      "apt-get install -y -q --no-install-recommends xvfb /tmp/quarnel-mail.deb")
                self.advice_exists(root, suite)
                self.shows_the_page(root, f"{suite} .deb")

    def test_the_rpm_installs_and_shows_the_page_in_an_rpm_root(self):
        root = timed("rpm root: the minimal root", minimal_root, "trixie")
        self.addCleanup(shutil.rmtree, root, True)
        shutil.copy(self.deb, os.path.join(root, "tmp/quarnel-mail.deb"))
        in_root_run(root, "apt-get update -q")
        timed("rpm root: the libraries", in_root_run, root,
              "apt-get install -y -q --no-install-recommends xvfb /tmp/quarnel-mail.deb && "
              "dpkg --purge quarnel-mail && rm -rf /etc/apt/sources.list.d/quarnel-mail.sources")
        self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/quarnel-mail")))
        provides = rpm_root.make(root, rpm_root.libraries_in(root), WORK)
        self.assertTrue(any(name.startswith("libwebkit2gtk-4.1.so.0") for name in provides))
        installed = timed("rpm root: rpm -i", lambda: subprocess.run(["rpm", "--root", root, "-i", self.rpm],
                                                                     capture_output=True, text=True))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.shows_the_page(root, "rpm root")


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("releases_test: needs root (chroot and mounts)")
    for tool in ("debootstrap", "unshare", "chroot", "rpm", "rpmbuild"):
        if shutil.which(tool) is None:
            sys.exit(f"releases_test: {tool} is missing (scripts/deps releases installs it)")
    program = unittest.main(exit=False, verbosity=2)
    print("releases_test: timings (s): " + json.dumps(timings, indent=1), file=sys.stderr)
    sys.exit(not program.result.wasSuccessful())
