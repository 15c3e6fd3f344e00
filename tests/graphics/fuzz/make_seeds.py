#!/usr/bin/env python3
"""Writes the fuzzer's seed images (small valid BMP, PNG and TGA files) into
the folder given, default seeds/ beside this script. Python stdlib only."""

import os
import struct
import sys
import zlib


def bmp24(w, h, pixels):
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            p = pixels[y * w + x]
            row += bytes((p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF))
        data += row + bytes(stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54) + info + bytes(data)


def bmp8(w, h, palette, indices):
    stride = (w + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytes(indices[y * w:(y + 1) * w])
        data += row + bytes(stride - len(row))
    pal = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0) for c in palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), 0, 0, len(palette), 0)
    offset = 54 + len(pal)
    return struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + info + pal + bytes(data)


def tga(w, h, bits, pixels, ident=b""):
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 0, 2, 0, 0, 0, 0, 0, w, h, bits, 8 if bits == 32 else 0)
    data = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            p = pixels[y * w + x]
            data += bytes((p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF))
            if bits == 32:
                data.append((p >> 24) & 0xFF)
    return header + ident + bytes(data)


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png(w, h, depth, colour, rows, extra=b"", interlace=0):
    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(out, exist_ok=True)
    four = [0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FF00FF]
    seeds = {
        "bmp24.bmp": bmp24(2, 2, four),
        "bmp24-odd.bmp": bmp24(3, 1, four[:3]),
        "bmp8.bmp": bmp8(3, 2, [0x102030, 0x405060], [0, 1, 0, 1, 1, 0]),
        "tga24.tga": tga(2, 2, 24, four, b"seed"),
        "tga32.tga": tga(2, 2, 32, four),
        "rgb.png": png(2, 2, 8, 2, [b"\xff\x00\x00\x00\xff\x00", b"\x00\x00\xff\xff\x00\xff"]),
        "rgba16.png": png(1, 1, 16, 6, [b"\x12\x34\x56\x78\x9a\xbc\xde\xf0"]),
        "palette-trns.png": png(4, 1, 2, 3, [b"\x1b"], chunk(b"PLTE", b"\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff")
                                 + chunk(b"tRNS", b"\x00\x80")),
        "grey.png": png(3, 3, 8, 0, [b"\x10\x20\x30", b"\x40\x50\x60", b"\x70\x80\x90"]),
        "grey-alpha.png": png(2, 1, 8, 4, [b"\x33\x44\x55\x66"]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
