// The emulated EGL: fixed handles, the one configuration, the last error, eglGetProcAddress,
// glGetString's extension list and the asynchronous bind.
#include <cstring>
#include <string>

#include "gl_fixture.h"

namespace {

using tovtest::dpy;

// Adds nothing to GLModule: each test starts on a freshly reset GL module and headless display,
// with dpy(11) as the display, dpy(12) as the window surface and dpy(13) as the configuration, as
// shown below.
class Egl : public tovtest::GLModule {};

TEST_F(Egl, OnlyDisplayInitializeConfigsAndCreateContextSetTheLastError) {
    // dpy(5) is neither the default display nor the native window, so no display is found and the
    // last error becomes EGL_BAD_DISPLAY.
    EXPECT_EQ(tovEglGetDisplay(dpy(5)), EGL_NO_DISPLAY);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_DISPLAY) << "reading does not reset it";
    EXPECT_EQ(tovEglInitialize(dpy(11), nullptr, nullptr), EGL_TRUE);
    // A successful initialise sets the last error back to EGL_SUCCESS.
    EXPECT_EQ(tovEglGetError(), EGL_SUCCESS);

    // Both the default display and the native window handle map to the one display, dpy(11).
    EXPECT_EQ(tovEglGetDisplay(EGL_DEFAULT_DISPLAY), dpy(11));
    EXPECT_EQ(tovEglGetDisplay(tovGLGetNativeWindow()), dpy(11));
    // dpy(12) is the window surface handle, not the display, so initialising it fails and sets
    // EGL_BAD_DISPLAY.
    EXPECT_EQ(tovEglInitialize(dpy(12), nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_DISPLAY);

    // Failures elsewhere leave the error alone.
    tovEglInitialize(dpy(11), nullptr, nullptr);
    // The initialise just above restored EGL_SUCCESS, so the check below shows that these three
    // failures on the wrong display wrote nothing.
    EGLConfig config = nullptr;
    EGLint count = 7;
    EXPECT_EQ(tovEglChooseConfig(dpy(3), nullptr, &config, 1, &count), EGL_FALSE);
    EXPECT_EQ(tovEglDestroySurface(dpy(3), dpy(12)), EGL_FALSE);
    EXPECT_EQ(tovEglMakeCurrent(dpy(3), nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(tovEglGetError(), EGL_SUCCESS);

    // Unlike the calls above, a failing GetConfigs both sets EGL_BAD_DISPLAY and zeroes count.
    EXPECT_EQ(tovEglGetConfigs(dpy(3), &config, 1, &count), EGL_FALSE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_DISPLAY);
    // A valid display with dpy(14) as configuration fails on the configuration; with dpy(10) as
    // display, the display is reported instead, even with the valid configuration dpy(13).
    EXPECT_EQ(tovEglCreateContext(dpy(11), dpy(14), nullptr, nullptr), EGL_NO_CONTEXT);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_CONFIG);
    EXPECT_EQ(tovEglCreateContext(dpy(10), dpy(13), nullptr, nullptr), EGL_NO_CONTEXT);
    EXPECT_EQ(tovEglGetError(), EGL_BAD_DISPLAY);
}

TEST_F(Egl, TheOneConfigurationIsCountedAndChosenOnlyWithRoom) {
    // Both slots start as dpy(99) so that a write of the configuration dpy(13) shows.
    EGLConfig configs[2] = {dpy(99), dpy(99)};
    EGLint count = 0;
    EXPECT_EQ(tovEglGetConfigs(dpy(11), configs, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(configs[0], dpy(99)) << "size 0 leaves the array alone";
    // With room in the array, the first slot receives the one configuration, dpy(13).
    EXPECT_EQ(tovEglGetConfigs(dpy(11), configs, 2, &count), EGL_TRUE);
    EXPECT_EQ(configs[0], dpy(13));
    EXPECT_EQ(tovEglGetConfigs(dpy(11), nullptr, 2, &count), EGL_TRUE) << "no array to fill";

    // count starts at 5 to show that ChooseConfig with size 0 writes 0 and fails, where GetConfigs
    // with size 0 still counted 1 and succeeded.
    count = 5;
    EXPECT_EQ(tovEglChooseConfig(dpy(11), nullptr, configs, 0, &count), EGL_FALSE);
    EXPECT_EQ(count, 0);
    // Asking for 5 red bits still picks the one configuration, whose red size in the next test is
    // 8.
    const EGLint attributes[] = {EGL_RED_SIZE, 5, EGL_NONE};
    EXPECT_EQ(tovEglChooseConfig(dpy(11), attributes, configs, 1, &count), EGL_TRUE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(configs[0], dpy(13));
}

TEST_F(Egl, ConfigurationAttributes) {
    struct Case {
        EGLint attribute;
        EGLBoolean result;
        EGLint value;
    } cases[] = {
        {EGL_BUFFER_SIZE, EGL_TRUE, 8},       {EGL_ALPHA_SIZE, EGL_TRUE, 0},
        {EGL_BLUE_SIZE, EGL_TRUE, 8},         {EGL_GREEN_SIZE, EGL_TRUE, 8},
        {EGL_RED_SIZE, EGL_TRUE, 8},          {EGL_DEPTH_SIZE, EGL_TRUE, 24},
        {EGL_STENCIL_SIZE, EGL_TRUE, 0},      {EGL_CONFIG_CAVEAT, EGL_TRUE, 0},
        {EGL_CONFIG_ID, EGL_TRUE, 0},         {EGL_SAMPLES, EGL_TRUE, 4},
        {EGL_SAMPLE_BUFFERS, EGL_TRUE, 1},    {EGL_SURFACE_TYPE, EGL_TRUE, 5},
        {EGL_RENDERABLE_TYPE, EGL_TRUE, 4},   {EGL_LEVEL, EGL_FALSE, 0},
        {EGL_NATIVE_VISUAL_ID, EGL_FALSE, 0},
    };
    for (const Case &c : cases) {
        // 77 is a marker: the EGL_FALSE rows expect 0, so a failed query zeroes the output instead
        // of leaving it untouched.
        EGLint value = 77;
        EXPECT_EQ(tovEglGetConfigAttrib(dpy(11), dpy(13), c.attribute, &value), c.result)
            << std::hex << c.attribute;
        EXPECT_EQ(value, c.value) << std::hex << c.attribute;
    }
    EGLint value = 77;
    // dpy(12) is the surface, not the configuration, so the query fails and likewise zeroes the
    // output.
    EXPECT_EQ(tovEglGetConfigAttrib(dpy(11), dpy(12), EGL_RED_SIZE, &value), EGL_FALSE);
    EXPECT_EQ(value, 0);
    // A null output pointer makes the query fail instead of being written through.
    EXPECT_EQ(tovEglGetConfigAttrib(dpy(11), dpy(13), EGL_RED_SIZE, nullptr), EGL_FALSE);
}

TEST_F(Egl, StencilAndRenderableTypeFollowTheSettings) {
    // Each row gives the stencil setting and SysGlesVersion, then the expected STENCIL_SIZE and
    // RENDERABLE_TYPE: a missing or "0" stencil gives 0, while "1" already gives 8; version "1"
    // gives the ES bit, and "2" and "3" both give the ES2 bit.
    struct Case {
        const char *stencil; // null: missing
        const char *glesVersion;
        EGLint stencilValue;
        EGLint renderable;
    } cases[] = {
        {nullptr, "2", 0, EGL_OPENGL_ES2_BIT},
        {"0", "3", 0, EGL_OPENGL_ES2_BIT},
        {"1", "1", 8, EGL_OPENGL_ES_BIT},
        {"8", "2", 8, EGL_OPENGL_ES2_BIT},
    };
    for (const Case &c : cases) {
        // A fresh module for each row, so only that row's settings are in place when the
        // configuration is queried.
        TearDown();
        SetUp();
        // Skipping the set leaves the key missing, which is what the first row covers.
        if (c.stencil)
            set("GL", "EGL_STENCIL_SIZE", c.stencil);
        set("TOV", "SysGlesVersion", c.glesVersion);
        EGLint value = -1;
        EXPECT_EQ(tovEglGetConfigAttrib(dpy(11), dpy(13), EGL_STENCIL_SIZE, &value), EGL_TRUE);
        EXPECT_EQ(value, c.stencilValue) << (c.stencil ? c.stencil : "missing");
        EXPECT_EQ(tovEglGetConfigAttrib(dpy(11), dpy(13), EGL_RENDERABLE_TYPE, &value), EGL_TRUE);
        EXPECT_EQ(value, c.renderable) << c.glesVersion;
    }
}

TEST_F(Egl, FixedHandlesAndNoOpEntries) {
    // The window surface comes back as the fixed handle dpy(12); pbuffer and pixmap surfaces
    // return EGL_NO_SURFACE.
    EXPECT_EQ(tovEglCreateWindowSurface(dpy(11), dpy(13), dpy(10), nullptr), dpy(12));
    EXPECT_EQ(tovEglCreatePbufferSurface(dpy(11), dpy(13), nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(tovEglCreatePixmapSurface(dpy(11), dpy(13), nullptr, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(tovEglDestroySurface(dpy(11), dpy(12)), EGL_TRUE);
    // Only dpy(12) is accepted as a surface: destroying dpy(13) fails, and so does swapping it
    // below.
    EXPECT_EQ(tovEglDestroySurface(dpy(11), dpy(13)), EGL_FALSE);
    // The current surface and display are the fixed handles, even though this test makes no
    // MakeCurrent call.
    EXPECT_EQ(tovEglGetCurrentSurface(EGL_DRAW), dpy(12));
    EXPECT_EQ(tovEglGetCurrentDisplay(), dpy(11));
    // SwapInterval is refused, and BindAPI returns 0 even for OpenGL ES.
    EXPECT_EQ(tovEglSwapInterval(dpy(11), 1), EGL_FALSE);
    EXPECT_EQ(tovEglBindAPI(EGL_OPENGL_ES_API), 0u);
    EXPECT_EQ(tovEglSwapBuffers(dpy(11), dpy(13)), EGL_FALSE);
    // Query strings: version "1.3", an empty extension list, some vendor text, and no client API
    // text.
    EXPECT_STREQ(tovEglQueryString(dpy(11), EGL_VERSION), "1.3");
    EXPECT_STREQ(tovEglQueryString(dpy(11), EGL_EXTENSIONS), "");
    EXPECT_NE(tovEglQueryString(dpy(11), EGL_VENDOR), nullptr);
    EXPECT_EQ(tovEglQueryString(dpy(11), EGL_CLIENT_APIS), nullptr);
}

TEST_F(Egl, WindowSurfaceAnswersItsAttributes) {
    TOV_REQUIRE_EGL();
    // Sets the drawable to 64 x 48 before GL starts, so width and height come from the drawable in
    // the first pass and from the view's framebuffer, built at that size, in the second.
    tov::host::headless_gl::setDrawableSize(64, 48);
    struct Case {
        EGLint attribute;
        EGLBoolean result;
        EGLint value; // 77: left as it was
    } cases[] = {
        {EGL_CONFIG_ID, EGL_TRUE, 0},
        {EGL_WIDTH, EGL_TRUE, 64},
        {EGL_HEIGHT, EGL_TRUE, 48},
        {EGL_HORIZONTAL_RESOLUTION, EGL_TRUE, EGL_UNKNOWN},
        {EGL_VERTICAL_RESOLUTION, EGL_TRUE, EGL_UNKNOWN},
        {EGL_PIXEL_ASPECT_RATIO, EGL_TRUE, EGL_DISPLAY_SCALING},
        {EGL_RENDER_BUFFER, EGL_TRUE, EGL_BACK_BUFFER},
        {EGL_SWAP_BEHAVIOR, EGL_TRUE, EGL_BUFFER_DESTROYED},
        {EGL_MULTISAMPLE_RESOLVE, EGL_TRUE, EGL_MULTISAMPLE_RESOLVE_DEFAULT},
        {EGL_VG_ALPHA_FORMAT, EGL_TRUE, EGL_VG_ALPHA_FORMAT_NONPRE},
        {EGL_VG_COLORSPACE, EGL_TRUE, EGL_VG_COLORSPACE_sRGB},
        {EGL_LARGEST_PBUFFER, EGL_TRUE, 77},
        {EGL_TEXTURE_FORMAT, EGL_TRUE, 77},
        {EGL_MIPMAP_LEVEL, EGL_TRUE, 77},
        {EGL_RED_SIZE, EGL_FALSE, 77},
    };
    // The same before GL starts (the drawable's size) and after (the view's framebuffer).
    for (bool started : {false, true}) {
        if (started) {
            // An ASSERT inside the loop ends the whole test if the game cannot start, so the
            // second pass never runs without a context.
            ASSERT_NE(startGame(), EGL_NO_CONTEXT);
        }
        for (const Case &c : cases) {
            EGLint value = 77;
            // Attributes the surface does not hold (LARGEST_PBUFFER, TEXTURE_FORMAT, MIPMAP_LEVEL)
            // succeed without writing, and RED_SIZE fails without writing, unlike GetConfigAttrib,
            // which zeroed its output on failure.
            EXPECT_EQ(tovEglQuerySurface(dpy(11), dpy(12), c.attribute, &value), c.result)
                << std::hex << c.attribute << " started " << started;
            EXPECT_EQ(value, c.value) << std::hex << c.attribute << " started " << started;
        }
    }
    EGLint value = 77;
    // A wrong display, a wrong surface (the configuration handle) and a null output each fail
    // without writing value.
    EXPECT_EQ(tovEglQuerySurface(dpy(3), dpy(12), EGL_WIDTH, &value), EGL_FALSE);
    EXPECT_EQ(tovEglQuerySurface(dpy(11), dpy(13), EGL_WIDTH, &value), EGL_FALSE);
    EXPECT_EQ(tovEglQuerySurface(dpy(11), dpy(12), EGL_WIDTH, nullptr), EGL_FALSE);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(tovEglGetError(), EGL_SUCCESS) << "failures leave the last error alone";
    EXPECT_EQ(tovConfigGetError(), 0) << "settings read inside leave no error behind";
}

// The contents stay after a swap only with a retained display that is not multisampled.
TEST_F(Egl, SwapBehaviourFollowsRetentionAndMultisampling) {
    TOV_REQUIRE_EGL();
    struct Case {
        const char *retain; // null: missing
        const char *sampleBuffers;
        EGLint behaviour;
    } cases[] = {
        {nullptr, nullptr, EGL_BUFFER_DESTROYED},
        {"1", nullptr, EGL_BUFFER_PRESERVED},
        {"1", "1", EGL_BUFFER_DESTROYED},
        {"0", nullptr, EGL_BUFFER_DESTROYED},
    };
    // The rows trace the rule above: a missing or "0" retain setting gives a destroyed buffer, "1"
    // preserves it, and "1" together with EGL_SAMPLE_BUFFERS "1" destroys it again.
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        if (c.retain)
            set("TOV", "SysGlesRetainDisplay", c.retain);
        if (c.sampleBuffers)
            set("GL", "EGL_SAMPLE_BUFFERS", c.sampleBuffers);
        // The behaviour is queried only after startGame, with the settings made before it.
        ASSERT_NE(startGame(), EGL_NO_CONTEXT);
        EGLint value = 0;
        EXPECT_EQ(tovEglQuerySurface(dpy(11), dpy(12), EGL_SWAP_BEHAVIOR, &value), EGL_TRUE);
        EXPECT_EQ(value, c.behaviour)
            << (c.retain ? c.retain : "-") << " " << (c.sampleBuffers ? c.sampleBuffers : "-");
    }
}

TEST_F(Egl, MakeCurrentOnlyReplacesTheStoredContext) {
    // MakeCurrent accepts an arbitrary context handle and stores it as the current context.
    EXPECT_EQ(tovEglMakeCurrent(dpy(11), dpy(12), dpy(12), dpy(0x1234)), EGL_TRUE);
    EXPECT_EQ(tovEglGetCurrentContext(), dpy(0x1234));
    // DestroyContext succeeds for the stored handle and fails for another handle, such as
    // dpy(0x999).
    EXPECT_EQ(tovEglDestroyContext(dpy(11), dpy(0x1234)), EGL_TRUE);
    EXPECT_EQ(tovEglDestroyContext(dpy(11), dpy(0x999)), EGL_FALSE);
    // Making EGL_NO_CONTEXT current clears the stored context.
    EXPECT_EQ(tovEglMakeCurrent(dpy(11), dpy(12), dpy(12), EGL_NO_CONTEXT), EGL_TRUE);
    EXPECT_EQ(tovEglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST_F(Egl, GetProcAddressKnowsItsNamesOnly) {
    TOV_REQUIRE_EGL();
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // Repeated lookups of one name must return the same pointer.
    tovEGLProc first = tovEglGetProcAddress("glGenFramebuffersOES");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tovEglGetProcAddress("glGenFramebuffersOES"), first);
    EXPECT_NE(tovEglGetProcAddress("glBindFramebufferAsyncTOV"), nullptr);
    EXPECT_EQ(tovEglGetProcAddress("glGenFramebuffers"), nullptr) << "outside the 21 names";
    EXPECT_EQ(tovEglGetProcAddress("glgenframebuffersoes"), nullptr) << "compared exactly";
    // EGL entry names are not in the list, and a null name gives null.
    EXPECT_EQ(tovEglGetProcAddress("eglCreateContext"), nullptr);
    EXPECT_EQ(tovEglGetProcAddress(nullptr), nullptr);
    // An OpenGL ES 2 context has no matrix palette: no function to hand out.
    EXPECT_EQ(tovEglGetProcAddress("glCurrentPaletteMatrixOES"), nullptr);
    EXPECT_EQ(tovEglGetProcAddress("glWeightPointerOES"), nullptr);

    // The framebuffer names reach working functions.
    auto gen = reinterpret_cast<void (*)(GLsizei, GLuint *)>(first);
    GLuint name = 0;
    gen(1, &name);
    EXPECT_NE(name, 0u);
}

TEST_F(Egl, AsyncBindIsDoneWhenTheWaitReturns) {
    TOV_REQUIRE_EGL();
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // The async pair is reached only by name, through GetProcAddress.
    auto bind = reinterpret_cast<tovPFNGLBINDFRAMEBUFFERASYNCTOV>(
        tovEglGetProcAddress("glBindFramebufferAsyncTOV"));
    auto wait = reinterpret_cast<tovPFNGLWAITFORASYNCCOMMANDCOMPLETIONTOV>(
        tovEglGetProcAddress("glWaitForAsyncCommandCompletionTOV"));
    ASSERT_NE(bind, nullptr);
    ASSERT_NE(wait, nullptr);
    GLuint framebuffer = 0;
    tovGlGenFramebuffers(1, &framebuffer);
    // bind may return before the binding happens; wait returns 0 once pending commands are done,
    // and only then is the binding read back.
    bind(GL_FRAMEBUFFER, framebuffer);
    EXPECT_EQ(wait(), 0);
    GLint bound = -1;
    tovGlGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer);
    EXPECT_EQ(wait(), 0) << "nothing pending";
}

TEST_F(Egl, ExtensionListKeepsEveryNameAndEndsWithTheLoadersOwn) {
    TOV_REQUIRE_EGL();
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // The host's own glGetString gives the system's list to compare against.
    auto system =
        reinterpret_cast<const GLubyte *(*)(GLenum)>(tov::host::glProcAddress("glGetString"));
    ASSERT_NE(system, nullptr);
    std::string expected = reinterpret_cast<const char *>(system(GL_EXTENSIONS));
    // The loader's list is the system list unchanged, with " GL_TOV_async" appended after one
    // space.
    expected += " GL_TOV_async";
    const char *text = reinterpret_cast<const char *>(tovGlGetString(GL_EXTENSIONS));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    // A second call returns the very same pointer, so the text is kept between calls.
    EXPECT_EQ(tovGlGetString(GL_EXTENSIONS), reinterpret_cast<const GLubyte *>(text))
        << "the same text while the list is unchanged";
    // Other strings pass straight through: the version is the system's own text pointer.
    EXPECT_EQ(tovGlGetString(GL_VERSION), system(GL_VERSION));
}

TEST_F(Egl, EveryForwarderFindsItsSystemFunction) {
    TOV_REQUIRE_EGL();
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // All 228 forwarders must have found their system function once the context exists.
    ASSERT_EQ(tov::gl::forwarderCount(), 228);
    for (int32_t i = 0; i < tov::gl::forwarderCount(); ++i)
        EXPECT_TRUE(tov::gl::forwarderResolved(i)) << tov::gl::forwarderName(i);
}

} // namespace
