#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as PNG files and one multi-size Windows .ico.

    resources/icons/make-icon.py      (writes vantrel-<size>.png and vantrel.ico beside itself)

The mark: a dark blue rounded square, a camera lens ring and a white play triangle (the launcher
starts the vision runtime). Drawn with 4x4 supersampling so the small sizes stay clean.
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))

BACKGROUND = (22, 62, 122)
RING = (86, 190, 240)
TRIANGLE = (255, 255, 255)


def coverage(x, y):
    """Colour and opacity at (x, y) in a unit square."""
    # Rounded square
    r = 0.2
    qx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    qy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    if qx * qx + qy * qy > r * r:
        return None
    d = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
    # Play triangle pointing right, centred
    ax, ay, bx, by, cx, cy = 0.40, 0.30, 0.40, 0.70, 0.72, 0.50
    def side(px, py, qx_, qy_, rx, ry):
        return (px - rx) * (qy_ - ry) - (qx_ - rx) * (py - ry)
    s1 = side(x, y, ax, ay, bx, by)
    s2 = side(x, y, bx, by, cx, cy)
    s3 = side(x, y, cx, cy, ax, ay)
    if (s1 <= 0 and s2 <= 0 and s3 <= 0) or (s1 >= 0 and s2 >= 0 and s3 >= 0):
        return TRIANGLE
    if 0.33 <= d <= 0.42:
        return RING
    return BACKGROUND


def render(size, samples=4):
    """Rows of (r, g, b, a) for one size."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        hits += 1
                        acc = [a + b for a, b in zip(acc, c)]
            n = samples * samples
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit icon bitmap: BITMAPINFOHEADER of double height, bottom-up BGRA, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        encoded = png(rows)
        if size in (16, 32, 48, 256):
            with open(os.path.join(HERE, "vantrel-%d.png" % size), "wb") as out:
                out.write(encoded)
        # Windows reads the largest size as PNG, the others as bitmaps as every reader does.
        images.append((size, encoded if size == 256 else dib(rows)))
    ico = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        ico += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    ico += b"".join(data for _, data in images)
    with open(os.path.join(HERE, "vantrel.ico"), "wb") as out:
        out.write(ico)


if __name__ == "__main__":
    main()
