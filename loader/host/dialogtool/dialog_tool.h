// The desktop's dialog tools (zenity, else kdialog), which the file chooser and the text entry
// run as child processes: finding one, starting it from an argument vector (never through a
// shell), taking what it prints and hearing when it ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tov::host::dialogtool {

enum class Tool : uint8_t { Zenity, Kdialog };

constexpr size_t kPathSize = 4096;

struct Found {
    Tool tool;
    char path[kPathSize];
};

// zenity, else kdialog: an executable in one of the directories of searchPath. Only absolute
// directories count, never one relative to where the loader runs.
bool find(const char *searchPath, Found *found) noexcept;

// What a tool left when it exited.
struct Exit {
    int status;         // its exit status; -1 when a signal ended it or it is not known
    std::string output; // what it printed, at most the bytes the run keeps (never half a character)
    bool tooLong;       // it printed more than that
    bool isText;        // the output is UTF-8 text without a NUL byte: an answer that can be taken
};
// Called on the UI thread; the run is over, and may be started again or destroyed from here.
using Exited = void (*)(void *context, Exit &exit);

// One tool at a time, run as a guarded child process (window::guardChild: in a process group of
// its own, ended with the loader however the loader ends, and what it starts ended with it) and
// watched from the run loop: what it prints is gathered as it comes, and exited is called once
// the tool itself has ended, whether or not a child it left behind still holds its output (the
// keeper of its group ends such a child). UI thread.
class Run {
  public:
    Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    ~Run() { stop(); }

    // Starts argv[0] with argv: no input, its output into a pipe, the signals by the rule for
    // every program the loader starts (window::restoreStartSignals), its error output the
    // loader's unless discardErrors. At most keep bytes of its output are kept. False when it
    // cannot be started or watched (then exited is never called).
    bool start(char *const *argv, bool discardErrors, size_t keep, Exited exited,
               void *context) noexcept;
    // Ends the tool and everything else in its process group at once, and collects it; exited
    // is not called.
    void stop() noexcept;
    bool running() const noexcept { return pid_ > 0; }

  private:
    struct Poll;
    static void onOutput(void *run);
    static void onExit(void *run);
    static void onPoll(void *poll);
    void readOutput();
    bool watchExit();
    bool finishIfEnded();
    void closeChannels();

    pid_t pid_ = -1;
    int outputFd_ = -1;
    int exitFd_ = -1;      // the tool's pidfd, where the system has them
    Poll *poll_ = nullptr; // otherwise the delayed check of its end that is pending
    std::string output_;
    size_t keep_ = 0;
    bool tooLong_ = false;
    Exited exited_ = nullptr;
    void *context_ = nullptr;
};

} // namespace tov::host::dialogtool
