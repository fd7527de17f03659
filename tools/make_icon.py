#!/usr/bin/env python3
"""Draws the front end's icon: a snowy peak under a night sky on a rounded
square, at 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels, each a 32-bit
PNG, gathered into one .ico. Standard library only, so it runs at build time
on every machine.

usage: make_icon.py OUT.ico [PNG_DIR]
"""
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)

SKY_TOP = (18, 32, 74)
SKY_LOW = (40, 118, 150)
ROCK = (54, 66, 92)
ROCK_FAR = (86, 104, 136)
SNOW = (244, 248, 255)
STAR = (255, 236, 170)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_rounded_square(x, y, r=0.2, m=0.02):
    lo, hi = m + r, 1 - m - r
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= r * r and m <= x <= 1 - m and m <= y <= 1 - m


def under_peak(x, y, apex_x, apex_y, half_width, base_y):
    if y > base_y or y < apex_y:
        return False
    w = half_width * (y - apex_y) / (base_y - apex_y)
    return abs(x - apex_x) <= w


def colour(x, y):
    """The colour at (x, y) in the unit square, or None outside the icon."""
    if not in_rounded_square(x, y):
        return None
    if y >= 0.80:
        return SNOW
    if under_peak(x, y, 0.40, 0.22, 0.46, 0.80):
        return SNOW if y < 0.22 + 0.16 + 0.04 * abs(((x * 14) % 2) - 1) else ROCK
    if under_peak(x, y, 0.72, 0.40, 0.36, 0.80):
        return SNOW if y < 0.40 + 0.09 else ROCK_FAR
    if (x - 0.78) ** 2 + (y - 0.20) ** 2 <= 0.06 ** 2:
        return STAR
    return mix(SKY_TOP, SKY_LOW, min(max((y - 0.05) / 0.75, 0), 1))


def draw(size):
    ss = 4 if size <= 64 else 2
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(ss):
                for sx in range(ss):
                    c = colour((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (ss * ss))))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = [(s, png(s, draw(s))) for s in SIZES]
    if len(sys.argv) == 3:
        os.makedirs(sys.argv[2], exist_ok=True)
        for s, blob in images:
            with open(os.path.join(sys.argv[2], "tundrel-%d.png" % s), "wb") as f:
                f.write(blob)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(ico(images))
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
