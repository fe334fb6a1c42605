"""The C ABI of tavi_sound (tavi_sound.h) and of its companion (tavi_describe.h), through ctypes."""
from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import Optional

Status = ctypes.c_char_p


class PCMWAVEFORMAT(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("wFormatTag", ctypes.c_uint16),
        ("nChannels", ctypes.c_uint16),
        ("nSamplesPerSec", ctypes.c_uint32),
        ("nAvgBytesPerSec", ctypes.c_uint32),
        ("nBlockAlign", ctypes.c_uint16),
        ("wBitsPerSample", ctypes.c_uint16),
    ]


class WaveInfo(ctypes.Structure):
    _fields_ = [
        ("durationMs", ctypes.c_int32),
        ("bufferBytes", ctypes.c_uint32),
        ("sampleRate", ctypes.c_uint32),
        ("volume", ctypes.c_uint32),
        ("pan", ctypes.c_uint32),
        ("hasBuffer", ctypes.c_uint8),
        ("playing", ctypes.c_uint8),
        ("channels", ctypes.c_uint8),
        ("bitsPerSample", ctypes.c_uint8),
    ]


class WaveObject(ctypes.Structure):
    pass


_Wave = ctypes.POINTER(WaveObject)
WaveObject._fields_ = [
    ("state", ctypes.c_void_p),
    ("Detach", ctypes.CFUNCTYPE(Status, _Wave)),
    ("Attach", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_void_p)),
    ("PlayRange", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_int32, ctypes.c_int32)),
    ("SetVolumePan", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_uint32, ctypes.c_uint32)),
    ("GetInfo", ctypes.CFUNCTYPE(Status, _Wave, ctypes.POINTER(WaveInfo))),
    ("Close", ctypes.CFUNCTYPE(Status, _Wave)),
    ("GetOverview", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_int32, ctypes.c_int32,
                                     ctypes.c_uint32, ctypes.c_void_p)),
    ("SaveAs", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_char_p)),
    ("ReadPcm", ctypes.CFUNCTYPE(Status, _Wave, ctypes.POINTER(PCMWAVEFORMAT),
                                 ctypes.POINTER(ctypes.c_uint32), ctypes.c_void_p)),
    ("ReadFrames", ctypes.CFUNCTYPE(Status, _Wave, ctypes.c_int32, ctypes.c_int32,
                                    ctypes.c_void_p, ctypes.c_uint32)),
]
assert ctypes.sizeof(WaveObject) == 11 * ctypes.sizeof(ctypes.c_void_p)
assert ctypes.sizeof(WaveInfo) == 24 and ctypes.sizeof(PCMWAVEFORMAT) == 16


class TaviDescription(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("playable", ctypes.c_int32),
        ("hasFormat", ctypes.c_int32),
        ("hasData", ctypes.c_int32),
        ("source", ctypes.c_char * 8),
        ("formatTag", ctypes.c_uint16),
        ("encodingTag", ctypes.c_uint16),
        ("channels", ctypes.c_uint16),
        ("bitsPerSample", ctypes.c_uint16),
        ("blockAlign", ctypes.c_uint16),
        ("reserved", ctypes.c_uint16),
        ("sampleRate", ctypes.c_uint32),
        ("byteRate", ctypes.c_uint32),
        ("channelMask", ctypes.c_uint32),
        ("dataBytes", ctypes.c_uint64),
        ("claimedDataBytes", ctypes.c_uint64),
        ("frames", ctypes.c_uint64),
        ("durationMs", ctypes.c_int64),
        ("encoding", ctypes.c_char * 24),
        ("codecName", ctypes.c_char * 24),
        ("channelLayout", ctypes.c_char * 24),
        ("reason", ctypes.c_char * 256),
        ("warning", ctypes.c_char * 96),
        ("decoded", ctypes.c_int32),
        ("waveFormatTag", ctypes.c_uint16),
        ("waveChannels", ctypes.c_uint16),
        ("waveSampleRate", ctypes.c_uint32),
        ("waveBitsPerSample", ctypes.c_uint16),
        ("reserved2", ctypes.c_uint16),
        ("waveCodecName", ctypes.c_char * 24),
    ]


def _candidates(variable: str, file_name: str, beside: Optional[str]) -> list[str]:
    """Where a library is looked for: the environment variable, beside the library that
    `beside` names (the companion beside $TAVI_SOUND_LIBRARY), beside this module, the dynamic
    loader's own search (ld.so.cache, LD_LIBRARY_PATH), then the prefixes of an install."""
    found = []
    if os.environ.get(variable):
        found.append(os.environ[variable])
    if beside:
        found.append(str(Path(beside).parent / file_name))
        found.append(str(Path(beside).resolve().parent / file_name))
    here = Path(__file__).resolve().parent
    found.append(str(here / file_name))
    found.append(file_name)
    if sys.platform == "win32":
        # An install puts a DLL in bin, beside the programs; Python's own DLLs folder too.
        for lib in ("bin", "DLLs"):
            found.append(str(Path(sys.prefix) / lib / file_name))
        return found
    for prefix in (sys.prefix, "/usr/local", os.path.expanduser("~/.local")):
        for lib in ("lib", "lib64", "lib/x86_64-linux-gnu"):
            found.append(str(Path(prefix) / lib / file_name))
    return found


def _file_name(stem: str) -> str:
    """The library's file name on this platform: tavi_sound.dll on Windows (as the Windows
    build names it), libtavi_sound.so.0 elsewhere."""
    return f"{stem}.dll" if sys.platform == "win32" else f"lib{stem}.so.0"


def _load(variable: str, file_name: str, required: bool,
          beside: Optional[str] = None) -> Optional[ctypes.CDLL]:
    tried = []
    for candidate in _candidates(variable, file_name, beside):
        if os.sep in candidate and not os.path.exists(candidate):
            if candidate == os.environ.get(variable):
                raise OSError(f"{variable}={candidate}: no such file")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
    if required:
        raise OSError(f"{file_name} cannot be loaded (set {variable} to its path); tried:\n  "
                      + "\n  ".join(tried))
    return None


library = _load("TAVI_SOUND_LIBRARY", _file_name("tavi_sound"), True)
library.AudioLoadWave.restype = _Wave
library.AudioLoadWave.argtypes = [ctypes.c_int32, ctypes.c_uint32,
                                  ctypes.POINTER(PCMWAVEFORMAT), ctypes.c_uint32, ctypes.c_void_p]
library.AudioOpenWave.restype = _Wave
library.AudioOpenWave.argtypes = [ctypes.c_int32, ctypes.c_uint32, ctypes.c_char_p]

companion = _load("TAVI_DESCRIBE_LIBRARY", _file_name("tavi_describe"), False,
                  os.environ.get("TAVI_SOUND_LIBRARY"))
if companion is not None:
    companion.TaviDescribeFile.restype = ctypes.c_int32
    companion.TaviDescribeFile.argtypes = [ctypes.c_char_p, ctypes.POINTER(TaviDescription)]
    companion.TaviStatusWords.restype = ctypes.c_char_p
    companion.TaviStatusWords.argtypes = [ctypes.c_char_p]
