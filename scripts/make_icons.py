#!/usr/bin/env python3
"""Draws the programs' icons (setup/setup.ico, launcher/launcher.ico, launcher/launcher_small.ico).

Each icon holds 32x32 and 16x16 images, 32 bits per pixel with alpha, stored as DIBs. Run it again
only to change the pictures; the .ico files it writes are committed.
"""
import math
import os
import struct
import sys


def dib(size, pixel):
    rows = []
    for y in range(size - 1, -1, -1):  # DIB rows go bottom-up
        row = b""
        for x in range(size):
            r, g, b, a = pixel(x + 0.5, y + 0.5, size)
            row += bytes((b, g, r, a))
        rows.append(row)
    mask_row = b"\x00" * (((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


def ico(path, sizes, pixel):
    images = [dib(s, pixel) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def setup_pixel(x, y, size):
    """A blue box with a white arrow pointing down into it."""
    u, v = x / size, y / size
    if 0.12 <= u <= 0.88 and 0.45 <= v <= 0.9:
        if 0.12 <= u <= 0.88 and 0.45 <= v <= 0.52:
            return (20, 60, 140, 255)
        return (40, 110, 200, 255)
    if 0.42 <= u <= 0.58 and 0.08 <= v <= 0.42:
        return (250, 250, 250, 255)
    if v > 0.3 and v <= 0.62 and abs(u - 0.5) <= (0.62 - v) * 0.8:
        return (250, 250, 250, 255)
    return (0, 0, 0, 0)


def bolt_pixel(background):
    def pixel(x, y, size):
        u, v = x / size - 0.5, y / size - 0.5
        if math.hypot(u, v) > 0.46:
            return (0, 0, 0, 0)
        # a lightning bolt: two slanted bars
        if (-0.02 <= u + v * 0.45 <= 0.12 and -0.36 <= v <= 0.04) or \
           (-0.12 <= u + v * 0.45 <= 0.02 and -0.04 <= v <= 0.36):
            return (255, 220, 40, 255)
        return background + (255,)
    return pixel


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ico(os.path.join(root, "setup", "setup.ico"), [32, 16], setup_pixel)
    ico(os.path.join(root, "launcher", "launcher.ico"), [32, 16], bolt_pixel((30, 140, 80)))
    ico(os.path.join(root, "launcher", "launcher_small.ico"), [16], bolt_pixel((30, 140, 80)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
