#!/usr/bin/env python3
"""The Debian package that package.make made: named and versioned after the
configuration, with the library dependencies filled in and the recommended
desktop helpers, marked as a Debian package, clean for lintian, and its
program runs: unpacked into a throw-away root and started without a display,
it ends with the toolkit's start-up failure (exit 101).
Usage: deb_test.py PACKAGES_DIR APP_JSON APP_IDENTIFIER VERSION"""
import os
import re
import subprocess
import sys
import unittest

from package_support import (CONFIG, IDENTIFIER, RECOMMENDED, REPO_URL, VERSION, UnpackedPackageTest,
                             debian_version, package_kind_of, repository_key, require_tools,
                             run_without_display, validate_desktop_files)

SOURCES = "/etc/apt/sources.list.d/quarnel-mail.sources"
KEYRING = "/etc/apt/keyrings/quarnel-mail.asc"


class DebianPackageTest(UnpackedPackageTest):
    PATTERN = "*.deb"

    @property
    def deb(self):
        return self.package

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields_follow_the_configuration(self):
        info = subprocess.run(["dpkg-deb", "--info", self.deb], capture_output=True, text=True, check=True)
        print(info.stdout, file=sys.stderr)
        cases = [
            ("Package", CONFIG["packageName"]),
            ("Version", debian_version(VERSION)),
            ("Architecture", subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                            text=True, check=True).stdout.strip()),
            ("Section", "mail"),
            ("Homepage", "https://quarnel.com"),
        ]
        for name, expected in cases:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertEqual(self.field("Description").splitlines()[0], CONFIG["description"].rstrip("."))

    def test_relations_name_the_libraries_and_the_desktop_helpers(self):
        # The libraries of an AppImage's own updates are recommended, by the
        # names of every current release, so that one .deb installs on all.
        cases = [("Depends", library) for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6")]
        cases += [("Recommends", helper) for helper in RECOMMENDED + ["hunspell-en-us"]]
        cases += [("Recommends", choice) for choice in
                  ("libcurl4t64 | libcurl4", "libsodium26 | libsodium23", "libarchive13t64 | libarchive13")]
        for field, package in cases:
            with self.subTest(field=field, package=package):
                self.assertRegex(self.field(field), rf"(^|, ){re.escape(package)}(,|$| \()")
        self.assertNotRegex(self.field("Depends"), r"libcurl|libsodium|libarchive")

    def test_package_carries_the_program_and_its_desktop_files(self):
        cases = [
            "usr/bin/quarnel-mail",
            f"usr/share/applications/{IDENTIFIER}.desktop",
            f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
            f"usr/share/icons/hicolor/48x48/apps/{IDENTIFIER}.png",
            f"usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg",
            f"usr/share/doc/{CONFIG['packageName']}/copyright",
            f"usr/share/doc/{CONFIG['packageName']}/changelog.gz",
        ]
        for relative in cases:
            with self.subTest(path=relative):
                self.assertTrue(os.path.isfile(os.path.join(self.root, relative)))

    def test_apt_source_names_the_repository_and_the_packaged_keyring(self):
        stanza = dict(line.split(": ", 1) for line in self.read_packaged(SOURCES).splitlines())
        self.assertEqual(stanza, {"Types": "deb", "URIs": REPO_URL.rstrip("/") + "/apt", "Suites": "stable",
                                  "Components": "main", "Architectures": "amd64", "Signed-By": KEYRING})
        self.assertEqual(self.read_packaged(KEYRING), repository_key())

    def test_apt_source_and_its_keyring_are_the_conffiles_and_files_belong_to_root(self):
        # Both stay after `apt-get remove` and go with purge: a source kept
        # without its key would make every `apt update` warn.
        conffiles = subprocess.run(["dpkg-deb", "--info", self.deb, "conffiles"], capture_output=True,
                                   text=True, check=True).stdout
        self.assertEqual(conffiles.split(), [SOURCES, KEYRING])
        listing = subprocess.run(["dpkg-deb", "--contents", self.deb], capture_output=True, text=True,
                                 check=True).stdout
        for path in (SOURCES, KEYRING):
            with self.subTest(path=path):
                line = next(line for line in listing.splitlines() if line.endswith("." + path))
                self.assertRegex(line, r"^-rw-r--r-- root/root ")

    def test_program_is_marked_as_delivered_in_a_debian_package(self):
        self.assertEqual(package_kind_of(os.path.join(self.root, "usr/bin/quarnel-mail")), "DEB")

    def test_desktop_entry_and_metainfo_are_valid(self):
        validate_desktop_files(self, self.root)

    def test_lintian_finds_no_errors(self):
        checked = subprocess.run(["lintian", self.deb], capture_output=True, text=True)
        print(f"$ lintian {os.path.basename(self.deb)}\n{checked.stdout}", file=sys.stderr)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout)
        # The program is built with the hardening Debian's own packages have.
        self.assertNotRegex(checked.stdout, r"hardening-no-\w+", checked.stdout)

    def test_installed_program_starts_and_fails_without_a_display(self):
        run = run_without_display(os.path.join(self.root, "usr/bin/quarnel-mail"), self.folder)
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("Failed to initialize gtk backend!: ", run.stderr)


if __name__ == "__main__":
    require_tools("dpkg-deb", "lintian", "desktop-file-validate", "appstreamcli")
    unittest.main()
