// Where the Linux wing lets a test build watch and steer it: fault points, the count of live
// platform objects and the manual clock. The library's own definitions (hooks_none.cpp) do
// nothing and are weak; the test controls' strong ones replace them when a program links them.
#pragma once

#include <cstdint>

namespace tavi::hooks {

// A stand-in call named `call` asks this before doing its work; true (with *result set when
// `result` is not null) means it must fail as a test planned.
bool FaultHit(const char* call, int32_t* result);
// `delta` more (or fewer) live objects of `kind` ("IDirectSoundBuffer", "timer", ...).
void LedgerAdd(const char* kind, int64_t delta);

// True, with the time in *nowMs when it is not null, while a manual clock replaces the
// monotonic one.
bool ManualClock(uint32_t* nowMs);
// Called after each 1 ms step of the manual clock, in the order of registration.
typedef void (*ManualTickListener)(uint32_t nowMs);
void AddManualTickListener(ManualTickListener listener);

// The widest build of the mixer's kernels that may run (0 baseline, 1 AVX2, 2 AVX-512): the
// processor's best of them when nothing narrower is asked for.
int MixerKernelLimit();

// The last step of the library's unload: empties whatever tables the hooks keep.
void ReleaseTables();

}  // namespace tavi::hooks
