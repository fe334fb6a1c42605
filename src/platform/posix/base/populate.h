// The madvise advice that makes every page of a range at once (Linux 5.14), for C libraries whose
// headers do not name it yet.
#pragma once

#include <sys/mman.h>

namespace tavi::platform {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14's value
#endif

}  // namespace tavi::platform
