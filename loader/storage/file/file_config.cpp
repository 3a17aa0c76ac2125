// The File settings of the configuration: extra drives and the letter-case switch.
#include "config/config.h"
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

constexpr size_t kValueSize = 256;
constexpr size_t kExtraPrefixLimit = 128;

} // namespace

extern "C" void tovFileReadConfig() noexcept {
    char key[64], id[kValueSize], prefix[kValueSize];
    for (int n = 0;; ++n) {
        // Pairs are numbered from 0; the first missing ID ends the list, so any gap hides every
        // later pair.
        QaSnprintf(key, sizeof key, "FileExtraDrive%dID", n);
        if (tovConfigGetStringTOV(key, id) != TOV_RESULT_SUCCESS)
            break;
        QaSnprintf(key, sizeof key, "FileExtraDrive%dPrefix", n);
        if (tovConfigGetStringTOV(key, prefix) != TOV_RESULT_SUCCESS)
            return;
        int slot = kFirstExtraSlot;
        while (slot <= kLastExtraSlot && g.drives[slot].active)
            ++slot;
        // A pair is skipped when no extra slot is free or the prefix is too long, and reading goes
        // on with the next one.
        if (slot > kLastExtraSlot || QaStrlen(prefix) >= kExtraPrefixLimit)
            continue;
        tovFS &fs = g.drives[slot];
        tov::qa::strlcpy(fs.driveName, id, sizeof fs.driveName);
        tov::qa::strlcpy(fs.root, prefix, sizeof fs.root);
        // The name and directory stay in the slot even when no directory exists; only a directory
        // found is mounted, and always writable.
        if (nativeIsDirectory(prefix))
            tovFile_SystemFSAdd(slot, 1);
    }
    // Defaults to 0, so without this setting native names are matched ignoring case.
    g.useCase = tovConfigGetBool("FileUseCase", 0) ? 1 : 0;
}
