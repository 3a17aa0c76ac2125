// The advertising-identifier bridge: reads the identifier and the user's tracking choice on the
// UI thread.
#include "extensions/ifa/ifa.h"

#include "ext/ext.h"
#include "host/identity/identity.h"
#include "qa/qa.h"
#include "tov/tov_edk.h"

namespace {

using W = tovWord;

constexpr char kEmpty[] = "";

// The last identifier handed out (system heap), or null for the empty text.
char *g_last;

void forget() {
    tovEdkFreeOS(g_last);
    g_last = nullptr;
}

W getValueReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    tov::host::identity::Advertising advertising = tov::host::identity::advertising();
    // Once the user has turned tracking off, the identifier read before is not handed out
    // any more either.
    if (!advertising.trackingEnabled) {
        forget();
        return reinterpret_cast<W>(kEmpty);
    }
    size_t size = QaStrlen(advertising.identifier) + 1;
    char *copy = static_cast<char *>(tovEdkMallocOS(size, 1));
    if (!copy)
        return reinterpret_cast<W>(g_last ? g_last : kEmpty);
    QaMemcpy(copy, advertising.identifier, size);
    tovEdkFreeOS(g_last);
    g_last = copy;
    return reinterpret_cast<W>(g_last);
}

const bool g_registered = tov::ext::addStaticRegistration(tovIOSIFARegisterExt);

} // namespace

extern "C" int32_t tovIOSIFAInit() noexcept {
    return 0;
}

extern "C" void tovIOSIFATerminate() noexcept {
    forget();
}

extern "C" const char *tovIOSIFA_getValue() noexcept {
    return reinterpret_cast<const char *>(
        tovEdkThreadRunOnOS(reinterpret_cast<void *>(getValueReal), 0));
}

extern "C" void tovIOSIFARegisterExt() noexcept {
    (void)g_registered;
    const tovWord table[] = {reinterpret_cast<tovWord>(tovIOSIFA_getValue)};
    const uint32_t flags[1] = {};
    tovEdkRegister("tovIOSIFA", table, static_cast<int32_t>(sizeof table), flags, tovIOSIFAInit,
                   tovIOSIFATerminate, 0);
}
