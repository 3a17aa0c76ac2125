// POSIX half of the thread layer: semaphores, mutexes, threads and TLS keys.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "error/error.h"
#include "memory/memory.h"
#include "thread/thread.h"

// A counting semaphore made of a mutex and a condition variable. The count and the closed flag
// change only under the mutex. Waiters sleep on the condition while the count is 0, the semaphore
// is open and their game is not leaving.
struct tovThreadSemaphore {
    std::atomic<int32_t> count; // read without the mutex by GetValue
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool closed; // being destroyed: waits and posts fail
};

struct tovThreadMutex {
    pthread_mutex_t mutex;
};

namespace tov::thread {

// Records the error under this extension's id, so tovThreadGetError reads it back through
// tovErrorGet with the same id.
void setError(int32_t code, int32_t priority) noexcept {
    tovErrorSet_internal(static_cast<int32_t>(kExtensionId), code, priority);
}

namespace {

// Reads the monotonic clock, the same clock tovThreadSemCreate_platform sets on every condition,
// so deadlines follow it and not wall-clock changes.
void monotonicNow(timespec *out) {
    clock_gettime(CLOCK_MONOTONIC, out);
}
// The default pair of clock read and timed wait. setTimedWaitFunctions can swap in another pair,
// and each use loads the pointer with acquire so it sees the pair fully written.
const TimedWaitFunctions kPlatformWaits = {monotonicNow, pthread_cond_timedwait};
std::atomic<const TimedWaitFunctions *> g_waits{&kPlatformWaits};

// Adds the timeout to the current time and carries whole seconds out of the nanoseconds. Example:
// now 5 s + 900000000 ns and 1500 ms gives ns = 1400000000, so tv_sec = 5 + 1 + 1 = 7 and tv_nsec
// = 400000000.
timespec deadlineAfter(int32_t timeoutMs) {
    timespec deadline;
    g_waits.load(std::memory_order_acquire)->now(&deadline);
    int64_t ns = deadline.tv_nsec + static_cast<int64_t>(timeoutMs % 1000) * 1000000;
    deadline.tv_sec += timeoutMs / 1000 + ns / 1000000000;
    deadline.tv_nsec = ns % 1000000000;
    return deadline;
}

} // namespace

// A null table puts the platform pair back.
void setTimedWaitFunctions(const TimedWaitFunctions *functions) noexcept {
    g_waits.store(functions ? functions : &kPlatformWaits, std::memory_order_release);
}

// A wait that passes no thread record to semWaitOf; gameWait uses it with timeout 0 for its one
// non-blocking try.
WaitResult semWait(tovThreadSemaphore *semaphore, int32_t timeoutMs) noexcept {
    return semWaitOf(nullptr, semaphore, timeoutMs);
}

// A timeout of 0 polls and -1 waits without limit. Any other value waits until one deadline, and
// negative values count as 0. Only a Signalled result takes a count.
WaitResult semWaitOf(const _tovThread *waiter, tovThreadSemaphore *semaphore,
                     int32_t timeoutMs) noexcept {
    pthread_mutex_lock(&semaphore->mutex);
    // Looked at under the mutex, before every sleep: a leave marks its game leaving, then wakes
    // the semaphore's waiters under the same mutex, so none sleeps through it.
    auto waits = [&] {
        return semaphore->count.load(std::memory_order_relaxed) == 0 && !semaphore->closed &&
               !leaves(waiter);
    };
    WaitResult result = WaitResult::Signalled;
    if (waits()) {
        // A poll never sleeps; it reports TimedOut when no count is there.
        if (timeoutMs == 0) {
            result = WaitResult::TimedOut;
        } else if (timeoutMs == -1) {
            while (waits()) {
                if (pthread_cond_wait(&semaphore->condition, &semaphore->mutex) != 0) {
                    result = WaitResult::Failed;
                    break;
                }
            }
        } else {
            // One deadline for the whole wait: a waiter that wakes to find the count taken by
            // another goes back to sleep until the same deadline, never for a fresh timeout.
            const timespec deadline = deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
            while (waits()) {
                int rc = g_waits.load(std::memory_order_acquire)
                             ->timedWait(&semaphore->condition, &semaphore->mutex, &deadline);
                if (rc == ETIMEDOUT) {
                    // At the deadline the conditions are checked once more, so a post that arrived
                    // just as time ran out still counts as Signalled.
                    if (waits())
                        result = WaitResult::TimedOut;
                    break;
                }
                if (rc != 0) {
                    result = WaitResult::Failed;
                    break;
                }
            }
        }
    }
    // The leave check comes first and overrides every other result, even a count that was ready,
    // so a leaving waiter never takes a count. A closed semaphore turns a would-be success into
    // Closed, also without taking a count.
    if (leaves(waiter))
        result = WaitResult::Left;
    else if (result == WaitResult::Signalled && semaphore->closed)
        result = WaitResult::Closed;
    // The decrement happens under the same mutex that saw the count above 0, so the count never
    // drops below 0.
    if (result == WaitResult::Signalled)
        semaphore->count.fetch_sub(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&semaphore->mutex);
    return result;
}

// Waits on the condition until the flag is set, the waiter's game leaves or the semaphore closes,
// and never touches the count. A flag found set reports Signalled even when leaving or closed. A
// failed condition wait stays Failed.
WaitResult semWaitUntil(const _tovThread *waiter, tovThreadSemaphore *semaphore,
                        const std::atomic<uint8_t> &flag) noexcept {
    pthread_mutex_lock(&semaphore->mutex);
    WaitResult result = WaitResult::Signalled;
    while (!flag.load() && !leaves(waiter) && !semaphore->closed) {
        if (pthread_cond_wait(&semaphore->condition, &semaphore->mutex) != 0) {
            result = WaitResult::Failed;
            break;
        }
    }
    if (!flag.load() && result == WaitResult::Signalled)
        result = leaves(waiter) ? WaitResult::Left : WaitResult::Closed;
    pthread_mutex_unlock(&semaphore->mutex);
    return result;
}

// Returns 0 for Signalled and 1 for every other result. Left is reported like a timeout (priority
// 0), and Closed like a handle not in use (bad argument, priority 2). Failed, or any value outside
// the enum, becomes a platform error at priority 1.
int32_t waitFailed(WaitResult result) noexcept {
    switch (result) {
    case WaitResult::Signalled:
        return 0;
    case WaitResult::TimedOut:
    case WaitResult::Left:
        setError(kErrorTimeout, 0);
        return 1;
    case WaitResult::Closed:
        setError(kErrorBadArgument, 2);
        return 1;
    case WaitResult::Failed:
        break;
    }
    setError(kErrorPlatform, 1);
    return 1;
}

// Wakes every waiter so it runs its checks again, without changing the count. Taking the mutex
// keeps the broadcast from falling between a waiter's check and its sleep.
void semWake(tovThreadSemaphore *semaphore) noexcept {
    pthread_mutex_lock(&semaphore->mutex);
    pthread_cond_broadcast(&semaphore->condition);
    pthread_mutex_unlock(&semaphore->mutex);
}

// After this, waits end as Closed and posts fail. destroy in thread_ext relies on that to have
// every holder let go before the memory is freed.
void semClose(tovThreadSemaphore *semaphore) noexcept {
    pthread_mutex_lock(&semaphore->mutex);
    semaphore->closed = true;
    pthread_cond_broadcast(&semaphore->condition);
    pthread_mutex_unlock(&semaphore->mutex);
}

// Takes counts with non-blocking waits until one does not succeed, which leaves the count at 0
// unless the semaphore is closed. A null semaphore is ignored.
void semDrain(tovThreadSemaphore *semaphore) noexcept {
    if (!semaphore)
        return;
    while (semWait(semaphore, 0) == WaitResult::Signalled) {
    }
}

bool mutexTry(tovThreadMutex *mutex) noexcept {
    return pthread_mutex_trylock(&mutex->mutex) == 0;
}

} // namespace tov::thread

using tov::thread::WaitResult;

// Placement new runs the member constructors in memory from tovMallocOS. Any failed initialisation
// undoes what was built, frees the block and returns null.
extern "C" tovThreadSemaphore *tovThreadSemCreate_platform(int32_t count) noexcept {
    void *block = tovMallocOS(sizeof(tovThreadSemaphore), 0);
    if (!block)
        return nullptr;
    auto *semaphore = new (block) tovThreadSemaphore;
    semaphore->count.store(count, std::memory_order_relaxed);
    semaphore->closed = false;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    bool ok = pthread_mutex_init(&semaphore->mutex, nullptr) == 0;
    if (ok && pthread_cond_init(&semaphore->condition, &attributes) != 0) {
        pthread_mutex_destroy(&semaphore->mutex);
        ok = false;
    }
    pthread_condattr_destroy(&attributes);
    if (!ok) {
        semaphore->~tovThreadSemaphore();
        tovFreeOS(block);
        return nullptr;
    }
    return semaphore;
}

extern "C" int32_t tovThreadSemPost_platform(tovThreadSemaphore *semaphore) noexcept {
    pthread_mutex_lock(&semaphore->mutex);
    const bool closed = semaphore->closed;
    // A count at its top would wrap to a negative one that lets every later wait through.
    const bool full = semaphore->count.load(std::memory_order_relaxed) == INT32_MAX;
    // The broadcast happens only when the count rises from 0, the only count at which a waiter can
    // be asleep. A closed or full semaphore keeps its count, and the error is recorded after
    // unlocking.
    if (!closed && !full && semaphore->count.fetch_add(1, std::memory_order_relaxed) == 0)
        pthread_cond_broadcast(&semaphore->condition);
    pthread_mutex_unlock(&semaphore->mutex);
    if (closed)
        tov::thread::setError(tov::thread::kErrorBadArgument, 2); // as for a handle not in use
    else if (full)
        tov::thread::setError(tov::thread::kErrorBadArgument, 1);
    return closed || full ? 1 : 0;
}

// 0 on success; otherwise 1, with the error chosen by waitFailed.
extern "C" int32_t tovThreadSemWait_platform(tovThreadSemaphore *semaphore,
                                             int32_t timeoutMs) noexcept {
    return tov::thread::waitFailed(tov::thread::semWait(semaphore, timeoutMs));
}

extern "C" int32_t tovThreadSemGetValue_platform(tovThreadSemaphore *semaphore) noexcept {
    return semaphore->count.load(std::memory_order_relaxed);
}

// No thread may still be using the semaphore; destroy waits for every holder to let go before it
// calls this. A null semaphore is ignored.
extern "C" void tovThreadSemDestroy_platform(tovThreadSemaphore *semaphore) noexcept {
    if (!semaphore)
        return;
    pthread_cond_destroy(&semaphore->condition);
    pthread_mutex_destroy(&semaphore->mutex);
    semaphore->~tovThreadSemaphore();
    tovFreeOS(semaphore);
}

extern "C" tovThreadMutex *tovThreadLockCreate_platform() noexcept {
    void *block = tovMallocOS(sizeof(tovThreadMutex), 0);
    if (!block)
        return nullptr;
    auto *mutex = new (block) tovThreadMutex;
    if (pthread_mutex_init(&mutex->mutex, nullptr) != 0) {
        tovFreeOS(block);
        return nullptr;
    }
    return mutex;
}

// Only -1 (block) and 0 (try once) are served; any other timeout returns 1 at once. A failed try
// records a timeout at priority 0, as a semaphore poll does.
extern "C" int32_t tovThreadLockAcquire_platform(tovThreadMutex *mutex,
                                                 int32_t timeoutMs) noexcept {
    if (timeoutMs == -1)
        return pthread_mutex_lock(&mutex->mutex) == 0 ? 0 : 1;
    if (timeoutMs != 0)
        return 1;
    if (tov::thread::mutexTry(mutex))
        return 0;
    tov::thread::setError(tov::thread::kErrorTimeout, 0);
    return 1;
}

extern "C" void tovThreadLockRelease_platform(tovThreadMutex *mutex) noexcept {
    pthread_mutex_unlock(&mutex->mutex);
}

extern "C" void tovThreadLockDestroy_platform(tovThreadMutex *mutex) noexcept {
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    tovFreeOS(mutex);
}

extern "C" int32_t tovThreadCreate_platform(pthread_t *thread, void *(*entry)(void *),
                                            void *argument) noexcept {
    return pthread_create(thread, nullptr, entry, argument) == 0 ? 0 : 1;
}

// The thread's own return value is discarded; exit values are kept in the thread record.
extern "C" int32_t tovThreadJoin_platform(pthread_t thread) noexcept {
    return pthread_join(thread, nullptr) == 0 ? 0 : 1;
}

extern "C" void tovThreadExit_platform() noexcept {
    pthread_exit(nullptr);
}

extern "C" pthread_t tovThreadGetCurrent_platform() noexcept {
    return pthread_self();
}

extern "C" int32_t tovThreadEqual_platform(pthread_t a, pthread_t b) noexcept {
    return pthread_equal(a, b) ? 1 : 0;
}

extern "C" void tovThreadInit_platform() noexcept {}
extern "C" void tovThreadTerminate_platform() noexcept {}
extern "C" void tovThreadDestroy_platform() noexcept {}

// Slots are the key plus 1, so 0 can mean failure: key 0 becomes slot 1. Every slot function below
// ignores slots of 0 or less, and a get on such a slot returns null.
extern "C" int32_t tovThreadTLSCreate() noexcept {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return 0;
    return static_cast<int32_t>(key) + 1;
}

extern "C" void tovThreadTLSDestroy(int32_t slot) noexcept {
    if (slot > 0)
        pthread_key_delete(static_cast<pthread_key_t>(slot - 1));
}

extern "C" void tovThreadTLSSet(int32_t slot, void *value) noexcept {
    if (slot > 0)
        pthread_setspecific(static_cast<pthread_key_t>(slot - 1), value);
}

extern "C" void *tovThreadTLSGet(int32_t slot) noexcept {
    return slot > 0 ? pthread_getspecific(static_cast<pthread_key_t>(slot - 1)) : nullptr;
}
