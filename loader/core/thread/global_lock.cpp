// The global lock in its two kinds, and the rule that its kind changes only while it is free.
// The kind wanted is the call boundary's configuration (the fast-lock and veneers-disabled
// bytes); the kind in force follows it whenever the lock is free.
#include "thread/global_lock.h"

#include "stackswitch/stackswitch.h"
#include "thread/thread.h"

using tov::thread::LockKind;

std::atomic<uint32_t> tovGlobalLockWord{0};
std::atomic<LockKind> tovGlobalLockKind{LockKind::None};
thread_local uint8_t tovGlobalLockHeld = 0;
static_assert(sizeof(tovGlobalLockWord) == 4 && sizeof(tovGlobalLockKind) == 1,
              "the call boundary reads a 32-bit word and a byte");
static_assert(static_cast<int>(LockKind::Word) == 2, "the call boundary compares the kind with 2");

namespace {

struct {
    tovThreadMutex *mutex = nullptr;
    tovThreadSemaphore *wake = nullptr;
    std::atomic<bool> created{false};
} g_lock;

bool wantedByte(const uint8_t &byte) {
    return __atomic_load_n(&byte, __ATOMIC_ACQUIRE) != 0;
}

LockKind wantedKind() {
    if (!g_lock.created.load(std::memory_order_acquire) ||
        wantedByte(g_tovStackSwitchState.veneersDisabled))
        return LockKind::None;
    return wantedByte(g_tovStackSwitchState.fastLock) ? LockKind::Word : LockKind::Mutex;
}

void wordAcquire() {
    if (tovGlobalLockWord.exchange(1, std::memory_order_acquire) != 0)
        tovGlobalLock_asm_contended();
}

bool wordTry() {
    uint32_t expected = 0;
    return tovGlobalLockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void acquire(LockKind kind) {
    if (kind == LockKind::Mutex)
        tovThreadLockAcquire_platform(g_lock.mutex, -1);
    else if (kind == LockKind::Word)
        wordAcquire();
}

bool tryAcquire(LockKind kind) {
    if (kind == LockKind::Mutex)
        return tov::thread::mutexTry(g_lock.mutex);
    if (kind == LockKind::Word)
        return wordTry();
    return true;
}

void release(LockKind kind) {
    if (kind == LockKind::Mutex)
        tovThreadLockRelease_platform(g_lock.mutex);
    else if (kind == LockKind::Word)
        tovGlobalUnlock_asm();
}

// Called by the holder (or by a caller that just took the free lock): switch to the wanted
// kind, then release what was taken. Waiters that took the old kind see the change and retry.
void releaseAndApply(LockKind held) {
    LockKind wanted = wantedKind();
    if (wanted != held)
        tovGlobalLockKind.store(wanted, std::memory_order_release);
    release(held);
}

// A changed wish is applied at once when the lock is free, otherwise by the holder's release.
void applyWhenFree() {
    LockKind current = tovGlobalLockKind.load(std::memory_order_acquire);
    if (current == wantedKind())
        return;
    if (current == LockKind::None) {
        // Nobody holds a lock that does nothing; a thread inside it now runs unlocked as the
        // kind allowed it to.
        tovGlobalLockKind.store(wantedKind(), std::memory_order_release);
        return;
    }
    if (!tryAcquire(current))
        return;
    if (tovGlobalLockKind.load(std::memory_order_acquire) != current) {
        release(current);
        return;
    }
    releaseAndApply(current);
}

} // namespace

extern "C" int32_t tovGlobalLockCreate() noexcept {
    g_lock.mutex = tovThreadLockCreate_platform();
    g_lock.wake = tovThreadSemCreate_platform(0);
    if (!g_lock.mutex || !g_lock.wake) {
        tovThreadLockDestroy_platform(g_lock.mutex);
        tovThreadSemDestroy_platform(g_lock.wake);
        g_lock.mutex = nullptr;
        g_lock.wake = nullptr;
        return 1;
    }
    tovGlobalLockWord.store(0, std::memory_order_relaxed);
    tovGlobalLockHeld = 0;
    g_lock.created.store(true, std::memory_order_release);
    tovGlobalLockKind.store(wantedKind(), std::memory_order_release);
    return 0;
}

extern "C" void tovGlobalLockDestroy() noexcept {
    tovGlobalLockHeld = 0; // the destroying thread let go of it with it
    g_lock.created.store(false, std::memory_order_release);
    tovGlobalLockKind.store(LockKind::None, std::memory_order_release);
    tovThreadLockDestroy_platform(g_lock.mutex);
    tovThreadSemDestroy_platform(g_lock.wake);
    g_lock.mutex = nullptr;
    g_lock.wake = nullptr;
}

extern "C" void tovGlobalLock() noexcept {
    for (;;) {
        LockKind kind = tovGlobalLockKind.load(std::memory_order_acquire);
        if (kind == LockKind::None)
            return;
        acquire(kind);
        if (tovGlobalLockKind.load(std::memory_order_acquire) == kind) {
            tovGlobalLockHeld = 1;
            return;
        }
        release(kind); // the kind changed while we waited
    }
}

extern "C" void tovGlobalUnlock() noexcept {
    if (!tovGlobalLockHeld)
        return;
    tovGlobalLockHeld = 0;
    LockKind kind = tovGlobalLockKind.load(std::memory_order_acquire);
    if (kind != LockKind::None)
        releaseAndApply(kind);
}

extern "C" void tovGlobalLock_asm() noexcept {
    wordAcquire();
}

extern "C" void tovGlobalUnlock_asm() noexcept {
    if (tovGlobalLockWord.exchange(0, std::memory_order_release) == 2)
        tovGlobalLock_wake();
}

extern "C" void tovGlobalLock_asm_contended() noexcept {
    while (tovGlobalLockWord.exchange(2, std::memory_order_acquire) != 0)
        tovGlobalLock_sleep();
}

extern "C" void tovGlobalLock_asm_missed(int32_t how) noexcept {
    if (how == tov::thread::kMissedHeld) {
        tovGlobalLock_asm_contended();
        if (tovGlobalLockKind.load(std::memory_order_acquire) == LockKind::Word) {
            tovGlobalLockHeld = 1;
            return;
        }
        how = tov::thread::kMissedKindChanged;
    }
    if (how == tov::thread::kMissedKindChanged)
        tovGlobalUnlock_asm(); // the word is no longer the lock: give it back
    tovGlobalLock();
}

extern "C" void tovGlobalLock_asm_wake() noexcept {
    tovGlobalLock_wake();
}

extern "C" void tovGlobalLock_wake() noexcept {
    tovThreadSemPost_platform(g_lock.wake);
}

extern "C" void tovGlobalLock_sleep() noexcept {
    tov::thread::semWait(g_lock.wake, -1);
}

namespace tov::thread {

void setFastLock(bool fast) noexcept {
    __atomic_store_n(&g_tovStackSwitchState.fastLock, fast ? 1 : 0, __ATOMIC_RELEASE);
    applyWhenFree();
}

void setVeneersDisabled(bool disabled) noexcept {
    __atomic_store_n(&g_tovStackSwitchState.veneersDisabled, disabled ? 1 : 0, __ATOMIC_RELEASE);
    applyWhenFree();
}

bool fastLock() noexcept {
    return wantedByte(g_tovStackSwitchState.fastLock);
}

bool veneersDisabled() noexcept {
    return wantedByte(g_tovStackSwitchState.veneersDisabled);
}

LockKind globalLockKind() noexcept {
    return tovGlobalLockKind.load(std::memory_order_acquire);
}

bool holdsGlobalLock() noexcept {
    return tovGlobalLockHeld != 0;
}

std::atomic<uint32_t> &globalLockWord() noexcept {
    return tovGlobalLockWord;
}

} // namespace tov::thread
