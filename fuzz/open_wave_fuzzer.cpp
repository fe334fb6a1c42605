// libFuzzer target: arbitrary bytes written to a file and opened by a whole AudioOpenWave (the
// resource, WAVE and AVI attempts in turn); a wave that opens is read, drawn, played, saved and
// closed. File views are fenced, so a read past the file's last byte faults at once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "platform_wraps.h"
#include "tavi_sound.h"

namespace {

std::string dir;
std::string input;
std::string saved;

tavi::testing::ScriptedDevice Device() {
    tavi::testing::ScriptedDevice device;
    device.guid.Data1 = 0xF0220001u;
    device.capsFlags =
        DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT;
    return device;
}

void Drive(WaveObject* wave) {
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
    tavi::testing::ClockAdvance(300);
    wave->SaveAs(wave, saved.c_str());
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
    char pattern[] = "/tmp/tavi_open_wave_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    input = dir + "/input.avi";
    saved = dir + "/saved.wav";
    // The scripted output: no device threads, and time only moves when the fuzzer moves it.
    tavi::testing::ScriptInstall({Device()});
    tavi::reliability::SetViewGuard(tavi::reliability::ViewGuard::kAfter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    // Drivers that take any rate and byte rate let odd formats reach the wave's setup too.
    tavi::testing::ScriptSetLenientFormats(size != 0 && (data[size - 1] & 1) != 0);
    WaveObject* wave = AudioOpenWave(0, 0, input.c_str());
    if (wave != nullptr) Drive(wave);
    std::remove(saved.c_str());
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
