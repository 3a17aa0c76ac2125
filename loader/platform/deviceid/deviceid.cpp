// The DeviceIdentifier extension: asks the identity facility on the UI thread and keeps a copy
// of the text for the caller.
#include "deviceid/deviceid.h"

#include "host/identity/identity.h"
#include "tov/tov_edk.h"

namespace {

using W = tovWord;

// The last text handed out (system heap), null before the first call.
char *g_kept;

W getValueReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    char text[64];
    // Without an identifier the caller gets an empty text rather than a null pointer.
    if (!tov::host::identity::deviceIdentifier(text, sizeof text))
        text[0] = '\0';
    // The new copy is made before the old one goes, so that each call hands out a new address.
    size_t size = QaStrlen(text) + 1;
    auto *copy = static_cast<char *>(tovEdkMallocOS(size, 1));
    if (copy)
        QaMemcpy(copy, text, size);
    tovEdkFreeOS(g_kept);
    g_kept = copy;
    return reinterpret_cast<W>(g_kept);
}

} // namespace

extern "C" int32_t tovDeviceIdentifierInit() noexcept {
    g_kept = nullptr;
    return 0;
}

extern "C" void tovDeviceIdentifierTerminate() noexcept {
    tovEdkFreeOS(g_kept);
    g_kept = nullptr;
}

extern "C" const char *tovDeviceIdentifierGetValue() noexcept {
    return reinterpret_cast<const char *>(
        tovEdkThreadRunOnOS(reinterpret_cast<void *>(getValueReal), 0));
}

extern "C" void tovDeviceIdentifierRegisterExt() noexcept {
    const tovWord table[] = {reinterpret_cast<tovWord>(tovDeviceIdentifierGetValue)};
    const uint32_t flags[1] = {};
    tovExtRegister("tovDeviceIdentifier", table, static_cast<int32_t>(sizeof table), flags,
                   tovDeviceIdentifierInit, tovDeviceIdentifierTerminate, 0);
}
