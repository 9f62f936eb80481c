#!/usr/bin/env python3
"""The AppImage runtime on small AppImages made here: it mounts (with FUSE
where this machine allows it, else through the extract-and-run fallback) and
runs AppRun with every argument in the promised environment, passes the exit
status through, unpacks, runs without FUSE when asked, refuses damaged files
with a clear message, and leaves no mount or folder behind, also when the
program or the runtime is killed.
Usage: runtime_test.py RUNTIME"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

RUNTIME = sys.argv.pop(1)

APP_RUN = r"""#!/bin/sh
{
  printf 'APPIMAGE=%s\n' "$APPIMAGE"
  printf 'APPDIR=%s\n' "$APPDIR"
  printf 'ARGV0=%s\n' "$ARGV0"
  printf 'OWD=%s\n' "$OWD"
  printf 'SELF=%s\n' "$0"
  printf 'FUSE=%s\n' "$(grep -c " $APPDIR fuse.appimage ro," /proc/mounts)"
  printf 'DATA=%s\n' "$(cat "$APPDIR/share/data.txt")"
} > "$REPORT"
printf '%s\0' "$@" > "$REPORT.arguments"
if [ -n "$SLEEP" ]; then echo started >> "$REPORT"; exec sleep "$SLEEP"; fi
exit "${EXIT_WITH:-0}"
"""


def fuse_usable():
    """FUSE mounts work here: the device can be opened and this user may
    mount (root) or has the setuid helper."""
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError:
        return False
    return os.geteuid() == 0 or shutil.which("fusermount3") is not None


FUSE = fuse_usable()


class RuntimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        print(f"runtime_test: FUSE {'is' if FUSE else 'is not'} usable here; "
              f"mounting cases run {'with FUSE' if FUSE else 'through the extract-and-run fallback'}",
              file=sys.stderr)
        cls.folder = tempfile.mkdtemp(prefix="quarnel-runtime-test-")
        appdir = os.path.join(cls.folder, "AppDir")
        os.makedirs(os.path.join(appdir, "share", "nested"))
        with open(os.path.join(appdir, "AppRun"), "w") as app_run:
            app_run.write(APP_RUN)
        os.chmod(os.path.join(appdir, "AppRun"), 0o755)
        with open(os.path.join(appdir, "share", "data.txt"), "w") as data:
            data.write("payload")
        os.chmod(os.path.join(appdir, "share", "data.txt"), 0o640)
        os.symlink("../data.txt", os.path.join(appdir, "share", "nested", "link"))
        image = os.path.join(cls.folder, "image.squashfs")
        subprocess.run(["mksquashfs", appdir, image, "-noappend", "-all-root", "-comp", "zstd", "-quiet",
                        "-no-progress"], check=True)
        with open(RUNTIME, "rb") as runtime_file:
            cls.runtime = bytearray(runtime_file.read())
        cls.runtime[8:11] = b"AI\x02"
        with open(image, "rb") as image_file:
            cls.image = image_file.read()
        cls.appimage = cls.make("Test_App-x86_64.AppImage", cls.runtime + cls.image)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    @classmethod
    def make(cls, name, content):
        path = os.path.join(cls.folder, name)
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, 0o755)
        return path

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quarnel-runtime-case-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.temp = os.path.join(self.work, "tmp")
        os.mkdir(self.temp)
        self.report = os.path.join(self.work, "report")

    def environment(self, **extra):
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("APPIMAGE_EXTRACT_AND_RUN", "TMP", "TEMP", "TEMPDIR")}
        environment.update({"TMPDIR": self.temp, "REPORT": self.report})
        if not FUSE:
            environment["APPIMAGE_EXTRACT_AND_RUN"] = "1"
        environment.update(extra)
        return environment

    def run_appimage(self, *arguments, appimage=None, **extra):
        return subprocess.run([appimage or self.appimage, *arguments], capture_output=True, text=True,
                              env=self.environment(**extra), cwd=self.work, timeout=60)

    def reported(self):
        with open(self.report) as report:
            values = dict(line.partition("=")[::2] for line in report.read().splitlines() if "=" in line)
        with open(self.report + ".arguments", encoding="utf-8") as arguments:
            return values, arguments.read().split("\0")[:-1]

    def report_text(self):
        with open(self.report) as report:
            return report.read()

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.temp), [])
        with open("/proc/mounts") as mounts:
            self.assertNotIn(self.temp, mounts.read())

    def test_runs_app_run_with_every_argument_in_the_promised_environment(self):
        arguments = ["two words", "line\nbreak", "", "--appimage-extract", "ü"]
        run = self.run_appimage(*arguments)
        self.assertEqual(run.returncode, 0, run.stderr)
        values, passed = self.reported()
        self.assertEqual(passed, arguments)
        self.assertEqual(values["APPIMAGE"], self.appimage)
        self.assertTrue(values["APPDIR"].startswith(self.temp + "/.mount_Test_App"), values["APPDIR"])
        self.assertEqual(values["SELF"], values["APPDIR"] + "/AppRun")
        self.assertEqual(values["ARGV0"], self.appimage)
        self.assertEqual(values["OWD"], self.work)
        self.assertEqual(values["DATA"], "payload")
        self.assertEqual(values["FUSE"], "1" if FUSE else "0")
        self.assert_nothing_left()

    def test_exit_status_is_passed_through(self):
        for status in (0, 1, 3, 42, 255):
            with self.subTest(status=status):
                run = self.run_appimage(EXIT_WITH=str(status))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assert_nothing_left()

    def test_extract_and_run_without_fuse_when_asked(self):
        for how, arguments, extra in [
            ("option", ["--appimage-extract-and-run", "a b"], {}),
            ("environment", ["a b"], {"APPIMAGE_EXTRACT_AND_RUN": "1"}),
        ]:
            with self.subTest(how):
                run = self.run_appimage(*arguments, EXIT_WITH="7", **extra)
                self.assertEqual(run.returncode, 7, run.stderr)
                values, passed = self.reported()
                self.assertEqual(passed, ["a b"])
                self.assertTrue(values["APPDIR"].startswith(self.temp + "/.mount_Test_App"))
                self.assertEqual(values["FUSE"], "0")
                self.assertEqual(values["DATA"], "payload")
                self.assert_nothing_left()

    def test_extract_unpacks_into_squashfs_root(self):
        run = self.run_appimage("--appimage-extract")
        self.assertEqual(run.returncode, 0, run.stderr)
        root = os.path.join(self.work, "squashfs-root")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, "AppRun")).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, "share", "data.txt")).st_mode), 0o640)
        self.assertEqual(os.readlink(os.path.join(root, "share", "nested", "link")), "../data.txt")
        with open(os.path.join(root, "share", "nested", "link")) as linked:
            self.assertEqual(linked.read(), "payload")
        self.assertFalse(os.path.exists(self.report), "extracting must not run AppRun")
        self.assert_nothing_left()

    def test_nothing_is_left_when_the_program_or_the_runtime_is_killed(self):
        modes = [("mounted" if FUSE else "fallback", {}), ("extract-and-run", {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
        for mode, extra in modes:
            for victim, sent, expected in [("runtime", signal.SIGTERM, 128 + signal.SIGTERM),
                                           ("runtime", signal.SIGINT, 128 + signal.SIGINT),
                                           ("program", signal.SIGKILL, 128 + signal.SIGKILL)]:
                with self.subTest(mode=mode, victim=victim, signal=sent.name):
                    if os.path.exists(self.report):
                        os.unlink(self.report)
                    # A test run started in the background inherits SIGINT
                    # ignored; the runtime and AppRun get it back here.
                    process = subprocess.Popen([self.appimage], env=self.environment(SLEEP="30", **extra),
                                               cwd=self.work, stderr=subprocess.PIPE, text=True,
                                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                    started = self.wait_for(lambda: os.path.exists(self.report)
                                            and "started" in self.report_text())
                    self.assertTrue(started, "AppRun did not start")
                    if victim == "runtime":
                        process.send_signal(sent)
                    else:
                        subprocess.run(["pkill", f"-{sent.name[3:]}", "-P", str(process.pid)], check=True)
                    self.assertEqual(process.wait(timeout=20), expected, process.stderr.read())
                    process.stderr.close()
                    self.assert_nothing_left()

    @staticmethod
    def wait_for(condition, limit=10):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.05)
        return condition()

    def test_damaged_files_are_refused_with_a_clear_message(self):
        superblock_bytes_used = int.from_bytes(self.image[40:48], "little")
        no_magic = bytearray(self.image)
        no_magic[0:4] = b"XXXX"
        scrambled = bytearray(self.image)
        for at in range(96, superblock_bytes_used - 64):
            scrambled[at] ^= 0x5A
        cases = [
            ("truncated image", self.runtime + self.image[:superblock_bytes_used - 1], "is truncated"),
            ("no image at all", self.runtime, "is damaged: it holds no file system image"),
            ("image without its magic", self.runtime + no_magic, "is damaged: no SquashFS image"),
            ("scrambled image", self.runtime + scrambled, "is damaged"),
        ]
        for reason, content, message in cases:
            for mode in ([], ["--appimage-extract"], ["--appimage-extract-and-run"]):
                with self.subTest(reason, mode=mode):
                    appimage = self.make("Damaged.AppImage", content)
                    run = self.run_appimage(*mode, appimage=appimage)
                    self.assertEqual(run.returncode, 127, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertRegex(run.stderr, rf"^AppImage: {appimage} {message}")
                    self.assertFalse(os.path.exists(self.report))
                    self.assert_nothing_left()

    def test_without_fuse_one_message_names_the_fallback(self):
        # A machine without FUSE, shown in a mount namespace where /dev/fuse
        # is /dev/null.
        self.assertTrue(os.geteuid() == 0 or not os.path.exists("/dev/fuse"),
                        "hiding /dev/fuse needs root")
        command = [self.appimage]
        if os.path.exists("/dev/fuse"):
            command = ["unshare", "--mount", "sh", "-c", 'mount --bind /dev/null /dev/fuse && exec "$0"',
                       self.appimage]
        environment = self.environment()
        environment.pop("APPIMAGE_EXTRACT_AND_RUN", None)
        run = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=self.work,
                             timeout=60)
        self.assertEqual(run.returncode, 127, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("cannot mount", run.stderr)
        self.assertIn("--appimage-extract-and-run", run.stderr)
        self.assertIn("APPIMAGE_EXTRACT_AND_RUN=1", run.stderr)
        self.assertFalse(os.path.exists(self.report))
        self.assert_nothing_left()

    def test_runtime_is_static(self):
        program_headers = subprocess.run(["readelf", "-l", "-d", RUNTIME], capture_output=True, text=True,
                                         check=True).stdout
        self.assertNotIn("INTERP", program_headers)
        self.assertNotIn("(NEEDED)", program_headers)


if __name__ == "__main__":
    for tool in ("mksquashfs", "readelf", "pkill", "unshare"):
        if shutil.which(tool) is None:
            print(f"runtime_test: {tool} is missing", file=sys.stderr)
            sys.exit(1)
    unittest.main()
