// Start-up and teardown of whole processes, timed from outside. Every iteration starts the loader
// with the sample game afresh (a game image is bound in place, so a process runs it once), headless,
// and takes the time from just before the exec to the game's first line (the first statement of
// its main), and from the game's last line to the moment the process has ended. Beside it, the
// same from the exec to the first instruction of an empty C++ main linked to the libraries every
// game needs (SDL2, EGL, GLESv2, zlib, libpng, libjpeg), and of one linked to nothing more, the
// whole life of the empty main's process, and the loader and that empty main paired.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The runs' installed files and data in a private tree (removed at exit), and a headless host.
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

// Runs program once per iteration and reports the seconds figure gives.
template <typename Figure>
void measure(benchmark::State &state, const char *program, int printed, Figure figure) {
    prepareEnvironment();
    for (auto _ : state) {
        Run run = runOnce(program, printed);
        if (!run.ok) {
            state.SkipWithError("the program did not run");
            break;
        }
        state.SetIterationTime(static_cast<double>(figure(run)) / 1e9);
    }
}

void BM_LoaderExecToGameFirstLine(benchmark::State &state) {
    measure(state, TOV_STARTUP_RUN, 3, [](const Run &run) { return run.printed[0] - run.started; });
}
void BM_LoaderGameLastLineToExit(benchmark::State &state) {
    measure(state, TOV_STARTUP_RUN, 3, [](const Run &run) { return run.ended - run.printed[1]; });
}
void BM_EmptyMainWithGameLibrariesExecToMain(benchmark::State &state) {
    measure(state, TOV_STARTUP_EMPTY_MAIN, 1,
            [](const Run &run) { return run.printed[0] - run.started; });
}
void BM_EmptyMainWithGameLibrariesWholeProcess(benchmark::State &state) {
    measure(state, TOV_STARTUP_EMPTY_MAIN, 1,
            [](const Run &run) { return run.ended - run.started; });
}
void BM_BareMainExecToMain(benchmark::State &state) {
    measure(state, TOV_STARTUP_BARE_MAIN, 1,
            [](const Run &run) { return run.printed[0] - run.started; });
}

// The loader and the empty main with the game's libraries side by side: every iteration starts
// one and then the other (the order alternating), so that a machine whose speed drifts slows
// both alike. Reported: the loader's exec to first game line over the empty main's exec to main,
// the median of the iterations (loader_over_empty_main).
void BM_LoaderOverEmptyMain(benchmark::State &state) {
    prepareEnvironment();
    std::vector<double> ratios;
    for (auto _ : state) {
        bool loaderFirst = ratios.size() % 2 == 0;
        Run first = runOnce(loaderFirst ? TOV_STARTUP_RUN : TOV_STARTUP_EMPTY_MAIN,
                            loaderFirst ? 3 : 1);
        Run second = runOnce(loaderFirst ? TOV_STARTUP_EMPTY_MAIN : TOV_STARTUP_RUN,
                             loaderFirst ? 1 : 3);
        if (!first.ok || !second.ok) {
            state.SkipWithError("a program did not run");
            return;
        }
        const Run &loader = loaderFirst ? first : second;
        const Run &empty = loaderFirst ? second : first;
        ratios.push_back(static_cast<double>(loader.printed[0] - loader.started) /
                         static_cast<double>(empty.printed[0] - empty.started));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["loader_over_empty_main"] = ratios[ratios.size() / 2];
}

BENCHMARK(BM_LoaderExecToGameFirstLine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderGameLastLineToExit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyMainWithGameLibrariesExecToMain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyMainWithGameLibrariesWholeProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMainExecToMain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderOverEmptyMain)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
