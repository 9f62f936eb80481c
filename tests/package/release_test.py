#!/usr/bin/env python3
"""scripts/release signs with a key made for the test and writes a manifest
that the update client can read and whose signature minisign accepts; it
refuses a package of another version than the one it publishes and a URL
base the client would refuse; with --site it writes a tree that a plain
file server serves to clients of every published version; with --repo it
publishes small real packages into a signed apt and rpm repository that
grows release by release. Every package is a small real one whose program
carries the version marker.
Usage: release_test.py PATH_TO_RELEASE_SCRIPT"""
import base64
import datetime
import glob
import gzip
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import http.server
import functools

import repo_key

RELEASE = sys.argv.pop(1) if len(sys.argv) > 1 else None

URL_BASE_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "url_base_cases.json")

RPM_SPEC = """Name: quarnel-mail
Version: {version}
Release: 1
Summary: Release test package
License: Proprietary
BuildArch: x86_64
%global debug_package %{{nil}}
%global __os_install_post %{{nil}}
%description
A package with one file, for the repository tests.
%install
mkdir -p %{{buildroot}}/usr/bin
printf 'QUARNEL-MAIL-VERSION:%s\\0' '{program_version}' > %{{buildroot}}/usr/bin/quarnel-mail
%files
/usr/bin/quarnel-mail
"""


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


def deb_version(version):
    return re.sub(r"^(\d+\.\d+\.\d+)-", r"\1~", version).replace("+", "~")


def program_tree(tree, version):
    """An installed tree whose program says it is `version`, as the real
    one does (app_config.cpp), or has no marker when version is None."""
    os.makedirs(os.path.join(tree, "usr/bin"))
    with open(os.path.join(tree, "usr/bin/quarnel-mail"), "wb") as program:
        program.write(b"\x7fELF program bytes\0")
        if version is not None:
            program.write(f"QUARNEL-MAIL-VERSION:{version}\0".encode())


def make_deb(folder, version, program_version="same", name=None):
    tree = tempfile.mkdtemp(prefix="deb-", dir=folder)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    program_tree(tree, version if program_version == "same" else program_version)
    with open(os.path.join(tree, "DEBIAN/control"), "w", encoding="utf-8") as control:
        control.write(f"Package: quarnel-mail\nVersion: {deb_version(version)}\nArchitecture: amd64\n"
                      "Maintainer: Test <test@quarnel.test>\nDescription: release test package\n")
    deb = os.path.join(folder, name or f"quarnel-mail_{deb_version(version)}_amd64.deb")
    run("dpkg-deb", "--root-owner-group", "-Znone", "-b", tree, deb)
    return deb


def make_rpm(folder, version, program_version="same", name=None):
    top = tempfile.mkdtemp(prefix="rpm-", dir=folder)
    os.makedirs(os.path.join(top, "SPECS"))
    spec = os.path.join(top, "SPECS", "test.spec")
    rpm_version = deb_version(version).replace("-", "~")
    with open(spec, "w", encoding="utf-8") as spec_file:
        spec_file.write(RPM_SPEC.format(version=rpm_version,
                                        program_version=version if program_version == "same" else program_version))
    run("rpmbuild", "--quiet", "--define", f"_topdir {top}", "-bb", spec)
    (rpm,) = glob.glob(os.path.join(top, "RPMS", "x86_64", "*.rpm"))
    if name:
        shutil.move(rpm, os.path.join(folder, name))
        return os.path.join(folder, name)
    return rpm


def make_appimage(folder, version, name="Quarnel_Mail.AppImage"):
    """An ELF header with the AppImage magic whose ELF part ends at byte 64,
    then a SquashFS image holding the program."""
    tree = tempfile.mkdtemp(prefix="appdir-", dir=folder)
    program_tree(tree, version)
    image = os.path.join(folder, "image.squashfs")
    run("mksquashfs", tree, image, "-noappend", "-all-root", "-quiet", "-no-progress")
    header = bytearray(64)
    header[0:4] = b"\x7fELF"
    header[4:7] = b"\x02\x01\x01"
    header[8:11] = b"AI\x02"
    header[40:48] = (64).to_bytes(8, "little")  # e_shoff; no sections, no segments
    path = os.path.join(folder, name)
    with open(path, "wb") as appimage, open(image, "rb") as squashfs:
        appimage.write(bytes(header) + squashfs.read())
    os.remove(image)
    return path


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarnel-release-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.public_key = os.path.join(self.folder, "release.pub")
        self.secret_key = os.path.join(self.folder, "release.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key],
                       check=True, stdout=subprocess.DEVNULL)

    def package(self, name, kind, version):
        if kind == "deb":
            return make_deb(self.folder, version, name=name)
        if kind == "rpm":
            return make_rpm(self.folder, version, name=name)
        return make_appimage(self.folder, version, name)

    def release(self, *arguments, env=None):
        environment = dict(os.environ)
        environment.pop("MINISIGN_SECRET_KEY", None)
        environment.update(env or {})
        return subprocess.run([sys.executable, RELEASE, *arguments], capture_output=True, text=True, env=environment)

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
            # name, bytes, keys: the generic one is only ever an AppImage
            ("quarnel-mail_0.2.0~build.10_amd64.deb", "deb", ["linux-x86_64-deb"]),
            ("quarnel-mail-0.2.0-build.10.x86_64.rpm", "rpm", ["linux-x86_64-rpm"]),
            ("Quarnel_Mail.AppImage", "appimage", ["linux-x86_64", "linux-x86_64-appimage"]),
        ]
        for name, kind, keys in cases:
            with self.subTest(package=name):
                path = self.package(name, kind, "0.2.0-build.10")
                result = self.release(path, "0.2.0-build.10", "--key", self.secret_key,
                                      "--url-base", "https://updates.example.test/linux/",
                                      "--notes", "Faster start")
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path + ".json", encoding="utf-8") as manifest_file:
                    manifest = json.load(manifest_file)
                self.assertEqual(manifest["version"], "0.2.0-build.10")
                self.assertEqual(manifest["notes"], "Faster start")
                self.assertIsNotNone(datetime.datetime.fromisoformat(manifest["pub_date"]).tzinfo)
                self.assertEqual(sorted(manifest["platforms"]), keys)
                for entry in manifest["platforms"].values():
                    self.assert_signed_entry(entry, path, "https://updates.example.test/linux/" + name,
                                             "0.2.0-build.10")

    def test_one_manifest_lists_all_three_packages_and_the_appimage_as_the_generic_download(self):
        appimage = self.package("Quarnel_Mail-0.2.0-x86_64.AppImage", "appimage", "0.2.0")
        deb = self.package("quarnel-mail_0.2.0_amd64.deb", "deb", "0.2.0")
        rpm = self.package("quarnel-mail-0.2.0-1.x86_64.rpm", "rpm", "0.2.0")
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
        first = self.package("a.deb", "deb", "1.0.0")
        second = self.package("b.deb", "deb", "1.0.0")
        result = self.release(first, second, "1.0.0", "--key", self.secret_key, "--url-base", "https://u.example.test")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("both of kind deb", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "latest.json")))

    def test_key_from_the_environment_and_chosen_output_and_date(self):
        path = self.package("update.deb", "deb", "1.0.0")
        output = os.path.join(self.folder, "latest.json")
        result = self.release(path, "1.0.0", "--url-base", "https://u.example.test",
                              "--output", output, "--pub-date", "2026-12-16T05:00:00+01:00",
                              env={"MINISIGN_SECRET_KEY": self.secret_key})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as manifest_file:
            manifest = json.load(manifest_file)
        self.assertEqual(manifest["pub_date"], "2026-12-16T05:00:00+01:00")
        self.assertEqual(manifest["platforms"]["linux-x86_64-deb"]["url"], "https://u.example.test/update.deb")

    def test_refusals(self):
        deb = self.package("update.deb", "deb", "1.0.0")
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w", encoding="utf-8") as text_file:
            text_file.write("not a package")
        key = ["--key", self.secret_key]
        base = ["--url-base", "https://u.example.test"]
        cases = [
            ("not a package format", [text, "1.0.0", *key, *base], "neither"),
            ("not a semantic version", [deb, "1.0", *key, *base], "Semantic Version"),
            ("a leading v, told once at the start", [deb, "v1.0.0", *key, *base],
             "release: the version is written without \"v\": give 1.0.0, not v1.0.0\n"),
            ("a rollback without a site", [deb, "1.0.0", *key, *base, "--rollback"], "go with --site"),
            ("no key given", [deb, "1.0.0", *base], "no secret key"),
            ("date without offset", [deb, "1.0.0", *key, *base, "--pub-date", "2026-12-16T05:00:00"],
             "offset"),
            ("URL base not http", [deb, "1.0.0", *key, "--url-base", "ftp://u.example.test"], "URL"),
            ("URL base over http", [deb, "1.0.0", *key, "--url-base", "http://u.example.test"],
             "is not an https URL: clients fetch update packages over https only"),
        ]
        for reason, arguments, message in cases:
            with self.subTest(reason):
                result = self.release(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(arguments[0] + ".json"))
                self.assertFalse(os.path.exists(arguments[0] + ".minisig"))
        self.assertEqual(self.release(deb, "v1.0.0", *key, *base).stderr.count("\n"), 1)

    def test_url_base_is_held_to_the_clients_rule(self):
        # The same cases run against the client (tests/update_client).
        deb = self.package("update.deb", "deb", "1.0.0")
        with open(URL_BASE_CASES, encoding="utf-8") as cases_file:
            cases = json.load(cases_file)
        for case in cases:
            with self.subTest(case["why"], base=case["base"]):
                result = self.release(deb, "1.0.0", "--key", self.secret_key, "--url-base", case["base"])
                self.assertEqual(result.returncode == 0, case["secure"], result.stderr)
                if not case["secure"]:
                    self.assertIn("is not an https URL", result.stderr)

    def test_a_package_of_another_version_is_refused_before_anything_is_signed(self):
        cases = [
            # reason, package, the message's cause
            ("a .deb of 1.0.0", lambda: make_deb(self.folder, "1.0.0"), "is version 1.0.0 (its Version field)"),
            ("an .rpm of 1.0.0", lambda: make_rpm(self.folder, "1.0.0"), "is version 1.0.0 (its version)"),
            ("an AppImage of 1.0.0", lambda: make_appimage(self.folder, "1.0.0"),
             "is version 1.0.0 (its usr/bin/quarnel-mail)"),
            # Relabelled: the package says 2.5.0, the program in it 1.0.0.
            ("a .deb relabelled", lambda: make_deb(self.folder, "2.5.0", program_version="1.0.0"),
             "is version 1.0.0 (its usr/bin/quarnel-mail)"),
            ("an .rpm relabelled", lambda: make_rpm(self.folder, "2.5.0", program_version="1.0.0"),
             "is version 1.0.0 (its usr/bin/quarnel-mail)"),
            ("a program without a version", lambda: make_deb(self.folder, "2.5.0", program_version=None),
             "its usr/bin/quarnel-mail carries no version marker, so its version is unknown"),
        ]
        for reason, make, cause in cases:
            with self.subTest(reason):
                package = make()
                result = self.release(package, "2.5.0", "--key", self.secret_key, "--url-base",
                                      "https://u.example.test")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(cause, result.stderr)
                if "marker" not in cause:
                    self.assertIn("not 2.5.0: clients would install it and be offered 2.5.0 again", result.stderr)
                self.assertFalse(os.path.exists(package + ".json"))
                self.assertFalse(os.path.exists(package + ".minisig"))
                os.remove(package)

    def test_a_plain_file_server_serves_the_newest_manifest_to_every_published_version(self):
        site = os.path.join(self.folder, "site")
        releases = ["1.0.0+build.7", "1.1.0-beta.1", "1.1.0"]
        for version in releases:
            appimage = make_appimage(self.folder, version, f"Quarnel_Mail-{version}.AppImage")
            result = self.release(appimage, version, "--key", self.secret_key, "--url-base",
                                  "https://u.example.test/files", "--site", site)
            self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(site, "api/updates/quarnel-mail/versions.json"), encoding="utf-8") as record:
            self.assertEqual(json.load(record), releases)
        class QuietHandler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *arguments):
                pass

        handler = functools.partial(QuietHandler, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        # The addresses clients ask, their version percent-encoded as the
        # client encodes it ("+" as %2B), with the build query.
        for asking in ("1.0.0%2Bbuild.7", "1.1.0-beta.1", "1.1.0"):
            with self.subTest(client=asking):
                with urllib.request.urlopen(f"{base}/api/updates/quarnel-mail/linux/x86_64/{asking}?build=9",
                                            timeout=10) as response:
                    manifest = json.load(response)
                self.assertEqual(manifest["version"], "1.1.0")
                self.assertEqual(manifest["platforms"]["linux-x86_64"]["url"],
                                 "https://u.example.test/files/Quarnel_Mail-1.1.0.AppImage")


    def served(self, site, asking):
        with open(os.path.join(site, "api/updates/quarnel-mail/linux/x86_64", asking), encoding="utf-8") as served:
            return json.load(served)

    def publish_to_site(self, site, version, kinds, *extra):
        """Publishes packages of `kinds` as `version` into `site`; the
        packages get names of their own per call, as releases do."""
        folder = tempfile.mkdtemp(prefix=f"{version}-", dir=self.folder)
        makers = {"appimage": lambda: make_appimage(folder, version, f"Quarnel_Mail-{version}.AppImage"),
                  "deb": lambda: make_deb(folder, version), "rpm": lambda: make_rpm(folder, version)}
        packages = [makers[kind]() for kind in kinds]
        return self.release(*packages, version, "--key", self.secret_key, "--url-base",
                            f"https://u.example.test/{version}", "--site", site, *extra)

    def test_the_site_moves_clients_only_forward_unless_told_otherwise(self):
        site = os.path.join(self.folder, "site")
        every_kind = ("appimage", "deb", "rpm")
        first = self.publish_to_site(site, "2.0.0", every_kind, "--notes", "Two")
        self.assertEqual(first.returncode, 0, first.stderr)
        before = {path: path.read_bytes() for path in pathlib.Path(site).rglob("*") if path.is_file()}
        refusals = [
            # version, kinds, extra arguments, the refusal
            ("0.9.0", every_kind, [], "0.9.0 is older than 2.0.0, the newest version published in"),
            ("2.0.0-rc.1", every_kind, [], "2.0.0-rc.1 is older than 2.0.0"),
            ("2.0.0", ("appimage",), [], "2.0.0 is published in"),
            # Build metadata doesn't count in precedence: the same release for clients.
            ("2.0.0+build.9", ("appimage",), ["--republish"], "2.0.0+build.9 ranks as 2.0.0, published in"),
        ]
        for version, kinds, extra, refusal in refusals:
            with self.subTest(refused=version):
                result = self.publish_to_site(site, version, kinds, *extra)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(refusal, result.stderr)
                after = {path: path.read_bytes() for path in pathlib.Path(site).rglob("*") if path.is_file()}
                self.assertEqual(after, before)

        # Published again with the AppImage alone: the other entries and the
        # notes stay, the AppImage's address is the new one.
        again = self.publish_to_site(site, "2.0.0", ("appimage",), "--republish")
        self.assertEqual(again.returncode, 0, again.stderr)
        manifest = self.served(site, "2.0.0")
        self.assertEqual(sorted(manifest["platforms"]),
                         ["linux-x86_64", "linux-x86_64-appimage", "linux-x86_64-deb", "linux-x86_64-rpm"])
        self.assertEqual(manifest["notes"], "Two")
        self.assertEqual(manifest["platforms"]["linux-x86_64"], manifest["platforms"]["linux-x86_64-appimage"])

        # A release without an AppImage leaves AppImage clients where they are.
        packages_only = self.publish_to_site(site, "2.1.0", ("deb", "rpm"))
        self.assertEqual(packages_only.returncode, 0, packages_only.stderr)
        self.assertIn("2.1.0 has no AppImage", packages_only.stderr)
        self.assertEqual(self.served(site, "2.0.0")["version"], "2.0.0")
        with open(os.path.join(os.path.dirname(packages_only.stdout.split()[0]), "latest.json"),
                  encoding="utf-8") as written:
            self.assertEqual(sorted(json.load(written)["platforms"]), ["linux-x86_64-deb", "linux-x86_64-rpm"])

        # A rollback, said so, moves every client back.
        rollback = self.publish_to_site(site, "1.9.1", ("appimage",), "--rollback")
        self.assertEqual(rollback.returncode, 0, rollback.stderr)
        for asking in ("2.0.0", "1.9.1"):
            self.assertEqual(self.served(site, asking)["version"], "1.9.1")
        with open(os.path.join(site, "api/updates/quarnel-mail/versions.json"), encoding="utf-8") as record:
            self.assertEqual(json.load(record), ["2.0.0", "1.9.1"])


class RepositoryTest(unittest.TestCase):
    """Tiny but real packages of two versions published one after the other."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="quarnel-release-keys-")
        cls.key_id = repo_key.make(cls.keys)
        cls.gnupg = os.path.join(cls.keys, "gnupg")
        cls.public_key = os.path.join(cls.keys, "repo-key.asc")
        cls.minisign_key = os.path.join(cls.keys, "minisign.key")
        run("minisign", "-G", "-W", "-p", os.path.join(cls.keys, "minisign.pub"), "-s", cls.minisign_key)

    @classmethod
    def tearDownClass(cls):
        repo_key.end(cls.keys)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarnel-release-repo-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.repo = os.path.join(self.folder, "repo")

    def make_deb(self, version):
        return make_deb(self.folder, version)

    def make_rpm(self, version):
        return make_rpm(self.folder, version)

    def release(self, version, *packages, key_id=None):
        environment = dict(os.environ, GNUPGHOME=self.gnupg)
        return subprocess.run([sys.executable, RELEASE, *packages, version, "--key", self.minisign_key,
                               "--url-base", "https://u.example.test", "--repo", self.repo,
                               "--repo-signing-key", key_id or self.key_id],
                              capture_output=True, text=True, env=environment)

    def publish(self, version):
        deb, rpm = self.make_deb(version), self.make_rpm(version)
        released = self.release(version, deb, rpm)
        self.assertEqual(released.returncode, 0, released.stderr)
        return deb, rpm

    def verify_gpg(self, *arguments):
        keyring = os.path.join(self.folder, "keyring.gpg")
        if not os.path.exists(keyring):
            run("gpg", "--batch", "--dearmor", "--output", keyring, self.public_key)
        return subprocess.run(["gpgv", "--keyring", keyring, *arguments], capture_output=True, text=True)

    def snapshot(self):
        return {path: pathlib.Path(path).read_bytes()
                for path in glob.glob(os.path.join(self.repo, "**"), recursive=True) if os.path.isfile(path)}

    def test_apt_repository_keeps_every_release_and_its_index_is_signed(self):
        self.publish("1.0.0")
        self.publish("1.1.0")
        apt = os.path.join(self.repo, "apt")
        for version in ("1.0.0", "1.1.0"):
            with self.subTest(pool=version):
                self.assertTrue(os.path.isfile(os.path.join(apt, f"pool/main/q/quarnel-mail/"
                                                                 f"quarnel-mail_{version}_amd64.deb")))
        index = os.path.join(apt, "dists/stable/main/binary-amd64")
        with open(os.path.join(index, "Packages"), encoding="utf-8") as packages_file:
            packages = packages_file.read()
        self.assertEqual(re.findall(r"^Version: (.*)$", packages, re.M), ["1.0.0", "1.1.0"])
        with gzip.open(os.path.join(index, "Packages.gz"), "rt", encoding="utf-8") as compressed:
            self.assertEqual(compressed.read(), packages)

        dist = os.path.join(apt, "dists/stable")
        with open(os.path.join(dist, "Release"), encoding="utf-8") as release_file:
            release = release_file.read()
        for field, value in (("Suite", "stable"), ("Components", "main"), ("Architectures", "amd64")):
            with self.subTest(field=field):
                self.assertRegex(release, rf"(?m)^{field}: {value}$")
        for name in ("Packages", "Packages.gz"):
            with self.subTest(hashed=name):
                with open(os.path.join(index, name), "rb") as indexed:
                    content = indexed.read()
                line = f" {hashlib.sha256(content).hexdigest()} {len(content):>16} main/binary-amd64/{name}"
                self.assertIn(line, release)
        inline = self.verify_gpg(os.path.join(dist, "InRelease"))
        self.assertEqual(inline.returncode, 0, inline.stderr)
        detached = self.verify_gpg(os.path.join(dist, "Release.gpg"), os.path.join(dist, "Release"))
        self.assertEqual(detached.returncode, 0, detached.stderr)

    def test_rpm_repository_keeps_every_release_signed_and_its_metadata_is_signed(self):
        _, first = self.publish("1.0.0")
        self.publish("1.1.0")
        folder = os.path.join(self.repo, "rpm")
        database = os.path.join(self.folder, "rpmdb")
        run("rpmkeys", "--dbpath", database, "--import", self.public_key)
        for version in ("1.0.0", "1.1.0"):
            with self.subTest(rpm=version):
                checked = run("rpmkeys", "--dbpath", database, "-K",
                              os.path.join(folder, f"quarnel-mail-{version}-1.x86_64.rpm"))
                self.assertRegex(checked, r": digests signatures OK$")
        # The package given stays as minisign signed it.
        self.assertEqual(run("rpm", "-qp", "--nosignature", "--queryformat", "%{RSAHEADER:pgpsig}", first),
                         "(none)")
        verified = run("minisign", "-V", "-p", os.path.join(self.keys, "minisign.pub"), "-m", first)
        self.assertIn("version:1.0.0", verified)

        repodata = os.path.join(folder, "repodata")
        signature = self.verify_gpg(os.path.join(repodata, "repomd.xml.asc"), os.path.join(repodata, "repomd.xml"))
        self.assertEqual(signature.returncode, 0, signature.stderr)
        (primary,) = glob.glob(os.path.join(repodata, "*-primary.xml.gz"))
        with gzip.open(primary, "rt", encoding="utf-8") as primary_file:
            versions = sorted(re.findall(r'<version epoch="0" ver="([^"]+)"', primary_file.read()))
        self.assertEqual(versions, ["1.0.0", "1.1.0"])

    def test_a_version_published_twice_is_refused_and_nothing_changes(self):
        deb, rpm = self.publish("1.0.0")
        before = self.snapshot()
        cases = [
            ("the same .deb and .rpm", [deb, rpm], "already holds pool/main/q/quarnel-mail/quarnel-mail_1.0.0"),
            ("the .rpm alone", [rpm], "already holds rpm/quarnel-mail-1.0.0-1.x86_64.rpm"),
            # Nor under another version.
            ("a new .deb beside the old .rpm", [self.make_deb("1.0.1"), rpm], "is version 1.0.1"),
        ]
        for reason, packages, message in cases:
            with self.subTest(reason):
                released = self.release("1.0.0", *packages)
                self.assertNotEqual(released.returncode, 0)
                self.assertIn(message, released.stderr)
                self.assertEqual(self.snapshot(), before)

    def test_refusals_before_anything_is_published(self):
        deb = self.make_deb("1.0.0")
        appimage = make_appimage(self.folder, "1.0.0")
        environment = dict(os.environ, GNUPGHOME=self.gnupg)
        base = ["--key", self.minisign_key, "--url-base", "https://u.example.test"]
        cases = [
            ("repository without signing key", [deb, "1.0.0", *base, "--repo", self.repo], "go together"),
            ("signing key without repository", [deb, "1.0.0", *base, "--repo-signing-key", self.key_id],
             "go together"),
            ("option in place of a key id", [deb, "1.0.0", *base, "--repo", self.repo, "--repo-signing-key=-x"],
             "not a key id"),
            ("nothing for the repository", [appimage, "1.0.0", *base, "--repo", self.repo,
                                            "--repo-signing-key", self.key_id], "needs a .deb or an .rpm"),
            ("a key gpg doesn't hold", [deb, "1.0.0", *base, "--repo", self.repo,
                                        "--repo-signing-key", "nobody@quarnel.test"], "no secret key"),
        ]
        for reason, arguments, message in cases:
            with self.subTest(reason):
                released = subprocess.run([sys.executable, RELEASE, *arguments], capture_output=True, text=True, env=environment)
                self.assertNotEqual(released.returncode, 0)
                self.assertIn(message, released.stderr)
                self.assertFalse(os.path.exists(self.repo))

    def test_a_release_that_fails_while_signing_can_be_published_again(self):
        deb = self.make_deb("1.0.0")
        # A keyring whose key can't sign (its secret half is gone) fails
        # the release half-way.
        broken = os.path.join(self.folder, "gnupg")
        shutil.copytree(self.gnupg, broken, ignore=shutil.ignore_patterns("S.*"))
        for key_file in glob.glob(os.path.join(broken, "private-keys-v1.d", "*.key")):
            with open(key_file, "w", encoding="ascii") as damaged:
                damaged.write("(damaged)")
        environment = dict(os.environ, GNUPGHOME=broken)
        failed = subprocess.run([sys.executable, RELEASE, deb, "1.0.0", "--key", self.minisign_key, "--url-base",
                                 "https://u.example.test", "--repo", self.repo, "--repo-signing-key", self.key_id],
                                capture_output=True, text=True, env=environment)
        subprocess.run(["gpgconf", "--homedir", broken, "--kill", "all"], check=False)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("gpg signing Release failed", failed.stderr)
        self.assertEqual(glob.glob(os.path.join(self.repo, "apt", "pool", "**", "*.deb"), recursive=True), [])
        released = self.release("1.0.0", deb)
        self.assertEqual(released.returncode, 0, released.stderr)


if __name__ == "__main__":
    tools = ("minisign", "gpg", "gpgv", "apt-ftparchive", "createrepo_c", "rpmsign", "rpmbuild", "dpkg-deb",
             "mksquashfs", "unsquashfs", "rpm2cpio", "cpio")
    missing = [name for name in tools if shutil.which(name) is None]
    if not RELEASE or missing:
        print(f"release_test: needs the release script's path and {', '.join(missing) or 'nothing else'} "
              "(scripts/deps test)", file=sys.stderr)
        sys.exit(1)
    unittest.main()
