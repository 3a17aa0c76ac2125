// A loader executable whose main is this test: the whole run happens in this process, so what
// the run leaves behind can be looked at. (An image is bound in place: one run per process.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/device.h"
#include "exec/exec.h"
#include "host/app/app.h"
#include "memory/memory.h"

namespace {

TEST(InProcessRun, TeardownReleasesEveryModule) {
    char pattern[] = "/tmp/tov-teardown-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "rom");
    std::ofstream(root / "rom" / "tov.icf")
        << "[PROBE]\nMode = threads\nThreads = 2\nExitCode = 7\n";
    setenv("TOV_ROM_DIR", (root / "rom").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("TOV_HOST_BACKEND", "headless", 1);

    EXPECT_EQ(tov::host::app::run(), 7);

    // Every module stopped, the exec layer's state gone.
    EXPECT_EQ(g_tovDeviceGlobals.initialised.load(), 0u);
    EXPECT_EQ(g_tovExecGlobals.currentImage, nullptr);
    EXPECT_EQ(g_tovExecGlobals.symbols.entries, nullptr);
    EXPECT_EQ(g_tovExecGlobals.started, 0);
    EXPECT_EQ(g_tovExecGlobals.pending.Count(), 0);
    // No module keeps its globals registered: each slot can be taken afresh.
    for (int32_t slot = 0; slot < 32; ++slot) {
        uint64_t block = 0;
        EXPECT_EQ(tovInitGlobals(slot, &block, sizeof block), 1) << "globals slot " << slot;
    }
    tovFreeGlobals(0, nullptr, 0);
    std::filesystem::remove_all(root);
}

} // namespace
