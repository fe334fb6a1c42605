// A program without resources of its own that loads a library carrying a table: FindResourceA
// must find nothing, since only the main program's resources count.
#include <dlfcn.h>

#include <cstdio>

#include "platform/platform.h"

extern "C" int foreign_table_count(void);

int main() {
    if (foreign_table_count() != 1 || dlsym(RTLD_DEFAULT, "tavi_resource_table") == nullptr) {
        std::fprintf(stderr, "the library's table is not visible; the check would prove nothing\n");
        return 1;
    }
    if (FindResourceA(nullptr, "CHIME", "WAV") != nullptr) {
        std::fprintf(stderr, "FindResourceA found a shared library's resource\n");
        return 1;
    }
    std::puts("only the main program's resources are found");
    return 0;
}
