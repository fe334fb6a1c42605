// The status texts, each one static object, and MessageForResult.
#include "front/status.h"

#include <cstring>

namespace tavi {
namespace status {
// The extern declarations in status.h give these arrays external linkage; without them a const at
// namespace scope would be private to this translation unit.
#define TAVI_STATUS_DEFINE_OWN(name, text, words) const char name[] = text;
#define TAVI_STATUS_DEFINE_RESULT(name, text, result, words) const char name[] = text;
TAVI_STATUS_TABLE(TAVI_STATUS_DEFINE_OWN, TAVI_STATUS_DEFINE_RESULT)
#undef TAVI_STATUS_DEFINE_RESULT
#undef TAVI_STATUS_DEFINE_OWN
}  // namespace status

#define TAVI_STATUS_ENTRY_OWN(name, text, words) {status::name, words},
#define TAVI_STATUS_ENTRY_RESULT(name, text, result, words) {status::name, words},
const StatusEntry kAllStatuses[] = {
    TAVI_STATUS_TABLE(TAVI_STATUS_ENTRY_OWN, TAVI_STATUS_ENTRY_RESULT)};
#undef TAVI_STATUS_ENTRY_RESULT
#undef TAVI_STATUS_ENTRY_OWN
// Taken from the array itself, so a row added to the table is counted without another edit.
const unsigned kStatusCount = sizeof(kAllStatuses) / sizeof(kAllStatuses[0]);

const char* StatusWords(const char* text) {
    if (text == nullptr) return nullptr;
    // Compares characters, not addresses: a host's own copy of "$9401" finds "out of memory",
    // while "$9999" runs through the whole table and yields null.
    for (const StatusEntry& entry : kAllStatuses) {
        if (std::strcmp(entry.text, text) == 0) return entry.words;
    }
    return nullptr;
}

Status MessageForResult(HRESULT result) {
    // Compared as whole 32-bit values: only 0 is success, S_FALSE and other codes are unknown.
    switch (static_cast<uint32_t>(result)) {
        case 0x00000000u:
            return nullptr;
#define TAVI_STATUS_NO_CASE(name, text, words)
// Only result rows become case labels. Two rows with the same result would not compile, so a
// result has one text: DSERR_BUFFERLOST gives "$9441".
#define TAVI_STATUS_CASE(name, text, result, words) \
    case static_cast<uint32_t>(result):             \
        return status::name;
            TAVI_STATUS_TABLE(TAVI_STATUS_NO_CASE, TAVI_STATUS_CASE)
#undef TAVI_STATUS_CASE
#undef TAVI_STATUS_NO_CASE
        default:
            return status::kUnknownResult;
    }
}

}  // namespace tavi
