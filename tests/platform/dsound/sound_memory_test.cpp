// A buffer's bytes on both sides of the own-mapping threshold, made each way a large one can be:
// zeroed, writable to the last byte, and backed as the way says (the kernel's own account of
// the mapping in /proc/self/smaps).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/posix/dsound/sound_memory.h"

namespace tavi::test {
namespace {

using dsound::kHugePage;
using dsound::LargePages;

struct Mapping {
    bool found = false;
    size_t rssKib = 0;
    std::string flags;  // the VmFlags line's two-letter names, each with a space either side
};

Mapping MappingOf(const void* at) {
    Mapping mapping;
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr) return mapping;
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    char line[512];
    bool inside = false;
    while (std::fgets(line, sizeof(line), smaps) != nullptr) {
        unsigned long start = 0, end = 0;
        char dash = 0;
        if (std::sscanf(line, "%lx%c%lx ", &start, &dash, &end) == 3 && dash == '-') {
            if (inside) break;
            inside = address >= start && address < end;
            mapping.found = mapping.found || inside;
            continue;
        }
        if (!inside) continue;
        size_t kib = 0;
        if (std::sscanf(line, "Rss: %zu kB", &kib) == 1) mapping.rssKib = kib;
        if (std::strncmp(line, "VmFlags:", 8) == 0) {
            mapping.flags = std::string(line + 8);
            for (char& c : mapping.flags) c = c == '\n' ? ' ' : c;
            mapping.flags += ' ';
        }
    }
    std::fclose(smaps);
    return mapping;
}

bool HasFlag(const Mapping& mapping, const char* flag) {
    return mapping.flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// Whether this kernel makes pages on request; where it does not, a populated buffer's pages
// come at its first write and only the flags can be checked.
bool KernelPopulates() {
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool ok = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(probe, 4096);
    return ok;
}

class WayScope {
  public:
    explicit WayScope(std::optional<LargePages> way) : was_(dsound::LargePagesWay()) {
        if (way) dsound::SetLargePagesWay(*way);
    }
    ~WayScope() { dsound::SetLargePagesWay(was_); }

  private:
    LargePages was_;
};

const std::nullopt_t kLibrarysWay = std::nullopt;

// The library's own rows hold its policy: a large buffer is small pages, all made when it is
// allocated (huge pages are slower to make on a virtual machine that hands free memory back to
// its host; one call that makes every page is faster than a fault per 4 KiB).
TEST(SoundMemory, SizesAroundTheThresholdEachWay) {
    const DWORD kUnder = static_cast<DWORD>(kHugePage - 1);
    const DWORD kExact = static_cast<DWORD>(kHugePage);
    const DWORD kOdd = static_cast<DWORD>(2 * kHugePage + 4097);
    const struct {
        const char* name;
        std::optional<LargePages> way;
        DWORD bytes;
        bool ownMapping;
        bool populated;  // every page made before the first write
        const char* flag;
        bool aligned;  // on a huge-page boundary
    } cases[] = {
        {"smallest buffer", kLibrarysWay, 4, false, false, nullptr, false},
        {"one byte under", kLibrarysWay, kUnder, false, false, nullptr, false},
        {"one byte under, huge pages asked", LargePages::kHuge, kUnder, false, false, nullptr,
         false},
        {"exactly the threshold", kLibrarysWay, kExact, true, true, "nh", false},
        {"odd size past two", kLibrarysWay, kOdd, true, true, "nh", false},
        {"small pages at the first write", LargePages::kSmall, kOdd, true, false, "nh", false},
        {"huge pages, exactly one", LargePages::kHuge, kExact, true, false, "hg", true},
        {"huge pages, odd size past two", LargePages::kHuge, kOdd, true, false, "hg", true},
    };
    const bool populates = KernelPopulates();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dsound::OwnMapping(c.bytes), c.ownMapping);
        uint8_t* data;
        {
            WayScope scope(c.way);
            data = dsound::AllocateSound(c.bytes);
        }
        ASSERT_NE(data, nullptr);
        if (c.ownMapping) {
            const Mapping mapping = MappingOf(data);
            ASSERT_TRUE(mapping.found);
            EXPECT_TRUE(HasFlag(mapping, c.flag)) << mapping.flags;
            const size_t kib = (static_cast<size_t>(c.bytes) + 1023) / 1024;
            if (c.populated && populates) {
                EXPECT_GE(mapping.rssKib, kib);
            } else if (!c.populated) {
                EXPECT_LT(mapping.rssKib, kib);
            }
            if (c.aligned) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kHugePage, 0u);
            }
        }
        bool zero = true;
        for (DWORD i = 0; i < c.bytes; i += 4093) zero = zero && data[i] == 0;
        EXPECT_TRUE(zero && data[c.bytes - 1] == 0);
        data[0] = 1;
        data[c.bytes - 1] = 2;  // the last byte is the buffer's
        // Released under the library's way whichever way made it.
        dsound::ReleaseSound(data, c.bytes);
    }
    dsound::ReleaseSound(nullptr, 16);
}

}  // namespace
}  // namespace tavi::test
