// The AVI attempt of AudioOpenWave: the first audio stream of an AVI file, read into one block.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/riff_bytes.h"
#include "sources/decode.h"
#include "sources/named_source.h"
#include "sources/riff_wave.h"

namespace tavi {

namespace {

// The library's sizes are signed 32-bit.
constexpr LONG kMostStreamBytes = 0x7FFFFFFF;

// Reads a compressed stream whole into a malloc'd block: its header's byte rate need not hold
// (ffmpeg writes 0 for MP3), so the stream is read on from where the last read ended, as far as
// it goes. False when nothing could be read.
// Wine's AVIFile reads a compressed stream whose header gives no sample size (as ffmpeg writes
// MP3 and AC-3) in blocks of nBlockAlign bytes while still counting its length in chunks, and a
// read past the stream's bytes ends the process. Where the length so claims clearly more bytes
// than the stream's rate allows, reads are kept to that rate's bytes: for MP3, whose chunks are
// frames, the frames' bytes at the first frame's bit rate; else the byte rate over the file's
// duration.
// Bytes per second of a compressed stream. Block codecs (MS and IMA ADPCM, GSM 6.10) give their
// samples per block after the record, which tells the real rate where a writer put a placeholder
// in nAvgBytesPerSec (ffmpeg writes 16000 for IMA ADPCM at any rate).
double StreamByteRate(const WaveFormatCopy& copy) {
    const WAVEFORMATEX& f = copy.format;
    const bool blocks = f.wFormatTag == WAVE_FORMAT_ADPCM ||
                        f.wFormatTag == WAVE_FORMAT_IMA_ADPCM || f.wFormatTag == WAVE_FORMAT_GSM610;
    if (blocks && f.cbSize >= 2 && f.nBlockAlign != 0) {
        const uint16_t samplesPerBlock = GetLe16(copy.bytes + sizeof(WAVEFORMATEX));
        if (samplesPerBlock != 0)
            return static_cast<double>(f.nBlockAlign) * f.nSamplesPerSec / samplesPerBlock;
    }
    return f.nAvgBytesPerSec;
}

uint64_t StreamBytesBound(PAVISTREAM stream, const AVISTREAMINFOA& info, const WaveFormatCopy& copy,
                          double duration) {
    const WAVEFORMATEX& format = copy.format;
    const uint64_t unbounded = UINT64_MAX;
    if (info.dwSampleSize == 0 || info.dwLength == 0) return unbounded;
    const uint64_t claimed = static_cast<uint64_t>(info.dwLength) * info.dwSampleSize;
    uint64_t estimate = 0;
    if (format.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
        uint8_t first[4096];
        LONG got = 0;
        LONG samples = 0;
        if (info.dwSampleSize <= sizeof(first) &&
            AVIStreamRead(stream, 0, 1, first, sizeof(first), &got, &samples) == 0 && got > 0) {
            estimate = Mp3FramesBytes(first, static_cast<size_t>(got), info.dwLength);
        }
    } else if (StreamByteRate(copy) > 0 && duration > 0) {
        // Held below 2^63, so that the conversion cannot overflow.
        const double bytes = StreamByteRate(copy) * duration;
        estimate = bytes < 9.2e18 ? static_cast<uint64_t>(bytes) : 0;
    }
    if (estimate == 0 || claimed <= estimate + estimate / 20) return unbounded;
    return estimate;
}

// `most` bounds the bytes asked for when the stream has a sample size.
bool ReadWholeStream(PAVISTREAM stream, const AVISTREAMINFOA& info, uint64_t most,
                     uint8_t** blockOut, LONG* bytesOut) {
    uint8_t* block = nullptr;
    LONG total = 0;
    LONG position = 0;
    for (;;) {
        LONG wanted = 0x7FFFFFFF;
        if (info.dwLength > 0) {
            if (static_cast<DWORD>(position) >= info.dwLength) break;
            wanted = static_cast<LONG>(info.dwLength - static_cast<DWORD>(position));
        }
        if (info.dwSampleSize > 0) {
            const uint64_t left = most > static_cast<uint64_t>(total) ? most - total : 0;
            if (left / info.dwSampleSize < static_cast<uint64_t>(wanted)) {
                wanted = static_cast<LONG>(left / info.dwSampleSize);
            }
            if (wanted == 0) break;
        }
        LONG need = 0;
        LONG samples = 0;
        if (AVIStreamRead(stream, position, wanted, nullptr, 0, &need, &samples) != 0 ||
            need <= 0 || samples <= 0 || need > kMostStreamBytes - total) {
            break;
        }
        void* grown = std::realloc(block, static_cast<size_t>(total) + static_cast<size_t>(need));
        if (grown == nullptr) break;
        block = static_cast<uint8_t*>(grown);
        LONG got = 0;
        LONG gotSamples = 0;
        if (AVIStreamRead(stream, position, samples, block + total, need, &got, &gotSamples) != 0 ||
            got <= 0) {
            break;
        }
        // Wine reports no samples for a read of such blocks: those asked for were read.
        if (gotSamples <= 0) gotSamples = samples;
        total += got < need ? got : need;
        position += gotSamples;
        if (position < 0) break;
    }
    if (total == 0) {
        std::free(block);
        return false;
    }
    *blockOut = block;
    *bytesOut = total;
    return true;
}

Status ReadAviAudio(OutputDevice* device, WaveObject* wave, const char* name) {
    bool found = false;
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, name, OF_READ, nullptr) != 0) return status::kNoSound;

    AVIFILEINFOA fileInfo;
    std::memset(&fileInfo, 0, sizeof(fileInfo));
    if (AVIFileInfoA(file, &fileInfo, sizeof(fileInfo)) != 0) {
        AVIFileRelease(file);
        return status::kNoSound;
    }
    // The whole file's length in seconds, in its own time base. A rate or scale of 0 has no
    // length, and is not divided by: a host may run with FP exceptions unmasked.
    double duration = 0.0;
    if (fileInfo.dwRate != 0 && fileInfo.dwScale != 0) {
        duration = static_cast<double>(fileInfo.dwLength) /
                   (static_cast<double>(fileInfo.dwRate) / static_cast<double>(fileInfo.dwScale));
    }

    WaveFormatCopy format;
    std::memset(&format, 0, sizeof(format));
    uint8_t* block = nullptr;
    LONG bytesRead = 0;
    for (DWORD index = 0; index < fileInfo.dwStreams; ++index) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, 0, static_cast<LONG>(index)) != 0) break;

        // A stream whose information cannot be read is not taken for audio.
        AVISTREAMINFOA streamInfo;
        std::memset(&streamInfo, 0, sizeof(streamInfo));
        if (AVIStreamInfoA(stream, &streamInfo, sizeof(streamInfo)) != 0 ||
            streamInfo.fccType != streamtypeAUDIO) {
            AVIStreamRelease(stream);
            continue;
        }

        // The first audio stream ends the search, whatever happens to it. The record is read
        // whole, as a WAVE file's is, so that the WAVEFORMATEXTENSIBLE that tools write for
        // audio above 16 bits or in float keeps its SubFormat; a record too long for the copy
        // is no sound.
        uint8_t record[sizeof(format.bytes)];
        LONG formatSize = sizeof(record);
        if (AVIStreamReadFormat(stream, 0, record, &formatSize) != 0 || formatSize < 14 ||
            formatSize > static_cast<LONG>(sizeof(record))) {
            AVIStreamRelease(stream);
            break;
        }
        CopyWaveFormat(record, static_cast<uint32_t>(formatSize), &format);
        if (!TakesSamplesAsTheyAre(format)) {
            const uint64_t most = StreamBytesBound(stream, streamInfo, format, duration);
            found = ReadWholeStream(stream, streamInfo, most, &block, &bytesRead);
            AVIStreamRelease(stream);
            break;
        }

        // AVIStreamRead takes and reports its counts as LONGs: a byte count from 2^31 on cannot
        // be asked for, and is no sound.
        double product = static_cast<double>(format.format.nAvgBytesPerSec) * duration;
        if (!std::isfinite(product) || product < 1.0 || product >= 2147483648.0) {
            AVIStreamRelease(stream);
            break;
        }
        const LONG byteCount = static_cast<LONG>(product);
        // The header's figure is only a bound: the block holds what the stream has, so a
        // header that claims a long stream over little data costs no more than the data.
        LONG held = 0;
        LONG samplesHeld = 0;
        if (AVIStreamRead(stream, 0, byteCount, nullptr, 0, &held, &samplesHeld) != 0) {
            AVIStreamRelease(stream);
            break;
        }
        const LONG blockBytes = held > 0 && held < byteCount ? held : byteCount;
        block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(blockBytes)));
        if (block == nullptr) {
            AVIStreamRelease(stream);
            break;
        }
        LONG samplesRead = 0;
        if (AVIStreamRead(stream, 0, blockBytes, block, blockBytes, &bytesRead, &samplesRead) !=
            0) {
            std::free(block);
            block = nullptr;
            AVIStreamRelease(stream);
            break;
        }
        // Never more than the block holds, whatever the stream reports.
        if (bytesRead < 0 || bytesRead > blockBytes) bytesRead = bytesRead < 0 ? 0 : blockBytes;
        found = true;
        AVIStreamRelease(stream);
        break;
    }
    AVIFileRelease(file);
    if (!found) return status::kNoSound;

    Status message =
        CreateBufferFromSource(device, wave, format, block, static_cast<size_t>(bytesRead));
    std::free(block);
    return message;
}

}  // namespace

Status OpenAviAudio(OutputDevice* device, WaveObject* wave, const char* name) {
    // AVIFileOpenA makes its file handler through COM: without this a host that never set COM
    // up gets no sound from a file that the platform reads. Both calls count, so a host's own
    // COM or AVIFile use is left as it was.
    AVIFileInit();
    Status message = ReadAviAudio(device, wave, name);
    AVIFileExit();
    return message;
}

}  // namespace tavi
