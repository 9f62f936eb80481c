#!/usr/bin/env python3
"""The built program as a distribution would check it: it links only the
sonames that every current distribution with WebKitGTK 4.1 ships under the
same name (the table of packaging/AppRun, which names their packages) and
symbol versions that the oldest supported one has; and it is hardened as
Debian and Fedora build theirs (stack protector, _FORTIFY_SOURCE, PIE,
relro with BIND_NOW), read from the binary itself and, for what a
binary doesn't show, from the build's own compile commands.
Usage: binary_test.py PROGRAM APP_RUN COMPILE_COMMANDS SOURCE_DIR BUILD_TYPE"""
import json
import os
import re
import subprocess
import sys
import unittest

PROGRAM, APP_RUN, COMPILE_COMMANDS, SOURCE_DIR, BUILD_TYPE = sys.argv[1:6]
del sys.argv[1:6]

# The oldest distributions supported: Ubuntu 22.04 (glibc 2.35) and
# Debian 12 (libstdc++ of GCC 12).
NEWEST_VERSIONS = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13)}
# The program's own code and every library of this project.
PROJECT_FOLDERS = ("base/", "links/", "main/", "updates/", "update_client/", "semver/", "minisign/", "installer/",
                   "page_integration/", "app_config/", "ui/", "icons/")


def readelf(*options):
    return subprocess.run(["readelf", "--wide", *options, PROGRAM], capture_output=True, text=True,
                          check=True).stdout


def allowed_sonames():
    with open(APP_RUN) as app_run:
        table = re.search(r"^libraries='(.*?)'$", app_run.read(), re.S | re.M).group(1)
    return {line.split("|")[0] for line in table.splitlines()}


class BinaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dynamic = readelf("--dynamic")
        cls.symbols = readelf("--dyn-syms")

    def test_links_only_sonames_every_distribution_has(self):
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", self.dynamic))
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        self.assertEqual(needed - allowed_sonames(), set(), "sonames outside packaging/AppRun's table")
        self.assertFalse([name for name in needed if name.startswith("libicu")], needed)

    def test_symbol_versions_are_those_of_the_oldest_supported_distribution(self):
        for library, newest in NEWEST_VERSIONS.items():
            with self.subTest(library):
                versions = {tuple(int(part) for part in version.split("."))
                            for version in re.findall(rf"@{library}_([0-9.]+)", self.symbols)}
                self.assertTrue(versions or library == "CXXABI", f"no {library} symbol")
                self.assertLessEqual(max(versions, default=()), newest)

    def test_hardening_is_in_the_program(self):
        program_headers = readelf("--program-headers")
        self.assertRegex(readelf("--file-header"), r"Type:\s+DYN")
        self.assertRegex(self.dynamic, r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")
        self.assertIn("GNU_RELRO", program_headers)
        self.assertRegex(self.dynamic, r"\(BIND_NOW\)|\(FLAGS\)\s+.*\bBIND_NOW\b")
        self.assertRegex(self.dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b")
        self.assertRegex(self.symbols, r"\b__stack_chk_fail\b")
        # Only an optimised build has _FORTIFY_SOURCE's checked functions.
        if BUILD_TYPE != "Debug":
            self.assertRegex(self.symbols, r"\b__\w+_chk\b(?<!__stack_chk)")

    def test_every_project_source_is_compiled_hardened(self):
        with open(COMPILE_COMMANDS) as commands_file:
            commands = [(os.path.relpath(entry["file"], SOURCE_DIR), entry["command"])
                        for entry in json.load(commands_file)]
        project = [(path, command) for path, command in commands if path.startswith(PROJECT_FOLDERS)]
        self.assertGreater(len(project), 20)
        flags = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection"]
        if BUILD_TYPE != "Debug":
            flags.append("-D_FORTIFY_SOURCE=3")
        for path, command in project:
            with self.subTest(path):
                words = command.split()
                for flag in flags:
                    self.assertIn(flag, words)
                self.assertTrue({"-fPIE", "-fPIC"} & set(words), "not position independent")


if __name__ == "__main__":
    unittest.main()
