// The Library extension: dynamic libraries and symbol lookup over the platform's dynamic loader.
#include <dlfcn.h>

#include <climits>

#include "ext/ext.h"
#include "device/device.h"
#include "qa/qa.h"

namespace {

constexpr char kPathTooLong[] = "library path too long";
// Any path the system accepts: a game may name a library by a drive's native directory.
constexpr size_t kPathSize = PATH_MAX;
constexpr size_t kErrorTextSize = 512;

// The dynamic loader frees its error text at its next call, so the answer is copied here.
// Callers hold the global lock.
struct LibraryErrors {
    bool fresh;
    bool hasText;
    char text[kErrorTextSize];
};
LibraryErrors g_errors;

void markStale() {
    g_errors.fresh = false;
}

void keepText(const char *text) {
    g_errors.fresh = true;
    g_errors.hasText = text != nullptr;
    if (text)
        tov::qa::strlcpy(g_errors.text, text, sizeof g_errors.text);
}

} // namespace

extern "C" void *tovLibraryOpen(const char *path) noexcept {
    markStale();
    if (!path)
        return nullptr;
    // A path that does not fit is refused rather than cut: a shortened path names another file.
    if (QaStrlen(path) >= kPathSize) {
        keepText(kPathTooLong);
        return nullptr;
    }
    char buffer[kPathSize];
    QaStrcpy(buffer, path);
    // The letter case of an existing path is fixed in place; when there is none the caller's
    // path is used as given.
    auto nameIgnoreCase = tov::device::fileHooks().nameIgnoreCase;
    if (!nameIgnoreCase || !nameIgnoreCase(buffer))
        QaStrcpy(buffer, path);
    return dlopen(buffer, RTLD_NOW | RTLD_GLOBAL);
}

extern "C" int32_t tovLibraryClose(void *library) noexcept {
    markStale();
    return library && dlclose(library) == 0 ? 1 : 0;
}

extern "C" const char *tovLibraryGetErrorString(void) noexcept {
    if (!g_errors.fresh)
        keepText(dlerror());
    return g_errors.hasText ? g_errors.text : nullptr;
}

extern "C" void *tovLibraryGetSymbol(void *library, const char *name) noexcept {
    markStale();
    if (!name)
        return nullptr;
    return dlsym(library ? library : RTLD_DEFAULT, name);
}

extern "C" void tovLibraryRegisterExt() noexcept {
    const tovWord table[] = {
        reinterpret_cast<tovWord>(tovLibraryOpen),
        reinterpret_cast<tovWord>(tovLibraryClose),
        reinterpret_cast<tovWord>(tovLibraryGetErrorString),
        reinterpret_cast<tovWord>(tovLibraryGetSymbol),
        reinterpret_cast<tovWord>(tovLibraryOpen),
        reinterpret_cast<tovWord>(tovLibraryClose),
        reinterpret_cast<tovWord>(tovLibraryGetErrorString),
        reinterpret_cast<tovWord>(tovLibraryGetSymbol),
    };
    const uint32_t flags[8] = {};
    const auto size = static_cast<int32_t>(sizeof table);
    tovExtRegister("tovLibrary", table, size, flags, nullptr, nullptr, 0);
    // The second name is kept as it has always been spelt: its hash is what callers look up.
    tovExtRegister("tovExtLoadLibaray", table, size, flags, nullptr, nullptr, 0);
}
