#!/usr/bin/env python3
"""Writes the seeds of the sound fuzzer into seeds/: short tones encoded by
oggenc (vorbis-tools), each behind the fuzzer's prefix (one byte: loop count
in bits 0-1 and the cursor step in bits 3-7, then 12 bytes per loop:
position, count, target as little-endian i32).

    make_seeds.py
"""

import math
import os
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def tone_wav(path, frames, channels, rate, hz):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        samples = bytearray()
        for f in range(frames):
            for c in range(channels):
                samples += struct.pack("<h", int(9000 * math.sin(2 * math.pi * hz * (c + 1) * f / rate)))
        w.writeframes(bytes(samples))


def encode(frames, channels, rate, hz):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "t.wav")
        ogg = os.path.join(work, "t.ogg")
        tone_wav(wav, frames, channels, rate, hz)
        subprocess.run(["oggenc", "-Q", "--serial", "1", "-q", "0", "-o", ogg, wav], check=True)
        with open(ogg, "rb") as f:
            return f.read()


def prefix(step, loops):
    out = bytes([len(loops) | (step << 3)])
    for position, count, target in loops:
        out += struct.pack("<iii", position, count, target)
    return out


def main():
    seeds = os.path.join(HERE, "seeds")
    os.makedirs(seeds, exist_ok=True)
    short = encode(400, 1, 8000, 700.0)
    stereo = encode(3000, 2, 11025, 500.0)
    items = {
        "static.bin": prefix(0, []) + short,
        "loop.bin": prefix(1, [(300, -1, 100)]) + short,
        "stereo-loops.bin": prefix(5, [(2000, 2, 500), (2500, 1, 2000)]) + stereo,
    }
    for name, data in items.items():
        with open(os.path.join(seeds, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
