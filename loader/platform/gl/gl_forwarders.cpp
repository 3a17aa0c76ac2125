// The forwarders' table: the system function behind each forwarded OpenGL ES name, found once
// through the host's display.
#include <pthread.h>

#include "gl/gl.h"
#include "host/gl/gl_host.h"

// One slot per forwarded name, in the same order as kNames. forwarderResolved counts a slot that
// still equals tovGLUnavailable as unresolved.
extern "C" void *g_tovGlProcs[];

namespace {

// Built from the same function list as the forwarders, with "gl" put in front of each name, so
// entry i names the target of slot i.
const char *const kNames[] = {
#define TOV_GL_FUNCTION(result, name, parameters) "gl" #name,
#include "tov/tov_gl_functions.h"
#undef TOV_GL_FUNCTION
};
constexpr int32_t kCount = sizeof(kNames) / sizeof(kNames[0]);

pthread_once_t g_resolved = PTHREAD_ONCE_INIT;

void resolveAll() {
    tov::host::GLDisplay &display = tov::host::glDisplay();
    // If the display does not open, no slot is written and every forwarder stays unresolved.
    // pthread_once never runs this again.
    if (!display.open())
        return;
    // A name the display does not find leaves its slot as it was. The release stores pair with the
    // acquire load in forwarderResolved.
    for (int32_t i = 0; i < kCount; ++i)
        if (tov::host::GLProc proc = display.procAddress(kNames[i]))
            __atomic_store_n(&g_tovGlProcs[i], reinterpret_cast<void *>(proc), __ATOMIC_RELEASE);
}

} // namespace

namespace tov::gl {

int32_t forwarderCount() noexcept {
    return kCount;
}

const char *forwarderName(int32_t index) noexcept {
    return index >= 0 && index < kCount ? kNames[index] : nullptr;
}

bool forwarderResolved(int32_t index) noexcept {
    if (index < 0 || index >= kCount)
        return false;
    return __atomic_load_n(&g_tovGlProcs[index], __ATOMIC_ACQUIRE) !=
           reinterpret_cast<void *>(tovGLUnavailable);
}

void resolveForwarders() noexcept {
    // Runs resolveAll at most once per process; concurrent callers wait until it finishes.
    pthread_once(&g_resolved, resolveAll);
}

} // namespace tov::gl
