#!/usr/bin/env python3
"""Packs PNG images into the icon containers of other desktops.

    pack_icons.py ico OUTPUT PNG...
    pack_icons.py icns OUTPUT TYPE=PNG...

Both containers accept PNG data as it is, so the images are stored unchanged.
"""
import struct
import sys


def png_size(data, path):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit(f"{path}: not a PNG file")
    return struct.unpack(">II", data[16:24])


def read(path):
    with open(path, "rb") as file:
        return file.read()


def pack_ico(paths):
    images = [read(path) for path in paths]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for path, data in zip(paths, images):
        width, height = png_size(data, path)
        if width > 256 or height > 256:
            raise SystemExit(f"{path}: ICO images are at most 256 pixels wide")
        # A size byte of 0 stands for 256.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def pack_icns(pairs):
    body = b""
    for pair in pairs:
        kind, _, path = pair.partition("=")
        if len(kind) != 4:
            raise SystemExit(f"{pair}: the element type must have four letters")
        data = read(path)
        png_size(data, path)
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    if len(argv) < 4 or argv[1] not in ("ico", "icns"):
        raise SystemExit(__doc__)
    packed = pack_ico(argv[3:]) if argv[1] == "ico" else pack_icns(argv[3:])
    with open(argv[2], "wb") as file:
        file.write(packed)


if __name__ == "__main__":
    main(sys.argv)
