// How the Linux wing starts each of its threads: the outputs', the pulse helpers' and the timer's.
#pragma once

#include <pthread.h>

namespace tavi::platform {

// Starts run(arg) on a new joinable thread in *thread, with every signal blocked there: a host's
// handlers never run on the library's threads. Asks the fault point "pthread_create" once;
// false when it or the start fails (nothing started then).
bool StartThread(pthread_t* thread, void* (*run)(void*), void* arg);

}  // namespace tavi::platform
