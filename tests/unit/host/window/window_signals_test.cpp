// The termination signals and the programs the loader starts: a program starts with the signal
// mask the process was given, not with the termination signals its threads block, and a call
// that waits for a program it forked returns when a termination signal comes, the signal still
// waiting for the run loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "host/window/window.h"

namespace {

namespace window = tov::host::window;

// In a process of its own (the termination signals stay blocked there for good): a program
// forked under the watch, as SDL forks its message-box tool, says whether it has SIGTERM
// blocked, starts a helper that holds its output as a tool's helpers do, and waits for good.
// SIGTERM then comes to the process; the wait for the program and the read of its output to
// their end return.
void waitForAProgramUntilTerminated() {
    alarm(20); // a wait that never returns ends the process, as a failure
    if (!window::watchTerminationSignals())
        _exit(2);
    int said[2], output[2];
    if (pipe(said) != 0 || pipe(output) != 0)
        _exit(3);
    bool ended;
    int status = 0;
    char blocked = '?';
    ssize_t rest = -1;
    {
        window::ForkedChildren tools;
        const pid_t program = fork();
        if (program == 0) {
            alarm(30); // neither it nor its helper outlives a failed test for long
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            const char answer = sigismember(&mask, SIGTERM) ? 'b' : 'u';
            if (write(said[1], &answer, 1) != 1)
                _exit(1);
            if (fork() == 0) {
                alarm(30);
                for (;;)
                    pause();
            }
            for (;;)
                pause();
        }
        close(said[1]);
        close(output[1]);
        if (program < 0 || read(said[0], &blocked, 1) != 1)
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
    std::fprintf(stderr, "blocked %c, killed %d, output ended %d, ended %d, pending %d\n", blocked,
                 killed, rest == 0, ended, pending);
    _exit(blocked == 'u' && killed && rest == 0 && ended && pending ? 0 : 1);
}

TEST(ForkedChildren, ATerminationSignalEndsTheProgramACallWaitsFor) {
    EXPECT_EXIT(waitForAProgramUntilTerminated(), testing::ExitedWithCode(0), "blocked u");
}

} // namespace
