// The status texts, each one static object, and MessageForResult.
#include "front/status.h"

#include <cstring>

namespace tavi {
namespace status {
// Holds the library's status texts and the two lookups over them. A status is a pointer to one of
// these arrays, or null for success, so it can be returned and passed on with nothing to allocate
// or free. MessageForResult turns a DirectSound or COM result into such a pointer, and StatusWords
// goes from a text to its plain words through kAllStatuses. A new text needs its array here, its
// declaration in the header and a row in the table; without the row StatusWords answers null for
// it.
const char kNoMemory[] = "$9401";
const char kNullPointer[] = "$9405";
const char kCannotOpenTarget[] = "$9411";
const char kStreamFailed[] = "$9418";
const char kTimerFailed[] = "$9423";
const char kZeroByteRate[] = "$9424";
const char kShortFormat[] = "$9425";
const char kNoSound[] = "$9426";
const char kVolumePanFailed[] = "$9427";
const char kNoBuffer[] = "$9428";
const char kAllocated[] = "$9429";
const char kControlUnavail[] = "$9430";
const char kInvalidParam[] = "$9431";
const char kInvalidCall[] = "$9432";
const char kGeneric[] = "$9433";
const char kPrioLevelNeeded[] = "$9434";
const char kOutOfMemory[] = "$9435";
const char kBadFormat[] = "$9436";
const char kUnsupported[] = "$9437";
const char kNoDriver[] = "$9438";
const char kAlreadyInitialized[] = "$9439";
const char kNoAggregation[] = "$9440";
const char kBufferLost[] = "$9441";
const char kOtherAppHasPrio[] = "$9442";
const char kUninitialized[] = "$9443";
const char kNoInterface[] = "$9444";
const char kUnknownResult[] = "$9445";
}  // namespace status

// The words are for people: the tool prints them beside the text, hosts may show them.
const StatusEntry kAllStatuses[] = {
    {status::kNoMemory, "out of memory"},
    {status::kNullPointer,
     "a required argument, the output device, the wave's state or its buffer is missing"},
    {status::kCannotOpenTarget,
     "the target file cannot be created (check the directory and the name's length)"},
    {status::kStreamFailed, "the WAVE writer refused the stream, its format or its data"},
    {status::kTimerFailed, "the wave's service timer cannot be started"},
    {status::kZeroByteRate, "the sound's format has an average byte rate of 0"},
    {status::kShortFormat, "the buffer's format record is shorter than 16 bytes"},
    {status::kNoSound, "the name yields no sound"},
    {status::kVolumePanFailed, "the volume or the pan cannot be set"},
    {status::kNoBuffer, "the wave has no buffer, or its buffer cannot be locked"},
    {status::kAllocated, "the output device is in use"},
    {status::kControlUnavail, "the buffer lacks that control"},
    {status::kInvalidParam, "the output refused an argument"},
    {status::kInvalidCall, "the call is not valid now"},
    {status::kGeneric, "the output failed"},
    {status::kPrioLevelNeeded, "a higher cooperative level is needed"},
    {status::kOutOfMemory, "the output ran out of memory"},
    {status::kBadFormat, "the output refuses this sound format"},
    {status::kUnsupported, "the output does not support this"},
    {status::kNoDriver, "there is no output driver"},
    {status::kAlreadyInitialized, "the output is already initialised"},
    {status::kNoAggregation, "aggregation is not supported"},
    {status::kBufferLost, "the buffer's memory was lost"},
    {status::kOtherAppHasPrio, "another application has priority"},
    {status::kUninitialized, "the output is not initialised"},
    {status::kNoInterface, "the interface is not supported"},
    {status::kUnknownResult, "the output failed with an unknown result"},
};
// Counted from the table itself, so a new row needs no change here. Code outside needs the count
// because the header declares the array without a length.
const unsigned kStatusCount = sizeof(kAllStatuses) / sizeof(kAllStatuses[0]);

// Walks the table from the top; the texts all differ, so at most one row matches. "$9436", for
// example, gives "the output refuses this sound format".
const char* StatusWords(const char* text) {
    // strcmp must not be given null, and null is also what success looks like.
    if (text == nullptr) return nullptr;
    for (const StatusEntry& entry : kAllStatuses) {
        if (std::strcmp(entry.text, text) == 0) return entry.words;
    }
    return nullptr;
}

// Callers can return this directly after a DirectSound call, since DS_OK, which is 0, comes out as
// the null that means success.
Status MessageForResult(HRESULT result) {
    // Compared as whole 32-bit values: only 0 is success, S_FALSE and other codes are unknown.
    switch (static_cast<uint32_t>(result)) {
        case 0x00000000u:
            return nullptr;
        case 0x80004001u:
            return status::kUnsupported;
        case 0x80004002u:
            return status::kNoInterface;
        case 0x80004005u:
            return status::kGeneric;
        case 0x80040110u:
            return status::kNoAggregation;
        // The system's own out-of-memory result. It stays apart from kNoMemory, which the library
        // returns when its own malloc fails.
        case 0x8007000Eu:
            return status::kOutOfMemory;
        case 0x80070057u:
            return status::kInvalidParam;
        // From here on the codes share the upper half 0x8878 of DirectSound's own errors, and the
        // lower half is the error's number: 0x88780064 is number 100, the refused format.
        case 0x8878000Au:
            return status::kAllocated;
        case 0x8878001Eu:
            return status::kControlUnavail;
        case 0x88780032u:
            return status::kInvalidCall;
        case 0x88780046u:
            return status::kPrioLevelNeeded;
        case 0x88780064u:
            return status::kBadFormat;
        case 0x88780078u:
            return status::kNoDriver;
        case 0x88780082u:
            return status::kAlreadyInitialized;
        case 0x88780096u:
            return status::kBufferLost;
        case 0x887800A0u:
            return status::kOtherAppHasPrio;
        case 0x887800AAu:
            return status::kUninitialized;
        // Not null, so a caller that saw something other than DS_OK cannot report success by
        // mistake.
        default:
            return status::kUnknownResult;
    }
}

}  // namespace tavi
