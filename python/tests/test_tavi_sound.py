"""The Python module against the built library, as its users meet it: files made by sox and
ffmpeg read as soundfile reads them and counted against ffmpeg, arrays, ranges, saves, plays
recorded through the capture output, errors as OSErrors, and one call at a time on a wave."""
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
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


def read_capture(path):
    """The capture output's file (32-bit float, or 16-bit PCM): (rate, frames x channels)."""
    data, pos, fmt, body = Path(path).read_bytes(), 12, None, b""
    while pos + 8 <= len(data):
        chunk, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        if chunk == b"data":
            body = data[pos + 8:pos + 8 + length]
        pos += 8 + length + (length & 1)
    tag, channels, rate, _, align, bits = fmt
    body = body[:len(body) // align * align]
    samples = (np.frombuffer(body, "<f4") if tag in (3, 0xFFFE) and bits == 32
               else np.frombuffer(body, "<i2") / 32768.0)
    return rate, samples.reshape(-1, channels)


def heard_ms(path):
    """Milliseconds from the first to the last sample above -80 dBFS, in the first channel."""
    rate, frames = read_capture(path)
    loud = np.flatnonzero(np.abs(frames[:, 0]) > 1e-4)
    return 0.0 if loud.size == 0 else (loud[-1] - loud[0] + 1) * 1000 / rate


def level_db(path):
    """Each channel's RMS in dBFS over what was heard."""
    _, frames = read_capture(path)
    loud = np.flatnonzero(np.abs(frames).max(axis=1) > 1e-4)
    part = frames[loud[0]:loud[-1] + 1]
    return 20 * np.log10(np.sqrt((part ** 2).mean(axis=0)))


def run_python(script, capture=None, timeout=60):
    """Runs a script in a process of its own (the output is chosen once per process)."""
    env = dict(os.environ)
    if capture is not None:
        env["TAVI_AUDIO"] = f"capture:{capture}"
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=timeout)


def ffmpeg_frames(path):
    """How many frames ffmpeg decodes from the file's first audio stream."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=channels", "-of", "csv=p=0", str(path)],
                           capture_output=True, text=True, check=True)
    channels = int(probe.stdout.split(",")[0])
    decoded = subprocess.run(["ffmpeg", "-v", "quiet", "-i", str(path), "-map", "0:a:0", "-f",
                              "s16le", "-c:a", "pcm_s16le", "-"], capture_output=True, check=True)
    return len(decoded.stdout) // 2 // channels


class Reading(unittest.TestCase):
    def test_a_file_reads_as_the_stdlib_reads_it(self):
        with stdlib_wave.open(str(DEMO)) as peer:
            expected = np.frombuffer(peer.readframes(peer.getnframes()), "<i2")
            rate, channels = peer.getframerate(), peer.getnchannels()
        with tavi_sound.Wave.open(DEMO) as wave:
            self.assertEqual((wave.samplerate, wave.channels, wave.frames, len(wave)),
                             (rate, channels, len(expected), len(expected)))
            self.assertEqual((type(wave.frames + 1), repr(wave.frames)), (int, str(len(expected))))
            self.assertAlmostEqual(wave.duration, len(expected) / rate)
            np.testing.assert_array_equal(wave.frames(dtype="int16"), expected)
            np.testing.assert_array_equal(wave.frames(dtype="int16", always_2d=True)[:, 0],
                                          expected)
            # Ranges are slices: end-exclusive, negative from the end, and they join.
            np.testing.assert_array_equal(wave.frames(0, 2205, dtype="int16"), expected[:2205])
            np.testing.assert_array_equal(wave.frames(-100, dtype="int16"), expected[-100:])
            joined = np.concatenate([wave.frames(0, 11025, "int16"),
                                     wave.frames(11025, 22050, "int16")])
            np.testing.assert_array_equal(joined, expected[:22050])
            self.assertEqual(wave.frames(5000, 4000).shape, (0,))
            # The seconds form: 0.1 s at 22050 Hz is 2205 frames.
            np.testing.assert_array_equal(wave.seconds(0.1, 0.2, "int16"), expected[2205:4410])
        data, got_rate = tavi_sound.read(DEMO)
        self.assertEqual((data.dtype, data.shape, got_rate), (np.float64, (len(expected),), rate))
        np.testing.assert_array_equal(data, expected / 32768.0)

    def test_ranges_are_sample_exact_as_sox_trims(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "x44.wav"
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(path), "synth",
                            "1", "sine", "440", "sine", "660", "vol", "0.5"], check=True)

            def trim(*args):
                raw = subprocess.run(["sox", str(path), "-t", "s16", "-", "trim", *args],
                                     capture_output=True, check=True).stdout
                return np.frombuffer(raw, "<i2").reshape(-1, 2)
            with tavi_sound.Wave.open(path) as wave:
                for got, want in [(wave.frames(0, 4410, "int16"), trim("0", "4410s")),
                                  (wave.seconds(0, 0.1, "int16"), trim("0", "0.1")),
                                  (wave.frames(4410, 8820, "int16"), trim("4410s", "4410s")),
                                  (wave.seconds(0.99, dtype="int16"), trim("0.99"))]:
                    self.assertEqual(got.shape, want.shape)
                    np.testing.assert_array_equal(got, want)
                self.assertEqual(wave.frames, int(subprocess.run(
                    ["soxi", "-s", str(path)], capture_output=True, text=True).stdout))

    def test_sample_types_scale_as_soundfile_scales_them(self):
        # sox writes each type and converts it to 32-bit integers and to floats, the
        # conversions libsndfile (and so soundfile) makes.
        with tempfile.TemporaryDirectory() as tmp:
            for bits, encoding in [(8, "unsigned-integer"), (16, "signed-integer"),
                                   (24, "signed-integer"), (32, "floating-point")]:
                with self.subTest(bits=bits, encoding=encoding):
                    path = Path(tmp) / f"s{bits}.wav"
                    subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", "-b", str(bits), "-e",
                                    encoding, str(path), "synth", "0.25", "sine", "440",
                                    "sine", "220", "vol", "0.5"], check=True)
                    s32 = subprocess.run(["sox", str(path), "-t", "s32", "-"],
                                         capture_output=True, check=True).stdout
                    f32 = subprocess.run(["sox", str(path), "-t", "f32", "-"],
                                         capture_output=True, check=True).stdout
                    want32 = np.frombuffer(s32, "<i4").reshape(-1, 2)
                    wantf = np.frombuffer(f32, "<f4").reshape(-1, 2)
                    with tavi_sound.Wave.open(path) as wave:
                        got32 = wave.frames(dtype="int32")
                        self.assertEqual(got32.dtype, np.int32)
                        np.testing.assert_allclose(got32, want32, atol=128 if bits == 32 else 0)
                        np.testing.assert_allclose(wave.frames(dtype="float32"), wantf, atol=1e-7)
                        np.testing.assert_allclose(wave.frames(), wantf, atol=1e-7)
                        # Floats are rounded to 16 bits; integers keep their top 16 bits.
                        want16 = (np.clip(np.rint(wantf * 32768.0), -32768, 32767) if bits == 32
                                  else got32 >> 16).astype(np.int16)
                        np.testing.assert_array_equal(wave.frames(dtype="int16"), want16)
                        with self.assertRaises(ValueError):
                            wave.frames(dtype="int64")

    def test_every_codec_gives_every_frame_ffmpeg_decodes(self):
        # 30 s of each codec that the library decodes, made by ffmpeg (and GSM by sox), at the
        # rates whose frame sizes differ. AC-3 is left out until its decode keeps every frame.
        cases = [("pcm_s16le", "wav", 44100, 2), ("pcm_u8", "wav", 22050, 1),
                 ("pcm_s24le", "wav", 48000, 2), ("pcm_f32le", "wav", 32000, 1),
                 ("pcm_alaw", "wav", 8000, 1), ("pcm_mulaw", "wav", 8000, 2),
                 ("adpcm_ima_wav", "wav", 44100, 2), ("adpcm_ms", "wav", 32000, 2),
                 ("libmp3lame", "wav", 44100, 1), ("libmp3lame", "avi", 48000, 2),
                 ("libmp3lame", "wav", 32000, 2), ("adpcm_ima_wav", "avi", 22050, 1),
                 ("pcm_s16le", "avi", 48000, 2)]
        with tempfile.TemporaryDirectory() as tmp:
            for codec, container, rate, channels in cases:
                with self.subTest(codec=codec, container=container, rate=rate):
                    path = Path(tmp) / f"{codec}-{rate}.{container}"
                    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    f"sine=f=440:d=30:r={rate}", "-ac", str(channels),
                                    "-c:a", codec, str(path)], check=True)
                    self._every_frame(path)
            gsm = Path(tmp) / "gsm.wav"
            subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "gsm-full-rate",
                            str(gsm), "synth", "30", "sine", "440"], check=True)
            with self.subTest(codec="gsm"):
                self._every_frame(gsm)

    def _every_frame(self, path):
        want = ffmpeg_frames(path)
        with tavi_sound.Wave.open(path) as wave:
            self.assertEqual(wave.frames, want)
            self.assertEqual(wave.frames(dtype="int16", always_2d=True).shape,
                             (want, wave.channels))
            self.assertAlmostEqual(wave.duration, want / wave.samplerate)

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
                np.testing.assert_array_equal(wave.frames(dtype="int16"),
                                              np.full(800, 8, np.int16))


class Errors(unittest.TestCase):
    def test_what_gives_no_wave_is_an_os_error_that_says_why(self):
        with tempfile.TemporaryDirectory() as tmp:
            unknown = Path(tmp) / "unknown.wav"
            write_wav(unknown, 0x1234, 1, 8000, 8, b"\x55" * 800)
            text = Path(tmp) / "text.wav"
            text.write_text("hello\n")
            cases = [(Path(tmp) / "none.wav", FileNotFoundError, "No such file or directory"),
                     (Path(tmp), IsADirectoryError, "Is a directory"),
                     (unknown, tavi_sound.NoWave, "no decoder for format tag 0x1234"),
                     (text, tavi_sound.NoWave, "not a RIFF WAVE or AVI file")]
            for path, kind, reason in cases:
                with self.subTest(path=path.name):
                    for opener in (tavi_sound.Wave.open, tavi_sound.read):
                        with self.assertRaises(kind) as caught:
                            opener(path)
                        self.assertIsInstance(caught.exception, tavi_sound.NoWave)
                        self.assertIsInstance(caught.exception, OSError)
                        self.assertIn(reason, str(caught.exception))
            missing = Path(tmp) / "none.wav"
            with self.assertRaises(FileNotFoundError) as caught:
                tavi_sound.Wave.open(missing)
            self.assertEqual((caught.exception.errno, caught.exception.filename),
                             (2, str(missing)))
            d = tavi_sound.describe(unknown)
            self.assertEqual((d.playable, d.sample_rate, d.duration_ms, d.decoded,
                              d.wave_codec_name), (False, 8000, 100, False, ""))

    def test_statuses_are_os_errors_with_the_library_s_words(self):
        self.assertEqual(tavi_sound.status_words("$9436"), "the output refuses this sound format")
        self.assertIsNone(tavi_sound.status_words("$1234"))
        error = tavi_sound.TaviError("PlayRange", "$9436")
        self.assertIsInstance(error, OSError)
        self.assertEqual(str(error), "PlayRange failed: the output refuses this sound format ($9436)")

    def test_arguments_that_do_not_fit_their_c_type_are_refused(self):
        tone = np.zeros(800, np.int16)
        # 4 GiB + 16 bytes that take no memory: a broadcast view, refused before any copy.
        huge = np.broadcast_to(np.zeros(1, np.int16), (2**31 + 8,))
        with tavi_sound.Wave.from_array(tone, 8000) as wave, tempfile.TemporaryDirectory() as tmp:
            cases = [
                ("4 GiB + 16 B", OverflowError, lambda: tavi_sound.Wave.from_array(huge, 8000)),
                ("rate 2**32+8000", OverflowError,
                 lambda: tavi_sound.Wave.from_array(tone, 2**32 + 8000)),
                ("rate x frame size", OverflowError,
                 lambda: tavi_sound.Wave.from_array(np.zeros((8, 8), np.float64), 2**28)),
                ("rate -1", OverflowError, lambda: tavi_sound.Wave.from_array(tone, -1)),
                ("rate 8000.5", TypeError, lambda: tavi_sound.Wave.from_array(tone, 8000.5)),
                ("channels 2**16", OverflowError,
                 lambda: tavi_sound.Wave.from_array(np.zeros((1, 2**16), np.uint8), 8000)),
                ("offset_ms 2**40", OverflowError,
                 lambda: tavi_sound.Wave.from_array(tone, 8000, offset_ms=2**40)),
                ("open offset_ms 2**40", OverflowError,
                 lambda: tavi_sound.Wave.open(DEMO, offset_ms=2**40)),
                ("overview(2**32+1)", OverflowError, lambda: wave.overview(2**32 + 1)),
                ("overview end 2**31", OverflowError, lambda: wave.overview(10, 0, 2**31)),
                ("play start -2**31-1", OverflowError, lambda: wave.play(-2**31 - 1)),
                ("play end 2**31", OverflowError, lambda: wave.play(0, 2**31)),
                ("save 'a\\0b.wav'", ValueError, lambda: wave.save(Path(tmp) / "a\0b.wav")),
                ("open 'a\\0b.wav'", ValueError, lambda: tavi_sound.Wave.open("a\0b.wav")),
                ("int64 samples", ValueError,
                 lambda: tavi_sound.Wave.from_array(np.zeros(10, np.int64), 8000)),
                ("three dimensions", ValueError,
                 lambda: tavi_sound.Wave.from_array(np.zeros((2, 2, 2), np.int16), 8000)),
                ("volume 1.5", ValueError, lambda: setattr(wave, "volume", 1.5)),
                ("pan -2", ValueError, lambda: setattr(wave, "pan", -2)),
            ]
            for name, kind, call in cases:
                with self.subTest(name):
                    self.assertRaises(kind, call)
            self.assertEqual(os.listdir(tmp), [], "a refused save wrote a file")
        with self.assertRaises(tavi_sound.NoWave):
            tavi_sound.Wave.from_array(np.zeros((100, 9), np.int16), 8000)

    def test_the_companion_is_found_beside_the_library(self):
        library = os.environ["TAVI_SOUND_LIBRARY"]
        companion = os.environ["TAVI_DESCRIBE_LIBRARY"]
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink(library, Path(tmp) / "libtavi_sound.so.0")
            os.symlink(companion, Path(tmp) / "libtavi_describe.so.0")
            env = {k: v for k, v in os.environ.items() if k != "TAVI_DESCRIBE_LIBRARY"}
            env["TAVI_SOUND_LIBRARY"] = str(Path(tmp) / "libtavi_sound.so.0")
            script = ("import tavi_sound\n"
                      "print(tavi_sound.status_words('$9436'))\n"
                      "try:\n    tavi_sound.Wave.open('/no/such.wav')\n"
                      "except FileNotFoundError as e:\n    print(e.reason)\n")
            out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                                 text=True, check=True, timeout=30).stdout
            self.assertEqual(out, "the output refuses this sound format\n"
                                  "No such file or directory\n")

    def test_windows_looks_for_the_dlls_by_the_same_rules(self):
        from unittest import mock
        from tavi_sound import _native
        with mock.patch.object(sys, "platform", "win32"):
            names = [_native._file_name("tavi_sound"), _native._file_name("tavi_describe")]
            found = _native._candidates("TAVI_DESCRIBE_LIBRARY", names[1],
                                        "/opt/x/tavi_sound.dll")
        self.assertEqual(names, ["tavi_sound.dll", "tavi_describe.dll"])
        # Beside the library, then beside this module, then the loader's own search.
        here = str(Path(_native.__file__).resolve().parent / "tavi_describe.dll")
        order = [found.index(f) for f in ("/opt/x/tavi_describe.dll", here, "tavi_describe.dll")]
        self.assertEqual(order, sorted(order), found)
        self.assertFalse([f for f in found if "lib64" in f or f.endswith(".so.0")], found)
        self.assertEqual(_native._file_name("tavi_sound"),
                         "tavi_sound.dll" if sys.platform == "win32" else "libtavi_sound.so.0")


class FromArrays(unittest.TestCase):
    def test_every_sample_type_round_trips_in_either_byte_order(self):
        rng = np.random.default_rng(7)
        cases = [
            (np.uint8, rng.integers(0, 256, (1000, 1)), "int16",
             lambda a: ((a.astype(np.int16) - 128) << 8)),
            (np.int16, rng.integers(-32768, 32768, (1000, 2)), "int16", lambda a: a),
            (np.int32, rng.integers(-2**31, 2**31, (500, 2)), "int32", lambda a: a),
            (np.float32, rng.uniform(-1, 1, (800, 1)), "float32", lambda a: a),
            (np.float64, rng.uniform(-1, 1, (400, 2)), "float64", lambda a: a),
        ]
        for dtype, values, read_as, expect in cases:
            array = values.astype(dtype)
            for order in "<>":
                with self.subTest(dtype=np.dtype(dtype).name, order=order):
                    given = array.astype(array.dtype.newbyteorder(order))
                    with tavi_sound.Wave.from_array(given, 8000) as wave:
                        self.assertEqual((wave.channels, wave.frames),
                                         (array.shape[1], array.shape[0]))
                        np.testing.assert_array_equal(
                            wave.frames(dtype=read_as, always_2d=True), expect(array))

    def test_a_one_dimensional_array_is_mono(self):
        with tavi_sound.Wave.from_array(np.zeros(4410, np.int16), 44100) as wave:
            self.assertEqual((wave.channels, wave.info.duration_ms, wave.duration), (1, 100, 0.1))
            levels = wave.overview(50)
            self.assertEqual(levels.shape, (50,))
            self.assertTrue((levels == 128).all(), "silence has the level 128")

    def test_volume_and_pan_read_back(self):
        with tavi_sound.Wave.from_array(np.zeros(100, np.int16), 8000) as wave:
            self.assertEqual((wave.volume, wave.pan), (1.0, 0.0))
            for volume, pan in [(0.5, -0.5), (0.25, 1.0), (0.0, 0.3), (1.0, 0.0)]:
                wave.volume, wave.pan = volume, pan
                self.assertAlmostEqual(wave.volume, volume, delta=0.001)
                self.assertAlmostEqual(wave.pan, pan, delta=0.001)


class Saving(unittest.TestCase):
    def test_a_save_keeps_its_name_and_reads_back_with_the_stdlib(self):
        array = (np.sin(np.arange(2205) / 5) * 10000).astype(np.int16)
        with tempfile.TemporaryDirectory() as tmp, tavi_sound.Wave.from_array(array, 22050) as wave:
            for name in ["copy.tmp", "copy.wav", "noext"]:
                with self.subTest(name=name):
                    wave.save(Path(tmp) / name)
                    with stdlib_wave.open(str(Path(tmp) / name)) as peer:
                        back = np.frombuffer(peer.readframes(peer.getnframes()), "<i2")
                    np.testing.assert_array_equal(back, array)
            mask = os.umask(0)
            os.umask(mask)
            self.assertEqual(os.stat(Path(tmp) / "noext").st_mode & 0o777, 0o666 & ~mask)
            os.mkdir(Path(tmp) / "sub")
            for target, kind in [(Path(tmp) / "sub", IsADirectoryError),
                                 (str(Path(tmp) / "new") + "/", IsADirectoryError),
                                 (Path(tmp) / "no" / "such" / "x.wav", FileNotFoundError)]:
                with self.subTest(target=str(target)):
                    self.assertRaises(kind, wave.save, target)
            self.assertEqual(sorted(os.listdir(tmp)), ["copy.tmp", "copy.wav", "noext", "sub"])
            self.assertEqual(os.listdir(Path(tmp) / "sub"), [])

    def test_a_closed_wave_is_refused(self):
        wave = tavi_sound.Wave.from_array(np.zeros(100, np.int16), 8000)
        wave.close()
        wave.close()
        for call in (lambda: wave.info, lambda: wave.frames(), lambda: wave.play(),
                     lambda: wave.overview(4)):
            self.assertRaises(ValueError, call)


class OneCallAtATime(unittest.TestCase):
    def test_close_on_one_thread_waits_for_the_calls_of_others(self):
        # Without the wave's lock this is a use after free in ReadFrames/GetOverview.
        result = run_python("""
            import threading, numpy as np, tavi_sound
            tone = (np.sin(np.arange(44100 * 20) / 7) * 8000).astype(np.int16)
            outcomes = []
            def reader(wave, call):
                try:
                    while True:
                        call(wave)
                except ValueError as e:
                    outcomes.append(str(e))
            calls = [lambda w: w.frames(), lambda w: w.overview(4000),
                     lambda w: w.frames(100, 400000, "float32"), lambda w: w.info]
            for round in range(10):
                wave = tavi_sound.Wave.from_array(tone, 44100)
                threads = [threading.Thread(target=reader, args=(wave, c)) for c in calls]
                for t in threads: t.start()
                threading.Event().wait(0.02)
                wave.close()
                for t in threads: t.join()
            assert outcomes == ["the wave is closed"] * 40, outcomes
            print("ok")
            """)
        self.assertEqual((result.returncode, result.stdout), (0, "ok\n"), result.stderr[-3000:])


class Playing(unittest.TestCase):
    def test_a_range_is_heard_as_asked(self):
        with tempfile.TemporaryDirectory() as tmp:
            capture = Path(tmp) / "heard.wav"
            result = run_python("""
                import time, numpy as np, tavi_sound
                tone = (np.sin(np.arange(88200) / 7) * 8000).astype(np.int16)
                with tavi_sound.Wave.from_array(tone, 44100) as wave:
                    started = time.monotonic()
                    wave.play(0, 499, wait=True)
                    print("%.1f" % ((time.monotonic() - started) * 1000))
                """, capture)
            self.assertEqual(result.returncode, 0, result.stderr)
            heard = heard_ms(capture)
            self.assertGreaterEqual(heard, 499)
            self.assertLessEqual(heard, 505)
            # wait returns once it has been heard, not when the library's own rule would stop it
            # (885 ms).
            self.assertGreaterEqual(float(result.stdout), 499)
            self.assertLess(float(result.stdout), 750)

    def test_a_playback_can_be_waited_for_later_and_stopped(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ("waited", "p = wave.play(200, 700)\nassert p.is_playing()\n"
                           "assert p.wait(5)\nassert not p.is_playing()", 499, 505),
                ("stopped", "p = wave.play()\ntime.sleep(0.3)\np.stop()\n"
                            "assert not p.is_playing()", 290, 360),
                ("delayed", "p = wave.play(-300, 400)\nstarted = time.monotonic()\np.wait()\n"
                            "assert time.monotonic() - started > 0.69", 399, 405),
                ("to the end", "wave.play(1500).wait()", 499, 505),
                ("replaced", "first = wave.play(0, 1500)\ntime.sleep(0.1)\n"
                             "second = wave.play(1000, 1300)\nassert first.wait(1)\n"
                             "second.wait()", 399, 460),
            ]
            for name, body, low, high in cases:
                with self.subTest(name):
                    capture = Path(tmp) / f"{name.replace(' ', '_')}.wav"
                    result = run_python(
                        "import time, numpy as np, tavi_sound\n"
                        "tone = (np.sin(np.arange(88200) / 7) * 8000).astype(np.int16)\n"
                        "wave = tavi_sound.Wave.from_array(tone, 44100)\n" + body + "\n",
                        capture)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    heard = heard_ms(capture)
                    self.assertTrue(low <= heard <= high, f"heard {heard} ms")

    def test_volume_and_pan_are_heard(self):
        with tempfile.TemporaryDirectory() as tmp:
            levels = {}
            for name, setting in [("full", ""), ("half", "wave.volume = 0.5"),
                                  ("left", "wave.pan = -0.5")]:
                capture = Path(tmp) / f"{name}.wav"
                result = run_python(
                    "import numpy as np, tavi_sound\n"
                    "t = (np.sin(np.arange(48000) * 2 * np.pi * 440 / 48000) * 16000).astype(np.int16)\n"
                    "wave = tavi_sound.Wave.from_array(np.stack([t, t], 1), 48000)\n"
                    f"{setting}\nwave.play(0, 300, wait=True)\n", capture)
                self.assertEqual(result.returncode, 0, result.stderr)
                levels[name] = level_db(capture)
            np.testing.assert_allclose(levels["half"] - levels["full"], [-6.02, -6.02], atol=0.1)
            np.testing.assert_allclose(levels["left"] - levels["full"], [0.0, -6.02], atol=0.1)


if __name__ == "__main__":
    unittest.main()
