// The thread layer's globals, shared by its source files.
#pragma once

#include "thread/thread.h"

namespace tov::thread {

constexpr int32_t kGlobalsSlot = 30;
constexpr int32_t kThreadSlots = TOV_HANDLE_THREAD_COUNT;
constexpr int32_t kLockSlots = TOV_HANDLE_LOCK_COUNT;
constexpr int32_t kSemaphoreSlots = TOV_HANDLE_SEMAPHORE_COUNT;
constexpr uint32_t kEnqueuedCallbackIds = 16777216;

// The platform semaphore behind a lock or semaphore handle. An operation holds it while it uses
// it; a destroy takes it away from new users, wakes its waiters (their waits fail) and frees it
// once the last holder has let go, so no operation ever reaches a freed semaphore.
struct HandleSemaphore {
    std::atomic<tovThreadSemaphore *> semaphore;
    std::atomic<int32_t> holders;
};

struct LockEntry {
    HandleSemaphore semaphore; // count 1: free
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
    HandleSemaphore semaphores[kSemaphoreSlots];
    std::atomic<uint32_t> semaphoreCounter;
    std::atomic<int32_t> suspendCount;
    std::atomic<uint8_t> cancelOnExit;
    std::atomic<uint8_t> leaving; // every application thread has been asked to end
    tovThreadMutex *tableMutex;
    tovThreadSemaphore *suspendedSemaphore;
    tovThreadSemaphore *resumeSemaphore;
    tovThreadSemaphore *finishedSemaphore;
    // Joins wait on it for their thread's finish (semWaitUntil), woken by every finish and by a
    // game's leave; its count is never used.
    tovThreadSemaphore *joinSemaphore;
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
// Joins a thread (finished or running) with the global lock released, counting as suspended
// while it waits; 0 on success, 1 with Thread error 9 when the join fails (a thread's join of
// itself fails at once), or with error 1000 (priority 0) when the joining thread's game leaves
// before the thread has finished and the joining thread can't end there (see endIfLeaving). The
// record is marked as being joined (joining) from before the lock is let go, and again unmarked
// when the join fails: a record so marked is no other's to join or reap.
int32_t joinReleased(_tovThread *record) noexcept;
// The semaphore entry of a semaphore handle in use, or null.
HandleSemaphore *semaphoreOfHandle(int32_t handle) noexcept;
// The entry's semaphore, held until letGo; null (nothing held) once it is being destroyed.
tovThreadSemaphore *hold(HandleSemaphore &entry) noexcept;
void letGo(HandleSemaphore &entry) noexcept;
// Wakes the entry's waiters to look again (semWake), unless it is being destroyed.
void wake(HandleSemaphore &entry) noexcept;
// Destroys the entry's semaphore as described above; false when there was none left to destroy
// (another destroy came first).
bool destroy(HandleSemaphore &entry) noexcept;

} // namespace tov::thread
