"""tavi_sound from Python: waves from files and arrays, played, read back, drawn and saved.

    import tavi_sound
    data, rate = tavi_sound.read("clip.wav")            # float64, as soundfile reads
    with tavi_sound.Wave.open("clip.wav") as wave:
        print(wave.samplerate, wave.channels, wave.frames, wave.duration)
        first = wave.frames(0, 4410, dtype="int16")     # frames 0..4409, end-exclusive
        wave.play(0, 500).wait()                        # the first 500 ms, heard and done

Every status of the library is raised as a TaviError, and a name that gives no wave as a NoWave
that says why (with the companion library, libtavi_describe); both are OSErrors, and a missing
file is a FileNotFoundError too. A wave takes one call at a time: each call holds the wave's
lock, so close() on one thread waits for a frames() on another.
"""
from __future__ import annotations

import ctypes
import dataclasses
import errno
import math
import operator
import os
import tempfile
import threading
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _native

__all__ = ["Wave", "Frames", "Playback", "WaveInfo", "Description", "TaviError", "NoWave", "describe",
           "read", "status_words"]
__version__ = "0.2.0"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
DType = Union[str, "np.dtype[Any]", type]


def status_words(status: str) -> Optional[str]:
    """The words for one of the library's status texts ("$9436"), or None."""
    if _native.companion is None:
        return None
    words = _native.companion.TaviStatusWords(status.encode())
    return words.decode() if words is not None else None


class TaviError(OSError):
    """A status of the library: `status` is its text ("$9436"), `words` what it means."""

    def __init__(self, operation: str, status: str):
        self.operation = operation
        self.status = status
        self.words = status_words(status)
        super().__init__(f"{operation} failed: {self.words} ({status})" if self.words
                         else f"{operation} failed: {status}")


class NoWave(OSError):
    """A name gave no wave; `reason` says why where the companion library can tell. A file that
    is missing, a directory or unreadable raises the matching OSError subclass as well."""

    def __init__(self, name: str, reason: Optional[str], code: Optional[int] = None):
        self.name = name
        self.reason = reason
        if code is not None:
            super().__init__(code, os.strerror(code), name)
        else:
            super().__init__(f"{name}: {reason or 'no wave'}")

    def __str__(self) -> str:
        return f"{self.name}: {self.reason or 'no wave (the library gives no reason)'}"


class _MissingFile(NoWave, FileNotFoundError):
    pass


class _Directory(NoWave, IsADirectoryError):
    pass


class _NoPermission(NoWave, PermissionError):
    pass


def _no_wave(name: bytes, reason: Optional[str]) -> NoWave:
    """The error for a name that gave no wave, of the OSError subclass its file's state says."""
    shown = os.fsdecode(name)
    try:
        if os.path.isdir(name):
            return _Directory(shown, reason or os.strerror(errno.EISDIR), errno.EISDIR)
        with open(name, "rb"):
            pass
    except FileNotFoundError:
        return _MissingFile(shown, reason or os.strerror(errno.ENOENT), errno.ENOENT)
    except PermissionError:
        return _NoPermission(shown, reason or os.strerror(errno.EACCES), errno.EACCES)
    except OSError:
        pass
    return NoWave(shown, reason)


@dataclasses.dataclass(frozen=True)
class WaveInfo:
    duration_ms: int
    buffer_bytes: int
    sample_rate: int
    channels: int
    bits_per_sample: int
    playing: bool


@dataclasses.dataclass(frozen=True)
class Description:
    """What a file holds, from its header (tavi_describe.h)."""
    playable: bool
    source: str
    codec_name: str
    encoding: str
    sample_rate: int
    channels: int
    channel_layout: str
    bits_per_sample: int
    data_bytes: int
    frames: int
    duration_ms: int
    reason: str
    warning: str
    # The wave that the library makes: the PCM that a compressed sound decodes to (decoded),
    # else the file's own format; 0 and "" when the library makes no wave of the format.
    decoded: bool
    wave_sample_rate: int
    wave_channels: int
    wave_bits_per_sample: int
    wave_codec_name: str


def _name(path: PathLike) -> bytes:
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte in the path")
    return name


def describe(path: PathLike) -> Description:
    """Describes a file from its header and says why it would give no wave; raises NoWave when
    there is no sound's header to describe, OSError without the companion library."""
    if _native.companion is None:
        raise OSError("libtavi_describe.so.0 cannot be loaded (set TAVI_DESCRIBE_LIBRARY)")
    d = _native.TaviDescription()
    d.size = ctypes.sizeof(d)
    name = _name(path)
    described = _native.companion.TaviDescribeFile(name, ctypes.byref(d))
    if described != 1:
        raise _no_wave(name, d.reason.decode(errors="replace") or None)
    return Description(bool(d.playable), d.source.decode(), d.codecName.decode(),
                       d.encoding.decode(), d.sampleRate, d.channels, d.channelLayout.decode(),
                       d.bitsPerSample, d.dataBytes, d.frames, d.durationMs,
                       d.reason.decode(errors="replace"), d.warning.decode(), bool(d.decoded),
                       d.waveSampleRate, d.waveChannels, d.waveBitsPerSample,
                       d.waveCodecName.decode())


def _check(operation: str, status: Optional[bytes]) -> None:
    if status is not None:
        raise TaviError(operation, status.decode(errors="replace"))


# The C types that arguments become: a value outside one is refused, never truncated.
_INT32 = ("a signed 32-bit number", -2**31, 2**31 - 1)
_UINT32 = ("an unsigned 32-bit number", 0, 2**32 - 1)
_UINT16 = ("an unsigned 16-bit number", 0, 2**16 - 1)


def _fit(what: str, value: Any, ctype: Tuple[str, int, int]) -> int:
    number = operator.index(value)  # a TypeError for floats and other non-integers
    words, low, high = ctype
    if not low <= number <= high:
        raise OverflowError(f"{what}={number} does not fit in {words} ({low}..{high})")
    return number


# Any non-null value stands for the host's window.
_WINDOW = ctypes.c_int(1)

# The sample types a wave holds and takes: (format tag, bits) for each little-endian dtype.
_TAGS = {("u", 1): (1, 8), ("i", 2): (1, 16), ("i", 4): (1, 32), ("f", 4): (3, 32),
         ("f", 8): (3, 64)}
# What frames() gives, as soundfile reads.
_READ_DTYPES = ("float64", "float32", "int32", "int16")


def _decode(raw: "np.ndarray[Any, Any]", tag: int, bits: int, dtype: str) -> "np.ndarray[Any, Any]":
    """Bytes of whole frames in the wave's format as `dtype`, scaled as libsndfile scales: an
    integer sample of n bits read as float is divided by 2**(n-1); integers are shifted to the
    width asked for; floats read as integers are multiplied by 2**(n-1) and clipped."""
    if tag == 3:
        values = raw.view("<f4" if bits == 32 else "<f8")
        if dtype in ("float64", "float32"):
            return values.astype(dtype)
        scale = 2.0 ** (31 if dtype == "int32" else 15)
        scaled = np.rint(values.astype(np.float64) * scale)
        return np.clip(scaled, -scale, scale - 1).astype(dtype)
    # Integers, left-aligned in 32 bits: the sample's top bit is bit 31.
    aligned: "np.ndarray[Any, Any]"
    if bits == 8:
        aligned = (raw.astype(np.int32) - 128) << 24
    elif bits == 16:
        aligned = raw.view("<i2").astype(np.int32) << 16
    elif bits == 24:
        wide = raw.reshape(-1, 3).astype(np.uint32)
        aligned = (wide[:, 0] << 8 | wide[:, 1] << 16 | wide[:, 2] << 24).view(np.int32)
    else:
        aligned = raw.view("<i4").astype(np.int32)
    if dtype == "int32":
        return aligned
    if dtype == "int16":
        return (aligned >> 16).astype(np.int16)
    return (aligned / 2.0 ** 31).astype(dtype)


class Frames(int):
    """A wave's number of frames (soundfile's `frames`) that reads them when called:
    wave.frames(start, stop, dtype="float64", always_2d=False) gives the frames start .. stop - 1
    (a slice: end-exclusive, negative counts from the end; default every frame of the sound) as
    float64, float32, int32 or int16, scaled as soundfile scales them; shape (frames,) for a
    mono sound unless always_2d, else (frames, channels)."""

    _wave: "Wave"

    def __new__(cls, count: int, wave: "Wave") -> "Frames":
        self = super().__new__(cls, count)
        self._wave = wave
        return self

    def __call__(self, start: int = 0, stop: Optional[int] = None, dtype: DType = "float64",
                 always_2d: bool = False) -> "np.ndarray[Any, Any]":
        return self._wave._frames(start, stop, dtype, always_2d)

    def __repr__(self) -> str:
        return int.__repr__(self)


class Playback:
    """A range playing on the output, as Wave.play started it: wait() for it to be heard,
    is_playing(), stop(). A range that ends before the sound does plays as a wave of its own
    frames, which the output stops at its last frame (the library's service tick would stop
    the wave's own buffer 250 to 375 ms after the end asked for)."""

    def __init__(self, source: "Wave", target: "Wave", start_ms: int, end_ms: int,
                 delay_s: float):
        self._source = source
        self._target = target  # the source itself, or the wave of the range's frames
        self._range = (start_ms, end_ms)
        self._delay_s = delay_s
        self._stop = threading.Event()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, name="tavi_sound playback",
                                        daemon=True)

    def _begin(self) -> None:
        """Plays now, or after the delay; the source's lock is held."""
        if self._delay_s == 0:
            self._target._play_now(*self._range)
        self._thread.start()

    def _current(self) -> bool:
        return self._source._current is self and self._target._wave is not None

    def _run(self) -> None:
        try:
            if self._delay_s > 0:
                if self._stop.wait(self._delay_s):
                    return
                with self._source._lock:
                    if not self._current():
                        return
                    self._target._play_now(*self._range)
            # The output stops the buffer at its last frame, once that has been heard.
            while not self._stop.wait(0.002):
                with self._source._lock:
                    if not self._current() or not self._target._playing():
                        return
        except (OSError, ValueError):
            pass
        finally:
            self._finish()

    def _finish(self) -> None:
        self._stop.set()
        if self._target is not self._source:
            self._target.close()
        self._done.set()

    def is_playing(self) -> bool:
        """True until the range has been heard (or stopped)."""
        return not self._done.is_set()

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the range has been heard; False if `timeout` seconds passed first."""
        return self._done.wait(timeout)

    def stop(self) -> None:
        """Stops the range now; nothing when it has ended or another play took its place."""
        with self._source._lock:
            if self._current():
                self._target._stop_range()
            self._stop.set()
        if self._thread.ident is not None:
            self._thread.join()


class Wave:
    """One wave of the library. Close it (or use it as a context manager) when done."""

    def __init__(self, pointer: "ctypes._Pointer[_native.WaveObject]", offset_ms: int = 0):
        self._wave: "Optional[ctypes._Pointer[_native.WaveObject]]" = pointer
        self._offset_ms = offset_ms
        # Every call into the library holds it; close() waits for the call in progress.
        self._lock = threading.RLock()
        self._current: Optional[Playback] = None

    # ---- making waves -------------------------------------------------------------------
    @classmethod
    def open(cls, path: PathLike, offset_ms: int = 0) -> "Wave":
        """A wave from a RIFF WAVE or AVI file (or a "WAV" resource of the host program)."""
        name = _name(path)
        offset = _fit("offset_ms", offset_ms, _INT32)
        pointer = _native.library.AudioOpenWave(offset, 0, name)
        if not pointer:
            reason = None
            if _native.companion is not None:
                try:
                    reason = describe(os.fsdecode(name)).reason or None
                except NoWave as error:
                    reason = error.reason
            raise _no_wave(name, reason)
        return cls(pointer, offset)

    @classmethod
    def from_array(cls, samples: "np.ndarray[Any, Any]", rate: int,
                   offset_ms: int = 0) -> "Wave":
        """A wave from an array of frames: shape (frames,) or (frames, channels), of uint8,
        int16, int32, float32 or float64 samples (either byte order), at `rate` frames per
        second."""
        array = np.asarray(samples)
        if array.ndim == 1:
            array = array.reshape(-1, 1)
        if array.ndim != 2:
            raise ValueError("samples: one row per frame, one column per channel")
        little = array.dtype.newbyteorder("<")
        key = (little.kind, little.itemsize)
        if key not in _TAGS:
            raise ValueError(f"samples of {array.dtype}: uint8, int16, int32, float32 or float64"
                             " are taken")
        tag, bits = _TAGS[key]
        # Checked before any copy: an array too big for the library is never copied.
        nbytes = _fit("the array's size in bytes", array.size * little.itemsize, _UINT32)
        channels = _fit("channels", array.shape[1], _UINT16)
        frame_bytes = _fit("bytes per frame", channels * little.itemsize, _UINT16)
        rate = _fit("rate", rate, _UINT32)
        offset = _fit("offset_ms", offset_ms, _INT32)
        per_second = _fit("bytes per second (rate x bytes per frame)", rate * frame_bytes,
                          _UINT32)
        fmt = _native.PCMWAVEFORMAT(tag, channels, rate, per_second, frame_bytes, bits)
        data = np.ascontiguousarray(array, dtype=little)
        pointer = _native.library.AudioLoadWave(offset, 0, ctypes.byref(fmt), nbytes,
                                                data.ctypes.data)
        if not pointer:
            raise NoWave("array", "the library refused its format or its size")
        return cls(pointer, offset)

    # ---- the wave -----------------------------------------------------------------------
    def _live(self) -> "ctypes._Pointer[_native.WaveObject]":
        if self._wave is None:
            raise ValueError("the wave is closed")
        return self._wave

    def _info(self) -> "_native.WaveInfo":
        with self._lock:
            wave = self._live()
            raw = _native.WaveInfo()
            _check("GetInfo", wave.contents.GetInfo(wave, ctypes.byref(raw)))
            return raw

    @property
    def info(self) -> WaveInfo:
        raw = self._info()
        return WaveInfo(raw.durationMs, raw.bufferBytes, raw.sampleRate, raw.channels,
                        raw.bitsPerSample, bool(raw.playing))

    @property
    def samplerate(self) -> int:
        """Frames per second."""
        return int(self._info().sampleRate)

    @property
    def channels(self) -> int:
        return int(self._info().channels)

    def _count(self) -> int:
        raw = self._info()
        frame_bytes = raw.channels * (raw.bitsPerSample // 8)
        return raw.bufferBytes // frame_bytes if frame_bytes else 0

    @property
    def frames(self) -> "Frames":
        """The number of frames in the sound, as soundfile's `frames`; called, the frames
        themselves: wave.frames(start, stop, dtype)."""
        return Frames(self._count(), self)

    def __len__(self) -> int:
        return self._count()

    @property
    def duration(self) -> float:
        """The length in seconds: frames / samplerate."""
        raw = self._info()
        return self._count() / raw.sampleRate if raw.sampleRate else 0.0

    # Volume and pan belong to the library, as its waves share them: setting them on one wave
    # applies them to it at once and to any other at its next play.
    @property
    def volume(self) -> float:
        """The amplitude factor, 0.0 (silent, -100 dB) .. 1.0 (full); 0.5 is -6.02 dB."""
        hundredths = math.floor(self._info().volume * 10001 / 2**32) - 10000
        return 0.0 if hundredths <= -10000 else 10 ** (hundredths / 2000)

    @volume.setter
    def volume(self, value: float) -> None:
        if not 0.0 <= value <= 1.0:
            raise ValueError(f"volume={value}: 0.0 .. 1.0 is taken")
        hundredths = max(-10000, round(2000 * math.log10(value))) if value > 0 else -10000
        self._set_volume_pan(volume=min(2**32 - 1, math.ceil((hundredths + 10000) * 2**32 / 10001)))

    @property
    def pan(self) -> float:
        """-1.0 (left) .. 0.0 (centre) .. 1.0 (right): the opposite channel's amplitude falls
        to 1 - |pan|, so -0.5 plays the right channel at half amplitude."""
        hundredths = math.floor(self._info().pan * 20001 / 2**32) - 10000
        if hundredths == 0:
            return 0.0
        side = 1.0 - (0.0 if abs(hundredths) >= 10000 else 10 ** (-abs(hundredths) / 2000))
        return -side if hundredths < 0 else side

    @pan.setter
    def pan(self, value: float) -> None:
        if not -1.0 <= value <= 1.0:
            raise ValueError(f"pan={value}: -1.0 .. 1.0 is taken")
        if value == 0:
            self._set_volume_pan(pan=0x80000000)
            return
        rest = 1.0 - abs(value)
        attenuation = min(10000, round(-2000 * math.log10(rest))) if rest > 0 else 10000
        hundredths = -attenuation if value < 0 else attenuation
        self._set_volume_pan(pan=min(2**32 - 1, math.ceil((hundredths + 10000) * 2**32 / 20001)))

    def _set_volume_pan(self, volume: Optional[int] = None, pan: Optional[int] = None) -> None:
        """Stores the library's volume and pan and applies them to this wave's buffer."""
        with self._lock:
            raw = self._info()
            wave = self._live()
            _check("SetVolumePan", wave.contents.SetVolumePan(
                wave, raw.volume if volume is None else volume, raw.pan if pan is None else pan))

    def _format(self) -> "_native.PCMWAVEFORMAT":
        """The buffer's format, as ReadPcm gives it."""
        with self._lock:
            wave = self._live()
            fmt = _native.PCMWAVEFORMAT()
            first = ctypes.c_uint8(0)
            count = ctypes.c_uint32(1)
            # The format comes with the first bytes; one is asked for.
            _check("ReadPcm", wave.contents.ReadPcm(wave, ctypes.byref(fmt), ctypes.byref(count),
                                                     ctypes.byref(first)))
            return fmt

    def _read(self, first: int, stop: int) -> Tuple["_native.PCMWAVEFORMAT",
                                                    "np.ndarray[Any, Any]"]:
        """The format and the bytes of frames first .. stop - 1 (inside the sound), as the
        buffer holds them. ReadFrames starts at the frame of a time: the read starts at the
        time whose frame is at or before `first`, and its destination's size ends it."""
        with self._lock:
            wave = self._live()
            fmt = self._format()
            rate = fmt.nSamplesPerSec
            if stop <= first or rate == 0:
                return fmt, np.zeros(0, dtype=np.uint8)
            from_ms = first * 1000 // rate
            while from_ms > 0 and int(from_ms * rate * 0.001) > first:
                from_ms -= 1
            start = int(from_ms * rate * 0.001)
            to_ms = _fit("the range's end in ms", -(-(stop - 1) * 1000 // rate) + 1, _INT32)
            buffer = np.zeros((stop - start) * fmt.nBlockAlign, dtype=np.uint8)
            _check("ReadFrames", wave.contents.ReadFrames(
                wave, _fit("the range's start in ms", from_ms, _INT32), to_ms,
                buffer.ctypes.data, _fit("the bytes to read", buffer.nbytes, _UINT32)))
            return fmt, buffer[(first - start) * fmt.nBlockAlign:]

    def _frames(self, start: int = 0, stop: Optional[int] = None, dtype: DType = "float64",
                always_2d: bool = False) -> "np.ndarray[Any, Any]":
        """The frames start .. stop - 1 (a slice: end-exclusive, negative counts from the
        end; default the whole sound, every frame) as float64, float32, int32 or int16,
        scaled as soundfile scales them. Shape (frames,) for a mono sound unless always_2d,
        else (frames, channels)."""
        name = np.dtype(dtype).name
        if name not in _READ_DTYPES:
            raise ValueError(f"dtype={name!r}: one of {', '.join(_READ_DTYPES)}")
        with self._lock:
            first, last, _ = slice(start, stop).indices(self._count())
            last = max(first, last)
            fmt, raw = self._read(first, last)
        values = _decode(raw, 3 if fmt.wFormatTag == 3 else 1, fmt.wBitsPerSample, name)
        values = values.reshape(-1, fmt.nChannels)
        return values if always_2d or fmt.nChannels != 1 else values[:, 0]

    def seconds(self, start: float = 0.0, stop: Optional[float] = None,
                dtype: DType = "float64", always_2d: bool = False) -> "np.ndarray[Any, Any]":
        """frames() from `start` to `stop` seconds: frames round(start x rate) up to, not with,
        round(stop x rate)."""
        rate = self.samplerate
        return self._frames(round(start * rate), None if stop is None else round(stop * rate),
                            dtype, always_2d)

    def overview(self, columns: int, start_ms: int = 0,
                 end_ms: Optional[int] = None) -> "np.ndarray[Any, Any]":
        """The library's mean level of each of `columns` columns over start_ms .. end_ms, both
        taken (128 is silence; every channel counts in each column)."""
        count = _fit("columns", columns, _UINT32)
        start = _fit("start_ms", start_ms, _INT32)
        with self._lock:
            end = _fit("end_ms", self.info.duration_ms if end_ms is None else end_ms, _INT32)
            levels = np.zeros(count, dtype=np.uint8)
            wave = self._live()
            _check("GetOverview", wave.contents.GetOverview(wave, start, end, count,
                                                            levels.ctypes.data))
            return levels

    # ---- playing ------------------------------------------------------------------------
    def play(self, start_ms: int = 0, end_ms: Optional[int] = None,
             wait: bool = False) -> Playback:
        """Plays start_ms up to end_ms (end-exclusive; default: to the sound's end) on the
        output (TAVI_AUDIO chooses it) and gives its Playback; with `wait`, returns once the
        range has been heard. A negative start_ms waits that long first."""
        start = _fit("start_ms", start_ms, _INT32)
        with self._lock:
            raw = self._info()
            rate = raw.sampleRate
            sound_ms = self._count() * 1000 / rate if rate else 0.0
            end = (math.ceil(sound_ms) - self._offset_ms) if end_ms is None else end_ms
            end = _fit("end_ms", end, _INT32)
            # The range in the sound's own time.
            heard_from = max(0, start) + self._offset_ms
            heard_to = end + self._offset_ms
            if heard_to <= heard_from or heard_from < 0 or heard_from >= sound_ms:
                raise ValueError(f"the range {start_ms} .. {end} ms is empty or outside the "
                                 f"sound of {sound_ms:.0f} ms")
            self._end_playback()
            if heard_to >= sound_ms:
                target, played = self, (max(0, start), end)
            else:
                target, played = self._range_wave(heard_from, heard_to), (0, heard_to)
            # The window, the library's volume and pan, and the service timer for the buffer.
            target._attach()
            playback = Playback(self, target, *played, delay_s=max(0, -start) / 1000)
            self._current = playback
            try:
                playback._begin()
            except BaseException:
                self._current = None
                playback._finish()
                raise
        if wait:
            playback.wait()
        return playback

    def _range_wave(self, from_ms: int, to_ms: int) -> "Wave":
        """A wave of the frames from from_ms up to to_ms: the frames of the times before
        to_ms."""
        rate = self.samplerate
        fmt, data = self._read(from_ms * rate // 1000, -(-to_ms * rate // 1000))
        # ReadPcm names PCM of an extensible record 0xFFFE: the plain tag says the same.
        if fmt.wFormatTag not in (1, 3):
            fmt.wFormatTag = 1
        pointer = _native.library.AudioLoadWave(0, 0, ctypes.byref(fmt), data.nbytes,
                                                data.ctypes.data)
        if not pointer:
            raise NoWave("range", "the library refused a wave of the range's frames")
        return Wave(pointer)

    def _end_playback(self) -> None:
        """Ends the current playback (the lock is held)."""
        current, self._current = self._current, None
        if current is None:
            return
        try:
            current._target._stop_range()
        except ValueError:
            pass  # its range wave closed as it ended
        current._stop.set()
        if current._thread.ident is not None and current._thread is not threading.current_thread():
            # Its thread takes the lock to end: let it go by.
            self._lock.release()
            try:
                current._thread.join()
            finally:
                self._lock.acquire()
        else:
            current._finish()

    def _attach(self) -> None:
        with self._lock:
            wave = self._live()
            _check("Attach", wave.contents.Attach(wave, ctypes.addressof(_WINDOW)))

    def _play_now(self, start_ms: int, end_ms: int) -> None:
        with self._lock:
            wave = self._live()
            _check("PlayRange", wave.contents.PlayRange(wave, start_ms, end_ms))

    def _stop_range(self) -> None:
        with self._lock:
            wave = self._live()
            _check("PlayRange", wave.contents.PlayRange(wave, 0, 0))

    def _playing(self) -> bool:
        return bool(self._info().playing)

    def stop(self) -> None:
        """Stops whatever the wave plays and its service timer."""
        with self._lock:
            self._end_playback()
            wave = self._live()
            _check("Detach", wave.contents.Detach(wave))

    # ---- saving and closing -------------------------------------------------------------
    def save(self, path: PathLike) -> None:
        """Saves as a RIFF WAVE file under the name given; a directory is refused."""
        target = _name(path)
        if target.endswith(b"/") or os.path.isdir(target):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fsdecode(target))
        # The library names what it saves NAME.WAV: it saves under such a name beside the
        # target, which then takes the target's place.
        fd, temporary = tempfile.mkstemp(prefix=b".tavi-save-", suffix=b".WAV",
                                         dir=os.path.dirname(target) or b".")
        os.close(fd)
        try:
            with self._lock:
                wave = self._live()
                _check("SaveAs", wave.contents.SaveAs(wave, temporary))
            try:
                mode = os.stat(target).st_mode & 0o7777
            except FileNotFoundError:
                mask = os.umask(0)
                os.umask(mask)
                mode = 0o666 & ~mask
            os.chmod(temporary, mode)
            os.replace(temporary, target)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise

    def close(self) -> None:
        """Releases the wave, once any call on another thread has returned."""
        with self._lock:
            if self._wave is None:
                return
            self._end_playback()
            wave, self._wave = self._wave, None
            _check("Close", wave.contents.Close(wave))

    def __enter__(self) -> "Wave":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def read(path: PathLike, start: int = 0, stop: Optional[int] = None, dtype: DType = "float64",
         always_2d: bool = False) -> Tuple["np.ndarray[Any, Any]", int]:
    """(data, samplerate) of a file, as soundfile.read gives them: frames start .. stop - 1."""
    with Wave.open(path) as wave:
        return wave._frames(start, stop, dtype, always_2d), wave.samplerate
