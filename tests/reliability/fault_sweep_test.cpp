// The fault sweep: every platform call that an operation makes is failed in turn, occurrence by
// occurrence, and the outcome, the ledger and a retry are checked against one table.
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "front/wave.h"
#include "platform/posix/testing/testing.h"
#include "platform_wraps.h"
#include "riff_builder.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

namespace tavi::reliability {
namespace {

namespace tt = tavi::testing;

// What a case must end in. Anything else in a row is the literal outcome: a status text, "null"
// (success of an operation; no wave from an export), "wave", "playing" or "stopped".
const char* const kMapped = "<the DirectSound message of the armed result>";

struct Row {
    const char* operation;
    const char* call;
    uint32_t occurrence;  // 0: every occurrence
    const char* outcome;
};

// Every (operation, platform call) that a clean run makes, and what failing that call gives.
const Row kTable[] = {
    // The first export call makes the device: a candidate that cannot be opened or asked is
    // skipped and the default device taken; the final creation failing ends it.
    {"AudioLoadWave", "DirectSoundEnumerateA", 0, "null"},
    {"AudioLoadWave", "DirectSoundCreate", 1, "wave"},
    {"AudioLoadWave", "DirectSoundCreate", 2, "null"},
    {"AudioLoadWave", "IDirectSound::GetCaps", 0, "wave"},
    {"AudioLoadWave", "malloc", 0, "null"},
    {"AudioLoadWave", "IDirectSound::CreateSoundBuffer", 0, "null"},
    {"AudioLoadWave", "IDirectSoundBuffer::Lock", 0, "null"},
    {"AudioLoadWave", "IDirectSoundBuffer::Unlock", 0, "null"},
    {"AudioLoadWave", "IDirectSoundBuffer::GetCaps", 0, "null"},
    {"AudioLoadWave", "IDirectSoundBuffer::GetFormat", 0, "null"},
    {"AudioLoadWave", "IDirectSoundBuffer::SetFrequency", 0, "null"},
    // The stand-ins' objects: a candidate's mixer and object (skipped), the chosen device's, its
    // output stream (the device then plays on a clock alone), the buffer.
    {"AudioLoadWave", "operator new", 1, "wave"},
    {"AudioLoadWave", "operator new", 2, "wave"},
    {"AudioLoadWave", "operator new", 5, "wave"},
    {"AudioLoadWave", "operator new", 0, "null"},
    // The output starts with the first buffer; when it cannot, the first Play starts it.
    {"AudioLoadWave", "pthread_create", 0, "wave"},

    // A WAVE file: a missing resource only moves on to the file; a file that cannot be opened or
    // mapped moves on to the AVI attempt, which finds no AVI in a WAVE file.
    {"AudioOpenWave WAV file", "DirectSoundEnumerateA", 0, "null"},
    {"AudioOpenWave WAV file", "DirectSoundCreate", 1, "wave"},
    {"AudioOpenWave WAV file", "DirectSoundCreate", 2, "null"},
    {"AudioOpenWave WAV file", "IDirectSound::GetCaps", 0, "wave"},
    {"AudioOpenWave WAV file", "malloc", 0, "null"},
    {"AudioOpenWave WAV file", "FindResourceA", 0, "wave"},
    {"AudioOpenWave WAV file", "CreateFileA", 0, "null"},
    {"AudioOpenWave WAV file", "CreateFileMappingA", 0, "null"},
    {"AudioOpenWave WAV file", "MapViewOfFile", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSound::CreateSoundBuffer", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSoundBuffer::Lock", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSoundBuffer::Unlock", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSoundBuffer::GetCaps", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSoundBuffer::GetFormat", 0, "null"},
    {"AudioOpenWave WAV file", "IDirectSoundBuffer::SetFrequency", 0, "null"},
    {"AudioOpenWave WAV file", "operator new", 1, "wave"},
    {"AudioOpenWave WAV file", "operator new", 2, "wave"},
    {"AudioOpenWave WAV file", "operator new", 8, "wave"},
    {"AudioOpenWave WAV file", "operator new", 0, "null"},
    {"AudioOpenWave WAV file", "pthread_create", 0, "wave"},

    // An AVI file: the WAVE attempt fails on its own, so its calls failing change nothing. A
    // stream whose information cannot be read is passed over; the first audio stream's every
    // step is final.
    {"AudioOpenWave AVI file", "DirectSoundEnumerateA", 0, "null"},
    {"AudioOpenWave AVI file", "DirectSoundCreate", 1, "wave"},
    {"AudioOpenWave AVI file", "DirectSoundCreate", 2, "null"},
    {"AudioOpenWave AVI file", "IDirectSound::GetCaps", 0, "wave"},
    {"AudioOpenWave AVI file", "malloc", 0, "null"},
    {"AudioOpenWave AVI file", "FindResourceA", 0, "wave"},
    // The WAVE attempt's open or mapping failing moves on; the look at the file's kind failing
    // ends the attempt: a file that cannot be opened, or whose first bytes cannot be seen (it may
    // be a RIFF WAVE), is not handed to the AVI reader.
    {"AudioOpenWave AVI file", "CreateFileA", 1, "wave"},
    {"AudioOpenWave AVI file", "CreateFileA", 2, "null"},
    {"AudioOpenWave AVI file", "CreateFileMappingA", 1, "wave"},
    {"AudioOpenWave AVI file", "CreateFileMappingA", 2, "null"},
    {"AudioOpenWave AVI file", "MapViewOfFile", 1, "wave"},
    {"AudioOpenWave AVI file", "MapViewOfFile", 2, "null"},
    {"AudioOpenWave AVI file", "AVIFileOpenA", 0, "null"},
    {"AudioOpenWave AVI file", "AVIFileInfoA", 0, "null"},
    {"AudioOpenWave AVI file", "AVIFileGetStream", 0, "null"},
    {"AudioOpenWave AVI file", "AVIStreamInfoA", 1, "wave"},
    {"AudioOpenWave AVI file", "AVIStreamInfoA", 2, "null"},
    {"AudioOpenWave AVI file", "AVIStreamReadFormat", 0, "null"},
    {"AudioOpenWave AVI file", "AVIStreamRead", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSound::CreateSoundBuffer", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSoundBuffer::Lock", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSoundBuffer::Unlock", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSoundBuffer::GetCaps", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSoundBuffer::GetFormat", 0, "null"},
    {"AudioOpenWave AVI file", "IDirectSoundBuffer::SetFrequency", 0, "null"},
    {"AudioOpenWave AVI file", "AVI reader open", 0, "null"},
    {"AudioOpenWave AVI file", "AVI reader fstat", 0, "null"},
    {"AudioOpenWave AVI file", "AVI reader mmap", 0, "null"},
    // A candidate's objects, then the WAVE attempt's handle, mapping and view records, then
    // those of the look at whether the file is a RIFF WAVE at all.
    {"AudioOpenWave AVI file", "operator new", 1, "wave"},
    {"AudioOpenWave AVI file", "operator new", 2, "wave"},
    {"AudioOpenWave AVI file", "operator new", 5, "wave"},
    {"AudioOpenWave AVI file", "operator new", 6, "wave"},
    {"AudioOpenWave AVI file", "operator new", 7, "wave"},
    {"AudioOpenWave AVI file", "operator new", 8, "null"},
    {"AudioOpenWave AVI file", "operator new", 9, "null"},
    {"AudioOpenWave AVI file", "operator new", 10, "null"},
    {"AudioOpenWave AVI file", "operator new", 15, "wave"},
    {"AudioOpenWave AVI file", "operator new", 0, "null"},
    {"AudioOpenWave AVI file", "pthread_create", 0, "wave"},

    // A mu-law WAVE file, decoded by the codec manager: a decoder that cannot be had, opened or
    // sized gives no sound; a failed conversion (or its header's preparation) keeps what came
    // before it, so only the first one failing leaves nothing.
    {"AudioOpenWave mu-law WAV file", "DirectSoundEnumerateA", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "DirectSoundCreate", 1, "wave"},
    {"AudioOpenWave mu-law WAV file", "DirectSoundCreate", 2, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSound::GetCaps", 0, "wave"},
    {"AudioOpenWave mu-law WAV file", "malloc", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "FindResourceA", 0, "wave"},
    {"AudioOpenWave mu-law WAV file", "CreateFileA", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "CreateFileMappingA", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "MapViewOfFile", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "libavcodec", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "acmFormatSuggest", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "acmStreamOpen", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "acmStreamSize", 1, "null"},
    {"AudioOpenWave mu-law WAV file", "acmStreamSize", 2, "wave"},
    {"AudioOpenWave mu-law WAV file", "acmStreamPrepareHeader", 1, "null"},
    {"AudioOpenWave mu-law WAV file", "acmStreamPrepareHeader", 2, "wave"},
    {"AudioOpenWave mu-law WAV file", "acmStreamConvert", 1, "null"},
    {"AudioOpenWave mu-law WAV file", "acmStreamConvert", 2, "wave"},
    {"AudioOpenWave mu-law WAV file", "IDirectSound::CreateSoundBuffer", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSoundBuffer::Lock", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSoundBuffer::Unlock", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSoundBuffer::GetCaps", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSoundBuffer::GetFormat", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "IDirectSoundBuffer::SetFrequency", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "operator new", 1, "wave"},
    {"AudioOpenWave mu-law WAV file", "operator new", 2, "wave"},
    // The codec manager's stream record is the eighth; the ninth is the WAV file's eighth.
    {"AudioOpenWave mu-law WAV file", "operator new", 9, "wave"},
    {"AudioOpenWave mu-law WAV file", "operator new", 0, "null"},
    {"AudioOpenWave mu-law WAV file", "pthread_create", 0, "wave"},

    // A resource: when it cannot be found, loaded or locked, the name is tried as a file and as
    // an AVI file, and there is neither.
    {"AudioOpenWave resource", "DirectSoundEnumerateA", 0, "null"},
    {"AudioOpenWave resource", "DirectSoundCreate", 1, "wave"},
    {"AudioOpenWave resource", "DirectSoundCreate", 2, "null"},
    {"AudioOpenWave resource", "IDirectSound::GetCaps", 0, "wave"},
    {"AudioOpenWave resource", "malloc", 0, "null"},
    {"AudioOpenWave resource", "FindResourceA", 0, "null"},
    {"AudioOpenWave resource", "LoadResource", 0, "null"},
    {"AudioOpenWave resource", "LockResource", 0, "null"},
    {"AudioOpenWave resource", "IDirectSound::CreateSoundBuffer", 0, "null"},
    {"AudioOpenWave resource", "IDirectSoundBuffer::Lock", 0, "null"},
    {"AudioOpenWave resource", "IDirectSoundBuffer::Unlock", 0, "null"},
    {"AudioOpenWave resource", "IDirectSoundBuffer::GetCaps", 0, "null"},
    {"AudioOpenWave resource", "IDirectSoundBuffer::GetFormat", 0, "null"},
    {"AudioOpenWave resource", "IDirectSoundBuffer::SetFrequency", 0, "null"},
    {"AudioOpenWave resource", "operator new", 1, "wave"},
    {"AudioOpenWave resource", "operator new", 2, "wave"},
    {"AudioOpenWave resource", "operator new", 5, "wave"},
    {"AudioOpenWave resource", "operator new", 0, "null"},
    {"AudioOpenWave resource", "pthread_create", 0, "wave"},

    {"Detach", "IDirectSoundBuffer::Stop", 0, kMapped},
    // What killing a timer answers is not looked at: the timer is gone either way.
    {"Detach", "timeKillEvent", 0, "null"},
    {"Detach", "timeEndPeriod", 0, "null"},

    // A failed device-caps query leaves a period of 0, which no timer takes.
    {"Attach", "IDirectSound::SetCooperativeLevel", 0, kMapped},
    {"Attach", "IDirectSoundBuffer::SetVolume", 0, "$9427"},
    {"Attach", "IDirectSoundBuffer::SetPan", 0, "$9427"},
    {"Attach", "timeGetDevCaps", 0, "$9423"},
    {"Attach", "timeBeginPeriod", 0, "null"},
    {"Attach", "timeSetEvent", 0, "$9423"},
    {"Attach", "operator new", 0, "$9423"},
    // The list of running timers that the unload kills.
    {"Attach", "malloc", 0, "$9423"},
    {"Attach again", "IDirectSound::SetCooperativeLevel", 0, kMapped},
    {"Attach again", "IDirectSoundBuffer::SetVolume", 0, "$9427"},
    {"Attach again", "IDirectSoundBuffer::SetPan", 0, "$9427"},
    {"Attach again", "timeGetDevCaps", 0, "$9423"},
    {"Attach again", "timeBeginPeriod", 0, "null"},
    {"Attach again", "timeSetEvent", 0, "$9423"},
    {"Attach again", "operator new", 0, "$9423"},
    // The list of running timers that the unload kills.
    {"Attach again", "malloc", 0, "$9423"},
    {"Attach again", "timeKillEvent", 0, "null"},
    {"Attach again", "timeEndPeriod", 0, "null"},

    // A status that cannot be had means nothing is done, successfully; Stop is not looked at.
    {"PlayRange from stopped", "IDirectSoundBuffer::GetStatus", 0, "null"},
    {"PlayRange from stopped", "IDirectSoundBuffer::SetCurrentPosition", 0, kMapped},
    {"PlayRange from stopped", "IDirectSoundBuffer::Play", 0, kMapped},
    {"PlayRange while playing", "IDirectSoundBuffer::GetStatus", 0, "null"},
    {"PlayRange while playing", "IDirectSoundBuffer::SetCurrentPosition", 0, kMapped},
    {"PlayRange delayed", "IDirectSoundBuffer::GetStatus", 0, "null"},
    {"PlayRange delayed", "IDirectSoundBuffer::Stop", 0, "null"},
    {"PlayRange stop request", "IDirectSoundBuffer::GetStatus", 0, "null"},
    {"PlayRange stop request", "IDirectSoundBuffer::Stop", 0, "null"},
    // An output that failed to start is started by the next Play, and again after that fails.
    {"PlayRange after a failed output start", "IDirectSoundBuffer::GetStatus", 0, "null"},
    {"PlayRange after a failed output start", "IDirectSoundBuffer::SetCurrentPosition", 0, kMapped},
    {"PlayRange after a failed output start", "IDirectSoundBuffer::Play", 0, kMapped},
    {"PlayRange after a failed output start", "pthread_create", 0, "$9433"},
    {"PlayRange after a failed output start", "operator new", 0, "$9433"},

    {"SetVolumePan", "IDirectSoundBuffer::SetVolume", 0, "$9427"},
    {"SetVolumePan", "IDirectSoundBuffer::SetPan", 0, "$9427"},
    {"GetInfo", "IDirectSoundBuffer::GetStatus", 0, kMapped},

    {"GetOverview", "IDirectSoundBuffer::Lock", 0, "$9428"},
    {"GetOverview", "IDirectSoundBuffer::Unlock", 0, kMapped},
    {"ReadFrames", "IDirectSoundBuffer::Lock", 0, "$9428"},
    {"ReadFrames", "IDirectSoundBuffer::Unlock", 0, kMapped},
    {"ReadPcm", "IDirectSoundBuffer::GetFormat", 0, kMapped},
    {"ReadPcm", "malloc", 0, "$9401"},
    {"ReadPcm", "IDirectSoundBuffer::GetCaps", 0, kMapped},
    {"ReadPcm", "IDirectSoundBuffer::Lock", 0, kMapped},
    {"ReadPcm", "IDirectSoundBuffer::Unlock", 0, kMapped},

    // The writer's own copy of the format is its allocation: a stream it cannot take.
    {"SaveAs", "AVIFileOpenA", 0, "$9411"},
    {"SaveAs", "WaveFile::open", 0, "$9411"},
    {"SaveAs", "IDirectSoundBuffer::GetStatus", 0, kMapped},
    {"SaveAs", "malloc", 1, "$9401"},
    {"SaveAs", "malloc", 2, "$9401"},
    {"SaveAs", "malloc", 3, "$9418"},
    {"SaveAs", "IDirectSoundBuffer::GetFormat", 0, kMapped},
    {"SaveAs", "IDirectSoundBuffer::GetCaps", 0, kMapped},
    {"SaveAs", "IDirectSoundBuffer::Lock", 0, kMapped},
    {"SaveAs", "IDirectSoundBuffer::Unlock", 0, kMapped},
    {"SaveAs", "AVIFileCreateStreamA", 0, "$9418"},
    {"SaveAs", "AVIStreamSetFormat", 0, "$9418"},
    {"SaveAs", "AVIStreamWrite", 0, "$9418"},
    {"SaveAs", "WaveFile::write", 0, "$9418"},
    // The file beside the target, and its move over the target.
    {"SaveAs", "temp file open", 0, "$9411"},
    {"SaveAs", "fsync", 0, "$9411"},
    {"SaveAs", "rename", 0, "$9411"},
    // The writer's file object, then its stream object.
    {"SaveAs", "operator new", 1, "$9411"},
    {"SaveAs", "operator new", 2, "$9418"},
    // A directory at the target takes no file: the new one is deleted, or left when even that
    // fails.
    {"SaveAs onto a directory", "rename", 0, "$9411"},
    {"SaveAs onto a directory", "unlink", 0, "$9411"},

    // Close ignores what killing the timer answers.
    {"Close", "timeKillEvent", 0, "null"},
    {"Close", "timeEndPeriod", 0, "null"},

    // The tick reports to nobody: a failed positioning loses the delayed start, and a failed
    // cursor query or stop is made good by the next tick.
    {"Service tick: delayed start", "IDirectSoundBuffer::SetCurrentPosition", 0, "stopped"},
    {"Service tick: delayed start", "IDirectSoundBuffer::Play", 0, "stopped"},
    {"Service tick: delayed start", "IDirectSoundBuffer::GetCurrentPosition", 0, "playing"},
    {"Service tick: end of range", "IDirectSoundBuffer::GetCurrentPosition", 0, "stopped"},
    {"Service tick: end of range", "IDirectSoundBuffer::Stop", 0, "stopped"},
};

// Calls that are not failed: on the platform they cannot fail for what the library hands them,
// or their failure would leave a live object that no caller can reach. They must still balance.
const std::map<std::string, const char*> kNotFailed = {
    {"IDirectSound::Release", "a release always releases"},
    {"IDirectSoundBuffer::Release", "a release always releases"},
    {"AVIFileRelease", "a release always releases"},
    {"AVIStreamRelease", "a release always releases"},
    {"AVIFileInit", "returns nothing"},
    {"acmStreamUnprepareHeader", "a header given back is given back"},
    {"acmStreamClose", "a close always closes"},
    {"AVIFileExit", "returns nothing"},
    {"timeGetTime", "a clock has no failure; a fault sets the time instead"},
};

// The result a failed call answers with.
int32_t ArmedResult(const std::string& call) {
    if (call.rfind("IDirectSound", 0) == 0 || call.rfind("DirectSound", 0) == 0)
        return DSERR_BUFFERLOST;
    if (call.rfind("time", 0) == 0) return static_cast<int32_t>(TIMERR_NOCANDO);
    if (call == "AVIFileOpenA" || call == "WaveFile::open") return AVIERR_FILEOPEN;
    if (call == "WaveFile::write") return AVIERR_FILEWRITE;
    if (call.rfind("AVI", 0) == 0) return AVIERR_FILEREAD;
    return 1;  // calls that fail without a code: files, mappings, resources, the heap
}
const char* const kArmedDirectSoundText = "$9441";  // DSERR_BUFFERLOST

std::string Outcome(TaviStatus status) {
    return status == nullptr ? "null" : status;
}

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5157));
const uint32_t kRate = 8000;  // 16-bit mono: 16000 bytes a second
const uint32_t kBytes = 3 * 16000;

// What one case works on.
struct Context {
    WaveObject* wave = nullptr;  // the wave that the operation works on
    WaveObject* made = nullptr;  // the wave that an export made
    std::string dir;             // a directory of the case's own
    std::string failed;          // the call that the case fails, empty in a clean run
};

struct Scenario {
    std::string name;
    std::function<void(Context&)> setUp;
    std::function<std::string(Context&)> run;
    // Runs after the call log is taken, with no fault armed; its answer replaces run's.
    std::function<std::string(Context&)> observe;
    // The operation uses up what setUp made: its retry runs on a fresh set-up.
    bool usesUp = false;
    // Checked after each case with no fault armed.
    std::function<void(Context&, const std::string& outcome)> after;
};

struct Totals {
    uint64_t ran = 0;
    uint64_t notFailed = 0;
};
Totals totals;

class SweepReport : public ::testing::Environment {
  public:
    void TearDown() override {
        if (totals.ran == 0) return;
        std::printf(
            "[ fault sweep ] %llu cases run (each platform call failed in turn), %llu call "
            "occurrences not failed by design\n",
            static_cast<unsigned long long>(totals.ran),
            static_cast<unsigned long long>(totals.notFailed));
    }
};
::testing::Environment* const kReport = ::testing::AddGlobalTestEnvironment(new SweepReport);

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) return names;
    while (dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(handle);
    return names;
}

void RemoveTree(const std::string& dir) {
    for (const std::string& name : DirectoryEntries(dir)) std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

class FaultSweep : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tavi_sweep_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        filesDir_ = pattern;
        Bytes samples = Ramp(kBytes);
        ASSERT_TRUE(WriteFile(filesDir_ + "/tone.wav", WaveFile(kRate, 1, 16, samples)));
        ASSERT_TRUE(WriteFile(filesDir_ + "/movie.avi", AviFile(8000, Ramp(8000, 3))));
        // A second of G.711 mu-law, which the codec manager decodes to 16-bit PCM.
        Bytes mulaw = PcmFormatRecord(kRate, 1, 8);
        mulaw[0] = 7;
        Put16(mulaw, 0);
        ASSERT_TRUE(
            WriteFile(filesDir_ + "/mulaw.wav",
                      Form("RIFF", "WAVE", {Chunk("fmt ", mulaw), Chunk("data", Ramp(kRate, 5))})));
        // The timer thread and the timer service's tables are made once for the process: made
        // here, every sweep sees the same calls whatever ran before it. Failing the thread's
        // start has a test of its own (thread_start_test).
        tt::ScriptInstall({tavi::test::GoodDevice()});
        WaveObject* warm = LoadWave();
        ASSERT_NE(warm, nullptr);
        ASSERT_EQ(warm->Attach(warm, kWindow), nullptr);
        warm->Close(warm);
        tavi::test::UnloadLibrary();
        tt::ScriptUninstall();
        tt::ClockUseReal();
    }
    static void TearDownTestSuite() { RemoveTree(filesDir_); }

    void SetUp() override {
        tavi::test::UnloadLibrary();
        tt::FaultsEnable();
        tt::ScriptInstall({tavi::test::GoodDevice()});
    }

    void TearDown() override {
        tavi::test::UnloadLibrary();
        tt::ScriptUninstall();
        tt::FaultsDisable();
        tt::ClockUseReal();
        EXPECT_EQ(tt::LedgerReport(), "");
    }

    static WaveObject* LoadWave() {
        const PCMWAVEFORMAT format = tavi::test::PcmFormat(kRate, 1, 16);
        Bytes samples = Ramp(kBytes);
        return AudioLoadWave(0, 0, &format, kBytes, samples.data());
    }

  public:
    static std::vector<Scenario> Scenarios();

  protected:
    void Sweep(const Scenario& scenario);

    static std::string filesDir_;
};
std::string FaultSweep::filesDir_;

std::string Made(Context& c, WaveObject* wave) {
    c.made = wave;
    return wave != nullptr ? "wave" : "null";
}

std::string PlayingOrStopped(Context& c) {
    WaveInfo info;
    if (c.wave->GetInfo(c.wave, &info) != nullptr) return "no status";
    return info.playing ? "playing" : "stopped";
}

std::vector<Scenario> FaultSweep::Scenarios() {
    auto unloaded = [](Context&) { tavi::test::UnloadLibrary(); };
    auto wave = [](Context& c) { c.wave = LoadWave(); };
    auto attached = [](Context& c) {
        c.wave = LoadWave();
        c.wave->Attach(c.wave, kWindow);
    };
    auto playing = [](Context& c) {
        c.wave = LoadWave();
        c.wave->PlayRange(c.wave, 0, 2000);
    };
    std::vector<Scenario> list;
    list.push_back(
        {"AudioLoadWave", unloaded, [](Context& c) { return Made(c, LoadWave()); }, {}, true, {}});
    list.push_back(
        {"AudioOpenWave WAV file",
         unloaded,
         [](Context& c) { return Made(c, AudioOpenWave(0, 0, (filesDir_ + "/tone.wav").c_str())); },
         {},
         true,
         {}});
    list.push_back({"AudioOpenWave AVI file",
                    unloaded,
                    [](Context& c) {
                        return Made(c, AudioOpenWave(0, 0, (filesDir_ + "/movie.avi").c_str()));
                    },
                    {},
                    true,
                    {}});
    list.push_back({"AudioOpenWave mu-law WAV file",
                    unloaded,
                    [](Context& c) {
                        return Made(c, AudioOpenWave(0, 0, (filesDir_ + "/mulaw.wav").c_str()));
                    },
                    {},
                    true,
                    {}});
    list.push_back({"AudioOpenWave resource",
                    unloaded,
                    [](Context& c) { return Made(c, AudioOpenWave(0, 0, "TICK")); },
                    {},
                    true,
                    {}});
    list.push_back({"Detach",
                    attached,
                    [](Context& c) { return Outcome(c.wave->Detach(c.wave)); },
                    {},
                    false,
                    {}});
    list.push_back({"Attach",
                    wave,
                    [](Context& c) { return Outcome(c.wave->Attach(c.wave, kWindow)); },
                    {},
                    false,
                    {}});
    list.push_back({"Attach again",
                    attached,
                    [](Context& c) { return Outcome(c.wave->Attach(c.wave, kWindow)); },
                    {},
                    false,
                    {}});
    list.push_back({"PlayRange from stopped",
                    wave,
                    [](Context& c) { return Outcome(c.wave->PlayRange(c.wave, 0, 500)); },
                    {},
                    false,
                    {}});
    list.push_back({"PlayRange while playing",
                    playing,
                    [](Context& c) { return Outcome(c.wave->PlayRange(c.wave, 500, 1000)); },
                    {},
                    false,
                    {}});
    list.push_back({"PlayRange delayed",
                    playing,
                    [](Context& c) { return Outcome(c.wave->PlayRange(c.wave, -200, 500)); },
                    {},
                    false,
                    {}});
    list.push_back({"PlayRange stop request",
                    playing,
                    [](Context& c) { return Outcome(c.wave->PlayRange(c.wave, 0, 0)); },
                    {},
                    false,
                    {}});
    list.push_back({"PlayRange after a failed output start",
                    [](Context& c) {
                        tt::FaultArm("pthread_create", 1, 1);
                        c.wave = LoadWave();
                        tt::FaultsDisarm();
                    },
                    [](Context& c) { return Outcome(c.wave->PlayRange(c.wave, 0, 500)); },
                    {},
                    false,
                    {}});
    list.push_back(
        {"SetVolumePan",
         wave,
         [](Context& c) { return Outcome(c.wave->SetVolumePan(c.wave, 0x80000000u, 0x40000000u)); },
         {},
         false,
         {}});
    list.push_back({"GetInfo",
                    playing,
                    [](Context& c) {
                        WaveInfo info;
                        return Outcome(c.wave->GetInfo(c.wave, &info));
                    },
                    {},
                    false,
                    {}});
    list.push_back({"Close",
                    [](Context& c) {
                        c.wave = LoadWave();
                        c.wave->Attach(c.wave, kWindow);
                        c.wave->PlayRange(c.wave, 0, 2000);
                    },
                    [](Context& c) {
                        WaveObject* w = c.wave;
                        c.wave = nullptr;
                        return Outcome(w->Close(w));
                    },
                    {},
                    true,
                    {}});
    list.push_back({"GetOverview",
                    wave,
                    [](Context& c) {
                        uint8_t columns[64];
                        return Outcome(c.wave->GetOverview(c.wave, 0, 2000, 64, columns));
                    },
                    {},
                    false,
                    {}});
    list.push_back({"ReadFrames",
                    wave,
                    [](Context& c) {
                        std::vector<uint8_t> frames(16000);
                        return Outcome(c.wave->ReadFrames(c.wave, 0, 999, frames.data(), 16000));
                    },
                    {},
                    false,
                    {}});
    list.push_back({"ReadPcm",
                    wave,
                    [](Context& c) {
                        PCMWAVEFORMAT format;
                        uint32_t count = kBytes;
                        std::vector<uint8_t> bytes(kBytes);
                        return Outcome(c.wave->ReadPcm(c.wave, &format, &count, bytes.data()));
                    },
                    {},
                    false,
                    {}});
    list.push_back(
        {"SaveAs",
         wave,
         [](Context& c) { return Outcome(c.wave->SaveAs(c.wave, (c.dir + "/saved.wav").c_str())); },
         {},
         false,
         [](Context& c, const std::string& outcome) {
             // Nothing but the target may be left in the directory, and a saved file
             // opens to the same sound.
             for (const std::string& name : DirectoryEntries(c.dir)) {
                 EXPECT_EQ(name, "saved.WAV") << "left behind by a save";
             }
             if (outcome != "null") return;
             WaveObject* again = AudioOpenWave(0, 0, (c.dir + "/saved.WAV").c_str());
             ASSERT_NE(again, nullptr);
             WaveInfo info;
             again->GetInfo(again, &info);
             EXPECT_EQ(info.bufferBytes, kBytes);
             again->Close(again);
         }});
    list.push_back(
        {"SaveAs onto a directory",
         [](Context& c) {
             c.wave = LoadWave();
             mkdir((c.dir + "/saved.WAV").c_str(), 0700);
         },
         [](Context& c) { return Outcome(c.wave->SaveAs(c.wave, (c.dir + "/saved.wav").c_str())); },
         {},
         false,
         [](Context& c, const std::string&) {
             // The directory as it was, and the new file gone unless its deletion was failed.
             struct stat info;
             ASSERT_EQ(stat((c.dir + "/saved.WAV").c_str(), &info), 0);
             EXPECT_TRUE(S_ISDIR(info.st_mode));
             EXPECT_TRUE(DirectoryEntries(c.dir + "/saved.WAV").empty());
             size_t left = 0;
             for (const std::string& name : DirectoryEntries(c.dir)) {
                 if (name != "saved.WAV") ++left;
             }
             EXPECT_EQ(left, c.failed == "unlink" ? 1u : 0u);
         }});
    list.push_back({"Service tick: delayed start",
                    [](Context& c) {
                        c.wave = LoadWave();
                        c.wave->Attach(c.wave, kWindow);
                        c.wave->PlayRange(c.wave, -300, 1000);
                    },
                    [](Context&) {
                        tt::ClockAdvance(500);
                        return std::string();
                    },
                    PlayingOrStopped,
                    true,
                    {}});
    list.push_back({"Service tick: end of range",
                    [](Context& c) {
                        c.wave = LoadWave();
                        c.wave->Attach(c.wave, kWindow);
                        c.wave->PlayRange(c.wave, 0, 100);
                    },
                    [](Context&) {
                        tt::ClockAdvance(1000);
                        return std::string();
                    },
                    PlayingOrStopped,
                    true,
                    {}});
    return list;
}

bool IsExport(const Scenario& scenario) {
    return scenario.name.rfind("Audio", 0) == 0;
}

// Operations whose calls fail as another's do, beyond the rows of their own: a save that ends in
// a refused move fails at every earlier call as any save does.
const std::map<std::string, std::string> kRowsAlsoOf = {{"SaveAs onto a directory", "SaveAs"}};

const Row* FindRow(const std::string& operation, const std::string& call, uint32_t occurrence) {
    const Row* any = nullptr;
    for (const Row& row : kTable) {
        if (operation != row.operation || call != row.call) continue;
        if (row.occurrence == occurrence) return &row;
        if (row.occurrence == 0) any = &row;
    }
    auto also = kRowsAlsoOf.find(operation);
    if (any == nullptr && also != kRowsAlsoOf.end()) return FindRow(also->second, call, occurrence);
    return any;
}

// Nothing locked, mapped, open or begun once an operation has returned; a timer only with its
// period request, and at most the one of the wave.
void ExpectNothingHeld(const std::string& where, int64_t strandedLocks = 0) {
    EXPECT_EQ(tt::LedgerLive("buffer lock"), strandedLocks) << "buffer locks after " << where;
    for (const char* kind :
         {"view", "file handle", "mapping handle", "PAVIFILE", "PAVISTREAM", "AVIFileInit"}) {
        EXPECT_EQ(tt::LedgerLive(kind), 0) << kind << " held after " << where;
    }
    EXPECT_LE(tt::LedgerLive("timer"), 1) << where;
    EXPECT_LE(tt::LedgerLive("timer period"), tt::LedgerLive("timer")) << where;
}

// The buffer that an Unlock failure may have left locked: the one of the wave that lives on.
IDirectSoundBuffer* LiveBuffer(Context& c) {
    WaveObject* wave = c.wave != nullptr ? c.wave : c.made;
    return wave != nullptr && wave->state != nullptr ? tavi::StateOf(wave)->buffer : nullptr;
}

void GiveBackStrandedLock(IDirectSoundBuffer* buffer) {
    LPVOID p1 = nullptr, p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(buffer->Lock(0, kBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    // Two locks of the same whole buffer are alike: one Unlock for each.
    ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
}

void FaultSweep::Sweep(const Scenario& scenario) {
    auto fresh = [&](Context& c) {
        char pattern[] = "/tmp/tavi_case_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        c.dir = pattern;
        scenario.setUp(c);
        if (!IsExport(scenario)) {
            ASSERT_NE(c.wave, nullptr) << "set-up of " << scenario.name;
        }
    };
    auto finish = [&](Context& c, const std::string& where) {
        if (c.made != nullptr) c.made->Close(c.made);
        if (c.wave != nullptr) c.wave->Close(c.wave);
        c.wave = c.made = nullptr;
        RemoveTree(c.dir);
        tavi::test::UnloadLibrary();
        EXPECT_EQ(tt::LedgerReport(), "") << "left alive by " << where;
        EXPECT_EQ(HeapBlocksLive(), 0u) << "blocks not freed by " << where;
    };
    // One run of the operation: its outcome and the calls it made.
    auto runOnce = [&](Context& c, std::vector<std::string>* log) {
        tt::FaultsEnable();
        HeapFaultsOn(true);
        std::string outcome = scenario.run(c);
        HeapFaultsOn(false);
        if (log != nullptr) *log = tt::CallLog();
        tt::FaultsDisarm();
        if (scenario.observe) outcome = scenario.observe(c);
        return outcome;
    };

    // The clean run names the calls and the outcome every retry must give again.
    std::vector<std::string> log;
    std::string clean;
    {
        Context c;
        fresh(c);
        if (HasFatalFailure()) return;
        clean = runOnce(c, &log);
        // The wraps are in place: the new wave's records came through them.
        if (c.made != nullptr) {
            EXPECT_GT(HeapBlocksLive(), 0u) << "heap calls not seen";
        }
        ExpectNothingHeld(scenario.name + " (clean)");
        if (scenario.after) scenario.after(c, clean);
        finish(c, scenario.name + " (clean)");
    }

    // Each occurrence of each call, in the order they came.
    std::map<std::string, uint32_t> seen;
    std::vector<std::pair<std::string, uint32_t>> cases;
    std::set<std::string> missing;
    for (const std::string& call : log) {
        uint32_t occurrence = ++seen[call];
        if (kNotFailed.count(call) != 0) {
            ++totals.notFailed;
            continue;
        }
        if (FindRow(scenario.name, call, occurrence) == nullptr) {
            missing.insert(call + " #" + std::to_string(occurrence));
            continue;
        }
        cases.emplace_back(call, occurrence);
    }
    EXPECT_TRUE(missing.empty()) << scenario.name << " makes platform calls whose failure has no "
                                 << "stated result: "
                                 << Join(std::vector<std::string>(missing.begin(), missing.end()));

    for (const auto& [call, occurrence] : cases) {
        const std::string where =
            scenario.name + ", " + call + " #" + std::to_string(occurrence) + " failed";
        SCOPED_TRACE(where);
        const Row* row = FindRow(scenario.name, call, occurrence);
        std::string expected = row->outcome;
        if (row->outcome == kMapped) expected = kArmedDirectSoundText;

        Context c;
        fresh(c);
        if (HasFatalFailure()) return;
        c.failed = call;
        tt::FaultsEnable();
        tt::FaultArm(call.c_str(), occurrence, ArmedResult(call));
        HeapFaultsOn(true);
        std::string outcome = scenario.run(c);
        HeapFaultsOn(false);
        tt::FaultsDisarm();
        if (scenario.observe) outcome = scenario.observe(c);
        ++totals.ran;
        EXPECT_EQ(outcome, expected);
        // An Unlock that fails leaves its lock with the buffer, and the library has no more to
        // give back; a buffer that is released takes its locks with it. A stranded lock of a
        // live wave is returned here.
        IDirectSoundBuffer* live = LiveBuffer(c);
        const bool stranded = call == "IDirectSoundBuffer::Unlock" && live != nullptr;
        ExpectNothingHeld(where, stranded ? 1 : 0);
        if (stranded) GiveBackStrandedLock(live);
        if (scenario.after) scenario.after(c, outcome);

        // The next call works again: on the same wave, or on a fresh set-up when the operation
        // used up its own. An export is simply called again, with the library as the failure
        // left it (a device that could not be made is made by this call).
        if (scenario.usesUp) {
            if (c.made != nullptr) c.made->Close(c.made);
            if (c.wave != nullptr) c.wave->Close(c.wave);
            c.made = c.wave = nullptr;
            if (!IsExport(scenario)) scenario.setUp(c);
        }
        EXPECT_EQ(runOnce(c, nullptr), clean) << "the retry after " << where;
        finish(c, where);
    }
    std::printf("[ fault sweep ] %s: %zu platform calls, %zu cases\n", scenario.name.c_str(),
                log.size(), cases.size());
}

std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const Scenario& s : FaultSweep::Scenarios()) names.push_back(s.name);
    return names;
}

TEST_P(FaultSweep, EveryPlatformCallFailedInTurn) {
    for (const Scenario& scenario : Scenarios()) {
        if (scenario.name == GetParam()) Sweep(scenario);
    }
}

// Names are kept as static texts for the parameter list.
std::vector<const char*> ParamNames() {
    static std::vector<std::string> names = ScenarioNames();
    std::vector<const char*> out;
    for (const std::string& name : names) out.push_back(name.c_str());
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name;
    for (const char* p = info.param; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(ParamNames()), CaseName);

// A table row that no clean run reaches any more is stale: the calls of an operation changed.
TEST(FaultTable, EveryRowNamesAnOperationOfTheSweep) {
    std::set<std::string> operations;
    for (const std::string& name : ScenarioNames()) operations.insert(name);
    for (const Row& row : kTable) {
        EXPECT_EQ(operations.count(row.operation), 1u) << row.operation;
        EXPECT_EQ(kNotFailed.count(row.call), 0u) << row.call << " is both failed and not";
    }
}

}  // namespace
}  // namespace tavi::reliability
