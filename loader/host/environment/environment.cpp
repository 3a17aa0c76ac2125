// Settings from the environment, and the lines the loader writes on standard error.
#include "host/environment/environment.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qa/qa.h"

namespace tov::host::environment {

namespace {

// Lines already said: the same setting read again (every drive asks for its directory more than
// once) is named once.
std::mutex g_saidMutex;
uint64_t g_said[64];
size_t g_saidCount;

uint64_t hashOf(const char *text) {
    uint64_t hash = 14695981039346656037ull;
    for (; *text; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return hash;
}

// A formatted text of this size needs no block of the system's.
constexpr size_t kFormatted = 8192;

std::atomic<bool> g_refuseBlocks{false};

// A block for a line's text (old: the block to grow, or null); null when none can be had.
void *lineBlock(void *old, size_t size) {
    if (g_refuseBlocks.load(std::memory_order_relaxed))
        return nullptr;
    return old ? std::realloc(old, size) : std::malloc(size);
}

// The formatted text: in buffer (kFormatted bytes) or, when it is longer, in a block of the
// system's that *block keeps for the caller to free; where no block can be had, what fits in
// buffer of it, cut between two characters.
const char *formatted(char *buffer, char **block, const char *format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(buffer, kFormatted, format, arguments);
    *block = nullptr;
    if (length < 0) {
        buffer[0] = '\0';
    } else if (static_cast<size_t>(length) >= kFormatted) {
        *block = static_cast<char *>(lineBlock(nullptr, static_cast<size_t>(length) + 1));
        if (*block)
            std::vsnprintf(*block, static_cast<size_t>(length) + 1, format, again);
        else
            buffer[qa::utf8Prefix(buffer, kFormatted - 1)] = '\0';
    }
    va_end(again);
    return *block ? *block : buffer;
}

// One line on standard error at a time: what a device takes only in parts comes in several
// writes, and no line of another thread gets in between them.
std::mutex g_writeMutex;

// Until standard error takes more, where another program left it non-blocking; false when it
// never will.
bool waitForRoom() {
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    int ready;
    do
        ready = poll(&room, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// The text and a line end in one write, so that lines of other processes do not cut into it
// where standard error takes it whole.
void writeLine(const char *text, size_t length) {
    char end[] = "\n";
    iovec parts[] = {{const_cast<char *>(text), length}, {end, 1}};
    iovec *part = parts;
    int count = 2;
    std::lock_guard<std::mutex> lock(g_writeMutex);
    while (count > 0) {
        const ssize_t n = writev(STDERR_FILENO, part, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitForRoom())
            continue;
        if (n <= 0)
            return; // standard error takes nothing: there is nowhere else to say it
        auto done = static_cast<size_t>(n);
        for (; count > 0 && done >= part->iov_len; ++part, --count)
            done -= part->iov_len;
        if (count > 0) {
            part->iov_base = static_cast<char *>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
}

bool firstTime(const char *line) {
    const uint64_t hash = hashOf(line);
    std::lock_guard<std::mutex> lock(g_saidMutex);
    for (size_t i = 0; i < g_saidCount; ++i)
        if (g_said[i] == hash)
            return false;
    if (g_saidCount < sizeof g_said / sizeof g_said[0])
        g_said[g_saidCount++] = hash;
    return true;
}

} // namespace

const char *value(const char *name) noexcept {
    const char *text = std::getenv(name);
    return text && *text ? text : nullptr;
}

void keepStandardDescriptors() noexcept {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one: those below it are open.
        const int nothing = open("/dev/null", O_RDWR);
        if (nothing >= 0 && nothing != fd)
            close(nothing);
    }
}

void sayUnusable(const char *name, const char *value, const char *format, ...) noexcept {
    char buffer[kFormatted];
    char *block;
    va_list arguments;
    va_start(arguments, format);
    const char *rest = formatted(buffer, &block, format, arguments);
    va_end(arguments);
    // Values come from outside and may hold any character: the line stays one line.
    OneLine line;
    for (const char *part : {name, "=", value, " ", rest})
        line.addOneLine(part);
    std::free(block);
    if (firstTime(line.text()))
        say(line);
}

void say(const char *format, ...) noexcept {
    char buffer[kFormatted];
    char *block;
    va_list arguments;
    va_start(arguments, format);
    const char *text = formatted(buffer, &block, format, arguments);
    va_end(arguments);
    OneLine line;
    line.addOneLine(text);
    std::free(block);
    say(line);
}

void say(const OneLine &line) noexcept {
    const int error = errno; // a caller may still report it
    writeLine(line.text(), line.size());
    errno = error;
}

namespace testing {
void refuseLineBlocks(bool refuse) noexcept {
    g_refuseBlocks.store(refuse);
}
} // namespace testing

OneLine::~OneLine() {
    if (text_ != inline_)
        std::free(text_);
}

void OneLine::clear() noexcept {
    if (text_ != inline_)
        std::free(text_);
    text_ = inline_;
    capacity_ = kInline;
    size_ = 0;
    text_[0] = '\0';
    cut_ = false;
}

// Room for more bytes and the terminator: twice the block when that can be had, else just enough.
bool OneLine::reserve(size_t more) noexcept {
    if (more < capacity_ - size_)
        return true;
    if (more > SIZE_MAX / 2 - size_)
        return false;
    const size_t needed = size_ + more + 1;
    for (size_t size : {needed > capacity_ * 2 ? needed : capacity_ * 2, needed}) {
        char *larger = static_cast<char *>(lineBlock(text_ == inline_ ? nullptr : text_, size));
        if (!larger)
            continue;
        if (text_ == inline_)
            std::memcpy(larger, inline_, size_ + 1);
        text_ = larger;
        capacity_ = size;
        return true;
    }
    return false;
}

// A part that is added whole or not at all (an escape, a character).
bool OneLine::put(const char *part, size_t length) noexcept {
    if (cut_ || !reserve(length)) {
        cut_ = true;
        return false;
    }
    std::memcpy(text_ + size_, part, length);
    size_ += length;
    text_[size_] = '\0';
    return true;
}

void OneLine::add(const char *text) noexcept {
    if (text)
        add(text, std::strlen(text));
}

void OneLine::add(const char *text, size_t length) noexcept {
    if (cut_ || put(text, length))
        return;
    // What fits of it, up to a whole character.
    const size_t fits =
        qa::utf8Prefix(text, length < capacity_ - size_ - 1 ? length : capacity_ - size_ - 1);
    std::memcpy(text_ + size_, text, fits);
    size_ += fits;
    text_[size_] = '\0';
}

namespace {

// The characters a viewer that knows Unicode takes for an order of its own (the marks,
// embeddings, overrides and isolates of either direction), which would show the rest of the line
// turned around, and for the end of a line or a paragraph.
bool turnsOrSplitsTheLine(uint32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

void OneLine::addOneLine(const char *text) noexcept {
    if (text)
        addOneLine(text, std::strlen(text));
}

void OneLine::addOneLine(const char *text, size_t left) noexcept {
    for (size_t length = 0; left > 0 && !cut_; text += length, left -= length) {
        uint32_t c = 0;
        if (!qa::utf8Next(text, left, &c, &length))
            c = 0x80; // no UTF-8: a terminal of one byte a character may take it for a control
        if (c == '\n') {
            put("\\n", 2);
        } else if (c == '\t') {
            put("\\t", 2);
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || turnsOrSplitsTheLine(c)) {
            char escaped[4 * 4 + 1];
            size_t written = 0;
            for (size_t i = 0; i < length && i < 4; ++i)
                written += static_cast<size_t>(std::snprintf(escaped + written,
                                                             sizeof escaped - written, "\\x%02x",
                                                             static_cast<unsigned char>(text[i])));
            put(escaped, written);
        } else {
            put(text, length);
        }
    }
}

const char *directoryProblem(const char *path) noexcept {
    if (!path || path[0] != '/')
        return "is not an absolute path";
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return "is not a directory";
    return nullptr;
}

bool executablePath(char *out, size_t size) noexcept {
    if (!out || size == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    const ssize_t n = readlink("/proc/self/exe", out, size);
    if (n < 0)
        return false;
    // readlink fills the buffer without a word when the path is longer.
    if (static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    out[n] = '\0';
    return true;
}

bool executableDirectory(char *out, size_t size) noexcept {
    if (!executablePath(out, size))
        return false;
    char *slash = std::strrchr(out, '/');
    if (!slash) {
        errno = ENOENT;
        return false;
    }
    *(slash == out ? slash + 1 : slash) = '\0';
    return true;
}

} // namespace tov::host::environment
