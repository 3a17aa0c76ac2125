// Weak stand-ins for the thread layer and the global lock, replaced at link time by the real
// definitions: a plain mutex for the lock, a per-thread cancellation flag, a thread exit that
// ends the calling fibre.
#include "stackswitch/pending_thread_layer.h"

#include "fibre/fibre.h"

#define TOV_PENDING __attribute__((weak))

namespace {
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
const pthread_t g_mainThread = pthread_self();
thread_local bool t_cancel = false;
} // namespace

extern "C" TOV_PENDING void tovGlobalLock() noexcept {
    pthread_mutex_lock(&g_lock);
}
extern "C" TOV_PENDING void tovGlobalUnlock() noexcept {
    pthread_mutex_unlock(&g_lock);
}
extern "C" TOV_PENDING _tovThread *tovThreadGetCurrent_internal() noexcept {
    return nullptr;
}
extern "C" TOV_PENDING void tovThreadExit(int32_t value) noexcept {
    tovGlobalUnlock();
    tovFibreExit(nullptr, value);
    pthread_exit(nullptr);
}
extern "C" TOV_PENDING void tovAppThreadFinished(int32_t, int32_t) noexcept {}
extern "C" TOV_PENDING void tovAppThreadCleanup(int32_t, int32_t) noexcept {}
extern "C" TOV_PENDING pthread_t tovThreadGetMainAppThread() noexcept {
    return g_mainThread;
}

TOV_PENDING bool tov::thread::takeCancellationRequest() noexcept {
    bool requested = t_cancel;
    t_cancel = false;
    return requested;
}

TOV_PENDING void tov::pending::requestCancellation() noexcept {
    t_cancel = true;
}
