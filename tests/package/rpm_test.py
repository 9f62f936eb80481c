#!/usr/bin/env python3
"""The RPM package that package.make made: named and versioned after the
configuration, requiring the linked and the run-time libraries by soname
and recommending the desktop helpers, marked as an RPM package, without
rpmlint errors, and its program runs as far as the toolkit.
Usage: rpm_test.py PACKAGES_DIR APP_JSON APP_IDENTIFIER VERSION"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RPMLINT_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpmlint.toml")

from package_support import (CONFIG, IDENTIFIER, RECOMMENDED, VERSION, debian_version, package_kind_of,
                             require_tools, run_without_display, the_package, validate_desktop_files)


def query(package, *options):
    return subprocess.run(["rpm", "-qp", *options, package], capture_output=True, text=True,
                          check=True).stdout


class RpmPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rpm = the_package("*.rpm")
        cls.folder = tempfile.mkdtemp(prefix="quarnel-rpm-test-")
        cls.root = os.path.join(cls.folder, "root")
        os.mkdir(cls.root)
        unpacked = subprocess.run(f"rpm2cpio '{cls.rpm}' | cpio -idm --quiet", shell=True, cwd=cls.root,
                                  capture_output=True, text=True)
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_header_follows_the_configuration(self):
        print(query(self.rpm, "-i"), file=sys.stderr)
        cases = [
            ("NAME", CONFIG["packageName"]),
            ("VERSION", debian_version(VERSION).replace("-", "~")),
            ("RELEASE", "1"),
            ("ARCH", "x86_64"),
            ("URL", "https://quarnel.com"),
            ("SUMMARY", CONFIG["description"].rstrip(".")),
        ]
        for tag, expected in cases:
            with self.subTest(tag=tag):
                self.assertEqual(query(self.rpm, "--queryformat", f"%{{{tag}}}"), expected)

    def test_relations_name_libraries_by_soname_and_recommend_the_helpers(self):
        requires = query(self.rpm, "--requires").splitlines()
        for soname in ("libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libcurl.so.4", "libsodium.so.23",
                       "libarchive.so.13", "libc.so.6"):
            with self.subTest(requires=soname):
                self.assertTrue(any(line.startswith(soname + "(") for line in requires), requires)
        recommends = query(self.rpm, "--recommends").splitlines()
        self.assertEqual(sorted(recommends), sorted(RECOMMENDED + ["hunspell-en-US"]))

    def test_package_owns_its_files_and_no_system_folders(self):
        files = query(self.rpm, "--list").splitlines()
        for path in ("/usr/bin/quarnel-mail", f"/usr/share/applications/{IDENTIFIER}.desktop",
                     f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
                     f"/usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}.png"):
            with self.subTest(path=path):
                self.assertIn(path, files)
        for folder in ("/usr/share/applications", "/usr/share/icons/hicolor", "/usr/share/man/man1"):
            with self.subTest(folder=folder):
                self.assertNotIn(folder, files)

    def test_program_is_marked_as_delivered_in_an_rpm_package(self):
        self.assertEqual(package_kind_of(os.path.join(self.root, "usr/bin/quarnel-mail")), "RPM")

    def test_desktop_entry_and_metainfo_are_valid(self):
        validate_desktop_files(self, self.root)

    def test_rpmlint_finds_no_errors(self):
        # Updates are signed with minisign (scripts/release); the GPG
        # signature that rpmlint asks for is the distributor's, added with
        # rpmsign when a release is published, so its absence is no error here.
        checked = subprocess.run(["rpmlint", "--config", RPMLINT_CONFIG, self.rpm], capture_output=True, text=True)
        print(f"$ rpmlint {os.path.basename(self.rpm)}\n{checked.stdout}", file=sys.stderr)
        errors = [line for line in checked.stdout.splitlines() if ": E: " in line]
        self.assertEqual(errors, [], checked.stdout)

    def test_packaged_program_starts_and_fails_without_a_display(self):
        run = run_without_display(os.path.join(self.root, "usr/bin/quarnel-mail"), self.folder)
        self.assertEqual(run.returncode, 101, run.stderr)


if __name__ == "__main__":
    require_tools("rpm", "rpm2cpio", "cpio", "rpmlint", "desktop-file-validate", "appstreamcli")
    unittest.main()
