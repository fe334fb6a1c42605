/* tavi_sound: the public C interface of the sound library.
 *
 * A host turns a sound into a *wave* with one of the two exports and then drives it only
 * through the function pointers of the WaveObject it receives. Every operation returns a
 * status message: NULL for success, otherwise a pointer to one of the library's static
 * five-character texts ("$9405" and the like). Each text exists once, so a host may compare
 * the pointers or the texts. The host never frees a message.
 *
 * Status messages:
 *   "$9401"  a heap allocation failed
 *   "$9405"  a required pointer is null, the library's output device is missing, or the wave
 *            has no state or no buffer where one is required
 *   "$9411"  the target file of SaveAs cannot be opened for writing (or its name is too long)
 *   "$9418"  the audio stream of SaveAs cannot be created, given its format, or written
 *   "$9423"  the wave's service timer cannot be started
 *   "$9424"  (internal) the format of a new wave has an average byte rate of 0
 *   "$9425"  the format record of the wave's buffer is shorter than 16 bytes
 *   "$9426"  (internal) a name given to AudioOpenWave yields no sound
 *   "$9427"  setting the volume or the pan of the wave's buffer failed
 *   "$9428"  the wave has no buffer (SaveAs), or its buffer cannot be locked
 *            (GetOverview, ReadFrames)
 *   DirectSound result codes reach the host as:
 *   "$9429" DSERR_ALLOCATED        "$9430" DSERR_CONTROLUNAVAIL   "$9431" DSERR_INVALIDPARAM
 *   "$9432" DSERR_INVALIDCALL      "$9433" DSERR_GENERIC          "$9434" DSERR_PRIOLEVELNEEDED
 *   "$9435" DSERR_OUTOFMEMORY      "$9436" DSERR_BADFORMAT        "$9437" DSERR_UNSUPPORTED
 *   "$9438" DSERR_NODRIVER         "$9439" DSERR_ALREADYINITIALIZED
 *   "$9440" DSERR_NOAGGREGATION    "$9441" DSERR_BUFFERLOST       "$9442" DSERR_OTHERAPPHASPRIO
 *   "$9443" DSERR_UNINITIALIZED    "$9444" DSERR_NOINTERFACE      "$9445" any other code
 *
 * Threads: the host's calls run on the host's threads. Each attached wave has a service timer
 * whose tick runs on the timer's own thread; the library keeps the two apart. The host must
 * not make its first two export calls from two threads at once, and must not call Close on a
 * wave while another of its calls on that wave runs.
 */
#ifndef TAVI_SOUND_H
#define TAVI_SOUND_H

/** The library's version, as its package gives it: TAVI_SOUND_VERSION is "MAJOR.MINOR.PATCH". */
#define TAVI_SOUND_VERSION_MAJOR 0
#define TAVI_SOUND_VERSION_MINOR 1
#define TAVI_SOUND_VERSION_PATCH 0
#define TAVI_SOUND_VERSION "0.1.0"

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#define TAVI_CDECL __cdecl
#if defined(TAVI_BUILDING_LIBRARY)
#define TAVI_API
#else
#define TAVI_API __declspec(dllimport)
#endif
/** The host's window handle, as Attach takes it. */
typedef HWND TaviWindow;
#else
#define TAVI_CDECL
#define TAVI_API __attribute__((visibility("default")))
/** The host's window handle: any non-null value that the host chooses. */
typedef void* TaviWindow;

/* The 16-byte PCM format record, laid out as the platform's PCMWAVEFORMAT, so that one host
 * source compiles on Windows and elsewhere. All fields little-endian, no padding. */
#ifndef TAVI_WAVEFORMAT_DEFINED
#define TAVI_WAVEFORMAT_DEFINED
#pragma pack(push, 1)
typedef struct waveformat_tag {
    uint16_t wFormatTag;      /**< 1 for PCM, 3 for 32-bit IEEE float */
    uint16_t nChannels;       /**< 1 mono, 2 stereo */
    uint32_t nSamplesPerSec;  /**< frames per second */
    uint32_t nAvgBytesPerSec; /**< nSamplesPerSec * nBlockAlign for PCM */
    uint16_t nBlockAlign;     /**< bytes per frame */
} WAVEFORMAT;
typedef struct pcmwaveformat_tag {
    WAVEFORMAT wf;
    uint16_t wBitsPerSample; /**< 8, 16, 24 or 32 (32 for float) */
} PCMWAVEFORMAT;
#pragma pack(pop)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A status message: NULL for success, otherwise one of the static texts listed above. */
typedef const char* TaviStatus;

/** What GetInfo reports about a wave: 24 bytes, no padding. */
typedef struct WaveInfo {
    int32_t durationMs;    /**< length of the sound in milliseconds */
    uint32_t bufferBytes;  /**< size of the wave's sound buffer in bytes */
    uint32_t sampleRate;   /**< frames per second of the wave's format */
    uint32_t volume;       /**< library-wide volume: 0 quietest .. 0xFFFFFFFF full */
    uint32_t pan;          /**< library-wide pan: 0 left, 0x80000000 centre, 0xFFFFFFFF right */
    uint8_t hasBuffer;     /**< 1 when the wave has a sound buffer */
    uint8_t playing;       /**< 1 when the buffer was playing at the call */
    uint8_t channels;      /**< number of channels (low 8 bits) */
    uint8_t bitsPerSample; /**< bits per sample (low 8 bits) */
} WaveInfo;

typedef struct WaveObject WaveObject;

/** A wave: its private state followed by ten operations, in this slot order. Every operation
 * takes the WaveObject itself first. The library fills the slots once and never changes them.
 *
 * Layout: eleven pointers without padding, `state` at offset 0 and slot n at n pointer sizes.
 * In a 32-bit process that is 44 bytes with the slots at 4, 8, ... 40; in a 64-bit process
 * (the x86_64 DLL) 88 bytes with the slots at 8, 16, ... 80. The pointer-sized values that a
 * host passes (the window handle, a path, a status message) grow the same way; WaveInfo (24
 * bytes) and PCMWAVEFORMAT (16 bytes) are laid out alike in both. The operations and exports
 * are cdecl; x86_64 has one calling convention, so there TAVI_CDECL changes nothing. Both
 * DLLs export AudioLoadWave @1 and AudioOpenWave @2 by name; a process loads the one of its
 * own width. */
struct WaveObject {
    /** The wave's private state; never NULL in a wave that the host holds. Do not touch. */
    void* state;

    /** Slot 1. Kills the wave's service timer and stops its buffer. A pending delayed start stays
     * pending. @return NULL, "$9405" (null wave or no state), or the message of the buffer's Stop.
     */
    TaviStatus(TAVI_CDECL* Detach)(WaveObject* wave);

    /** Slot 2. Binds the library's output device to @p window, applies the library-wide volume
     * and pan to this wave's buffer and (re)starts its 125 ms service timer, which ends ranges
     * and starts delayed playback.
     * @return NULL, "$9405" (null wave or window, no device), "$9427" (volume or pan refused,
     * no timer started), "$9423" (no timer), or a DirectSound message. */
    TaviStatus(TAVI_CDECL* Attach)(WaveObject* wave, TaviWindow window);

    /** Slot 3. Plays the range from @p startMs to @p endMs (plus 250 ms) of the sound, both
     * shifted by the offset given at creation. A negative start delays the start by its
     * magnitude (the tick of an attached wave starts it); an end of 0 or less stops the wave.
     * @return NULL, "$9405" (null wave, no device), or a DirectSound message. */
    TaviStatus(TAVI_CDECL* PlayRange)(WaveObject* wave, int32_t startMs, int32_t endMs);

    /** Slot 4. Stores the library-wide @p volume (0..0xFFFFFFFF) and @p pan (0 left,
     * 0x80000000 centre, 0xFFFFFFFF right) and applies them to this wave's buffer only; every
     * other wave gets them at its next Attach (or SetVolumePan), while GetInfo reports them at
     * once. Both scales are linear in hundredths of a decibel: the volume from -100 dB (0) to
     * 0 dB, the pan as the attenuation of the opposite channel, -100 dB at either end.
     * @return NULL, "$9405" (null wave, no device; nothing stored), "$9427" (refused; the
     * values stay stored). */
    TaviStatus(TAVI_CDECL* SetVolumePan)(WaveObject* wave, uint32_t volume, uint32_t pan);

    /** Slot 5. Fills @p info (all 24 bytes) with the wave's figures and the library values.
     * @return NULL, "$9405" (null info: nothing written; null wave: all zero; no device: the
     * wave's figures only), or a DirectSound message when the status query fails. */
    TaviStatus(TAVI_CDECL* GetInfo)(WaveObject* wave, WaveInfo* info);

    /** Slot 6. Kills the timer, releases the buffer and frees the wave; the pointer is dead
     * afterwards. @return NULL, or "$9405" (null wave; or no state or no device, after freeing
     * what memory there is). */
    TaviStatus(TAVI_CDECL* Close)(WaveObject* wave);

    /** Slot 7. Writes @p columns level bytes (128 = silence) for the range @p startMs ..
     * @p endMs (inclusive) to @p out: each the mean level of the samples of its column. A float
     * sample v has the level 128 + 128 v, held to 0..255 (NaN 128), as 16-bit data.
     * @return NULL, "$9405" (null wave or output), "$9428" (buffer cannot be locked), or a
     * DirectSound message of the unlock (or, for 32-bit data, of reading the format). */
    TaviStatus(TAVI_CDECL* GetOverview)(WaveObject* wave, int32_t startMs, int32_t endMs,
                                        uint32_t columns, uint8_t* out);

    /** Slot 8. Saves the wave as a RIFF WAVE file at @p path with its extension replaced by
     * "WAV". An existing file of that name is replaced only when the save succeeds; the new
     * file keeps the old one's permission bits and, where the process may set them, its owner
     * and group. A symbolic link at the target is replaced by the file, never followed. Where
     * no new file can be made beside the target (a directory that refuses new files; on Windows
     * also a new name past MAX_PATH), a target that the process may write is written in place
     * instead, and a save that fails then leaves it incomplete. PCM is written with the 16-byte
     * record; float with the 18-byte one of tag 3 and a "fact" chunk.
     * @return NULL, "$9405", "$9428" (no buffer), "$9411" (target cannot be opened),
     * "$9401", "$9418" (stream refused), or a message of GetInfo or ReadPcm. */
    TaviStatus(TAVI_CDECL* SaveAs)(WaveObject* wave, const char* path);

    /** Slot 9. Copies the buffer's format into @p format and its first min(*byteCount, size)
     * bytes into @p dest; *byteCount is the capacity on entry and the bytes copied on return.
     * A sound made from a WAVEFORMATEXTENSIBLE record of PCM (as many tools write above 16 bits
     * or 2 channels) reports wFormatTag 0xFFFE; its samples are PCM all the same. Float data
     * reports tag 3, from an extensible record too (whose SubFormat does not fit in 16 bytes).
     * On failure the format is all zero and *byteCount is 0.
     * @return NULL, "$9405", "$9425", "$9401", or a DirectSound message. */
    TaviStatus(TAVI_CDECL* ReadPcm)(WaveObject* wave, PCMWAVEFORMAT* format, uint32_t* byteCount,
                                    void* dest);

    /** Slot 10. Fills @p dest (@p destBytes bytes) with silence, then copies the whole frames
     * from @p startMs to @p endMs (inclusive) into it; frames before the sound stay silent.
     * Silence is 0 bytes for 16-bit and float data (an odd last byte of 16-bit left alone),
     * 0x80 bytes for other widths.
     * @return NULL, "$9405" (null wave or destination), "$9428" (buffer cannot be locked), or a
     * DirectSound message of the unlock (or, for 32-bit data, of reading the format). */
    TaviStatus(TAVI_CDECL* ReadFrames)(WaveObject* wave, int32_t startMs, int32_t endMs, void* dest,
                                       uint32_t destBytes);
};

/** Export 1. Makes a wave from PCM in memory. Reads the 16 bytes of @p format and copies
 * @p byteCount bytes from @p samples; the caller may free both when the call returns.
 * @param offsetMs  added to both times of every PlayRange of this wave
 * @param reserved  not used
 * @return the new wave, or NULL on any failure (null format or samples, a format or size that
 * the output refuses, no output device, no memory). */
TAVI_API WaveObject* TAVI_CDECL AudioLoadWave(int32_t offsetMs, uint32_t reserved,
                                              const PCMWAVEFORMAT* format, uint32_t byteCount,
                                              const void* samples);

/** Export 2. Makes a wave from @p name: tried as a "WAV" resource of the host program, then
 * as the path of a RIFF WAVE file, then as the path of an AVI file whose first audio stream
 * is taken.
 * @param offsetMs  added to both times of every PlayRange of this wave
 * @param reserved  not used
 * @return the new wave, or NULL when nothing usable was found or the wave cannot be made. */
TAVI_API WaveObject* TAVI_CDECL AudioOpenWave(int32_t offsetMs, uint32_t reserved,
                                              const char* name);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#include <cstddef>
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT is 16 bytes");
static_assert(sizeof(WaveInfo) == 24 && offsetof(WaveInfo, hasBuffer) == 20,
              "WaveInfo is 24 bytes on every width");
static_assert(sizeof(WaveObject) == 11 * sizeof(void*), "WaveObject is eleven pointers");
static_assert(offsetof(WaveObject, ReadFrames) == 10 * sizeof(void*), "slot 10 is the last");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <stddef.h>
_Static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT is 16 bytes");
_Static_assert(sizeof(WaveInfo) == 24 && offsetof(WaveInfo, hasBuffer) == 20,
               "WaveInfo is 24 bytes on every width");
_Static_assert(sizeof(WaveObject) == 11 * sizeof(void*), "WaveObject is eleven pointers");
_Static_assert(offsetof(WaveObject, ReadFrames) == 10 * sizeof(void*), "slot 10 is the last");
#endif

#endif /* TAVI_SOUND_H */
