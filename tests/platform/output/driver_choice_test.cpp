// The choice of output as TAVI_AUDIO makes it: an output that was named and cannot work makes no
// device and says why; `auto` falls back to null; ALSA plays through its `default` PCM, here a
// file PCM of a private configuration whose bytes are read back.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "front/output_device.h"
#include "platform/dsound/dsound_helpers.h"
#include "platform/posix/output/driver.h"
#include "platform/posix/output/guid.h"
#include "platform/posix/base/clock.h"
#include "tavi_sound.h"

namespace tavi::test {
namespace {

namespace out = tavi::output;

// Sets an environment variable for the test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::string TempDir() {
    char pattern[] = "/tmp/tavi_choice_XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    return pattern;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct Listed {
    bool hasGuid;
    GUID guid;
    std::string description;
    std::string module;
};

std::vector<Listed> Enumerate(HRESULT* result) {
    std::vector<Listed> list;
    *result = DirectSoundEnumerateA(
        [](LPGUID guid, LPCSTR description, LPCSTR module, LPVOID raw) -> BOOL {
            static_cast<std::vector<Listed>*>(raw)->push_back(
                {guid != nullptr, guid != nullptr ? *guid : GUID{}, description, module});
            return TRUE;
        },
        &list);
    return list;
}

// Whether this build has the output, and its library loads (the headers and libasound2 or
// libpulse0 are what a build needs; without them there is nothing to test).
bool Have(const char* driver) {
    std::string why;
    if (std::strcmp(driver, "pulse") == 0) {
        out::PulseDriver(&why);
        return why.find("this build") == std::string::npos &&
               why.find("cannot be loaded") == std::string::npos;
    }
    if (std::strcmp(driver, "alsa") == 0) {
        out::AlsaDriver(&why);
        return why.find("this build") == std::string::npos &&
               why.find("cannot be loaded") == std::string::npos;
    }
    return true;
}

// An output named in TAVI_AUDIO that cannot work, and the reason it gives.
struct Unusable {
    const char* what;
    std::string setting;
    const char* env;       // set for the case (null: none)
    std::string envValue;  // "$DIR" stands for the case's directory
    std::string config;    // written to the file $CONF when not empty
    std::string reason;    // "$DIR" as above
};

class NamedOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadLibrary();
        dir_ = TempDir();
    }
    void TearDown() override {
        UnloadLibrary();
        out::UseAudioDriver(nullptr);
        for (const std::string& conf : confs_) std::remove(conf.c_str());
        std::remove((dir_ + "/played.raw").c_str());
        rmdir(dir_.c_str());
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
    std::string Expand(std::string text) {
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, dir_);
        return text;
    }
    static void UnloadLibrary() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
    // A configuration file of a name not used before.
    std::string Conf() {
        confs_.push_back(dir_ + "/asound" + std::to_string(confs_.size()) + ".conf");
        return confs_.back();
    }

    std::string dir_;
    std::vector<std::string> confs_;
};

TEST_F(NamedOutputs, ThatCannotWorkMakeNoDeviceAndSayWhy) {
    const Unusable cases[] = {
        {"an unknown name", "bogus", nullptr, "", "",
         "TAVI_AUDIO=bogus names no output (auto, null, capture:PATH, pulse, alsa)"},
        {"a capture without a file", "capture:", nullptr, "", "",
         "capture: no file named (capture:PATH)"},
        {"a capture file in no directory", "capture:$DIR/no/such/dir/x.wav", nullptr, "", "",
         "capture: $DIR/no/such/dir/x.wav cannot be created (No such file or directory)"},
        {"a capture file that is a directory", "capture:$DIR", nullptr, "", "",
         "capture: $DIR cannot be created (Is a directory)"},
        {"pulse without a server", "pulse", "PULSE_SERVER", "unix:$DIR/no-server", "",
         "pulse: no PulseAudio server answers (Connection refused)"},
        {"alsa whose default PCM is no device", "alsa", "ALSA_CONFIG_PATH", "$CONF",
         "pcm.!default { type hw card 7 }\n",
         "alsa: the PCM 'default' cannot be opened (No such file or directory)"},
        {"alsa whose default PCM plays nothing", "alsa", "ALSA_CONFIG_PATH", "$CONF",
         "pcm.!default { type null }\n",
         "alsa: the PCM 'default' is the null plugin (it plays nothing)"},
    };
    for (const Unusable& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Have(c.setting.c_str())) {
            std::printf("not tested: %s (the build has no such output)\n", c.what);
            continue;
        }
        // ALSA reads its configuration again when the file's name changes.
        const std::string conf = Conf();
        if (!c.config.empty()) WriteText(conf, c.config);
        std::unique_ptr<ScopedEnv> env;
        std::string value = Expand(c.envValue);
        if (value == "$CONF") value = conf;
        if (c.env != nullptr) env = std::make_unique<ScopedEnv>(c.env, value);
        const std::string reason = Expand(c.reason);
        out::UseAudioDriver(Expand(c.setting).c_str());
        EXPECT_EQ(out::OutputFailureReason(), reason);

        HRESULT result;
        EXPECT_TRUE(Enumerate(&result).empty());
        EXPECT_EQ(result, DSERR_NODRIVER);
        IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
        EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
        EXPECT_EQ(ds, nullptr);
        // A host gets no wave and the library no device.
        const PCMWAVEFORMAT format = {{1, 1, 8000, 16000, 2}, 16};
        const int16_t samples[80] = {};
        EXPECT_EQ(AudioLoadWave(0, 0, &format, sizeof(samples), samples), nullptr);
        EXPECT_EQ(tavi::CurrentDevice(), nullptr);
        EXPECT_EQ(out::OutputFailureReason(), reason) << "asked again, the same answer";
        // Nothing was left where a capture was refused.
        struct stat s;
        EXPECT_NE(stat((dir_ + "/no").c_str(), &s), 0);
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
}

TEST_F(NamedOutputs, AutoFallsBackToNullAndSaysWhichItTook) {
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir_ + "/no-server");
    const std::string conf = Conf();
    WriteText(conf, "pcm.!default { type null }\n");
    ScopedEnv noPcm("ALSA_CONFIG_PATH", conf);
    out::UseAudioDriver("auto");
    EXPECT_STREQ(out::OutputFailureReason(), "");
    EXPECT_STREQ(out::EnvironmentDriver()->Name(), "null");
    HRESULT result;
    std::vector<Listed> list = Enumerate(&result);
    EXPECT_EQ(result, DS_OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].module, "null");
    const PCMWAVEFORMAT format = {{1, 1, 8000, 16000, 2}, 16};
    const int16_t samples[80] = {};
    WaveObject* wave = AudioLoadWave(0, 0, &format, sizeof(samples), samples);
    ASSERT_NE(wave, nullptr);
    wave->Close(wave);
}

TEST_F(NamedOutputs, AFailedChoiceIsMadeAgainAndAWorkingOneClearsTheReason) {
    out::UseAudioDriver(("capture:" + dir_ + "/later/x.wav").c_str());
    EXPECT_NE(std::string(out::OutputFailureReason()), "");
    HRESULT result;
    Enumerate(&result);
    EXPECT_EQ(result, DSERR_NODRIVER);
    // The directory appears: the next call finds the output working.
    ASSERT_EQ(mkdir((dir_ + "/later").c_str(), 0700), 0);
    EXPECT_EQ(Enumerate(&result).size(), 2u);
    EXPECT_EQ(result, DS_OK);
    EXPECT_STREQ(out::OutputFailureReason(), "");
    rmdir((dir_ + "/later").c_str());
}

// ALSA's `default` PCM is a file PCM over null: what the library played is in the file.
TEST_F(NamedOutputs, AlsaPlaysThroughTheDefaultPcm) {
    if (!Have("alsa")) GTEST_SKIP() << "the build has no ALSA output";
    const std::string played = dir_ + "/played.raw";
    // The plugins that only convert, or lead elsewhere, are not devices to choose.
    const std::string conf = Conf();
    WriteText(conf,
              "pcm.!default { type file slave.pcm \"null\" file \"" + played +
                  "\" format \"raw\" hint.description \"Test output\" }\n"
                  "pcm.null { type null }\n"
                  "pcm.lavrate { type null hint.description \"Rate Converter Plugin Using "
                  "Libav/FFmpeg Library\" }\n"
                  "pcm.upmix { type null hint.description \"Plugin for channel upmix (4,6,8)\" }\n"
                  "pcm.jack { type null hint.description \"JACK Audio Connection Kit\" }\n"
                  "pcm.pulse { type null hint.description \"PulseAudio Sound Server\" }\n");
    ScopedEnv config("ALSA_CONFIG_PATH", conf);
    out::UseAudioDriver("alsa");
    ASSERT_STREQ(out::OutputFailureReason(), "");

    HRESULT result;
    std::vector<Listed> list = Enumerate(&result);
    EXPECT_EQ(result, DS_OK);
    ASSERT_EQ(list.size(), 2u) << "the default entry and `default`, no plugin";
    EXPECT_FALSE(list[0].hasGuid);
    EXPECT_TRUE(list[1].hasGuid);
    EXPECT_TRUE(out::SameGuid(list[1].guid, out::NameGuid("default")));
    EXPECT_EQ(list[1].module, "default");
    EXPECT_EQ(list[1].description, "Test output");

    // 200 ms of 1 kHz at 48000 Hz, 16-bit stereo, through the device the library picks.
    constexpr uint32_t kFrames = 9600;
    std::vector<int16_t> tone(2 * kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        tone[2 * i] =
            static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000 * i / 48000)));
        tone[2 * i + 1] = static_cast<int16_t>(-tone[2 * i]);
    }
    ASSERT_EQ(tavi::EnsureOutputDevice(), nullptr);
    IDirectSound* ds = tavi::CurrentDevice()->directSound;
    WAVEFORMATEX format = Pcm(48000, 2, 16);
    DSBUFFERDESC desc = Desc(kFrames * 4, &format);
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    LPVOID a1, a2;
    DWORD b1, b2;
    ASSERT_EQ(buffer->Lock(0, kFrames * 4, &a1, &b1, &a2, &b2, 0), DS_OK);
    std::memcpy(a1, tone.data(), b1);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
    const uint64_t start = tavi::clock::MonotonicNs();
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    DWORD status = DSBSTATUS_PLAYING;
    while ((status & DSBSTATUS_PLAYING) && tavi::clock::MonotonicNs() - start < 3000000000u) {
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
        ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    }
    const double playedMs = (tavi::clock::MonotonicNs() - start) / 1e6;
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    // A PCM that takes samples at once is paced by the clock: the sound takes its time.
    EXPECT_GE(playedMs, 195.0);
    buffer->Release();
    UnloadLibrary();

    // The file holds what was played: float stereo, the tone sample for sample.
    std::ifstream file(played, std::ios::binary);
    std::vector<float> samples;
    float frame[2];
    while (file.read(reinterpret_cast<char*>(frame), sizeof(frame))) {
        samples.push_back(frame[0]);
        samples.push_back(frame[1]);
    }
    size_t first = samples.size() / 2;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        if (samples[2 * i] != 0.0f || samples[2 * i + 1] != 0.0f) {
            first = i;
            break;
        }
    }
    // The tone starts at a zero crossing: its first sample that is not 0 is its second.
    ASSERT_GE(first, 1u) << "nothing reached the file (" << samples.size() / 2 << " frames)";
    ASSERT_LE((first - 1 + kFrames) * 2, samples.size());
    size_t differ = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float want = tone[2 * i + c] / 32768.0f;
            if (std::fabs(samples[2 * (first - 1 + i) + c] - want) > 1e-6f) ++differ;
        }
    }
    EXPECT_EQ(differ, 0u) << "samples that are not the tone's";
    std::printf("ALSA default PCM: %zu bytes read back, the %u frames of the tone at frame %zu\n",
                samples.size() * sizeof(float), kFrames, first - 1);
}

}  // namespace
}  // namespace tavi::test
