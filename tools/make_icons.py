#!/usr/bin/python3
"""Draws the application icon and writes the bundle icon files into icons/.

The icons are committed; run this again only to change the artwork:
    /usr/bin/python3 tools/make_icons.py icons
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def pixel(x, y, size):
    """RGBA of one pixel: a rounded violet-to-teal square holding a white ring with a tail."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    # Rounded square mask with a soft edge.
    r = 0.2
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    edge = r - math.hypot(dx, dy)
    alpha = max(0.0, min(1.0, edge * size + 0.5))
    if alpha <= 0.0:
        return (0, 0, 0, 0)
    t = (u + v) / 2
    red = int(124 * (1 - t) + 20 * t)
    green = int(58 * (1 - t) + 184 * t)
    blue = int(237 * (1 - t) + 166 * t)
    # Ring centred slightly up and left, and a tail towards the lower right.
    d = math.hypot(u - 0.47, v - 0.47)
    ring = abs(d - 0.22) < 0.065
    tail = abs((u - 0.62) - (v - 0.62)) < 0.07 and 0.58 < u < 0.8 and 0.58 < v < 0.8
    if ring or tail:
        red, green, blue = 255, 255, 255
    return (red, green, blue, int(alpha * 255))


def rgba_rows(size):
    return [bytes(c for x in range(size) for c in pixel(x, y, size)) for y in range(size)]


def png(size):
    raw = b"".join(b"\x00" + row for row in rgba_rows(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file whose entries are PNG images (allowed since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    """An ICNS file with PNG entries: ic07 (128), ic08 (256), ic09 (512)."""
    kinds = {128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "icons")
    out.mkdir(parents=True, exist_ok=True)
    sizes = {size: png(size) for size in (32, 128, 256, 512)}
    (out / "32x32.png").write_bytes(sizes[32])
    (out / "128x128.png").write_bytes(sizes[128])
    (out / "128x128@2x.png").write_bytes(sizes[256])
    (out / "icon.png").write_bytes(sizes[512])
    (out / "icon.ico").write_bytes(ico([(32, sizes[32]), (128, sizes[128]), (256, sizes[256])]))
    (out / "icon.icns").write_bytes(icns([(128, sizes[128]), (256, sizes[256]), (512, sizes[512])]))


if __name__ == "__main__":
    main()
