// tavi: a small host program for the library: info, play, overview, frames, save, devices.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavi_sound.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/devices.h"
#include "tools/tavi/diagnosis.h"
#include "tools/tavi/options.h"

namespace {

using tavi_tool::Command;

// --device NAME, as aplay -D and paplay -d: a driver (auto, null, pulse, alsa, capture:PATH)
// becomes TAVI_AUDIO; a sink name (or pulse:SINK) chooses the pulse output and its PULSE_SINK.
// Set before the first library call, which picks the output once; *sink is the name to find.
bool ChooseDevice(const std::string& name, std::string* sink, std::string* error) {
    // These match as whole names and win over sinks: a sink that is itself called "null" has to be
    // given as "pulse:null".
    static const char* const kDrivers[] = {"auto", "null", "pulse", "alsa"};
    for (const char* driver : kDrivers) {
        // The last argument 1 replaces a TAVI_AUDIO already in the environment, so the option
        // wins. *sink stays empty, and main then looks for no device.
        if (name == driver) return setenv("TAVI_AUDIO", name.c_str(), 1) == 0;
    }
    // rfind with position 0 matches only at the start of the text. The whole text, path included,
    // goes into the variable.
    if (name.rfind("capture:", 0) == 0) return setenv("TAVI_AUDIO", name.c_str(), 1) == 0;
    // Has to come before the sink case below, which would take "alsa:x" for the name of a pulse
    // sink.
    if (name.rfind("alsa:", 0) == 0) {
        *error = "the alsa output plays to ALSA's default PCM and cannot be given a device";
        return false;
    }
    *sink = name.rfind("pulse:", 0) == 0 ? name.substr(6) : name;
    // Catches both an empty value, as in "--device=", and "pulse:" with nothing after it.
    if (sink->empty()) {
        *error = "--device wants a driver or a device name";
        return false;
    }
    // Only the pulse output plays to a named device.
    return setenv("TAVI_AUDIO", "pulse", 1) == 0 && setenv("PULSE_SINK", sink->c_str(), 1) == 0;
}

// Goes to stdout when help was asked for and to stderr after a mistake, so that piped output stays
// free of it.
void Usage(FILE* to) {
    std::fputs(
        "usage: tavi [-h|--help] [-V|--version] [-q] COMMAND [ARGS]   (tavi COMMAND --help)\n"
        "  info FILE...                    length, size, rate, channels, bits (--json)\n"
        "  play FILE... [--from T --to T]  play a range on the output, file after file\n"
        "  overview FILE [--png OUT.png]   draw the waveform\n"
        "  frames FILE --out OUT           write the frames of a range (raw, '-' or .wav)\n"
        "  save FILE OUT                   save as a RIFF WAVE file named OUT\n"
        "  devices                         the output devices, their names and the one picked\n"
        "Options take --name VALUE, --name=VALUE or -x VALUE; -q (before or after the\n"
        "command) keeps it to its errors and warnings. '-' is standard input or output.\n"
        "Times: 1500, 1500ms, 1.5s or 0:01.5; a bare number is milliseconds (1.5 is 1.5 ms,\n"
        "not seconds as in sox and ffmpeg). Ranges take both ends: --to 1s includes the\n"
        "frames of its millisecond. FILE is a RIFF WAVE file or an AVI file.\n"
        "TAVI_AUDIO chooses the output of play and devices: auto (default), pulse, alsa, null,\n"
        "capture:PATH; the other commands never open an output.\n"
        "Exit status: 0 done, 1 the file, the library or the output failed, 2 a wrong command\n"
        "line (an unknown option, a bad value, an empty range), 130 interrupted.\n",
        to);
}

// Tool and library print the same macro, as they share one version number.
int Version() {
    std::printf("tavi %s (tavi_sound %s)\n", TAVI_SOUND_VERSION, TAVI_SOUND_VERSION);
    return 0;
}

}  // namespace

// Finds the command word, parses what follows by that command's own options, settles the output
// through the environment and only then runs the command. The environment has to come first
// because the library reads its choice of output once.
int main(int argc, char** argv) {
    // Options of every command may come before it too.
    int at = 1;
    bool quiet = false;
    // "tavi -q info x" leaves `at` on "info"; a repeated -q does no harm.
    while (at < argc &&
           (std::strcmp(argv[at], "-q") == 0 || std::strcmp(argv[at], "--quiet") == 0)) {
        quiet = true;
        ++at;
    }
    if (at >= argc) {
        Usage(stderr);
        return tavi_tool::kExitUsage;
    }
    std::string first = argv[at];
    if (first == "--help" || first == "-h") {
        Usage(stdout);
        return 0;
    }
    if (first == "--version" || first == "-V") return Version();

    // Each entry holds the name, the function, the options (long name, short letter or 0, whether
    // it is a flag) and `reads`, true for commands that need no output. Short letters belong to
    // their command: -c is channels for info and columns for overview.
    const Command commands[] = {
        {"info",
         tavi_tool::RunInfo,
         {{"json", 0, true},
          {"seconds", 'D', true},
          {"rate", 'r', true},
          {"channels", 'c', true},
          {"samples", 's', true},
          {"bits", 'b', true},
          {"encoding", 'e', true}},
         true},
        {"play",
         tavi_tool::RunPlay,
         {{"from", 'f', false},
          {"to", 't', false},
          {"offset", 0, false},
          {"volume", 'v', false},
          {"pan", 'p', false},
          {"device", 'd', false}},
         false},
        {"overview",
         tavi_tool::RunOverview,
         {{"from", 'f', false},
          {"to", 't', false},
          {"columns", 'c', false},
          {"height", 0, false},
          {"png", 'o', false},
          {"width", 'w', false},
          {"no-mean", 0, true},
          {"db", 0, true},
          {"colours", 0, false}},
         true},
        {"frames",
         tavi_tool::RunFrames,
         {{"from", 'f', false}, {"to", 't', false}, {"out", 'o', false}},
         true},
        {"save", tavi_tool::RunSave, {}, true},
        {"devices", tavi_tool::RunDevices, {{"device", 'd', false}}, false},
    };
    for (const Command& c : commands) {
        if (first != c.name) continue;
        tavi_tool::Args args;
        std::string error;
        // Parsing starts after the command word; a bad line ends here, before the environment is
        // touched.
        if (!tavi_tool::ParseArgs(argc, argv, at + 1, c.options, &args, &error))
            return tavi_tool::UsageError(c.name, error);
        // A -q on either side of the command counts.
        args.quiet = args.quiet || quiet;
        if (args.version) return Version();
        // Before the first library call, which picks the output once for the process.
        if (c.reads) setenv("TAVI_AUDIO", "null", 1);
        // Skipped with --help, so the usage text appears whatever the device is. Only play and
        // devices accept the option, and neither sets `reads`, so the "null" set above is not
        // overwritten.
        if (const char* device = args.Get("device"); device != nullptr && !args.help) {
            std::string sink;
            // Sets the variables before HasDevice below looks for the sink, so the search already
            // concerns the chosen output.
            if (!ChooseDevice(device, &sink, &error)) return tavi_tool::UsageError(c.name, error);
            bool listed = false;
            // An empty sink means a driver was named and there is nothing to look up. `listed`
            // separates the two failures: false is reported as having no output, true as a name
            // that is not among the devices.
            if (!sink.empty() && !tavi_tool::HasDevice(sink, &listed)) {
                if (!listed)
                    return tavi_tool::Fail(std::string("no output: ") +
                                           tavi_tool::OutputFailureReason());
                return tavi_tool::Fail("no output device is named '" + sink +
                                       "' (tavi devices lists them)");
            }
        }
        return c.run(args);
    }
    // Reached only when no entry matched, since a match returns from inside the loop.
    std::fprintf(stderr, "tavi: unknown command '%s'\n", first.c_str());
    Usage(stderr);
    return tavi_tool::kExitUsage;
}
