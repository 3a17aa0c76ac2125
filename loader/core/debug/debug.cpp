// Debug module: log lines, debug errors, the font scale and the quit-after time.
#include "debug/debug_module.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "exec/exec.h"
#include "qa/qa.h"

namespace {

constexpr char kDefaultErrorText[] = "Error";
constexpr char kNullTextShown[] = "<null text pointer>";
constexpr char kErrorTitle[] = "Error (Quincefig 7.4.2p3 [414375])";
constexpr char kAssertionTitle[] = "Assertion Failure (Quincefig 7.4.2p3 [414375])";

constexpr size_t kLineLimit = 510;          // characters kept before the added newline
constexpr size_t kPrintfBuffer = 255;       // tovDebugOutputPrintf
constexpr size_t kMessageBuffer = 512;      // QaDebugErrorShow, on the stack: most messages fit
constexpr size_t kLargestMessage = 1 << 20; // a longer one is cut there
constexpr int32_t kMaxScale = 40;

struct DebugGlobals {
    std::atomic<uint8_t> reaction;
    std::atomic<int32_t> quitAfterMs;
    std::atomic<bool> showing; // the dialog guard
    std::atomic<uint16_t> scale;
    std::atomic<uint16_t> charWidth;
    std::atomic<uint16_t> lineHeight;
};

DebugGlobals g_debug;

void setScale(int32_t scale) {
    if (scale < 1)
        scale = 1;
    if (scale > kMaxScale)
        scale = kMaxScale;
    g_debug.scale.store(static_cast<uint16_t>(scale), std::memory_order_relaxed);
    g_debug.charWidth.store(static_cast<uint16_t>(6 * scale), std::memory_order_relaxed);
    g_debug.lineHeight.store(static_cast<uint16_t>(9 * scale), std::memory_order_relaxed);
}

// Offers the error text to the game's Debug callbacks (callback 1): true when they handled it,
// that is when callbacks ran and the last one returned 0.
bool handledByCallbacks(const char *text) {
    tovEvent event(TOV_DEVICE_ID_DEBUG, TOV_DEBUG_CALLBACK_ERROR);
    event.systemData = const_cast<char *>(text);
    int32_t lastResult = 1;
    return tovCallbacksNotifyEvent(&event, &lastResult) == TOV_RESULT_SUCCESS && lastResult == 0;
}

// Formats into buffer; a message too long for it is formatted again into a larger block of the
// system's (left in *block for the caller to free), so that a path in it keeps its end. When the
// system has no block for it, the message stays cut to buffer: what shows it then needs little
// memory of its own.
char *formatWhole(char *buffer, size_t size, const char *format, va_list arguments, char **block) {
    char *text = buffer;
    for (;;) {
        va_list copy;
        va_copy(copy, arguments);
        const int length = QaVsnprintf(text, size, format, copy);
        va_end(copy);
        // A text that fills what holds it may have been cut.
        if (length < 0 || static_cast<size_t>(length) + 1 < size || size >= kLargestMessage)
            return text;
        const size_t largerSize = size * 4 < kLargestMessage ? size * 4 : kLargestMessage;
        auto *larger = static_cast<char *>(std::malloc(largerSize));
        std::free(*block);
        *block = text = larger;
        if (!larger)
            return buffer;
        size = largerSize;
    }
}

bool insideInternalCall() {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    return record && record->internalCallDepth > 0;
}

} // namespace

extern "C" int32_t tovDebugInit() noexcept {
    g_debug.reaction.store(static_cast<uint8_t>(tov::debug::ErrorReaction::Show));
    // No quit-after time until the configuration gives one.
    g_debug.quitAfterMs.store(-1);
    g_debug.showing.store(false);
    setScale(1);
    return 0;
}

extern "C" void tovDebugTerminate() noexcept {}

extern "C" void tovDebugReadConfig() noexcept {
    using tov::debug::ErrorReaction;
    ErrorReaction reaction =
        tovConfigGet("SysErrorDontStop", -1) != 0 ? ErrorReaction::Ignore : ErrorReaction::Show;
    int32_t quitAfter = tovConfigGet("SysQuitAfterTime", -1);
    int32_t autoStop = tovConfigGet("AutoStop", -1);
    if (autoStop > quitAfter)
        quitAfter = autoStop;
    if (quitAfter < 0)
        quitAfter = -1;
    else if (reaction == ErrorReaction::Show)
        reaction = ErrorReaction::Exit;
    g_debug.reaction.store(static_cast<uint8_t>(reaction));
    g_debug.quitAfterMs.store(quitAfter);
}

extern "C" void tovDebugOutputString(const char *text) noexcept {
    if (!text || insideInternalCall())
        return;
    size_t length = QaStrlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        tovDebugOutputString_platform(text);
        return;
    }
    char line[kLineLimit + 2];
    if (length > kLineLimit)
        length = kLineLimit;
    QaMemcpy(line, text, length);
    line[length] = '\n';
    line[length + 1] = '\0';
    tovDebugOutputString_platform(line);
}

extern "C" void tovDebugOutputPrintf(const char *format, ...) noexcept {
    char line[kPrintfBuffer] = "";
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
    }
    tovDebugOutputString(line);
}

namespace {

// The error display; loadersOwn marks an error of the loader's own, which is also said in the log.
int32_t showError(int32_t dialogType, const char *text, bool loadersOwn) {
    using tov::debug::ErrorReaction;
    if (g_debug.showing.exchange(true)) {
        // Not shown while another error is: the loader's own still reaches the log, unless
        // errors are ignored.
        if (loadersOwn && tov::debug::errorReaction() != ErrorReaction::Ignore)
            tov::debug::logLoaderError(text, false);
        return 0;
    }
    // Loader threads offer the error to the game first.
    if (tovDeviceGetTLSRecord() && handledByCallbacks(text)) {
        g_debug.showing.store(false);
        return 0;
    }
    auto reaction = static_cast<ErrorReaction>(g_debug.reaction.load());
    if (reaction == ErrorReaction::Ignore) {
        g_debug.showing.store(false);
        return 0;
    }
    if (!text)
        text = kNullTextShown;
    if (reaction == ErrorReaction::Exit) {
        if (loadersOwn)
            tov::debug::logLoaderError(text, false);
        tovDeviceExitLoader(1);
    }
    const int32_t action =
        loadersOwn
            ? tov::debug::displayError(dialogType, text, 0, tov::debug::logLoaderError(text, true))
            : tovDebugDisplayError_platform(dialogType, text, 0);
    g_debug.showing.store(false);
    return action;
}

} // namespace

extern "C" int32_t tovDebugErrorShow(int32_t dialogType, const char *text) noexcept {
    return showError(dialogType, text, false);
}

extern "C" int32_t QaDebugErrorShow(const char *format, ...) noexcept {
    // A buffer of the caller's own: errors may be raised on several threads at once.
    char message[kMessageBuffer];
    char *text = message;
    char *block = nullptr;
    if (format && *format) {
        va_list arguments;
        va_start(arguments, format);
        text = formatWhole(message, sizeof message, format, arguments, &block);
        va_end(arguments);
    } else {
        QaStrcpy(message, kDefaultErrorText);
    }
    const int32_t action = showError(TOV_DEBUG_DIALOG_CONTINUE, text, true);
    std::free(block);
    return action;
}

extern "C" const char *tovDebugGetErrorTitle(int32_t assertion) noexcept {
    return assertion ? kAssertionTitle : kErrorTitle;
}

extern "C" int32_t tovDebugGetInt(int32_t property) noexcept {
    switch (property) {
    case 0:
    case 1:
    case 2:
    case 3:
        return 0;
    case TOV_DEBUG_FONT_SCALE:
        return g_debug.scale.load(std::memory_order_relaxed);
    case TOV_DEBUG_CHAR_WIDTH:
        return g_debug.charWidth.load(std::memory_order_relaxed);
    case TOV_DEBUG_LINE_HEIGHT:
        return g_debug.lineHeight.load(std::memory_order_relaxed);
    default:
        tovErrorSet_internal(TOV_DEVICE_ID_DEBUG, TOV_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

extern "C" tovResult tovDebugSetInt(int32_t property, int32_t value) noexcept {
    switch (property) {
    case 0:
    case 1:
    case 2:
        return TOV_RESULT_SUCCESS;
    case TOV_DEBUG_FONT_SCALE:
        setScale(value);
        return TOV_RESULT_SUCCESS;
    default:
        tovErrorSet_internal(TOV_DEVICE_ID_DEBUG, TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
}

extern "C" int32_t tovDebugAssertShow(const char *) noexcept {
    return 0;
}
extern "C" uint8_t tovDebugIsDebuggerPresent(void) noexcept {
    return 0;
}
extern "C" void tovDebugTraceLine(const char *) noexcept {}
extern "C" void tovDebugTraceFlush(void) noexcept {}
extern "C" void tovDebugTraceClearFile(void) noexcept {}
extern "C" uint8_t tovDebugTraceChannelSwitch(int32_t) noexcept {
    return 0;
}
extern "C" int32_t tovDebugBacktrace(void **, int32_t) noexcept {
    return 0;
}
extern "C" char **tovDebugBacktraceSymbols(void *const *, int32_t) noexcept {
    return nullptr;
}
extern "C" void tovDebugBacktraceSymbolsFree(char **) noexcept {}
extern "C" int32_t tovDebugSignalAction(int32_t, void *) noexcept {
    return 1;
}
extern "C" int32_t tovDebugSignalStack(void *, int32_t) noexcept {
    return 1;
}
extern "C" int32_t tovExtTestSetBacktraceCallback(void *) noexcept {
    return 1;
}
extern "C" void *QaDebugClearConfigCache(void *cache) noexcept {
    return cache;
}
extern "C" int32_t QaDebugTraceChannelSwitch(int32_t) noexcept {
    return 0;
}

namespace tov::debug {

ErrorReaction errorReaction() noexcept {
    return static_cast<ErrorReaction>(g_debug.reaction.load());
}

int32_t quitAfterMs() noexcept {
    return g_debug.quitAfterMs.load();
}

void clearQuitAfter() noexcept {
    g_debug.quitAfterMs.store(-1);
}

} // namespace tov::debug
