// The desktop's dialog tools (zenity, else kdialog), which the file chooser and the text entry
// run as child processes: finding one, starting it from an argument vector (never through a
// shell) and taking what it prints.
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

struct Child {
    pid_t pid;
    int output; // the read end of its standard output: non-blocking, closed on exec
};

// Starts argv[0] with argv: no input, its output into a pipe and the ordinary signals (the
// loader's threads keep termination signals blocked for its run loop). Its error output is the
// loader's unless discardErrors.
bool spawn(char *const *argv, bool discardErrors, Child *child) noexcept;

// Takes what can be read now from output, keeping at most max bytes in text; tooLong is set
// when more came. True once the output has ended or cannot be read.
bool readOutput(int output, std::string *text, size_t max, bool *tooLong);

} // namespace tov::host::dialogtool
