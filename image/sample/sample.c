/* The sample game: a short tour of what a game does with the loader, and an example to start
 * from. It reads its configuration and a file, greets with the software surface and the debug
 * font, plays a short tone through the Sound module, then draws a GL scene: a turning square
 * that follows the pointer or a touch, on a background that changes colour at each key press.
 * It ends after its run time, or earlier when the window is closed. What it does goes to the
 * Debug module's log (standard error). Headless it takes the same path. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tov/tov.h"

/* ---- Saying what happens: a log line from a format with %d (int) and %s (text). */

static void say(const char *format, ...) {
    char line[256];
    size_t n = 0;
    va_list arguments;
    va_start(arguments, format);
    for (const char *f = format; *f && n < sizeof line - 1; ++f) {
        if (*f != '%' || (f[1] != 'd' && f[1] != 's')) {
            line[n++] = *f;
            continue;
        }
        char digits[12];
        const char *text = digits;
        if (*++f == 's') {
            text = va_arg(arguments, const char *);
        } else {
            int value = va_arg(arguments, int);
            unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
            char *p = digits + sizeof digits;
            *--p = '\0';
            do
                *--p = (char)('0' + magnitude % 10);
            while (magnitude /= 10);
            if (value < 0)
                *--p = '-';
            text = p;
        }
        while (*text && n < sizeof line - 1)
            line[n++] = *text++;
    }
    va_end(arguments);
    line[n] = '\0';
    tovDebugOutputString(line);
}

/* ---- Settings of group SAMPLE (sample.icf, embedded in the image) and a file of rom://. */

static int32_t setting(const char *key, int32_t fallback) {
    int32_t value;
    return tovConfigGetInt("SAMPLE", key, &value) == TOV_RESULT_SUCCESS ? value : fallback;
}

/* The file's first line, in a block of the game heap; null when it can't be read. */
static char *readFirstLine(const char *path) {
    tovFile *file = tovFileOpen(path, "rb");
    if (!file)
        return NULL;
    int32_t size = tovFileGetSize(file);
    char *text = size >= 0 ? tovMalloc(size + 1) : NULL;
    if (text) {
        uint32_t got = tovFileRead(text, 1, (uint32_t)size, file);
        text[got] = '\0';
        for (char *p = text; *p; ++p)
            if (*p == '\n' || *p == '\r')
                *p = '\0';
    }
    tovFileClose(file);
    return text;
}

static int quitting(void) {
    return tovDeviceCheckQuitRequest();
}

/* ---- The title card: the software surface, a 32-bit pixel (0xRRGGBB) each, and text drawn on
 * it with the debug font. */

enum { kTitleBackground = 0x183050, kSquareColour = 0xF0C040 };

static void drawTitleCard(const char *greeting) {
    tovSurfaceSetup(TOV_SURFACE_PIXEL_TYPE_RGB888_32, 0, NULL, TOV_SURFACE_BLIT_DIR_NORMAL);
    const int32_t width = tovSurfaceGetInt(TOV_SURFACE_WIDTH);
    const int32_t height = tovSurfaceGetInt(TOV_SURFACE_HEIGHT);
    const int32_t pitch = tovSurfaceGetInt(TOV_SURFACE_PITCH);
    uint8_t *pixels = (uint8_t *)tovSurfacePtr();
    for (int32_t y = 0; y < height; ++y) {
        uint32_t *row = (uint32_t *)(pixels + y * pitch);
        for (int32_t x = 0; x < width; ++x)
            row[x] = kTitleBackground;
    }
    tovDebugSetInt(TOV_DEBUG_FONT_SCALE, 2);
    tovDebugPrint(16, 24, "`xf0c040The tov loader sample", 1);
    tovDebugPrint(16, 64, greeting, 1);
    tovDebugPrint(
        16, 120, "Next: press or touch to move\nthe square, press a key to\nchange the colour.", 1);
    tovSurfaceShow();
}

/* Shown again at every frame: a show that applies a change of the screen's size shows nothing
 * and sets the surface up again. */
static void showTitleCard(int32_t ms, int32_t frameMs, const char *greeting) {
    say("sample: drawing with the Surface module and the debug font for %d ms", (int)ms);
    for (uint64_t start = tovTimerGetMs(); !quitting() && tovTimerGetMs() - start < (uint64_t)ms;) {
        drawTitleCard(greeting);
        tovDeviceYield(frameMs);
    }
}

/* ---- Sound: a quarter of a second of a fading triangle wave at 660 Hz, 16-bit mono at the
 * channels' rate. */

static int16_t g_tone[16384];

static void playTone(void) {
    const int32_t rate = tovSoundGetInt(TOV_SOUND_DEFAULT_FREQ);
    int32_t count = rate / 4;
    if (count > (int32_t)(sizeof g_tone / sizeof g_tone[0]))
        count = (int32_t)(sizeof g_tone / sizeof g_tone[0]);
    if (rate <= 0 || count <= 0)
        return;
    const uint32_t step = (uint32_t)(660.0 * 65536.0 * 65536.0 / rate);
    uint32_t phase = 0;
    for (int32_t i = 0; i < count; ++i, phase += step) {
        /* The phase's top bits make a triangle from -1 to 1; the volume falls to 0. */
        const int32_t ramp = (int32_t)(phase >> 16); /* 0 .. 65535 */
        const int32_t triangle = ramp < 32768 ? ramp * 2 - 32768 : 98303 - ramp * 2;
        g_tone[i] = (int16_t)(triangle / 4 * (count - i) / count);
    }
    const int32_t channel = tovSoundGetFreeChannel();
    if (channel >= 0 && tovSoundChannelPlay(channel, g_tone, count, 1, 0) == TOV_RESULT_SUCCESS)
        say("sample: playing a short tone on sound channel %d", (int)channel);
}

/* ---- The GL scene: OpenGL ES 2 through the loader's EGL. */

static const char kVertexShader[] =
    "attribute vec2 corner;\n"
    "uniform vec2 centre;\n"
    "uniform vec2 size;\n"
    "uniform float angle;\n"
    "void main() {\n"
    "    vec2 turned = vec2(corner.x * cos(angle) - corner.y * sin(angle),\n"
    "                       corner.x * sin(angle) + corner.y * cos(angle));\n"
    "    gl_Position = vec4(centre + turned * size, 0.0, 1.0);\n"
    "}\n";
static const char kFragmentShader[] = "precision mediump float;\n"
                                      "uniform vec3 colour;\n"
                                      "void main() { gl_FragColor = vec4(colour, 1.0); }\n";
static const GLfloat kCorners[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
static const uint32_t kBackgrounds[] = {0x203050, 0x502030, 0x205030, 0x404040};
static const char *const kBackgroundNames[] = {"blue", "red", "green", "grey"};

struct Scene {
    EGLDisplay display;
    EGLSurface surface;
    GLuint program;
    GLint centre, size, angle, colour;
    int32_t width, height; /* pixels */
    float x, y;            /* the square's centre, pixels from the top left */
    float targetX, targetY;
    uint32_t background;
};

static GLuint compile(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    return shader;
}

static int startScene(struct Scene *scene) {
    scene->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLConfig config;
    EGLint count = 0;
    if (!eglInitialize(scene->display, NULL, NULL) ||
        !eglChooseConfig(scene->display, NULL, &config, 1, &count) || count != 1)
        return 0;
    scene->surface = eglCreateWindowSurface(scene->display, config, tovGLGetNativeWindow(), NULL);
    EGLContext context = eglCreateContext(scene->display, config, EGL_NO_CONTEXT, NULL);
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(scene->display, scene->surface, scene->surface, context))
        return 0;
    EGLint width = 0, height = 0;
    eglQuerySurface(scene->display, scene->surface, EGL_WIDTH, &width);
    eglQuerySurface(scene->display, scene->surface, EGL_HEIGHT, &height);
    scene->width = width;
    scene->height = height;
    scene->x = scene->targetX = (float)width / 2;
    scene->y = scene->targetY = (float)height / 2;

    scene->program = glCreateProgram();
    glAttachShader(scene->program, compile(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(scene->program, compile(GL_FRAGMENT_SHADER, kFragmentShader));
    glBindAttribLocation(scene->program, 0, "corner");
    glLinkProgram(scene->program);
    GLint linked = 0;
    glGetProgramiv(scene->program, GL_LINK_STATUS, &linked);
    if (!linked)
        return 0;
    glUseProgram(scene->program);
    scene->centre = glGetUniformLocation(scene->program, "centre");
    scene->size = glGetUniformLocation(scene->program, "size");
    scene->angle = glGetUniformLocation(scene->program, "angle");
    scene->colour = glGetUniformLocation(scene->program, "colour");
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
    glEnableVertexAttribArray(0);
    glViewport(0, 0, width, height);
    say("sample: GL started, drawing %d x %d pixels", (int)width, (int)height);
    return 1;
}

static void drawScene(const struct Scene *scene, uint64_t ms) {
    const uint32_t b = kBackgrounds[scene->background];
    glClearColor((float)(b >> 16) / 255, (float)(b >> 8 & 0xFF) / 255, (float)(b & 0xFF) / 255,
                 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    /* The square is 100 pixels wide whatever the screen's shape; clip space runs -1 to 1. */
    glUniform2f(scene->centre, scene->x / (float)scene->width * 2 - 1,
                1 - scene->y / (float)scene->height * 2);
    glUniform2f(scene->size, 50.0f * 2 / (float)scene->width, 50.0f * 2 / (float)scene->height);
    glUniform1f(scene->angle, (float)(ms % 6283) / 1000.0f);
    glUniform3f(scene->colour, (float)(kSquareColour >> 16) / 255,
                (float)(kSquareColour >> 8 & 0xFF) / 255, (float)(kSquareColour & 0xFF) / 255);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    eglSwapBuffers(scene->display, scene->surface);
}

/* One frame of input: the keys and the pointer, latched by their updates. */
static void handleInput(struct Scene *scene) {
    tovKeyboardUpdate();
    tovPointerUpdate();
    const int32_t key = tovKeyboardAnyKey();
    if (key) {
        scene->background =
            (scene->background + 1) % (sizeof kBackgrounds / sizeof kBackgrounds[0]);
        say("sample: key %d pressed, the background is %s now", (int)key,
            kBackgroundNames[scene->background]);
        playTone();
    }
    /* Button 0 is the mouse's left button or the first touch. Its state's bit 0 is "down" and
     * bit 1 "pressed since the last update": a quick click is pressed and released within one
     * frame. */
    const int32_t button = tovPointerGetState(0);
    if (button & 3) {
        scene->targetX = (float)tovPointerGetX();
        scene->targetY = (float)tovPointerGetY();
    }
    if (button & 2)
        say("sample: pressed at %d %d, the square follows", (int)tovPointerGetX(),
            (int)tovPointerGetY());
    /* A fifth of the way there at each frame. */
    scene->x += (scene->targetX - scene->x) / 5;
    scene->y += (scene->targetY - scene->y) / 5;
}

static int32_t runScene(int32_t ms, int32_t frameMs) {
    struct Scene scene = {0};
    if (!startScene(&scene)) {
        say("sample: GL is not available here");
        return 0;
    }
    playTone();
    int32_t frames = 0;
    for (uint64_t start = tovTimerGetMs(); !quitting() && tovTimerGetMs() - start < (uint64_t)ms;
         ++frames) {
        handleInput(&scene);
        drawScene(&scene, tovTimerGetMs() - start);
        tovDeviceYield(frameMs);
    }
    eglTerminate(scene.display);
    return frames;
}

int main(void) {
    say("sample: started");
    char greeting[TOV_CONFIG_STRING_SIZE];
    if (tovConfigGetString("SAMPLE", "Greeting", greeting) != TOV_RESULT_SUCCESS)
        greeting[0] = '\0';
    say("sample: %s", greeting);
    char *line = readFirstLine("rom://sample.txt");
    say("sample: sample.txt says \"%s\"", line ? line : "(missing)");
    tovFree(line);

    const int32_t runMs = setting("RunMs", 10000);
    const int32_t titleMs = setting("TitleMs", 2000);
    const int32_t frameMs = setting("FrameMs", 16);
    /* The title card lasts within the run: a run shorter than the card ends with it. */
    const int32_t cardMs = titleMs < runMs ? titleMs : runMs;
    showTitleCard(cardMs, frameMs, greeting);
    /* Asked to quit during the title card (the window was closed), the sample ends at once: the
     * loader waits only so long for a game to end. */
    int32_t frames = 0;
    if (!quitting()) {
        say("sample: now the GL scene");
        frames = runScene(runMs - cardMs, frameMs);
    }

    const int32_t exitCode = setting("ExitCode", 0);
    say("sample: %d GL frames drawn, %s; exit code %d", (int)frames,
        quitting() ? "asked to quit (the window was closed)" : "time is up", (int)exitCode);
    return exitCode;
}
