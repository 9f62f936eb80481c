#!/usr/bin/env python3
"""scripts/release signs with a key made for the test and writes a manifest
that the update client can read and whose signature minisign accepts.
Usage: release_test.py PATH_TO_RELEASE_SCRIPT"""
import base64
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RELEASE = sys.argv.pop(1) if len(sys.argv) > 1 else None

# Just enough of each format for the script to tell them apart.
DEB_BYTES = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
RPM_BYTES = b"\xed\xab\xee\xdb\x03\x00" + b"\x00" * 90
APPIMAGE_BYTES = b"\x7fELF\x02\x01\x01\x00AI\x02" + b"\x00" * 100


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarnel-release-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.public_key = os.path.join(self.folder, "release.pub")
        self.secret_key = os.path.join(self.folder, "release.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key],
                       check=True, stdout=subprocess.DEVNULL)

    def package(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as package:
            package.write(content)
        return path

    def release(self, *arguments, env=None):
        environment = dict(os.environ)
        environment.pop("MINISIGN_SECRET_KEY", None)
        environment.update(env or {})
        return subprocess.run([RELEASE, *arguments], capture_output=True, text=True, env=environment)

    def assert_signed_entry(self, entry, path, url, version):
        """The manifest entry names the package's address and carries its
        signature, which minisign accepts with the release key."""
        self.assertEqual(entry["url"], url)
        with open(path + ".minisig", "rb") as signature_file:
            self.assertEqual(base64.b64decode(entry["signature"], validate=True), signature_file.read())
        verified = subprocess.run(["minisign", "-V", "-p", self.public_key, "-m", path],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"\tfile:{os.path.basename(path)}\tversion:{version}", verified.stdout)

    def test_manifest_lists_the_package_under_both_keys_and_the_signature_verifies(self):
        cases = [
            # name, bytes, kind key
            ("quarnel-mail_0.2.0~build.10_amd64.deb", DEB_BYTES, "linux-x86_64-deb"),
            ("quarnel-mail-0.2.0-build.10.x86_64.rpm", RPM_BYTES, "linux-x86_64-rpm"),
            ("Quarnel_Mail.AppImage", APPIMAGE_BYTES, "linux-x86_64-appimage"),
        ]
        for name, content, kind_key in cases:
            with self.subTest(package=name):
                path = self.package(name, content)
                result = self.release(path, "0.2.0-build.10", "--key", self.secret_key,
                                      "--url-base", "https://updates.example.test/linux/",
                                      "--notes", "Faster start")
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path + ".json", encoding="utf-8") as manifest_file:
                    manifest = json.load(manifest_file)
                self.assertEqual(manifest["version"], "0.2.0-build.10")
                self.assertEqual(manifest["notes"], "Faster start")
                self.assertIsNotNone(datetime.datetime.fromisoformat(manifest["pub_date"]).tzinfo)
                self.assertEqual(sorted(manifest["platforms"]), sorted(["linux-x86_64", kind_key]))
                for entry in manifest["platforms"].values():
                    self.assert_signed_entry(entry, path, "https://updates.example.test/linux/" + name,
                                             "0.2.0-build.10")

    def test_one_manifest_lists_all_three_packages_and_the_appimage_as_the_generic_download(self):
        appimage = self.package("Quarnel_Mail-0.2.0-x86_64.AppImage", APPIMAGE_BYTES)
        deb = self.package("quarnel-mail_0.2.0_amd64.deb", DEB_BYTES)
        rpm = self.package("quarnel-mail-0.2.0-1.x86_64.rpm", RPM_BYTES)
        result = self.release(deb, appimage, rpm, "0.2.0", "--key", self.secret_key,
                              "--url-base", "https://u.example.test/r")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder, "latest.json"), encoding="utf-8") as manifest_file:
            platforms = json.load(manifest_file)["platforms"]
        expected = {"linux-x86_64": appimage, "linux-x86_64-appimage": appimage,
                    "linux-x86_64-deb": deb, "linux-x86_64-rpm": rpm}
        self.assertEqual(sorted(platforms), sorted(expected))
        for key, path in expected.items():
            with self.subTest(key=key):
                self.assert_signed_entry(platforms[key], path,
                                         "https://u.example.test/r/" + os.path.basename(path), "0.2.0")

    def test_two_packages_of_one_kind_are_refused(self):
        first = self.package("a.deb", DEB_BYTES)
        second = self.package("b.deb", DEB_BYTES)
        result = self.release(first, second, "1.0.0", "--key", self.secret_key, "--url-base", "https://u.example.test")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("both of kind deb", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "latest.json")))

    def test_key_from_the_environment_and_chosen_output_and_date(self):
        path = self.package("update.deb", DEB_BYTES)
        output = os.path.join(self.folder, "latest.json")
        result = self.release(path, "1.0.0", "--url-base", "https://u.example.test",
                              "--output", output, "--pub-date", "2026-12-16T05:00:00+01:00",
                              env={"MINISIGN_SECRET_KEY": self.secret_key})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as manifest_file:
            manifest = json.load(manifest_file)
        self.assertEqual(manifest["pub_date"], "2026-12-16T05:00:00+01:00")
        self.assertEqual(manifest["platforms"]["linux-x86_64"]["url"], "https://u.example.test/update.deb")

    def test_refusals(self):
        deb = self.package("update.deb", DEB_BYTES)
        text = self.package("notes.txt", b"not a package")
        key = ["--key", self.secret_key]
        base = ["--url-base", "https://u.example.test"]
        cases = [
            ("not a package format", [text, "1.0.0", *key, *base], "neither"),
            ("not a semantic version", [deb, "1.0", *key, *base], "Semantic Version"),
            ("no key given", [deb, "1.0.0", *base], "no secret key"),
            ("date without offset", [deb, "1.0.0", *key, *base, "--pub-date", "2026-12-16T05:00:00"],
             "offset"),
            ("URL base not http", [deb, "1.0.0", *key, "--url-base", "ftp://u.example.test"], "URL"),
        ]
        for reason, arguments, message in cases:
            with self.subTest(reason):
                result = self.release(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(arguments[0] + ".json"))


if __name__ == "__main__":
    if not RELEASE or shutil.which("minisign") is None:
        print("release_test: needs the release script's path and minisign (scripts/deps test)", file=sys.stderr)
        sys.exit(1)
    unittest.main()
