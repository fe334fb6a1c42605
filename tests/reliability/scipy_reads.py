#!/usr/bin/env python3
"""Prints what scipy.io.wavfile reads from each WAV file named on the command line, one line a
file, tab-separated: name, then either "error" and the reason, or "sound", the rate, the
channels, the bytes of one sample as scipy holds it, and the samples as little-endian hex."""
import os
import sys
import warnings

try:
    import numpy
    from scipy.io import wavfile
except ImportError as e:
    print(f'no scipy: {e}', file=sys.stderr)
    sys.exit(2)

for path in sys.argv[1:]:
    name = os.path.basename(path)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            rate, data = wavfile.read(path)
    except Exception as e:  # scipy refuses the file
        print(f'{name}\terror\t{type(e).__name__}: {str(e)[:60]}')
        continue
    channels = 1 if data.ndim == 1 else data.shape[1]
    little = data.astype(data.dtype.newbyteorder('<'), copy=False)
    print(f'{name}\tsound\t{rate}\t{channels}\t{data.dtype.itemsize}\t{numpy.ascontiguousarray(little).tobytes().hex()}')
