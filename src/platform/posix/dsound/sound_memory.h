// A buffer's bytes. A large one is anonymous memory of its own; a small one comes from the heap.
// How a large one's pages are made is one switch, read at each allocation, so that a benchmark
// can weigh the ways in one run; the release does not depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/win32/win32_api.h"

namespace tavi::dsound {

constexpr size_t kHugePage = size_t{2} << 20;

// Whether a buffer of `bytes` is a mapping of its own rather than heap memory.
bool OwnMapping(DWORD bytes);
// `bytes` of zeros, or null when there is no memory for them.
uint8_t* AllocateSound(DWORD bytes);
// Gives back what AllocateSound gave for the same `bytes`; null does nothing.
void ReleaseSound(uint8_t* data, DWORD bytes);

// How a large buffer's pages are made: ordinary pages at its first write, ordinary pages all
// made when it is allocated, or transparent huge pages at its first write.
enum class LargePages { kSmall, kSmallPopulated, kHuge };
// The way for the large buffers made from now on. The library never changes it; the benchmarks
// that compare the ways do.
LargePages LargePagesWay();
void SetLargePagesWay(LargePages way);

}  // namespace tavi::dsound
