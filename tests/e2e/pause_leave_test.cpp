// The game leaves while the UI thread handles a pause, in a run inside the test's own process, so
// that the UI thread's handler can be held at a point of the test's choosing.
#include <atomic>
#include <chrono>
#include <thread>

#include "device/device.h"
#include "e2e/in_process_run.h"
#include "thread/run_on_os.h"

namespace {

std::atomic<int> g_handshakeWaits{0};

// The window closes as it loses focus: the quit is asked for as the UI thread is about to wait for
// the pause's answer, and the UI thread goes on only once the game has ended and its teardown has
// begun (when nothing waits for the handler, only once every module has stopped). It serves the
// loader's requests meanwhile.
void quitAsThePauseWaits() {
    if (g_handshakeWaits.fetch_add(1) != 0)
        return;
    tovDeviceRequestQuit();
    while (tovDeviceAppIsRunning() ||
           (!tov::device::lifecycleClosed() && g_tovDeviceGlobals.initialised.load() != 0))
        if (!tovThreadRunOnOSTick())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The game leaves (tovDeviceExit) while the UI thread handles the window losing focus, a thread of
// the game waiting for good meanwhile: the run ends with the game's code, the handler waits on
// nothing that teardown frees under it, and once teardown has begun no handler reaches into the
// device module (the focus that comes back begins no handshake with a loader that has gone).
TEST(InProcessRun, AGameLeavingWhileItsPauseIsHandledEndsWithItsCode) {
    tov::device::setHandshakeWaitHook(quitAsThePauseWaits);
    EXPECT_EQ(tovtest::runInProcess("Mode = pause\nExitCode = 42\n",
                                    "a run whose game leaves while its pause is handled"),
              42);
    EXPECT_EQ(g_handshakeWaits.load(), 1);
    tov::device::setHandshakeWaitHook(nullptr);
}

} // namespace
