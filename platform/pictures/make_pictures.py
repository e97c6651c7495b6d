#!/usr/bin/env python3
"""Draws the small embedded pictures (triangles) and writes them as RGBA PNG files.

Run from this folder; the PNG files are committed beside it and embedded through pictures.qrc.
"""
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def inside(px, py, tri):
    (ax, ay), (bx, by), (cx, cy) = tri
    d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
    d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
    d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def triangle(width, height, tri, rgb):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            hits = sum(
                inside(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES, tri)
                for i in range(SAMPLES)
                for j in range(SAMPLES)
            )
            row += bytes(rgb) + bytes([round(255 * hits / SAMPLES**2)])
        rows.append(bytes(row))
    return rows


def write_png(path, width, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, len(rows), 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    write_png("menu_tr.png", 18, triangle(18, 10, ((9, 0), (0, 10), (18, 10)), (160, 160, 160)))
    write_png("sort_up.png", 16, triangle(16, 16, ((8, 3), (2, 13), (14, 13)), (0, 0, 0)))
    write_png("sort_down.png", 16, triangle(16, 16, ((2, 3), (14, 3), (8, 13)), (64, 64, 64)))
    write_png("sort_none.png", 16, [bytes(16 * 4)] * 16)
