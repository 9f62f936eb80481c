#!/usr/bin/env python3
"""`cmake --install` into a throw-away prefix puts the program, its desktop
entry, its metainfo and its theme icons where the desktop looks for them.
Usage: install_tree_test.py CMAKE BUILD_DIR APP_IDENTIFIER"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD_DIR, IDENTIFIER = sys.argv[1:4]
del sys.argv[1:4]

THEME_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


class InstallTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="quarnel-install-test-")
        cls.result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix],
                                    capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def test_install_succeeds(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_files_are_in_place(self):
        cases = [
            ("the program", "bin/quarnel-mail"),
            ("the desktop entry", f"share/applications/{IDENTIFIER}.desktop"),
            ("the metainfo", f"share/metainfo/{IDENTIFIER}.metainfo.xml"),
            ("the scalable icon", f"share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg"),
        ] + [(f"the {size} px icon", f"share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")
             for size in THEME_SIZES]
        for what, relative in cases:
            with self.subTest(what):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        self.assertTrue(os.access(os.path.join(self.prefix, "bin/quarnel-mail"), os.X_OK))

    def test_icons_are_pngs_of_their_size(self):
        icons = glob.glob(os.path.join(self.prefix, "share/icons/hicolor/*/apps/*.png"))
        self.assertEqual(len(icons), len(THEME_SIZES))
        for icon in icons:
            with self.subTest(icon=os.path.relpath(icon, self.prefix)):
                with open(icon, "rb") as png:
                    header = png.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
                folder = os.path.basename(os.path.dirname(os.path.dirname(icon)))
                self.assertEqual(folder, f"{width}x{height}")

    def test_desktop_entry_starts_the_installed_program_and_names_the_icon(self):
        with open(os.path.join(self.prefix, f"share/applications/{IDENTIFIER}.desktop")) as entry:
            lines = entry.read().splitlines()
        self.assertTrue(any(line == "Exec=quarnel-mail" or line.startswith("Exec=quarnel-mail ")
                            for line in lines), lines)
        self.assertIn(f"Icon={IDENTIFIER}", lines)


if __name__ == "__main__":
    unittest.main()
