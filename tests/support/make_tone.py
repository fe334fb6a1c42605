#!/usr/bin/env python3
"""Writes a PCM WAVE file of a sine tone: make_tone.py OUT RATE CHANNELS BITS MS HZ [LEVEL]."""
import math
import struct
import sys
import wave


def main():
    out, rate, channels, bits, ms, hz = sys.argv[1], *map(int, sys.argv[2:7])
    level = float(sys.argv[7]) if len(sys.argv) > 7 else 0.5
    frames = rate * ms // 1000
    data = bytearray()
    for i in range(frames):
        v = level * math.sin(2 * math.pi * hz * i / rate)
        for _ in range(channels):
            if bits == 8:
                data += struct.pack("<B", max(0, min(255, int(round(128 + 127 * v)))))
            else:
                data += struct.pack("<h", int(round(32767 * v)))
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(data))


if __name__ == "__main__":
    main()
