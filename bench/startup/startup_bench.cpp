// Start-up and teardown of whole processes, timed from outside. Every iteration starts, in turn
// (bench/paired), the loader with the sample game, headless (a game image is bound in place, so
// a process runs it once), an empty C++ main linked to the libraries every game needs (SDL2,
// EGL, GLESv2, zlib, libpng, libjpeg), and the same main linked to nothing more. The loader's
// figures are the time from just before the exec to the game's first line (the first statement
// of its main) and from the game's last line to the moment the process has ended; the empty
// mains' are the time from the exec to the first instruction of main and, for the one with the
// game's libraries, the whole life of its process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paired.h"

extern char **environ;

namespace {

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

std::string g_root;

void removeTree() {
    std::filesystem::remove_all(g_root);
}

// The runs' installed files, data and temporary files in a private tree (removed at exit), and a
// headless host.
void prepareEnvironment() {
    if (!g_root.empty())
        return;
    char pattern[] = "/tmp/tov-bench-XXXXXX";
    g_root = mkdtemp(pattern);
    std::atexit(removeTree);
    const std::string &root = g_root;
    std::filesystem::create_directories(root + "/rom");
    std::ofstream(root + "/rom/sample.txt") << "A line of text installed beside the loader.\n";
    setenv("TOV_ROM_DIR", (root + "/rom").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    std::filesystem::create_directories(root + "/runtime");
    std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("TOV_HOST_BACKEND", "headless", 1);
}

// One process of program: the clock just before it was started, the numbers it printed, the
// clock once it had ended, and whether it ran and ended with status 0.
struct Run {
    uint64_t started;
    unsigned long long printed[3];
    uint64_t ended;
    bool ok;
};

Run runOnce(const char *program, int expected) {
    Run run{};
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), nullptr};
    pid_t pid;
    run.started = nowNs();
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    FILE *in = fdopen(out[0], "r");
    int got = 0;
    while (got < expected && std::fscanf(in, "%llu", &run.printed[got]) == 1)
        ++got;
    std::fclose(in);
    int status = -1;
    waitpid(pid, &status, 0);
    run.ended = nowNs();
    run.ok = got == expected && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Reported, as medians of the iterations, in milliseconds: loader_first_line_ms,
// loader_exit_ms, empty_main_ms, empty_main_process_ms and bare_main_ms, and the loader's exec
// to first game line over the empty main's exec to main (loader_over_empty_main). The row's own
// time is that of the three processes together.
void BM_StartupPairedLoaderVsEmptyMains(benchmark::State &state) {
    prepareEnvironment();
    std::vector<double> loaderFirstLine, loaderExit, emptyMain, emptyMainProcess, bareMain;
    std::vector<double> ratios;
    auto ms = [](uint64_t from, uint64_t to) { return static_cast<double>(to - from) / 1e6; };
    tov::bench::inTurn(state, 3, [&](size_t side) {
        const char *program[] = {TOV_STARTUP_RUN, TOV_STARTUP_EMPTY_MAIN, TOV_STARTUP_BARE_MAIN};
        Run run = runOnce(program[side], side == 0 ? 3 : 1);
        if (!run.ok) {
            state.SkipWithError(side == 0 ? "the loader did not run" : "an empty main did not run");
            return false;
        }
        if (side == 0) {
            loaderFirstLine.push_back(ms(run.started, run.printed[0]));
            loaderExit.push_back(ms(run.printed[1], run.ended));
        } else if (side == 1) {
            emptyMain.push_back(ms(run.started, run.printed[0]));
            emptyMainProcess.push_back(ms(run.started, run.ended));
        } else {
            bareMain.push_back(ms(run.started, run.printed[0]));
        }
        if (loaderFirstLine.size() == emptyMain.size() && side != 2)
            ratios.push_back(loaderFirstLine.back() / emptyMain.back());
        return true;
    });
    state.counters["loader_first_line_ms"] = tov::bench::median(loaderFirstLine);
    state.counters["loader_exit_ms"] = tov::bench::median(loaderExit);
    state.counters["empty_main_ms"] = tov::bench::median(emptyMain);
    state.counters["empty_main_process_ms"] = tov::bench::median(emptyMainProcess);
    state.counters["bare_main_ms"] = tov::bench::median(bareMain);
    state.counters["loader_over_empty_main"] = tov::bench::median(ratios);
}
BENCHMARK(BM_StartupPairedLoaderVsEmptyMains)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
