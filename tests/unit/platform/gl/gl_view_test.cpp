// The GL module and its view: properties, context versions, framebuffers, presentation and
// the start and end of GL.
#include <atomic>
#include <string>

#include "gl_fixture.h"

namespace {

using tovtest::dpy;
namespace headless = tov::host::headless_gl;

// Adds restart, for tests that start the game once per row with different settings and drawable
// sizes.
class GLView : public tovtest::GLModule {
  protected:
    // The game started afresh with a version setting and, when given, EGL_SAMPLE_BUFFERS, on a
    // drawable of width x height.
    EGLContext restart(const char *version, const char *sampleBuffers, int32_t width,
                       int32_t height) {
        // A fresh module so that only this row's settings are set; the drawable size must be set
        // before startGame, which builds the view at that size.
        TearDown();
        SetUp();
        set("TOV", "SysGlesVersion", version);
        if (sampleBuffers)
            set("GL", "EGL_SAMPLE_BUFFERS", sampleBuffers);
        headless::setDrawableSize(width, height);
        return startGame();
    }
};

TEST_F(GLView, PropertiesWithAndWithoutTheModule) {
    set("TOV", "SysGlesSuspendWithApp", "1");
    // Terminating and re-initialising only the GL module makes its start come after
    // SysGlesSuspendWithApp is set.
    tovDeviceTerminate(TOV_MODULE_GL);
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_GL), TOV_RESULT_SUCCESS);
    // While the module is started, properties 0, 1 and 2 answer with error 0, while 5 and -1
    // return -1 and set error 1.
    struct Case {
        int32_t property;
        int32_t value;
        int32_t error;
    } started[] = {{0, 0x200, 0}, {1, 0x103, 0}, {2, 1, 0}, {5, -1, 1}, {-1, -1, 1}};
    for (const Case &c : started) {
        EXPECT_EQ(tovGLGetInt(c.property), c.value) << c.property;
        EXPECT_EQ(tovGLGetError(), c.error) << c.property;
    }
    EXPECT_TRUE(tovGL_available());
    // The suspend setting of 1 reaches the device hooks.
    EXPECT_TRUE(tov::device::hooks().glSuspendWithApplication());

    tovDeviceTerminate(TOV_MODULE_GL);
    // After terminate, properties 0 and 1 read 0 without error, while property 2 joins the unknown
    // ones with -1 and error 1.
    Case stopped[] = {{0, 0, 0}, {1, 0, 0}, {2, -1, 1}, {5, -1, 1}};
    for (const Case &c : stopped) {
        EXPECT_EQ(tovGLGetInt(c.property), c.value) << c.property;
        EXPECT_EQ(tovGLGetError(), c.error) << c.property;
    }
    EXPECT_FALSE(tovGL_available());
    EXPECT_EQ(tovGLUnavailable(), 0);
    // The native window handle stays dpy(10) without the module.
    EXPECT_EQ(tovGLGetNativeWindow(), dpy(10));
}

TEST_F(GLView, ContextVersionFollowsTheSettingWithFallback) {
    TOV_REQUIRE_EGL();
    // The rows trace the choice: "2" gives 0x200; "3" gives 0x300 when the system offers 3 and
    // falls back to 0x200 when it offers only 2; "1" gives 0x101, and so does the unknown "7".
    struct Case {
        const char *setting;
        int32_t maxVersion; // what the system offers
        int32_t version;
    } cases[] = {
        {"2", 3, 0x200}, {"3", 3, 0x300}, {"3", 2, 0x200}, {"1", 3, 0x101}, {"7", 3, 0x101}};
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        set("TOV", "SysGlesVersion", c.setting);
        // Caps the version the headless display offers for this row.
        headless::setMaxVersion(c.maxVersion);
        ASSERT_NE(startGame(), EGL_NO_CONTEXT) << c.setting;
        EXPECT_EQ(tovGLGetInt(TOV_GL_PROP_GLES_VERSION), c.version) << c.setting;
        EXPECT_TRUE(tov::gl::viewState().created) << c.setting;
    }
}

// Draws a colour, presents it and finds it in the presented frame.
TEST_F(GLView, ClearedColourReachesThePresentedFrame) {
    TOV_REQUIRE_EGL();
    struct Case {
        const char *version;
        const char *sampleBuffers; // null: missing
    } cases[] = {{"2", nullptr}, {"2", "1"}, {"1", nullptr}};
    for (const Case &c : cases) {
        // restart resets the headless display, so each row's swap is the first presented frame.
        ASSERT_NE(restart(c.version, c.sampleBuffers, 64, 32), EGL_NO_CONTEXT);
        tovGlClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        tovGlClear(GL_COLOR_BUFFER_BIT);
        ASSERT_EQ(tovEglSwapBuffers(dpy(11), dpy(12)), EGL_TRUE);
        EXPECT_EQ(tov::host::presentedFrames(), 1);
        int32_t width = 0, height = 0;
        tov::host::lastFrameSize(&width, &height);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 32);
        uint8_t pixel[4] = {};
        // (10, 20) lies inside the 64 x 32 frame; red 0, green 255 and blue 0 is the clear colour.
        ASSERT_TRUE(tov::host::lastFramePixel(10, 20, pixel));
        EXPECT_EQ(pixel[0], 0) << c.version;
        EXPECT_EQ(pixel[1], 255) << c.version;
        EXPECT_EQ(pixel[2], 0) << c.version;
        // Clearing and presenting leave no GL error behind in every row: version 1 or 2,
        // multisampled or not.
        EXPECT_EQ(tovGlGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// OpenGL ES 3 names the game may use; the game's header has those of 1.1 and 2.0.
constexpr GLenum kColorWritemask = 0x0C23;
constexpr GLenum kBlendSrcRgb = 0x80C9;
constexpr GLenum kBlendSrc = 0x0BE1;
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kReadFramebufferBinding = 0x8CAA;
constexpr GLenum kPixelPackBuffer = 0x88EB;
constexpr GLenum kPixelPackBufferBinding = 0x88ED;
constexpr GLenum kPackRowLength = 0x0D02;
constexpr GLenum kRasterizerDiscard = 0x8C89;
constexpr GLenum kStreamRead = 0x88E1;

// What the game may leave set when it swaps.
struct GameState {
    GLboolean scissor, dither, blend, discard;
    GLint box[4], viewport[4], blendSource, packAlignment, packRowLength;
    GLboolean mask[4];
    GLint program, renderbuffer, framebuffer, readFramebuffer, packBuffer;

    // The defaulted comparison checks every field, so captureState value-initialises the state and
    // the fields skipped for a version stay 0 on both sides.
    bool operator==(const GameState &) const = default;
};

GameState captureState(bool es1, bool es3) {
    GameState state{};
    state.scissor = tovGlIsEnabled(GL_SCISSOR_TEST);
    state.dither = tovGlIsEnabled(GL_DITHER);
    state.blend = tovGlIsEnabled(GL_BLEND);
    tovGlGetIntegerv(GL_SCISSOR_BOX, state.box);
    tovGlGetIntegerv(GL_VIEWPORT, state.viewport);
    tovGlGetBooleanv(kColorWritemask, state.mask);
    // OpenGL ES 1 has only GL_BLEND_SRC; later versions split it into RGB and alpha.
    tovGlGetIntegerv(es1 ? kBlendSrc : kBlendSrcRgb, &state.blendSource);
    tovGlGetIntegerv(GL_PACK_ALIGNMENT, &state.packAlignment);
    tovGlGetIntegerv(GL_RENDERBUFFER_BINDING, &state.renderbuffer);
    tovGlGetIntegerv(GL_FRAMEBUFFER_BINDING, &state.framebuffer);
    // ES 1 has no programs, so program stays 0.
    if (!es1)
        tovGlGetIntegerv(GL_CURRENT_PROGRAM, &state.program);
    // State that exists only from ES 3 on: rasterizer discard, the read framebuffer, the pixel
    // pack buffer and the pack row length.
    if (es3) {
        state.discard = tovGlIsEnabled(kRasterizerDiscard);
        tovGlGetIntegerv(kReadFramebufferBinding, &state.readFramebuffer);
        tovGlGetIntegerv(kPixelPackBufferBinding, &state.packBuffer);
        tovGlGetIntegerv(kPackRowLength, &state.packRowLength);
    }
    return state;
}

// Returns the shader handle straight after compiling; no status is read.
GLuint compile(GLenum type, const char *source) {
    GLuint shader = tovGlCreateShader(type);
    tovGlShaderSource(shader, 1, &source, nullptr);
    tovGlCompileShader(shader);
    return shader;
}

// A program the game leaves in use.
GLuint useSomeProgram() {
    GLuint program = tovGlCreateProgram();
    tovGlAttachShader(program,
                      compile(GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"));
    tovGlAttachShader(program,
                      compile(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }"));
    tovGlLinkProgram(program);
    tovGlUseProgram(program);
    return program;
}

// Whatever the game leaves set when it swaps (a scissor still on, masks, bindings, the pixel
// store), the whole view is the frame, and the game's state is the same afterwards: the frame
// is taken out by a context of the display's own.
TEST_F(GLView, SwapNeitherDependsOnNorChangesTheGamesState) {
    TOV_REQUIRE_EGL();
    struct Case {
        const char *version;
        const char *sampleBuffers; // null: missing
    } cases[] = {{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"3", "1"}};
    for (const Case &c : cases) {
        ASSERT_NE(restart(c.version, c.sampleBuffers, 16, 16), EGL_NO_CONTEXT);
        // es1 and es3 come from the version actually created, not from the setting: 0x101 counts
        // as ES 1, and 0x300 and above as ES 3.
        const bool es1 = tovGLGetInt(TOV_GL_PROP_GLES_VERSION) < 0x200;
        const bool es3 = tovGLGetInt(TOV_GL_PROP_GLES_VERSION) >= 0x300;
        const std::string what = std::string(c.version) + (c.sampleBuffers ? " multisampled" : "");
        GLint target = 0;
        // Records the drawing framebuffer bound at start, which the multisampled row expects back
        // after the swap.
        tovGlGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);

        // A red frame with a green corner drawn through a scissor that stays on.
        tovGlClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        tovGlClear(GL_COLOR_BUFFER_BIT);
        // The scissor stays enabled at 0,0,4,4 through the swap, yet the checks below still find
        // red at 15,15, outside it.
        tovGlEnable(GL_SCISSOR_TEST);
        tovGlScissor(0, 0, 4, 4);
        tovGlClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        tovGlClear(GL_COLOR_BUFFER_BIT);
        // After drawing, state that would alter a copy of the frame: a small viewport, a mask
        // hiding red, blending that keeps the destination, and pack alignment 1.
        tovGlViewport(2, 3, 5, 6);
        tovGlColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
        tovGlDisable(GL_DITHER);
        tovGlEnable(GL_BLEND);
        tovGlBlendFunc(GL_ZERO, GL_ONE);
        tovGlPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!es1) {
            useSomeProgram();
            GLuint renderbuffer = 0, framebuffer = 0;
            tovGlGenRenderbuffers(1, &renderbuffer);
            tovGlBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
            tovGlGenFramebuffers(1, &framebuffer);
            // The game's own framebuffer: for reading only in 3.0, else for everything.
            tovGlBindFramebuffer(es3 ? kReadFramebuffer : GL_FRAMEBUFFER, framebuffer);
        }
        if (es3) {
            GLuint buffer = 0;
            tovGlGenBuffers(1, &buffer);
            tovGlBindBuffer(kPixelPackBuffer, buffer);
            // With a buffer bound to GL_PIXEL_PACK_BUFFER, reads go into that buffer instead of
            // client memory; row length 3 and rasterizer discard change reads and draws further.
            tovGlBufferData(kPixelPackBuffer, 4096, nullptr, kStreamRead);
            tovGlPixelStorei(kPackRowLength, 3);
            tovGlEnable(kRasterizerDiscard);
        }
        // Taken after every change and checked free of errors, so any difference afterwards comes
        // from the swap.
        const GameState before = captureState(es1, es3);
        ASSERT_EQ(tovGlGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;

        ASSERT_EQ(tovEglSwapBuffers(dpy(11), dpy(12)), EGL_TRUE) << what;
        // (1,1) and (3,3) lie in the green 4 x 4 corner, (4,4) lies just outside it, and (10,2)
        // and (15,15) lie in the red rest, up to the far corner of the 16 x 16 view.
        struct Point {
            int32_t x, y;
            uint8_t red, green;
        } points[] = {
            {1, 1, 0, 255}, {3, 3, 0, 255}, {4, 4, 255, 0}, {10, 2, 255, 0}, {15, 15, 255, 0}};
        for (const Point &p : points) {
            uint8_t pixel[4] = {};
            ASSERT_TRUE(tov::host::lastFramePixel(p.x, p.y, pixel)) << what;
            EXPECT_EQ(pixel[0], p.red) << what << " at " << p.x << "," << p.y;
            EXPECT_EQ(pixel[1], p.green) << what << " at " << p.x << "," << p.y;
        }

        GameState after = captureState(es1, es3);
        // In the multisampled row the target is bound for reading as well, replacing the game's
        // read binding; both fields are then copied from before, so that all the rest must still
        // match.
        if (c.sampleBuffers) {
            // The multisample framebuffer is bound again as the drawing target.
            EXPECT_EQ(after.framebuffer, target) << what;
            EXPECT_EQ(after.readFramebuffer, target) << what;
            after.framebuffer = before.framebuffer;
            after.readFramebuffer = before.readFramebuffer;
        }
        EXPECT_TRUE(after == before) << what;
        EXPECT_EQ(tovGlGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
    }
}

TEST_F(GLView, SampleAndStencilSettingsShapeTheFramebuffer) {
    TOV_REQUIRE_EGL();
    // Without EGL_SAMPLE_BUFFERS "1" there are no samples, even with EGL_SAMPLES 8; with it,
    // samples default to 4 or follow EGL_SAMPLES, here 2. A stencil setting of 8 switches the
    // depth format to the packed depth-stencil one.
    struct Case {
        const char *sampleBuffers; // null: missing
        const char *samples;
        const char *stencil;
        int32_t expectedSamples;
        GLenum depthFormat;
    } cases[] = {
        {nullptr, "8", nullptr, 0, GL_DEPTH_COMPONENT24_OES},
        {"0", "8", "0", 0, GL_DEPTH_COMPONENT24_OES},
        {"1", nullptr, nullptr, 4, GL_DEPTH_COMPONENT24_OES},
        {"1", "2", "8", 2, GL_DEPTH24_STENCIL8_OES},
        {nullptr, nullptr, "8", 0, GL_DEPTH24_STENCIL8_OES},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        if (c.sampleBuffers)
            set("GL", "EGL_SAMPLE_BUFFERS", c.sampleBuffers);
        if (c.samples)
            set("GL", "EGL_SAMPLES", c.samples);
        if (c.stencil)
            set("GL", "EGL_STENCIL_SIZE", c.stencil);
        ASSERT_NE(startGame(), EGL_NO_CONTEXT);
        tov::gl::ViewState state = tov::gl::viewState();
        EXPECT_EQ(state.samples, c.expectedSamples);
        EXPECT_EQ(state.depthFormat, c.depthFormat);

        // The drawing target: the multisample framebuffer when there is one.
        GLint bound = 0;
        tovGlGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound),
                  c.expectedSamples ? state.msaaFramebuffer : state.viewFramebuffer);
        GLint depth = 0, stencil = 0;
        // Read on the bound framebuffer, which is the drawing target checked just above.
        tovGlGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                 GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
        tovGlGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                                 GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencil);
        EXPECT_EQ(static_cast<GLuint>(depth), state.depthRenderbuffer);
        // The packed format attaches the same renderbuffer as both depth and stencil; otherwise
        // there is no stencil attachment.
        EXPECT_EQ(static_cast<GLuint>(stencil),
                  c.depthFormat == GL_DEPTH24_STENCIL8_OES ? state.depthRenderbuffer : 0u);
    }
}

TEST_F(GLView, LayoutChangeResizesAtTheNextSwapOnly) {
    TOV_REQUIRE_EGL();
    headless::setDrawableSize(40, 30);
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // framebufferBuilds counts rebuilds of the view framebuffer; plain swaps at an unchanged size
    // must not add to it.
    int32_t builds = tov::gl::viewState().framebufferBuilds;
    for (int i = 0; i < 3; ++i)
        tovEglSwapBuffers(dpy(11), dpy(12));
    EXPECT_EQ(tov::gl::viewState().framebufferBuilds, builds) << "not rebuilt per frame";

    headless::setDrawableSize(30, 40);
    // The request only marks the resize: the backing stays 40 wide until the next swap, which
    // rebuilds once at 30 x 40.
    tov::gl::requestResizeUpdate();
    EXPECT_EQ(tov::gl::viewState().backingWidth, 40);
    tovEglSwapBuffers(dpy(11), dpy(12));
    EXPECT_EQ(tov::gl::viewState().backingWidth, 30);
    EXPECT_EQ(tov::gl::viewState().backingHeight, 40);
    EXPECT_EQ(tov::gl::viewState().framebufferBuilds, builds + 1);

    tovGlClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    tovGlClear(GL_COLOR_BUFFER_BIT);
    tovEglSwapBuffers(dpy(11), dpy(12));
    int32_t width = 0, height = 0;
    tov::host::lastFrameSize(&width, &height);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 40);
    uint8_t pixel[4] = {};
    // (29, 39) is the far corner of the new 30 x 40 frame, so the red clear covers the whole
    // resized view.
    ASSERT_TRUE(tov::host::lastFramePixel(29, 39, pixel));
    EXPECT_EQ(pixel[0], 255);
}

// Counters for the view hooks; the captureless lambdas reach them as globals, and the test zeroes
// them first because they outlive each test.
std::atomic<int> g_loadScreenDone{0};
std::atomic<int> g_shown{0};
std::atomic<int> g_added{0};
std::atomic<int> g_removed{0};

TEST_F(GLView, FirstFrameEndsTheLoadScreenAndAHiddenViewIsShownAgain) {
    TOV_REQUIRE_EGL();
    g_loadScreenDone = g_shown = g_added = g_removed = 0;
    // The hooks in order are view added, view removed, view shown and load screen done; each
    // lambda bumps its own counter.
    tov::gl::viewHooks() = {[] { ++g_added; }, [] { ++g_removed; }, [] { ++g_shown; },
                            [] { ++g_loadScreenDone; }};
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // Starting the game adds the view once.
    EXPECT_EQ(g_added.load(), 1);
    for (int i = 0; i < 3; ++i)
        tovEglSwapBuffers(dpy(11), dpy(12));
    // Three swaps end the load screen only once, and a visible view is not shown again.
    EXPECT_EQ(g_loadScreenDone.load(), 1);
    EXPECT_EQ(g_shown.load(), 0);
    // After hiding, two swaps show the view once, not once per swap.
    tov::gl::setViewHidden(true);
    tovEglSwapBuffers(dpy(11), dpy(12));
    tovEglSwapBuffers(dpy(11), dpy(12));
    EXPECT_EQ(g_shown.load(), 1);

    // Terminate removes the view.
    EXPECT_EQ(tovEglTerminate(dpy(11)), EGL_TRUE);
    EXPECT_EQ(g_removed.load(), 1);
}

TEST_F(GLView, TerminateEndsGLAndAContextCanBeMadeAgain) {
    TOV_REQUIRE_EGL();
    EGLContext first = startGame();
    ASSERT_NE(first, EGL_NO_CONTEXT);
    EXPECT_EQ(tovEglGetCurrentContext(), first);
    // started is 1 while GL runs; terminate clears it, ends the view and drops the current
    // context.
    EXPECT_EQ(g_tovGLGlobals.started.load(), 1);
    EXPECT_EQ(tovEglTerminate(dpy(11)), EGL_TRUE);
    EXPECT_EQ(g_tovGLGlobals.started.load(), 0);
    EXPECT_FALSE(tov::gl::viewState().created);
    EXPECT_EQ(tovEglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(tovEglSwapBuffers(dpy(11), dpy(12)), EGL_TRUE) << "nothing to present, no crash";

    // startGame works again after terminate, and the blue clear reaches pixel (0, 0) of the new
    // frame.
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    tovGlClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    tovGlClear(GL_COLOR_BUFFER_BIT);
    tovEglSwapBuffers(dpy(11), dpy(12));
    uint8_t pixel[4] = {};
    ASSERT_TRUE(tov::host::lastFramePixel(0, 0, pixel));
    EXPECT_EQ(pixel[2], 255);
}

// The game's thread ends while the UI thread has ended GL on the application's terminate
// notice: the context goes without error once the game's thread lets it go.
TEST_F(GLView, EndingOnTheUIThreadWhileTheGameHoldsTheContext) {
    TOV_REQUIRE_EGL();
    ASSERT_NE(startGame(), EGL_NO_CONTEXT);
    // The terminating flag marks the application's terminate notice, under which tovGL_end_real on
    // another thread ends GL.
    g_tovDeviceGlobals.terminating.store(1);
    std::thread ui([] { tovGL_end_real(); });
    ui.join();
    EXPECT_EQ(g_tovGLGlobals.started.load(), 0);
    // The game thread's own end then releases the context; the flag is cleared before the
    // fixture's TearDown calls tovGL_end again.
    tovGL_end();
    g_tovDeviceGlobals.terminating.store(0);
    EXPECT_FALSE(tov::gl::viewState().created);
}

} // namespace
