#!/usr/bin/env python3
"""The way a .deb user gets the next release, end to end on this machine:
scripts/release publishes version A into a fresh repository served over
http on 127.0.0.1 (the address package.make built the packages for), apt
installs A's .deb, which sets up the source; apt-get update reads the
repository with no signature complaint; B is released into the same
repository and an upgrade installs it, and B's program runs; an altered
InRelease is refused. The rpm side: the repository's packages verify with
the key, and so does repomd.xml; dnf, given the .repo file of A's .rpm,
resolves B and installs it into a root that offers only the libraries the
program links, and with our repository unreachable still resolves the
user's other repositories. Removing the package keeps its source and the
key it names, so apt-get update still runs without a warning; purging
removes both.
apt runs with lists and caches of its own, so the machine's other sources
are neither read nor touched; the package is purged afterwards, also after
a failure.
Usage: repository_test.py PACKAGES_DIR KEY_DIR REPO_URL RELEASE_SCRIPT MINISIGN_KEY VERSION NEXT_VERSION"""
import gzip
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import rpm_root

PACKAGES_DIR, KEY_DIR, REPO_URL, RELEASE, MINISIGN_KEY, VERSION, NEXT_VERSION = sys.argv[1:8]
del sys.argv[1:8]
SOURCES = "/etc/apt/sources.list.d/quarnel-mail.sources"
KEYRING = "/etc/apt/keyrings/quarnel-mail.asc"
PROGRAM = "/usr/bin/quarnel-mail"


def debian_version(version):
    return re.sub(r"^(\d+\.\d+\.\d+)-", r"\1~", version).replace("+", "~")


def as_root(command):
    return command if os.geteuid() == 0 else ["sudo", "-n", *command]


class RepositoryUpgradeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarnel-repository-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        address = urllib.parse.urlsplit(REPO_URL)
        # The repository lies where the packages look for it: the URL's path
        # below the served folder.
        self.repo = os.path.join(self.folder, "www", address.path.strip("/"))
        os.makedirs(self.repo)
        self.serve(address.hostname, address.port)
        self.apt_state = os.path.join(self.folder, "apt")
        self.parts = os.path.join(self.apt_state, "sources.list.d")
        for folder in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            os.makedirs(os.path.join(self.apt_state, folder))
        with open(os.path.join(KEY_DIR, "repo-key.id"), encoding="ascii") as id_file:
            self.key_id = id_file.read().strip()

    def serve(self, host, port):
        with socket.socket() as probe:
            if probe.connect_ex((host, port)) == 0:
                self.fail(f"{host}:{port}, where the packages' repository lies, is taken by another program")
        log = open(os.path.join(self.folder, "server.log"), "w", encoding="utf-8")
        self.addCleanup(log.close)
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", host, "--directory",
                                   os.path.join(self.folder, "www")], stdout=log, stderr=log)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex((host, port)) == 0:
                    return
            time.sleep(0.05)
        self.fail("the repository's HTTP server did not start")

    def apt(self, *arguments):
        """apt-get with the installed source alone, and lists and caches of
        this test's own."""
        options = [f"-oDir::Etc::SourceList=/dev/null", f"-oDir::Etc::SourceParts={self.parts}",
                   f"-oDir::State::Lists={self.apt_state}/lists", f"-oDir::Cache={self.apt_state}/cache",
                   "-oAPT::Sandbox::User=root", "-oDPkg::Lock::Timeout=300", "-oAPT::Install-Recommends=false",
                   "-oDebug::NoLocking=false"]
        environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        return subprocess.run(as_root(["apt-get", *options, *arguments]), capture_output=True, text=True,
                              env=environment)

    def release(self, folder, version):
        """scripts/release of the three packages in folder, from a copy, so
        that the signatures land beside the copies."""
        work = os.path.join(self.folder, "release-" + version)
        os.makedirs(work)
        packages = []
        for name in os.listdir(folder):
            if name.endswith((".deb", ".rpm", ".AppImage")):
                shutil.copy(os.path.join(folder, name), work)
                packages.append(os.path.join(work, name))
        released = subprocess.run([sys.executable, RELEASE, *sorted(packages), version, "--key", MINISIGN_KEY,
                                   # Only apt and dnf fetch from this repository; the
                                   # manifest's package addresses must be https.
                                   "--url-base", f"https://downloads.example/files/{version}", "--repo", self.repo,
                                   "--repo-signing-key", self.key_id],
                                  capture_output=True, text=True, env=dict(os.environ,
                                                                           GNUPGHOME=os.path.join(KEY_DIR, "gnupg")))
        self.assertEqual(released.returncode, 0, released.stderr)
        return packages

    def purge(self):
        purged = self.apt("purge", "-y", "quarnel-mail")
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)

    def update_cleanly(self):
        updated = self.apt("update")
        output = updated.stdout + updated.stderr
        print(f"$ apt-get update\n{output}", file=sys.stderr)
        self.assertEqual(updated.returncode, 0, output)
        for complaint in ("W:", "E:", "Err:", "NO_PUBKEY", "BADSIG", "not signed"):
            self.assertNotIn(complaint, output)

    def installed_version(self):
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "quarnel-mail"], capture_output=True,
                              text=True).stdout

    def test_apt_installs_the_source_and_upgrades_from_the_signed_repository(self):
        next_dir = os.path.join(PACKAGES_DIR, "next")
        released_a = self.release(PACKAGES_DIR, VERSION)
        (deb_a,) = [path for path in released_a if path.endswith(".deb")]
        self.assertNotEqual(self.installed_version(), debian_version(VERSION), "quarnel-mail is installed already")

        self.addCleanup(self.purge)
        installed = self.apt("install", "-y", deb_a)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(self.installed_version(), debian_version(VERSION))
        shutil.copy(SOURCES, self.parts)
        self.update_cleanly()

        self.release(next_dir, NEXT_VERSION)
        self.update_cleanly()
        started = time.monotonic()
        upgraded = self.apt("upgrade", "-y")
        seconds = time.monotonic() - started
        print(f"$ apt-get upgrade ({seconds:.2f} s)\n{upgraded.stdout}{upgraded.stderr}", file=sys.stderr)
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        self.assertEqual(self.installed_version(), debian_version(NEXT_VERSION))
        with open(PROGRAM, "rb") as program:
            self.assertIn(NEXT_VERSION.encode(), program.read())
        run = self.run_without_display()
        self.assertEqual(run.returncode, 101, run.stderr)
        self.print_layout()

        self.check_rpm_repository()

        self.check_removal_keeps_apt_working()
        self.alter_in_release()
        # apt keeps the old index and only warns, unless told that any
        # failure is one.
        refused = self.apt("update", "--error-on=any")
        output = refused.stdout + refused.stderr
        print(f"$ apt-get update (altered InRelease)\n{output}", file=sys.stderr)
        self.assertNotEqual(refused.returncode, 0, output)
        self.assertIn("BADSIG", output)
        self.assertRegex(output, r"Err:\d+ \S+/apt stable InRelease")

        self.purge()
        for path in (SOURCES, KEYRING, PROGRAM):
            with self.subTest(purged=path):
                self.assertFalse(os.path.exists(path))
        status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "quarnel-mail"],
                                capture_output=True, text=True).stdout
        self.assertIn(status, ("", "not-installed"))

    def check_removal_keeps_apt_working(self):
        """`apt-get remove` leaves the conffiles: the source and its key,
        together, so the next update runs as before."""
        removed = self.apt("remove", "-y", "quarnel-mail")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(os.path.exists(PROGRAM))
        for path in (SOURCES, KEYRING):
            with self.subTest(kept=path):
                self.assertTrue(os.path.exists(path))
        shutil.copy(SOURCES, self.parts)
        self.update_cleanly()

    def run_without_display(self):
        home = os.path.join(self.folder, "home")
        os.makedirs(home, exist_ok=True)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "APPIMAGE")}
        environment.update(HOME=home, XDG_RUNTIME_DIR=home)
        return subprocess.run([PROGRAM], capture_output=True, text=True, env=environment, timeout=60)

    def check_rpm_repository(self):
        folder = os.path.join(self.repo, "rpm")
        database = os.path.join(self.folder, "rpmdb")
        subprocess.run(["rpmkeys", "--dbpath", database, "--import", os.path.join(KEY_DIR, "repo-key.asc")],
                       check=True)
        rpms = sorted(name for name in os.listdir(folder) if name.endswith(".rpm"))
        self.assertEqual(len(rpms), 2, rpms)
        for name in rpms:
            with self.subTest(rpm=name):
                checked = subprocess.run(["rpmkeys", "--dbpath", database, "-K", os.path.join(folder, name)],
                                         capture_output=True, text=True)
                self.assertRegex(checked.stdout, r": digests signatures OK$", checked.stderr)
        keyring = os.path.join(self.folder, "keyring.gpg")
        subprocess.run(["gpg", "--batch", "--dearmor", "--output", keyring, os.path.join(KEY_DIR, "repo-key.asc")],
                       check=True)
        repodata = os.path.join(folder, "repodata")
        verified = subprocess.run(["gpgv", "--keyring", keyring, os.path.join(repodata, "repomd.xml.asc"),
                                   os.path.join(repodata, "repomd.xml")], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.check_dnf_resolves_the_next_release()

    def check_dnf_resolves_the_next_release(self):
        """dnf in a root of its own reads the repository through the .repo
        file that A's .rpm installs, both checks on; only the key's path
        points at the key unpacked from the same .rpm, since dnf reads
        file:// keys from the host, not the root."""
        (rpm,) = [os.path.join(PACKAGES_DIR, name) for name in os.listdir(PACKAGES_DIR) if name.endswith(".rpm")]
        unpacked = os.path.join(self.folder, "rpm-root")
        os.makedirs(unpacked)
        subprocess.run(f"rpm2cpio '{rpm}' | cpio -idm --quiet", shell=True, cwd=unpacked, check=True)
        with open(os.path.join(unpacked, "etc/yum.repos.d/quarnel-mail.repo"), encoding="utf-8") as repo_file:
            packaged = repo_file.read()
        key_url = "file:///etc/pki/rpm-gpg/RPM-GPG-KEY-quarnel-mail"
        self.assertEqual(packaged.count(key_url), 1, packaged)
        dnf = os.path.join(self.folder, "dnf")
        for folder in ("repos", "cache"):
            os.makedirs(os.path.join(dnf, folder))
        # The root offers the libraries the program links and nothing else.
        rpm_root.make(os.path.join(dnf, "root"), rpm_root.linked_libraries(os.path.join(unpacked, PROGRAM[1:])),
                      self.folder)
        with open(os.path.join(dnf, "repos/quarnel-mail.repo"), "w", encoding="utf-8") as repo_file:
            repo_file.write(packaged.replace(key_url, "file://" + unpacked + key_url.removeprefix("file://")))
        options = ["-y", f"--installroot={dnf}/root", "--releasever=1", f"--setopt=reposdir={dnf}/repos",
                   f"--setopt=cachedir={dnf}/cache"]
        resolved = subprocess.run(["dnf", *options, "repoquery", "--latest-limit=1", "--queryformat",
                                   "%{name} %{version}", "quarnel-mail"], capture_output=True, text=True)
        print(f"$ dnf repoquery quarnel-mail\n{resolved.stdout}{resolved.stderr}", file=sys.stderr)
        self.assertEqual(resolved.returncode, 0, resolved.stderr)
        self.assertNotIn("Ignoring repositories", resolved.stderr + resolved.stdout)
        next_version = debian_version(NEXT_VERSION).replace("-", "~")
        self.assertEqual(resolved.stdout.strip().splitlines()[-1], "quarnel-mail " + next_version)
        installed = subprocess.run(["dnf", *options, "install", "quarnel-mail"], capture_output=True, text=True)
        print(f"$ dnf install quarnel-mail\n{installed.stdout}{installed.stderr}", file=sys.stderr)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        listed = subprocess.run(["rpm", "--root", f"{dnf}/root", "-q", "--queryformat", "%{version}",
                                 "quarnel-mail"], capture_output=True, text=True)
        self.assertEqual(listed.stdout, next_version, listed.stderr)
        self.assertTrue(os.path.isfile(os.path.join(dnf, "root", PROGRAM[1:])))
        self.check_dnf_outage(packaged)

    def check_dnf_outage(self, packaged):
        """Our repository unreachable: dnf still reads the user's other
        repositories and succeeds (skip_if_unavailable); without that
        setting the same run fails, as dnf's default would have it."""
        self.assertIn("\nskip_if_unavailable=True\n", packaged)
        other = os.path.join(self.folder, "other-repo")
        top = os.path.join(self.folder, "other-build")
        os.makedirs(os.path.join(top, "SPECS"))
        with open(os.path.join(top, "SPECS", "other.spec"), "w", encoding="utf-8") as spec:
            spec.write("Name: other-app\nVersion: 3.1\nRelease: 1\nSummary: Another repository's package\n"
                       "License: MIT\nBuildArch: noarch\n%description\nA package of another repository.\n"
                       "%files\n")
        subprocess.run(["rpmbuild", "--quiet", "--define", f"_topdir {top}", "-bb",
                        os.path.join(top, "SPECS", "other.spec")], check=True, capture_output=True)
        os.makedirs(other)
        for built in os.listdir(os.path.join(top, "RPMS", "noarch")):
            shutil.copy(os.path.join(top, "RPMS", "noarch", built), other)
        subprocess.run(["createrepo_c", "--quiet", other], check=True)
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            closed_port = unused.getsockname()[1]
        unreachable = re.sub(r"(?m)^baseurl=.*$", f"baseurl=http://127.0.0.1:{closed_port}/quarnel/rpm", packaged)
        for reason, ours, succeeds in (("as packaged", unreachable, True),
                                       ("without skip_if_unavailable",
                                        unreachable.replace("skip_if_unavailable=True\n", ""), False)):
            with self.subTest(outage=reason):
                dnf = os.path.join(self.folder, "dnf-outage-" + reason.replace(" ", "-"))
                for folder in ("repos", "root", "cache"):
                    os.makedirs(os.path.join(dnf, folder))
                with open(os.path.join(dnf, "repos/quarnel-mail.repo"), "w", encoding="utf-8") as repo_file:
                    repo_file.write(ours)
                with open(os.path.join(dnf, "repos/other.repo"), "w", encoding="utf-8") as repo_file:
                    repo_file.write(f"[other]\nname=Other\nbaseurl=file://{other}\nenabled=1\ngpgcheck=0\n")
                # dnf's own default, as on Fedora: Debian's dnf.conf skips
                # unavailable repositories for every repository.
                resolved = subprocess.run(["dnf", "-y", f"--installroot={dnf}/root", "--releasever=1",
                                           "--setopt=skip_if_unavailable=False",
                                           f"--setopt=reposdir={dnf}/repos", f"--setopt=cachedir={dnf}/cache",
                                           "repoquery", "--queryformat", "%{name} %{version}", "other-app"],
                                          capture_output=True, text=True, timeout=300)
                print(f"$ dnf repoquery other-app ({reason})\n{resolved.stdout}{resolved.stderr}", file=sys.stderr)
                self.assertEqual(resolved.returncode == 0, succeeds, resolved.stderr)
                if succeeds:
                    self.assertEqual(resolved.stdout.strip().splitlines()[-1], "other-app 3.1")

    def alter_in_release(self):
        """One hash in the signed text changes, as a mirror that serves a
        forged index would change it."""
        path = os.path.join(self.repo, "apt/dists/stable/InRelease")
        with open(path, encoding="utf-8") as in_release:
            text = in_release.read()
        altered = re.sub(r"(?m)^( [0-9a-f])", lambda match: " " + ("0" if match[1][1] != "0" else "1"), text,
                         count=1)
        self.assertNotEqual(altered, text)
        with open(path, "w", encoding="utf-8") as in_release:
            in_release.write(altered)

    def print_layout(self):
        lines = []
        for folder, _, files in sorted(os.walk(self.repo)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                lines.append(f"{os.path.getsize(path):>10}  {os.path.relpath(path, self.repo)}")
        total = sum(int(line.split()[0]) for line in lines)
        print("repository layout:\n" + "\n".join(lines) + f"\n{total:>10}  in all", file=sys.stderr)


if __name__ == "__main__":
    tools = ("apt-get", "dpkg-query", "rpmkeys", "gpg", "gpgv", "apt-ftparchive", "createrepo_c", "rpmsign", "dnf",
             "rpm2cpio", "cpio", "rpmbuild")
    missing = [name for name in tools if shutil.which(name) is None]
    if missing:
        print(f"missing tools: {', '.join(missing)} (scripts/deps test installs them)", file=sys.stderr)
        sys.exit(1)
    unittest.main()
