// A host that loads the shared library on demand, uses it and unloads it again, hundreds of times:
// resident memory stays flat, and (in the sanitizer build) LeakSanitizer finds nothing that the
// library allocated once it is gone.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_support.h"
#include "tavi_sound.h"

namespace {

typedef WaveObject* (*LoadWaveFn)(int32_t, uint32_t, const PCMWAVEFORMAT*, uint32_t, const void*);
typedef WaveObject* (*OpenWaveFn)(int32_t, uint32_t, const char*);

long ResidentKiB() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            value = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

// One load, a wave made from memory and one from a file, each attached, played and closed, and
// the unload. False when something did not work.
bool Cycle(const char* library, const char* wavePath, const std::vector<uint8_t>& samples) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    LoadWaveFn load = reinterpret_cast<LoadWaveFn>(dlsym(handle, "AudioLoadWave"));
    OpenWaveFn open = reinterpret_cast<OpenWaveFn>(dlsym(handle, "AudioOpenWave"));
    bool ok = load != nullptr && open != nullptr;
    const PCMWAVEFORMAT format = host::Format(8000, 1, 16);
    for (int i = 0; ok && i < 2; ++i) {
        WaveObject* wave =
            i == 0 ? load(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data())
                   : open(0, 0, wavePath);
        if (wave == nullptr) {
            ok = false;
            break;
        }
        ok = wave->Attach(wave, reinterpret_cast<TaviWindow>(static_cast<uintptr_t>(0x40AD))) ==
                 nullptr &&
             wave->PlayRange(wave, 0, 20) == nullptr;
        ok = wave->Close(wave) == nullptr && ok;
    }
    if (dlclose(handle) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        ok = false;
    }
    return ok;
}

bool WriteWave(const char* path, const std::vector<uint8_t>& samples) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    const PCMWAVEFORMAT format = host::Format(8000, 1, 16);
    auto put32 = [out](uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        std::fwrite(b, 1, 4, out);
    };
    const uint32_t size = static_cast<uint32_t>(samples.size());
    std::fwrite("RIFF", 1, 4, out);
    put32(4 + 8 + 16 + 8 + size);
    std::fwrite("WAVEfmt ", 1, 8, out);
    put32(16);
    std::fwrite(&format, 1, 16, out);
    std::fwrite("data", 1, 4, out);
    put32(size);
    std::fwrite(samples.data(), 1, size, out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY SCRATCH.wav [CYCLES] [MAX_GROWTH_KIB]\n", argv[0]);
        return 2;
    }
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 400;
    const long maxGrowthKiB = argc > 4 ? std::atol(argv[4]) : 64;
    std::vector<uint8_t> samples(1600);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    if (!WriteWave(argv[2], samples)) return 2;

    // The first cycles settle what the process keeps whatever the library does (the loader's
    // own tables, the heap's arenas).
    const int warmUp = 20;
    for (int i = 0; i < warmUp; ++i) {
        if (!Cycle(argv[1], argv[2], samples)) return 1;
    }
    const long before = ResidentKiB();
    for (int i = 0; i < cycles; ++i) {
        if (!Cycle(argv[1], argv[2], samples)) {
            std::fprintf(stderr, "cycle %d failed\n", i);
            return 1;
        }
    }
    const long after = ResidentKiB();
    std::remove(argv[2]);
    std::printf("[ unload ] %d load/unload cycles: resident %ld KiB before, %ld KiB after (%+ld)\n",
                cycles, before, after, after - before);
    if (before < 0 || after - before > maxGrowthKiB) {
        std::fprintf(stderr, "resident memory grew by more than %ld KiB\n", maxGrowthKiB);
        return 1;
    }
    return 0;
}
