"""What the package tests share: their arguments, the package files that
package.make left, unpacking one, and running the validators.
Arguments of every package test:
    PACKAGES_DIR APP_JSON APP_IDENTIFIER VERSION REPO_URL REPO_KEY
(REPO_URL and REPO_KEY: the repository the .deb and the .rpm were made for)"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PACKAGES_DIR, APP_JSON, IDENTIFIER, VERSION, REPO_URL, REPO_KEY = sys.argv[1:7]
del sys.argv[1:7]
with open(APP_JSON, encoding="utf-8") as config_file:
    CONFIG = json.load(config_file)
RECOMMENDED = ["xdg-utils", "bubblewrap", "xdg-dbus-proxy"]


def require_tools(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print(f"missing tools: {', '.join(missing)} (scripts/deps test installs them)", file=sys.stderr)
        sys.exit(1)


def the_package(pattern):
    found = glob.glob(os.path.join(PACKAGES_DIR, pattern))
    if len(found) != 1:
        raise AssertionError(f"expected one {pattern} in {PACKAGES_DIR}, found {found}")
    return found[0]


def unpack(package, root):
    """Unpacks a .deb or an .rpm into root, as the package manager would lay
    the files out."""
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        return
    os.makedirs(root, exist_ok=True)
    unpacked = subprocess.run(f"rpm2cpio '{package}' | cpio -idm --quiet", shell=True, cwd=root,
                              capture_output=True, text=True)
    if unpacked.returncode != 0:
        raise AssertionError(unpacked.stderr)


class UnpackedPackageTest(unittest.TestCase):
    """The tests of one package file (PATTERN in PACKAGES_DIR): cls.package
    names it, cls.root holds its files, unpacked once for the class into a
    throw-away folder cls.folder."""
    PATTERN = None

    @classmethod
    def setUpClass(cls):
        cls.package = the_package(cls.PATTERN)
        cls.folder = tempfile.mkdtemp(prefix="quarnel-package-test-")
        cls.root = os.path.join(cls.folder, "root")
        unpack(cls.package, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def read_packaged(self, path):
        with open(os.path.join(self.root, path.lstrip("/")), encoding="utf-8") as packaged:
            return packaged.read()


def repository_key():
    with open(REPO_KEY, encoding="ascii") as key_file:
        return key_file.read()


def debian_version(version):
    # A SemVer pre-release sorts before its release; Debian and RPM write "~".
    return re.sub(r"^(\d+\.\d+\.\d+)-", r"\1~", version).replace("+", "~")


def package_kind_of(program):
    """The last three letters of the one package-kind marker in program."""
    with open(program, "rb") as program_file:
        markers = re.findall(rb"QUARNEL-MAIL-BUNDLE-KIND([A-Z]{3})\0", program_file.read())
    return markers[0].decode() if len(markers) == 1 else markers


def validate_desktop_files(test, root):
    """desktop-file-validate and appstreamcli on the desktop entry and the
    metainfo under root; their outputs go to the test log."""
    entry = os.path.join(root, f"usr/share/applications/{IDENTIFIER}.desktop")
    metainfo = os.path.join(root, f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
    for command in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", metainfo]):
        checked = subprocess.run(command, capture_output=True, text=True)
        print(f"$ {' '.join(command[:-1])} {os.path.basename(command[-1])}\n{checked.stdout}{checked.stderr}",
              file=sys.stderr)
        test.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
    with open(metainfo, encoding="utf-8") as metainfo_file:
        test.assertIn(f'<release version="{VERSION}"', metainfo_file.read())


def run_without_display(program, home):
    """Starts the packaged program without a display: it gets as far as the
    toolkit and ends with the start-up failure (exit 101)."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "APPIMAGE")}
    environment["HOME"] = home
    environment["XDG_RUNTIME_DIR"] = home
    return subprocess.run([program], capture_output=True, text=True, env=environment, timeout=60)
