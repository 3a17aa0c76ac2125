// The game leaves while three of its threads join each other in a ring, in a run inside the
// test's own process, so that the leave can wait until every join of the ring waits.
#include <atomic>
#include <chrono>
#include <thread>

#include "device/device.h"
#include "e2e/in_process_run.h"
#include "thread/thread_globals.h"

namespace {

constexpr int kRing = 3;

// Set at the first slice of a yield that sleeps, on a thread of the run: the run's thread table is
// set up by then, so that another thread may look at it from then on.
std::atomic<bool> g_runYields{false};
tov::thread::WaitResult noteTheYield(tovThreadSemaphore *wake, int32_t ms) {
    g_runYields.store(true);
    return tov::thread::semWait(wake, ms);
}

// Whether kRing game threads wait in a join: each is joined (by the one before it in the ring) and
// counts as waiting.
bool theRingWaitsInItsJoins() {
    auto &g = tov::thread::g_globals;
    int joined = 0;
    for (int32_t slot = 0; slot < tov::thread::kThreadSlots; ++slot) {
        const _tovThread &r = g.threads[slot];
        if (g.threadInUse[slot].load() && r.joining.load() && r.suspended.load() &&
            !r.finished.load())
            ++joined;
    }
    return joined >= kRing;
}

// The game's main asks for a quit once its threads join each other in a ring and leaves
// (tovDeviceExit) when the quit comes: each join is where its thread ends, and the run ends with
// the game's code.
TEST(InProcessRun, AGameLeavingWhileItsThreadsJoinEachOtherEndsWithItsCode) {
    std::atomic<bool> ended{false};
    tov::device::setSliceWait(noteTheYield);
    std::thread quitter([&] {
        while (!g_runYields.load() || !theRingWaitsInItsJoins()) {
            if (ended.load())
                return; // the run ended before the ring was in its joins: the test fails
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        tovDeviceRequestQuit();
    });
    EXPECT_EQ(tovtest::runInProcess("Mode = waiting\nWaitOn = join\nWaiters = 3\nLeavers = 0\n"
                                    "Main = quit\nExitCode = 42\n",
                                    "a run whose game leaves while its threads join each other"),
              42);
    ended = true;
    quitter.join();
    tov::device::setSliceWait(nullptr);
}

} // namespace
