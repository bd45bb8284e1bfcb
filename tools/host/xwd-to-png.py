#!/usr/bin/env python3
"""Writes an xwd screen dump (ZPixmap, 24 or 32 bits per pixel, TrueColor) as
an RGB PNG, with nothing but the standard library.

usage: xwd-to-png.py <in.xwd> <out.png> [width height]
With a width and height, only that much of the top left corner is kept.
"""
import struct
import sys
import zlib


def main(source, target, keep_width=None, keep_height=None):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colours = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        sys.exit("xwd-to-png: only 24/32-bit ZPixmap dumps are read")
    step = bits_per_pixel // 8
    if keep_width:
        width, height = min(width, keep_width), min(height, keep_height)
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    offset = header_size + colours * 12
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        if step == 4:
            pixels = struct.unpack(order + "%dI" % width, line)
        else:
            pixels = [int.from_bytes(line[i:i + 3], "little" if order == "<" else "big") for i in range(0, len(line), 3)]
        row = bytearray(1 + width * 3)
        for x, p in enumerate(pixels):
            row[1 + 3 * x] = (p >> shifts[0]) & 0xFF
            row[2 + 3 * x] = (p >> shifts[1]) & 0xFF
            row[3 + 3 * x] = (p >> shifts[2]) & 0xFF
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(target, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    size = [int(v) for v in sys.argv[3:5]] or [None, None]
    main(sys.argv[1], sys.argv[2], *size)
