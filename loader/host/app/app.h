// The process entry's work: the calling thread (the process main thread) becomes the UI thread
// and runs the host run loop, while the loader thread runs the loader's main sequence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::app {

// Chooses the host back end (headless when there is no display) and runs the shell: the
// window, the loader thread, the run loop until the loader has finished or the application
// terminates. Returns the loader's result; 1 when the loader thread can't be started.
int32_t run() noexcept;

} // namespace tov::host::app
