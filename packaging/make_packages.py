#!/usr/bin/env python3
"""Makes the AppImage, the Debian package and the RPM package from a build
folder whose program is built, and puts them into one folder.

Usage: make_packages.py BUILD_DIR OUT_DIR [--next PROGRAM VERSION]

The build folder tells the rest (package_info.json, written when it is
configured). --next also makes, from another program, the AppImage of a
later version into OUT_DIR/next/ (the update tests use that).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(message):
    print(f"make_packages: {message}", file=sys.stderr)
    sys.exit(1)


def run(command, what):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{what} failed:\n{done.stdout}\n{done.stderr}")


def make_appimage(info, tree, output, program=None):
    command = [sys.executable, os.path.join(HERE, "make_appimage.py"), "--runtime", info["runtime"],
               "--apprun", os.path.join(HERE, "AppRun"), "--tree", tree, "--identifier", info["identifier"],
               "--output", output]
    if program:
        command += ["--program", program]
    run(command, "making the AppImage")
    return output


def appimage_name(info, version):
    return f"{info['appimage_name']}-{version}-x86_64.AppImage"


def main():
    parser = argparse.ArgumentParser(description="Make the three packages from a build folder.")
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--next", nargs=2, metavar=("PROGRAM", "VERSION"))
    options = parser.parse_args()
    try:
        with open(os.path.join(options.build, "package_info.json"), encoding="utf-8") as info_file:
            info = json.load(info_file)
    except OSError as error:
        fail(f"{options.build} is not a configured build folder: {error}")
    os.makedirs(options.out, exist_ok=True)
    made = []
    with tempfile.TemporaryDirectory(prefix="quarnel-packages-") as work:
        tree = os.path.join(work, "tree")
        run([info["cmake"], "--install", options.build, "--prefix", tree, "--strip"], "installing")
        made.append(make_appimage(info, tree, os.path.join(options.out, appimage_name(info, info["version"]))))
        if options.next:
            program, version = options.next
            os.makedirs(os.path.join(options.out, "next"), exist_ok=True)
            made.append(make_appimage(info, tree, os.path.join(options.out, "next", appimage_name(info, version)),
                                      program))
        staging = os.path.join(work, "cpack")
        run([info["cpack"], "-G", "DEB;RPM", "-B", staging, "--config",
             os.path.join(options.build, "CPackConfig.cmake")], "cpack")
        for package in glob.glob(os.path.join(staging, "*.deb")) + glob.glob(os.path.join(staging, "*.rpm")):
            target = os.path.join(options.out, os.path.basename(package))
            shutil.move(package, target)
            made.append(target)
    for path in made:
        print(f"{os.path.getsize(path):>10}  {path}")


if __name__ == "__main__":
    main()
