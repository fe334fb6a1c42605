// The AVI attempt of AudioOpenWave: the first audio stream of an AVI file, read by its own
// samples into one block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sources/decode.h"
#include "sources/named_source.h"
#include "sources/riff_wave.h"

namespace tavi {

namespace {

// The library's sizes are signed 32-bit.
constexpr uint64_t kMostStreamBytes = 0x7FFFFFFF;
// Bytes asked for at once where the stream leaves the choice to the caller.
constexpr LONG kReadBytes = 1 << 20;

// Whether the platform's codec manager decodes the record to PCM: asked before any of the
// stream is read, so that a format without a codec costs nothing.
bool CodecTakes(const WaveFormatCopy& format) {
    WaveFormatCopy record;
    RecordForCodec(format, &record);
    // A codec that divides by the byte rate is given one (ffmpeg writes 0 for VBR MP3); the
    // decode itself gives the real one.
    if (record.format.nAvgBytesPerSec == 0) record.format.nAvgBytesPerSec = 16000;
    WAVEFORMATEX pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    return acmFormatSuggest(nullptr, &record.format, &pcm, sizeof(pcm),
                            ACM_FORMATSUGGESTF_WFORMATTAG) == 0 &&
           pcm.wFormatTag == WAVE_FORMAT_PCM;
}

// The growing block of the stream's bytes.
struct StreamBlock {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

    bool Reserve(uint64_t more) {
        if (size + more <= capacity) return true;
        uint64_t want = capacity + capacity / 2;
        if (want < size + more) want = size + more;
        if (want > kMostStreamBytes) want = kMostStreamBytes;
        void* grown = std::realloc(bytes, static_cast<size_t>(want));
        if (grown == nullptr) return false;
        bytes = static_cast<uint8_t*>(grown);
        capacity = want;
        return true;
    }
};

enum class Next { kRead, kEnd, kFailed };

// How many samples from `position` the next read asks for, and their bytes: one chunk's worth
// where the stream chooses (AVISTREAMREAD_CONVENIENT), else as many samples as about fill
// kReadBytes, as a read without a buffer reports them.
Next NextRead(PAVISTREAM stream, LONG position, LONG left, LONG* samples, LONG* bytes) {
    LONG need = 0;
    LONG count = 0;
    if (AVIStreamRead(stream, position, AVISTREAMREAD_CONVENIENT, nullptr, 0, &need, &count) != 0)
        return Next::kFailed;
    if (need > 0 && count > 0 && count <= left) {
        *samples = count;
        *bytes = need;
        return Next::kRead;
    }
    // Wine answers a convenient read with nothing: the size of one sample tells how many fit.
    if (AVIStreamRead(stream, position, 1, nullptr, 0, &need, &count) != 0) return Next::kFailed;
    if (need <= 0) return Next::kEnd;
    count = need < kReadBytes ? kReadBytes / need : 1;
    if (count > left) count = left;
    if (count > 1 && AVIStreamRead(stream, position, count, nullptr, 0, &need, nullptr) != 0)
        return Next::kFailed;
    if (need <= 0) return Next::kEnd;
    *samples = count;
    *bytes = need;
    return Next::kRead;
}

// Reads the stream from AVIStreamStart to AVIStreamEnd into a malloc'd block, never past
// `most` bytes (the stream's own, where the platform's reader does not keep within them).
// False when nothing could be read or a read failed.
bool ReadStreamSamples(PAVISTREAM stream, uint64_t most, uint8_t** blockOut, size_t* bytesOut) {
    const LONG first = AVIStreamStart(stream);
    const LONG length = AVIStreamLength(stream);
    if (first < 0 || length <= 0) return false;
    const int64_t end = static_cast<int64_t>(first) + length;
    if (most > kMostStreamBytes) most = kMostStreamBytes;

    StreamBlock block;
    bool failed = false;
    int64_t position = first;
    while (position < end && block.size < most && position <= 0x7FFFFFFF) {
        const LONG at = static_cast<LONG>(position);
        const int64_t remaining = end - position;
        const LONG left = remaining > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(remaining);
        LONG samples = 0;
        LONG bytes = 0;
        const Next next = NextRead(stream, at, left, &samples, &bytes);
        if (next != Next::kRead) {
            failed = next == Next::kFailed;
            break;
        }
        // The last read ends where the stream's bytes do: its buffer holds no more.
        uint64_t room = static_cast<uint64_t>(bytes);
        const bool last = room >= most - block.size;
        if (last) room = most - block.size;
        if (!block.Reserve(room)) {
            failed = true;
            break;
        }
        LONG got = 0;
        LONG gotSamples = 0;
        const HRESULT read = AVIStreamRead(stream, at, samples, block.bytes + block.size,
                                           static_cast<LONG>(room), &got, &gotSamples);
        // A read cut short by its buffer may say so (Wine does) and still give what it copied.
        if ((read != 0 && !(last && got > 0)) || got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        block.size += static_cast<uint64_t>(got) < room ? static_cast<uint64_t>(got) : room;
        // A read that gave every byte asked for read every sample asked for. Wine's count falls
        // short where the chunks are not nBlockAlign bytes each (0 of 1, 733 of 836 for MP2 at
        // 384 kbit/s): going on from it would read the same bytes twice.
        position += (got == bytes || gotSamples <= 0) ? samples : gotSamples;
    }
    if (failed || block.size == 0) {
        std::free(block.bytes);
        return false;
    }
    *blockOut = block.bytes;
    *bytesOut = static_cast<size_t>(block.size);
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

    WaveFormatCopy format;
    std::memset(&format, 0, sizeof(format));
    uint8_t* block = nullptr;
    size_t bytesRead = 0;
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
        if (AVIStreamReadFormat(stream, 0, record, &formatSize) == 0 && formatSize >= 14 &&
            formatSize <= static_cast<LONG>(sizeof(record))) {
            CopyWaveFormat(record, static_cast<uint32_t>(formatSize), &format);
            if (TakesSamplesAsTheyAre(format) || CodecTakes(format)) {
                const uint64_t most = platform::AviStreamBytes(name, index, stream);
                found = most != 0 && ReadStreamSamples(stream, most, &block, &bytesRead);
            }
        }
        AVIStreamRelease(stream);
        break;
    }
    AVIFileRelease(file);
    if (!found) return status::kNoSound;

    // PCM holds whole frames only: a stream cut inside one ends before it.
    if (TakesSamplesAsTheyAre(format) && format.format.nBlockAlign > 1)
        bytesRead -= bytesRead % format.format.nBlockAlign;
    Status message = bytesRead == 0
                         ? status::kNoSound
                         : CreateBufferFromSource(device, wave, format, block, bytesRead);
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
