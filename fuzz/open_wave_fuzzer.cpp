// libFuzzer target: arbitrary bytes opened by a whole AudioOpenWave (the resource, WAVE and AVI
// attempts in turn); a wave that opens is read, drawn, played, saved and closed. File views are
// fenced (fenced_views.cpp), so a read past the file's last byte faults at once.
//
// Each input is written over one file made at start, kept open here and opened by the library
// by its name: no file is created per input. The file and the saves live in a directory in
// memory (/dev/shm where there is one), where a save's fsync costs nothing, so the target runs
// at the library's speed rather than the disk's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "tavi_sound.h"

namespace {

std::string dir;
std::string input;
std::string saved;
int inputFd = -1;

// A directory for the input and the saves, in memory where the system has one.
std::string ScratchDir() {
    struct stat info;
    std::string pattern = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)
                              ? "/dev/shm/tavi_open_wave_fuzz_XXXXXX"
                              : "/tmp/tavi_open_wave_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    return pattern;
}

tavi::testing::ScriptedDevice Device() {
    tavi::testing::ScriptedDevice device;
    device.guid.Data1 = 0xF0220001u;
    device.capsFlags =
        DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT;
    return device;
}

// The input's last byte also picks what follows an open, so that every input pays for the open
// and only some for the slower steps: bit 0 lets odd formats reach the wave's setup, bits 1-2
// how long it plays (0, 100, 200 or 300 ms: before, between and after the service ticks at 125
// and 250 ms, with the mixer over them), bit 3 saves the wave.
constexpr uint8_t kLenient = 1;
constexpr uint8_t kSave = 8;

uint32_t PlayMs(uint8_t choices) {
    return 100u * ((choices >> 1) & 3u);
}

void Drive(WaveObject* wave, uint8_t choices) {
    WaveInfo info;
    wave->GetInfo(wave, &info);
    // The host's own buffers, no larger than the wave says it is.
    std::vector<uint8_t> bytes(info.bufferBytes != 0 ? info.bufferBytes : 1);
    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    wave->ReadPcm(wave, &format, &count, bytes.data());
    uint8_t columns[97];
    wave->GetOverview(wave, 0, info.durationMs, sizeof(columns), columns);
    wave->GetOverview(wave, info.durationMs / 3, info.durationMs / 2, 5, columns);
    wave->ReadFrames(wave, 0, info.durationMs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    wave->ReadFrames(wave, info.durationMs / 2, info.durationMs + 100, bytes.data(),
                     static_cast<uint32_t>(bytes.size()));
    wave->Attach(wave, reinterpret_cast<TaviWindow>(static_cast<uintptr_t>(0xF022)));
    wave->PlayRange(wave, 10, info.durationMs);
    tavi::testing::ClockAdvance(PlayMs(choices));
    if (choices & kSave) {
        wave->SaveAs(wave, saved.c_str());
        std::remove(saved.c_str());
    }
    wave->Close(wave);
}

}  // namespace

// An AVI stream's header alone sets the size of the block its audio is read into, up to 4 GiB.
// Such blocks come back null here, as they would in a 32-bit host, so what is fuzzed is the
// library's answer to a failed allocation rather than the allocator's work on a huge block.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    dir = ScratchDir();
    saved = dir + "/saved.wav";
    input = dir + "/input.avi";
    inputFd = open(input.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (inputFd < 0) std::abort();
    std::atexit([] {
        std::remove(input.c_str());
        std::remove(saved.c_str());
        rmdir(dir.c_str());
    });
    // The scripted output: no device threads, and time only moves when the fuzzer moves it.
    tavi::testing::ScriptInstall({Device()});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Written over the last input's bytes, then cut to length: no page is freed and taken again.
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(inputFd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    if (ftruncate(inputFd, static_cast<off_t>(size)) != 0) std::abort();

    const uint8_t choices = size != 0 ? data[size - 1] : 0;
    // Drivers that take any rate and byte rate let odd formats reach the wave's setup too.
    tavi::testing::ScriptSetLenientFormats((choices & kLenient) != 0);
    WaveObject* wave = AudioOpenWave(0, 0, input.c_str());
    if (wave != nullptr) Drive(wave, choices);
    // The device stays for the next input; nothing else may.
    for (const char* kind :
         {"IDirectSoundBuffer", "buffer lock", "timer", "timer period", "file handle",
          "mapping handle", "view", "PAVIFILE", "PAVISTREAM", "AVIFileInit"}) {
        if (tavi::testing::LedgerLive(kind) != 0) {
            std::fprintf(stderr, "left alive: %s\n", tavi::testing::LedgerReport().c_str());
            std::abort();
        }
    }
    return 0;
}
