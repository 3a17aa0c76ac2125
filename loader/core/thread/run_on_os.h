// Run-on-UI-thread requests: a function and up to 12 word arguments handed to the UI thread,
// which runs it and hands back its result. One request slot serves the process; requesters
// are serialised by its mutex. Errors the function records on the UI thread (the global
// triple) are handed back to the requesting thread.
#pragma once

#include <cstdint>

#include "tov/tov_types.h"

struct tovThreadSemaphore;
struct _tovThread;

extern "C" {

// The function receives the 12 argument words (those beyond argumentCount are whatever the slot
// held) and returns one word. The variadic forms read argumentCount tovWord arguments: callers
// pass every argument as a tovWord.
tovWord tovThreadRunOnOS(void *function, int32_t argumentCount, ...) noexcept;
tovWord tovThreadRunOnOSAsync(void *function, int32_t argumentCount, ...) noexcept;
tovWord tovThreadRunOnOSVA(void *function, int32_t async, int32_t argumentCount,
                           const tovWord *arguments) noexcept;
tovWord tovThreadRunOnOS_internal(void *function, int32_t async, int32_t argumentCount,
                                  const tovWord *arguments) noexcept;
// UI thread: runs the pending request; 1 when there was one.
int32_t tovThreadRunOnOSTick() noexcept;
// UI thread: waits for the semaphore (at most timeoutMs, -1 without limit) while running the
// requests that arrive meanwhile.
void tovThreadRunOnOSWait(tovThreadSemaphore *semaphore, int32_t timeoutMs) noexcept;
// The same on a semaphore handle of the tovThread extension: 0, or 1 for a bad handle.
tovResult tovThreadRunOnOSWait_Test(int32_t handle, int32_t timeoutMs) noexcept;
// Asks the UI thread, without waiting, to run tovThreadRunOnOSTick soon.
void tovThreadRunOnOSSignal_platform() noexcept;
}

namespace tov::thread {

constexpr int32_t kRunOnOSArgumentCount = 12;

// The request slot's life follows the ThreadCore module.
int32_t runOnOSCreate() noexcept;
void runOnOSDestroy() noexcept;
// The thread whose request the UI thread is running now (null when none or a thread without
// record): a bridge function run for the game registers its callbacks for that thread.
_tovThread *runOnOSCaller() noexcept;

} // namespace tov::thread
