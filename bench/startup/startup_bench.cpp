// Start-up to the game's first instruction and teardown after its last, with the sample game,
// headless. Every iteration runs the loader in a fresh process (a game image is bound in place,
// so a process runs it once); the process measures itself from its main (startup_run.cpp).
// Beside them, spawning /bin/true and waiting for it: the nearest well-known measure of starting
// a program, which the loader's own process start adds to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;

namespace {

struct Times {
    double startUpSeconds;
    double teardownSeconds;
    bool ok;
};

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

Times runOnce() {
    int out[2];
    if (pipe(out) != 0)
        return {0, 0, false};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(TOV_STARTUP_RUN), nullptr};
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {0, 0, false};
    }
    FILE *in = fdopen(out[0], "r");
    unsigned long long startUp = 0, teardown = 0;
    int status = -1;
    bool read = std::fscanf(in, "%llu %llu %d", &startUp, &teardown, &status) == 3;
    std::fclose(in);
    int exitStatus;
    waitpid(pid, &exitStatus, 0);
    return {startUp / 1e9, teardown / 1e9, read && status == 0};
}

// Each iteration runs the sample in a fresh process and reports one of its two figures.
void measureSample(benchmark::State &state, double Times::*figure) {
    prepareEnvironment();
    for (auto _ : state) {
        Times t = runOnce();
        if (!t.ok) {
            state.SkipWithError("the sample did not run");
            break;
        }
        state.SetIterationTime(t.*figure);
    }
}
BENCHMARK_CAPTURE(measureSample, startUpToFirstGameInstruction, &Times::startUpSeconds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(measureSample, teardownAfterLastGameInstruction, &Times::teardownSeconds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void spawnTrueAndWait(benchmark::State &state) {
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(spawnTrueAndWait)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
