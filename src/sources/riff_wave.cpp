// The RIFF WAVE walk and the mapped WAVE file.
#include "sources/riff_wave.h"

#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi {

namespace {

const size_t kRiffHeaderBytes = 12;
const size_t kChunkHeaderBytes = 8;
const uint32_t kShortestFormat = 14;       // a WAVEFORMAT: the five fields before wBitsPerSample
const uint32_t kSizeInDs64 = 0xFFFFFFFFu;  // RF64 and BW64: the real size is in "ds64"

}  // namespace

int FindWaveChunks(const void* image, size_t imageBytes, const uint8_t** formatOut,
                   const uint8_t** dataOut, uint32_t* dataBytesOut, uint32_t* formatBytesOut) {
    if (formatOut != nullptr) *formatOut = nullptr;
    if (dataOut != nullptr) *dataOut = nullptr;
    if (dataBytesOut != nullptr) *dataBytesOut = 0;
    if (formatBytesOut != nullptr) *formatBytesOut = 0;
    if (image == nullptr || imageBytes < kRiffHeaderBytes) return 0;

    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    const bool wide = IsFourCc(bytes, "RF64") || IsFourCc(bytes, "BW64");
    if ((!IsFourCc(bytes, "RIFF") && !wide) || !IsFourCc(bytes + 8, "WAVE")) return 0;

    // 64-bit offsets: no declared size can wrap them. An RF64 or BW64 file's first chunk,
    // "ds64", holds the RIFF and "data" sizes that say 0xFFFFFFFF; sizes past the image are cut
    // to it below, as any.
    uint64_t riffSize = GetLe32(bytes + 4);
    uint64_t wideDataSize = kSizeInDs64;
    if (wide && imageBytes >= kRiffHeaderBytes + kChunkHeaderBytes + 16 &&
        IsFourCc(bytes + kRiffHeaderBytes, "ds64") && GetLe32(bytes + kRiffHeaderBytes + 4) >= 16) {
        const uint8_t* sizes = bytes + kRiffHeaderBytes + kChunkHeaderBytes;
        uint64_t riff64 = GetLe32(sizes) | (static_cast<uint64_t>(GetLe32(sizes + 4)) << 32);
        uint64_t data64 = GetLe32(sizes + 8) | (static_cast<uint64_t>(GetLe32(sizes + 12)) << 32);
        if (riffSize == kSizeInDs64) riffSize = riff64 < imageBytes ? riff64 : imageBytes;
        wideDataSize = data64 < imageBytes ? data64 : imageBytes;
    }
    // A RIFF size of 0 is what a writer that died before its last header write leaves: the
    // chunks run to the end of the file, as they do under a size larger than the file.
    if (riffSize == 0) riffSize = imageBytes;
    uint64_t end = 8 + riffSize;
    if (end > imageBytes) end = imageBytes;
    uint64_t position = kRiffHeaderBytes;
    if (position >= end) return 0;

    bool formatFound = false;
    bool dataFound = false;
    bool dataBytesFound = false;
    while (position < end) {
        if (position + kChunkHeaderBytes > imageBytes) return 0;
        const uint8_t* chunk = bytes + position;
        uint64_t size = GetLe32(chunk + 4);
        uint64_t dataStart = position + kChunkHeaderBytes;
        if (wide && size == kSizeInDs64 && IsFourCc(chunk, "data")) size = wideDataSize;

        if (IsFourCc(chunk, "fmt ") && formatOut != nullptr && !formatFound) {
            if (size < kShortestFormat) return 0;
            if (dataStart + size > imageBytes) return 0;
            *formatOut = bytes + dataStart;
            if (formatBytesOut != nullptr) *formatBytesOut = static_cast<uint32_t>(size);
            formatFound = true;
            if ((dataFound || dataOut == nullptr) && (dataBytesFound || dataBytesOut == nullptr)) {
                return 1;
            }
        } else if (IsFourCc(chunk, "data") && ((dataOut != nullptr && !dataFound) ||
                                               (dataBytesOut != nullptr && !dataBytesFound))) {
            uint64_t present = imageBytes - dataStart;
            uint64_t clipped = size <= present ? size : present;
            uint32_t held = clipped <= 0xFFFFFFFFu ? static_cast<uint32_t>(clipped) : 0xFFFFFFFFu;
            if (dataOut != nullptr) {
                *dataOut = bytes + dataStart;
                dataFound = true;
            }
            if (dataBytesOut != nullptr) {
                *dataBytesOut = held;
                dataBytesFound = held != 0;
            }
            // An empty "data" after "fmt " still ends the walk; the caller judges the size.
            if (formatFound || formatOut == nullptr) return 1;
        }
        position = dataStart + size + (size & 1u);
    }
    return 0;
}

int MapWaveFile(const char* path, const uint8_t** formatOut, const uint8_t** dataOut,
                uint32_t* dataBytesOut, uint32_t* formatBytesOut, const void** viewOut) {
    *viewOut = nullptr;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;

    // The walk is held to the file's real length.
    // A file of 4 GiB - 1 bytes reports INVALID_FILE_SIZE too; only the last error tells.
    DWORD sizeHigh = 0;
    SetLastError(NO_ERROR);
    DWORD sizeLow = GetFileSize(file, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return 0;
    }
    uint64_t fileBytes = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    size_t imageBytes =
        fileBytes > static_cast<uint64_t>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(fileBytes);

    // The mapping holds the file open, and the view holds the mapping.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (mapping == nullptr) return 0;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (view == nullptr) return 0;

    if (FindWaveChunks(view, imageBytes, formatOut, dataOut, dataBytesOut, formatBytesOut) == 0) {
        UnmapViewOfFile(view);
        return 0;
    }
    *viewOut = view;
    return 1;
}

void CopyWaveFormat(const uint8_t* record, uint32_t recordBytes, WaveFormatCopy* out) {
    std::memset(out->bytes, 0, sizeof(out->bytes));
    WAVEFORMATEX* format = &out->format;
    format->wFormatTag = GetLe16(record);
    format->nChannels = GetLe16(record + 2);
    format->nSamplesPerSec = GetLe32(record + 4);
    format->nAvgBytesPerSec = GetLe32(record + 8);
    format->nBlockAlign = GetLe16(record + 12);
    if (recordBytes < 16) {
        // A bare WAVEFORMAT: the sample width follows from the block and the channels.
        format->wBitsPerSample =
            format->nChannels == 0 ? 0
                                   : static_cast<WORD>(static_cast<uint32_t>(format->nBlockAlign) *
                                                       8u / format->nChannels);
        return;
    }
    format->wBitsPerSample = GetLe16(record + 14);
    if (recordBytes < sizeof(WAVEFORMATEX)) return;

    uint32_t extra = GetLe16(record + 16);
    uint32_t room = sizeof(out->bytes) - sizeof(WAVEFORMATEX);
    if (extra > recordBytes - sizeof(WAVEFORMATEX)) extra = recordBytes - sizeof(WAVEFORMATEX);
    if (extra > room) extra = room;
    format->cbSize = static_cast<WORD>(extra);
    std::memcpy(out->bytes + sizeof(WAVEFORMATEX), record + sizeof(WAVEFORMATEX), extra);
}

}  // namespace tavi
