// The GL view: context creation with its version fallback, the framebuffers (colour from the
// drawable, depth with optional stencil, optional multisampling) and the presentation of a
// frame.
#include "gl/gl_view.h"

#include <atomic>

#include "device/device_facts.h"
#include "host/gl/gl_host.h"
#include "thread/run_on_os.h"

namespace tov::gl {

namespace {

constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kRenderbuffer = 0x8D41;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kDepthAttachment = 0x8D00;
constexpr GLenum kStencilAttachment = 0x8D20;
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kRenderbufferWidth = 0x8D42;
constexpr GLenum kRenderbufferHeight = 0x8D43;
constexpr GLenum kRGBA8 = 0x8058;
constexpr GLenum kDepth24Stencil8 = 0x88F0;
constexpr GLenum kDepthComponent24 = 0x81A6;

// The functions the view uses, resolved for the context's version: an OpenGL ES 1.1 context
// has the framebuffer functions under their extension names, and no multisampling.
struct ViewFunctions {
    void (*GenFramebuffers)(GLsizei, GLuint *);
    void (*GenRenderbuffers)(GLsizei, GLuint *);
    void (*DeleteFramebuffers)(GLsizei, const GLuint *);
    void (*DeleteRenderbuffers)(GLsizei, const GLuint *);
    void (*BindFramebuffer)(GLenum, GLuint);
    void (*BindRenderbuffer)(GLenum, GLuint);
    void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
    void (*FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
    GLenum (*CheckFramebufferStatus)(GLenum);
    void (*GetRenderbufferParameteriv)(GLenum, GLenum, GLint *);
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
    void (*RenderbufferStorageMultisample)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
};

// The single view of the process, held in g_view. viewCreate sets exists, and a successful
// viewCreateFramebuffer sets created. Both viewCreate and viewDestroy reset it with View{}, which
// also clears fn and shownOnce.
struct View {
    bool exists;
    int32_t created;
    int32_t backingWidth;
    int32_t backingHeight;
    GLuint viewRenderbuffer;
    GLuint viewFramebuffer;
    GLuint depthRenderbuffer;
    // Can drop back to 0 after being set: in viewCreateFramebuffer when there is no multisample
    // function, or in viewUpdateFramebuffer when the multisample framebuffer is incomplete.
    int32_t useMSAA; // the sample count, 0 for none
    GLuint msaaFramebuffer;
    GLuint msaaRenderbuffer;
    void *context;
    // Makes the launch image go once per view; a new view calls doneWithTempLoadScreen again.
    bool shownOnce;
    GLenum depthFormat;
    // Goes up once for each colour storage allocation, that is, once for each
    // viewUpdateFramebuffer call that gets past its guard.
    int32_t framebufferBuilds;
    ViewFunctions fn;
};

View g_view;
// setViewHidden sets this, and viewShow takes it back with exchange, so showView is queued once
// per hide.
std::atomic<bool> g_hidden{false};

// haveFramebufferFunctions and multisampleUsable test the stored slot against null.
template <typename F> void resolve(F *slot, const char *name) {
    *slot = reinterpret_cast<F>(host::glDisplay().procAddress(name));
}

// es1 is true when glesVersion is below 0x200, which covers a 0x101 context and also 0, not yet
// known. The reset on the next line leaves RenderbufferStorageMultisample null for ES 1.1, and
// multisampleUsable reads that as no multisampling.
void resolveViewFunctions(bool es1) {
    ViewFunctions &f = g_view.fn;
    f = ViewFunctions{};
    resolve(&f.GenFramebuffers, es1 ? "glGenFramebuffersOES" : "glGenFramebuffers");
    resolve(&f.GenRenderbuffers, es1 ? "glGenRenderbuffersOES" : "glGenRenderbuffers");
    resolve(&f.DeleteFramebuffers, es1 ? "glDeleteFramebuffersOES" : "glDeleteFramebuffers");
    resolve(&f.DeleteRenderbuffers, es1 ? "glDeleteRenderbuffersOES" : "glDeleteRenderbuffers");
    resolve(&f.BindFramebuffer, es1 ? "glBindFramebufferOES" : "glBindFramebuffer");
    resolve(&f.BindRenderbuffer, es1 ? "glBindRenderbufferOES" : "glBindRenderbuffer");
    resolve(&f.RenderbufferStorage, es1 ? "glRenderbufferStorageOES" : "glRenderbufferStorage");
    resolve(&f.FramebufferRenderbuffer,
            es1 ? "glFramebufferRenderbufferOES" : "glFramebufferRenderbuffer");
    resolve(&f.CheckFramebufferStatus,
            es1 ? "glCheckFramebufferStatusOES" : "glCheckFramebufferStatus");
    resolve(&f.GetRenderbufferParameteriv,
            es1 ? "glGetRenderbufferParameterivOES" : "glGetRenderbufferParameteriv");
    resolve(&f.Viewport, "glViewport");
    if (!es1)
        resolve(&f.RenderbufferStorageMultisample, "glRenderbufferStorageMultisample");
}

// Every function the framebuffers need must be present; RenderbufferStorageMultisample is left out
// because multisampling is optional.
bool haveFramebufferFunctions() {
    const ViewFunctions &f = g_view.fn;
    return f.GenFramebuffers && f.GenRenderbuffers && f.DeleteFramebuffers &&
           f.DeleteRenderbuffers && f.BindFramebuffer && f.BindRenderbuffer &&
           f.RenderbufferStorage && f.FramebufferRenderbuffer && f.CheckFramebufferStatus &&
           f.GetRenderbufferParameteriv && f.Viewport;
}

// The resolve at each frame is the display's (host::FrameBuffers).
bool multisampleUsable() {
    return g_view.fn.RenderbufferStorageMultisample != nullptr;
}

int32_t systemMajorVersion() {
    // The upper 16 bits of osVersion are the major version. For example, 0x00040002 gives 4.
    return static_cast<int32_t>(device::deviceFacts().osVersion >> 16);
}

// A null hook does nothing. wait picks the blocking tovThreadRunOnOS; otherwise the call is queued
// with tovThreadRunOnOSAsync.
void runOnUI(void (*function)(), bool wait) {
    if (!function)
        return;
    if (wait)
        tovThreadRunOnOS(reinterpret_cast<void *>(function), 0);
    else
        tovThreadRunOnOSAsync(reinterpret_cast<void *>(function), 0);
}

// Tries versions in falling order. With a system major version of 3 or more and SysGlesVersion 3,
// it tries 3, then 2, then 1. With SysGlesVersion 2 it tries 2, then 1. Any other setting, or a
// system major version below 3, tries only 1. glesVersion is stored only on success; if all
// attempts fail, the context stays null and glesVersion keeps its old value.
void createContext() {
    g_view.context = nullptr;
    host::GLDisplay &display = host::glDisplay();
    if (systemMajorVersion() >= 3) {
        int32_t wanted = settingTOV("SysGlesVersion", 2);
        if (wanted == 3) {
            if ((g_view.context = display.createContext(3)))
                g_tovGLGlobals.glesVersion.store(0x300);
        }
        if (!g_view.context && (wanted == 2 || wanted == 3)) {
            if ((g_view.context = display.createContext(2)))
                g_tovGLGlobals.glesVersion.store(0x200);
        }
    }
    if (!g_view.context) {
        if ((g_view.context = display.createContext(1)))
            g_tovGLGlobals.glesVersion.store(0x101);
    }
    // Published for tovGL_start, which makes this context current on the game's thread.
    g_tovGLGlobals.currentContext.store(g_view.context);
}

} // namespace

void viewCreate() noexcept {
    if (g_view.exists)
        return;
    g_view = View{};
    g_view.exists = true;
    // A fresh view starts out shown.
    g_hidden.store(false);
    createContext();
}

void viewDestroy() noexcept {
    if (!g_view.exists)
        return;
    g_tovGLGlobals.currentContext.store(nullptr);
    // A context still current on the game's thread goes once that thread lets it go.
    host::glDisplay().destroyContext(g_view.context);
    // After the reset, viewExists is false and fn is empty, so later framebuffer calls return
    // early.
    g_view = View{};
}

bool viewExists() noexcept {
    return g_view.exists;
}

bool viewCreateFramebuffer() noexcept {
    if (!g_view.exists)
        return false;
    // If viewCreate failed to make a context, a second attempt is made here on the calling thread.
    if (!g_view.context)
        createContext();
    if (!g_view.context)
        return false;
    // A rebuild deletes the old objects first, so their names are released before new ones are
    // generated.
    if (g_view.created)
        viewDestroyFramebuffer();
    // The function set is resolved again for each build, from the version that createContext
    // stored.
    resolveViewFunctions(g_tovGLGlobals.glesVersion.load() < 0x200);
    if (!haveFramebufferFunctions())
        return false;
    const ViewFunctions &f = g_view.fn;
    f.GenFramebuffers(1, &g_view.viewFramebuffer);
    f.GenRenderbuffers(1, &g_view.viewRenderbuffer);
    // The depth renderbuffer is always made, even without stencil.
    f.GenRenderbuffers(1, &g_view.depthRenderbuffer);

    g_view.useMSAA = 0;
    // Multisampling needs a system major version of 4 or more and a nonzero [GL]
    // EGL_SAMPLE_BUFFERS. samples holds 4 before [GL] EGL_SAMPLES is read.
    if (systemMajorVersion() >= 4) {
        int32_t sampleBuffers = 0;
        if (setting("GL", "EGL_SAMPLE_BUFFERS", &sampleBuffers) && sampleBuffers != 0) {
            int32_t samples = 4;
            setting("GL", "EGL_SAMPLES", &samples);
            g_view.useMSAA = samples;
        }
    }
    // For example, an ES 1.1 context has no multisample function, so a requested sample count
    // falls back to 0 here.
    if (g_view.useMSAA && !multisampleUsable())
        g_view.useMSAA = 0;
    if (g_view.useMSAA) {
        f.GenFramebuffers(1, &g_view.msaaFramebuffer);
        f.GenRenderbuffers(1, &g_view.msaaRenderbuffer);
    }

    // On return, the multisample framebuffer is bound if it is complete, and otherwise the view
    // framebuffer; the status check applies to whichever one is bound.
    viewUpdateFramebuffer();
    if (f.CheckFramebufferStatus(kFramebuffer) != kFramebufferComplete)
        return false;
    f.Viewport(0, 0, g_view.backingWidth, g_view.backingHeight);
    // Set only when every step succeeded; until then viewShow presents nothing.
    g_view.created = 1;
    return true;
}

void viewUpdateFramebuffer() noexcept {
    if (!g_view.exists || !haveFramebufferFunctions())
        return;
    const ViewFunctions &f = g_view.fn;
    // The colour renderbuffer takes the drawable's size, as a layer-backed one would.
    int32_t width = 0, height = 0;
    // For example, a 1024x768 drawable gives 1024x768 colour storage.
    host::glDisplay().drawableSize(&width, &height);
    f.BindFramebuffer(kFramebuffer, g_view.viewFramebuffer);
    f.BindRenderbuffer(kRenderbuffer, g_view.viewRenderbuffer);
    f.RenderbufferStorage(kRenderbuffer, kRGBA8, width, height);
    ++g_view.framebufferBuilds;
    f.FramebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer,
                              g_view.viewRenderbuffer);
    // The backing size is read back from the renderbuffer, not taken from the drawable, so the
    // depth, multisample and viewport sizes match what GL allocated.
    f.GetRenderbufferParameteriv(kRenderbuffer, kRenderbufferWidth, &g_view.backingWidth);
    f.GetRenderbufferParameteriv(kRenderbuffer, kRenderbufferHeight, &g_view.backingHeight);

    // stencilSize reads [GL] EGL_STENCIL_SIZE once per process. Any value above 0 picks the packed
    // depth-stencil format, so a single renderbuffer serves both attachments.
    bool stencil = stencilSize() > 0;
    g_view.depthFormat = stencil ? kDepth24Stencil8 : kDepthComponent24;

    // With multisampling, the multisample framebuffer gets the multisampled colour and depth, and
    // the view framebuffer keeps only the colour that present resolves into.
    if (g_view.useMSAA) {
        f.BindFramebuffer(kFramebuffer, g_view.msaaFramebuffer);
        f.BindRenderbuffer(kRenderbuffer, g_view.msaaRenderbuffer);
        f.RenderbufferStorageMultisample(kRenderbuffer, g_view.useMSAA, kRGBA8, g_view.backingWidth,
                                         g_view.backingHeight);
        f.FramebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer,
                                  g_view.msaaRenderbuffer);
        f.BindRenderbuffer(kRenderbuffer, g_view.depthRenderbuffer);
        f.RenderbufferStorageMultisample(kRenderbuffer, g_view.useMSAA, g_view.depthFormat,
                                         g_view.backingWidth, g_view.backingHeight);
        f.FramebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer,
                                  g_view.depthRenderbuffer);
        if (stencil)
            f.FramebufferRenderbuffer(kFramebuffer, kStencilAttachment, kRenderbuffer,
                                      g_view.depthRenderbuffer);
        if (f.CheckFramebufferStatus(kFramebuffer) == kFramebufferComplete)
            return; // the multisample framebuffer stays bound as the drawing target
        // When the multisample framebuffer is incomplete, multisampling is dropped for this view,
        // its objects are deleted, and the code falls through to give the view framebuffer
        // single-sample depth storage.
        g_view.useMSAA = 0;
        f.DeleteRenderbuffers(1, &g_view.msaaRenderbuffer);
        f.DeleteFramebuffers(1, &g_view.msaaFramebuffer);
        g_view.msaaRenderbuffer = 0;
        g_view.msaaFramebuffer = 0;
        f.BindFramebuffer(kFramebuffer, g_view.viewFramebuffer);
    }
    f.BindRenderbuffer(kRenderbuffer, g_view.depthRenderbuffer);
    f.RenderbufferStorage(kRenderbuffer, g_view.depthFormat, g_view.backingWidth,
                          g_view.backingHeight);
    f.FramebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer,
                              g_view.depthRenderbuffer);
    f.FramebufferRenderbuffer(kFramebuffer, kStencilAttachment, kRenderbuffer,
                              stencil ? g_view.depthRenderbuffer : 0);
    // In the single-sample case the view framebuffer is the drawing target.
    f.BindFramebuffer(kFramebuffer, g_view.viewFramebuffer);
}

void viewDestroyFramebuffer() noexcept {
    if (!g_view.exists || !haveFramebufferFunctions())
        return;
    const ViewFunctions &f = g_view.fn;
    // The view renderbuffer and framebuffer below are deleted without a zero test; GL ignores name
    // 0 in its delete calls. useMSAA and the backing size are kept.
    if (g_view.depthRenderbuffer)
        f.DeleteRenderbuffers(1, &g_view.depthRenderbuffer);
    if (g_view.msaaRenderbuffer) {
        f.DeleteRenderbuffers(1, &g_view.msaaRenderbuffer);
        f.DeleteFramebuffers(1, &g_view.msaaFramebuffer);
    }
    f.DeleteRenderbuffers(1, &g_view.viewRenderbuffer);
    f.DeleteFramebuffers(1, &g_view.viewFramebuffer);
    g_view.depthRenderbuffer = g_view.msaaRenderbuffer = g_view.msaaFramebuffer = 0;
    g_view.viewRenderbuffer = g_view.viewFramebuffer = 0;
    g_view.created = 0;
}

// The display copies the frame out of the renderbuffers with a context of its own, so that
// nothing the game left set changes what is shown, and nothing of the game's state changes;
// only the multisample framebuffer is bound again as the drawing target of the next frame.
void viewShow() noexcept {
    if (!g_view.exists || !g_view.created)
        return;
    // The first presented frame runs doneWithTempLoadScreen on the UI thread and waits for it.
    if (!g_view.shownOnce) {
        g_view.shownOnce = true;
        runOnUI(viewHooks().doneWithTempLoadScreen, true);
    }
    // showView is queued without waiting, so the frame is not held up.
    if (g_hidden.exchange(false))
        runOnUI(viewHooks().showView, false);
    const bool multisample = g_view.useMSAA != 0;
    // With multisampling, present also gets the multisample colour and depth renderbuffers;
    // without it, those two are 0.
    host::glDisplay().present({g_view.viewRenderbuffer, multisample ? g_view.msaaRenderbuffer : 0,
                               multisample ? g_view.depthRenderbuffer : 0, g_view.backingWidth,
                               g_view.backingHeight});
    if (multisample)
        g_view.fn.BindFramebuffer(kFramebuffer, g_view.msaaFramebuffer);
}

void setViewHidden(bool hidden) noexcept {
    g_hidden.store(hidden);
}

bool viewHidden() noexcept {
    return g_hidden.load();
}

ViewState viewState() noexcept {
    // A snapshot for tests; created is turned into a bool.
    ViewState state{};
    state.created = g_view.created != 0;
    state.backingWidth = g_view.backingWidth;
    state.backingHeight = g_view.backingHeight;
    state.samples = g_view.useMSAA;
    state.depthFormat = g_view.depthFormat;
    state.viewFramebuffer = g_view.viewFramebuffer;
    state.msaaFramebuffer = g_view.msaaFramebuffer;
    state.depthRenderbuffer = g_view.depthRenderbuffer;
    state.framebufferBuilds = g_view.framebufferBuilds;
    return state;
}

} // namespace tov::gl
