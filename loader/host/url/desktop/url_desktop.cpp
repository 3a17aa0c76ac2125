// The desktop URL opener: "xdg-open" started with an argument vector, never through a shell, and
// only for web and mail addresses, so that a URL from the game can neither run a command nor
// reach a local file or another program's scheme handler.
#include <spawn.h>
#include <sys/wait.h>

#include <pthread.h>

#include "host/url/url.h"
#include "host/window/window.h"

extern char **environ;

namespace tov::host::url {

namespace {

constexpr const char *kAllowedSchemes[] = {"http", "https", "mailto"};

void *reap(void *pid) {
    int status;
    waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)), &status, 0);
    return nullptr;
}

class Desktop final : public Opener {
  public:
    bool open(const char *url) noexcept override {
        if (!isWellFormed(url))
            return false;
        bool allowed = false;
        for (const char *scheme : kAllowedSchemes)
            allowed = allowed || hasScheme(url, scheme);
        if (!allowed)
            return false;
        char program[] = "xdg-open";
        char *argv[] = {program, const_cast<char *>(url), nullptr};
        // It starts as programs do, not with the termination signals the loader's threads
        // block: the program it opens may live on after the loader.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        short flags = 0;
        window::usualSignals(&attributes, &flags);
        posix_spawnattr_setflags(&attributes, flags);
        // Nor does it keep what the loader has open past its standard input, output and error.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addclosefrom_np(&files, 3);
        pid_t pid;
        const int spawned = posix_spawnp(&pid, program, &files, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            return false;
        // The opener may live as long as the program it starts; its exit is collected aside so
        // that the caller does not wait for it.
        pthread_t reaper;
        if (pthread_create(&reaper, nullptr, reap,
                           reinterpret_cast<void *>(static_cast<intptr_t>(pid))) == 0)
            pthread_detach(reaper);
        else
            waitpid(pid, nullptr, WNOHANG);
        return true;
    }
};

} // namespace

Opener &desktopOpener() noexcept {
    static Desktop opener;
    return opener;
}

} // namespace tov::host::url
