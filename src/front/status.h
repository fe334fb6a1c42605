// The status messages of the library and the one mapping of DirectSound results onto them.
#pragma once

#include "platform/platform.h"

namespace tavi {

// The one table of the library's status texts, in the order of the public header's list: each
// row a name, its text, the words for people (the tool prints them beside the text, hosts may
// show them) and, for a DirectSound or COM result, the result that MessageForResult maps onto
// it. X_OWN(name, text, words) is the library's own; X_RESULT(name, text, result, words) a result.
// clang-format off
#define TAVI_STATUS_TABLE(X_OWN, X_RESULT) \
    X_OWN(kNoMemory, "$9401", "out of memory") \
    X_OWN(kNullPointer, "$9405", "a required argument, the output device, the wave's state or its buffer is missing") \
    X_OWN(kCannotOpenTarget, "$9411", "the target file cannot be created (check the directory and the name's length)") \
    X_OWN(kStreamFailed, "$9418", "the WAVE writer refused the stream, its format or its data") \
    X_OWN(kTimerFailed, "$9423", "the wave's service timer cannot be started") \
    X_OWN(kZeroByteRate, "$9424", "the sound's format has an average byte rate of 0") \
    X_OWN(kShortFormat, "$9425", "the buffer's format record is shorter than 16 bytes") \
    X_OWN(kNoSound, "$9426", "the name yields no sound") \
    X_OWN(kVolumePanFailed, "$9427", "the volume or the pan cannot be set") \
    X_OWN(kNoBuffer, "$9428", "the wave has no buffer, or its buffer cannot be locked") \
    X_RESULT(kAllocated, "$9429", DSERR_ALLOCATED, "the output device is in use") \
    X_RESULT(kControlUnavail, "$9430", DSERR_CONTROLUNAVAIL, "the buffer lacks that control") \
    X_RESULT(kInvalidParam, "$9431", DSERR_INVALIDPARAM, "the output refused an argument") \
    X_RESULT(kInvalidCall, "$9432", DSERR_INVALIDCALL, "the call is not valid now") \
    X_RESULT(kGeneric, "$9433", DSERR_GENERIC, "the output failed") \
    X_RESULT(kPrioLevelNeeded, "$9434", DSERR_PRIOLEVELNEEDED, "a higher cooperative level is needed") \
    X_RESULT(kOutOfMemory, "$9435", DSERR_OUTOFMEMORY, "the output ran out of memory") \
    X_RESULT(kBadFormat, "$9436", DSERR_BADFORMAT, "the output refuses this sound format") \
    X_RESULT(kUnsupported, "$9437", DSERR_UNSUPPORTED, "the output does not support this") \
    X_RESULT(kNoDriver, "$9438", DSERR_NODRIVER, "there is no output driver") \
    X_RESULT(kAlreadyInitialized, "$9439", DSERR_ALREADYINITIALIZED, "the output is already initialised") \
    X_RESULT(kNoAggregation, "$9440", DSERR_NOAGGREGATION, "aggregation is not supported") \
    X_RESULT(kBufferLost, "$9441", DSERR_BUFFERLOST, "the buffer's memory was lost") \
    X_RESULT(kOtherAppHasPrio, "$9442", DSERR_OTHERAPPHASPRIO, "another application has priority") \
    X_RESULT(kUninitialized, "$9443", DSERR_UNINITIALIZED, "the output is not initialised") \
    X_RESULT(kNoInterface, "$9444", DSERR_NOINTERFACE, "the interface is not supported") \
    X_OWN(kUnknownResult, "$9445", "the output failed with an unknown result")
// clang-format on

// A status message: a pointer to one of the static texts of the table, or null for success.
typedef const char* Status;

namespace status {
#define TAVI_STATUS_DECLARE_OWN(name, text, words) extern const char name[];
#define TAVI_STATUS_DECLARE_RESULT(name, text, result, words) extern const char name[];
TAVI_STATUS_TABLE(TAVI_STATUS_DECLARE_OWN, TAVI_STATUS_DECLARE_RESULT)
#undef TAVI_STATUS_DECLARE_RESULT
#undef TAVI_STATUS_DECLARE_OWN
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
