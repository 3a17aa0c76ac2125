// The global lock: one process-wide, non-recursive lock around all loader code run on behalf of
// the game. Two kinds: a platform mutex, or a word lock whose free path is one atomic exchange
// (0 free, 1 held, 2 held with possible waiters) and whose waiters sleep on a semaphore.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Created and taken by the ThreadCore module's start, destroyed by its stop. Before it exists,
// and while veneers are disabled, lock and unlock do nothing.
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
}

namespace tov::thread {

// The kind the lock should have: the word lock when fast is true (SysFastLockDisable false),
// nothing at all while veneers are disabled (DisableThunks). These set the call boundary's
// configuration bytes, which its configuration step also writes. A change takes effect only
// while nobody holds the lock: at once when it is free, otherwise when its holder releases it,
// so the kind released is always the kind taken.
void setFastLock(bool fast) noexcept;
void setVeneersDisabled(bool disabled) noexcept;
bool fastLock() noexcept;
bool veneersDisabled() noexcept;

enum class LockKind : uint8_t { None, Mutex, Word };
// The kind in force now (None before the lock is created or while veneers are disabled).
LockKind globalLockKind() noexcept;

// The word of the word lock.
std::atomic<uint32_t> &globalLockWord() noexcept;

} // namespace tov::thread
