#!/usr/bin/env python3
"""The hand-built seeds of the fuzz targets, each a few hundred bytes: `hand_seeds.py TARGET DIR`
writes TARGET's into DIR. open_wave: small WAVE and AVI files, sound or not; avi_reader: an AVI
without idx1 whose chunks sit in LIST rec groups. Called by make_seeds.sh."""
import os
import struct
import sys


def chunk(cid, data, declared=None):
    size = len(data) if declared is None else declared
    return cid + struct.pack('<I', size) + data + (b'\0' if len(data) % 2 else b'')


def form(cid, kind, chunks, declared=None):
    body = kind + b''.join(chunks)
    return cid + struct.pack('<I', len(body) if declared is None else declared) + body


def fmt(rate, channels, bits, tag=1, extra=None):
    block = channels * bits // 8
    record = struct.pack('<HHIIHH', tag, channels, rate, rate * block, block, bits)
    if extra is not None:
        record += struct.pack('<H', len(extra)) + extra
    return record


def ramp(count, seed=0):
    return bytes((i * 7 + seed) & 0xFF for i in range(count))


def wave(chunks, declared=None):
    return form(b'RIFF', b'WAVE', chunks, declared)


def avi(streams, movi, index=True, frames=10, usec=100000):
    """streams: (type, scale, rate, length, sample size, format); movi: [(id, bytes)]."""
    avih = struct.pack('<10I', usec, 0, 0, 0x10 if index else 0, frames, 0, len(streams), 0, 16, 16)
    avih = avih.ljust(56, b'\0')
    strls = []
    for kind, scale, rate, length, sample, record in streams:
        strh = kind + struct.pack('<4I', 0, 0, 0, 0) + struct.pack('<IIIIIII', scale, rate, 0, length, 0,
                                                                   0xFFFFFFFF, sample)
        strls.append(form(b'LIST', b'strl', [chunk(b'strh', strh.ljust(56, b'\0')), chunk(b'strf', record)]))
    hdrl = form(b'LIST', b'hdrl', [chunk(b'avih', avih)] + strls)
    pieces = [chunk(cid, data) for cid, data in movi]
    parts = [hdrl, form(b'LIST', b'movi', pieces)]
    if index:
        entries, offset = b'', 4
        for (cid, data), piece in zip(movi, pieces):
            entries += cid + struct.pack('<III', 0x10, offset, len(data))
            offset += len(piece)
        parts.append(chunk(b'idx1', entries))
    return form(b'RIFF', b'AVI ', parts)


BITMAP = struct.pack('<IiiHH', 40, 16, 16, 1, 24).ljust(40, b'\0')


def open_wave():
    s = {}
    s['pcm8_mono.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)), chunk(b'data', ramp(400))])
    s['pcm16_stereo.wav'] = wave([chunk(b'fmt ', fmt(22050, 2, 16)), chunk(b'data', ramp(800))])
    s['odd_data_pad.wav'] = wave([chunk(b'fmt ', fmt(11025, 1, 8)), chunk(b'data', ramp(301)),
                                  chunk(b'LIST', b'INFOISFT' + struct.pack('<I', 4) + b'seed')])
    s['chunks_before_fmt.wav'] = wave([chunk(b'JUNK', b'\0' * 28), chunk(b'fact', struct.pack('<I', 200)),
                                       chunk(b'fmt ', fmt(8000, 1, 16)), chunk(b'data', ramp(400))])
    s['data_before_fmt.wav'] = wave([chunk(b'data', ramp(200)), chunk(b'fmt ', fmt(8000, 2, 8))])
    s['waveformatex.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 16, extra=b'')), chunk(b'data', ramp(256))])
    s['short_fmt14.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)[:14]), chunk(b'data', ramp(100))])
    s['fmt_too_short.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)[:12]), chunk(b'data', ramp(100))])
    s['data_past_end.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)), chunk(b'data', ramp(120), declared=5000)])
    s['riff_size_short.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)), chunk(b'data', ramp(100))], declared=20)
    s['empty_data.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 8)), chunk(b'data', b'')])
    s['zero_byte_rate.wav'] = wave([chunk(b'fmt ', struct.pack('<HHIIHH', 1, 1, 8000, 0, 1, 8)),
                                    chunk(b'data', ramp(64))])
    s['float32.wav'] = wave([chunk(b'fmt ', fmt(8000, 1, 32, tag=3)), chunk(b'data', ramp(64))])
    s['extensible.wav'] = wave([chunk(b'fmt ', fmt(8000, 2, 16, tag=0xFFFE, extra=struct.pack('<HI', 16, 3) +
                                                  bytes.fromhex('0100000000001000800000aa00389b71'))),
                                chunk(b'data', ramp(128))])
    s['rifx.wav'] = form(b'RIFX', b'WAVE', [chunk(b'fmt ', fmt(8000, 1, 8)), chunk(b'data', ramp(32))])
    s['header_only.wav'] = b'RIFF\x04\x00\x00\x00WAVE'
    s['not_riff.txt'] = b'this is not a sound\n' * 4

    audio = ramp(800, 5)
    s['audio_only.avi'] = avi([(b'auds', 1, 8000, 800, 1, fmt(8000, 1, 8))],
                              [(b'01wb', audio[:400]), (b'01wb', audio[400:])], frames=0, usec=0)
    s['video_audio.avi'] = avi([(b'vids', 1, 10, 10, 0, BITMAP), (b'auds', 1, 8000, 800, 1, fmt(8000, 1, 8))],
                               [(b'00dc', b'\1\2\3\4'), (b'01wb', audio[:400]), (b'00dc', b'\5\6'),
                                (b'01wb', audio[400:])])
    s['no_index.avi'] = avi([(b'auds', 2, 16000, 200, 2, fmt(8000, 1, 16))], [(b'00wb', ramp(400))],
                            index=False, frames=0, usec=0)
    s['video_only.avi'] = avi([(b'vids', 1, 10, 10, 0, BITMAP)], [(b'00dc', b'\0' * 8)])
    s['two_audio.avi'] = avi([(b'auds', 1, 8000, 400, 1, fmt(8000, 1, 8)),
                              (b'auds', 4, 88200, 100, 4, fmt(22050, 2, 16))],
                             [(b'00wb', ramp(400)), (b'01wb', ramp(400, 9))], frames=0, usec=0)
    return s


def avi_reader():
    s = {}
    avih = struct.pack('<10I', 100000, 0, 0, 0, 2, 0, 1, 0, 0, 0) + bytes(16)
    strh = b'auds' + struct.pack('<4I', 0, 0, 0, 0) + struct.pack('<8I', 1, 8000, 0, 6, 0, 0, 1, 0) + bytes(8)
    strf = struct.pack('<HHIIHH', 1, 1, 8000, 8000, 1, 8)
    hdrl = form(b'LIST', b'hdrl', [chunk(b'avih', avih),
                                   form(b'LIST', b'strl', [chunk(b'strh', strh), chunk(b'strf', strf)])])
    movi = form(b'LIST', b'movi', [form(b'LIST', b'rec ', [chunk(b'00wb', bytes(range(3)))]),
                                   form(b'LIST', b'rec ', [chunk(b'00wb', bytes(range(3, 6)))])])
    s['rec_no_index.avi'] = form(b'RIFF', b'AVI ', [hdrl, movi])
    return s


TARGETS = {'open_wave': open_wave, 'avi_reader': avi_reader}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in TARGETS:
        sys.exit(f'usage: hand_seeds.py {{{"|".join(TARGETS)}}} DIR')
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    made = TARGETS[sys.argv[1]]()
    for name, data in sorted(made.items()):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
