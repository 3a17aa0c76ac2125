// The keychain device-identifier bridge: finds the keychain item on the UI thread, or makes it.
#include "extensions/uniqueid/uniqueid.h"

#include "ext/ext.h"
#include "host/identity/identity.h"
#include "qa/qa.h"
#include "tov/tov_edk.h"

namespace {

using W = tovWord;
namespace identity = tov::host::identity;

constexpr char kEmpty[] = "";

// The identifier handed out in this run (system heap). It is kept so that the game sees one
// identifier for the whole run even when the keychain cannot store a new item.
char *g_identifier;

W getIdReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    if (g_identifier)
        return reinterpret_cast<W>(g_identifier);
    constexpr size_t kServiceLength = sizeof tov::uniqueid::kService - 1;
    char data[identity::kKeychainMaxData + 1];
    size_t length = 0;
    if (!identity::keychainFind(tov::uniqueid::kService, kServiceLength, tov::uniqueid::kAccount,
                                data, identity::kKeychainMaxData, &length)) {
        identity::newUuidText(data);
        length = identity::kUuidTextLength;
        // A failure to store is not reported: the identifier is still good for this run.
        (void)identity::keychainAdd(tov::uniqueid::kService, kServiceLength,
                                    tov::uniqueid::kAccount, data, length);
    }
    data[length] = '\0';
    size_t size = QaStrlen(data) + 1; // the text ends at a stray NUL in the item's data
    g_identifier = static_cast<char *>(tovEdkMallocOS(size, 1));
    if (!g_identifier)
        return reinterpret_cast<W>(kEmpty);
    QaMemcpy(g_identifier, data, size);
    return reinterpret_cast<W>(g_identifier);
}

const bool g_registered = tov::ext::addStaticRegistration(tovDeviceUniqueIDRegisterExt);

} // namespace

extern "C" int32_t tovDeviceUniqueIDInit() noexcept {
    return 0;
}

extern "C" void tovDeviceUniqueIDTerminate() noexcept {
    tovEdkFreeOS(g_identifier);
    g_identifier = nullptr;
}

extern "C" const char *tovDeviceUniqueID_getID() noexcept {
    return reinterpret_cast<const char *>(
        tovEdkThreadRunOnOS(reinterpret_cast<void *>(getIdReal), 0));
}

extern "C" void tovDeviceUniqueIDRegisterExt() noexcept {
    (void)g_registered;
    const tovWord table[] = {reinterpret_cast<tovWord>(tovDeviceUniqueID_getID)};
    const uint32_t flags[1] = {};
    tovEdkRegister("tovDeviceUniqueID", table, static_cast<int32_t>(sizeof table), flags,
                   tovDeviceUniqueIDInit, tovDeviceUniqueIDTerminate, 0);
}
