// The File settings of the configuration: extra drives and the letter-case switch.
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

constexpr size_t kValueSize = 256;
constexpr size_t kExtraPrefixLimit = 128;

SettingLookup g_settingLookup = nullptr;

// The configuration's integer rule: true/on 1, false/off 0, otherwise a number.
bool parseInteger(const char *text, int32_t *value) {
    while (*text == ' ' || *text == '\t')
        ++text;
    if (QaStrncmpi(text, "true", 4) == 0 || QaStrncmpi(text, "on", 2) == 0) {
        *value = 1;
        return true;
    }
    if (QaStrncmpi(text, "false", 5) == 0 || QaStrncmpi(text, "off", 3) == 0) {
        *value = 0;
        return true;
    }
    char *end = nullptr;
    *value = QaStrtol(text, &end, 0);
    return end != text;
}

} // namespace

namespace tov::file {

void setSettingLookup(SettingLookup lookup) noexcept {
    g_settingLookup = lookup;
}

int32_t settingString(const char *key, char *out) noexcept {
    const char *value = g_settingLookup ? g_settingLookup(key) : nullptr;
    if (!value)
        return 1;
    tov::qa::strlcpy(out, value, kValueSize);
    return 0;
}

int32_t settingBool(const char *key, int32_t fallback) noexcept {
    char text[kValueSize];
    int32_t value;
    if (settingString(key, text) != 0 || !parseInteger(text, &value))
        return fallback;
    return value & 0xFF;
}

} // namespace tov::file

extern "C" void tovFileReadConfig() noexcept {
    char key[64], id[kValueSize], prefix[kValueSize];
    for (int n = 0;; ++n) {
        QaSnprintf(key, sizeof key, "FileExtraDrive%dID", n);
        if (settingString(key, id) != 0)
            break;
        QaSnprintf(key, sizeof key, "FileExtraDrive%dPrefix", n);
        if (settingString(key, prefix) != 0)
            return;
        int slot = kFirstExtraSlot;
        while (slot <= kLastExtraSlot && g.drives[slot].active)
            ++slot;
        if (slot > kLastExtraSlot || QaStrlen(prefix) >= kExtraPrefixLimit)
            continue;
        tovFS &fs = g.drives[slot];
        tov::qa::strlcpy(fs.driveName, id, sizeof fs.driveName);
        tov::qa::strlcpy(fs.root, prefix, sizeof fs.root);
        if (nativeIsDirectory(prefix))
            tovFile_SystemFSAdd(slot, 1);
    }
    g.useCase = settingBool("FileUseCase", 0) ? 1 : 0;
}
