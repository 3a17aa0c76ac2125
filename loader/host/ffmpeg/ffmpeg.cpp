// The FFmpeg libraries, opened on first use and kept for the rest of the run.
#include "host/ffmpeg/ffmpeg.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "debug/debug_module.h"
#include "host/ffmpeg/media_limits.h"
#include "qa/qa.h"

namespace tov::host::ffmpeg {
namespace {

#define TOV_SONAME(library, major) "lib" library ".so." AV_STRINGIFY(major)
constexpr const char *kSystemLibraries[kLibraryCount] = {
    TOV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    TOV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TOV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    TOV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TOV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef TOV_SONAME

constexpr char kMsgUnavailable[] = "Movies and compressed sound are not available: %s\n";

enum State : uint8_t { kUntried, kLoaded, kFailed };

std::mutex g_lock;
std::atomic<uint8_t> g_state{kUntried};
Functions g_functions;
const char *const *g_files = kSystemLibraries;

// Says what is missing, also while the loader is inside one of its own calls, which keeps the
// Debug module's ordinary lines quiet: this is the one notice that the media can't play.
void reportMissing(const char *what) {
    char line[256];
    QaSnprintf(line, sizeof line, kMsgUnavailable, what);
    tovDebugOutputString_platform(line);
}

// The address of name in the first library that has it, or null.
void *resolve(void *const *handles, const char *name) {
    for (int i = kLibraryCount - 1; i >= 0; --i)
        if (void *address = dlsym(handles[i], name))
            return address;
    return nullptr;
}

bool openLibraries() {
    // Libraries that did open stay open: they are the system's, and another try would find
    // them loaded anyway.
    void *handles[kLibraryCount] = {};
    for (int i = 0; i < kLibraryCount; ++i) {
        handles[i] = dlopen(g_files[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char *reason = dlerror();
            reportMissing(reason ? reason : g_files[i]);
            return false;
        }
    }
    Functions table;
#define TOV_FFMPEG_RESOLVE(name)                                                                   \
    table.name = reinterpret_cast<decltype(&::name)>(resolve(handles, #name));                     \
    if (!table.name) {                                                                             \
        reportMissing(#name " is missing");                                                        \
        return false;                                                                              \
    }
    TOV_FFMPEG_FUNCTIONS(TOV_FFMPEG_RESOLVE)
#undef TOV_FFMPEG_RESOLVE
    // Before FFmpeg first reads a file of the game's: none may make it allocate far more than
    // a picture needs.
    table.av_max_alloc(tov::media::kMaxAllocationBytes);
    g_functions = table;
    return true;
}

} // namespace

bool load() noexcept {
    uint8_t state = g_state.load(std::memory_order_acquire);
    if (state != kUntried)
        return state == kLoaded;
    std::lock_guard<std::mutex> lock(g_lock);
    state = g_state.load(std::memory_order_relaxed);
    if (state == kUntried) {
        state = openLibraries() ? kLoaded : kFailed;
        g_state.store(state, std::memory_order_release);
    }
    return state == kLoaded;
}

bool loaded() noexcept {
    return g_state.load(std::memory_order_acquire) == kLoaded;
}

const Functions &ff() noexcept {
    return g_functions;
}

void useLibraries(const char *const *files) noexcept {
    std::lock_guard<std::mutex> lock(g_lock);
    g_files = files ? files : kSystemLibraries;
    g_state.store(kUntried, std::memory_order_release);
}

} // namespace tov::host::ffmpeg
