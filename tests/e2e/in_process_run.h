// One run of the loader whose main is the test, inside the test's own process: the probe with the
// PROBE settings given, headless, in a directory tree of its own that goes after the run. (An
// image is bound in place: one run per process.)
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/app/app.h"
#include "unit/core/thread/runtime_fixture.h"

namespace tovtest {

// The run's exit status; a run that does not end within a generous time ends the test process.
inline int runInProcess(const std::string &probeSettings, const char *what) {
    char pattern[] = "/tmp/tov-in-process-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "no directory for the run";
        return -1;
    }
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "rom");
    std::ofstream(root / "rom" / "tov.icf") << "[PROBE]\n" << probeSettings;
    setenv("TOV_ROM_DIR", (root / "rom").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("TOV_HOST_BACKEND", "headless", 1);
    int status;
    {
        HangGuard guard(what, std::chrono::seconds(60));
        status = tov::host::app::run();
    }
    std::filesystem::remove_all(root);
    return status;
}

} // namespace tovtest
