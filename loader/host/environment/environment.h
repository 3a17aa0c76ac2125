// Settings the loader takes from its environment, and where the running loader itself lies. A
// value it cannot use, here or in the configuration, is named in one line on standard error, with
// what the loader does instead, and the run goes on. Every line the loader writes on standard
// error goes out through say, whatever names or texts from outside it holds.
#pragma once

#include <cstddef>

namespace tov::host::environment {

// The variable's value; null when it is unset or empty.
const char *value(const char *name) noexcept;

// Writes "NAME=value " followed by the formatted rest as one line on standard error, for
// example "TMPDIR=tmp is not an absolute path: tmp:// is /tmp/tov-Ab12Cd"; a line already said
// by this process is not said again. The whole line is written as say writes it.
void sayUnusable(const char *name, const char *value, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// Where the process was started with standard input, output or error closed, /dev/null takes
// its place, so that no file the loader opens later takes that number and gets what is written
// there (every line said on standard error). Call at the start, before anything is opened.
void keepStandardDescriptors() noexcept;

class OneLine;

// Writes the formatted text as one line on standard error: written as OneLine::addOneLine writes
// a text, so that it stays one line and sends the terminal nothing whatever a name or text from
// outside in it holds, and ended with its line end, in one write. The format has no line end.
void say(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Writes line on standard error in one write, followed by its line end: a line cut for want of
// memory ends too, and the next one starts on a line of its own. A standard error that takes a
// line only in parts, or nothing for now (left non-blocking by another program), gets the rest
// as it takes more, and the lines of other threads wait for it.
void say(const OneLine &line) noexcept;

// A line for standard error or the log, put together without anything that can fail: it grows
// into blocks of the system's and, when none can be had (memory has run out, which is when the
// loader most needs to say something), it ends where it is, cut between two characters. The
// first kInline bytes need no block.
class OneLine {
  public:
    static constexpr size_t kInline = 512;

    OneLine() noexcept = default;
    ~OneLine();
    OneLine(const OneLine &) = delete;
    OneLine &operator=(const OneLine &) = delete;

    // Appends text as it is (null: nothing).
    void add(const char *text) noexcept;
    void add(const char *text, size_t length) noexcept;
    // Appends text (null: nothing) with its control characters, those past ASCII (U+0080 to
    // U+009F) too, the marks that change the direction of what follows (U+202E), the line and
    // paragraph separators (U+2028, U+2029) and bytes that are no UTF-8 written as escapes (\n,
    // \t, \x1b, \xc2\x9b, \xe2\x80\xae, \xff), so that whatever a text from outside holds, it
    // neither breaks nor turns the line it is written on, nor reaches the terminal as a control
    // sequence. Other text, in any script, is added as it is. A text this gave is added unchanged.
    void addOneLine(const char *text) noexcept;
    void addOneLine(const char *text, size_t length) noexcept;
    // Empty again, and no longer cut.
    void clear() noexcept;

    const char *text() const noexcept { return text_; } // always terminated
    size_t size() const noexcept { return size_; }
    // Something was left out for want of memory; nothing is added after that.
    bool cut() const noexcept { return cut_; }

  private:
    bool reserve(size_t more) noexcept;
    bool put(const char *part, size_t length) noexcept;

    char inline_[kInline] = "";
    char *text_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    bool cut_ = false;
};

namespace testing {
// While set, lines get no block of the system's, as when memory has run out: a line is cut past
// its first OneLine::kInline bytes.
void refuseLineBlocks(bool refuse) noexcept;
} // namespace testing

// What keeps path from being a directory the loader can use: "is not an absolute path" or "is
// not a directory"; null when it is an absolute path to a directory.
const char *directoryProblem(const char *path) noexcept;

// The running executable's path, and its directory ("/" at the root): at most size - 1
// characters. False, with errno set, when the system cannot say it or it does not fit: a path
// cut short would name another file.
bool executablePath(char *out, size_t size) noexcept;
bool executableDirectory(char *out, size_t size) noexcept;

} // namespace tov::host::environment
