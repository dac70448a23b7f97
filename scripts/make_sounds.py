#!/usr/bin/env python3
"""Makes the program's event sounds (data/sounds/*.wav) from the note tables below.

    scripts/make_sounds.py [OUT_DIR]

Each sound is a few short sine notes with soft edges, 8000 Hz 16-bit mono, peaking about 14 dB
below full scale so that it sits under speech. This script is their source: change a table and
run it again; the files are committed so that a build needs no Python.
"""
import math
import os
import struct
import sys
import wave

RATE = 8000
PEAK = 0.2  # about -14 dBFS

# name: [(frequency in Hz, or 0 for a pause, milliseconds), ...]
SOUNDS = {
    "join": [(523.25, 70), (783.99, 110)],                 # up a fifth: someone came in
    "leave": [(783.99, 70), (523.25, 110)],                # down a fifth: someone went
    "moved": [(659.25, 50), (783.99, 50), (1046.5, 90)],   # a quick arpeggio: you changed rooms
    "muted": [(440.0, 60), (0, 20), (329.63, 90)],         # down, low: microphone off
    "unmuted": [(329.63, 60), (0, 20), (440.0, 90)],       # up, low: microphone on
    "talk-on": [(1174.66, 25)],                            # a tick: push-to-talk pressed
    "talk-off": [(880.0, 25)],                             # a lower tick: released
    "lost": [(523.25, 110), (440.0, 110), (349.23, 170)],  # falling minor: connection lost
    "back": [(523.25, 80), (659.25, 80), (783.99, 140)],   # rising major: connected again
}


def note(freq, ms):
    n = int(RATE * ms / 1000)
    edge = min(int(RATE * 0.008), n // 2)  # 8 ms fades: no clicks
    out = []
    for i in range(n):
        gain = 1.0
        if i < edge:
            gain = i / edge
        elif i >= n - edge:
            gain = (n - 1 - i) / edge
        # A touch of the second harmonic makes small laptop speakers carry the note.
        x = math.sin(2 * math.pi * freq * i / RATE) + 0.25 * math.sin(4 * math.pi * freq * i / RATE)
        out.append(PEAK / 1.25 * gain * x if freq else 0.0)
    return out


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data", "sounds")
    os.makedirs(folder, exist_ok=True)
    for name, notes in SOUNDS.items():
        samples = [s for f, ms in notes for s in note(f, ms)]
        with wave.open(os.path.join(folder, name + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples))


if __name__ == "__main__":
    main()
