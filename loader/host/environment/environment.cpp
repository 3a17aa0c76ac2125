// Settings from the environment and the one line that names a value the loader cannot use.
#include "host/environment/environment.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
    char rest[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(rest, sizeof rest, format, arguments);
    va_end(arguments);
    char line[8192];
    const int length =
        std::snprintf(line, sizeof line, "%s=%s %s\n", name, value ? value : "", rest);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) >= sizeof line)
        line[sizeof line - 2] = '\n'; // cut short, still one line
    // One write, so that lines of other threads do not cut into it.
    if (firstTime(line))
        std::fputs(line, stderr);
}

const char *directoryProblem(const char *path) noexcept {
    if (!path || path[0] != '/')
        return "is not an absolute path";
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return "is not a directory";
    return nullptr;
}

} // namespace tov::host::environment
