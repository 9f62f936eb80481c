#!/usr/bin/env python3
"""Lets go of every key the X server holds down.

A test's key press into a window that closes on that very key (Ctrl+W,
Ctrl+Q) can end xdotool before it lets the keys go; the server then repeats
them into whatever window comes next. Usage: release_keys.py"""
import ctypes
import sys


def main():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    xtest = ctypes.cdll.LoadLibrary("libXtst.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 1
    held = (ctypes.c_char * 32)()
    x.XQueryKeymap(display, held)
    for index, byte in enumerate(held.raw):
        for bit in range(8):
            if byte & (1 << bit):
                xtest.XTestFakeKeyEvent(display, index * 8 + bit, 0, 0)
    x.XSync(display, 0)
    x.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
