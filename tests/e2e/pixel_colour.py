#!/usr/bin/env python3
"""Prints the colour of one pixel of an X window as "#rrggbb".
Usage: pixel_colour.py WINDOW_ID X Y [WANTED SECONDS]
With WANTED and SECONDS, prints "watching" once it can look, then looks again
and again until the pixel has the wanted colour or the seconds have passed,
and prints the last colour seen: for what shows only for a moment, which a
new process per look can miss on a busy machine."""
import ctypes
import sys
import time

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


class Image(ctypes.Structure):
    # The leading fields of XImage, up to the pixel layout this needs.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def main():
    window, x_at, y_at = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XGetImage.restype = ctypes.POINTER(Image)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.POINTER(Image)]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    wanted, seconds = (sys.argv[4], float(sys.argv[5])) if len(sys.argv) > 5 else (None, 0)
    if wanted is not None:
        print("watching", flush=True)
    end = time.monotonic() + seconds
    while True:
        colour = pixel(x, display, window, x_at, y_at)
        if wanted is None or colour == wanted or time.monotonic() > end:
            break
        time.sleep(0.01)
    print(colour)


def pixel(x, display, window, x_at, y_at):
    image = x.XGetImage(display, window, x_at, y_at, 1, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        sys.exit("no image of that window")
    picture = image.contents
    if picture.bits_per_pixel != 32 or picture.byte_order != 0:
        sys.exit("a pixel layout other than 32 bits, least significant byte first")
    blue, green, red = picture.data[0], picture.data[1], picture.data[2]
    x.XDestroyImage(image)
    return "#%02x%02x%02x" % (red, green, blue)


if __name__ == "__main__":
    main()
