// Finding, starting and reading the desktop's dialog tools.
#include "host/dialogtool/dialog_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace tov::host::dialogtool {

namespace {

bool findIn(const char *searchPath, const char *name, char *out, size_t size) {
    for (const char *p = searchPath; p && *p;) {
        const char *end = std::strchr(p, ':');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        struct stat info {};
        if (length > 0 && *p == '/' &&
            std::snprintf(out, size, "%.*s/%s", static_cast<int>(length), p, name) <
                static_cast<int>(size) &&
            stat(out, &info) == 0 && S_ISREG(info.st_mode) && access(out, X_OK) == 0)
            return true;
        p = end ? end + 1 : nullptr;
    }
    return false;
}

} // namespace

bool find(const char *searchPath, Found *found) noexcept {
    if (findIn(searchPath, "zenity", found->path, sizeof found->path))
        found->tool = Tool::Zenity;
    else if (findIn(searchPath, "kdialog", found->path, sizeof found->path))
        found->tool = Tool::Kdialog;
    else
        return false;
    return true;
}

bool spawn(char *const *argv, bool discardErrors, Child *child) noexcept {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (discardErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return false;
    }
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    *child = {pid, output[0]};
    return true;
}

bool readOutput(int output, std::string *text, size_t max, bool *tooLong) {
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(output, chunk, sizeof chunk);
        if (n > 0) {
            const size_t room = max > text->size() ? max - text->size() : 0;
            if (static_cast<size_t>(n) > room)
                *tooLong = true;
            text->append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return !(n < 0 && errno == EAGAIN); // the end, or it cannot be read
    }
}

} // namespace tov::host::dialogtool
