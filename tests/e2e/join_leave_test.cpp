// The game leaves while three of its threads join each other in a ring, in a run inside the
// test's own process.
#include "e2e/in_process_run.h"

namespace {

// A thread of the game leaves (tovDeviceExit) while the others join each other in a ring and main
// waits for good: each join is where its thread ends, and the run ends with the game's code.
TEST(InProcessRun, AGameLeavingWhileItsThreadsJoinEachOtherEndsWithItsCode) {
    EXPECT_EQ(tovtest::runInProcess("Mode = waiting\nWaitOn = join\nWaiters = 3\nLeavers = 1\n"
                                    "Main = wait\nExitCode = 42\n",
                                    "a run whose game leaves while its threads join each other"),
              42);
}

} // namespace
