#!/usr/bin/env python3
"""Draws the program's icon (a white cross on a teal disc) and writes it as RGBA PNG files.

Run from this folder; the PNG files are committed beside it and installed with the client.
"""
import sys
from pathlib import Path

# The PNG writer of the program's other pictures.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "platform" / "pictures"))
from make_pictures import write_png  # noqa: E402

SAMPLES = 4  # per axis, for smooth edges
DISC = (0, 128, 128)
CROSS = (255, 255, 255)


def colour_at(x, y):
    """Colour and coverage (0 or 1) of a point of the unit square."""
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy > 0.47**2:
        return None
    in_bar = lambda a, b: abs(a) < 0.09 and abs(b) < 0.30
    return CROSS if in_bar(dx, dy) or in_bar(dy, dx) else DISC


def icon(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            hits = [
                colour_at((x + (i + 0.5) / SAMPLES) / size, (y + (j + 0.5) / SAMPLES) / size)
                for i in range(SAMPLES)
                for j in range(SAMPLES)
            ]
            inside = [c for c in hits if c]
            if not inside:
                row += bytes(4)
                continue
            rgb = [round(sum(c[k] for c in inside) / len(inside)) for k in range(3)]
            row += bytes(rgb) + bytes([round(255 * len(inside) / len(hits))])
        rows.append(bytes(row))
    return rows


for size in (48, 128):
    write_png(f"velorum-{size}.png", size, icon(size))
