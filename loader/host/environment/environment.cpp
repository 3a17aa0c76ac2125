// Settings from the environment and the one line that names a value the loader cannot use.
#include "host/environment/environment.h"

#include <sys/stat.h>
#include <unistd.h>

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

void sayUnusable(const char *name, const char *value, const char *format, ...) noexcept {
    char rest[8192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(rest, sizeof rest, format, arguments);
    va_end(arguments);
    // Values come from outside and may hold any character: the line stays one line.
    std::string line;
    for (const char *part : {name, "=", value, " ", static_cast<const char *>(rest)})
        appendOneLine(line, part);
    line += '\n';
    // One write, so that lines of other threads do not cut into it.
    if (firstTime(line.c_str()))
        std::fputs(line.c_str(), stderr);
}

void appendOneLine(std::string &line, const char *text) noexcept {
    if (!text)
        return;
    for (size_t left = std::strlen(text), length = 0; left > 0; text += length, left -= length) {
        uint32_t c = 0;
        if (!qa::utf8Next(text, left, &c, &length))
            c = 0x80; // no UTF-8: a terminal of one byte a character may take it for a control
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) { // both ranges of controls
            for (size_t i = 0; i < length; ++i) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x",
                              static_cast<unsigned char>(text[i]));
                line += escaped;
            }
        } else {
            line.append(text, length);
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
