// The status messages of the library and the one mapping of DirectSound results onto them.
#pragma once

#include "platform/platform.h"

namespace tavi {

// A status message: a pointer to one of the static texts below, or null for success.
typedef const char* Status;

namespace status {
extern const char kNoMemory[];            // "$9401"
extern const char kNullPointer[];         // "$9405"
extern const char kCannotOpenTarget[];    // "$9411"
extern const char kStreamFailed[];        // "$9418"
extern const char kTimerFailed[];         // "$9423"
extern const char kZeroByteRate[];        // "$9424"
extern const char kShortFormat[];         // "$9425"
extern const char kNoSound[];             // "$9426"
extern const char kVolumePanFailed[];     // "$9427"
extern const char kNoBuffer[];            // "$9428"
extern const char kAllocated[];           // "$9429"
extern const char kControlUnavail[];      // "$9430"
extern const char kInvalidParam[];        // "$9431"
extern const char kInvalidCall[];         // "$9432"
extern const char kGeneric[];             // "$9433"
extern const char kPrioLevelNeeded[];     // "$9434"
extern const char kOutOfMemory[];         // "$9435"
extern const char kBadFormat[];           // "$9436"
extern const char kUnsupported[];         // "$9437"
extern const char kNoDriver[];            // "$9438"
extern const char kAlreadyInitialized[];  // "$9439"
extern const char kNoAggregation[];       // "$9440"
extern const char kBufferLost[];          // "$9441"
extern const char kOtherAppHasPrio[];     // "$9442"
extern const char kUninitialized[];       // "$9443"
extern const char kNoInterface[];         // "$9444"
extern const char kUnknownResult[];       // "$9445"
}  // namespace status

// Every text of the library with its words for people, for walks over the whole table.
struct StatusEntry {
    const char* text;
    const char* words;
};
extern const StatusEntry kAllStatuses[];
extern const unsigned kStatusCount;

// The words for a status text, matched by content (a host may hold a copy); null for success
// and for a text that is not the library's.
const char* StatusWords(const char* text);

// The message for a DirectSound or COM result: null for 0 only, "$9445" for any unknown code.
Status MessageForResult(HRESULT result);

}  // namespace tavi
