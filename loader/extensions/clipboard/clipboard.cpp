// The Clipboard extension: set and read the host clipboard's text.
#include "extensions/clipboard/clipboard.h"

#include <cstdint>

#include "host/clipboard/clipboard.h"

namespace {

using tov::clipboard::kBridge;

// tovClipboardInit compares the system's major version with this: on major version 2 it answers 1,
// on 3 or later it answers 0.
constexpr int32_t kFirstSystemWithClipboard = 3;

} // namespace

// Entry 0: no error text is kept, so the answer is always null.
extern "C" const char *tovClipboardGetErrorString(void) noexcept {
    return nullptr;
}

extern "C" int32_t tovClipboardGetError(void) noexcept {
    return tov::bridge::takeError(kBridge);
}

// Success is reported whatever the host's setText does.
extern "C" tovResult tovClipboardSetText(const char *text) noexcept {
    tov::host::clipboard::service().setText(text);
    return TOV_RESULT_SUCCESS;
}

// Answers the text's length as getText reports it, or 0 when getText fails; a null buffer or a
// size of 0 or less passes no buffer at all.
extern "C" int32_t tovClipboardGetText(char *buffer, int32_t size) noexcept {
    // Without room for the terminating zero nothing is written: the length still answers.
    size_t room = buffer && size > 0 ? static_cast<size_t>(size) : 0;
    size_t length = 0;
    if (!tov::host::clipboard::service().getText(room ? buffer : nullptr, room, &length))
        return 0;
    // A length beyond the int32_t range answers INT32_MAX.
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

extern "C" tovResult tovClipboardSetText_wrap(const char *text) noexcept {
    return tov::bridge::runOnUI([text] { return tovClipboardSetText(text); });
}

extern "C" int32_t tovClipboardGetText_wrap(char *buffer, int32_t size) noexcept {
    return tov::bridge::runOnUI([buffer, size] { return tovClipboardGetText(buffer, size); });
}

extern "C" int32_t tovClipboardInit() noexcept {
    return tovEdkIPhoneGetVerMaj() < kFirstSystemWithClipboard ? 1 : 0;
}

extern "C" void tovClipboardTerminate() noexcept {}

extern "C" void tovClipboardRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // The index order is the interface: error string, error, SetText, GetText, the last two
    // through their UI-thread wrappers.
    const tovWord table[] = {
        entry(tovClipboardGetErrorString),
        entry(tovClipboardGetError),
        entry(tovClipboardSetText_wrap),
        entry(tovClipboardGetText_wrap),
    };
    tov::bridge::registerTable(kBridge.name, table, tovClipboardInit, tovClipboardTerminate);
}
