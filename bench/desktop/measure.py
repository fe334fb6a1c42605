#!/usr/bin/python3
"""What a listener meets on a desktop's sound server, beside paplay in the same runs, from a
recording of the default sink's monitor whose chunks are timed on CLOCK_MONOTONIC. Run by
run_desktop_bench.sh against a private server (PULSE_SERVER set).

  measure.py first TAVI HOST RUNS   time from exec (tavi play, paplay) or from the play call
                                    (the library in a host, after 0.3 s and after 6 s idle) to
                                    the first sample heard; medians
  measure.py gaps TAVI RUNS         a 10 s tone played by each with three busy processes per
                                    core: the silent gaps in it, per run
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

RATE = 48000
LOUD = 200


class Recorder:
    """parec of the default sink's monitor; each chunk kept with the time it arrived."""

    def __init__(self):
        self.chunks = []  # (arrival, first frame, samples of the left channel)
        self.frames = 0
        self.proc = subprocess.Popen(
            ["parec", "--latency-msec=5", "-d", "@DEFAULT_MONITOR@", "--format=s16le",
             f"--rate={RATE}", "--channels=2", "--raw"],
            stdout=subprocess.PIPE, bufsize=0)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        time.sleep(0.5)

    def _read(self):
        while True:
            data = self.proc.stdout.read(4 * 48)
            if not data:
                return
            now = time.monotonic()
            left = np.frombuffer(data[: len(data) // 4 * 4], dtype=np.int16)[0::2]
            self.chunks.append((now, self.frames, left))
            self.frames += len(left)

    def first_loud_after(self, t0):
        """When the first loud sample after t0 was captured (its chunk's arrival, less the
        frames that followed it in the chunk)."""
        for arrival, _, left in list(self.chunks):
            if arrival < t0:
                continue
            loud = np.nonzero(np.abs(left.astype(np.int32)) > LOUD)[0]
            if len(loud):
                return arrival - (len(left) - loud[0]) / RATE
        return None

    def samples_between(self, t0, t1):
        parts = [left for arrival, _, left in list(self.chunks) if t0 <= arrival <= t1]
        return np.concatenate(parts) if parts else np.zeros(0, dtype=np.int16)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def write_wav(path, seconds, kind):
    n = int(RATE * seconds)
    t = np.arange(n) / RATE
    if kind == "click":  # a square wave, loud from its first sample
        x = np.where((np.arange(n) // 24) % 2 == 0, 16000, -16000)
    else:
        x = 12000 * np.sin(2 * np.pi * 1000 * t)
    data = np.repeat(x.astype(np.int16), 2)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def first(tavi, host, runs, work):
    click = os.path.join(work, "click.wav")
    write_wav(click, 0.02, "click")
    rec = Recorder()
    env = dict(os.environ, TAVI_AUDIO="pulse")
    figures = {"tavi play (from exec)": [], "paplay (from exec)": [],
               "library, play 0.3 s after load": [], "library, play after 6 s idle": []}
    for _ in range(runs):
        for name, cmd in (("tavi play (from exec)", [tavi, "play", click, "-q"]),
                          ("paplay (from exec)", ["paplay", click])):
            time.sleep(0.3)
            t0 = time.monotonic()
            subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.1)
            at = rec.first_loud_after(t0)
            if at is not None:
                figures[name].append((at - t0) * 1000)
    for name, wait in (("library, play 0.3 s after load", 300),
                       ("library, play after 6 s idle", 6000)):
        count = runs if wait < 1000 else max(3, runs // 3)
        out = subprocess.run([host, "clicks", "20", str(wait), str(count)], env=env,
                             capture_output=True, text=True).stdout
        calls = [float(line.split()[1]) / 1000 for line in out.splitlines()
                 if line.startswith("play ")]
        time.sleep(0.1)
        for t0 in calls:
            at = rec.first_loud_after(t0)
            if at is not None and at - t0 < 1:
                figures[name].append((at - t0) * 1000)
    rec.stop()
    for name, values in figures.items():
        if values:
            print(f"  {name:36s} median {statistics.median(values):6.1f} ms"
                  f"  min {min(values):6.1f}  max {max(values):6.1f}  ({len(values)} runs)")
        else:
            print(f"  {name:36s} nothing heard")


def count_gaps(samples):
    """Silent runs of at least 0.5 ms inside the sound, and their lengths in ms."""
    loud = np.nonzero(np.abs(samples.astype(np.int32)) > LOUD)[0]
    if len(loud) < 2:
        return []
    inner = np.diff(loud)
    # A 1 kHz tone at 12000 stays above LOUD but for a frame or two at each zero crossing.
    return [d / RATE * 1000 for d in inner if d >= 24]


def gaps(tavi, runs, work):
    tone = os.path.join(work, "tone.wav")
    write_wav(tone, 10, "tone")
    cores = os.cpu_count() or 1
    players = (("tavi play", [tavi, "play", tone, "-q"]),
               ("paplay --latency-msec=10", ["paplay", "--latency-msec=10", tone]),
               ("paplay", ["paplay", tone]))
    rec = Recorder()
    env = dict(os.environ, TAVI_AUDIO="pulse")
    results = {name: [] for name, _ in players}
    for _ in range(runs):
        for name, cmd in players:
            busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                    for _ in range(3 * cores)]
            time.sleep(0.5)
            t0 = time.monotonic()
            subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)
            t1 = time.monotonic()
            for b in busy:
                b.kill()
            for b in busy:
                b.wait()
            found = count_gaps(rec.samples_between(t0, t1))
            results[name].append(found)
            time.sleep(0.5)
    rec.stop()
    print(f"  10 s tone, {3 * cores} busy processes ({cores} cores):")
    for name, per_run in results.items():
        counts = [len(g) for g in per_run]
        longest = max((max(g) for g in per_run if g), default=0)
        print(f"  {name:28s} gaps per run {counts}  median {statistics.median(counts)}"
              f"  longest {longest:.1f} ms")


def main():
    with tempfile.TemporaryDirectory() as work:
        if sys.argv[1] == "first":
            first(sys.argv[2], sys.argv[3], int(sys.argv[4]), work)
        else:
            gaps(sys.argv[2], int(sys.argv[3]), work)


if __name__ == "__main__":
    main()
