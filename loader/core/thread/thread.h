// The thread layer: every thread that may run loader or game code (the loader thread and the
// application threads of the tovThread extension), their numbered locks and semaphores, the
// suspension used by the device pause handshake, and the platform semaphores and mutexes the
// whole loader uses. Threads the loader did not create (the UI thread) have no record.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "config/config.h"
#include "qa/qa.h"
#include "tov/tov_thread.h"
#include "tov/tov_types.h"

struct tovDeviceTLSRecord;
struct _tovThread;

// Platform semaphore: a count guarded by a mutex, waiters sleep on a condition variable that
// measures time on the monotonic clock.
struct tovThreadSemaphore;
// Platform mutex: default, non-recursive.
struct tovThreadMutex;

// Per-thread record reached through the thread layer's TLS slot.
struct tovThreadTLS {
    _tovThread *thread;
    tovDeviceTLSRecord *device;
    void *stackSwitch; // kept for the call boundary
};

// One application thread (handle 4000 + slot).
struct _tovThread {
    pthread_t platformThread;
    std::atomic<uint8_t> detached;
    std::atomic<uint8_t> cancelRequested;
    std::atomic<uint8_t> cancelActedOn;
    std::atomic<uint8_t> finished;
    std::atomic<uint8_t> suspended;
    // A join of the game waits for it: nobody else detaches, joins or reaps it meanwhile.
    std::atomic<uint8_t> joining;
    uint8_t loaderFunction; // loader code run through a veneer: left out of counts and waits
    std::atomic<int32_t> exitValue;
    std::atomic<void *> cleanup; // game function without arguments, or null
    tovThreadTLS *tls;
};

extern "C" {

// --- Platform layer -------------------------------------------------------------------------

// Semaphores. Wait takes -1 (no limit), 0 (do not wait) or a limit in milliseconds; a timeout
// records Thread error 1000 (priority 0), another failure 9 (priority 1); both return 1. Post
// returns 0, or 1 with Thread error 1 on a semaphore being destroyed (priority 2) or whose count
// is already INT32_MAX (priority 1; the count is kept).
tovThreadSemaphore *tovThreadSemCreate_platform(int32_t count) noexcept;
int32_t tovThreadSemPost_platform(tovThreadSemaphore *semaphore) noexcept;
int32_t tovThreadSemWait_platform(tovThreadSemaphore *semaphore, int32_t timeoutMs) noexcept;
int32_t tovThreadSemGetValue_platform(tovThreadSemaphore *semaphore) noexcept;
void tovThreadSemDestroy_platform(tovThreadSemaphore *semaphore) noexcept;

// Mutexes. Acquire with -1 locks, with 0 tries once (held: Thread error 1000, result 1); any
// other timeout returns 1 without trying.
tovThreadMutex *tovThreadLockCreate_platform() noexcept;
int32_t tovThreadLockAcquire_platform(tovThreadMutex *mutex, int32_t timeoutMs) noexcept;
void tovThreadLockRelease_platform(tovThreadMutex *mutex) noexcept;
void tovThreadLockDestroy_platform(tovThreadMutex *mutex) noexcept;

// Threads: 0 on success, 1 on failure.
int32_t tovThreadCreate_platform(pthread_t *thread, void *(*entry)(void *),
                                 void *argument) noexcept;
int32_t tovThreadJoin_platform(pthread_t thread) noexcept;
void tovThreadExit_platform() noexcept;
pthread_t tovThreadGetCurrent_platform() noexcept;
int32_t tovThreadEqual_platform(pthread_t a, pthread_t b) noexcept;
void tovThreadInit_platform() noexcept;
void tovThreadTerminate_platform() noexcept;
void tovThreadDestroy_platform() noexcept;

// TLS slots: the platform key + 1, 0 on failure; slot 0 reads null.
int32_t tovThreadTLSCreate() noexcept;
void tovThreadTLSDestroy(int32_t slot) noexcept;
void tovThreadTLSSet(int32_t slot, void *value) noexcept;
void *tovThreadTLSGet(int32_t slot) noexcept;

// --- ThreadCore module ----------------------------------------------------------------------

int32_t tovThreadCoreInit() noexcept;
void tovThreadCoreTerminate() noexcept;
void tovThreadReadConfig() noexcept;
int32_t tovThreadsAvailable() noexcept;

int32_t tovThreadCreate_internal(void *function, void *userData, void *cleanup, int32_t stackSize,
                                 void *stack, int32_t loaderFunction) noexcept;
void tovThreadRegister() noexcept;
void tovThreadDestroy(_tovThread *record) noexcept;
void *tovAppThreadEntry(void *startBlock) noexcept;
void tovAppThreadFinished(int32_t value, int32_t locked) noexcept;
void tovAppThreadCleanup(int32_t locked, int32_t viaCallback) noexcept;
void tovThreadJoinZombies() noexcept;
void tovThreadCancelAll() noexcept;
void tovThreadMainAppThreadDone() noexcept;
void tovThreadExit_internal(int32_t cancelOthers, int32_t value) noexcept;

_tovThread *tovThreadGetCurrent_internal() noexcept;
tovThreadTLS *tovThreadGetTLSGlobals() noexcept;
pthread_t tovThreadGetMainAppThread() noexcept;
int32_t tovThreadIsAppMultiThreaded() noexcept;

// Suspension (device pause handshake and every blocking operation of the thread layer).
void tovThreadSetSuspended() noexcept;
void tovThreadSetResumed() noexcept;
void tovThreadSuspendAllOthers(int32_t timeoutMs) noexcept;
void tovThreadResumeAll() noexcept;
void tovThreadSuspend(int32_t releaseLock) noexcept;
void tovThreadCheckSuspend(int32_t releaseLock) noexcept;
void tovThreadRemoveResumeSignal() noexcept;
int32_t tovThreadGetRemainingPauseThreads() noexcept;
// target: a record, null, or TOV_THREAD_NOTIFY_ALL.
void tovThreadNotifyEvent(_tovThread *target) noexcept;

// --- The tovThread extension's entries ------------------------------------------------------

const char *tovThreadGetErrorString() noexcept;
int32_t tovThreadGetError() noexcept;
int32_t tovThreadCount() noexcept;
int32_t tovThreadCreate(tovThreadFunction function, void *userData,
                        tovThreadCleanupFunction cleanup, int32_t stackSize, void *stack) noexcept;
int32_t tovThreadGetCurrent() noexcept;
void tovThreadExit(int32_t value) noexcept;
tovResult tovThreadDetach(int32_t handle) noexcept;
tovResult tovThreadJoin(int32_t handle, int32_t *exitValue) noexcept;
tovResult tovThreadCancel(int32_t handle) noexcept;
int32_t tovThreadLockCreate() noexcept;
tovResult tovThreadLockDestroy(int32_t handle) noexcept;
tovResult tovThreadLockAcquire(int32_t handle, int32_t timeoutMs) noexcept;
tovResult tovThreadLockRelease(int32_t handle) noexcept;
int32_t tovThreadSemCreate(int32_t initialCount) noexcept;
tovResult tovThreadSemDestroy(int32_t handle) noexcept;
tovResult tovThreadSemWait(int32_t handle, int32_t timeoutMs) noexcept;
tovResult tovThreadSemPost(int32_t handle) noexcept;
tovResult tovThreadSemGetValue(int32_t handle, int32_t *value) noexcept;
tovResult tovThreadEnqueueCallback(int32_t handle, tovThreadCallbackFunction function,
                                   void *userData) noexcept;
int32_t tovThreadInit() noexcept;
void tovThreadTerminate() noexcept;
// Registers the extension with the extension registry (its start-up list calls it).
void tovThreadRegisterExt() noexcept;

} // extern "C"

#define TOV_THREAD_NOTIFY_ALL (reinterpret_cast<_tovThread *>(static_cast<intptr_t>(-1)))

namespace tov::thread {

// The extension's id (the registry's hash of the name it registers under): its error slot and
// its callback group.
constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovThread");
constexpr int32_t kExtensionCallbackCount = 0x7FFFFFFF;

// Thread error codes.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorAlreadyCancelled = 3,
    kErrorPlatform = 9,
    kErrorTimeout = 1000,
    kErrorNotOwner = 1001,
};

void setError(int32_t code, int32_t priority) noexcept;

// Waits without recording errors, for the loader's own waits (wake, handshake, finished...).
// Closed: the semaphore is being destroyed.
enum class WaitResult { Signalled, TimedOut, Failed, Closed, Left };
WaitResult semWait(tovThreadSemaphore *semaphore, int32_t timeoutMs) noexcept;
// The same for a wait of waiter's thread, which ends (Left) as soon as its game is leaving (see
// leaves), whatever the count, also a wait for good.
WaitResult semWaitOf(const _tovThread *waiter, tovThreadSemaphore *semaphore,
                     int32_t timeoutMs) noexcept;
// Waits for good, without taking a count, until flag is set (Signalled), looked at again each
// time the semaphore is woken (semWake); a wait of waiter's thread ends (Left) as soon as its
// game is leaving, unless flag is set by then.
WaitResult semWaitUntil(const _tovThread *waiter, tovThreadSemaphore *semaphore,
                        const std::atomic<uint8_t> &flag) noexcept;
// Wakes every waiter of the semaphore to look again at what it waits for, the count unchanged.
void semWake(tovThreadSemaphore *semaphore) noexcept;
// 0 for a wait that was served; otherwise records the wait's Thread error (1000 at priority 0
// for a timeout or a leave, 1 at priority 2 for a semaphore being destroyed, else 9 at
// priority 1) and returns 1.
int32_t waitFailed(WaitResult result) noexcept;
// Marks the semaphore as being destroyed and wakes every waiter: waits and posts fail from now on
// (a wait or a post records Thread error 1, priority 2, as for a handle not in use, and fails).
void semClose(tovThreadSemaphore *semaphore) noexcept;
// Takes every pending post off the semaphore without waiting.
void semDrain(tovThreadSemaphore *semaphore) noexcept;
// The clock and the condition wait behind every timed semaphore wait (tests replace them to
// produce wake-ups that find the count taken). Null restores the monotonic clock and
// pthread_cond_timedwait.
struct TimedWaitFunctions {
    void (*now)(timespec *out);
    int (*timedWait)(pthread_cond_t *condition, pthread_mutex_t *mutex, const timespec *deadline);
};
void setTimedWaitFunctions(const TimedWaitFunctions *functions) noexcept;

// Locks the mutex when it is free; never waits, records nothing.
bool mutexTry(tovThreadMutex *mutex) noexcept;

// True once when the calling thread's cancellation was requested and not yet acted on; marks
// it acted on. The call boundary then ends the thread with tovThreadExit(0).
bool takeCancellationRequest() noexcept;

// Whether the calling thread's record asks it to stop (cancellation requested).
bool cancellationRequested() noexcept;

// Whether record's thread belongs to a game that is leaving: every application thread has been
// asked to end (the game's main function has returned, or the game left with tovDeviceExit).
// Such a thread ends at its waits, whatever they wait for. Loader-function threads don't.
bool leaves(const _tovThread *record) noexcept;
// The calling thread, inside a call from its game code and holding the global lock, ends there
// with exit value 0 and never returns to its game code.
void endInsideCall() noexcept;
// Whether the calling thread ends at its waits: its game is leaving, and it runs game code on
// its fibre and is not on its way out already (its clean-up running).
bool endsAtItsWaits() noexcept;
// Ends the calling thread inside its call from game code on its fibre when it ends at its waits
// (see endsAtItsWaits), the first time only; otherwise returns and the thread goes on. Takes the
// global lock for the end when the thread does not hold it.
void endIfLeaving() noexcept;

// The extension's table: 19 entries and their flag words (0x40 runs without the global lock,
// 0x50 the same and fast). The registry registers it with tovThreadInit and tovThreadTerminate.
constexpr int32_t kExtensionEntryCount = 19;
const tovWord *extensionFunctions() noexcept;
const uint32_t *extensionFlags() noexcept;

// Per-thread state of other modules, created when a thread registers and ended when it finishes
// (only while the module is started). Modules without per-thread state leave the entry empty.
struct PerThreadModule {
    uint32_t bit;
    int32_t (*initTLS)();
    void (*termTLS)();
};
PerThreadModule *perThreadModules(int32_t *count) noexcept;
// Sets the functions of a module's entry; a module above the core sets its own before main.
void setPerThreadFunctions(uint32_t bit, int32_t (*initTLS)(), void (*termTLS)()) noexcept;

// SysStackSize, the default stack of a new thread's game fibre.
constexpr char kStackSizeKey[] = "SysStackSize";
constexpr int32_t kDefaultStackSize = 32768;
// SysStackSize as the setting holds it: a size below 1 byte (no stack at all) is named, and
// kDefaultStackSize used.
tov::config::SizeSetting stackSizeSetting() noexcept;
// The smallest stack game code runs on: one page. The loader's own frames on a game stack fit
// in it with room for the game's.
constexpr int32_t kSmallestGameStack = 4096;
// size raised to a multiple of kSmallestGameStack (a page), at most the largest multiple an
// int32_t holds.
int32_t roundStackSize(int32_t size) noexcept;
// The stack of the game's fibre and, by default, of a new thread's: SysStackSize in whole pages,
// so that a setting below a page still gives a stack that the loader's calls fit in.
int32_t settingStackSize() noexcept;

} // namespace tov::thread
