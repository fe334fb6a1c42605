// BufferHoldsFloat: the encoding of a buffer's samples, from its whole format record.
#include "samples/sample_format.h"

#include <cstdlib>
#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi {

namespace {

// Records up to this size are read on the stack: every record that DirectSound keeps for PCM
// or float, the extensible one of 40 bytes included.
constexpr DWORD kLocalRecordBytes = 64;

bool RecordIsFloat(const uint8_t* record, DWORD size) {
    if (size < sizeof(WORD)) return false;
    const unsigned tag = record[0] | (record[1] << 8);
    if (tag == WAVE_FORMAT_IEEE_FLOAT) return true;
    return tag == WAVE_FORMAT_EXTENSIBLE && size >= kSubFormatOffset + kSubFormatBytes &&
           std::memcmp(record + kSubFormatOffset, kSubFormatFloat, kSubFormatBytes) == 0;
}

}  // namespace

Status BufferHoldsFloat(IDirectSoundBuffer* buffer, bool* isFloat) {
    *isFloat = false;
    DWORD size = 0;
    HRESULT result = buffer->GetFormat(nullptr, sizeof(WAVEFORMATEX), &size);
    if (result != DS_OK) return MessageForResult(result);
    if (size < sizeof(WORD)) return nullptr;

    uint8_t local[kLocalRecordBytes];
    uint8_t* record = local;
    if (size > sizeof(local)) {
        record = static_cast<uint8_t*>(std::malloc(size));
        if (record == nullptr) return status::kNoMemory;
    }
    std::memset(record, 0, size);
    DWORD written = 0;
    result = buffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(record), size, &written);
    if (result == DS_OK) *isFloat = RecordIsFloat(record, size);
    if (record != local) std::free(record);
    return MessageForResult(result);
}

}  // namespace tavi
