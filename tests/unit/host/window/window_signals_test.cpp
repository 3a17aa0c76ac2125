// The termination signals and the programs the loader starts: a program starts with the signal
// mask the process was given, not with the termination signals its threads block, and a call
// that waits for a program it forked returns when a termination signal comes, the signal still
// waiting for the run loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/window/window.h"

namespace {

namespace window = tov::host::window;

// In a process of its own (the termination signals stay blocked there for good, and SIGPIPE is
// ignored, as the loader's sockets have it): a program forked under the watch, as SDL forks its
// message-box tool, says whether it has SIGTERM blocked and SIGPIPE ignored, starts a helper that
// holds its output as a tool's helpers do, and waits for good. SIGTERM then comes to the process;
// the wait for the program and the read of its output to their end return.
void waitForAProgramUntilTerminated() {
    alarm(120); // a wait that never returns ends the process, as a failure
    if (!window::watchTerminationSignals())
        _exit(2);
    signal(SIGPIPE, SIG_IGN);
    int said[2], output[2];
    if (pipe(said) != 0 || pipe(output) != 0)
        _exit(3);
    bool ended;
    int status = 0;
    char blocked[2] = {'?', '?'};
    ssize_t rest = -1;
    {
        window::ForkedChildren tools;
        const pid_t program = fork();
        if (program == 0) {
            alarm(150); // neither it nor its helper outlives a failed test for long
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            struct sigaction onPipe;
            sigaction(SIGPIPE, nullptr, &onPipe);
            const char answer[2] = {sigismember(&mask, SIGTERM) ? 'b' : 'u',
                                    onPipe.sa_handler == SIG_IGN ? 'i' : 'd'};
            if (write(said[1], answer, 2) != 2)
                _exit(1);
            if (fork() == 0) {
                alarm(150);
                for (;;)
                    pause();
            }
            for (;;)
                pause();
        }
        close(said[1]);
        close(output[1]);
        if (program < 0 || read(said[0], blocked, 2) != 2)
            _exit(4);
        kill(getpid(), SIGTERM);
        while (waitpid(program, &status, 0) < 0) {
        }
        char byte;
        rest = read(output[0], &byte, 1); // 0 once nobody holds the output
        ended = tools.endedByTermination();
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    const bool pending = window::terminationPending();
    std::fprintf(stderr,
                 "SIGTERM %c, SIGPIPE %c, killed %d, output ended %d, ended %d, pending %d\n",
                 blocked[0], blocked[1], killed, rest == 0, ended, pending);
    _exit(blocked[0] == 'u' && blocked[1] == 'd' && killed && rest == 0 && ended && pending ? 0
                                                                                            : 1);
}

TEST(ForkedChildren, ATerminationSignalEndsTheProgramACallWaitsFor) {
    struct sigaction onPipe;
    sigaction(SIGPIPE, nullptr, &onPipe);
    if (onPipe.sa_handler == SIG_IGN)
        GTEST_SKIP() << "the test was started with SIGPIPE ignored, which its programs keep";
    EXPECT_EXIT(waitForAProgramUntilTerminated(), testing::ExitedWithCode(0),
                "SIGTERM u, SIGPIPE d");
}

// In a process of its own, which takes the orphans of what it starts: a process starts the watch
// and forks a program under it, which waits for good, then the process is killed outright, as a
// crash, SIGKILL or SIGQUIT from its terminal ends a loader. The program, in a process group of
// its own that no signal to the loader's group reaches, ends with it.
void killTheProcessThatForkedAProgram() {
    alarm(120); // a wait that never returns ends the process, as a failure
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        _exit(2);
    int said[2];
    if (pipe(said) != 0)
        _exit(3);
    const pid_t loader = fork();
    if (loader == 0) {
        if (!window::watchTerminationSignals())
            _exit(2);
        window::ForkedChildren tools;
        const pid_t program = fork();
        if (program == 0) {
            alarm(60); // it does not outlive a failed test for long
            for (;;)
                pause();
        }
        if (program < 0 || write(said[1], &program, sizeof program) != sizeof program)
            _exit(4);
        for (;;)
            pause();
    }
    pid_t program = -1;
    if (loader < 0 || read(said[0], &program, sizeof program) != sizeof program)
        _exit(4);
    kill(loader, SIGKILL);
    waitpid(loader, nullptr, 0);
    // The program is this process's child now: its end, and what ended it.
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::fprintf(stderr, "the program %s\n", killed ? "was killed" : "lived on");
    _exit(killed ? 0 : 1);
}

TEST(ForkedChildren, AProgramEndsWithTheProcessThatForkedItHoweverThatEnds) {
    EXPECT_EXIT(killTheProcessThatForkedAProgram(), testing::ExitedWithCode(0), "was killed");
}

// The loader's own program started with the arguments its keepers get, by a player's launcher or
// on purpose, in a process group of its own with another process in it: it is no keeper of any
// group and ends nothing. Where it has an environment, as every run has, it runs as itself
// (here, the test program with no test to run).
TEST(ForkedChildren, TheKeepersArgumentsDoNotMakeARunEndItsGroup) {
    const struct {
        const char *name;
        bool environment;
        bool ownGroup; // the number given is its own group's, else that of process 1
    } cases[] = {
        {"with an environment, naming its own group", true, true},
        {"with an environment", true, false},
        {"without an environment", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int go[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t run = fork();
        if (run == 0) {
            alarm(120); // it does not outlive a failed test for long
            setpgid(0, 0);
            char byte;
            if (read(go[0], &byte, 1) != 1)
                _exit(3);
            char number[24];
            std::snprintf(number, sizeof number, "%d", c.ownGroup ? getpid() : 1);
            char name[] = "tov-group-keeper";
            char *argv[] = {name, number, nullptr};
            char filter[] = "GTEST_FILTER=-*";
            char *withEnvironment[] = {filter, nullptr};
            char *without[] = {nullptr};
            const int quiet = open("/dev/null", O_WRONLY); // what the test program says of itself
            dup2(quiet, STDOUT_FILENO);
            execve("/proc/self/exe", argv, c.environment ? withEnvironment : without);
            _exit(4);
        }
        ASSERT_GT(run, 0);
        setpgid(run, run);
        const pid_t other = fork();
        if (other == 0) {
            alarm(120);
            for (;;)
                pause();
        }
        ASSERT_GT(other, 0);
        EXPECT_EQ(setpgid(other, run), 0);
        close(go[0]);
        EXPECT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        int status = 0;
        while (waitpid(run, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other process of its group ended";
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
}

} // namespace
