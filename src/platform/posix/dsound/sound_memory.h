// A buffer's bytes. A large one is anonymous memory on a 2 MiB boundary that asks for
// transparent huge pages: its first write then takes a fault per 2 MiB instead of per 4 KiB,
// which makes an open of a long file cost about one copy of its data instead of seven, and its
// release one unmap of a few hundred entries. Its end is not rounded up to a huge page: the
// tail is ordinary pages, so memory stays in proportion to the sound. Smaller ones come from
// the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/win32/win32_api.h"

namespace tavi::dsound {

constexpr size_t kHugePage = size_t{2} << 20;

// Whether a buffer of `bytes` lives in huge pages.
bool InHugePages(DWORD bytes);
// `bytes` of zeros, or null when there is no memory for them.
uint8_t* AllocateSound(DWORD bytes);
// Gives back what AllocateSound gave for the same `bytes`; null does nothing.
void ReleaseSound(uint8_t* data, DWORD bytes);

}  // namespace tavi::dsound
