/* The end-to-end tests' second game: calls one loader module through its imports, as a game
 * does, and prints what came back. Group PROBE, key Mode chooses the module: gl, float,
 * compression, surface, sound or socket. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tov/tov.h"

static void appendText(char *line, size_t *n, size_t size, const char *text) {
    while (*text && *n < size - 1)
        line[(*n)++] = *text++;
}

/* Writes one log line from pairs of a kind and a value: 's' text, 'd' int, 'x' 64-bit word in
 * hexadecimal; kind 0 ends the line. */
static void say(int kind, ...) {
    char line[320];
    size_t n = 0;
    va_list arguments;
    va_start(arguments, kind);
    for (; kind; kind = va_arg(arguments, int)) {
        char digits[24];
        char *p = digits + sizeof digits;
        *--p = '\0';
        if (kind == 's') {
            appendText(line, &n, sizeof line, va_arg(arguments, const char *));
            continue;
        }
        if (kind == 'x') {
            uint64_t word = va_arg(arguments, uint64_t);
            for (int i = 0; i < 16; ++i, word >>= 4)
                *--p = "0123456789abcdef"[word & 15];
        } else {
            int value = va_arg(arguments, int);
            unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
            do
                *--p = (char)('0' + magnitude % 10);
            while (magnitude /= 10);
            if (value < 0)
                *--p = '-';
        }
        appendText(line, &n, sizeof line, p);
    }
    va_end(arguments);
    line[n] = '\0';
    tovDebugOutputString(line);
}

static int streq(const char *a, const char *b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

/* Yields until *flag is set or ten seconds have gone. */
static int waitFor(volatile int *flag) {
    for (uint64_t start = tovTimerGetMs(); !*flag && tovTimerGetMs() - start < 10000;)
        tovDeviceYield(5);
    return *flag;
}

/* Clears the GL view to a colour with a different value in every channel, reads one pixel
 * back and presents the frame. */
static void runGL(void) {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLConfig config = EGL_NO_CONTEXT;
    EGLint count = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL) ||
        !eglChooseConfig(display, NULL, &config, 1, &count) || count != 1) {
        say('s', "gl: unavailable", 0);
        return;
    }
    EGLSurface surface = eglCreateWindowSurface(display, config, tovGLGetNativeWindow(), NULL);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, NULL);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, surface, surface, context)) {
        say('s', "gl: unavailable", 0);
        return;
    }
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {1, 2, 3, 4};
    glReadPixels(7, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    say('s', "gl: pixel ", 'd', pixel[0], 's', " ", 'd', pixel[1], 's', " ", 'd', pixel[2], 's',
        " ", 'd', pixel[3], 0);
    say('s', "gl: error ", 'd', (int)glGetError(), 0);
    say('s', "gl: swap ", 'd', (int)eglSwapBuffers(display, surface), 0);
    say('s', "gl: terminate ", 'd', (int)eglTerminate(display), 0);
}

/* A floating-point result of an extension entry, bit for bit. */
static void runFloat(void) {
    tovWord table[4];
    if (tovExtGet("tovFfmpeg", table, sizeof table) != TOV_RESULT_SUCCESS) {
        say('s', "float: no extension", 0);
        return;
    }
    double (*frameRate)(void) = (double (*)(void))table[2];
    union {
        double value;
        uint64_t bits;
    } rate;
    rate.value = frameRate();
    say('s', "float: frame rate bits ", 'x', rate.bits, 0);
    say('s', "float: frame rate x1000 ", 'd', (int)(rate.value * 1000.0), 0);
}

/* 174 bytes of text, compressed with zlib. */
static const uint8_t kZlib[] = {0x78, 0xda, 0x2b, 0xc9, 0x28, 0xca, 0x2f, 0x4d, 0xcf, 0x50, 0x28,
                                0xc9, 0x48, 0x55, 0x28, 0x4b, 0xcd, 0x4b, 0x4d, 0x2d, 0x2a, 0x56,
                                0x48, 0xcc, 0x4b, 0x51, 0x48, 0x4a, 0x4c, 0xce, 0xb6, 0x52, 0xa8,
                                0xca, 0xc9, 0x4c, 0x52, 0xc8, 0xcc, 0x2b, 0xce, 0x4c, 0x49, 0x05,
                                0xab, 0x48, 0x4f, 0xcc, 0x4d, 0x55, 0xc8, 0xcc, 0x4d, 0x4c, 0x4f,
                                0xd5, 0x03, 0xf2, 0xe9, 0xaf, 0x13, 0x00, 0x79, 0x26, 0x3e, 0x14};

struct Source {
    uint32_t at;
    int calls;
};

static int32_t readSource(tovCompressionReadRequest *request, void *userData) {
    struct Source *source = (struct Source *)userData;
    uint32_t left = (uint32_t)sizeof kZlib - source->at;
    uint32_t size = request->size < left ? request->size : left;
    for (uint32_t i = 0; i < size; ++i)
        ((uint8_t *)request->destination)[i] = kZlib[source->at + i];
    source->at += size;
    ++source->calls;
    return (int32_t)size;
}

/* The same block in one call and as a stream read in small pieces. */
static void runCompression(void) {
    static char text[256];
    void *destination = text;
    uint32_t length = sizeof text - 1;
    tovResult result =
        tovCompressionDecomp(kZlib, sizeof kZlib, &destination, &length, TOV_COMPRESSION_ZLIB);
    text[length < sizeof text ? length : 0] = '\0';
    say('s', "compression: one call ", 'd', (int)result, 's', " length ", 'd', (int)length, 0);
    say('s', "compression: text [", 's', text, 's', "]", 0);

    struct Source source = {0, 0};
    int32_t handle = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, readSource, &source);
    uint32_t total = 0;
    int reads = 0;
    for (;;) {
        uint32_t piece = 7;
        if (tovCompressionDecompRead(handle, text + total, &piece) != TOV_RESULT_SUCCESS) {
            say('s', "compression: read failed, error ", 'd', (int)tovCompressionGetError(), 0);
            break;
        }
        if (piece == 0)
            break;
        total += piece;
        ++reads;
        if (total > sizeof text - 8)
            break;
    }
    text[total] = '\0';
    say('s', "compression: stream handle valid ", 'd', handle >= 1 && handle <= 4, 's', " length ",
        'd', (int)total, 's', " reads ", 'd', reads, 's', " callbacks ", 'd', source.calls > 0, 0);
    say('s', "compression: stream text [", 's', text, 's', "]", 0);
    say('s', "compression: final ", 'd', (int)tovCompressionDecompFinal(handle), 0);
}

static uint32_t g_devicePixel;
static int g_deviceBytes;

/* Before each copy to the device surface: the device surface still holds the last frame. */
static int32_t onCopyup(void *systemData, void *userData) {
    const tovSurfaceCopyupEvent *event = (const tovSurfaceCopyupEvent *)systemData;
    const int *where = (const int *)userData;
    const tovSurfaceInfo *device = &event->destination;
    g_deviceBytes = (int)TOV_SURFACE_PIXEL_BYTES(device->pixelType);
    const uint8_t *row = (const uint8_t *)device->pixels + where[1] * device->pitch;
    uint32_t value = 0;
    for (int i = 0; i < g_deviceBytes; ++i)
        value |= (uint32_t)row[where[0] * g_deviceBytes + i] << (8 * i);
    g_devicePixel = value;
    return 0;
}

/* Draws an 8 x 4 corner with one pixel set, into the surface as it is now set up. */
static void drawCorner(const int *where, uint16_t colour) {
    int32_t pitch = tovSurfaceGetInt(TOV_SURFACE_PITCH);
    uint8_t *pixels = (uint8_t *)tovSurfacePtr();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint16_t value = x == where[0] && y == where[1] ? colour : 0;
            pixels[y * pitch + x * 2] = (uint8_t)value;
            pixels[y * pitch + x * 2 + 1] = (uint8_t)(value >> 8);
        }
    tovSurfaceInvalidate(0, 0, 8, 4);
}

/* A 16-bit game surface with one pixel set, shown until two frames in a row reach the device
 * (a show that applies a change of the device size instead sets the surface up again, and the
 * game draws again): the second copy-up finds the first frame's pixel in the device's own
 * format. */
static void runSurface(void) {
    static const int where[2] = {3, 2};
    say('s', "surface: setup ", 'd',
        (int)tovSurfaceSetup(TOV_SURFACE_PIXEL_TYPE_RGB565, 0, NULL, TOV_SURFACE_BLIT_DIR_NORMAL),
        0);
    int32_t width = tovSurfaceGetInt(TOV_SURFACE_WIDTH);
    int32_t pitch = tovSurfaceGetInt(TOV_SURFACE_PITCH);
    say('s', "surface: type ", 'x', (uint64_t)tovSurfaceGetInt(TOV_SURFACE_PIXEL_TYPE), 's',
        " pitch at least a row ", 'd', pitch >= width * 2, 0);
    uint16_t colour = (uint16_t)tovSurfaceConvertRGB(0xFF, 0x00, 0xFF);
    say('s', "surface: magenta ", 'x', (uint64_t)colour, 0);
    tovSurfaceRegister(TOV_SURFACE_EVENT_COPYUP, onCopyup, (void *)where);
    int shown = 0;
    for (int attempt = 0; attempt < 8 && shown < 2; ++attempt) {
        drawCorner(where, colour);
        shown = tovSurfaceShow() == TOV_RESULT_SUCCESS ? shown + 1 : 0;
    }
    tovSurfaceUnRegister(TOV_SURFACE_EVENT_COPYUP, onCopyup);
    say('s', "surface: shown ", 'd', shown, 's', " type ", 'x',
        (uint64_t)tovSurfaceGetInt(TOV_SURFACE_PIXEL_TYPE), 0);
    say('s', "surface: device pixel ", 'x', (uint64_t)g_devicePixel, 's', " bytes ", 'd',
        g_deviceBytes, 0);
}

static volatile int g_stopped;
static int g_stoppedChannel = -1;

static int32_t onStopped(void *systemData, void *userData) {
    (void)userData;
    g_stoppedChannel = ((const tovSoundStopRecord *)systemData)->channel;
    g_stopped = 1;
    return 0;
}

/* A short square wave played once on a free channel, to its end. */
static void runSound(void) {
    static int16_t samples[441];
    for (int i = 0; i < 441; ++i)
        samples[i] = (int16_t)((i / 20) & 1 ? 8000 : -8000);
    int32_t channel = tovSoundGetFreeChannel();
    say('s', "sound: channel valid ", 'd', channel >= 0 && channel < TOV_SOUND_CHANNEL_COUNT, 0);
    say('s', "sound: register ", 'd',
        (int)tovSoundChannelRegister(channel, TOV_SOUND_CALLBACK_STOPPED, onStopped, NULL), 0);
    say('s', "sound: play ", 'd', (int)tovSoundChannelPlay(channel, samples, 441, 1, 0), 0);
    say('s', "sound: in use ", 'd', tovSoundChannelGetInt(channel, TOV_SOUND_CHANNEL_STATUS), 0);
    waitFor(&g_stopped);
    say('s', "sound: stopped ", 'd', g_stopped, 's', " on its channel ", 'd',
        g_stoppedChannel == channel, 0);
    say('s', "sound: in use ", 'd', tovSoundChannelGetInt(channel, TOV_SOUND_CHANNEL_STATUS), 0);
    tovSoundChannelUnRegister(channel, TOV_SOUND_CALLBACK_STOPPED);
}

/* A datagram to itself over the loopback address. */
static void runSocket(void) {
    static tovInetAddress address, local, from;
    int32_t handle = tovSocketCreate(TOV_SOCKET_DATAGRAM, 0);
    say('s', "socket: created ", 'd', handle >= 3000 && handle < 3032, 0);
    say('s', "socket: aton ", 'd', (int)tovInetAton(&address.ip, "127.0.0.1"), 0);
    address.port = 0;
    say('s', "socket: bind ", 'd', (int)tovSocketBind(handle, &address, 0), 0);
    say('s', "socket: local name ", 'd', (int)tovSocketGetLocalName(handle, &local), 0);
    say('s', "socket: local ", 's', tovInetToString(&local), 0);
    static const char message[] = "over the loopback";
    say('s', "socket: sent ", 'd',
        tovSocketSendTo(handle, message, (int32_t)sizeof message - 1, 0, &local), 0);
    char buffer[64];
    int32_t received = -1;
    for (uint64_t start = tovTimerGetMs(); received < 0 && tovTimerGetMs() - start < 10000;) {
        received = tovSocketRecvFrom(handle, buffer, (int32_t)sizeof buffer - 1, 0, &from);
        if (received < 0)
            tovDeviceYield(5);
    }
    buffer[received > 0 ? received : 0] = '\0';
    say('s', "socket: received ", 'd', received, 's', " [", 's', buffer, 's', "]", 0);
    say('s', "socket: from itself ", 'd', from.ip == local.ip && from.port == local.port, 0);
    say('s', "socket: close ", 'd', (int)tovSocketClose(handle), 0);
}

int main(void) {
    char mode[TOV_CONFIG_STRING_SIZE];
    if (tovConfigGetString("PROBE", "Mode", mode) != TOV_RESULT_SUCCESS)
        mode[0] = '\0';
    if (streq(mode, "gl"))
        runGL();
    else if (streq(mode, "float"))
        runFloat();
    else if (streq(mode, "compression"))
        runCompression();
    else if (streq(mode, "surface"))
        runSurface();
    else if (streq(mode, "sound"))
        runSound();
    else if (streq(mode, "socket"))
        runSocket();
    else
        say('s', "modules: no mode", 0);
    say('s', "modules: done", 0);
    return 0;
}
