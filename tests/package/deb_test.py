#!/usr/bin/env python3
"""`cpack -G DEB` from this build folder makes a package named and versioned
after the embedded configuration, with the library dependencies filled in,
and the program it carries runs: unpacked into a throw-away root and started
without a display, it ends with the toolkit's start-up failure (exit 101).
Usage: deb_test.py CPACK BUILD_DIR APP_JSON APP_IDENTIFIER PACKAGE_KIND"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CPACK, BUILD_DIR, APP_JSON, IDENTIFIER, PACKAGE_KIND = sys.argv[1:6]
del sys.argv[1:6]


def debian_version(version):
    # A SemVer pre-release sorts before its release; in Debian that is "~".
    return re.sub(r"^(\d+\.\d+\.\d+)-", r"\1~", version).replace("+", "~")


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quarnel-deb-test-")
        with open(APP_JSON, encoding="utf-8") as config:
            cls.config = json.load(config)
        made = subprocess.run([CPACK, "-G", "DEB", "-B", os.path.join(cls.folder, "out"),
                               "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                              capture_output=True, text=True, cwd=BUILD_DIR)
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        packages = glob.glob(os.path.join(cls.folder, "out", "*.deb"))
        if len(packages) != 1:
            raise AssertionError(f"expected one .deb, found {packages}")
        cls.deb = packages[0]
        cls.root = os.path.join(cls.folder, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields_follow_the_configuration(self):
        cases = [
            ("Package", self.config["packageName"]),
            ("Version", debian_version(self.config["version"])),
            ("Architecture", subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                            text=True, check=True).stdout.strip()),
            ("Section", "mail"),
        ]
        for name, expected in cases:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertEqual(self.field("Description").splitlines()[0],
                         self.config["description"].rstrip("."))

    def test_dependencies_name_the_linked_and_the_run_time_libraries(self):
        depends = self.field("Depends")
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23", "libarchive13",
                        "libc6"):
            with self.subTest(library=library):
                self.assertRegex(depends, rf"(^|, ){re.escape(library)}\b")

    def test_package_carries_the_program_and_its_desktop_files(self):
        cases = [
            "usr/bin/quarnel-mail",
            f"usr/share/applications/{IDENTIFIER}.desktop",
            f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
            f"usr/share/icons/hicolor/48x48/apps/{IDENTIFIER}.png",
            f"usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg",
            f"usr/share/doc/{self.config['packageName']}/copyright",
            f"usr/share/doc/{self.config['packageName']}/changelog.gz",
        ]
        for relative in cases:
            with self.subTest(path=relative):
                self.assertTrue(os.path.isfile(os.path.join(self.root, relative)))

    def test_program_carries_the_package_kind_of_this_build(self):
        with open(os.path.join(self.root, "usr/bin/quarnel-mail"), "rb") as program:
            self.assertIn(f"QUARNEL-MAIL-BUNDLE-KIND{PACKAGE_KIND}".encode(), program.read())

    def test_lintian_finds_no_errors(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        checked = subprocess.run(["lintian", self.deb], capture_output=True, text=True)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout)

    def test_installed_program_starts_and_fails_without_a_display(self):
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        environment["HOME"] = self.folder
        environment["XDG_RUNTIME_DIR"] = self.folder
        run = subprocess.run([os.path.join(self.root, "usr/bin/quarnel-mail")], capture_output=True,
                             text=True, env=environment, timeout=60)
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("Failed to initialize gtk backend!: ", run.stderr)


if __name__ == "__main__":
    if shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None or not os.path.exists(CPACK):
        print("skipped: cpack, dpkg-deb or dpkg-shlibdeps is missing")
        sys.exit(77)
    unittest.main()
