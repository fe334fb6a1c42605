#!/usr/bin/env python3
"""Makes assets/demo.wav, the demo's sound: three plucked bass notes (A1, E2, A2) with a few
partials each, 22050 Hz, 16-bit mono, 1.5 s. Deterministic: the same bytes on every run."""
import math
import struct
import sys
import wave

RATE = 22050
NOTES = [(0.00, 55.0), (0.45, 82.41), (0.90, 110.0)]


def sample(t):
    v = 0.0
    for start, f in NOTES:
        dt = t - start
        if dt < 0:
            continue
        attack = min(1.0, dt / 0.004)
        decay = math.exp(-dt * 5.0)
        for k, a in ((1, 1.0), (2, 0.45), (3, 0.2), (5, 0.08)):
            v += attack * decay * a * math.sin(2 * math.pi * f * k * dt)
    return 0.42 * v


def main(out):
    frames = int(RATE * 1.5)
    data = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(32767 * sample(i / RATE))))))
                    for i in range(frames))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/demo.wav")
