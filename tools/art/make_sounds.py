#!/usr/bin/env python3
"""Authors the demo game's sounds, deterministically, as Ogg Vorbis files
encoded by oggenc (Debian package vorbis-tools, see tools/setup.sh):

  PelboClone/sounds/lv1-1.ogg, .kvsound.xml   overground music: a one-bar
                                              intro, then four bars that loop
                                              for ever
  PelboClone/sounds/lv1-2.ogg, .kvsound.xml   underground music, the same form
  PelboClone/sounds/jump.ogg, .kvsound.xml    a rising chirp of 0.15 s: shorter
                                              than a quarter second and without
                                              loops, so it plays from a static
                                              buffer

The music's loop point sits on the last sample frame of the stream and jumps
back to the first frame after the intro. Everything is 22,050 Hz mono; the
synthesis is plain arithmetic, so the same PCM goes to the encoder every
time, and oggenc gets a fixed stream serial number.

Usage: make_sounds.py [repository root]   (default: two folders above this file)
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvart  # noqa: E402

RATE = 22050
BPM = 150
STEP = RATE * 60 // BPM // 2        # frames of one eighth note
BAR = 8 * STEP

# MIDI note numbers; 0 is a rest.
OVERGROUND_INTRO = [76, 76, 0, 76, 0, 72, 76, 0]
OVERGROUND_LOOP = [79, 0, 0, 0, 67, 0, 0, 0,
                   72, 0, 67, 0, 64, 0, 69, 71,
                   70, 69, 67, 76, 79, 81, 77, 79,
                   0, 76, 72, 74, 71, 0, 0, 0]
OVERGROUND_BASS = [48, 55, 48, 55, 53, 60, 55, 43]          # one per half bar
UNDERGROUND_INTRO = [60, 72, 57, 69, 58, 70, 0, 0]
UNDERGROUND_LOOP = [60, 72, 57, 69, 58, 70, 0, 0,
                    53, 65, 50, 62, 51, 63, 0, 0,
                    51, 50, 49, 48, 0, 63, 62, 61,
                    60, 0, 67, 0, 66, 0, 65, 0]
UNDERGROUND_BASS = [36, 36, 41, 41, 39, 39, 36, 36]


def frequency(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def square(phase):
    return 1.0 if phase % 1.0 < 0.5 else -1.0


def triangle(phase):
    p = phase % 1.0
    return 4.0 * p - 1.0 if p < 0.5 else 3.0 - 4.0 * p


def voice(notes, length, wave_shape, level, out, start):
    """Adds notes of length frames each, with a short attack and decay."""
    for i, note in enumerate(notes):
        if note == 0:
            continue
        f = frequency(note)
        base = start + i * length
        for n in range(length):
            envelope = min(1.0, n / 64.0) * max(0.0, 1.0 - n / length) ** 0.5
            out[base + n] += level * envelope * wave_shape(f * n / RATE)


def music(intro, melody, bass):
    frames = BAR + 4 * BAR
    out = [0.0] * frames
    voice(intro, STEP, square, 0.22, out, 0)
    voice(melody, STEP, square, 0.22, out, BAR)
    voice(bass[:2], BAR // 2, triangle, 0.30, out, 0)
    voice(bass, BAR // 2, triangle, 0.30, out, BAR)
    return out, BAR


def chirp():
    frames = RATE * 15 // 100
    out = [0.0] * frames
    phase = 0.0
    for n in range(frames):
        f = 300.0 + 900.0 * n / frames
        phase += f / RATE
        out[n] = 0.5 * min(1.0, n / 32.0) * (1.0 - n / frames) * square(phase)
    return out


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(round(s * 32767))))) for s in samples))


def encode(samples, ogg_path, serial):
    folder = tempfile.mkdtemp()
    try:
        wav_path = os.path.join(folder, "in.wav")
        write_wav(wav_path, samples)
        subprocess.run(["oggenc", "--quiet", "-q", "2", "-s", str(serial), "-o", ogg_path, wav_path], check=True)
    finally:
        shutil.rmtree(folder)


def sound_xml(name, volume, loop):
    out = ['<sound revision="1">', "  <volume_mult>%s</volume_mult>" % volume]
    if loop is None:
        out.append('  <loops count="0" />')
    else:
        position, target = loop
        out.append('  <loops count="1"><loop><position>%d</position><count>-1</count><target>%d</target></loop>'
                   "</loops>" % (position, target))
    out.append("  <encoded_file>.\\sounds\\%s.ogg</encoded_file>" % name)
    out.append("</sound>")
    return "\n".join(out) + "\n"


def main():
    if shutil.which("oggenc") is None:
        sys.exit("make_sounds.py: oggenc not found (Debian package vorbis-tools; tools/setup.sh installs it)")
    folder = os.path.join(kvart.repository_root(), "PelboClone", "sounds")
    os.makedirs(folder, exist_ok=True)
    songs = (("lv1-1", OVERGROUND_INTRO, OVERGROUND_LOOP, OVERGROUND_BASS, 11),
             ("lv1-2", UNDERGROUND_INTRO, UNDERGROUND_LOOP, UNDERGROUND_BASS, 12))
    for name, intro, melody, bass, serial in songs:
        samples, loop_start = music(intro, melody, bass)
        encode(samples, os.path.join(folder, name + ".ogg"), serial)
        kvart.write_text(os.path.join(folder, name + ".kvsound.xml"),
                         sound_xml(name, "0.8", (len(samples), loop_start)))
    encode(chirp(), os.path.join(folder, "jump.ogg"), 13)
    kvart.write_text(os.path.join(folder, "jump.kvsound.xml"), sound_xml("jump", "1.0", None))


if __name__ == "__main__":
    main()
