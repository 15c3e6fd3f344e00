"""What the art scripts share: the repository root they write into, the
writing of files, and the pixel rows of the image formats they make.

Pixels are ARGB integers, top row first."""

import os
import struct
import sys


def repository_root():
    """The folder named on the command line, or two folders above the scripts."""
    if len(sys.argv) > 1:
        return sys.argv[1]
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def write(path, data):
    """Writes bytes, making the folder first."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def write_text(path, text):
    """Writes text with '\\n' line ends, making the folder first."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as out:
        out.write(text)


def bottom_up(width, height, pixels, alpha=True):
    """The pixels as B, G, R (and A) bytes, bottom row first, rows unpadded."""
    data = bytearray()
    for y in range(height - 1, -1, -1):
        for p in pixels[y * width:(y + 1) * width]:
            data += bytes((p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF))
            if alpha:
                data.append((p >> 24) & 0xFF)
    return bytes(data)


def tga_bytes(width, height, pixels):
    """Uncompressed true colour, 32 bits, 8 alpha bits, bottom-left origin."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x08)
    return header + bottom_up(width, height, pixels)
