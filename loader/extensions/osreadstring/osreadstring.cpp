// The OSReadString extension: both entries hand their request to the text-entry dialog.
#include "extensions/osreadstring/osreadstring.h"

extern "C" const char *tovOSReadStringUTF8(const char *prompt, int32_t flags) noexcept {
    // Passes an empty default, so the dialog opens with no text. Null comes back on cancel or
    // refusal.
    return tovOSReadStringUTF8_platform(prompt, "", flags);
}

extern "C" const char *tovOSReadStringUTF8WithDefault(const char *prompt, const char *defaultText,
                                                      int32_t flags) noexcept {
    return tovOSReadStringUTF8_platform(prompt, defaultText, flags);
}

extern "C" void tovOSReadStringRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // The two entries appear twice in the same order, so indexes 2 and 3 reach the same functions
    // as indexes 0 and 1.
    const tovWord table[] = {
        entry(tovOSReadStringUTF8),
        entry(tovOSReadStringUTF8WithDefault),
        entry(tovOSReadStringUTF8),
        entry(tovOSReadStringUTF8WithDefault),
    };
    tov::bridge::registerTable(tov::osreadstring::kBridge.name, table);
}
