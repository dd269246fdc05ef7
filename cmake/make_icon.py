#!/usr/bin/env python3
"""Writes the executable's icon file (one 32x32 32-bit image) from the icon rectangles in the
window's art data header, so Explorer and the taskbar show the icon the window draws.

usage: make_icon.py <art_data.hpp> <out.ico>
"""
import re
import struct
import sys

SIZE = 32


def icon_rects(header_text):
    block = re.search(r"ICON_RECTS\{\{(.*?)\}\};", header_text, re.S)
    if not block:
        sys.exit("make_icon: no ICON_RECTS table in the header")
    rects = [tuple(int(v, 0) for v in m.groups()) for m in re.finditer(
        r"\{\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(0x[0-9A-Fa-f]{6})\s*\}", block.group(1))]
    if not rects:
        sys.exit("make_icon: the ICON_RECTS table is empty")
    return rects


def main():
    header, out = sys.argv[1], sys.argv[2]
    pixels = [[0] * SIZE for _ in range(SIZE)]
    with open(header, encoding="utf-8") as f:
        for x1, y1, x2, y2, color in icon_rects(f.read()):
            for y in range(y1, y2):
                for x in range(x1, x2):
                    pixels[y][x] = 0xFF000000 | color
    # BMP rows bottom-up, BGRA, then a 1-bit AND mask (all 0: the alpha channel decides).
    xor = b"".join(struct.pack("<I", p) for row in reversed(pixels) for p in row)
    mask = bytes(SIZE * 4)  # 32 bits per mask row, already 4-byte aligned
    bitmap_header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                                len(xor) + len(mask), 0, 0, 0, 0)
    image = bitmap_header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(directory + image)


if __name__ == "__main__":
    main()
