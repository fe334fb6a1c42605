// The command line in one place: options and their values, times, volume and pan.
#include "tools/tavi/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavi_tool {

// The last occurrence wins, so a later option overrides an earlier one. Null means not given; a
// flag yields "1", so callers test a flag for null. The pointer refers to the string inside
// options and is valid only while that list is unchanged.
const char* Args::Get(const char* name) const {
    const char* found = nullptr;
    for (const auto& [key, value] : options) {
        if (key == name) found = value.c_str();
    }
    return found;
}

// Walks argv once from index first. Positionals and options may be mixed. On failure *error is set
// and *out keeps what was read before the bad argument, so the caller should drop it.
bool ParseArgs(int argc, char** argv, int first, const std::vector<OptionSpec>& known, Args* out,
               std::string* error) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" names standard input or output and counts as positional. This test also
        // guarantees that the branches below see at least two characters, so arg[1] exists.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            out->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help, quiet and version are matched before the known list, so a command cannot give
            // their names or letters another meaning.
            out->help = true;
        } else if (arg == "--quiet" || arg == "-q") {
            out->quiet = true;
        } else if (arg == "--version" || arg == "-V") {
            out->version = true;
        } else if (arg.rfind("--", 0) == 0) {
            // Only the first equals sign separates: --out=a=b gives name "out" and value "a=b".
            size_t equals = arg.find('=');
            std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            auto spec = std::find_if(known.begin(), known.end(),
                                     [&](const OptionSpec& s) { return name == s.name; });
            if (spec == known.end()) {
                *error = "unknown option --" + name;
                return false;
            }
            if (spec->flag) {
                if (equals != std::string::npos) {
                    *error = "option --" + name + " takes no value";
                    return false;
                }
                out->options.emplace_back(name, "1");
            } else if (equals != std::string::npos) {
                out->options.emplace_back(name, arg.substr(equals + 1));
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, which lets --from -500 and
                // --out - work.
                out->options.emplace_back(name, argv[++i]);
            } else {
                *error = "option --" + name + " needs a value";
                return false;
            }
        } else {
            auto spec = std::find_if(known.begin(), known.end(),
                                     [&](const OptionSpec& s) { return s.shortName == arg[1]; });
            if (spec == known.end()) {
                *error = "unknown option " + arg;
                return false;
            }
            if (spec->flag) {
                // Short flags cannot be bundled: -rc is refused rather than read as -r -c.
                if (arg.size() > 2) {
                    *error = "unknown option " + arg;
                    return false;
                }
                // Stored under the long name, so Get needs to know only one spelling.
                out->options.emplace_back(spec->name, "1");
            } else if (arg.size() > 2) {
                // The value may be attached: -f100 gives "100".
                out->options.emplace_back(spec->name, arg.substr(2));
            } else if (i + 1 < argc) {
                out->options.emplace_back(spec->name, argv[++i]);
            } else {
                *error = "option " + arg + " needs a value";
                return false;
            }
        }
    }
    return true;
}

// Returns the exit code so that a caller can report and leave in one statement.
int UsageError(const char* command, const std::string& what) {
    std::fprintf(stderr, "tavi %s: %s (see tavi %s --help)\n", command, what.c_str(), command);
    return kExitUsage;
}

bool ParseCount(const char* text, long min, long max, long* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // The check on end refuses trailing characters, as in "12x"; *out is written only after all
    // tests pass.
    if (*end != '\0' || errno != 0 || value < min || value > max) return false;
    *out = value;
    return true;
}

namespace {

// A plain decimal number (digits with at most one '.'), no sign, no exponent.
bool ParseDecimal(const std::string& text, double* out) {
    // The characters are checked before strtod, which by itself would also take signs, exponents,
    // hex, "inf" and "nan". Both "5." and ".5" pass, but a lone point has no digit.
    if (text.empty() || text == ".") return false;
    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    if (dots > 1) return false;
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

bool ParseTime(const char* text, int32_t* outMs) {
    if (text == nullptr) return false;
    std::string s = text;
    // The sign is taken off first and put back at the end, so it covers the whole time: -1:30 is
    // -90000 ms, not minus one minute plus 30 seconds.
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    double ms = 0;
    if (s.find(':') != std::string::npos) {
        // [h:]m:ss[.fff]: every field but the first below 60.
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t colon; (colon = s.find(':', start)) != std::string::npos; start = colon + 1)
            fields.push_back(s.substr(start, colon - start));
        // The part after the last colon; it is empty for "1:", which ParseDecimal then refuses.
        fields.push_back(s.substr(start));
        if (fields.size() > 3) return false;
        double total = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            double value;
            bool last = i + 1 == fields.size();
            if (!ParseDecimal(fields[i], &value)) return false;
            if (!last && fields[i].find('.') != std::string::npos) return false;
            // Later fields need two characters, so 1:05 passes and 1:5 does not. The first field
            // has no upper limit: 90:00 is ninety minutes.
            if (i > 0 && (value >= 60 || fields[i].size() < 2)) return false;
            // Each step moves the total up one unit: 1:02:03.5 goes 1, 62, 3723.5 and ends as
            // 3723500 ms.
            total = total * 60 + value;
        }
        ms = total * 1000;
    } else if (EndsWith(s, "ms")) {
        // Tested before the plain "s" suffix, which "ms" also ends in.
        if (!ParseDecimal(s.substr(0, s.size() - 2), &ms)) return false;
    } else if (EndsWith(s, "s")) {
        if (!ParseDecimal(s.substr(0, s.size() - 1), &ms)) return false;
        ms *= 1000;
    } else if (!ParseDecimal(s, &ms)) {
        return false;
    }
    ms = std::round(negative ? -ms : ms);
    // Checked while still a double, because converting an out-of-range value to int32_t is
    // undefined; a digit string long enough to become infinity is refused here too.
    if (!(ms >= INT32_MIN && ms <= INT32_MAX)) return false;
    *outMs = static_cast<int32_t>(ms);
    return true;
}

namespace {

// sox and ffmpeg read a bare 1.5 as seconds; here it is milliseconds, as the library counts.
void WarnBareDecimal(const char* name, const char* text) {
    const std::string t = text;
    // Only a bare number with a point is ambiguous; a unit suffix or a colon falls outside the
    // character set, and whole numbers stay silent.
    if (t.find('.') != std::string::npos &&
        t.find_first_not_of("-0123456789.") == std::string::npos) {
        std::fprintf(stderr,
                     "tavi: warning: --%s %s is %s ms (a bare number is milliseconds); write %ss "
                     "for seconds\n",
                     name, text, text, text);
    }
}

}  // namespace

bool TimeOption(const Args& args, const char* name, int32_t fallback, int32_t* out,
                std::string* error) {
    const char* text = args.Get(name);
    if (text == nullptr) {
        *out = fallback;
        return true;
    }
    if (!ParseTime(text, out)) {
        *error = std::string("--") + name + " wants a time (1500, 1500ms, 1.5s or 0:01.5), not '" +
                 text + "'";
        return false;
    }
    // Comes after parsing, so a value that was refused gets the error alone.
    WarnBareDecimal(name, text);
    return true;
}

bool ParsePosition(const char* text, Position* out) {
    if (text == nullptr) return false;
    const std::string s = text;
    if (s.size() >= 2 && s.back() == 'f') {
        // Drops the sign and the final f: "-4410f" takes four characters from index 1 and "4410f"
        // four from index 0.
        const std::string digits = s.substr(s[0] == '-' ? 1 : 0, s.size() - (s[0] == '-' ? 2 : 1));
        // Fifteen digits fit in 64 bits, so strtoll below cannot overflow.
        if (digits.empty() || digits.size() > 15 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out->isFrame = true;
        out->value = std::strtoll(digits.c_str(), nullptr, 10) * (s[0] == '-' ? -1 : 1);
        return true;
    }
    int32_t ms;
    if (!ParseTime(text, &ms)) return false;
    out->isFrame = false;
    out->value = ms;
    return true;
}

bool PositionOption(const Args& args, const char* name, bool* given, Position* out,
                    std::string* error) {
    const char* text = args.Get(name);
    *given = text != nullptr;
    // An absent option is a success that leaves *out untouched, so the caller must look at *given
    // before using it.
    if (text == nullptr) return true;
    if (!ParsePosition(text, out)) {
        *error = std::string("--") + name +
                 " wants a time (1500, 1500ms, 1.5s or 0:01.5) or a frame (4410f), not '" + text +
                 "'";
        return false;
    }
    if (!out->isFrame) WarnBareDecimal(name, text);
    return true;
}

std::string Count(long long n, const char* singular) {
    return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// Minutes are not split into hours: 3723500 becomes "62:03.500". The sign is printed separately
// because -500 has zero minutes, which could not carry it: "-0:00.500".
std::string FormatTime(int64_t ms) {
    char text[48];
    uint64_t a = static_cast<uint64_t>(ms < 0 ? -ms : ms);
    std::snprintf(text, sizeof(text), "%s%llu:%02u.%03u", ms < 0 ? "-" : "",
                  static_cast<unsigned long long>(a / 60000), static_cast<unsigned>(a / 1000 % 60),
                  static_cast<unsigned>(a % 1000));
    return text;
}

namespace {

// 20·log10 of an amplitude ratio, in hundredths of a decibel, down to -100 dB.
int32_t HundredthsDb(double ratio) {
    // The logarithm has no finite value at zero, so silence maps straight to the floor. A ratio of
    // 0.5 gives -602.
    if (ratio <= 0) return -10000;
    double h = std::round(2000.0 * std::log10(ratio));
    return static_cast<int32_t>(std::clamp(h, -10000.0, 0.0));
}

}  // namespace

// Takes "-6dB" as -600, and "50" or "50%" alike as an amplitude share, giving -602. The text must
// not be null. Gain above 0 dB or 100% is refused, as the result has to lie in -10000..0.
bool ParseVolume(const char* text, int32_t* hundredthsDb) {
    std::string s = text;
    std::string number = s;
    bool db = EndsWith(s, "dB") || EndsWith(s, "db") || EndsWith(s, "DB");
    bool percent = !db && EndsWith(s, "%");
    if (db) number = s.substr(0, s.size() - 2);
    if (percent) number = s.substr(0, s.size() - 1);
    bool negative = !number.empty() && number[0] == '-';
    double value;
    if (!ParseDecimal(negative ? number.substr(1) : number, &value)) return false;
    if (negative) value = -value;
    if (db) {
        if (value > 0 || value < -100) return false;
        *hundredthsDb = static_cast<int32_t>(std::round(value * 100));
        return true;
    }
    if (value < 0 || value > 100) return false;
    *hundredthsDb = HundredthsDb(value / 100.0);
    return true;
}

// The sign picks the side and the number says how far: "-50" leaves the right channel a ratio of
// 0.5 and gives -602, "50" gives 602, and "100" gives 10000. The text must not be null.
bool ParsePan(const char* text, int32_t* hundredthsDb) {
    std::string s = text;
    if (EndsWith(s, "%")) s.pop_back();
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    double value;
    if (!ParseDecimal(s, &value) || value > 100) return false;
    // Panning left attenuates the right channel: DirectSound's negative side.
    int32_t attenuation = -HundredthsDb(1.0 - value / 100.0);
    *hundredthsDb = negative ? -attenuation : attenuation;
    return true;
}

uint32_t LibraryVolume(int32_t hundredthsDb) {
    // The library gives floor(v * 10001 / 2^32) - 10000.
    double v = std::ceil((hundredthsDb + 10000.0) * 4294967296.0 / 10001.0);
    // Rounding up picks the smallest v that the library's floor turns back into the same value: 0
    // gives 4294537843 and -10000 gives 0. The cap keeps anything above 0 from reaching 2^32,
    // which does not fit.
    return static_cast<uint32_t>(std::min(v, 4294967295.0));
}

uint32_t LibraryPan(int32_t hundredthsDb) {
    // The library gives floor(p * 20001 / 2^32) - 10000; the centre is its own initial value.
    if (hundredthsDb == 0) return 0x80000000u;
    // Rounded up for the same reason as the volume: -10000 gives 0 and 10000 gives 4294752559,
    // which the formula maps back exactly.
    double p = std::ceil((hundredthsDb + 10000.0) * 4294967296.0 / 20001.0);
    return static_cast<uint32_t>(std::min(p, 4294967295.0));
}

}  // namespace tavi_tool
