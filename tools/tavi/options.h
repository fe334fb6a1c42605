// The command line in one place: options and their values, times, volume and pan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavi_tool {

// Exit codes: 0 done, 1 the file, the library or the output failed, 2 the command line is
// wrong (an unknown option, a bad value, an empty range), 130 interrupted.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct OptionSpec {
    const char* name;  // the long name, without "--"
    char shortName;    // 0 when there is none
    bool flag;         // takes no value; Get gives "1" when it is given
};

// A command's line: --name VALUE, --name=VALUE, -x VALUE or -xVALUE for its options; -h,
// --help, -q, --quiet, -V and --version anywhere; "--" ends the options; the rest (a lone
// "-" included) is positional.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;
    bool quiet = false;
    bool version = false;

    // The last value given for `name`, or null.
    const char* Get(const char* name) const;
};

bool ParseArgs(int argc, char** argv, int first, const std::vector<OptionSpec>& known, Args* out,
               std::string* error);

// Prints a usage error for `command` and gives kExitUsage.
int UsageError(const char* command, const std::string& what);

// An integer in min..max, the whole text.
bool ParseCount(const char* text, long min, long max, long* out);

// A time in milliseconds: 1500, 1500ms, 1.5s, 0:01.5 or 1:02:03.5 (h:mm:ss), with an optional
// leading '-'; rounded to the millisecond.
bool ParseTime(const char* text, int32_t* outMs);
// The option `name` as a time, or `fallback` when it is absent; a bad value sets *error. A bare
// decimal such as 1.5 (1.5 ms, where sox would read seconds) gets a warning.
bool TimeOption(const Args& args, const char* name, int32_t fallback, int32_t* out,
                std::string* error);
// A position: a time in milliseconds as ParseTime reads it, or a frame, written "4410f" (sox
// writes 4410s, but here 1s is a second).
struct Position {
    bool isFrame = false;
    int64_t value = 0;  // milliseconds, or the frame
};
bool ParsePosition(const char* text, Position* out);
// The option `name` as a position; *given is false when it is absent. Times warn as TimeOption's.
bool PositionOption(const Args& args, const char* name, bool* given, Position* out,
                    std::string* error);

// "1 column", "2 columns".
std::string Count(long long n, const char* singular);

// m:ss.mmm, with a sign for negative times.
std::string FormatTime(int64_t ms);

// Volume as people mean it: 0..100 or 0..100% of the amplitude (50 is half, -6.02 dB), or
// an attenuation such as -6dB (0 down to -100 dB). Gives the attenuation in hundredths of a
// decibel, -10000..0, as the output applies it.
bool ParseVolume(const char* text, int32_t* hundredthsDb);
// Pan from -100 (left) through 0 to 100 (right): the opposite channel's amplitude falls to
// (100 - |pan|) %, so -50 plays the right channel at half amplitude. Gives the attenuation of
// the opposite channel in hundredths of a decibel with its side's sign, -10000..10000.
bool ParsePan(const char* text, int32_t* hundredthsDb);

// The library's values for an attenuation: the volume scale and the pan scale are linear in
// hundredths of a decibel over the whole 32-bit range; these give the smallest library value
// that the library turns back into exactly `hundredthsDb`.
uint32_t LibraryVolume(int32_t hundredthsDb);
uint32_t LibraryPan(int32_t hundredthsDb);

}  // namespace tavi_tool
