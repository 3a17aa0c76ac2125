// The GL module: the GL view that owns the OpenGL ES context and its framebuffers, frame
// presentation, the emulated EGL the game talks to, and the forwarders of the OpenGL ES entry
// points to the system's functions.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "tov/tov_gl.h"

// Module globals slot of the GL globals.
constexpr int32_t kGLGlobalsSlot = 10;

struct tovGLGlobals {
    std::atomic<void *> currentContext; // replaced by eglMakeCurrent
    std::atomic<uint8_t> started;
    uint8_t suspendWithAppProperty;      // GL property 2
    std::atomic<uint8_t> suspendWithApp; // GL callbacks 0 and 1 around a suspend
    pthread_key_t tlsKey;                // the per-thread GL record
    uint8_t tlsKeyCreated;
    std::atomic<uint8_t> running;
    std::atomic<int32_t> glesVersion; // 0x101, 0x200 or 0x300; 0 until known
};
extern tovGLGlobals g_tovGLGlobals;

extern "C" {

int32_t tovGLInit() noexcept;
void tovGLTerminate() noexcept;
int32_t tovGLInitTLS() noexcept;
void tovGLTermTLS() noexcept;
int32_t tovGL_available() noexcept;

// Presentation, run on the game's thread (tovGL_end_real on the UI thread).
void tovGL_start() noexcept;
void tovGL_end() noexcept;
void tovGL_end_real() noexcept;
void tovGL_swapbuffers() noexcept;
void tovGLSetEAGLContext(void *context) noexcept;

// The emulated EGL: the export table binds the egl* names to these.
EGLint tovEglGetError() noexcept;
EGLDisplay tovEglGetDisplay(EGLNativeDisplayType display) noexcept;
EGLBoolean tovEglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor) noexcept;
EGLBoolean tovEglTerminate(EGLDisplay dpy) noexcept;
const char *tovEglQueryString(EGLDisplay dpy, EGLint name) noexcept;
EGLBoolean tovEglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint size,
                            EGLint *count) noexcept;
EGLBoolean tovEglChooseConfig(EGLDisplay dpy, const EGLint *attribs, EGLConfig *configs,
                              EGLint size, EGLint *count) noexcept;
EGLBoolean tovEglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                                 EGLint *value) noexcept;
EGLSurface tovEglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                     const EGLint *attribs) noexcept;
EGLSurface tovEglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config,
                                      const EGLint *attribs) noexcept;
EGLSurface tovEglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                     const EGLint *attribs) noexcept;
EGLSurface tovEglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                               EGLClientBuffer buffer, EGLConfig config,
                                               const EGLint *attribs) noexcept;
EGLBoolean tovEglDestroySurface(EGLDisplay dpy, EGLSurface surface) noexcept;
EGLBoolean tovEglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                              EGLint *value) noexcept;
EGLBoolean tovEglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                               EGLint value) noexcept;
EGLBoolean tovEglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) noexcept;
EGLBoolean tovEglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) noexcept;
EGLBoolean tovEglSwapInterval(EGLDisplay dpy, EGLint interval) noexcept;
EGLBoolean tovEglQueryContext(EGLDisplay dpy, EGLContext context, EGLint attribute,
                              EGLint *value) noexcept;
EGLBoolean tovEglCopyBuffers(EGLDisplay dpy, EGLSurface surface,
                             EGLNativePixmapType target) noexcept;
EGLBoolean tovEglBindAPI(EGLenum api) noexcept;
EGLenum tovEglQueryAPI() noexcept;
EGLBoolean tovEglWaitClient() noexcept;
EGLBoolean tovEglWaitGL() noexcept;
EGLBoolean tovEglWaitNative(EGLint engine) noexcept;
EGLBoolean tovEglReleaseThread() noexcept;
EGLContext tovEglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share,
                               const EGLint *attribs) noexcept;
EGLBoolean tovEglDestroyContext(EGLDisplay dpy, EGLContext context) noexcept;
EGLBoolean tovEglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                             EGLContext context) noexcept;
EGLContext tovEglGetCurrentContext() noexcept;
EGLSurface tovEglGetCurrentSurface(EGLint which) noexcept;
EGLDisplay tovEglGetCurrentDisplay() noexcept;
EGLBoolean tovEglSwapBuffers(EGLDisplay dpy, EGLSurface surface) noexcept;
tovEGLProc tovEglGetProcAddress(const char *name) noexcept;

// The OpenGL ES forwarders (a jump to the system function of the same name) and glGetString.
#define TOV_GL_FUNCTION(result, name, parameters) result tovGl##name parameters noexcept;
#include "tov/tov_gl_functions.h"
#undef TOV_GL_FUNCTION
const GLubyte *tovGlGetString(GLenum name) noexcept;

// The asynchronous framebuffer bind handed out by eglGetProcAddress.
void glBindFramebufferAsyncTOV(GLenum target, GLuint framebuffer) noexcept;
GLint glWaitForAsyncCommandCompletionTOV() noexcept;

} // extern "C"

namespace tov::gl {

// What the window layer does for the GL view, each on the UI thread. An empty entry does
// nothing; the window layer fills them in when its views exist.
struct ViewHooks {
    void (*addView)();                // put the GL view over the surface view
    void (*removeView)();             // take it away again
    void (*showView)();               // unhide it (the software surface was shown last)
    void (*doneWithTempLoadScreen)(); // the first frame replaces the launch image
};
ViewHooks &viewHooks() noexcept;

// The surface view has been laid out again: the framebuffer is rebuilt at the next swap.
void requestResizeUpdate() noexcept;
// Marks the GL view hidden (the software surface is shown); the next frame shows it again.
void setViewHidden(bool hidden) noexcept;
bool viewHidden() noexcept;

// Facts about the GL view, for tests.
struct ViewState {
    bool created;
    int32_t backingWidth;
    int32_t backingHeight;
    int32_t samples; // 0: no multisampling
    uint32_t depthFormat;
    uint32_t viewFramebuffer;
    uint32_t msaaFramebuffer;
    uint32_t depthRenderbuffer;
    int32_t framebufferBuilds; // storage allocations of the view renderbuffer so far
};
ViewState viewState() noexcept;

// The forwarders' targets, resolved once from the host's display; false when a name is not
// found (its forwarder then stays bound to tovGLUnavailable). Count of forwarders.
int32_t forwarderCount() noexcept;
const char *forwarderName(int32_t index) noexcept;
bool forwarderResolved(int32_t index) noexcept;
void resolveForwarders() noexcept;

// A setting of the group, found or not; reading it leaves no error for the game, whose calls
// these reads run inside.
bool setting(const char *group, const char *key, int32_t *value) noexcept;
// A setting of group TOV, or fallback when it is missing.
int32_t settingTOV(const char *key, int32_t fallback) noexcept;

// [GL] EGL_STENCIL_SIZE, read once per process (0 when missing).
int32_t stencilSize() noexcept;
// Forgets what was read once per process, so that a test can read it again.
void resetForTests() noexcept;

} // namespace tov::gl
