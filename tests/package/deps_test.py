#!/usr/bin/env python3
"""scripts/deps while another package manager (the system's updater) holds
one of the package system's locks: it says once why it waits, runs apt-get
only when the lock is free, and gives apt-get a lock timeout of its own.
Runs in a mount namespace of its own whose package-system folders are empty,
with stand-ins for dpkg-query (nothing installed) and apt-get (records its
arguments). Needs root.
Usage: deps_test.py SCRIPTS_DEPS"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DEPS = os.path.abspath(sys.argv.pop(1))
LOCKS = ["/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock", "/var/lib/apt/lists/lock",
         "/var/cache/apt/archives/lock"]
WHY = "scripts/deps: waiting for the package system: another package manager"


class DepsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for folder in sorted({os.path.dirname(lock) for lock in LOCKS}):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
        for lock in LOCKS:
            open(lock, "w").close()
        cls.folder = tempfile.mkdtemp(prefix="quarnel-deps-test-")
        cls.programs = os.path.join(cls.folder, "programs")
        os.mkdir(cls.programs)
        for tool in ("bash", "env", "id", "stat", "grep", "sleep", "printf"):
            os.symlink(shutil.which(tool), os.path.join(cls.programs, tool))
        stand_ins = {
            "dpkg-query": "exit 1\n",
            "apt-get": 'printf "%s " "$@" >> "$APT_LOG"; echo >> "$APT_LOG"\n',
        }
        for name, body in stand_ins.items():
            with open(os.path.join(cls.programs, name), "w") as stand_in:
                stand_in.write("#!/bin/sh\n" + body)
            os.chmod(os.path.join(cls.programs, name), 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_waits_for_a_held_lock_and_says_why_once(self):
        cases = [("no lock held", None)] + [(f"{lock} held", lock) for lock in LOCKS]
        for reason, held in cases:
            with self.subTest(reason):
                log = os.path.join(self.folder, "apt-get.log")
                if os.path.exists(log):
                    os.unlink(log)
                holder = os.open(held, os.O_RDWR) if held else None
                if holder is not None:
                    fcntl.lockf(holder, fcntl.LOCK_EX)
                environment = {"PATH": self.programs, "APT_LOG": log, "HOME": self.folder}
                process = subprocess.Popen([DEPS, "test"], env=environment, stderr=subprocess.PIPE, text=True)
                lines = [process.stderr.readline()]
                self.assertRegex(lines[0], "^Installing: ")
                if holder is not None:
                    lines.append(process.stderr.readline())
                    self.assertTrue(lines[1].startswith(WHY), lines)
                    self.assertFalse(os.path.exists(log), "apt-get ran while the lock was held")
                    os.close(holder)
                lines += process.stderr.readlines()
                self.assertEqual(process.wait(timeout=60), 0, lines)
                process.stderr.close()
                self.assertEqual(sum(line.startswith(WHY) for line in lines), 1 if held else 0, lines)
                with open(log) as calls:
                    recorded = calls.read().splitlines()
                self.assertEqual(len(recorded), 2, recorded)
                for call, command in zip(recorded, ("update", "install")):
                    arguments = call.split()
                    self.assertEqual(arguments[0], "-o")
                    self.assertRegex(arguments[1], r"^DPkg::Lock::Timeout=\d+$")
                    self.assertTrue(0 < int(arguments[1].partition("=")[2]) <= 600, arguments)
                    self.assertEqual(arguments[2], command)


if __name__ == "__main__":
    if os.environ.get("QUARNEL_DEPS_TEST_NAMESPACE") != "1":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("deps_test: needs root and unshare (util-linux)", file=sys.stderr)
            sys.exit(1)
        os.environ["QUARNEL_DEPS_TEST_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "--mount", sys.executable, os.path.abspath(__file__), DEPS, *sys.argv[1:]])
    unittest.main()
