/* EGL as a game image sees it: one display (11), one window surface (12) and one configuration
 * (13) over the loader's GL view; the context handle is the view's native context. */
#ifndef TOV_EGL_H
#define TOV_EGL_H

#include "tov_types.h"

TOV_BEGIN_DECLS

typedef unsigned int EGLBoolean;
typedef unsigned int EGLenum;
typedef int32_t EGLint;
/* Display, surface and configuration handles are pointer types, but the loader's own handles are
   the small fixed numbers below rather than addresses, so treat them only as values to pass back
   and compare. */
typedef void *EGLDisplay;
typedef void *EGLSurface;
typedef void *EGLConfig;
/* Unlike the fixed handles, a context handle holds the GL view's native context object. */
typedef void *EGLContext;
typedef void *EGLClientBuffer;
typedef void *EGLNativeDisplayType;
typedef void *EGLNativeWindowType;
typedef void *EGLNativePixmapType;
/* What eglGetProcAddress hands out: cast it to the function's own type before calling. */
typedef void (*tovEGLProc)(void);

/* The fixed handles. */
#define TOV_EGL_NATIVE_WINDOW 10
/* These are plain integers: cast one to the handle's pointer type before comparing it with a
   returned handle, for example (EGLDisplay)TOV_EGL_DISPLAY against the result of eglGetDisplay. */
#define TOV_EGL_DISPLAY 11
#define TOV_EGL_SURFACE 12
#define TOV_EGL_CONFIG 13

#define EGL_FALSE 0
#define EGL_TRUE 1
/* The cast keeps the value a signed EGLint, so -1 stays -1 when placed in an attribute list or
   compared with a queried attribute. */
#define EGL_DONT_CARE ((EGLint)-1)
/* The default display and each of the EGL_NO_ handles are null pointers, while every fixed handle
   above is non-zero, so a null result can always be told apart from the loader's display, surface
   or configuration. */
#define EGL_DEFAULT_DISPLAY ((EGLNativeDisplayType)0)
#define EGL_NO_CONTEXT ((EGLContext)0)
#define EGL_NO_DISPLAY ((EGLDisplay)0)
#define EGL_NO_SURFACE ((EGLSurface)0)

/* Errors. */
#define EGL_SUCCESS 0x3000
/* The error codes are consecutive, running from 0x3001 to 0x300E after EGL_SUCCESS at 0x3000, and
   eglGetError reports them. */
#define EGL_NOT_INITIALIZED 0x3001
#define EGL_BAD_ACCESS 0x3002
#define EGL_BAD_ALLOC 0x3003
#define EGL_BAD_ATTRIBUTE 0x3004
#define EGL_BAD_CONFIG 0x3005
#define EGL_BAD_CONTEXT 0x3006
#define EGL_BAD_CURRENT_SURFACE 0x3007
#define EGL_BAD_DISPLAY 0x3008
#define EGL_BAD_MATCH 0x3009
#define EGL_BAD_NATIVE_PIXMAP 0x300A
#define EGL_BAD_NATIVE_WINDOW 0x300B
#define EGL_BAD_PARAMETER 0x300C
#define EGL_BAD_SURFACE 0x300D
#define EGL_CONTEXT_LOST 0x300E

/* Configuration attributes. */
#define EGL_BUFFER_SIZE 0x3020
#define EGL_ALPHA_SIZE 0x3021
#define EGL_BLUE_SIZE 0x3022
#define EGL_GREEN_SIZE 0x3023
#define EGL_RED_SIZE 0x3024
#define EGL_DEPTH_SIZE 0x3025
#define EGL_STENCIL_SIZE 0x3026
#define EGL_CONFIG_CAVEAT 0x3027
#define EGL_CONFIG_ID 0x3028
#define EGL_LEVEL 0x3029
#define EGL_MAX_PBUFFER_HEIGHT 0x302A
#define EGL_MAX_PBUFFER_PIXELS 0x302B
#define EGL_MAX_PBUFFER_WIDTH 0x302C
#define EGL_NATIVE_RENDERABLE 0x302D
#define EGL_NATIVE_VISUAL_ID 0x302E
#define EGL_NATIVE_VISUAL_TYPE 0x302F
#define EGL_SAMPLES 0x3031
#define EGL_SAMPLE_BUFFERS 0x3032
#define EGL_SURFACE_TYPE 0x3033
#define EGL_TRANSPARENT_TYPE 0x3034
#define EGL_TRANSPARENT_BLUE_VALUE 0x3035
#define EGL_TRANSPARENT_GREEN_VALUE 0x3036
#define EGL_TRANSPARENT_RED_VALUE 0x3037
/* EGL_NONE ends each attribute list given as attribs, which is read as pairs of an attribute name
   and its value. */
#define EGL_NONE 0x3038
#define EGL_BIND_TO_TEXTURE_RGB 0x3039
#define EGL_BIND_TO_TEXTURE_RGBA 0x303A
#define EGL_MIN_SWAP_INTERVAL 0x303B
#define EGL_MAX_SWAP_INTERVAL 0x303C
#define EGL_LUMINANCE_SIZE 0x303D
#define EGL_ALPHA_MASK_SIZE 0x303E
#define EGL_COLOR_BUFFER_TYPE 0x303F
#define EGL_RENDERABLE_TYPE 0x3040
#define EGL_MATCH_NATIVE_PIXMAP 0x3041
#define EGL_CONFORMANT 0x3042

/* Attribute values. */
#define EGL_SLOW_CONFIG 0x3050
#define EGL_NON_CONFORMANT_CONFIG 0x3051
#define EGL_TRANSPARENT_RGB 0x3052
#define EGL_RGB_BUFFER 0x308E
#define EGL_LUMINANCE_BUFFER 0x308F
/* The bit groups overlap, so match each one only against its own attribute. For example 0x0001 is
   EGL_PBUFFER_BIT under EGL_SURFACE_TYPE but EGL_OPENGL_ES_BIT under EGL_RENDERABLE_TYPE. A
   surface type of 0x0005 means window and pbuffer. */
#define EGL_PBUFFER_BIT 0x0001
#define EGL_PIXMAP_BIT 0x0002
#define EGL_WINDOW_BIT 0x0004
#define EGL_OPENGL_ES_BIT 0x0001
#define EGL_OPENVG_BIT 0x0002
#define EGL_OPENGL_ES2_BIT 0x0004
#define EGL_OPENGL_BIT 0x0008

/* eglQueryString names. */
#define EGL_VENDOR 0x3053
#define EGL_VERSION 0x3054
#define EGL_EXTENSIONS 0x3055
#define EGL_CLIENT_APIS 0x308D

/* Surface and context attributes. */
#define EGL_HEIGHT 0x3056
#define EGL_WIDTH 0x3057
#define EGL_LARGEST_PBUFFER 0x3058
/* EGL_DRAW and EGL_READ select the surface that eglGetCurrentSurface returns. */
#define EGL_DRAW 0x3059
#define EGL_READ 0x305A
#define EGL_TEXTURE_FORMAT 0x3080
#define EGL_TEXTURE_TARGET 0x3081
#define EGL_MIPMAP_TEXTURE 0x3082
#define EGL_MIPMAP_LEVEL 0x3083
#define EGL_BACK_BUFFER 0x3084
#define EGL_SINGLE_BUFFER 0x3085
#define EGL_RENDER_BUFFER 0x3086
#define EGL_VG_COLORSPACE 0x3087
#define EGL_VG_ALPHA_FORMAT 0x3088
#define EGL_HORIZONTAL_RESOLUTION 0x3090
#define EGL_VERTICAL_RESOLUTION 0x3091
#define EGL_PIXEL_ASPECT_RATIO 0x3092
#define EGL_SWAP_BEHAVIOR 0x3093
#define EGL_CONTEXT_CLIENT_TYPE 0x3097
#define EGL_CONTEXT_CLIENT_VERSION 0x3098
#define EGL_MULTISAMPLE_RESOLVE 0x3099
/* These are the values taken by eglBindAPI and returned by eglQueryAPI. */
#define EGL_OPENGL_ES_API 0x30A0
#define EGL_OPENVG_API 0x30A1
#define EGL_OPENGL_API 0x30A2

/* Surface attribute values. */
#define EGL_UNKNOWN ((EGLint)-1)
/* Resolution and pixel aspect ratio values read through eglQuerySurface are multiplied by this
   constant; for example, an aspect ratio of 1 reads as 10000. */
#define EGL_DISPLAY_SCALING 10000
#define EGL_VG_COLORSPACE_sRGB 0x3089
#define EGL_VG_COLORSPACE_LINEAR 0x308A
#define EGL_VG_ALPHA_FORMAT_NONPRE 0x308B
#define EGL_VG_ALPHA_FORMAT_PRE 0x308C
#define EGL_BUFFER_PRESERVED 0x3094
#define EGL_BUFFER_DESTROYED 0x3095
#define EGL_MULTISAMPLE_RESOLVE_DEFAULT 0x309A
#define EGL_MULTISAMPLE_RESOLVE_BOX 0x309B

/* The EGL 1.4 entry points. */
EGLint eglGetError(void) TOV_NOEXCEPT;
EGLDisplay eglGetDisplay(EGLNativeDisplayType display) TOV_NOEXCEPT;
/* major and minor receive the EGL version numbers. */
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor) TOV_NOEXCEPT;
EGLBoolean eglTerminate(EGLDisplay dpy) TOV_NOEXCEPT;
const char *eglQueryString(EGLDisplay dpy, EGLint name) TOV_NOEXCEPT;
/* size is how many entries configs can hold, and *count receives the number of configurations. */
EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint size,
                         EGLint *count) TOV_NOEXCEPT;
/* attribs is an attribute list ended by EGL_NONE; attributes left out, or set to EGL_DONT_CARE, do
   not narrow the choice. */
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint *attribs, EGLConfig *configs,
                           EGLint size, EGLint *count) TOV_NOEXCEPT;
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                              EGLint *value) TOV_NOEXCEPT;
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint *attribs) TOV_NOEXCEPT;
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config,
                                   const EGLint *attribs) TOV_NOEXCEPT;
EGLSurface eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                  const EGLint *attribs) TOV_NOEXCEPT;
EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) TOV_NOEXCEPT;
EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                           EGLint *value) TOV_NOEXCEPT;
EGLBoolean eglBindAPI(EGLenum api) TOV_NOEXCEPT;
EGLenum eglQueryAPI(void) TOV_NOEXCEPT;
EGLBoolean eglWaitClient(void) TOV_NOEXCEPT;
EGLBoolean eglReleaseThread(void) TOV_NOEXCEPT;
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                            EGLClientBuffer buffer, EGLConfig config,
                                            const EGLint *attribs) TOV_NOEXCEPT;
EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                            EGLint value) TOV_NOEXCEPT;
EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) TOV_NOEXCEPT;
EGLBoolean eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) TOV_NOEXCEPT;
EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval) TOV_NOEXCEPT;
/* EGL_CONTEXT_CLIENT_VERSION in attribs picks the OpenGL ES major version of the context. */
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share,
                            const EGLint *attribs) TOV_NOEXCEPT;
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context) TOV_NOEXCEPT;
/* draw and read are the surfaces used for drawing and reading, and context is the context made
   current with them. */
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                          EGLContext context) TOV_NOEXCEPT;
EGLContext eglGetCurrentContext(void) TOV_NOEXCEPT;
EGLSurface eglGetCurrentSurface(EGLint which) TOV_NOEXCEPT;
EGLDisplay eglGetCurrentDisplay(void) TOV_NOEXCEPT;
EGLBoolean eglQueryContext(EGLDisplay dpy, EGLContext context, EGLint attribute,
                           EGLint *value) TOV_NOEXCEPT;
EGLBoolean eglWaitGL(void) TOV_NOEXCEPT;
EGLBoolean eglWaitNative(EGLint engine) TOV_NOEXCEPT;
/* eglSwapBuffers presents the window surface; depending on EGL_SWAP_BEHAVIOR, the back buffer's
   contents afterwards are either kept or undefined. */
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) TOV_NOEXCEPT;
EGLBoolean eglCopyBuffers(EGLDisplay dpy, EGLSurface surface,
                          EGLNativePixmapType target) TOV_NOEXCEPT;
tovEGLProc eglGetProcAddress(const char *name) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
