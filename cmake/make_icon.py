#!/usr/bin/env python3
"""Writes the executable's icon file from the icon rectangles in the window's art data header,
so Explorer and the taskbar show the icon the window draws: one image for each size Windows
asks for (small icons at 100-250 % scaling, the taskbar, the Explorer views), 32-bit with
alpha, the 256 one PNG-compressed as Windows Vista and later read it.

Each image is the 32 by 32 drawing scaled by area: a pixel takes the average of the drawing's
pixels it covers, so the 32 image is the drawing itself and the others stay sharp where the
drawing's edges fall on their pixel grid.

usage: make_icon.py <art_data.hpp> <out.ico>
"""
import re
import struct
import sys
import zlib

ART = 32
SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
PNG_FROM = 256  # sizes from here on are stored as PNG


def icon_rects(header_text):
    block = re.search(r"ICON_RECTS\{\{(.*?)\}\};", header_text, re.S)
    if not block:
        sys.exit("make_icon: no ICON_RECTS table in the header")
    rects = [tuple(int(v, 0) for v in m.groups()) for m in re.finditer(
        r"\{\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(0x[0-9A-Fa-f]{6})\s*\}", block.group(1))]
    if not rects:
        sys.exit("make_icon: the ICON_RECTS table is empty")
    return rects


def drawing(rects):
    """The 32 by 32 drawing as rows of (r, g, b, a), top row first."""
    pixels = [[(0, 0, 0, 0)] * ART for _ in range(ART)]
    for x1, y1, x2, y2, color in rects:
        for y in range(y1, y2):
            for x in range(x1, x2):
                pixels[y][x] = (color >> 16, (color >> 8) & 0xFF, color & 0xFF, 0xFF)
    return pixels


def spans(index, size):
    """The drawing's columns (or rows) that output pixel `index` covers, with their shares in
    units of 1/size of a drawing pixel (integers keep the sums exact)."""
    start, end = index * ART, (index + 1) * ART
    for cell in range(start // size, (end - 1) // size + 1):
        yield cell, min(end, (cell + 1) * size) - max(start, cell * size)


def scaled(art, size):
    """Rows of (r, g, b, a) at `size`, averaged with alpha weighting."""
    columns = [list(spans(x, size)) for x in range(size)]
    area = ART * ART  # the sum of an output pixel's shares
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r_sum = g_sum = b_sum = a_sum = 0
            for ay, wy in spans(y, size):
                for ax, wx in columns[x]:
                    r, g, b, a = art[ay][ax]
                    weight = wy * wx * a
                    r_sum, g_sum, b_sum = r_sum + weight * r, g_sum + weight * g, b_sum + weight * b
                    a_sum += weight
            color = tuple((c + a_sum // 2) // a_sum if a_sum else 0 for c in (r_sum, g_sum, b_sum))
            row.append(color + ((a_sum + area // 2) // area,))
        rows.append(row)
    return rows


def bmp_image(rows):
    """An icon image as Windows stores it: BITMAPINFOHEADER of double height, BGRA rows
    bottom-up, then a 1-bit AND mask (all 0: the alpha channel decides)."""
    size = len(rows)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    return header + xor + mask


def png_image(rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(images):
    """The .ico container: the directory, then each image (a size byte of 0 means 256)."""
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                                 offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def main():
    header, out = sys.argv[1], sys.argv[2]
    with open(header, encoding="utf-8") as f:
        art = drawing(icon_rects(f.read()))
    images = []
    for size in SIZES:
        rows = scaled(art, size)
        images.append((size, png_image(rows) if size >= PNG_FROM else bmp_image(rows)))
    with open(out, "wb") as f:
        f.write(icon_file(images))


if __name__ == "__main__":
    main()
