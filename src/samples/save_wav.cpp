// SaveAs: the wave's format and bytes written as a WAVE file through AVIFile, and ReplaceExtension.
//
// The file is written under a name of its own beside the target and moved over the target only
// once every step has worked, so a save that fails leaves any earlier file as it was and no
// half-written file behind.
#include <cstdlib>
#include <cstring>

#include "front/wave.h"
#include "samples/samples.h"

namespace tavi {

int ReplaceExtension(char* dest, const char* source, const char* extension) {
    if (dest == nullptr || source == nullptr || extension == nullptr) return 0;

    // The extension starts at the last '.' of the file name; a '.' in a directory name is none.
    const size_t length = std::strlen(source);
    size_t base = length;
    for (size_t i = length; i > 0; --i) {
        const char c = source[i - 1];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            base = i - 1;
            break;
        }
    }
    if (*extension == '.') ++extension;
    const size_t extensionLength = std::strlen(extension);
    const size_t needed = base + (extensionLength != 0 ? 1 + extensionLength : 0) + 1;
    if (needed > kTargetPathBytes) return 0;

    std::memmove(dest, source, base);
    if (extensionLength != 0) {
        dest[base] = '.';
        std::memcpy(dest + base + 1, extension, extensionLength);
    }
    dest[needed - 1] = '\0';
    return 1;
}

namespace {

// Writes the wave as one audio stream into a new file at `path`.
Status WriteWaveFile(WaveObject* wave, const WaveState* state, const char* path) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_WRITE | OF_CREATE, nullptr) != 0)
        return status::kCannotOpenTarget;

    WaveInfo info;
    Status message = wave->GetInfo(wave, &info);
    if (message != nullptr) {
        AVIFileRelease(file);
        return message;
    }
    void* block = std::malloc(info.bufferBytes != 0 ? info.bufferBytes : 1);
    if (block == nullptr) {
        AVIFileRelease(file);
        return status::kNoMemory;
    }
    PCMWAVEFORMAT read;
    uint32_t byteCount = info.bufferBytes;
    message = ReadPcm(wave, &read, &byteCount, block);
    if (message != nullptr) {
        std::free(block);
        AVIFileRelease(file);
        return message;
    }

    // PCM goes out as the 16-byte record; float (ReadPcm reports tag 3 for it, extensible or
    // not) as the 18-byte one that a non-PCM format needs, with a cbSize of 0.
    WAVEFORMATEX format;
    std::memset(&format, 0, sizeof(format));
    format.wFormatTag = read.wf.wFormatTag;
    // The buffer holds plain PCM; a bare 16-byte record with the extensible tag would be malformed.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = read.wf.nChannels;
    format.nSamplesPerSec = read.wf.nSamplesPerSec;
    format.nAvgBytesPerSec = read.wf.nAvgBytesPerSec;
    format.nBlockAlign = read.wf.nBlockAlign;
    format.wBitsPerSample = read.wBitsPerSample;
    format.cbSize = 0;
    const LONG formatBytes = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT
                                 ? static_cast<LONG>(sizeof(WAVEFORMATEX))
                                 : static_cast<LONG>(sizeof(PCMWAVEFORMAT));

    // One byte per sample at the wave's sample rate, as the stream has always been described.
    AVISTREAMINFOA description;
    std::memset(&description, 0, sizeof(description));
    description.fccType = streamtypeAUDIO;
    description.dwScale = 1;
    description.dwRate = state->sampleRate;
    description.dwLength = state->bufferBytes;
    description.dwSuggestedBufferSize = state->bufferBytes;
    description.dwQuality = 10000;
    description.dwSampleSize = 1;

    PAVISTREAM stream = nullptr;
    if (AVIFileCreateStreamA(file, &stream, &description) != 0) {
        std::free(block);
        AVIFileRelease(file);
        return status::kStreamFailed;
    }
    Status result = nullptr;
    if (AVIStreamSetFormat(stream, 0, &format, formatBytes) != 0) {
        result = status::kStreamFailed;
    } else {
        LONG samplesWritten = 0;
        LONG bytesWritten = 0;
        if (AVIStreamWrite(stream, 0, static_cast<LONG>(byteCount), block,
                           static_cast<LONG>(byteCount), 0, &samplesWritten, &bytesWritten) != 0) {
            result = status::kStreamFailed;
        }
    }
    AVIStreamRelease(stream);
    std::free(block);
    AVIFileRelease(file);
    return result;
}

// Whether the name's file part, after its last '/' or '\\', is empty, "." or "..": a name of a
// directory, where a target of its own would be a hidden ".WAV" inside it.
bool NamesNoFile(const char* path) {
    const char* part = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') part = c + 1;
    }
    return std::strcmp(part, "") == 0 || std::strcmp(part, ".") == 0 ||
           std::strcmp(part, "..") == 0;
}

Status SaveToTarget(WaveObject* wave, const WaveState* state, const char* path) {
    if (NamesNoFile(path)) return status::kCannotOpenTarget;
    char target[kTargetPathBytes];
    if (ReplaceExtension(target, path, "WAV") == 0) return status::kCannotOpenTarget;
    // The new file's own name: the target's, a tag and ".WAV" again, so that AVIFile still
    // picks its WAVE handler.
    char temporary[kTargetPathBytes + 32];
    // A disk too full for even an empty file is a failed write, as one that fills up later is.
    bool diskFull = false;
    if (!platform::TempPathBeside(target, temporary, sizeof(temporary), &diskFull))
        return diskFull ? status::kStreamFailed : status::kCannotOpenTarget;

    Status result = WriteWaveFile(wave, state, temporary);
    if (result == nullptr && !platform::MoveFileOver(temporary, target))
        result = status::kCannotOpenTarget;
    // A target written in place (no file could be made beside it) is the user's file: a failed
    // save leaves it, never deletes it.
    if (result != nullptr) {
        if (std::strcmp(temporary, target) != 0) {
            platform::RemoveFile(temporary);
        } else {
            platform::ForgetTempPath(temporary);
        }
    }
    return result;
}

}  // namespace

Status TAVI_CDECL SaveAs(WaveObject* wave, const char* path) {
    if (CurrentDevice() == nullptr || wave == nullptr || path == nullptr)
        return status::kNullPointer;
    const WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;
    if (state->buffer == nullptr) return status::kNoBuffer;

    AVIFileInit();
    Status result = SaveToTarget(wave, state, path);
    AVIFileExit();
    return result;
}

}  // namespace tavi
