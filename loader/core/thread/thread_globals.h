// The thread layer's globals, shared by its source files.
#pragma once

#include "thread/thread.h"

namespace tov::thread {

constexpr int32_t kGlobalsSlot = 30;
constexpr int32_t kThreadSlots = TOV_HANDLE_THREAD_COUNT;
constexpr int32_t kLockSlots = TOV_HANDLE_LOCK_COUNT;
constexpr int32_t kSemaphoreSlots = TOV_HANDLE_SEMAPHORE_COUNT;
constexpr uint32_t kEnqueuedCallbackIds = 16777216;

struct LockEntry {
    std::atomic<tovThreadSemaphore *> semaphore; // count 1: free
    std::atomic<_tovThread *> owner;
};

// In-use bytes are taken with an atomic exchange, so two creators never share a slot.
struct Globals {
    std::atomic<uint8_t> threadInUse[kThreadSlots];
    _tovThread threads[kThreadSlots];
    std::atomic<uint32_t> threadCounter;
    std::atomic<uint8_t> lockInUse[kLockSlots];
    LockEntry locks[kLockSlots];
    std::atomic<uint32_t> lockCounter;
    std::atomic<uint8_t> semaphoreInUse[kSemaphoreSlots];
    std::atomic<tovThreadSemaphore *> semaphores[kSemaphoreSlots];
    std::atomic<uint32_t> semaphoreCounter;
    std::atomic<int32_t> suspendCount;
    std::atomic<uint8_t> cancelOnExit;
    tovThreadMutex *tableMutex;
    tovThreadSemaphore *suspendedSemaphore;
    tovThreadSemaphore *resumeSemaphore;
    tovThreadSemaphore *finishedSemaphore;
    pthread_t mainAppThread;
    std::atomic<uint8_t> hasMainAppThread;
    std::atomic<int32_t> threadCount;
    std::atomic<int32_t> tlsSlot;
    std::atomic<uint32_t> enqueuedCallbackCounter;
};

extern Globals g_globals;

// Takes a free slot round robin from the counter; -1 when all are in use.
int32_t takeSlot(std::atomic<uint8_t> *inUse, int32_t size,
                 std::atomic<uint32_t> &counter) noexcept;

// The in-use record of a thread handle, or null (error recorded by the caller).
_tovThread *threadFromHandle(int32_t handle) noexcept;
int32_t handleOf(const _tovThread *record) noexcept;
// The platform semaphore of a semaphore handle, or null.
tovThreadSemaphore *semaphoreOfHandle(int32_t handle) noexcept;

} // namespace tov::thread
