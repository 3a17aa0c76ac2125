// Declarations of the thread layer and the global lock that the call boundary uses, until
// their own headers are in the tree. pending_thread_layer.cpp gives weak stand-ins that the
// real definitions replace at link time.
#pragma once

#include <pthread.h>

#include <cstdint>

struct _tovThread;

extern "C" {
void tovGlobalLock() noexcept;
void tovGlobalUnlock() noexcept;
_tovThread *tovThreadGetCurrent_internal() noexcept;
void tovThreadExit(int32_t value) noexcept;
void tovAppThreadFinished(int32_t value, int32_t locked) noexcept;
void tovAppThreadCleanup(int32_t locked, int32_t viaCallback) noexcept;
pthread_t tovThreadGetMainAppThread() noexcept;
// Optional: 1 when application threads can be created; null while the thread layer is absent.
int32_t tovThreadsAvailable() noexcept __attribute__((weak));
}

namespace tov::thread {
bool takeCancellationRequest() noexcept;
}

namespace tov::pending {
// Stand-in only: asks the calling thread to cancel at its next locking loader call.
void requestCancellation() noexcept;
} // namespace tov::pending
