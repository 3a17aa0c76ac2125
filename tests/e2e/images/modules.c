/* The end-to-end tests' second game: calls one loader module through its imports, as a game
 * does, and prints what came back. Group PROBE, key Mode chooses the module: gl, float,
 * compression, userfs, surface, sound, socket, services (the device services a player
 * meets) or filesize (writes past the file size limit). */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "../../images/say.h"
#include "tov/tov.h"

/* Yields until *flag is set or ten seconds have gone. */
static int waitFor(volatile int *flag) {
    for (uint64_t start = tovTimerGetMs(); !*flag && tovTimerGetMs() - start < 10000;)
        tovDeviceYield(5);
    return *flag;
}

/* Says the sizes of the GL view and the device surface, clears the GL view to a colour with a
 * different value in every channel, reads one pixel back and presents the frame. */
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
    /* The GL view takes the device surface's size, as the window's does. */
    GLint view[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, view);
    say('s', "gl: view ", 'd', (int)view[2], 's', " x ", 'd', (int)view[3], 0);
    say('s', "gl: surface ", 'd', tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 's', " x ", 'd',
        tovSurfaceGetInt(TOV_SURFACE_DEVICE_HEIGHT), 0);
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

static int32_t g_endingHandle;

/* Serves the block, and on its second call ends the stream it reads for. */
static int32_t endingSource(tovCompressionReadRequest *request, void *userData) {
    int32_t size = readSource(request, userData);
    if (((struct Source *)userData)->calls == 2)
        say('s', "compression: ended from its callback ", 'd',
            (int)tovCompressionDecompFinal(g_endingHandle), 0);
    return size;
}

/* The same block in one call and as a stream read in small pieces; then a stream whose
 * callback ends it during a read. */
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

    struct Source ending = {0, 0};
    g_endingHandle = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, endingSource, &ending);
    uint32_t piece = sizeof text - 1;
    tovResult ended = tovCompressionDecompRead(g_endingHandle, text, &piece);
    say('s', "compression: read of an ended stream ", 'd', (int)ended, 's', " length ", 'd',
        (int)piece, 's', " error ", 'd', (int)tovCompressionGetError(), 's', " callbacks ", 'd',
        ending.calls, 0);
    say('s', "compression: final after ", 'd', (int)tovCompressionDecompFinal(g_endingHandle), 0);
}

/* A file system of one file, "own.txt", that removes itself from inside the callback named by
 * g_removeIn once that callback has done its work. The close of a file its open gave out is owed
 * also after the removal; any other call after it is counted. */
static const char *g_removeIn = "";
static int g_removed;
static int g_callsAfterRemoval;
static tovFileUserFS g_selfRemoving;
static struct { int position; } g_ownFile;
static int g_ownOpens; /* files given out and not closed */

static void entered(void) {
    g_callsAfterRemoval += g_removed;
}

static void leaving(const char *callback) {
    if (!g_removed && streq(g_removeIn, callback))
        g_removed = tovFileRemoveUserFileSys(&g_selfRemoving) == TOV_RESULT_SUCCESS;
}

static void *ownOpen(const char *path, const char *mode) {
    (void)mode;
    entered();
    if (!streq(path, "own.txt"))
        return NULL;
    g_ownFile.position = 0;
    ++g_ownOpens;
    leaving("open");
    return &g_ownFile;
}

static size_t ownRead(void *destination, size_t size, size_t count, void *file) {
    (void)file;
    entered();
    static const char kText[] = "0123456789";
    size_t n = 0;
    for (; n < size * count && kText[g_ownFile.position]; ++n)
        ((char *)destination)[n] = kText[g_ownFile.position++];
    leaving("read");
    return n;
}

static void ownUnused(void) {}

static int32_t ownSeek(void *file, int64_t offset, int32_t origin) {
    (void)file, (void)origin;
    entered();
    g_ownFile.position = (int)offset;
    leaving("seek");
    return 0;
}

static int64_t ownTell(void *file) {
    (void)file;
    entered();
    return g_ownFile.position;
}

static void ownClose(void *file) {
    (void)file;
    if (g_ownOpens > 0)
        --g_ownOpens;
    else
        entered();
    leaving("close");
}

static void *ownListOpen(const char *path) {
    (void)path;
    return NULL;
}

static int32_t ownListNext(void *listing, char *buffer, size_t size) {
    (void)listing, (void)buffer, (void)size;
    return 1;
}

static void ownListClose(void *listing) {
    (void)listing;
}

/* A close that, once g_remount is set, removes its file system and mounts it again. */
static int g_remount;

static void remountingClose(void *file) {
    ownClose(file);
    if (g_remount) {
        g_remount = 0;
        tovFileRemoveUserFileSys(&g_selfRemoving);
        tovFileAddUserFileSys(&g_selfRemoving);
    }
}

/* The game's pack, opened by the file system the first time it is asked for a file. */
static tovFile *g_pack;

static void *packedOpen(const char *path, const char *mode) {
    if (!g_pack)
        g_pack = tovFileOpen("ram://pack.bin", "rbU");
    return ownOpen(path, mode);
}

/* The game's file system removing itself from inside each kind of callback the File module
 * calls it through: the call that ran it fails, and nothing of it is called again. Then a
 * removal whose close mounts the file system again, and a file system that opens its pack while
 * the loader opens a file there. */
static void runUserFS(void) {
    static const char *const callbacks[] = {"open", "read", "seek", "close"};
    static const tovFileUserFS record = {ownOpen,      ownRead,  ownUnused,   ownSeek,
                                         ownTell,      ownClose, ownListOpen, ownListNext,
                                         ownListClose, NULL,     NULL,        {NULL}};
    for (size_t i = 0; i < sizeof callbacks / sizeof callbacks[0]; ++i) {
        g_selfRemoving = record;
        g_removeIn = "";
        g_removed = 0;
        g_callsAfterRemoval = 0;
        g_ownOpens = 0;
        tovFileAddUserFileSys(&g_selfRemoving);
        tovFile *file = streq(callbacks[i], "open") ? NULL : tovFileOpen("own.txt", "r");
        tovFileGetError();
        g_removeIn = callbacks[i];
        int result;
        char text[8];
        if (streq(callbacks[i], "open"))
            result = tovFileOpen("own.txt", "r") != NULL;
        else if (streq(callbacks[i], "read"))
            result = (int)tovFileRead(text, 1, 4, file);
        else if (streq(callbacks[i], "seek"))
            result = (int)tovFileSeek(file, 2, TOV_FILE_SEEK_START);
        else
            result = (int)tovFileClose(file);
        int error = (int)tovFileGetError();
        say('s', "userfs: removed in ", 's', callbacks[i], 's', " ", 'd', g_removed, 's',
            " result ", 'd', result, 's', " error ", 'd', error, 's', " calls after ", 'd',
            g_callsAfterRemoval, 's', " left open ", 'd', g_ownOpens, 0);
    }

    g_selfRemoving = record;
    g_selfRemoving.close = remountingClose;
    g_removeIn = "";
    g_removed = 0;
    tovFileAddUserFileSys(&g_selfRemoving);
    tovFileOpen("own.txt", "r");
    g_remount = 1;
    int removal = (int)tovFileRemoveUserFileSys(&g_selfRemoving);
    say('s', "userfs: removal whose close mounts it again ", 'd', removal, 's', " mounted after ",
        'd', (int)tovFileCheckExists("own.txt"), 0);
    tovFileRemoveUserFileSys(&g_selfRemoving);

    tovFile *pack = tovFileOpen("ram://pack.bin", "wb");
    tovFileWrite("pak", 1, 3, pack);
    tovFileClose(pack);
    g_selfRemoving = record;
    g_selfRemoving.open = packedOpen;
    tovFileAddUserFileSys(&g_selfRemoving);
    /* The loader opens the track to find its format: not one it plays. */
    tovResult played = tovAudioPlay("own.txt", 0);
    char text[8] = {0};
    uint32_t got = g_pack ? tovFileRead(text, 1, sizeof text - 1, g_pack) : 0;
    say('s', "userfs: pack opened while the loader opens there ", 'd', g_pack != NULL, 's',
        " play ", 'd', (int)played, 's', " read ", 'd', (int)got, 's', " [", 's', text, 's', "]",
        0);
    tovFileClose(g_pack);
    tovFileRemoveUserFileSys(&g_selfRemoving);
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

/* An extension's function table, or 0 when the extension is unavailable. */
static int extension(const char *name, tovWord *table, uint32_t size, const char *label) {
    if (tovExtGet(name, table, size) == TOV_RESULT_SUCCESS)
        return 1;
    say('s', label, 's', ": unavailable", 0);
    return 0;
}

static int startsWith(const void *data, int32_t size, const char *signature) {
    const uint8_t *bytes = (const uint8_t *)data;
    int32_t i = 0;
    for (; signature[i]; ++i)
        if (i >= size || bytes[i] != (uint8_t)signature[i])
            return 0;
    return 1;
}

static volatile int g_cameraFrames;

static int32_t onCameraFrame(void *systemData, void *userData) {
    const tovCameraFrameData *frame = (const tovCameraFrameData *)systemData;
    (void)userData;
    if (frame && frame->data && frame->width > 0 && frame->height > 0)
        ++g_cameraFrames;
    return 0;
}

/* Entries of the services' function tables, as the game calls them. */
typedef int32_t (*PickFn)(int32_t format, int32_t spare, int32_t x, int32_t y, int32_t width,
                          int32_t height, void *callback);
typedef tovImagePickerResult *(*PickedFn)(int32_t index);
typedef tovCameraCaptureResult *(*CaptureFn)(int32_t format);
typedef tovResult (*ReleaseFn)(tovCameraCaptureResult *result);
typedef tovResult (*RegisterFn)(int32_t callbackId, void *function, void *userData);
typedef tovResult (*StartFn)(uint32_t sizeHint, int32_t type, int32_t quality);
typedef const char *(*ReadStringFn)(const char *prompt, int32_t flags);
typedef int32_t (*IntFn)(void);
typedef tovResult (*ResultFn)(void);

/* A photo from the player's library, as PNG bytes. */
static void runPicker(void) {
    tovWord t[TOV_IMAGEPICKER_ENTRY_COUNT];
    if (!extension("tovImagePicker", t, sizeof t, "picker"))
        return;
    int32_t outcome =
        ((PickFn)t[TOV_IMAGEPICKER_TO_BUFFER])(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, NULL);
    int32_t count = ((IntFn)t[TOV_IMAGEPICKER_GET_COUNT])();
    tovImagePickerResult *result = count > 0 ? ((PickedFn)t[TOV_IMAGEPICKER_GET_INDEX])(0) : NULL;
    say('s', "picker: outcome ", 'd', outcome, 's', " count ", 'd', count, 's', " format ", 'd',
        result ? result->format : -1, 's', " png ", 'd',
        result ? startsWith(result->data, result->size, "\x89PNG") : 0, 0);
    ((IntFn)t[TOV_IMAGEPICKER_RESET])();
}

/* A photo taken with the camera, as JPEG bytes. */
static void runCapture(void) {
    tovWord t[TOV_CAMERA_CAPTURE_ENTRY_COUNT];
    if (!extension("tovCameraCapture", t, sizeof t, "capture"))
        return;
    tovCameraCaptureResult *result =
        ((CaptureFn)t[TOV_CAMERA_CAPTURE_TO_BUFFER])(TOV_CAMERA_CAPTURE_JPG);
    if (!result) {
        say('s', "capture: none, error ", 'd', ((IntFn)t[TOV_CAMERA_CAPTURE_GET_ERROR])(), 0);
        return;
    }
    say('s', "capture: format ", 'd', result->format, 's', " jpeg ", 'd',
        startsWith(result->data, result->size, "\xFF\xD8\xFF"), 0);
    ((ReleaseFn)t[TOV_CAMERA_CAPTURE_RELEASE])(result);
}

/* The camera's preview for a few frames, or three seconds. */
static void runCamera(void) {
    tovWord t[TOV_CAMERA_ENTRY_COUNT];
    if (!extension("tovCamera", t, sizeof t, "camera"))
        return;
    ((RegisterFn)t[TOV_CAMERA_REGISTER])(TOV_CAMERA_CALLBACK_FRAME, (void *)onCameraFrame, NULL);
    tovResult started = ((StartFn)t[TOV_CAMERA_START])(0, TOV_CAMERA_PIXEL_DEFAULT, 1);
    for (uint64_t start = tovTimerGetMs(); started == TOV_RESULT_SUCCESS && g_cameraFrames < 3 &&
                                           tovTimerGetMs() - start < 3000 &&
                                           !tovDeviceCheckQuitRequest();)
        tovDeviceYield(10);
    say('s', "camera: start ", 'd', (int)started, 's', " frames ", 'd', g_cameraFrames > 0, 0);
    if (started == TOV_RESULT_SUCCESS)
        ((ResultFn)t[TOV_CAMERA_STOP])();
}

/* A heading within half a second. */
static void runCompass(void) {
    tovWord t[TOV_COMPASS_ENTRY_COUNT];
    if (!extension("tovCompass", t, sizeof t, "compass"))
        return;
    tovResult started = ((ResultFn)t[TOV_COMPASS_START])();
    int32_t heading = -1;
    for (uint64_t start = tovTimerGetMs(); heading < 0 && tovTimerGetMs() - start < 500;) {
        heading = ((IntFn)t[TOV_COMPASS_GET])();
        tovDeviceYield(10);
    }
    say('s', "compass: start ", 'd', (int)started, 's', " heading ", 'd', heading >= 0, 0);
    ((void (*)(void))t[TOV_COMPASS_STOP])();
}

/* A line of text from the player. */
static void runTextEntry(void) {
    tovWord t[2];
    if (!extension("tovOSReadString", t, sizeof t, "text"))
        return;
    const char *text = ((ReadStringFn)t[0])("Your name?", 0);
    say('s', "text: ", 's', text ? "[" : "none", 's', text ? text : "", 's', text ? "]" : "", 0);
}

/* Writes that the file size limit cuts short: a file of the game's through the File module, and
 * a new contact, whose save writes the player's address book again. */
static void runFileSizeLimit(void) {
    static const char kBlock[4096];
    tovFile *file = tovFileOpen("ram://large.bin", "wb");
    uint32_t written = 0;
    for (int i = 0; file && i < 64; ++i)
        written += tovFileWrite(kBlock, 1, sizeof kBlock, file);
    say('s', "file: wrote all ", 'd', written == 64 * sizeof kBlock, 's', " error ", 'd',
        tovFileGetError(), 0);
    if (file)
        tovFileClose(file);
    tovWord t[TOV_CONTACTS_ENTRY_COUNT];
    if (!extension("tovContacts", t, sizeof t, "contacts"))
        return;
    const int32_t uid = ((IntFn)t[TOV_CONTACTS_CREATE])();
    say('s', "contacts: created ", 'd', uid > 0, 's', " error ", 'd',
        ((IntFn)t[TOV_CONTACTS_GET_ERROR])(), 0);
}

/* Each service in turn; a request to quit ends the round. */
static void runServices(void) {
    void (*const services[])(void) = {runPicker, runCapture, runCamera, runCompass, runTextEntry};
    for (size_t i = 0; i < sizeof services / sizeof services[0]; ++i) {
        if (tovDeviceCheckQuitRequest()) {
            say('s', "services: quit", 0);
            return;
        }
        services[i]();
    }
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
    else if (streq(mode, "userfs"))
        runUserFS();
    else if (streq(mode, "surface"))
        runSurface();
    else if (streq(mode, "sound"))
        runSound();
    else if (streq(mode, "socket"))
        runSocket();
    else if (streq(mode, "services"))
        runServices();
    else if (streq(mode, "filesize"))
        runFileSizeLimit();
    else
        say('s', "modules: no mode", 0);
    say('s', "modules: done", 0);
    return 0;
}
