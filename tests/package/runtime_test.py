#!/usr/bin/env python3
"""The AppImage runtime on small AppImages made here: it mounts (with FUSE
where this machine allows it, else through the extract-and-run fallback) and
runs AppRun with every argument in the promised environment, passes the exit
status through, unpacks, runs without FUSE when asked, answers its own
options, refuses damaged files with a clear message, and leaves no mount or
folder behind, also when the program or the runtime is killed (a later start
sweeps what a killed runtime left) or a signal comes before AppRun runs. The
real AppRun, with a stand-in for the program, says what to install when
WebKitGTK or any other library the program needs is missing.
Usage: runtime_test.py RUNTIME VERSION COMPILE_COMMANDS APP_RUN PROGRAM_STAND_IN"""
import fcntl
import json
import os
import pty
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

RUNTIME, VERSION, COMPILE_COMMANDS, REAL_APP_RUN, PROGRAM_STAND_IN = sys.argv[1:6]
del sys.argv[1:6]

APP_RUN = r"""#!/bin/sh
if [ -n "$SIGNAL_LOG" ]; then exec python3 "$APPDIR/share/record_signals.py"; fi
{
  printf 'PID=%s\n' "$$"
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

# Records the signals it gets, and who sent them, in $SIGNAL_LOG; ends on
# SIGUSR1.
RECORD_SIGNALS = r"""import os, signal, sys
watched = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1}
signal.pthread_sigmask(signal.SIG_BLOCK, watched)
for number in watched:
    signal.signal(number, signal.SIG_DFL)
log = os.environ["SIGNAL_LOG"]
open(log + ".ready", "w").close()
while True:
    info = signal.sigwaitinfo(watched)
    sender = "terminal" if info.si_code == 0x80 else str(info.si_pid)
    with open(log, "a") as out:
        out.write(f"{signal.Signals(info.si_signo).name} {sender}\n")
    if info.si_signo == signal.SIGUSR1:
        sys.exit(0)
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
        with open(os.path.join(appdir, "share", "record_signals.py"), "w") as recorder:
            recorder.write(RECORD_SIGNALS)
        with open(RUNTIME, "rb") as runtime_file:
            cls.runtime = bytearray(runtime_file.read())
        cls.runtime[8:11] = b"AI\x02"
        cls.image = cls.pack(appdir)
        cls.appimage = cls.make("Test_App-x86_64.AppImage", cls.runtime + cls.image)
        with open(os.path.join(appdir, "share", "data.txt"), "w") as data:
            data.write("the next version")
        cls.next_image = cls.pack(appdir)
        with open(os.path.join(appdir, "share", "data.txt"), "w") as data:
            data.write("payload")
        # Unpacking this one takes long enough for a signal to come meanwhile.
        with open(os.path.join(appdir, "share", "large.bin"), "wb") as large:
            large.truncate(64 * 1024 * 1024)
        cls.large_appimage = cls.make("Large-x86_64.AppImage", cls.runtime + cls.pack(appdir))
        # The real AppRun, with a stand-in program that needs WebKitGTK.
        program_appdir = os.path.join(cls.folder, "ProgramAppDir")
        os.makedirs(os.path.join(program_appdir, "usr", "bin"))
        shutil.copy(REAL_APP_RUN, os.path.join(program_appdir, "AppRun"))
        shutil.copy(PROGRAM_STAND_IN, os.path.join(program_appdir, "usr", "bin", "quarnel-mail"))
        cls.program_appimage = cls.make("Program-x86_64.AppImage", cls.runtime + cls.pack(program_appdir))

    @classmethod
    def pack(cls, appdir):
        image = os.path.join(cls.folder, "image.squashfs")
        subprocess.run(["mksquashfs", appdir, image, "-noappend", "-all-root", "-comp", "zstd", "-quiet",
                        "-no-progress"], check=True)
        with open(image, "rb") as image_file:
            return image_file.read()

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

    def test_options_of_the_runtime_are_answered_and_others_refused(self):
        long_option = "--appimage-" + "ü" * 3000
        cases = [
            # option and arguments, status, what stdout is, what stderr says
            (["--appimage-offset"], 0, f"{len(self.runtime)}\n", ""),
            (["--appimage-version"], 0, f"AppImage runtime of Quarnel Mail {VERSION}\n", ""),
            (["--appimage-help"], 0, None, ""),
            (["--appimage-bogus"], 2, "", r"unknown option --appimage-bogus \(--appimage-help lists"),
            (["--appimage-extract-and-runs"], 2, "", "unknown option --appimage-extract-and-runs"),
            ([long_option], 2, "", "unknown option --appimage-ü+…"),
            (["--appimage-offset", "x"], 2, "", "--appimage-offset takes no arguments"),
            (["--appimage-mount", "x"], 2, "", "--appimage-mount takes no arguments"),
            (["--appimage-help", "x"], 2, "", "--appimage-help takes no arguments"),
            (["--appimage-extract", "a", "b"], 2, "", "--appimage-extract takes at most one pattern"),
        ]
        for arguments, status, output, message in cases:
            with self.subTest(arguments=[argument[:30] for argument in arguments]):
                run = self.run_appimage(*arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                if output is not None:
                    self.assertEqual(run.stdout, output)
                if message:
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertRegex(run.stderr, "^AppImage: " + message)
                    self.assertLess(len(run.stderr), 400)
                else:
                    self.assertEqual(run.stderr, "")
                self.assertFalse(os.path.exists(self.report), "AppRun must not run")
                self.assert_nothing_left()
        help_text = self.run_appimage("--appimage-help").stdout
        for option in ("--appimage-extract-and-run", "--appimage-extract [PATTERN]", "--appimage-mount",
                       "--appimage-offset", "--appimage-version", "--appimage-help", "APPIMAGE_EXTRACT_AND_RUN=1"):
            self.assertIn(option, help_text)

    def test_offset_is_where_the_image_begins(self):
        offset = int(self.run_appimage("--appimage-offset").stdout)
        with open(self.appimage, "rb") as appimage:
            appimage.seek(offset)
            self.assertEqual(appimage.read(4), b"hsqs")

    def test_extract_takes_a_pattern_and_names_the_folder_it_wrote(self):
        everything = ["AppRun", "share", "share/data.txt", "share/nested", "share/nested/link",
                      "share/record_signals.py"]
        cases = [
            ("no pattern", [], everything),
            ("one file", ["share/data.txt"], ["share", "share/data.txt"]),
            ("a folder and what lies under it", ["share/nested"], ["share", "share/nested", "share/nested/link"]),
            ("a wildcard, which also matches /", ["*.txt"], ["share", "share/data.txt"]),
            ("an empty pattern is no pattern", [""], everything),
        ]
        for reason, pattern, expected in cases:
            with self.subTest(reason):
                root = os.path.join(self.work, "squashfs-root")
                shutil.rmtree(root, ignore_errors=True)
                run = self.run_appimage("--appimage-extract", *pattern)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, root + "\n")
                found = sorted(os.path.relpath(os.path.join(folder, name), root)
                               for folder, folders, files in os.walk(root) for name in folders + files)
                self.assertEqual(found, sorted(expected))
                self.assertFalse(os.path.exists(self.report))
                self.assert_nothing_left()
        shutil.rmtree(os.path.join(self.work, "squashfs-root"))
        run = self.run_appimage("--appimage-extract", "no/such/*")
        self.assertEqual(run.returncode, 127, run.stderr)
        self.assertEqual(run.stderr, f"AppImage: nothing in {self.appimage} matches no/such/*\n")
        self.assertFalse(os.path.exists(os.path.join(self.work, "squashfs-root")))

    def test_mount_option_prints_the_mount_point_and_keeps_it_until_stopped(self):
        if not FUSE:
            run = self.run_appimage("--appimage-mount", APPIMAGE_EXTRACT_AND_RUN="")
            self.assertEqual(run.returncode, 127, run.stderr)
            self.assertIn("cannot mount", run.stderr)
            self.assert_nothing_left()
            return
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sent.name):
                process = subprocess.Popen([self.appimage, "--appimage-mount"], env=self.environment(),
                                           cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                mount_point = process.stdout.readline().rstrip("\n")
                self.assertTrue(mount_point.startswith(self.temp + "/.mount_Test_App"), mount_point)
                with open(os.path.join(mount_point, "share", "data.txt")) as data:
                    self.assertEqual(data.read(), "payload")
                with open("/proc/mounts") as mounts:
                    self.assertIn(f" {mount_point} fuse.appimage ro,", mounts.read())
                self.assertFalse(os.path.exists(self.report), "mounting must not run AppRun")
                process.send_signal(sent)
                self.assertEqual(process.wait(timeout=20), 0)
                self.assertEqual(process.stderr.read(), "")
                process.stdout.close()
                process.stderr.close()
                self.assert_nothing_left()

    def modes(self):
        """The two ways a run folder is made here: mounted (or the fallback
        where FUSE is not usable) and unpacked."""
        return [("mounted" if FUSE else "fallback", {}), ("extract-and-run", {"APPIMAGE_EXTRACT_AND_RUN": "1"})]

    def start_sleeping(self, **extra):
        if os.path.exists(self.report):
            os.unlink(self.report)
        process = subprocess.Popen([self.appimage], env=self.environment(SLEEP="60", **extra), cwd=self.work,
                                   stderr=subprocess.DEVNULL)
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.report) and "started" in self.report_text()),
                        "AppRun did not start")
        values = dict(line.partition("=")[::2] for line in self.report_text().splitlines())
        process.app_run = int(values["PID"])
        self.addCleanup(self.stop_quietly, process)
        return process, values["APPDIR"]

    @staticmethod
    def stop_quietly(process):
        """Ends the runtime and the AppRun it started, also when the runtime
        is gone already."""
        app_run = getattr(process, "app_run", None)
        if app_run is not None:
            RuntimeTest.kill_quietly(app_run)
            # Its descriptors (the run folder's lock among them) are closed
            # once it is gone or a zombie.
            RuntimeTest.wait_for(lambda: RuntimeTest.process_state(app_run) in ("Z", None))
        if process.poll() is None:
            process.kill()
        process.wait()

    @staticmethod
    def mounted(folder):
        with open("/proc/mounts") as mounts:
            return f" {folder} " in mounts.read()

    def test_a_later_start_sweeps_what_a_runtime_killed_with_sigkill_left(self):
        for mode, extra in self.modes():
            for program, expected_after_program in [("ended", False), ("still running", True)]:
                with self.subTest(mode=mode, program=program):
                    process, folder = self.start_sleeping(**extra)
                    process.kill()
                    process.wait()
                    if program == "ended":
                        self.stop_quietly(process)
                    self.assertIn(os.path.basename(folder), os.listdir(self.temp), "the killed runtime left it")
                    run = self.run_appimage(EXIT_WITH="0", **extra)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr, "")
                    self.wait_for_sweeps()
                    self.assertEqual(os.path.exists(folder), expected_after_program, os.listdir(self.temp))
                    self.assertFalse(self.mounted(folder), "a dead mount is detached")
                    if mode == "extract-and-run" and expected_after_program:
                        with open(os.path.join(folder, "share", "data.txt")) as data:
                            self.assertEqual(data.read(), "payload", "the running program's tree is kept")
                    self.stop_quietly(process)
                    self.run_appimage(EXIT_WITH="0", **extra)
                    self.wait_for_sweeps()
                    self.assert_nothing_left()

    def test_app_run_does_not_hang_when_the_runtime_dies_before_serving(self):
        # The runtime stops at its loop's first poll, AppRun being started
        # from the mount meanwhile (it cannot end before the loop answers),
        # and is killed there: AppRun's start must fail (the mount has lost
        # its server), not wait for ever; a later start sweeps the folder.
        # Unpacked (where FUSE is not usable), AppRun has no server to wait
        # for, and this case does not arise.
        if not FUSE:
            print("runtime_test: no FUSE here, so no mount whose server could die", file=sys.stderr)
        for mode, extra in self.modes()[:1] if FUSE else []:
            with self.subTest(mode=mode):
                tracer = subprocess.Popen(["strace", "-o", "/dev/null", "-e", "trace=poll",
                                           "-e", "inject=poll:signal=SIGSTOP:when=1", self.appimage],
                                          env=self.environment(**extra), cwd=self.work, stderr=subprocess.DEVNULL)
                self.addCleanup(self.stop_quietly, tracer)
                runtime = self.stopped_child(tracer.pid, self.appimage)
                # A traced runtime stops briefly at other calls too: wait
                # until it has started AppRun and reached its first poll.
                children = lambda: self.read(f"/proc/{runtime}/task/{runtime}/children").split()
                self.assertTrue(self.wait_for(children), "the runtime started no AppRun")
                app_run = int(children()[0])
                self.addCleanup(self.kill_quietly, app_run)
                os.kill(runtime, signal.SIGKILL)
                tracer.wait(timeout=20)
                self.assertTrue(self.wait_for(lambda: self.process_state(app_run) in ("Z", None)),
                                f"AppRun hangs: {self.read(f'/proc/{app_run}/stack') if FUSE else ''}")
                run = self.run_appimage(EXIT_WITH="0", **extra)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.wait_for_sweeps()
                self.assert_nothing_left()

    def test_the_sweep_spares_what_is_not_a_stale_run_folder_of_this_user(self):
        self.assertEqual(os.geteuid(), 0, "folders of another user need root")
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "kept"))
        with open(os.path.join(outside, "file"), "w") as kept:
            kept.write("kept")

        def folder(name):
            path = os.path.join(self.temp, name)
            os.mkdir(path)
            with open(os.path.join(path, "inside"), "w") as inside:
                inside.write("x")
            return path

        stale = folder(".mount_stale1")
        os.symlink(os.path.join(outside, "file"), os.path.join(stale, "link to a file outside"))
        os.symlink(outside, os.path.join(stale, "link to a folder outside"))
        spared = {
            ".mount_link": lambda path: os.symlink(outside, path),
            ".mount_other_user": lambda path: os.chown(folder(".mount_other_user"), 4242, 4242),
            ".mount_held": lambda path: self.hold_lock(folder(".mount_held")),
            ".mount_file": lambda path: open(path, "w").close(),
            "other_folder": lambda path: folder("other_folder"),
        }
        for name, make in spared.items():
            make(os.path.join(self.temp, name))
        live, live_folder = self.start_sleeping()
        stopped, stopped_folder = self.start_sleeping()
        os.kill(stopped.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, stopped.pid, signal.SIGCONT)
        spared.update({os.path.basename(live_folder): None, os.path.basename(stopped_folder): None})

        started = time.monotonic()
        run = self.run_appimage("--appimage-extract-and-run")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(time.monotonic() - started, 10, "a stopped runtime's mount holds up no start")
        self.wait_for_sweeps()
        self.assertEqual(sorted(os.listdir(self.temp)), sorted(spared))
        self.assertEqual(sorted(os.listdir(outside)), ["file", "kept"])
        with open(os.path.join(live_folder, "share", "data.txt")) as data:
            self.assertEqual(data.read(), "payload")
        self.assertEqual(self.mounted(live_folder), FUSE)
        self.assertEqual(self.mounted(stopped_folder), FUSE)

    def sweeps(self):
        """The sweeps going on: runtimes of this test's AppImages that no
        process of this test started (the sweep's process is orphaned at
        once)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                program = os.readlink(f"/proc/{pid}/exe")
                status = self.read(f"/proc/{pid}/status")
            except OSError:
                continue
            parent = int(re.search(r"^PPid:\s+(\d+)", status, re.M)[1])
            if program.startswith(self.folder + "/") and parent != os.getpid() and self.process_state(pid) != "Z":
                found.append(pid)
        return found

    def wait_for_sweeps(self):
        self.assertTrue(self.wait_for(lambda: not self.sweeps(), limit=70), "a sweep runs on past its time")

    def test_leftovers_delay_no_start_and_go_whatever_their_depth(self):
        # Each stopped runtime's mount took a probe of a second, and 20,000
        # stale folders 4.9 s, before AppRun started; a folder 3,000 levels
        # deep was never removed (its path is longer than PATH_MAX). 5,000
        # folders here keep the test short on a busy machine.
        stopped = []
        for _ in range(3 if FUSE else 0):
            process, _ = self.start_sleeping()
            os.kill(process.pid, signal.SIGSTOP)
            self.addCleanup(os.kill, process.pid, signal.SIGCONT)
            stopped.append(process)
        for number in range(5_000):
            os.mkdir(os.path.join(self.temp, f".mount_empty{number}"))
        deep = os.path.join(self.temp, ".mount_deep")
        os.mkdir(deep)
        # Deeper than Python's own removal goes, should the runtime leave it.
        self.addCleanup(subprocess.run, ["rm", "-rf", deep])
        descriptor = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(3000):
            os.mkdir("level", dir_fd=descriptor)
            inner = os.open("level", os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
            os.close(descriptor)
            descriptor = inner
        os.close(os.open("file", os.O_CREAT | os.O_WRONLY, 0o600, dir_fd=descriptor))
        os.close(descriptor)
        for mode, extra in self.modes():
            with self.subTest(mode=mode):
                if os.path.exists(self.report):
                    os.unlink(self.report)
                started = time.monotonic()
                process = subprocess.Popen([self.appimage], env=self.environment(EXIT_WITH="0", **extra),
                                           cwd=self.work, stderr=subprocess.PIPE, text=True)
                self.assertTrue(self.wait_for(lambda: os.path.exists(self.report)), "AppRun did not run")
                self.assertLess(time.monotonic() - started, 1.5, "the leftovers held up the start")
                self.assertEqual(process.wait(timeout=20), 0, process.stderr.read())
                process.stderr.close()
                self.wait_for_sweeps()
        # On a busy machine a sweep may end at its time limit with work left,
        # which the next start takes on.
        for _ in range(3):
            if len(os.listdir(self.temp)) == len(stopped):
                break
            self.assertEqual(self.run_appimage(EXIT_WITH="0").returncode, 0)
            self.wait_for_sweeps()
        self.assertEqual(len(os.listdir(self.temp)), len(stopped), "only the held folders stay")

    def test_a_folder_that_wont_go_ends_the_sweep(self):
        # Emptied, an immutable sub-folder still can't be removed: the walk
        # must give up on the tree rather than enter it again and again.
        inner = os.path.join(self.temp, ".mount_stuck", "inner")
        os.makedirs(inner)
        subprocess.run(["chattr", "+i", inner], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", inner])
        run = self.run_appimage(EXIT_WITH="0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(self.wait_for(lambda: not self.sweeps(), limit=10), "the sweep goes round in circles")
        self.assertEqual(os.listdir(self.temp), [".mount_stuck"])

    def hold_lock(self, path):
        descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        self.addCleanup(os.close, descriptor)

    def test_a_signal_before_app_run_runs_leaves_nothing(self):
        # The signal comes as soon as the run folder appears: while the image
        # is mounted, or unpacked (64 MiB take a while).
        for mode, extra in self.modes():
            for sent in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(mode=mode, signal=sent.name):
                    if os.path.exists(self.report):
                        os.unlink(self.report)
                    process = subprocess.Popen([self.large_appimage], env=self.environment(SLEEP="60", **extra),
                                               cwd=self.work, stderr=subprocess.PIPE, text=True,
                                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                    end = time.monotonic() + 10
                    while not os.listdir(self.temp) and process.poll() is None and time.monotonic() < end:
                        pass
                    process.send_signal(sent)
                    self.assertEqual(process.wait(timeout=20), 128 + sent, process.stderr.read())
                    process.stderr.close()
                    self.assert_nothing_left()

    def test_an_interrupt_from_the_terminal_reaches_app_run_once(self):
        # The terminal sends Ctrl+C to the whole foreground process group,
        # AppRun included, while the runtime is stopped; when it goes on, it
        # must not send it again, but forwards what another process sends it.
        for mode, extra in self.modes():
            with self.subTest(mode=mode):
                log = os.path.join(self.work, f"signals-{mode}")
                controller, terminal = pty.openpty()

                def take_terminal():
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
                    signal.signal(signal.SIGINT, signal.SIG_DFL)

                process = subprocess.Popen([self.appimage], env=self.environment(SIGNAL_LOG=log, **extra),
                                           cwd=self.work, stdin=terminal, stdout=terminal, stderr=terminal,
                                           start_new_session=True, preexec_fn=take_terminal)
                os.close(terminal)
                self.addCleanup(os.close, controller)
                self.addCleanup(self.stop_quietly, process)
                self.assertTrue(self.wait_for(lambda: os.path.exists(log + ".ready")), "AppRun did not start")
                os.kill(process.pid, signal.SIGSTOP)
                self.assertTrue(self.wait_for(lambda: self.process_state(process.pid) == "T"))
                os.write(controller, b"\x03")
                self.assertTrue(self.wait_for(lambda: os.path.exists(log)), "the terminal's SIGINT did not come")
                os.kill(process.pid, signal.SIGCONT)
                os.kill(process.pid, signal.SIGUSR1)
                self.assertEqual(process.wait(timeout=20), 0)
                with open(log) as received:
                    self.assertEqual(received.read().splitlines(), ["SIGINT terminal", f"SIGUSR1 {process.pid}"])
                self.assert_nothing_left()

    def stopped_child(self, parent, program):
        """The child of parent that runs program, once it has stopped; it
        is killed at the end of the test."""
        def find():
            for pid in self.read(f"/proc/{parent}/task/{parent}/children").split():
                try:
                    started = self.read(f"/proc/{pid}/cmdline").split("\0")[0]
                except FileNotFoundError:
                    continue
                if started == program and self.process_state(int(pid)) in ("t", "T"):
                    return int(pid)
            return None

        # Under strace it also stops for a moment at every traced call: a
        # stop counts once it lasts.
        def lasting():
            pid = find()
            for _ in range(6):
                time.sleep(0.05)
                if pid is None or find() != pid:
                    return None
            return pid

        self.assertTrue(self.wait_for(lasting), f"{program} did not stop")
        pid = find()
        self.addCleanup(self.kill_quietly, pid)
        return pid

    @staticmethod
    def read(path):
        with open(path) as file:
            return file.read()

    @staticmethod
    def kill_quietly(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @staticmethod
    def process_state(pid):
        try:
            with open(f"/proc/{pid}/stat") as status:
                return status.read().rpartition(")")[2].split()[0]
        except FileNotFoundError:
            return None

    def test_failing_polls_do_not_end_the_run_under_the_program(self):
        # The first polls of the runtime's loop fail (injected); AppRun,
        # which runs from the mount or the unpacked tree meanwhile, must
        # still read it, and the runtime wait for it.
        for mode, extra in self.modes():
            with self.subTest(mode=mode):
                if os.path.exists(self.report):
                    os.unlink(self.report)
                command = ["strace", "-o", "/dev/null", "-e", "trace=poll,ppoll",
                           "-e", "inject=poll,ppoll:error=ENOMEM:when=1..4", self.appimage]
                run = subprocess.run(command, capture_output=True, text=True, env=self.environment(**extra),
                                     cwd=self.work, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                values, _ = self.reported()
                self.assertEqual(values["DATA"], "payload")
                self.assert_nothing_left()

    def test_the_image_is_read_from_the_file_that_was_started(self):
        # The runtime stops as it first looks for its own file; meanwhile an
        # update puts the next version in the file's place. It runs what was
        # started, and APPIMAGE still names the file.
        for mode, extra in self.modes():
            with self.subTest(mode=mode):
                if os.path.exists(self.report):
                    os.unlink(self.report)
                appimage = self.make(f"Replaced-{mode}-x86_64.AppImage", self.runtime + self.image)
                next_version = self.make("Next-x86_64.AppImage", self.runtime + self.next_image)
                # The C library's start-up reads the same link first.
                tracer = subprocess.Popen(["strace", "-o", "/dev/null", "-e", "trace=readlink",
                                           "-e", "inject=readlink:signal=SIGSTOP:when=2", appimage],
                                          env=self.environment(**extra), cwd=self.work, stderr=subprocess.PIPE,
                                          text=True)
                self.addCleanup(self.stop_quietly, tracer)
                runtime = self.stopped_child(tracer.pid, appimage)
                os.replace(next_version, appimage)
                os.kill(runtime, signal.SIGCONT)
                self.assertEqual(tracer.wait(timeout=60), 0, tracer.stderr.read())
                tracer.stderr.close()
                values, _ = self.reported()
                self.assertEqual(values["DATA"], "payload")
                self.assertEqual(values["APPIMAGE"], appimage)
                self.assert_nothing_left()

    def test_temporary_folder_forms(self):
        os.symlink(self.temp, os.path.join(self.work, "link"))
        cases = [
            # TMPDIR, status, the message (None: runs)
            ("tmp", 0, None),
            (self.temp + "//", 0, None),
            (os.path.join(self.work, "link"), 0, None),
            ("/" + "a" * 5000, 127, r"cannot make a run folder in /a{199}…: its path \(5001 bytes\) is too long; "
                                    "set TMPDIR to a shorter one$"),
            (self.temp + "/" + "b" * (4096 - len(self.temp) - 10), 127,
             r"cannot make a run folder in .*…: its path \(\d+ bytes\) is too long; set TMPDIR to a shorter one$"),
            (os.path.join(self.work, "missing"), 127,
             f"cannot make a run folder in {self.work}/missing: No such file or directory$"),
        ]
        for temp, status, message in cases:
            for mode, extra in self.modes():
                with self.subTest(temp=temp[:60], mode=mode):
                    if os.path.exists(self.report):
                        os.unlink(self.report)
                    run = self.run_appimage(TMPDIR=temp, **extra)
                    self.assertEqual(run.returncode, status, run.stderr)
                    if message is None:
                        values, _ = self.reported()
                        self.assertEqual(os.path.realpath(os.path.dirname(values["APPDIR"])), self.temp)
                        self.assertEqual(values["DATA"], "payload")
                    else:
                        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                        self.assertRegex(run.stderr.rstrip("\n"), "^AppImage: " + message)
                        self.assertNotIn("Success", run.stderr)
                        self.assertFalse(os.path.exists(self.report))
                    self.assert_nothing_left()

    def hiding(self, *sonames):
        """A command prefix that runs its command with the given libraries
        hidden: an overlay, in a mount namespace of the run's own, whose top
        layer holds a whiteout for each."""
        self.assertEqual(os.geteuid(), 0, "hiding a library needs root")
        traced = subprocess.run([PROGRAM_STAND_IN], env={**os.environ, "LD_TRACE_LOADED_OBJECTS": "1"},
                                capture_output=True, text=True, check=True).stdout
        folders = {os.path.dirname(os.path.realpath(re.search(re.escape(soname) + r" => (\S+)", traced).group(1)))
                   for soname in sonames}
        self.assertEqual(len(folders), 1, folders)
        whiteouts = tempfile.mkdtemp(prefix="whiteouts-", dir=self.work)
        for soname in sonames:
            os.mknod(os.path.join(whiteouts, soname), stat.S_IFCHR | 0o600, os.makedev(0, 0))
        return [shutil.which("unshare"), "--mount", shutil.which("sh"), "-c",
                '"$0" -t overlay overlay -o "lowerdir=$1:$2" "$2" && shift 2 && exec "$@"',
                shutil.which("mount"), whiteouts, folders.pop()]

    def test_missing_webkit_is_named_with_the_package_to_install(self):
        hide = self.hiding("libwebkit2gtk-4.1.so.0")
        message = ("Quarnel Mail cannot start: WebKitGTK 4.1 is not installed (missing: libwebkit2gtk-4.1.so.0). "
                   "Install the package libwebkit2gtk-4.1-0 on Debian or Ubuntu, webkit2gtk4.1 on Fedora, "
                   "libwebkit2gtk-4_1-0 on openSUSE, or webkit2gtk-4.1 on Arch Linux.")
        cases = [
            # reason, hidden, stderr a terminal, dialog programs (name: status), the one that shows it
            ("installed", False, False, {"zenity": 0}, None),
            ("on a terminal", True, True, {"zenity": 0}, None),
            ("from the desktop", True, False, {"zenity": 0, "kdialog": 0, "notify-send": 0}, "zenity"),
            ("without zenity", True, False, {"kdialog": 0, "notify-send": 0}, "kdialog"),
            ("zenity failing", True, False, {"zenity": 255, "kdialog": 0}, "kdialog"),
            ("no dialog program", True, False, {"notify-send": 0}, "notify-send"),
            ("nothing to show it", True, False, {}, None),
        ]
        for reason, hidden, on_terminal, dialogs, shown_by in cases:
            with self.subTest(reason):
                programs = self.dialog_programs(reason, dialogs)
                environment = self.environment(PATH=programs, DIALOG_LOG=os.path.join(programs, "shown"))
                command = (hide if hidden else []) + [self.program_appimage, "an argument"]
                controller, terminal = pty.openpty() if on_terminal else (None, None)
                run = subprocess.run(command, stdout=subprocess.PIPE, stderr=terminal or subprocess.PIPE,
                                     text=True, env=environment, cwd=self.work, timeout=60)
                stderr = run.stderr
                if on_terminal:
                    os.close(terminal)
                    stderr = os.read(controller, 65536).decode().replace("\r\n", "\n")
                    os.close(controller)
                if not hidden:
                    self.assertEqual(run.returncode, 0, stderr)
                    self.assertRegex(run.stdout, r"^program started \(WebKitGTK \d+\.\d+\) \[an argument\]\n$")
                else:
                    self.assertEqual(run.returncode, 127, stderr)
                    self.assertEqual(stderr, message + "\n")
                    self.assertEqual(run.stdout, "")
                shown = os.path.join(programs, "shown")
                if shown_by is None:
                    self.assertFalse(os.path.exists(shown))
                else:
                    with open(shown) as shown_file:
                        arguments = shown_file.read().split("\0")[:-1]
                    self.assertEqual(arguments[0], shown_by)
                    self.assertTrue(any(message in argument for argument in arguments), arguments)
                    self.assertTrue(any("Quarnel Mail" in argument for argument in arguments[1:]), arguments)
                self.assert_nothing_left()

    def test_every_missing_library_is_named_with_the_packages_to_install(self):
        # Not only WebKitGTK: each library the program needs, grouped by
        # what to install, in one message.
        cases = [
            ("GTK and libsoup", ("libgtk-3.so.0", "libsoup-3.0.so.0"),
             "Quarnel Mail cannot start: libsoup 3 is not installed (missing: libsoup-3.0.so.0). Install the "
             "package libsoup-3.0-0 on Debian or Ubuntu, libsoup3 on Fedora, libsoup-3_0-0 on openSUSE, or libsoup3 "
             "on Arch Linux.\n"
             "Quarnel Mail cannot start: GTK 3 is not installed (missing: libgtk-3.so.0). Install the package "
             "libgtk-3-0 on Debian or Ubuntu, gtk3 on Fedora, libgtk-3-0 on openSUSE, or gtk3 on Arch Linux."),
            ("GLib", ("libgio-2.0.so.0",),
             "Quarnel Mail cannot start: GLib is not installed (missing: libgio-2.0.so.0). Install the package "
             "libglib2.0-0 on Debian or Ubuntu, glib2 on Fedora, libgio-2_0-0 on openSUSE, or glib2 on Arch Linux."),
        ]
        for reason, hidden, message in cases:
            with self.subTest(reason):
                programs = self.dialog_programs(reason, {"zenity": 0})
                environment = self.environment(PATH=programs, DIALOG_LOG=os.path.join(programs, "shown"))
                run = subprocess.run(self.hiding(*hidden) + [self.program_appimage], capture_output=True, text=True,
                                     env=environment, cwd=self.work, timeout=60)
                self.assertEqual(run.returncode, 127, run.stderr)
                self.assertEqual(run.stderr, message + "\n")
                self.assertEqual(run.stdout, "")
                with open(os.path.join(programs, "shown")) as shown_file:
                    arguments = shown_file.read().split("\0")[:-1]
                self.assertEqual(arguments[0], "zenity")
                self.assertTrue(any(message in argument for argument in arguments), arguments)
                self.assert_nothing_left()

    def dialog_programs(self, name, dialogs):
        """A folder for PATH with stand-ins for the dialog programs that
        record their arguments and end with the given status, and the tools
        AppRun uses."""
        folder = os.path.join(self.work, "programs-" + name.replace(" ", "-"))
        os.mkdir(folder)
        for tool in ("sed", "awk", "dirname", "readlink"):
            os.symlink(shutil.which(tool), os.path.join(folder, tool))
        for program, status in dialogs.items():
            path = os.path.join(folder, program)
            with open(path, "w") as stand_in:
                recorded = "" if status else f"printf '%s\\0' {program} \"$@\" > \"$DIALOG_LOG\"\n"
                stand_in.write(f"#!/bin/sh\n{recorded}exit {status}\n")
            os.chmod(path, 0o755)
        return folder

    def test_runtime_is_a_hardened_static_pie(self):
        headers = subprocess.run(["readelf", "-h", "-l", "-d", "-W", RUNTIME], capture_output=True, text=True,
                                 check=True).stdout
        self.assertRegex(headers, r"Type:\s+DYN", "position independent, so its addresses are randomised")
        self.assertNotIn("INTERP", headers)
        self.assertNotIn("(NEEDED)", headers)
        self.assertIn("GNU_RELRO", headers)
        self.assertRegex(headers, r"\(FLAGS_1\)\s+Flags: NOW PIE")
        self.assertRegex(headers, r"GNU_STACK(\s+\S+){5}\s+RW ", "a stack that can't be executed")
        # Stripped and static, the binary shows little of how it was built:
        # the build's own commands do.
        with open(COMPILE_COMMANDS) as commands_file:
            commands = [entry["command"] for entry in json.load(commands_file)
                        if entry["file"].endswith("packaging/runtime.c")]
        self.assertEqual(len(commands), 1, commands)
        for flag in ("-Os", "-fPIE", "-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
                     "-D_FORTIFY_SOURCE=3"):
            self.assertIn(f" {flag} ", commands[0] + " ")


if __name__ == "__main__":
    for tool in ("mksquashfs", "readelf", "pkill", "unshare", "mount", "strace", "chattr"):
        if shutil.which(tool) is None:
            print(f"runtime_test: {tool} is missing", file=sys.stderr)
            sys.exit(1)
    unittest.main()
