// One run of the sample game, headless, for the start-up benchmark: the process entry's work,
// with the times of the game's first and last lines taken from the Debug module's log. The game
// is asked to quit as soon as it has said its first line, the first statement of its main.
// Prints "<first line> <last line> <status>", the two times on the monotonic clock in
// nanoseconds, on standard output.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "debug/debug_module.h"
#include "host/app/app.h"
#include "tov/tov.h"

namespace {

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t g_firstLine = 0; // the game's main has just begun
uint64_t g_lastLine = 0;  // its main is about to return

void watch(const char *entry, size_t length) {
    std::string_view line(entry, length);
    if (line == "sample: started") {
        g_firstLine = nowNs();
        tovDeviceRequestQuit();
    } else if (line.starts_with("sample: ") && line.find("; exit code ") != line.npos) {
        g_lastLine = nowNs();
    }
}

} // namespace

int main() {
    tov::debug::setLogSink(watch);
    int32_t status = tov::host::app::run();
    if (g_firstLine == 0 || g_lastLine == 0)
        status = status ? status : 1;
    std::printf("%llu %llu %d\n", static_cast<unsigned long long>(g_firstLine),
                static_cast<unsigned long long>(g_lastLine), static_cast<int>(status));
    std::fflush(stdout);
    return status;
}
