#!/usr/bin/env python3
"""Draws the logo mark (a "V" on a dark rounded tile) into public/ as PNG files.

Standard library only, so the icons can be rebuilt on any machine:
    python3 scripts/make_icons.py
The output is deterministic; re-running it leaves the committed files unchanged.
"""

import struct
import zlib
from pathlib import Path

BACKGROUND = (0x07, 0x09, 0x0D)
ACCENT_TOP = (0x6E, 0xA8, 0xFF)
ACCENT_BOTTOM = (0x3B, 0x6B, 0xF5)
CORNER_RADIUS = 0.22  # of the tile's side
SUPERSAMPLES = 4  # per axis, for anti-aliased edges

# The "V" as one polygon in unit coordinates (x right, y down).
V_OUTLINE = [
    (0.17, 0.25),
    (0.355, 0.25),
    (0.5, 0.575),
    (0.645, 0.25),
    (0.83, 0.25),
    (0.5, 0.80),
]

OUTPUTS = {"favicon.png": 32, "logo-256.png": 256}


def inside_polygon(x: float, y: float, poly: list[tuple[float, float]]) -> bool:
    inside = False
    j = len(poly) - 1
    for i, (xi, yi) in enumerate(poly):
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_tile(x: float, y: float) -> bool:
    r = CORNER_RADIUS
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def lerp(a: tuple[int, ...], b: tuple[int, ...], t: float) -> tuple[float, ...]:
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def render(size: int) -> bytes:
    rows = bytearray()
    n = SUPERSAMPLES
    for py in range(size):
        rows.append(0)  # PNG filter type "none" for this row
        for px in range(size):
            tile = mark = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_tile(x, y):
                        tile += 1
                        if inside_polygon(x, y, V_OUTLINE):
                            mark += 1
            if tile == 0:
                rows += bytes(4)
                continue
            t = (py + 0.5) / size
            accent = lerp(ACCENT_TOP, ACCENT_BOTTOM, t)
            colour = lerp(BACKGROUND, accent, mark / tile)
            alpha = tile / (n * n)
            rows += bytes(round(c) for c in colour) + bytes([round(alpha * 255)])
    return bytes(rows)


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(size: int) -> bytes:
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(render(size), 9))
        + chunk(b"IEND", b"")
    )


def main() -> None:
    public = Path(__file__).resolve().parent.parent / "public"
    public.mkdir(exist_ok=True)
    for name, size in OUTPUTS.items():
        (public / name).write_bytes(png(size))
        print(f"wrote public/{name} ({size}x{size})")


if __name__ == "__main__":
    main()
