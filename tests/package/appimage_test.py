#!/usr/bin/env python3
"""The AppImage that package.make made: a type 2 AppImage (AppImage magic in
the ELF header, a SquashFS image behind the runtime) whose AppDir holds
AppRun, the program marked as an AppImage, the desktop entry, the icon and
.DirIcon; it is a few MB since it uses the system's GTK and WebKitGTK; and
started through the runtime without a display, the program inside ends with
the toolkit's start-up failure (exit 101).
Usage: appimage_test.py PACKAGES_DIR APP_JSON APP_IDENTIFIER VERSION"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from package_support import (CONFIG, IDENTIFIER, VERSION, package_kind_of, require_tools, run_without_display,
                             the_package, validate_desktop_files)


class AppImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.appimage = the_package("*-x86_64.AppImage")
        cls.folder = tempfile.mkdtemp(prefix="quarnel-appimage-test-")
        extracted = subprocess.run([cls.appimage, "--appimage-extract"], cwd=cls.folder, capture_output=True,
                                   text=True)
        if extracted.returncode != 0:
            raise AssertionError(extracted.stderr)
        cls.root = os.path.join(cls.folder, "squashfs-root")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_file_is_a_type_2_appimage_named_after_product_and_version(self):
        name = CONFIG["productName"].replace(" ", "_")
        self.assertEqual(os.path.basename(self.appimage), f"{name}-{VERSION}-x86_64.AppImage")
        with open(self.appimage, "rb") as appimage:
            head = appimage.read(16)
        self.assertEqual(head[:4], b"\x7fELF")
        self.assertEqual(head[8:11], b"AI\x02")
        self.assertTrue(os.access(self.appimage, os.X_OK))
        size = os.path.getsize(self.appimage)
        print(f"{os.path.basename(self.appimage)}: {size} bytes", file=sys.stderr)
        self.assertLess(size, 20 * 1024 * 1024)

    def test_appdir_holds_app_run_program_desktop_entry_and_icons(self):
        cases = [("AppRun", True), ("usr/bin/quarnel-mail", True), (f"{IDENTIFIER}.desktop", False),
                 (f"{IDENTIFIER}.png", False), (".DirIcon", False)]
        for relative, executable in cases:
            with self.subTest(path=relative):
                path = os.path.join(self.root, relative)
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.access(path, os.X_OK), executable)
        with open(os.path.join(self.root, ".DirIcon"), "rb") as icon:
            self.assertEqual(icon.read(8), b"\x89PNG\r\n\x1a\n")

    def test_program_is_marked_as_delivered_in_an_appimage(self):
        self.assertEqual(package_kind_of(os.path.join(self.root, "usr/bin/quarnel-mail")), "APP")

    def test_desktop_entry_and_metainfo_are_valid(self):
        validate_desktop_files(self, self.root)
        with open(os.path.join(self.root, f"{IDENTIFIER}.desktop")) as top, \
                open(os.path.join(self.root, f"usr/share/applications/{IDENTIFIER}.desktop")) as installed:
            self.assertEqual(top.read(), installed.read())

    def test_program_starts_through_the_runtime_and_fails_without_a_display(self):
        run = run_without_display(self.appimage, self.folder)
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("Failed to initialize gtk backend!: ", run.stderr)


if __name__ == "__main__":
    require_tools("desktop-file-validate", "appstreamcli")
    unittest.main()
