// The process entry's work: the calling thread (the process main thread) becomes the UI thread
// and runs the host run loop, while the loader thread runs the loader's main sequence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::app {

// The loader thread's stack.
inline constexpr size_t kLoaderStackSize = 2 * 1024 * 1024;

// Chooses the host back end (headless when there is no display), starts the loader thread,
// runs the run loop until the loader thread has finished and returns the loader's result.
// 1 when the loader thread can't be started.
int32_t run() noexcept;

} // namespace tov::host::app
