// The UI thread's run loop: the process main thread runs it. Any thread can post work to it
// without waiting for it; it runs posted functions, delayed calls and the event sources that the
// window and input back ends add. It never takes the global lock and the loop thread has no
// loader thread record.
#pragma once

#include <cstdint>

namespace tov::host::runloop {

using Task = void (*)(void *context);

// Queues task to run on the loop thread, in posting order. Safe from any thread, the loop
// thread included; returns false only when out of memory.
bool post(Task task, void *context) noexcept;
// Queues task to run once delayMs milliseconds have passed (monotonic clock).
bool postDelayed(uint32_t delayMs, Task task, void *context) noexcept;

// Runs the loop on the calling thread until quit() is called; tasks still queued then stay
// queued for the next run.
void run() noexcept;
// Makes run() return after the task it is running, if any. Safe from any thread.
void quit() noexcept;
// True on the thread inside run().
bool isLoopThread() noexcept;

// Event sources (window system, input devices): onReady runs on the loop thread whenever fd
// is readable. Returns false when the source can't be added.
bool addSource(int fd, Task onReady, void *context) noexcept;
void removeSource(int fd) noexcept;

} // namespace tov::host::runloop
