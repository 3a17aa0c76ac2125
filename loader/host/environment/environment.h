// Settings the loader takes from its environment, and where the running loader itself lies. A
// value it cannot use, here or in the configuration, is named in one line on standard error, with
// what the loader does instead, and the run goes on.
#pragma once

#include <cstddef>
#include <string>

namespace tov::host::environment {

// The variable's value; null when it is unset or empty.
const char *value(const char *name) noexcept;

// Writes "NAME=value " followed by the formatted rest as one line on standard error, for
// example "TMPDIR=tmp is not an absolute path: tmp:// is /tmp/tov-Ab12Cd"; a line already said
// by this process is not said again. Control characters, those past ASCII (U+0080 to U+009F)
// too, and bytes that are no UTF-8 are written as escapes (\n, \t, \x1b, \xc2\x9b, \xff), so
// that the line stays one line whatever the value holds.
void sayUnusable(const char *name, const char *value, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// Appends text (null: nothing) to line with its control characters written as escapes as above,
// so that whatever a text from outside holds, it neither breaks the line it is written on nor
// reaches the terminal as a control sequence.
void appendOneLine(std::string &line, const char *text) noexcept;

// What keeps path from being a directory the loader can use: "is not an absolute path" or "is
// not a directory"; null when it is an absolute path to a directory.
const char *directoryProblem(const char *path) noexcept;

// The running executable's path, and its directory ("/" at the root): at most size - 1
// characters. False, with errno set, when the system cannot say it or it does not fit: a path
// cut short would name another file.
bool executablePath(char *out, size_t size) noexcept;
bool executableDirectory(char *out, size_t size) noexcept;

} // namespace tov::host::environment
