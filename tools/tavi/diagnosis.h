// Saying what is wrong, in one place: the library's status messages in words, and why a file
// gave no wave, found by looking at the file with the library's own readers.
#pragma once

#include <string>

#include "tavi_sound.h"

namespace tavi_tool {

// "the output refuses this sound format ($9436)".
std::string Explain(TaviStatus status);
// Prints "tavi: OPERATION failed: ..." and gives kExitFailed.
int FailStatus(const char* operation, TaviStatus status);
// Prints "tavi: WHAT" and gives kExitFailed.
int Fail(const std::string& what);

// Why the output could not be opened, in the output's own words.
const char* OutputFailureReason();

// ReadPcm's tags: plain PCM, and IEEE float (plain or from an extensible record).
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kFloatTag = 3;

// "32-bit float" for a float wave (ReadPcm's tag 3), else "N bits".
std::string SampleKind(uint16_t formatTag, uint16_t bits);

// Why AudioOpenWave gave no wave for `path`: the file's fault in words (no such file, a format
// the output does not take and why, a compressed stream of which nothing decodes ...), or the
// output's, or a plain "no sound" when neither shows one. Call it straight after the open.
std::string WhyNoWave(const char* path);

// The file to read for `given`: itself, or for "-" a temporary copy of standard input (read
// once, removed at exit); false with *error set when standard input cannot be read.
bool InputPath(const std::string& given, std::string* path, std::string* error);

// "decoded 1.23 s; the rest of the stream does not decode (STOP)": a compressed wave that kept
// what decoded before an error, `stop` being the codec manager's words for it.
std::string DecodedPrefixWarning(WaveObject* wave, const std::string& stop);

// AudioOpenWave ("-": standard input), printing "tavi: PATH: <why>" on failure, and
// a warning for a file shorter than its header or a compressed stream that decoded only in part.
WaveObject* OpenWave(const std::string& path, int32_t offsetMs = 0);

struct WaveCloser {
    WaveObject* wave;
    ~WaveCloser() {
        if (wave != nullptr) wave->Close(wave);
    }
};

}  // namespace tavi_tool
