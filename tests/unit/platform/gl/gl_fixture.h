// The GL module started with its configuration, on the headless GL display.
#pragma once

#include <gtest/gtest.h>

#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "gl/gl.h"
#include "host/gl/gl_host.h"

namespace tovtest {

// The modules that SetUp starts; TearDown terminates with every bit set.
constexpr uint32_t kGLModules = TOV_MODULE_ERROR | TOV_MODULE_CONFIG | TOV_MODULE_GL;

// SetUp and TearDown both reset the headless display and the GL module's test state, so settings,
// frames and counters do not carry from one test, or one loop row, into the next.
class GLModule : public ::testing::Test {
  protected:
    void SetUp() override {
        tov::host::headless_gl::reset();
        tov::gl::resetForTests();
        // A failed ASSERT here ends SetUp, and the test body then does not run.
        ASSERT_EQ(tovDeviceInit(kGLModules), TOV_RESULT_SUCCESS);
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
    }
    void TearDown() override {
        // GL is ended before the thread-local state and the modules are taken down.
        tovGL_end();
        tovDeviceTermTLS();
        tovDeviceTerminate(0xFFFFFFFFu);
        // Hooks set by a test are replaced with empty ones so that they do not fire in later
        // tests.
        tov::gl::viewHooks() = tov::gl::ViewHooks{};
        tov::host::headless_gl::reset();
        tov::gl::resetForTests();
    }
    static void set(const char *group, const char *key, const char *value) {
        ASSERT_EQ(tovConfigSetString(group, key, value, 1), TOV_RESULT_SUCCESS);
    }
    // Skips the test where this machine has no usable EGL.
    static bool needEGL() { return tov::host::openGLDisplay(); }
    // The game's start: display, configuration, surface and context, as a game does it.
    static EGLContext startGame() {
        // The results along the way are not checked; only the returned context tells whether the
        // start worked.
        EGLDisplay display = tovEglGetDisplay(EGL_DEFAULT_DISPLAY);
        tovEglInitialize(display, nullptr, nullptr);
        EGLConfig config = nullptr;
        EGLint count = 0;
        // A null attribute list takes the one configuration.
        tovEglChooseConfig(display, nullptr, &config, 1, &count);
        tovEglCreateWindowSurface(display, config, tovGLGetNativeWindow(), nullptr);
        return tovEglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    }
};

// GTEST_SKIP returns from the enclosing function, so the macro belongs at the top of a test body.
#define TOV_REQUIRE_EGL()                                                                          \
    do {                                                                                           \
        if (!needEGL())                                                                            \
            GTEST_SKIP() << "EGL cannot be initialised on this machine (no surfaceless display)";  \
    } while (0)

// Turns an integer into a handle; the tests use it for displays, surfaces, configurations and
// contexts alike.
inline EGLDisplay dpy(uintptr_t value) {
    return reinterpret_cast<EGLDisplay>(value);
}

} // namespace tovtest
