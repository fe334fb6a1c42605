// A host that loads the shared library, opens an MP3 WAV through it (so that the codec manager
// loads libavcodec and keeps its per-thread reason) and unloads it, 200 times: after each
// dlclose the library is no longer mapped, and the process has the threads it had before.
// libavcodec, which the first open loads, stays for the process (its dependencies leak at each
// load): mapped once, the same after the last cycle as after the first. Exit 77 when there is no
// ffmpeg or libavcodec to try it with.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tavi_sound.h"

namespace {

typedef WaveObject* (*OpenWaveFn)(int32_t, uint32_t, const char*);

int Threads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// Lines of /proc/self/maps whose path holds `name`.
int Mappings(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) ++count;
    }
    return count;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY SCRATCH_DIR [CYCLES]\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    const std::string mp3 = std::string(argv[2]) + "/unload_mp3.wav";
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "'sine=frequency=440:sample_rate=44100:duration=2' -c:a libmp3lame '" +
        mp3 + "'";
    if (std::system(make.c_str()) != 0) {
        std::printf("[ unload ] no ffmpeg with libmp3lame: skipped\n");
        return 77;
    }
    const std::string name = BaseName(library);
    int threadsBefore = Threads();
    const int codecBefore = Mappings("libavcodec");
    int codecAfterFirst = 0;
    if (Mappings(name) != 0) {
        std::fprintf(stderr, "%s is mapped before the first load\n", name.c_str());
        return 1;
    }
    for (int i = 0; i < cycles; ++i) {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return 1;
        }
        OpenWaveFn open = reinterpret_cast<OpenWaveFn>(dlsym(handle, "AudioOpenWave"));
        WaveObject* wave = open != nullptr ? open(0, 0, mp3.c_str()) : nullptr;
        if (wave == nullptr) {
            std::fprintf(stderr, "cycle %d: the MP3 WAV did not open\n", i);
            return i == 0 ? 77 : 1;
        }
        if (i == 0) codecAfterFirst = Mappings("libavcodec");
        if (i == 0 && codecAfterFirst == codecBefore) {
            std::fprintf(stderr, "the open did not load libavcodec\n");
            return 1;
        }
        wave->Close(wave);
        if (dlclose(handle) != 0) {
            std::fprintf(stderr, "dlclose: %s\n", dlerror());
            return 1;
        }
        const int mapped = Mappings(name);
        const int threads = Threads();
#if defined(__SANITIZE_THREAD__)
        // The sanitizer's runtime starts a thread of its own with the first thread it sees.
        if (i == 0) threadsBefore = threads;
#endif
        if (mapped != 0 || threads != threadsBefore) {
            std::fprintf(stderr,
                         "cycle %d: after dlclose %d mappings of %s stay, %d threads run (%d "
                         "before)\n",
                         i, mapped, name.c_str(), threads, threadsBefore);
            return 1;
        }
    }
    const int codecAfter = Mappings("libavcodec");
    std::remove(mp3.c_str());
    std::printf(
        "[ unload ] %d cycles with an MP3 open: unmapped after each, %d threads, "
        "libavcodec mappings %d before, %d after the first cycle, %d after the last\n",
        cycles, threadsBefore, codecBefore, codecAfterFirst, codecAfter);
    if (codecAfter != codecAfterFirst) {
        std::fprintf(stderr, "libavcodec was mapped again\n");
        return 1;
    }
    return 0;
}
