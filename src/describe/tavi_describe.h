/* tavi_describe: the companion of tavi_sound. It reads a sound file's header (RIFF WAVE or AVI)
 * with tavi_sound's own readers and format rules, and says what the file holds and why
 * AudioOpenWave would make no wave of it, which the library's two exports cannot tell a host.
 * Linux only; link with -ltavi_describe. Nothing here opens an output or plays.
 *
 * Every text is UTF-8 and NUL-terminated; every function may be called from any thread. */
#ifndef TAVI_DESCRIBE_H
#define TAVI_DESCRIBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a file holds, as far as its header tells. */
typedef struct TaviDescription {
    /* The caller sets this to sizeof(TaviDescription); later versions only grow the record. */
    uint32_t size;
    /* 1 when AudioOpenWave would make a wave of it (as far as the file goes: an output that
     * cannot be opened is not the file's fault), else 0 with `reason` set. Found as the open
     * finds it: the same walk, format rules and codec manager, and for a compressed sound a
     * trial decode of the stream's start. */
    int32_t playable;
    /* 1 when the fields from formatTag to channelMask hold the file's format record. */
    int32_t hasFormat;
    /* 1 when dataBytes and the lengths hold the file's sound. */
    int32_t hasData;
    char source[8];       /* "wave" or "avi" */
    uint16_t formatTag;   /* the record's own tag: 1 PCM, 3 float, 0xFFFE extensible, ... */
    uint16_t encodingTag; /* the tag it stands for (an extensible record's SubFormat) */
    uint16_t channels;
    uint16_t bitsPerSample;
    uint16_t blockAlign;
    uint16_t reserved;
    uint32_t sampleRate;
    uint32_t byteRate;         /* nAvgBytesPerSec */
    uint32_t channelMask;      /* an extensible record's, else 0 */
    uint64_t dataBytes;        /* the bytes of sound the file holds */
    uint64_t claimedDataBytes; /* what its data chunk's size says (WAVE files) */
    uint64_t frames;           /* whole frames: counted from the stream's blocks, MPEG frames (or
                                  their Xing/VBRI header), AVI packets or sample width; for a codec
                                  whose frames cannot be counted, the byte rate's estimate */
    int64_t durationMs;        /* the frames' length, rounded (PCM and the byte rate's estimate:
                                  bytes x 1000 / byte rate) */
    char encoding[24];         /* "PCM", "float", "A-law", "IMA ADPCM", ... */
    char codecName[24];        /* FFmpeg's name: "pcm_s16le", "pcm_alaw", "adpcm_g722", ... */
    char channelLayout[24];    /* "mono", "stereo", "5.1", "7.1", ... or "N channels" */
    /* Why there is no wave: "its encoding is A-law, which the output does not take (...)",
     * "No such file or directory", "not RIFF WAVE or AVI: a FLAC file", ...; "" when playable.
     * Cut to fit, always terminated. */
    char reason[256];
    /* "the data chunk claims 4.288 s, the file holds 1.133 s" when the file is shorter than its
     * header says, else "". */
    char warning[96];
    /* The fields from here on came after the first record; a caller whose size ends before them
     * gets the fields that it has room for. */
    /* 1 when the file's sound is compressed and the codec manager decodes it to PCM, so that
     * the wave holds that PCM ("A-law, decoded to 16-bit PCM"). */
    int32_t decoded;
    /* The wave's own format, what GetInfo and ReadPcm report of it: the file's for PCM and
     * float, the decoded PCM's for a compressed sound; all 0 when the library makes no wave of
     * the file's format. */
    uint16_t waveFormatTag; /* 1 PCM, 3 float */
    uint16_t waveChannels;
    uint32_t waveSampleRate;
    uint16_t waveBitsPerSample;
    uint16_t reserved2;
    char waveCodecName[24]; /* FFmpeg's name for the wave's samples: "pcm_s16le", ... */
} TaviDescription;

/* The size of the first record, before the fields that came after it: the least that out->size
 * may say. */
#define TAVI_DESCRIPTION_SIZE_V1 ((uint32_t)offsetof(TaviDescription, decoded))

/* Describes the file at `path`. Returns 1 when there was a sound's header to describe (the
 * fields say what; `playable` whether the library would take it), 0 when there was not (no
 * such file, a directory, not a RIFF WAVE or AVI file ...: `reason` says which, in the system's
 * words where it has them), and -1 when `path` or `out` is null or out->size is smaller than
 * TAVI_DESCRIPTION_SIZE_V1. Only the first out->size bytes are written. */
int32_t TaviDescribeFile(const char* path, TaviDescription* out);

/* The words for one of the library's status texts ("$9436" -> "the output refuses this sound
 * format"), matched by content; null for null or a text that is not the library's. */
const char* TaviStatusWords(const char* status);

#ifdef __cplusplus
}
#endif

#endif /* TAVI_DESCRIBE_H */
