"""tavi_sound from Python: waves from files and arrays, played, read back, drawn and saved.

    import tavi_sound
    with tavi_sound.Wave.open("clip.wav") as wave:
        print(wave.info)
        samples = wave.frames()          # numpy array, one column per channel
        wave.play(0, 500)

Every status of the library is raised as a TaviError whose message holds its words, and a file
that gives no wave as a NoWave that says why (with the companion library, libtavi_describe).
"""
from __future__ import annotations

import ctypes
import dataclasses
import os
import time
from typing import Optional, Union

import numpy as np

from . import _native

__all__ = ["Wave", "WaveInfo", "Description", "TaviError", "NoWave", "describe", "status_words"]
__version__ = "0.1.0"

PathLike = Union[str, "os.PathLike[str]"]


def status_words(status: str) -> Optional[str]:
    """The words for one of the library's status texts ("$9436"), or None."""
    if _native.companion is None:
        return None
    words = _native.companion.TaviStatusWords(status.encode())
    return words.decode() if words is not None else None


class TaviError(Exception):
    """A status of the library: `status` is its text ("$9436"), `words` what it means."""

    def __init__(self, operation: str, status: str):
        self.operation = operation
        self.status = status
        self.words = status_words(status)
        super().__init__(f"{operation} failed: {self.words} ({status})" if self.words
                         else f"{operation} failed: {status}")


class NoWave(Exception):
    """A name gave no wave; `reason` says why where the companion library can tell."""

    def __init__(self, name: str, reason: Optional[str]):
        self.name = name
        self.reason = reason
        super().__init__(f"{name}: {reason or 'no wave (the library gives no reason)'}")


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


def describe(path: PathLike) -> Description:
    """Describes a file from its header and says why it would give no wave; raises NoWave when
    there is no sound's header to describe, OSError without the companion library."""
    if _native.companion is None:
        raise OSError("libtavi_describe.so.0 cannot be loaded (set TAVI_DESCRIBE_LIBRARY)")
    d = _native.TaviDescription()
    d.size = ctypes.sizeof(d)
    name = os.fsencode(path)
    described = _native.companion.TaviDescribeFile(name, ctypes.byref(d))
    if described != 1:
        raise NoWave(os.fsdecode(name), d.reason.decode(errors="replace"))
    return Description(bool(d.playable), d.source.decode(), d.codecName.decode(),
                       d.encoding.decode(), d.sampleRate, d.channels, d.channelLayout.decode(),
                       d.bitsPerSample, d.dataBytes, d.frames, d.durationMs,
                       d.reason.decode(errors="replace"), d.warning.decode(), bool(d.decoded),
                       d.waveSampleRate, d.waveChannels, d.waveBitsPerSample,
                       d.waveCodecName.decode())


def _check(operation: str, status: Optional[bytes]) -> None:
    if status is not None:
        raise TaviError(operation, status.decode(errors="replace"))


# Any non-null value stands for the host's window.
_WINDOW = ctypes.c_int(1)

_DTYPES = {(1, 8): np.uint8, (1, 16): np.int16, (1, 32): np.int32, (3, 32): np.float32,
           (3, 64): np.float64}


class Wave:
    """One wave of the library. Close it (or use it as a context manager) when done."""

    def __init__(self, pointer: "ctypes._Pointer[_native.WaveObject]"):
        self._wave = pointer

    # ---- making waves -------------------------------------------------------------------
    @classmethod
    def open(cls, path: PathLike, offset_ms: int = 0) -> "Wave":
        """A wave from a RIFF WAVE or AVI file (or a "WAV" resource of the host program)."""
        name = os.fsencode(path)
        pointer = _native.library.AudioOpenWave(offset_ms, 0, name)
        if not pointer:
            reason = None
            if _native.companion is not None:
                try:
                    d = describe(path)
                    reason = d.reason or None
                except NoWave as error:
                    reason = error.reason
            raise NoWave(os.fsdecode(name), reason)
        return cls(pointer)

    @classmethod
    def from_array(cls, samples: np.ndarray, rate: int, offset_ms: int = 0) -> "Wave":
        """A wave from an array of frames: shape (frames,) or (frames, channels), of uint8,
        int16, int32, float32 or float64 samples, at `rate` frames per second."""
        array = np.ascontiguousarray(samples)
        if array.ndim == 1:
            array = array.reshape(-1, 1)
        if array.ndim != 2:
            raise ValueError("samples: one row per frame, one column per channel")
        tags = {np.dtype(np.uint8): (1, 8), np.dtype(np.int16): (1, 16),
                np.dtype(np.int32): (1, 32), np.dtype(np.float32): (3, 32),
                np.dtype(np.float64): (3, 64)}
        if array.dtype not in tags:
            raise ValueError(f"samples of {array.dtype}: uint8, int16, int32, float32 or float64"
                             " are taken")
        tag, bits = tags[array.dtype]
        channels = array.shape[1]
        fmt = _native.PCMWAVEFORMAT(tag, channels, rate, rate * channels * bits // 8,
                                    channels * bits // 8, bits)
        data = array.astype(array.dtype.newbyteorder("<"), copy=False)
        pointer = _native.library.AudioLoadWave(offset_ms, 0, ctypes.byref(fmt), data.nbytes,
                                                data.ctypes.data)
        if not pointer:
            raise NoWave("array", "the library refused its format or its size")
        return cls(pointer)

    # ---- the wave -----------------------------------------------------------------------
    def _live(self) -> "ctypes._Pointer[_native.WaveObject]":
        if self._wave is None:
            raise ValueError("the wave is closed")
        return self._wave

    @property
    def info(self) -> WaveInfo:
        wave = self._live()
        raw = _native.WaveInfo()
        _check("GetInfo", wave.contents.GetInfo(wave, ctypes.byref(raw)))
        return WaveInfo(raw.durationMs, raw.bufferBytes, raw.sampleRate, raw.channels,
                        raw.bitsPerSample, bool(raw.playing))

    def _format(self) -> _native.PCMWAVEFORMAT:
        wave = self._live()
        fmt = _native.PCMWAVEFORMAT()
        # The format comes with the first bytes; one is asked for.
        count = ctypes.c_uint32(1)
        first = ctypes.c_uint8(0)
        _check("ReadPcm", wave.contents.ReadPcm(wave, ctypes.byref(fmt), ctypes.byref(count),
                                                 ctypes.byref(first)))
        return fmt

    def frames(self, start_ms: int = 0, end_ms: Optional[int] = None) -> np.ndarray:
        """The frames from start_ms to end_ms (both taken; default: the whole sound) as an
        array of shape (frames, channels)."""
        wave = self._live()
        info = self.info
        fmt = self._format()
        end = info.duration_ms if end_ms is None else end_ms
        frame_bytes = fmt.nBlockAlign
        first = start_ms * info.sample_rate // 1000
        last = min(end * info.sample_rate // 1000, max(info.buffer_bytes // frame_bytes - 1, first))
        count = max(0, last - first + 1)
        buffer = np.zeros(count * frame_bytes, dtype=np.uint8)
        _check("ReadFrames", wave.contents.ReadFrames(wave, start_ms, end, buffer.ctypes.data,
                                                      buffer.nbytes))
        tag = 3 if fmt.wFormatTag == 3 else 1
        if (tag, fmt.wBitsPerSample) == (1, 24):
            raw = buffer.reshape(-1, 3).astype(np.int32)
            values = (raw[:, 0] << 8 | raw[:, 1] << 16 | raw[:, 2] << 24).view(np.int32) >> 8
            return values.reshape(count, fmt.nChannels)
        dtype = np.dtype(_DTYPES[(tag, fmt.wBitsPerSample)]).newbyteorder("<")
        return buffer.view(dtype).reshape(count, fmt.nChannels)

    def overview(self, columns: int, start_ms: int = 0,
                 end_ms: Optional[int] = None) -> np.ndarray:
        """The library's mean level of each of `columns` columns (128 is silence)."""
        wave = self._live()
        end = self.info.duration_ms if end_ms is None else end_ms
        levels = np.zeros(columns, dtype=np.uint8)
        _check("GetOverview", wave.contents.GetOverview(wave, start_ms, end, columns,
                                                        levels.ctypes.data))
        return levels

    def play(self, start_ms: int = 0, end_ms: Optional[int] = None, wait: bool = False) -> None:
        """Plays start_ms..end_ms on the output (TAVI_AUDIO chooses it); with `wait`, returns
        once the range has been heard."""
        wave = self._live()
        end = self.info.duration_ms if end_ms is None else end_ms
        _check("Attach", wave.contents.Attach(wave, ctypes.addressof(_WINDOW)))
        _check("PlayRange", wave.contents.PlayRange(wave, start_ms, end))
        if wait:
            time.sleep(max(0, end - max(0, start_ms)) / 1000.0)
            while self.info.playing:
                time.sleep(0.01)

    def stop(self) -> None:
        wave = self._live()
        _check("Detach", wave.contents.Detach(wave))

    def save(self, path: PathLike) -> None:
        """Saves as a RIFF WAVE file; the library gives the name the extension .WAV."""
        wave = self._live()
        _check("SaveAs", wave.contents.SaveAs(wave, os.fsencode(path)))

    def close(self) -> None:
        if self._wave is not None:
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
