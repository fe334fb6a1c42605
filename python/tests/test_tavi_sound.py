"""The Python module against the built library: waves from files and arrays, read back,
drawn, saved, played on the capture output, and the library's reasons as exceptions."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave as stdlib_wave
from pathlib import Path

import numpy as np

import tavi_sound

SOURCE = Path(__file__).resolve().parents[2]
DEMO = SOURCE / "assets" / "demo.wav"


def write_wav(path, tag, channels, rate, bits, data):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def wav_seconds(path):
    """The length of a RIFF WAVE file of any encoding (the stdlib reads PCM only)."""
    data, pos, rate, align, size = Path(path).read_bytes(), 12, 0, 1, 0
    while pos + 8 <= len(data):
        chunk, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            rate, align = struct.unpack("<I", data[pos + 12:pos + 16])[0], data[pos + 20]
        if chunk == b"data":
            size = length
        pos += 8 + length + (length & 1)
    return size / align / rate


class FromFiles(unittest.TestCase):
    def test_a_file_reads_as_the_stdlib_reads_it(self):
        with stdlib_wave.open(str(DEMO)) as peer:
            expected = np.frombuffer(peer.readframes(peer.getnframes()), "<i2")
            rate, channels = peer.getframerate(), peer.getnchannels()
        with tavi_sound.Wave.open(DEMO) as wave:
            info = wave.info
            self.assertEqual((info.sample_rate, info.channels, info.bits_per_sample),
                             (rate, channels, 16))
            self.assertEqual(info.duration_ms, round(len(expected) * 1000 / rate))
            frames = wave.frames()
            self.assertEqual(frames.shape, (len(expected), 1))
            np.testing.assert_array_equal(frames[:, 0], expected)
            # 0..99 ms takes both ends: frames 0..2182 at 22050 Hz.
            np.testing.assert_array_equal(wave.frames(0, 99)[:, 0], expected[:2183])

    def test_24_bit_frames_are_sox_s_samples(self):
        with tempfile.TemporaryDirectory() as tmp:
            path, raw = Path(tmp) / "s24.wav", Path(tmp) / "s24.raw"
            subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", "-b", "24", str(path), "synth",
                            "0.05", "sine", "440", "sine", "220", "vol", "-1"], check=True)
            subprocess.run(["sox", str(path), "-t", "s32", str(raw)], check=True)
            expected = (np.fromfile(raw, "<i4") >> 8).reshape(-1, 2)
            with tavi_sound.Wave.open(path) as wave:
                np.testing.assert_array_equal(wave.frames(), expected)

    def test_what_gives_no_wave_says_why(self):
        with tempfile.TemporaryDirectory() as tmp:
            unknown = Path(tmp) / "unknown.wav"
            write_wav(unknown, 0x1234, 1, 8000, 8, b"\x55" * 800)
            text = Path(tmp) / "text.wav"
            text.write_text("hello\n")
            cases = [(Path(tmp) / "none.wav", "No such file or directory"),
                     (unknown, "no decoder for format tag 0x1234"),
                     (text, "not a RIFF WAVE or AVI file"),
                     (Path(tmp), "Is a directory")]
            for path, reason in cases:
                with self.subTest(path=path.name):
                    with self.assertRaises(tavi_sound.NoWave) as caught:
                        tavi_sound.Wave.open(path)
                    self.assertIn(reason, str(caught.exception))
            d = tavi_sound.describe(unknown)
            self.assertEqual((d.playable, d.sample_rate, d.duration_ms, d.decoded,
                              d.wave_codec_name), (False, 8000, 100, False, ""))

    def test_a_compressed_file_opens_as_the_pcm_it_decodes_to(self):
        with tempfile.TemporaryDirectory() as tmp:
            alaw = Path(tmp) / "alaw.wav"
            # 0xd5 is A-law's smallest positive step: 8 in 16-bit PCM.
            write_wav(alaw, 6, 1, 8000, 8, b"\xd5" * 800)
            d = tavi_sound.describe(alaw)
            self.assertEqual((d.playable, d.codec_name, d.sample_rate, d.duration_ms, d.decoded,
                              d.wave_sample_rate, d.wave_channels, d.wave_bits_per_sample,
                              d.wave_codec_name),
                             (True, "pcm_alaw", 8000, 100, True, 8000, 1, 16, "pcm_s16le"))
            with tavi_sound.Wave.open(alaw) as wave:
                info = wave.info
                self.assertEqual((info.sample_rate, info.channels, info.bits_per_sample,
                                  info.duration_ms), (8000, 1, 16, 100))
                np.testing.assert_array_equal(wave.frames()[:, 0], np.full(800, 8, np.int16))


class FromArrays(unittest.TestCase):
    def test_every_sample_type_round_trips(self):
        rng = np.random.default_rng(7)
        cases = [
            (np.uint8, rng.integers(0, 256, (1000, 1))),
            (np.int16, rng.integers(-32768, 32768, (1000, 2))),
            (np.int32, rng.integers(-2**31, 2**31, (500, 2))),
            (np.float32, rng.uniform(-1, 1, (800, 1))),
            (np.float64, rng.uniform(-1, 1, (400, 2))),
        ]
        for dtype, values in cases:
            with self.subTest(dtype=np.dtype(dtype).name):
                array = values.astype(dtype)
                with tavi_sound.Wave.from_array(array, 8000) as wave:
                    np.testing.assert_array_equal(wave.frames(), array)
                    self.assertEqual(wave.info.channels, array.shape[1])

    def test_a_one_dimensional_array_is_mono(self):
        with tavi_sound.Wave.from_array(np.zeros(4410, np.int16), 44100) as wave:
            self.assertEqual((wave.info.channels, wave.info.duration_ms), (1, 100))
            levels = wave.overview(50)
            self.assertEqual(levels.shape, (50,))
            self.assertTrue((levels == 128).all(), "silence has the level 128")

    def test_refused_arrays(self):
        for array, rate in [(np.zeros(10, np.int64), 8000), (np.zeros((2, 2, 2), np.int16), 8000)]:
            with self.subTest(dtype=array.dtype.name, ndim=array.ndim):
                with self.assertRaises(ValueError):
                    tavi_sound.Wave.from_array(array, rate)
        with self.assertRaises(tavi_sound.NoWave):
            tavi_sound.Wave.from_array(np.zeros((100, 9), np.int16), 8000)


class Saving(unittest.TestCase):
    def test_a_save_reads_back_with_the_stdlib(self):
        array = (np.sin(np.arange(2205) / 5) * 10000).astype(np.int16)
        with tempfile.TemporaryDirectory() as tmp, tavi_sound.Wave.from_array(array, 22050) as wave:
            wave.save(Path(tmp) / "copy.tmp")
            with stdlib_wave.open(str(Path(tmp) / "copy.WAV")) as peer:
                back = np.frombuffer(peer.readframes(peer.getnframes()), "<i2")
            np.testing.assert_array_equal(back, array)
            with self.assertRaises(tavi_sound.TaviError) as caught:
                wave.save(Path(tmp) / "no" / "such" / "x.wav")
            self.assertEqual(caught.exception.status, "$9411")
            self.assertIn("cannot be created", str(caught.exception))

    def test_a_closed_wave_is_refused(self):
        wave = tavi_sound.Wave.from_array(np.zeros(100, np.int16), 8000)
        wave.close()
        wave.close()
        with self.assertRaises(ValueError):
            wave.info


class Statuses(unittest.TestCase):
    def test_words_come_from_the_library(self):
        self.assertEqual(tavi_sound.status_words("$9436"), "the output refuses this sound format")
        self.assertIsNone(tavi_sound.status_words("$1234"))
        error = tavi_sound.TaviError("PlayRange", "$9436")
        self.assertEqual(str(error), "PlayRange failed: the output refuses this sound format ($9436)")


class Playing(unittest.TestCase):
    def test_a_range_plays_on_the_capture_output(self):
        # The output is chosen once per process, so the play runs in a process of its own.
        with tempfile.TemporaryDirectory() as tmp:
            capture = Path(tmp) / "heard.wav"
            script = ("import numpy as np, tavi_sound\n"
                      "w = tavi_sound.Wave.from_array((np.ones(8000) * 8000).astype(np.int16), 8000)\n"
                      "w.play(0, 300, wait=True)\n"
                      "w.close()\n")
            env = dict(os.environ, TAVI_AUDIO=f"capture:{capture}")
            subprocess.run([sys.executable, "-c", script], env=env, check=True, timeout=30)
            seconds = wav_seconds(capture)
            self.assertGreaterEqual(seconds, 0.3)
            self.assertLess(seconds, 0.7)


if __name__ == "__main__":
    unittest.main()
