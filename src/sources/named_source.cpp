// AudioOpenWave and its source step: the name as a resource, as a WAVE file, then as an AVI file.
#include "sources/named_source.h"

#include <cstring>

#include "platform/riff_bytes.h"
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
    // A "data" chunk that the walk clipped to the bytes present (a streaming writer's size of
    // 0xFFFFFFFF, a cut file) may end inside a frame: that tail is no sound, and is left out.
    // The chunk's declared size lies just before its data.
    const uint32_t declared = GetLe32(data - 4);
    const uint32_t frameBytes = copy.format.nBlockAlign;
    if (declared != dataBytes && frameBytes > 1) dataBytes -= dataBytes % frameBytes;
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

enum class FileKind { kRiffWave, kOther, kCannotOpen, kCannotRead };

// Whether the file at `path` begins as a RIFF WAVE image: "RIFF", a size, "WAVE". Opened as a
// writer's neighbour opens it, sharing read, write and delete; kCannotOpen leaves the open's
// error as the thread's last error, kCannotRead is a file whose first bytes could not be seen.
FileKind KindOfFile(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileKind::kCannotOpen;
    DWORD sizeHigh = 0;
    const DWORD sizeLow = GetFileSize(file, &sizeHigh);
    HANDLE mapping = nullptr;
    if (sizeHigh != 0 || (sizeLow >= 12 && sizeLow != INVALID_FILE_SIZE))
        mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    const bool tooShort = sizeHigh == 0 && (sizeLow < 12 || sizeLow == INVALID_FILE_SIZE);
    if (mapping == nullptr) return tooShort ? FileKind::kOther : FileKind::kCannotRead;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 12);
    CloseHandle(mapping);
    if (view == nullptr) return FileKind::kCannotRead;
    const uint8_t* bytes = static_cast<const uint8_t*>(view);
    const bool riffWave =
        std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
    UnmapViewOfFile(view);
    return riffWave ? FileKind::kRiffWave : FileKind::kOther;
}

// What AudioOpenWave's source step is given: the name, and where the cause of a failure goes.
struct NamedRequest {
    const char* name;
    DWORD cause;
};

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

    // A file that cannot be opened is no AVI either, and the open's error says why. A WAVE file
    // that the walk refused is no AVI: the platform's AVI reader would read it with a WAVE
    // handler of its own, which is not made for hostile sizes.
    // A file whose first bytes cannot be seen may be a RIFF WAVE: it is not handed on either.
    const FileKind kind = KindOfFile(name);
    if (kind == FileKind::kCannotOpen || kind == FileKind::kCannotRead) return status::kNoSound;
    if (kind == FileKind::kRiffWave) {
        SetLastError(ERROR_BAD_FORMAT);
        return status::kNoSound;
    }
    // The AVI reader searches further than the current directory for a relative name (the
    // program's folder, the system's): it gets the very file that the WAVE attempt looked for.
    char buffer[platform::kFullPathBytes];
    const char* fullPath = platform::FullPathOf(name, buffer, sizeof(buffer));
    if (fullPath == nullptr) return status::kNoSound;
    Status message = OpenAviAudio(device, wave, fullPath);
    // The AVI reader leaves an error of its own (6, a handle): the file was there, and held no
    // sound that could be read.
    if (message == status::kNoSound) SetLastError(ERROR_BAD_FORMAT);
    return message;
}

}  // namespace tavi

using namespace tavi;

extern "C" TAVI_API WaveObject* TAVI_CDECL AudioOpenWave(int32_t offsetMs, uint32_t /*reserved*/,
                                                         const char* name) {
    if (EnsureOutputDevice() != nullptr) return nullptr;
    if (name == nullptr) return nullptr;
    // After a null the host's GetLastError tells the cause that decided it (2, 3, 5, 32, ...),
    // whatever the clean-up of the failed wave called after it.
    NamedRequest request = {name, NO_ERROR};
    WaveObject* made = MakeWave(
        offsetMs,
        [](OutputDevice* device, WaveObject* wave, const void* source) {
            NamedRequest* named = static_cast<NamedRequest*>(const_cast<void*>(source));
            Status message = OpenNamedSource(device, wave, named->name);
            if (message != nullptr) named->cause = GetLastError();
            return message;
        },
        &request);
    if (made == nullptr && request.cause != NO_ERROR) SetLastError(request.cause);
    return made;
}
