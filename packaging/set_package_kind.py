#!/usr/bin/env python3
"""Rewrites the package-kind marker compiled into the program, so that one
build serves the AppImage, the Debian and the RPM package.
Usage: set_package_kind.py PROGRAM APP|DEB|RPM"""
import sys

PREFIX = b"QUARNEL-MAIL-BUNDLE-KIND"
KINDS = (b"APP", b"DEB", b"RPM", b"MSI", b"NSS")


def set_kind(path, kind):
    if kind not in KINDS:
        raise ValueError(f"unknown package kind {kind.decode()}")
    with open(path, "rb") as program:
        data = program.read()
    places = _marker_places(data)
    if len(places) != 1:
        raise ValueError(f"{path}: expected one package-kind marker, found {len(places)}")
    at = places[0] + len(PREFIX)
    with open(path, "r+b") as program:
        program.seek(at)
        program.write(kind)


def _marker_places(data):
    places, at = [], data.find(PREFIX)
    while at >= 0:
        end = at + len(PREFIX)
        if data[end:end + 3] in KINDS and data[end + 3:end + 4] == b"\0":
            places.append(at)
        at = data.find(PREFIX, at + 1)
    return places


if __name__ == "__main__":
    try:
        set_kind(sys.argv[1], sys.argv[2].encode())
    except (IndexError, OSError, ValueError) as error:
        print(f"set_package_kind: {error}", file=sys.stderr)
        sys.exit(1)
