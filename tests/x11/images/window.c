/* The window tests' game: draws known frames through the real window in steps, moving to the
 * next step at each key press, and says what it does and what reaches it. Group X11, key Mode
 * chooses the run: gl (software and GL frames in turn, with GL state left set at every swap),
 * surface (a software frame with debug text, then pointer and keys), launch (a frame only
 * after a key, so that the launch image shows first), text (two requests for a line of
 * text), dialog (two alerts, waiting for their buttons) or open (a web address opened). */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "../../images/say.h"
#include "tov/tov.h"

static volatile int g_keys;

static int32_t onKey(void *systemData, void *userData) {
    const tovKeyboardKeyEvent *event = (const tovKeyboardKeyEvent *)systemData;
    (void)userData;
    say('s', "x11: key ", 'd', event->key, 's', event->pressed ? " down" : " up", 0);
    if (event->pressed)
        ++g_keys;
    return 0;
}

static int32_t onButton(void *systemData, void *userData) {
    const tovPointerButtonEvent *event = (const tovPointerButtonEvent *)systemData;
    (void)userData;
    say('s', "x11: button ", 'd', event->button, 's', event->pressed ? " down" : " up", 's', " at ",
        'd', event->x, 's', " ", 'd', event->y, 0);
    return 0;
}

/* The frame drawn again and again until a key is pressed; 0 when the run was asked to quit
 * first. The game waits as long as the test takes: the test bounds a hang, not the game. */
typedef void (*DrawFrame)(uint32_t colour);

static int showUntilKey(int step, DrawFrame draw, uint32_t colour) {
    const int keys = g_keys;
    say('s', "x11: step ", 'd', step, 0);
    while (g_keys == keys) {
        if (tovDeviceCheckQuitRequest()) {
            say('s', "x11: no key for step ", 'd', step, 0);
            return 0;
        }
        draw(colour);
        tovDeviceYield(16);
    }
    return 1;
}

/* ---- The software surface: 32-bit pixels, 0xRRGGBB. */

static void fillSurface(uint32_t colour) {
    tovSurfaceSetup(TOV_SURFACE_PIXEL_TYPE_RGB888_32, 0, NULL, TOV_SURFACE_BLIT_DIR_NORMAL);
    const int32_t width = tovSurfaceGetInt(TOV_SURFACE_WIDTH);
    const int32_t height = tovSurfaceGetInt(TOV_SURFACE_HEIGHT);
    const int32_t pitch = tovSurfaceGetInt(TOV_SURFACE_PITCH);
    uint8_t *pixels = (uint8_t *)tovSurfacePtr();
    for (int32_t y = 0; y < height; ++y) {
        uint32_t *row = (uint32_t *)(pixels + y * pitch);
        for (int32_t x = 0; x < width; ++x)
            row[x] = colour;
    }
}

static void showSurface(uint32_t colour) {
    fillSurface(colour);
    tovSurfaceShow();
}

/* The background with a line of debug text at (20, 40) in white, twice the usual size. */
static void showSurfaceWithText(uint32_t colour) {
    fillSurface(colour);
    tovDebugSetInt(TOV_DEBUG_FONT_SCALE, 2);
    tovDebugPrint(20, 40, "HELLO ####", 0);
    tovSurfaceShow();
}

/* ---- GL: a frame of one colour with a white corner drawn through a scissor, swapped with the
 * scissor, a colour mask and a viewport still set, as a game may leave them. */

static EGLDisplay g_display;
static EGLSurface g_surface;

static int startGL(void) {
    g_display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLConfig config = EGL_NO_CONTEXT;
    EGLint count = 0;
    if (!eglInitialize(g_display, NULL, NULL) ||
        !eglChooseConfig(g_display, NULL, &config, 1, &count))
        return 0;
    g_surface = eglCreateWindowSurface(g_display, config, tovGLGetNativeWindow(), NULL);
    EGLContext context = eglCreateContext(g_display, config, EGL_NO_CONTEXT, NULL);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(g_display, g_surface, g_surface, context))
        return 0;
    EGLint width = 0, height = 0;
    eglQuerySurface(g_display, g_surface, EGL_WIDTH, &width);
    eglQuerySurface(g_display, g_surface, EGL_HEIGHT, &height);
    say('s', "x11: surface ", 'd', width, 's', " x ", 'd', height, 0);
    return 1;
}

static void swapGL(uint32_t colour) {
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor((float)(colour >> 16 & 0xFF) / 255.0f, (float)(colour >> 8 & 0xFF) / 255.0f,
                 (float)(colour & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 32, 32);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    glViewport(5, 7, 11, 13);
    eglSwapBuffers(g_display, g_surface);
}

/* ---- Screenshots of the test extension: the frame last shown, at a few points. */

static tovWord g_test[TOV_TEST_ENTRY_COUNT];

/* Looked up at the start, as a test program does: GL's frames are kept from then on. */
static int lookUpTestExtension(void) {
    return tovExtGet("tovTest", g_test, sizeof g_test) == TOV_RESULT_SUCCESS;
}

static void screenshot(const char *what) {
    const tovWord *table = g_test;
    if (!table[TOV_TEST_TAKE_SCREENSHOT]) {
        say('s', "x11: no test extension", 0);
        return;
    }
    tovTestScreenShot *(*take)(void) =
        (tovTestScreenShot * (*)(void)) table[TOV_TEST_TAKE_SCREENSHOT];
    void (*release)(tovTestScreenShot *) =
        (void (*)(tovTestScreenShot *))table[TOV_TEST_RELEASE_SCREENSHOT];
    tovTestScreenShot *shot = take();
    if (!shot) {
        say('s', "x11: no screenshot", 0);
        return;
    }
    static const int points[][2] = {{5, 5}, {100, 200}, {300, 600}};
    for (size_t i = 0; i < sizeof points / sizeof points[0]; ++i) {
        const int x = points[i][0], y = points[i][1];
        uint32_t value = 0;
        if (x < shot->width && y < shot->height) {
            const uint8_t *bgr = shot->pixels + ((size_t)y * (size_t)shot->width + (size_t)x) * 3;
            value = (uint32_t)bgr[2] << 16 | (uint32_t)bgr[1] << 8 | bgr[0];
        }
        say('s', "x11: screenshot ", 's', what, 's', " ", 'd', x, 's', " ", 'd', y, 's', " ", 'c',
            value, 0);
    }
    say('s', "x11: screenshot ", 's', what, 's', " size ", 'd', shot->width, 's', " x ", 'd',
        shot->height, 0);
    release(shot);
}

/* ---- The runs. */

static int runGL(void) {
    if (!showUntilKey(1, showSurface, 0x2040A0u))
        return 1;
    if (!startGL()) {
        say('s', "x11: GL unavailable", 0);
        return 1;
    }
    static const uint32_t colours[] = {0xFF0000u, 0x0000FFu, 0x00C000u};
    int step = 2;
    for (size_t i = 0; i < 2; ++i)
        if (!showUntilKey(step++, swapGL, colours[i]))
            return 1;
    screenshot("gl");
    /* The software surface hides the GL view until GL's next frame. */
    if (!showUntilKey(step++, showSurface, 0xA0A020u) || !showUntilKey(step++, swapGL, colours[2]))
        return 1;
    eglTerminate(g_display);
    return 0;
}

static int runSurface(void) {
    tovPointerRegister(TOV_POINTER_EVENT_BUTTON, onButton, NULL);
    if (!showUntilKey(1, showSurfaceWithText, 0x203080u))
        return 1;
    screenshot("surface");
    /* Pointer and keys arrive until the second key. */
    int ok = showUntilKey(2, showSurfaceWithText, 0x203080u);
    tovPointerUnRegister(TOV_POINTER_EVENT_BUTTON, onButton);
    return ok ? 0 : 1;
}

static int runLaunch(void) {
    const int keys = g_keys;
    say('s', "x11: waiting", 0);
    while (g_keys == keys) {
        if (tovDeviceCheckQuitRequest())
            return 1;
        tovDeviceYield(16);
    }
    return showUntilKey(1, showSurface, 0x30A050u) ? 0 : 1;
}

/* Two lines of text from the player, asked once a frame is on show. */
static int runText(void) {
    showSurface(0x30A050u);
    tovWord t[2];
    if (tovExtGet("tovOSReadString", t, sizeof t) != TOV_RESULT_SUCCESS) {
        say('s', "x11: no text entry", 0);
        return 1;
    }
    say('s', "x11: asking for text", 0);
    for (int i = 0; i < 2; ++i) {
        const char *text = ((const char *(*)(const char *, int32_t))t[0])("Your name?", 0);
        say('s', "x11: text ", 's', text ? "[" : "none", 's', text ? text : "", 's',
            text ? "]" : "", 0);
    }
    return 0;
}

/* Two alerts of the Dialog extension, each press said as it comes back. The entries of its
 * table used here, in tov_dialog.h's order. */
enum { DIALOG_REGISTER = 2, DIALOG_ALERT_BOX = 4, DIALOG_ENTRIES = 5 };

static volatile int g_answers;

static int32_t onAlertButton(void *systemData, void *userData) {
    const tovDialogButtonEvent *event = (const tovDialogButtonEvent *)systemData;
    (void)userData;
    say('s', "x11: alert ", 'd', event->id, 's', " button ", 'd', event->button, 0);
    ++g_answers;
    return 0;
}

static int runDialog(void) {
    tovWord d[DIALOG_ENTRIES];
    if (tovExtGet("tovDialog", d, sizeof d) != TOV_RESULT_SUCCESS) {
        say('s', "x11: no dialog extension", 0);
        return 1;
    }
    ((tovResult(*)(int32_t, tovCallbackFn, void *))d[DIALOG_REGISTER])(TOV_DIALOG_CALLBACK_BUTTON,
                                                                       onAlertButton, NULL);
    tovResult (*alert)(const tovDialogAlertInfo *) =
        (tovResult(*)(const tovDialogAlertInfo *))d[DIALOG_ALERT_BOX];
    const tovDialogAlertInfo question = {"Greet once more?", "Question", {"Yes", "No", NULL}, 7};
    const tovDialogAlertInfo notice = {"Saved.", "Notice", {"OK", NULL, NULL}, -3};
    alert(&question);
    alert(&notice);
    while (g_answers < 2) {
        if (tovDeviceCheckQuitRequest()) {
            say('s', "x11: no answer", 0);
            return 1;
        }
        tovDeviceYield(16);
    }
    return 0;
}

/* A web address opened by the desktop. */
static int runOpen(void) {
    tovWord e[1];
    if (tovExtGet("tovOSExec", e, sizeof e) != TOV_RESULT_SUCCESS) {
        say('s', "x11: no URL opener", 0);
        return 1;
    }
    const tovResult opened = ((tovResult(*)(const char *, uint8_t))e[0])("https://example.org/", 0);
    say('s', "x11: opened ", 'd', (int)opened, 0);
    return 0;
}

int main(void) {
    char mode[TOV_CONFIG_STRING_SIZE];
    if (tovConfigGetString("X11", "Mode", mode) != TOV_RESULT_SUCCESS)
        mode[0] = '\0';
    tovKeyboardRegister(TOV_KEYBOARD_EVENT_KEY, onKey, NULL);
    if (!lookUpTestExtension())
        say('s', "x11: no test extension", 0);
    int result = 1;
    if (streq(mode, "gl"))
        result = runGL();
    else if (streq(mode, "surface"))
        result = runSurface();
    else if (streq(mode, "launch"))
        result = runLaunch();
    else if (streq(mode, "text"))
        result = runText();
    else if (streq(mode, "dialog"))
        result = runDialog();
    else if (streq(mode, "open"))
        result = runOpen();
    else
        say('s', "x11: no mode", 0);
    tovKeyboardUnRegister(TOV_KEYBOARD_EVENT_KEY, onKey);
    say('s', "x11: done ", 'd', result, 0);
    return result;
}
