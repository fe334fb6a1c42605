// Link-time wraps around the heap and file mappings, for the reliability binary and the fuzzer:
// heap calls that can be failed through the fault table and counted, and file views placed
// against a page that nobody may read.
#pragma once

#include <cstddef>

namespace tavi::reliability {

// While on, every malloc and calloc of the library (and of the stand-ins) first asks the fault
// table under the name "malloc", and the blocks it hands out are tracked until they are freed.
void HeapFaultsOn(bool on);
// Blocks handed out while heap faults were on that are not freed yet.
size_t HeapBlocksLive();

enum class ViewGuard {
    kOff,    // file views are what mmap makes
    kAfter,  // a view's last byte touches an unreadable page: reading past the file faults
    kBefore  // a view's first byte follows an unreadable page: reading before the file faults
};
// Applies to the read-only mappings of whole files that the stand-ins make from now on.
void SetViewGuard(ViewGuard guard);

}  // namespace tavi::reliability
