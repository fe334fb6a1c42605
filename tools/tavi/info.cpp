// tavi info: each file's length, size and format, from its header alone, as text, as JSON or as
// single fields; a file the library would refuse is described and said to be not playable.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tavi/commands.h"
#include "describe/describe.h"
#include "tools/tavi/diagnosis.h"

namespace tavi_tool {

using tavi::describe::ChannelLayout;
using tavi::describe::CodecName;
using tavi::describe::DecodedFrom;
using tavi::describe::Describe;
using tavi::describe::Description;
using tavi::describe::EncodingName;
using tavi::describe::ShortDataWarning;
namespace {

// Returns the text with its surrounding quotes, so callers append it bare. The loop variable is
// unsigned so that bytes from 0x80 up, as in UTF-8 names, do not compare as below 0x20; they pass
// through unchanged.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// "16 bits", "32-bit float", "16 bits (A-law, decoded to 16-bit PCM)", "FLAC (16 bits)".
std::string Kind(const Description& d) {
    // Decoded sounds come first: their bits are those of the decoded wave, while the later lines
    // use the bits of the file's own encoding.
    if (d.decoded) return std::to_string(d.wave.bits) + " bits (" + DecodedFrom(d) + ")";
    if (d.encodingTag == kPcmTag) return std::to_string(d.bits) + " bits";
    if (d.encodingTag == kFloatTag) return std::to_string(d.bits) + "-bit float";
    std::string name = EncodingName(d.encodingTag);
    // A compressed format may state no sample size; zero bits then leaves just the name instead of
    // "(0 bits)".
    return d.bits != 0 ? name + " (" + std::to_string(d.bits) + " bits)" : name;
}

// "pcm" and "float" for what the library plays, else FFmpeg's codec name.
std::string EncodingWord(const Description& d) {
    if (d.encodingTag == kPcmTag) return "pcm";
    if (d.encodingTag == kFloatTag) return "float";
    return CodecName(d.encodingTag, d.bits);
}

// The wave's own format, what GetInfo reports of it: the PCM that a compressed source decodes
// to; null when the library makes no wave of the format.
std::string WaveJson(const Description& d) {
    // The word null goes in without quotes, so a script can tell "no wave" from an object with one
    // test.
    if (!d.wave.known) return "null";
    std::string out = "{\"sample_rate\": " + std::to_string(d.wave.rate);
    out += ", \"channels\": " + std::to_string(d.wave.channels);
    out += ", \"bits_per_sample\": " + std::to_string(d.wave.bits);
    out += ", \"codec_name\": \"" + std::string(CodecName(d.wave.tag, d.wave.bits)) + "\"";
    out += ", \"decoded\": " + std::string(d.decoded ? "true" : "false");
    return out + "}";
}

// "1 channel", "2 channels", "6 channels (5.1)": the layout where the count does not say it.
std::string Channels(uint16_t channels, uint32_t mask) {
    std::string out = std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    const std::string layout = ChannelLayout(channels, mask);
    // A layout text that itself contains "channels" would only repeat the count, so it is left
    // out; one or two channels need no layout at all.
    if (channels > 2 && layout.find("channels") == std::string::npos) out += " (" + layout + ")";
    return out;
}

// Builds one object on one line, which keeps the output readable as JSON lines. Top-level fields
// describe the file's own sound, and the nested wave object describes what is played. Free text
// (path, problem, layout) goes through JsonString; the codec names are put between quotes as they
// are.
std::string Json(const std::string& path, const Description& d) {
    char tag[8];
    // Four hex digits with leading zeros, so tag 1 reads 0x0001.
    std::snprintf(tag, sizeof(tag), "0x%04x", d.encodingTag);
    const uint64_t bytes = d.bytes;
    std::string out = "{\"path\": " + JsonString(path) + ", \"source\": \"" + d.source + "\"";
    out += ", \"playable\": " + std::string(d.Playable() ? "true" : "false");
    if (!d.Playable()) out += ", \"not_playable\": " + JsonString(d.problem);
    out += ", \"codec_name\": \"" + std::string(CodecName(d.encodingTag, d.bits)) + "\"";
    out += ", \"codec_tag\": \"" + std::string(tag) + "\"";
    out += ", \"sample_rate\": " + std::to_string(d.rate);
    out += ", \"channels\": " + std::to_string(d.channels);
    out += ", \"channel_layout\": " + JsonString(ChannelLayout(d.channels, d.channelMask));
    out += ", \"bits_per_sample\": " + std::to_string(d.bits);
    // Widened to 64 bits before the multiplication, so that a large byte rate cannot overflow. CD
    // sound at 176400 bytes a second gives 1411200.
    out += ", \"bit_rate\": " + std::to_string(uint64_t{d.byteRate} * 8);
    // Quoted on purpose: the duration is a string in this format, unlike the numbers around it.
    out += ", \"duration\": \"" + d.Seconds() + "\"";
    out += ", \"nb_samples\": " + std::to_string(d.Frames());
    // The names of earlier versions, kept for the scripts that use them.
    out += ", \"duration_ms\": " + std::to_string(d.DurationMs());
    out += ", \"bytes\": " + std::to_string(bytes);
    out += ", \"rate\": " + std::to_string(d.rate);
    out += ", \"bits\": " + std::to_string(d.bits);
    out += ", \"format_tag\": " + std::to_string(d.formatTag);
    out += ", \"encoding\": \"" + EncodingWord(d) + "\"";
    out += ", \"block_align\": " + std::to_string(d.blockAlign);
    out += ", \"wave\": " + WaveJson(d);
    return out + "}";
}

// One field, as soxi prints it.
std::string Field(const std::string& name, const Description& d) {
    // Expects a name that IsField accepts. Whatever is not matched here falls through to the codec
    // name, so a new field must be added to both functions.
    if (name == "seconds") return d.Seconds();
    if (name == "rate") return std::to_string(d.rate);
    if (name == "channels") return std::to_string(d.channels);
    if (name == "samples") return std::to_string(d.Frames());
    if (name == "bits") return std::to_string(d.bits);
    // "encoding": ffprobe's codec_name (soxi's own words say less: "Signed Integer PCM").
    return CodecName(d.encodingTag, d.bits);
}

bool IsField(const std::string& name) {
    return name == "seconds" || name == "rate" || name == "channels" || name == "samples" ||
           name == "bits" || name == "encoding";
}

}  // namespace

// Handles the files one after the other; a bad one is reported and counted, and the rest still get
// their output. The exit status tells at the end whether any failed.
int RunInfo(const Args& args) {
    if (args.help || args.positional.empty()) {
        std::puts(
            "usage: tavi info [--json | -D -r -c -s -b -e] FILE...   ('-': standard input)\n"
            "  Prints each sound's length, size, rate, channels and bits, read from the file's\n"
            "  header alone, with the layout beyond two channels. A compressed sound is\n"
            "  described with the PCM that the codec manager decodes it to (\"16 bits (IMA\n"
            "  ADPCM, decoded to 16-bit PCM)\"), without decoding. A file that the library would\n"
            "  refuse is described as far as its header goes, with 'not playable: WHY' (exit\n"
            "  status 1).\n"
            "  --json: JSON lines, one object per file and line, with FFmpeg's names: path, "
            "source\n"
            "    (wave or avi), playable, not_playable (why, when not), codec_name (pcm_s16le,\n"
            "    pcm_alaw, adpcm_ima_wav, mp3, ...), codec_tag, sample_rate, channels, "
            "channel_layout,\n"
            "    bits_per_sample, bit_rate, duration (seconds, a string: \"1.500000\"),\n"
            "    nb_samples (frames), all of the file's own sound; wave: the wave's format\n"
            "    (sample_rate, channels, bits_per_sample, codec_name, and decoded: true for\n"
            "    a compressed sound that the codec manager decodes to PCM), null when the\n"
            "    library makes none; and duration_ms, bytes, rate, bits, format_tag, encoding\n"
            "    (pcm, float or the codec name), block_align. A file with nothing to describe\n"
            "    gets {\"path\": ..., \"playable\": false, \"error\": WHY}.\n"
            "  Single fields, as soxi gives them: -D|--seconds, -r|--rate, -c|--channels,\n"
            "    -s|--samples (frames), -b|--bits, -e|--encoding (ffprobe's codec_name:\n"
            "    pcm_s16le, pcm_alaw, ...).");
        // Asked-for help is a success; the same text shown because no file was named is a usage
        // error.
        return args.help ? 0 : kExitUsage;
    }
    const bool json = args.Get("json") != nullptr;
    // Fields are collected in the order of the command line, and that order is also the order of
    // the printed values; a field given twice is printed twice.
    std::vector<std::string> fields;
    for (const auto& option : args.options) {
        // Options also holds json, which is no field and is skipped here.
        if (IsField(option.first)) fields.push_back(option.first);
    }
    if (json && !fields.empty())
        return UsageError("info", "--json and single fields do not go together");
    int failures = 0;
    // A file with nothing to describe is an error record in JSON, and a line on stderr.
    auto failed = [&](const std::string& file, const std::string& why) {
        // Standard error gets the message in every mode, so standard output carries only results;
        // in JSON mode the record below keeps one line there for each file.
        std::fprintf(stderr, "tavi: %s: %s\n", file.c_str(), why.c_str());
        if (json) {
            std::printf("{\"path\": %s, \"playable\": false, \"error\": %s}\n",
                        JsonString(file).c_str(), JsonString(why).c_str());
        }
        ++failures;
    };
    for (const std::string& file : args.positional) {
        // For "-" the path may be a temporary copy, so messages and JSON use the name as given and
        // only the reader gets the path.
        std::string path, error;
        Description d;
        // Describe runs only when InputPath succeeded, and both report through the same error
        // string, so one call covers either failure.
        if (!InputPath(file, &path, &error) || !Describe(path.c_str(), &d, &error)) {
            failed(file, error);
            continue;
        }
        // Without a format or data there are no figures worth printing. The continue also keeps
        // such a file from being counted again by the Playable test below.
        if (!d.hasFormat || !d.hasData) {
            failed(file, "not playable: " + d.problem);
            continue;
        }
        // Data shorter than the header promises is only a warning: the file is still described and
        // does not change the exit status.
        if (const std::string warning = ShortDataWarning(d); !warning.empty())
            std::fprintf(stderr, "tavi: %s: warning: %s\n", file.c_str(), warning.c_str());
        if (json) {
            std::printf("%s\n", Json(file, d).c_str());
        } else if (!fields.empty()) {
            std::string line;
            // Values are joined by single spaces on one line per file: -r -c for a 44100 Hz stereo
            // file prints "44100 2".
            for (const std::string& f : fields) line += (line.empty() ? "" : " ") + Field(f, d);
            std::printf("%s\n", line.c_str());
        } else {
            const int64_t ms = d.DurationMs();
            // The text line shows rate and channels as they will be played, so a decoded sound
            // uses the wave's values. JSON gives both, the file's own at the top level and the
            // wave's nested.
            const uint32_t rate = d.decoded ? d.wave.rate : d.rate;
            const uint16_t channels = d.decoded ? d.wave.channels : d.channels;
            std::printf("%s: %s (%lld ms), %llu bytes, %u Hz, %s, %s\n", file.c_str(),
                        FormatTime(ms).c_str(), static_cast<long long>(ms),
                        static_cast<unsigned long long>(d.bytes), rate,
                        Channels(channels, d.channelMask).c_str(), Kind(d).c_str());
        }
        // Reached after the description is printed, in all three output modes: the figures go to
        // standard output, the reason to standard error, and the file still counts as failed.
        if (!d.Playable()) {
            std::fprintf(stderr, "tavi: %s: not playable: %s\n", file.c_str(), d.problem.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace tavi_tool
