// A loader executable whose main is this test: the whole run happens in this process, so that the
// UI thread's handlers can be held at a point of the test's choosing. (An image is bound in place:
// one run per process.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/device.h"
#include "host/app/app.h"
#include "thread/run_on_os.h"
#include "unit/core/thread/runtime_fixture.h"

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
    char pattern[] = "/tmp/tov-pause-leave-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "rom");
    std::ofstream(root / "rom" / "tov.icf") << "[PROBE]\nMode = pause\nExitCode = 42\n";
    setenv("TOV_ROM_DIR", (root / "rom").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("TOV_HOST_BACKEND", "headless", 1);
    tov::device::setHandshakeWaitHook(quitAsThePauseWaits);

    {
        tovtest::HangGuard guard("a run whose game leaves while its pause is handled",
                                 std::chrono::seconds(60));
        EXPECT_EQ(tov::host::app::run(), 42);
    }
    EXPECT_EQ(g_handshakeWaits.load(), 1);
    tov::device::setHandshakeWaitHook(nullptr);
    std::filesystem::remove_all(root);
}

} // namespace
