#!/usr/bin/env python3
"""Makes the AppImage, the Debian package and the RPM package from a build
folder whose program is built, and puts them into one folder.

Usage: make_packages.py BUILD_DIR OUT_DIR [--repo-url URL --repo-key FILE]
                        [--next PROGRAM VERSION]

The build folder tells the rest (package_info.json, written when it is
configured). --repo-url and --repo-key name the package repository in place
of the build's QUARNEL_REPO_URL and QUARNEL_REPO_KEY. --next also makes, from
another program, the three packages of a later version into OUT_DIR/next/
(the update tests use them).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import re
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


def package_versions(version):
    """The CPack settings that carry VERSION: Debian and RPM write a SemVer
    pre-release with "~" so that it sorts before its release, and RPM allows
    no "-" at all (cmake/packaging.cmake does the same)."""
    deb = re.sub(r"^(\d+\.\d+\.\d+)-", r"\1~", version).replace("+", "~")
    return [f"CPACK_PACKAGE_VERSION={deb}", f"CPACK_DEBIAN_PACKAGE_VERSION={deb}",
            f"CPACK_RPM_PACKAGE_VERSION={deb.replace('-', '~')}"]


def make_system_packages(info, build, out, settings):
    """The .deb and the .rpm through cpack, with CPack settings NAME=VALUE."""
    made = []
    with tempfile.TemporaryDirectory(prefix="quarnel-cpack-") as staging:
        command = [info["cpack"], "-G", "DEB;RPM", "-B", staging, "--config",
                   os.path.join(build, "CPackConfig.cmake")]
        for setting in settings:
            command += ["-D", setting]
        run(command, "cpack")
        for package in glob.glob(os.path.join(staging, "*.deb")) + glob.glob(os.path.join(staging, "*.rpm")):
            target = os.path.join(out, os.path.basename(package))
            shutil.move(package, target)
            made.append(target)
    return made


def main():
    parser = argparse.ArgumentParser(description="Make the three packages from a build folder.")
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--repo-url")
    parser.add_argument("--repo-key")
    parser.add_argument("--next", nargs=2, metavar=("PROGRAM", "VERSION"))
    options = parser.parse_args()
    settings = []
    if options.repo_url:
        settings.append(f"CPACK_QUARNEL_REPO_URL={options.repo_url}")
    if options.repo_key:
        settings.append(f"CPACK_QUARNEL_REPO_KEY={os.path.abspath(options.repo_key)}")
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
        made += make_system_packages(info, options.build, options.out, settings)
        if options.next:
            program, version = options.next
            next_out = os.path.join(options.out, "next")
            os.makedirs(next_out, exist_ok=True)
            made.append(make_appimage(info, tree, os.path.join(next_out, appimage_name(info, version)), program))
            made += make_system_packages(info, options.build, next_out,
                                         settings + package_versions(version) +
                                         [f"CPACK_QUARNEL_PROGRAM={os.path.abspath(program)}"])
    for path in made:
        print(f"{os.path.getsize(path):>10}  {path}")


if __name__ == "__main__":
    main()
