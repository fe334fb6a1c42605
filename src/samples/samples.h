// Sample access and export: what the operations share beyond the wave's own header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi {

// The size of SaveAs's target path, terminating NUL included.
constexpr size_t kTargetPathBytes = 256;

// Writes `source` with its extension replaced by `extension` (one leading '.' of it skipped; an
// empty one leaves the base alone) into `dest`, which holds kTargetPathBytes bytes. Only a '.'
// after the last '/' or '\' starts an extension. Returns 1 when written; 0, writing nothing,
// when a pointer is null or the result does not fit.
int ReplaceExtension(char* dest, const char* source, const char* extension);

}  // namespace tavi
