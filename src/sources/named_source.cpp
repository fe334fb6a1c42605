// AudioOpenWave and its source step: the name as a resource, as a WAVE file, then as an AVI file.
#include "sources/named_source.h"

#include "sources/decode.h"
#include "sources/riff_wave.h"

namespace tavi {

namespace {

// The format handed to the buffer is a copy bounded by its chunk; PCM and float sample bytes are
// copied once, straight from the image into the buffer, and other formats decoded first.
Status MakeBuffer(OutputDevice* device, WaveObject* wave, const uint8_t* format,
                  uint32_t formatBytes, const uint8_t* data, uint32_t dataBytes) {
    WaveFormatCopy copy;
    CopyWaveFormat(format, formatBytes, &copy);
    return CreateBufferFromSource(device, wave, copy, data, dataBytes);
}

// Makes the wave's buffer from a RIFF WAVE image of `imageBytes` bytes. 1 with *message set
// when the image held a sound (the message is CreateFilledBuffer's), 0 when it did not.
int OpenWaveImage(OutputDevice* device, WaveObject* wave, const void* image, size_t imageBytes,
                  Status* message) {
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
    uint32_t formatBytes = 0;
    if (FindWaveChunks(image, imageBytes, &format, &data, &dataBytes, &formatBytes) == 0 ||
        format == nullptr || data == nullptr || dataBytes == 0) {
        return 0;
    }
    *message = MakeBuffer(device, wave, format, formatBytes, data, dataBytes);
    return 1;
}

}  // namespace

Status OpenNamedSource(OutputDevice* device, WaveObject* wave, const char* name) {
    if (wave == nullptr || StateOf(wave) == nullptr) return status::kNullPointer;
    StateOf(wave)->buffer = nullptr;
    if (device == nullptr || device->directSound == nullptr) return status::kNullPointer;

    // A "WAV" resource of the program that started the process; it needs no release.
    HRSRC resource = FindResourceA(nullptr, name, "WAV");
    if (resource != nullptr) {
        HGLOBAL loaded = LoadResource(nullptr, resource);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        DWORD size = SizeofResource(nullptr, resource);
        Status message = nullptr;
        if (bytes != nullptr && OpenWaveImage(device, wave, bytes, size, &message) != 0) {
            return message;
        }
    }
    // An integer id names only a resource: it is no path to try.
    if (IS_INTRESOURCE(name)) return status::kNoSound;

    // A WAVE file, read in place through its mapped view.
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
    uint32_t formatBytes = 0;
    const void* view = nullptr;
    if (MapWaveFile(name, &format, &data, &dataBytes, &formatBytes, &view) != 0) {
        // A found file decides the outcome, an empty "data" chunk included (no buffer of 0
        // bytes can be made).
        Status message = MakeBuffer(device, wave, format, formatBytes, data, dataBytes);
        UnmapViewOfFile(view);
        return message;
    }

    return OpenAviAudio(device, wave, name);
}

}  // namespace tavi

using namespace tavi;

extern "C" TAVI_API WaveObject* TAVI_CDECL AudioOpenWave(int32_t offsetMs, uint32_t /*reserved*/,
                                                         const char* name) {
    if (EnsureOutputDevice() != nullptr) return nullptr;
    if (name == nullptr) return nullptr;
    WaveObject* wave = AllocateWave();
    if (wave == nullptr) return nullptr;

    OutputDevice* device = CurrentDevice();
    if (OpenNamedSource(device, wave, name) != nullptr) {
        ReleaseWave(wave);
        return nullptr;
    }
    StateOf(wave)->timeOffsetMs = offsetMs;
    if (SetUpWave(device, wave) != nullptr) {
        ReleaseWave(wave);
        return nullptr;
    }
    return wave;
}
