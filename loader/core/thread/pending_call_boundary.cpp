// Weak stand-ins for the call boundary and the start-up module until they are linked in: game
// functions are called directly on the calling thread's own stack, and a thread's exit jumps
// back to where its function was started. The real definitions replace these at link time.
#include <pthread.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "device/device.h"
#include "thread/call_boundary.h"
#include "thread/global_lock.h"
#include "thread/thread.h"

#define TOV_WEAK __attribute__((weak))

namespace {

// Where tovFibreExit returns to: the innermost tovStackSwitchThreadNew of the thread.
struct ExitPoint {
    jmp_buf jump;
    int32_t value;
};
thread_local ExitPoint *t_exitPoint = nullptr;

using GameFunction = tovWord (*)(tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord);
using ThreadFunction = int32_t (*)(void *);

int32_t runFunction(void *function, void *userData) {
    ExitPoint point;
    ExitPoint *outer = t_exitPoint;
    t_exitPoint = &point;
    volatile int32_t result;
    if (setjmp(point.jump) == 0) {
        result = reinterpret_cast<ThreadFunction>(function)(userData);
        tovAppThreadCleanup(0, 0);
    } else {
        result = point.value;
    }
    t_exitPoint = outer;
    return result;
}

} // namespace

extern "C" TOV_WEAK tovWord tovStackSwitchCallCallback(void *function, tovWord a1, tovWord a2,
                                                       tovWord a3, tovWord a4, tovWord a5,
                                                       tovWord a6, tovWord a7) noexcept {
    return reinterpret_cast<GameFunction>(function)(a1, a2, a3, a4, a5, a6, a7);
}

extern "C" TOV_WEAK void tovDeviceCallbackStart() noexcept {
    tovGlobalUnlock();
}

extern "C" TOV_WEAK void tovDeviceCallbackDone() noexcept {
    tovGlobalLock();
}

extern "C" TOV_WEAK int32_t tovStackSwitchThreadNew(void *function, void *userData, int32_t,
                                                    void *) noexcept {
    int32_t result = runFunction(function, userData);
    if (!pthread_equal(pthread_self(), tovThreadGetMainAppThread()))
        tovAppThreadFinished(result, 0);
    return result;
}

extern "C" TOV_WEAK void *tovStackSwitchGetDynamicCallbackAddr(void *function, int32_t, int32_t,
                                                               int32_t) noexcept {
    return function;
}

extern "C" TOV_WEAK void tovFibreExit(void *, int32_t value) noexcept {
    if (ExitPoint *point = t_exitPoint) {
        point->value = value;
        longjmp(point->jump, 1);
    }
}

extern "C" TOV_WEAK void *tovFibreInitTLS() noexcept {
    return nullptr;
}
extern "C" TOV_WEAK void tovFibreTermTLS() noexcept {}
extern "C" TOV_WEAK int32_t tovStackSwitchInitTLS() noexcept {
    return 0;
}
extern "C" TOV_WEAK void tovStackSwitchTermTLS() noexcept {}

extern "C" TOV_WEAK void tovExecExit() noexcept {
    tovFibreExit(nullptr, 0);
    std::fputs("tovExecExit: no game entry to leave\n", stderr);
    std::abort();
}

// Operating-system hooks of the start-up layer: nothing to do on this system.
extern "C" TOV_WEAK int32_t tovDeviceInit_platform() noexcept {
    return 0;
}
extern "C" TOV_WEAK void tovDeviceTerminate_platform() noexcept {}
extern "C" TOV_WEAK void tovDeviceEnterSuspend_platform() noexcept {}
extern "C" TOV_WEAK void tovDeviceLeaveSuspend_platform() noexcept {}
// The shell's per-slice hook (nothing to renew on this system).
extern "C" TOV_WEAK void tovDeviceYield_platform(int32_t) noexcept {}
