/* The sample game: reads its embedded configuration and a file, allocates from its heap, sets a
 * timer, registers for quit requests and runs a frame loop until its configured time is up or
 * it is asked to quit. Everything it has to say goes to the Debug module's log. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tov/tov.h"

/* Writes one log line: format with %d (int) and %s (text) conversions. */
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

static int g_timerFired;
static int g_quitRequested;

static int32_t onTimer(void *systemData, void *userData) {
    (void)systemData;
    g_timerFired = 1;
    say("sample: timer fired after %d ms", (int)(intptr_t)userData);
    return 0;
}

static int32_t onQuitRequested(void *systemData, void *userData) {
    (void)systemData;
    *(int *)userData = 1;
    return 0;
}

static int32_t setting(const char *key, int32_t fallback) {
    int32_t value;
    return tovConfigGetInt("SAMPLE", key, &value) == TOV_RESULT_SUCCESS ? value : fallback;
}

/* The file's first line, copied into a block of the game heap; null when it can't be read. */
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

int main(void) {
    say("sample: started");
    char greeting[TOV_CONFIG_STRING_SIZE];
    if (tovConfigGetString("SAMPLE", "Greeting", greeting) != TOV_RESULT_SUCCESS)
        greeting[0] = '\0';
    say("sample: %s", greeting);

    char *line = readFirstLine("rom://sample.txt");
    say("sample: sample.txt says \"%s\"", line ? line : "(missing)");
    tovFree(line);

    const int32_t runMs = setting("RunMs", 1000);
    const int32_t frameMs = setting("FrameMs", 16);
    const int32_t timerMs = setting("TimerMs", 100);
    tovTimerSetTimer(timerMs, onTimer, (void *)(intptr_t)timerMs);
    tovDeviceRegister(TOV_DEVICE_EVENT_QUIT_REQUESTED, onQuitRequested, &g_quitRequested);

    const uint64_t start = tovTimerGetMs();
    int32_t frames = 0;
    while (!g_quitRequested && !tovDeviceCheckQuitRequest() &&
           tovTimerGetMs() - start < (uint64_t)runMs) {
        tovDeviceYield(frameMs);
        ++frames;
    }

    tovDeviceUnRegister(TOV_DEVICE_EVENT_QUIT_REQUESTED, onQuitRequested);
    const int32_t exitCode = setting("ExitCode", 0);
    say("sample: %d frames, timer %s, %s; exit code %d", (int)frames,
        g_timerFired ? "fired" : "not fired",
        g_quitRequested || tovDeviceCheckQuitRequest() ? "quit requested" : "time is up",
        (int)exitCode);
    return exitCode;
}
