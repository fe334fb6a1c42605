// The tool's way into the library's readers: each function forwards to the one place that owns
// the rule, so the tool never repeats it. The companion library is built of these and the readers
// alone; the output's part is tool_output.cpp.
#include "tool/tool_access.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "front/status.h"
#include "platform/posix/base/read_only_file.h"
#include "platform/posix/base/wave_header.h"
#include "platform/posix/msacm/msacm.h"
#include "platform/posix/msacm/msacm_api.h"
#include "sources/decode.h"
#include "sources/riff_wave.h"

namespace tavi::tool {

// The tavi:: prefix matters here: inside tavi::tool the bare name finds this function first, and
// the call would recurse without end.
const char* StatusWords(const char* text) {
    return tavi::StatusWords(text);
}

// `*out` is cleared before the checks, so false leaves it empty. True only says that the header is
// a WAVE one; `format` and `data` may still be null.
bool WalkWave(const uint8_t* image, size_t bytes, WaveChunks* out) {
    *out = WaveChunks();
    // RF64 and BW64 too: the walk reads their "ds64" sizes.
    if (bytes < 12 ||
        (std::memcmp(image, "RIFF", 4) != 0 && std::memcmp(image, "RF64", 4) != 0 &&
         std::memcmp(image, "BW64", 4) != 0) ||
        std::memcmp(image + 8, "WAVE", 4) != 0)
        return false;
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0, formatBytes = 0;
    // This walk asks for both chunks and fails when either is lacking, or when the only "data" is
    // empty and comes before "fmt ".
    if (FindWaveChunks(image, bytes, &format, &data, &dataBytes, &formatBytes) == 0) {
        // Without both, find what there is of the record alone.
        data = nullptr;
        dataBytes = 0;
        // With no place for the data, the walk returns 1 at the first whole "fmt " record, so a
        // file cut off right after it still reports its format.
        if (FindWaveChunks(image, bytes, &format, nullptr, nullptr, &formatBytes) == 0)
            format = nullptr;
    }
    out->format = format;
    out->formatBytes = format != nullptr ? formatBytes : 0;
    out->data = data;
    out->dataBytes = dataBytes;
    if (data != nullptr) {
        // The walk puts `data` after its chunk's header, inside the image.
        const uint8_t* size = data - 4;
        // The raw little-endian field, before any clipping: a header saying 0xFFFFFFFF over 1000
        // present bytes gives 0xFFFFFFFF here and 1000 in `dataBytes`. The top byte is widened
        // first, as shifting 128 or more by 24 overflows an int.
        out->claimedDataBytes = static_cast<uint32_t>(size[0] | (size[1] << 8) | (size[2] << 16) |
                                                      (static_cast<uint32_t>(size[3]) << 24));
    }
    return true;
}

void CopyFormatRecord(const uint8_t* record, uint32_t recordBytes, FormatRecord* out) {
    // The two unions are separate types, so equal size is what keeps the memcpy below within both.
    static_assert(sizeof(FormatRecord) == sizeof(WaveFormatCopy), "the same record");
    WaveFormatCopy copy;
    CopyWaveFormat(record, recordBytes, &copy);
    std::memcpy(out->bytes, copy.bytes, sizeof(out->bytes));
}

FormatVerdict CheckFormatRecord(const uint8_t* record, uint32_t recordBytes) {
    // The copy as the sources make it for the buffer: the record and its extension.
    WaveFormatCopy copy;
    CopyWaveFormat(record, recordBytes, &copy);
    // The copy's cbSize is already cut to fit, so this never exceeds its 256 bytes. An extensible
    // record with 22 extra bytes gives 18 + 22 = 40; a 16-byte record gives 18, its missing cbSize
    // being 0.
    const size_t held = sizeof(WAVEFORMATEX) + copy.format.cbSize;
    return dsound::CheckFormat(copy.format, copy.bytes, held);
}

DWORD DefaultChannelMask(WORD channels) {
    return dsound::DefaultChannelMask(channels);
}

bool TakesSamplesAsTheyAre(const uint8_t* record, uint32_t recordBytes) {
    WaveFormatCopy copy;
    CopyWaveFormat(record, recordBytes, &copy);
    return tavi::TakesSamplesAsTheyAre(copy);
}

// `*pcm` is written only on true and `*reason` only on false.
bool DecodedFormat(const uint8_t* record, uint32_t recordBytes, WAVEFORMATEX* pcm,
                   std::string* reason) {
    WaveFormatCopy whole, copy;
    CopyWaveFormat(record, recordBytes, &whole);
    RecordForCodec(whole, &copy);
    WAVEFORMATEX suggested;
    std::memset(&suggested, 0, sizeof(suggested));
    suggested.wFormatTag = WAVE_FORMAT_PCM;
    // Only the tag is fixed to PCM; the manager fills in the rate, channels and width. The query
    // flag tests the conversion without creating a stream, so there is none to close.
    const bool decodes = acmFormatSuggest(nullptr, &copy.format, &suggested, sizeof(suggested),
                                          ACM_FORMATSUGGESTF_WFORMATTAG) == MMSYSERR_NOERROR &&
                         acmStreamOpen(nullptr, nullptr, &copy.format, &suggested, nullptr, 0, 0,
                                       ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
    if (!decodes) {
        const char* why = msacm::DecoderReason();
        *reason = why != nullptr && why[0] != '\0' ? why : "the codec manager decodes it to no PCM";
        return false;
    }
    *pcm = suggested;
    pcm->cbSize = 0;
    return true;
}

uint32_t Mp3ByteRate(const uint8_t* data, size_t bytes) {
    return data != nullptr ? tavi::Mp3FrameByteRate(data, bytes) : 0;
}

// The decoder's own reason wins; DecodeStop answers only when that is null or empty.
std::string DecoderStop() {
    const char* why = msacm::DecoderReason();
    if (why != nullptr && why[0] != '\0') return why;
    return tavi::DecodeStop();
}

size_t WaveHeaderBytes(const uint8_t* format, uint32_t formatBytes) {
    return platform::WaveHeaderBytes(format, formatBytes);
}

// `out` needs the room that WaveHeaderBytes gives for the same record.
bool PutWaveHeader(uint8_t* out, const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes) {
    return platform::PutWaveHeader(out, format, formatBytes, dataBytes);
}

// Rebuilds the platform's view from the two fields; copying is deleted, so one mapping has one
// owner to release it.
MappedFile::~MappedFile() {
    platform::ReadOnlyFile view;
    view.bytes = bytes;
    view.length = size;
    platform::UnmapReadOnlyFile(&view);
}

// `*out` changes only on success. Pass a fresh one: a mapping it already holds would be
// overwritten, not released.
std::string MapFile(const char* path, MappedFile* out) {
    int error = 0;
    platform::ReadOnlyFile view;
    switch (platform::MapReadOnlyFile(path, &view, &error)) {
        case platform::MapResult::kMapped:
            out->bytes = view.bytes;
            out->size = view.length;
            return "";
        case platform::MapResult::kNotRegular: {
            struct stat st;
            // The map result doesn't tell a directory from a device or pipe, so the path is looked
            // up again just for the wording.
            if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
            return "not a regular file";
        }
        case platform::MapResult::kEmpty:
            return "the file is empty";
        case platform::MapResult::kTooLarge:
            return std::strerror(EFBIG);
        case platform::MapResult::kCannotOpen:
        case platform::MapResult::kCannotMap:
            break;
    }
    // Reached only when opening or mapping failed, with the code that MapReadOnlyFile left in
    // `error`.
    return std::strerror(error);
}

}  // namespace tavi::tool
