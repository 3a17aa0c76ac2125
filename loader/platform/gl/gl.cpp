// GL module: start and stop, properties, the per-thread record, and the start, end and
// presentation of GL for the game's thread.
#include "gl/gl.h"

#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "error/error.h"
#include "gl/gl_view.h"
#include "host/gl/gl_host.h"
#include "memory/memory.h"
#include "shell/shell.h"
#include "thread/run_on_os.h"

tovGLGlobals g_tovGLGlobals;

namespace {

constexpr const char kMessageStart[] = "tovGL_start\n";

constexpr int32_t kId = TOV_DEVICE_ID_GL;
constexpr int32_t kEglVersion = 0x103;

// The per-thread record: created for every thread, read by nobody on this system.
struct ThreadRecord {
    uint8_t unused[16];
};

tov::gl::ViewHooks g_viewHooks{};
// [GL] EGL_STENCIL_SIZE: -1 until read.
std::atomic<int32_t> g_stencilSize{-1};

bool running() {
    return g_tovGLGlobals.running.load() != 0;
}

// The version a context would get from SysGlesVersion.
int32_t configuredVersion() {
    int32_t wanted = tov::gl::settingTOV("SysGlesVersion", 2);
    return wanted == 2 ? 0x200 : wanted == 3 ? 0x300 : 0x101;
}

// UI thread: makes the view and its context.
tovWord newGLSubView() {
    tov::gl::viewCreate();
    if (auto add = g_viewHooks.addView)
        add();
    return 0;
}

} // namespace

namespace tov::gl {

ViewHooks &viewHooks() noexcept {
    return g_viewHooks;
}

void requestResizeUpdate() noexcept {
    tov::shell::setPendingResizeUpdate();
}

bool setting(const char *group, const char *key, int32_t *value) noexcept {
    tovInternalCallBegin();
    const bool found = tovConfigGetInt(group, key, value) == TOV_RESULT_SUCCESS;
    tovInternalCallEnd();
    return found;
}

int32_t settingTOV(const char *key, int32_t fallback) noexcept {
    int32_t value = 0;
    return setting("TOV", key, &value) ? value : fallback;
}

int32_t stencilSize() noexcept {
    int32_t size = g_stencilSize.load();
    if (size >= 0)
        return size;
    int32_t value = 0;
    if (!setting("GL", "EGL_STENCIL_SIZE", &value) || value < 0)
        value = 0;
    int32_t unread = -1;
    g_stencilSize.compare_exchange_strong(unread, value);
    return g_stencilSize.load();
}

void resetForTests() noexcept {
    g_stencilSize.store(-1);
    tov::shell::takePendingResizeUpdate();
}

} // namespace tov::gl

extern "C" int32_t tovGLInitTLS() noexcept {
    if (!g_tovGLGlobals.tlsKeyCreated)
        return 1;
    if (pthread_getspecific(g_tovGLGlobals.tlsKey))
        return 0;
    auto *record = static_cast<ThreadRecord *>(tovMallocOS(sizeof(ThreadRecord), 0));
    if (!record)
        return 1;
    *record = ThreadRecord{};
    pthread_setspecific(g_tovGLGlobals.tlsKey, record);
    return 0;
}

extern "C" void tovGLTermTLS() noexcept {
    if (!g_tovGLGlobals.tlsKeyCreated)
        return;
    void *record = pthread_getspecific(g_tovGLGlobals.tlsKey);
    pthread_setspecific(g_tovGLGlobals.tlsKey, nullptr);
    tovFreeOS(record);
}

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs, and so do the start and the end of every thread (its per-thread state).
[[maybe_unused]] const bool kHooksInstalled = [] {
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.glSuspendWithApplication = [] { return g_tovGLGlobals.suspendWithApp.load() != 0; };
    tov::thread::setPerThreadFunctions(TOV_MODULE_GL, tovGLInitTLS, tovGLTermTLS);
    return true;
}();

} // namespace

extern "C" int32_t tovGLInit() noexcept {
    tovInitGlobals(kGLGlobalsSlot, &g_tovGLGlobals, sizeof(g_tovGLGlobals));
    if (pthread_key_create(&g_tovGLGlobals.tlsKey, nullptr) != 0)
        return 1;
    g_tovGLGlobals.tlsKeyCreated = 1;
    if (tovGLInitTLS() != 0) {
        pthread_key_delete(g_tovGLGlobals.tlsKey);
        g_tovGLGlobals.tlsKeyCreated = 0;
        return 1;
    }
    if (tovConfigGetBool("SysGlesSuspendWithApp", 0)) {
        g_tovGLGlobals.suspendWithAppProperty = 1;
        g_tovGLGlobals.suspendWithApp.store(1);
    }
    // The application's end and the first frame reach GL and the views through these.
    tov::shell::hooks().glStarted = [] { return g_tovGLGlobals.started.load() != 0; };
    tov::shell::hooks().glEndReal = tovGL_end_real;
    g_viewHooks.doneWithTempLoadScreen = tov::shell::doneWithTempLoadScreen;
    g_tovGLGlobals.running.store(1);
    return 0;
}

extern "C" void tovGLTerminate() noexcept {
    if (g_tovGLGlobals.tlsKeyCreated) {
        tovGLTermTLS();
        pthread_key_delete(g_tovGLGlobals.tlsKey);
    }
    tovFreeGlobals(kGLGlobalsSlot, &g_tovGLGlobals, sizeof(g_tovGLGlobals));
}

extern "C" int32_t tovGLGetInt(int32_t property) noexcept {
    if (!running()) {
        if (property == TOV_GL_PROP_GLES_VERSION || property == TOV_GL_PROP_EGL_VERSION)
            return 0;
        tovErrorSet_internal(kId, TOV_GL_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
    switch (property) {
    case TOV_GL_PROP_SUSPEND_WITH_APP:
        return g_tovGLGlobals.suspendWithAppProperty;
    case TOV_GL_PROP_GLES_VERSION: {
        int32_t unset = 0;
        g_tovGLGlobals.glesVersion.compare_exchange_strong(unset, configuredVersion());
        return g_tovGLGlobals.glesVersion.load();
    }
    case TOV_GL_PROP_EGL_VERSION:
        return kEglVersion;
    default:
        tovErrorSet_internal(kId, TOV_GL_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

extern "C" int32_t tovGL_available() noexcept {
    return running() && tovGLGetInt(TOV_GL_PROP_GLES_VERSION) != 0 &&
           tovGLGetInt(TOV_GL_PROP_EGL_VERSION) != 0;
}

extern "C" int32_t tovGLUnavailable() noexcept {
    return 0;
}

extern "C" EGLNativeWindowType tovGLGetNativeWindow() noexcept {
    return reinterpret_cast<EGLNativeWindowType>(TOV_EGL_NATIVE_WINDOW);
}

extern "C" void tovGLSetEAGLContext(void *context) noexcept {
    tov::host::glDisplay().makeCurrent(context);
}

// The context is made on the UI thread and current nowhere; the game's thread takes it and
// builds the framebuffers, since a context can be current on one thread only.
extern "C" void tovGL_start() noexcept {
    tovDebugOutputString(kMessageStart);
    tov::gl::resolveForwarders();
    tovThreadRunOnOS(reinterpret_cast<void *>(newGLSubView), 0);
    tovGLSetEAGLContext(g_tovGLGlobals.currentContext.load());
    tov::gl::viewCreateFramebuffer();
    g_tovGLGlobals.started.store(1);
}

extern "C" void tovGL_end_real() noexcept {
    tovGLSetEAGLContext(nullptr);
    if (auto remove = g_viewHooks.removeView)
        remove();
    tov::gl::viewDestroy();
    g_tovGLGlobals.started.store(0);
}

// The framebuffers go while the context is still current here; the UI thread then destroys
// the context and the view. While the application terminates, the UI thread ends GL itself.
extern "C" void tovGL_end() noexcept {
    if (g_tovGLGlobals.started.load() && !g_tovDeviceGlobals.terminating.load()) {
        tov::gl::viewDestroyFramebuffer();
        tovGLSetEAGLContext(nullptr);
        tovThreadRunOnOS(reinterpret_cast<void *>(tovGL_end_real), 0);
    }
    tovGLSetEAGLContext(nullptr);
}

extern "C" void tovGL_swapbuffers() noexcept {
    tov::gl::viewShow();
    if (tov::shell::takePendingResizeUpdate())
        tov::gl::viewUpdateFramebuffer();
}
