#!/usr/bin/env python3
"""Checks the built application icons: PNG sizes, and that icon.ico and
icon.icns hold well-formed PNG images of the sizes they claim."""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def png_size(data):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    width, height = struct.unpack(">II", data[16:24])
    check(data[24] == 8 and data[25] == 6, "PNG is not 8-bit RGBA")
    return width, height


def read(folder, name):
    with open(f"{folder}/{name}", "rb") as file:
        return file.read()


def check_pngs(folder):
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                       ("icon.png", 512)]:
        check(png_size(read(folder, name)) == (size, size), f"{name} is not {size}x{size}")


def check_ico(data):
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    check((reserved, kind) == (0, 1), "icon.ico: bad header")
    sizes = []
    for i in range(count):
        width, height, _, _, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        width, height = width or 256, height or 256
        check(offset + length <= len(data), f"icon.ico: entry {i} beyond the end")
        check(png_size(data[offset:offset + length]) == (width, height),
              f"icon.ico: entry {i} is not a {width}x{height} PNG")
        check((planes, bits) == (1, 32), f"icon.ico: entry {i} planes/bits")
        sizes.append(width)
    check(sizes == [16, 24, 32, 48, 64, 128, 256], f"icon.ico sizes {sizes}")


def check_icns(data):
    check(data[:4] == b"icns", "icon.icns: bad magic")
    check(struct.unpack(">I", data[4:8])[0] == len(data), "icon.icns: bad length")
    want = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic09": 512,
            b"ic10": 1024}
    seen = {}
    at = 8
    while at + 8 <= len(data):
        kind = data[at:at + 4]
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        check(length >= 8 and at + length <= len(data), f"icon.icns: bad element {kind}")
        if length < 8:
            break
        seen[kind] = png_size(data[at + 8:at + length])
        at += length
    check(at == len(data), "icon.icns: trailing bytes")
    check(seen == {k: (v, v) for k, v in want.items()}, f"icon.icns elements {seen}")


def main(folder):
    check_pngs(folder)
    check_ico(read(folder, "icon.ico"))
    check_icns(read(folder, "icon.icns"))
    for failure in failures:
        print(failure)
    print("icons: ok" if not failures else "icons: FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
