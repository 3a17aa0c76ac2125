// The global lock: one process-wide, non-recursive lock around all loader code run on behalf of
// the game. Two kinds: a platform mutex, or a word lock whose free path is one atomic exchange
// (0 free, 1 held, 2 held with possible waiters) and whose waiters sleep on a semaphore.
#pragma once

#include <atomic>
#include <cstdint>

namespace tov::thread {
enum class LockKind : uint8_t { None, Mutex, Word };
}

extern "C" {

// The word lock's word (0 free, 1 held, 2 held with possible waiters) and the kind in force
// (changed only by a holder). The call boundary's fast-lock paths use both inline.
extern std::atomic<uint32_t> tovGlobalLockWord;
extern std::atomic<tov::thread::LockKind> tovGlobalLockKind;
// 1 while the calling thread holds the global lock: set after every acquire and cleared before
// every release, the call boundary's inline ones included.
extern thread_local uint8_t tovGlobalLockHeld __attribute__((tls_model("initial-exec")));

// Created and taken by the ThreadCore module's start, destroyed by its stop. Before it exists,
// and while veneers are disabled, lock and unlock do nothing. Unlock also does nothing on a
// thread that does not hold the lock: no thread releases it for another.
int32_t tovGlobalLockCreate() noexcept;
void tovGlobalLockDestroy() noexcept;
void tovGlobalLock() noexcept;
void tovGlobalUnlock() noexcept;

// Word-lock steps, for the call boundary's fast-lock paths.
void tovGlobalLock_asm() noexcept;           // acquire
void tovGlobalUnlock_asm() noexcept;         // release
void tovGlobalLock_asm_contended() noexcept; // slow acquire
void tovGlobalLock_asm_wake() noexcept;      // post the wake semaphore
void tovGlobalLock_wake() noexcept;          // post the wake semaphore
void tovGlobalLock_sleep() noexcept;         // wait on the wake semaphore without a limit
// Where an inline fast-lock acquire goes when it did not simply take the free word lock: how
// says what it found (a tov::thread::InlineMiss). Returns with the global lock held.
void tovGlobalLock_asm_missed(int32_t how) noexcept;
}

namespace tov::thread {

// What an inline acquire found (the call boundary passes these numbers): another kind of lock
// in force (it left the word alone), the word held, or the kind changed after it took the word.
enum InlineMiss : int32_t { kMissedOtherKind = 0, kMissedHeld = 1, kMissedKindChanged = 2 };

// The kind the lock should have: the word lock when fast is true (SysFastLockDisable false),
// nothing at all while veneers are disabled (DisableThunks). These set the call boundary's
// configuration bytes, which its configuration step also writes. A change takes effect only
// while nobody holds the lock: at once when it is free, otherwise when its holder releases it,
// so the kind released is always the kind taken.
void setFastLock(bool fast) noexcept;
void setVeneersDisabled(bool disabled) noexcept;
bool fastLock() noexcept;
bool veneersDisabled() noexcept;

// The kind in force now (None before the lock is created or while veneers are disabled).
LockKind globalLockKind() noexcept;

// Whether the calling thread holds the global lock.
bool holdsGlobalLock() noexcept;

// The word of the word lock.
std::atomic<uint32_t> &globalLockWord() noexcept;

} // namespace tov::thread
