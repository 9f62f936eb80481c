#!/usr/bin/env python3
"""Makes an AppImage (type 2) from an installed tree.

Usage: make_appimage.py --runtime RUNTIME --apprun APPRUN --tree PREFIX
                        --identifier ID --output FILE [--program PROGRAM]

PREFIX is what `cmake --install --prefix PREFIX --strip` left: bin/, share/.
The AppDir gets it as usr/, plus AppRun, the desktop entry ID.desktop, the
icon ID.png (256 px) and .DirIcon at its top; --program puts another
executable in place of usr/bin/quarnel-mail. The program's package-kind
marker is set to APP. The AppDir is packed with mksquashfs (zstd, every file
owned by root, times from SOURCE_DATE_EPOCH when set) and appended to the
runtime, whose ELF header gets the AppImage magic "AI\\x02" at offset 8.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from set_package_kind import set_kind  # noqa: E402

PROGRAM = "quarnel-mail"
MAGIC_OFFSET = 8
MAGIC = b"AI\x02"


def fail(message):
    print(f"make_appimage: {message}", file=sys.stderr)
    sys.exit(1)


def make_appdir(options, appdir):
    shutil.copytree(options.tree, os.path.join(appdir, "usr"), symlinks=True)
    program = os.path.join(appdir, "usr", "bin", PROGRAM)
    if options.program:
        shutil.copyfile(options.program, program)
        subprocess.run(["strip", "--strip-unneeded", program], check=True)
        os.chmod(program, 0o755)
    set_kind(program, b"APP")
    shutil.copyfile(options.apprun, os.path.join(appdir, "AppRun"))
    os.chmod(os.path.join(appdir, "AppRun"), 0o755)
    shutil.copyfile(os.path.join(appdir, "usr", "share", "applications", f"{options.identifier}.desktop"),
                    os.path.join(appdir, f"{options.identifier}.desktop"))
    icon = os.path.join(appdir, "usr", "share", "icons", "hicolor", "256x256", "apps", f"{options.identifier}.png")
    shutil.copyfile(icon, os.path.join(appdir, f"{options.identifier}.png"))
    shutil.copyfile(icon, os.path.join(appdir, ".DirIcon"))
    for root, folders, files in os.walk(appdir):
        for name in folders:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                os.chmod(path, 0o755 if os.access(path, os.X_OK) else 0o644)


def pack(appdir, image):
    command = ["mksquashfs", appdir, image, "-noappend", "-all-root", "-comp", "zstd",
               "-Xcompression-level", "15", "-quiet", "-no-progress"]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        command += ["-mkfs-time", epoch, "-all-time", epoch]
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        fail(f"mksquashfs failed: {made.stderr.strip()}")


def main():
    parser = argparse.ArgumentParser(description="Make an AppImage from an installed tree.")
    for name in ("--runtime", "--apprun", "--tree", "--identifier", "--output"):
        parser.add_argument(name, required=True)
    parser.add_argument("--program")
    options = parser.parse_args()
    if shutil.which("mksquashfs") is None:
        fail("mksquashfs is not installed (Debian package squashfs-tools)")
    with open(options.runtime, "rb") as runtime_file:
        runtime = bytearray(runtime_file.read())
    if runtime[:4] != b"\x7fELF":
        fail(f"{options.runtime} is not an ELF executable")
    runtime[MAGIC_OFFSET:MAGIC_OFFSET + len(MAGIC)] = MAGIC

    with tempfile.TemporaryDirectory(prefix="quarnel-appdir-") as work:
        appdir = os.path.join(work, "AppDir")
        make_appdir(options, appdir)
        image = os.path.join(work, "image.squashfs")
        pack(appdir, image)
        partial = options.output + ".part"
        with open(partial, "wb") as output, open(image, "rb") as image_file:
            output.write(runtime)
            shutil.copyfileobj(image_file, output)
        os.chmod(partial, 0o755)
        os.replace(partial, options.output)
    print(options.output)


if __name__ == "__main__":
    main()
