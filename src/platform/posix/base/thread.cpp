#include "platform/posix/base/thread.h"

#include <signal.h>

#include "platform/posix/base/hooks.h"

namespace tavi::platform {

bool StartThread(pthread_t* thread, void* (*run)(void*), void* arg) {
    if (hooks::FaultHit("pthread_create", nullptr)) return false;
    // A new thread inherits the mask of its creator: block everything for the start, then give
    // the caller its own mask back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(thread, nullptr, run, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc == 0;
}

}  // namespace tavi::platform
