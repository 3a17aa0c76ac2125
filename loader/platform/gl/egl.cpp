// The EGL the game sees: one display, one window surface and one configuration over the GL
// view, the last EGL error, eglGetProcAddress for the framebuffer extension names and the
// asynchronous bind, and glGetString, which adds the loader's own extension.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "exports/exports.h"
#include "gl/gl.h"
#include "host/gl/gl_host.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "surface/surface.h"

namespace {

// Static strings handed out by tovEglQueryString, so a caller may keep the pointers for as long as
// it likes.
constexpr const char kVendor[] = "TOV loader";
constexpr const char kVersion[] = "1.3";
constexpr const char kExtensions[] = "";
// Appended to the system's GL_EXTENSIONS text by extensionsText. The leading space separates it
// from the last system name, giving 13 characters in all.
constexpr const char kOwnExtension[] = " GL_TOV_async";
// hasExtension checks the current context for this name before any palette function is looked up.
constexpr const char kPaletteExtension[] = "GL_OES_matrix_palette";

// Handles are compared only by value: is() checks a caller's handle against these, and handle()
// turns a value back into a pointer. Nothing is allocated for them.
constexpr uintptr_t kNativeWindow = TOV_EGL_NATIVE_WINDOW;
constexpr uintptr_t kDisplay = TOV_EGL_DISPLAY;
constexpr uintptr_t kSurface = TOV_EGL_SURFACE;
constexpr uintptr_t kConfig = TOV_EGL_CONFIG;

// The GL_EXTENSIONS name for glGetString; hasExtension and tovGlGetString both key on it.
constexpr GLenum kGLExtensions = 0x1F03;

// Shared by all threads. Written by setError on display and config failures, reset to EGL_SUCCESS
// by tovEglInitialize, and read by tovEglGetError.
std::atomic<EGLint> g_lastError{EGL_SUCCESS};

bool is(const void *handle, uintptr_t value) {
    return reinterpret_cast<uintptr_t>(handle) == value;
}

template <typename T> T *handle(uintptr_t value) {
    return reinterpret_cast<T *>(value);
}

void setError(EGLint error) {
    g_lastError.store(error);
}

using GetStringFn = const GLubyte *(*)(GLenum);
using BindFramebufferFn = void (*)(GLenum, GLuint);

// Looked up through the host display on each call rather than cached. Callers check for null,
// which is what they get when the host has no such entry.
GetStringFn systemGetString() {
    return reinterpret_cast<GetStringFn>(tov::host::glDisplay().procAddress("glGetString"));
}

// True when the GLES version property is below 0x200. Framebuffer lookups then keep their OES
// names, config attributes report the ES 1 bit, and the async bind uses glBindFramebufferOES.
bool es1() {
    return tovGLGetInt(TOV_GL_PROP_GLES_VERSION) < 0x200;
}

// The window surface's size in pixels: the GL view's framebuffer once it is built, the drawable
// before.
void surfaceSize(EGLint *width, EGLint *height) {
    const tov::gl::ViewState view = tov::gl::viewState();
    if (view.created) {
        *width = view.backingWidth;
        *height = view.backingHeight;
        return;
    }
    tov::host::glDisplay().drawableSize(width, height);
}

// A frame's contents stay after the swap when the display is retained (SysGlesRetainDisplay)
// and not multisampled: the multisample contents are dropped at every frame.
bool contentsKept() {
    return tov::gl::settingTOV("SysGlesRetainDisplay", 0) != 0 && tov::gl::viewState().samples == 0;
}

// Whether the current context's extension list names extension as a whole word.
bool hasExtension(const char *extension) {
    GetStringFn getString = systemGetString();
    const char *list =
        getString ? reinterpret_cast<const char *>(getString(kGLExtensions)) : nullptr;
    if (!list)
        return false;
    size_t length = QaStrlen(extension);
    // Walks the space-separated names one at a time. In "GL_OES_matrix_palette_x GL_A" the first
    // name has the wrong length and is skipped, so a name that merely starts with the extension
    // never counts.
    for (const char *p = list; *p;) {
        while (*p == ' ')
            ++p;
        const char *end = p;
        while (*end && *end != ' ')
            ++end;
        if (static_cast<size_t>(end - p) == length && QaStrncmp(p, extension, length) == 0)
            return true;
        p = end;
    }
    return false;
}

// The names eglGetProcAddress knows. The framebuffer names are the core functions in an
// OpenGL ES 2 or 3 context; the palette names need the context to have that extension.
enum class Kind : uint8_t { Framebuffer, Palette, Async };
struct KnownName {
    const char *name;
    Kind kind;
};
// Searched in order by tovEglGetProcAddress with an exact, case-sensitive comparison; a name not
// listed here yields null.
const KnownName kKnownNames[] = {
    {"glIsRenderbufferOES", Kind::Framebuffer},
    {"glBindRenderbufferOES", Kind::Framebuffer},
    {"glDeleteRenderbuffersOES", Kind::Framebuffer},
    {"glGenRenderbuffersOES", Kind::Framebuffer},
    {"glRenderbufferStorageOES", Kind::Framebuffer},
    {"glGetRenderbufferParameterivOES", Kind::Framebuffer},
    {"glIsFramebufferOES", Kind::Framebuffer},
    {"glBindFramebufferOES", Kind::Framebuffer},
    {"glDeleteFramebuffersOES", Kind::Framebuffer},
    {"glGenFramebuffersOES", Kind::Framebuffer},
    {"glCheckFramebufferStatusOES", Kind::Framebuffer},
    {"glFramebufferRenderbufferOES", Kind::Framebuffer},
    {"glFramebufferTexture2DOES", Kind::Framebuffer},
    {"glGetFramebufferAttachmentParameterivOES", Kind::Framebuffer},
    {"glGenerateMipmapOES", Kind::Framebuffer},
    {"glBindFramebufferAsyncTOV", Kind::Async},
    {"glWaitForAsyncCommandCompletionTOV", Kind::Async},
    {"glCurrentPaletteMatrixOES", Kind::Palette},
    {"glLoadPaletteFromModelViewMatrixOES", Kind::Palette},
    {"glMatrixIndexPointerOES", Kind::Palette},
    {"glWeightPointerOES", Kind::Palette},
};

// Resolves a listed name to the function to hand out. Async names map to this file's own
// functions, Palette names need the extension, and Framebuffer names depend on the context
// version.
void *systemFunction(const KnownName &known) {
    tov::host::GLDisplay &display = tov::host::glDisplay();
    switch (known.kind) {
    case Kind::Async:
        // There are only two Async names, so any name other than the bind is the wait.
        if (QaStrcmp(known.name, "glBindFramebufferAsyncTOV") == 0)
            return reinterpret_cast<void *>(glBindFramebufferAsyncTOV);
        return reinterpret_cast<void *>(glWaitForAsyncCommandCompletionTOV);
    case Kind::Palette:
        // Without the extension a palette name gives null, even though it is listed.
        if (!hasExtension(kPaletteExtension))
            return nullptr;
        return reinterpret_cast<void *>(display.procAddress(known.name));
    case Kind::Framebuffer:
        break;
    }
    // In an ES 1 context the OES name is looked up as it stands.
    if (es1())
        return reinterpret_cast<void *>(display.procAddress(known.name));
    // Otherwise the last three characters are dropped, so "glGenerateMipmapOES" becomes
    // "glGenerateMipmap". The longest listed name, glGetFramebufferAttachmentParameterivOES, has
    // 40 characters, so 64 bytes hold it.
    char core[64];
    size_t length = QaStrlen(known.name) - 3; // without "OES"
    QaMemcpy(core, known.name, length);
    core[length] = '\0';
    return reinterpret_cast<void *>(display.procAddress(core));
}

// glGetString(GL_EXTENSIONS) with the loader's extension added, rebuilt when the system's list
// changes; sized to the list, so nothing is cut.
pthread_mutex_t g_extensionsMutex = PTHREAD_MUTEX_INITIALIZER;
// The current combined text, g_extensionsCapacity bytes long, read and written only under
// g_extensionsMutex.
char *g_extensions = nullptr;
size_t g_extensionsCapacity = 0;
// Texts replaced by a longer one stay allocated: a caller may still read one it got earlier.
constexpr int kRetiredCount = 8;
// A ring of replaced buffers; g_retiredNext counts growths, and its value modulo kRetiredCount
// picks the slot to reuse.
char *g_retired[kRetiredCount];
int g_retiredNext = 0;

// The system list must be non-null; tovGlGetString checks for null before calling.
const GLubyte *extensionsText(const char *system) {
    size_t systemLength = QaStrlen(system);
    size_t ownLength = sizeof(kOwnExtension) - 1;
    pthread_mutex_lock(&g_extensionsMutex);
    // The cached text is reused when its length is the system length plus 13 and it starts with
    // the system list. For example, a 100-character list and a 113-character cache holding that
    // list match.
    bool same = g_extensions && QaStrlen(g_extensions) == systemLength + ownLength &&
                QaStrncmp(g_extensions, system, systemLength) == 0;
    if (!same) {
        // A 100-character system list needs 100 + 13 + 1 = 114 bytes, the last one for the
        // terminator copied with kOwnExtension.
        size_t needed = systemLength + ownLength + 1;
        if (needed > g_extensionsCapacity) {
            auto *grown = static_cast<char *>(tovMallocOS(needed, 0));
            // If allocation fails, the system's own list goes back without the loader's extension,
            // and the cache stays as it was.
            if (!grown) {
                pthread_mutex_unlock(&g_extensionsMutex);
                return reinterpret_cast<const GLubyte *>(system);
            }
            // The old buffer moves into the next slot of the ring, and the buffer that slot held,
            // from eight growths back, is released. The current buffer is therefore freed only at
            // the ninth growth after it is replaced.
            char *&slot = g_retired[g_retiredNext++ % kRetiredCount];
            tovFreeOS(slot);
            slot = g_extensions;
            g_extensions = grown;
            g_extensionsCapacity = needed;
        }
        // When the capacity suffices, the text is rewritten in place, so a pointer handed out
        // earlier now reads the new list.
        QaMemcpy(g_extensions, system, systemLength);
        QaMemcpy(g_extensions + systemLength, kOwnExtension, ownLength + 1);
    }
    // Read under the lock, so the pointer returned is the buffer just checked or filled.
    const char *text = g_extensions;
    pthread_mutex_unlock(&g_extensionsMutex);
    return reinterpret_cast<const GLubyte *>(text);
}

} // namespace

extern "C" EGLint tovEglGetError() noexcept {
    return g_lastError.load();
}

// Both 0 and the native window handle name the one display; anything else records EGL_BAD_DISPLAY.
extern "C" EGLDisplay tovEglGetDisplay(EGLNativeDisplayType display) noexcept {
    if (is(display, 0) || is(display, kNativeWindow))
        return handle<void>(kDisplay);
    setError(EGL_BAD_DISPLAY);
    return EGL_NO_DISPLAY;
}

// The version outputs are never written.
extern "C" EGLBoolean tovEglInitialize(EGLDisplay dpy, EGLint *, EGLint *) noexcept {
    if (!is(dpy, kDisplay)) {
        setError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    setError(EGL_SUCCESS);
    return EGL_TRUE;
}

// Ends the GL session with tovGL_end whatever display is passed, and reports success every time.
extern "C" EGLBoolean tovEglTerminate(EGLDisplay) noexcept {
    tovGL_end();
    return EGL_TRUE;
}

// Any other name gives null and records no error.
extern "C" const char *tovEglQueryString(EGLDisplay, EGLint name) noexcept {
    switch (name) {
    case EGL_VENDOR:
        return kVendor;
    case EGL_VERSION:
        return kVersion;
    case EGL_EXTENSIONS:
        return kExtensions;
    default:
        return nullptr;
    }
}

// Reports one config even when size is 0 or configs is null, so a caller can ask for the count
// first.
extern "C" EGLBoolean tovEglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint size,
                                       EGLint *count) noexcept {
    if (!is(dpy, kDisplay)) {
        setError(EGL_BAD_DISPLAY);
        if (count)
            *count = 0;
        return EGL_FALSE;
    }
    if (count)
        *count = 1;
    if (size != 0 && configs)
        configs[0] = handle<void>(kConfig);
    return EGL_TRUE;
}

// The attribute list is not read: any request on the display with room for one entry gets the
// single config. Failure records no error.
extern "C" EGLBoolean tovEglChooseConfig(EGLDisplay dpy, const EGLint *, EGLConfig *configs,
                                         EGLint size, EGLint *count) noexcept {
    if (is(dpy, kDisplay) && size > 0 && configs) {
        if (count)
            *count = 1;
        configs[0] = handle<void>(kConfig);
        return EGL_TRUE;
    }
    if (count)
        *count = 0;
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                                            EGLint *value) noexcept {
    if (!value)
        return EGL_FALSE;
    *value = 0;
    // value is zeroed before the handle checks, so a failing call with a usable pointer leaves 0
    // there.
    if (!is(dpy, kDisplay) || !is(config, kConfig))
        return EGL_FALSE;
    switch (attribute) {
    case EGL_BUFFER_SIZE:
    case EGL_BLUE_SIZE:
    case EGL_GREEN_SIZE:
    case EGL_RED_SIZE:
        *value = 8;
        return EGL_TRUE;
    case EGL_ALPHA_SIZE:
    case EGL_CONFIG_CAVEAT:
    case EGL_CONFIG_ID:
        *value = 0;
        return EGL_TRUE;
    case EGL_DEPTH_SIZE:
        *value = 24;
        return EGL_TRUE;
    case EGL_STENCIL_SIZE:
        *value = tov::gl::stencilSize() >= 1 ? 8 : 0;
        return EGL_TRUE;
    case EGL_SAMPLES:
        *value = 4;
        return EGL_TRUE;
    case EGL_SAMPLE_BUFFERS:
        *value = 1;
        return EGL_TRUE;
    case EGL_SURFACE_TYPE:
        *value = EGL_PBUFFER_BIT | EGL_WINDOW_BIT;
        return EGL_TRUE;
    case EGL_RENDERABLE_TYPE:
        *value = es1() ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT;
        return EGL_TRUE;
    default:
        return EGL_FALSE;
    }
}

// Ignores every argument and returns the same surface handle each time. That handle is what
// DestroySurface, QuerySurface and SwapBuffers check for.
extern "C" EGLSurface tovEglCreateWindowSurface(EGLDisplay, EGLConfig, EGLNativeWindowType,
                                                const EGLint *) noexcept {
    return handle<void>(kSurface);
}

// Only the window surface exists. These three constructors always return EGL_NO_SURFACE and record
// no error.
extern "C" EGLSurface tovEglCreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint *) noexcept {
    return EGL_NO_SURFACE;
}

extern "C" EGLSurface tovEglCreatePixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType,
                                                const EGLint *) noexcept {
    return EGL_NO_SURFACE;
}

extern "C" EGLSurface tovEglCreatePbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer,
                                                          EGLConfig, const EGLint *) noexcept {
    return EGL_NO_SURFACE;
}

// Only checks the handles; the surface stays usable afterwards.
extern "C" EGLBoolean tovEglDestroySurface(EGLDisplay dpy, EGLSurface surface) noexcept {
    return is(dpy, kDisplay) && is(surface, kSurface) ? EGL_TRUE : EGL_FALSE;
}

// The attributes of a window surface. Those of pbuffers and textures are no error here, but
// leave the value as it is.
extern "C" EGLBoolean tovEglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                         EGLint *value) noexcept {
    if (!is(dpy, kDisplay) || !is(surface, kSurface) || !value)
        return EGL_FALSE;
    switch (attribute) {
    case EGL_CONFIG_ID:
        *value = 0; // the one configuration's id
        return EGL_TRUE;
    case EGL_WIDTH:
    case EGL_HEIGHT: {
        EGLint width = 0, height = 0;
        surfaceSize(&width, &height);
        *value = attribute == EGL_WIDTH ? width : height;
        return EGL_TRUE;
    }
    case EGL_HORIZONTAL_RESOLUTION:
    case EGL_VERTICAL_RESOLUTION:
        *value = EGL_UNKNOWN; // the display's dot pitch is not known
        return EGL_TRUE;
    case EGL_PIXEL_ASPECT_RATIO:
        *value = EGL_DISPLAY_SCALING; // square pixels
        return EGL_TRUE;
    case EGL_RENDER_BUFFER:
        *value = EGL_BACK_BUFFER;
        return EGL_TRUE;
    case EGL_SWAP_BEHAVIOR:
        *value = contentsKept() ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
        return EGL_TRUE;
    case EGL_MULTISAMPLE_RESOLVE:
        *value = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
        return EGL_TRUE;
    case EGL_VG_ALPHA_FORMAT:
        *value = EGL_VG_ALPHA_FORMAT_NONPRE;
        return EGL_TRUE;
    case EGL_VG_COLORSPACE:
        *value = EGL_VG_COLORSPACE_sRGB;
        return EGL_TRUE;
    case EGL_LARGEST_PBUFFER:
    case EGL_MIPMAP_TEXTURE:
    case EGL_MIPMAP_LEVEL:
    case EGL_TEXTURE_FORMAT:
    case EGL_TEXTURE_TARGET:
        return EGL_TRUE;
    default:
        return EGL_FALSE;
    }
}

// The calls from here through tovEglReleaseThread do nothing and report failure.
extern "C" EGLBoolean tovEglSurfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglBindTexImage(EGLDisplay, EGLSurface, EGLint) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglReleaseTexImage(EGLDisplay, EGLSurface, EGLint) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglSwapInterval(EGLDisplay, EGLint) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglQueryContext(EGLDisplay, EGLContext, EGLint, EGLint *) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglCopyBuffers(EGLDisplay, EGLSurface, EGLNativePixmapType) noexcept {
    return EGL_FALSE;
}

extern "C" EGLBoolean tovEglBindAPI(EGLenum) noexcept {
    return 0;
}

extern "C" EGLenum tovEglQueryAPI() noexcept {
    return 0;
}

extern "C" EGLBoolean tovEglWaitClient() noexcept {
    return 0;
}

extern "C" EGLBoolean tovEglWaitGL() noexcept {
    return 0;
}

extern "C" EGLBoolean tovEglWaitNative(EGLint) noexcept {
    return 0;
}

extern "C" EGLBoolean tovEglReleaseThread() noexcept {
    return 0;
}

// Checks the display and then the config, recording the matching error. The shared context and the
// attributes are not read.
extern "C" EGLContext tovEglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext,
                                          const EGLint *) noexcept {
    if (!is(dpy, kDisplay)) {
        setError(EGL_BAD_DISPLAY);
        return EGL_NO_CONTEXT;
    }
    if (!is(config, kConfig)) {
        setError(EGL_BAD_CONFIG);
        return EGL_NO_CONTEXT;
    }
    tovGL_start();
    // The context returned is whatever tovGL_start leaves in the shared current-context slot.
    return g_tovGLGlobals.currentContext.load();
}

// Only compares handles: nothing is released, and any context other than the current one is
// refused.
extern "C" EGLBoolean tovEglDestroyContext(EGLDisplay dpy, EGLContext context) noexcept {
    return is(dpy, kDisplay) && context == g_tovGLGlobals.currentContext.load() ? EGL_TRUE
                                                                                : EGL_FALSE;
}

// The surfaces are ignored. The given context, EGL_NO_CONTEXT included, becomes the shared current
// context that tovEglGetCurrentContext and tovEglDestroyContext read.
extern "C" EGLBoolean tovEglMakeCurrent(EGLDisplay dpy, EGLSurface, EGLSurface,
                                        EGLContext context) noexcept {
    if (!is(dpy, kDisplay))
        return EGL_FALSE;
    g_tovGLGlobals.currentContext.store(context);
    return EGL_TRUE;
}

extern "C" EGLContext tovEglGetCurrentContext() noexcept {
    return g_tovGLGlobals.currentContext.load();
}

// There is one surface, so it is returned for both draw and read.
extern "C" EGLSurface tovEglGetCurrentSurface(EGLint) noexcept {
    return handle<void>(kSurface);
}

extern "C" EGLDisplay tovEglGetCurrentDisplay() noexcept {
    return handle<void>(kDisplay);
}

// Presents only when given the one display and surface; otherwise nothing is swapped.
extern "C" EGLBoolean tovEglSwapBuffers(EGLDisplay dpy, EGLSurface surface) noexcept {
    if (!is(dpy, kDisplay) || !is(surface, kSurface))
        return EGL_FALSE;
    tovGL_swapbuffers();
    tovSurfaceApplyPendingChanges(); // the software surface's changes wait for a presented frame
    return EGL_TRUE;
}

extern "C" tovEGLProc tovEglGetProcAddress(const char *name) noexcept {
    if (!name)
        return nullptr;
    for (const KnownName &known : kKnownNames) {
        if (QaStrcmp(name, known.name) != 0)
            continue;
        // Each listed name is resolved afresh and passed through
        // tovStackSwitchGetDynamicCallbackAddr, and that call's result is what the caller
        // receives.
        void *function = systemFunction(known);
        return reinterpret_cast<tovEGLProc>(
            tovStackSwitchGetDynamicCallbackAddr(function, 8, 0, 0));
    }
    return nullptr;
}

// The bind is done at once on the calling thread, which owns the context: a context can't be
// current on a second thread at the same time. Waiting then has nothing left to wait for.
extern "C" void glBindFramebufferAsyncTOV(GLenum target, GLuint framebuffer) noexcept {
    // The name follows the context version, as in systemFunction. If the host has no such
    // function, the bind silently does nothing.
    const char *name = es1() ? "glBindFramebufferOES" : "glBindFramebuffer";
    auto bind = reinterpret_cast<BindFramebufferFn>(tov::host::glDisplay().procAddress(name));
    if (bind)
        bind(target, framebuffer);
}

// Returns 0 every time, since the bind above has already finished by the time anyone waits.
extern "C" GLint glWaitForAsyncCommandCompletionTOV() noexcept {
    return 0;
}

// Only GL_EXTENSIONS is altered; other names and a null system result pass through unchanged.
extern "C" const GLubyte *tovGlGetString(GLenum name) noexcept {
    GetStringFn getString = systemGetString();
    if (!getString)
        return nullptr;
    const GLubyte *text = getString(name);
    if (name != kGLExtensions || !text)
        return text;
    return extensionsText(reinterpret_cast<const char *>(text));
}
