#!/usr/bin/env python3
"""The RPM package that package.make made: named and versioned after the
configuration, requiring the linked libraries by soname, recommending the
libraries of the AppImage's updates and the desktop helpers, installable
where only its libraries are, marked as an RPM package, without rpmlint
errors, and its program runs as far as the toolkit.
Usage: rpm_test.py PACKAGES_DIR APP_JSON APP_IDENTIFIER VERSION"""
import configparser
import os
import re
import subprocess
import sys
import unittest

RPMLINT_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpmlint.toml")

from package_support import (CONFIG, IDENTIFIER, RECOMMENDED, REPO_URL, VERSION, UnpackedPackageTest,
                             debian_version, package_kind_of, repository_key, require_tools,
                             run_without_display, validate_desktop_files)
import rpm_root

REPO_FILE = "/etc/yum.repos.d/quarnel-mail.repo"
REPO_KEY_FILE = "/etc/pki/rpm-gpg/RPM-GPG-KEY-quarnel-mail"


def query(package, *options):
    return subprocess.run(["rpm", "-qp", *options, package], capture_output=True, text=True,
                          check=True).stdout


class RpmPackageTest(UnpackedPackageTest):
    PATTERN = "*.rpm"

    @property
    def rpm(self):
        return self.package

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
        for soname in ("libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libc.so.6"):
            with self.subTest(requires=soname):
                self.assertTrue(any(line.startswith(soname + "(") for line in requires), requires)
        # The libraries of an AppImage's own updates are weak dependencies,
        # libsodium by the soname of either release line.
        self.assertFalse([line for line in requires if re.match(r"lib(curl|sodium|archive)", line)], requires)
        recommends = query(self.rpm, "--recommends").splitlines()
        self.assertEqual(sorted(recommends), sorted(RECOMMENDED + [
            "hunspell-en-US", "libcurl.so.4()(64bit)", "(libsodium.so.26()(64bit) or libsodium.so.23()(64bit))",
            "libarchive.so.13()(64bit)"]))

    def test_installs_where_only_the_libraries_it_links_are(self):
        # Everything it requires is a library's or its own (its configuration
        # files require config(NAME), which it must provide).
        root = os.path.join(self.folder, "rpm-root")
        rpm_root.make(root, rpm_root.linked_libraries(os.path.join(self.root, "usr/bin/quarnel-mail")),
                      self.folder)
        installed = subprocess.run(["rpm", "--root", root, "-i", self.rpm], capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/quarnel-mail")))
        self.assertTrue(os.path.isfile(os.path.join(root, REPO_FILE.lstrip("/"))))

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

    def test_repository_file_names_the_url_with_both_checks_and_the_packaged_key(self):
        repositories = configparser.ConfigParser(interpolation=None)
        repositories.read_string(self.read_packaged(REPO_FILE))
        self.assertEqual(repositories.sections(), ["quarnel-mail"])
        cases = [
            ("baseurl", REPO_URL.rstrip("/") + "/rpm"),
            ("enabled", "1"),
            ("gpgcheck", "1"),
            ("repo_gpgcheck", "1"),
            ("gpgkey", "file://" + REPO_KEY_FILE),
            ("name", CONFIG["productName"]),
        ]
        for option, expected in cases:
            with self.subTest(option=option):
                self.assertEqual(repositories["quarnel-mail"][option], expected)
        self.assertEqual(self.read_packaged(REPO_KEY_FILE), repository_key())

    def test_repository_files_are_configuration_and_their_folders_not_owned(self):
        flags = dict(reversed(line.split(" ", 1)) for line in
                     query(self.rpm, "--queryformat", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]").splitlines())
        # configuration that keeps the administrator's changes on upgrades
        for path in (REPO_FILE, REPO_KEY_FILE):
            with self.subTest(path=path):
                self.assertEqual(flags.get(path), "cn")
        for folder in ("/etc/yum.repos.d", "/etc/pki", "/etc/pki/rpm-gpg"):
            with self.subTest(folder=folder):
                self.assertNotIn(folder, flags)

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
