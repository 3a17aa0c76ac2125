// The drive table: built-in drives, extra drives and user file systems, and the translation of
// a drive path into a native path for the system driver.
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

constexpr const char *kBuiltInNames[] = {"rom://", "ram://", "rst://",
                                         "raw://", "tmp://", "cache://"};
// Must equal the number of names above: slots 0 to 5 are the built-in drives, and every loop over
// them stops here.
constexpr int kBuiltInCount = 6;
// Written to the destination of a refused path, so a caller that prints it anyway shows this text
// and not a partial path.
constexpr char kInvalidPathText[] = " <invalid path>";
constexpr size_t kRawPrefixLength = 6;

Globals &g = g_tovFileGlobals;

bool validSlot(int32_t slot) {
    return slot >= 0 && slot < kSlotCount;
}

void copyText(char *destination, const char *source, size_t size) {
    tov::qa::strlcpy(destination, source, size);
}

// A text that names the parent of where it starts.
bool leavesRoot(const char *text) {
    // Walks '/'-separated segments; for "a/.." the first segment "a" has length 1, the second ".."
    // has length 2 and matches, so the result is true. A lone ".." matches as well.
    for (const char *segment = text; *segment;) {
        const char *end = segment;
        while (*end && *end != '/')
            ++end;
        if (end - segment == 2 && segment[0] == '.' && segment[1] == '.')
            return true;
        // Steps past the separator, or stops on the terminator so the loop ends.
        segment = *end ? end + 1 : end;
    }
    return false;
}

// The rest of a raw:// path is the native path; one that does not fit is refused.
tovResult rawNativePath(char *destination, const char *path, size_t size, int32_t moduleId) {
    const char *native = QaPathHasDrive(path) ? path + kRawPrefixLength : path;
    // A raw path is not held to kPathLimit; only the destination size bounds it.
    if (QaStrlen(native) >= size) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 1, moduleId);
        return TOV_RESULT_ERROR;
    }
    copyText(destination, native, size);
    return TOV_RESULT_SUCCESS;
}

} // namespace

namespace tov::file {

int32_t driveIndex(const char *path, int first, int last) noexcept {
    if (!path)
        return -1;
    // The first active slot in order wins, so when two names share a prefix, the lower slot takes
    // the path. A slot with an empty name never matches.
    for (int slot = first; slot <= last; ++slot) {
        const tovFS &fs = g.drives[slot];
        size_t length = QaStrlen(fs.driveName);
        if (fs.active && length && QaStrncmpi(path, fs.driveName, length) == 0)
            return slot;
    }
    return -1;
}

bool isUserFS(const tovFS *fs) noexcept {
    return fs->ops && fs->ops->kind == kKindUser;
}

uint32_t newMount() noexcept {
    // Skips 0 on wrap-around, because mount 0 marks a removal in progress and serves() treats it
    // as not serving.
    if (++g.mountCounter == 0)
        ++g.mountCounter;
    return g.mountCounter;
}

} // namespace tov::file

extern "C" int32_t tovFile_SystemFSInit() noexcept {
    for (int slot = 0; slot < kBuiltInCount; ++slot) {
        g.drives[slot] = tovFS{};
        g.drives[slot].slot = slot;
        copyText(g.drives[slot].driveName, kBuiltInNames[slot], sizeof g.drives[slot].driveName);
    }
    fillSystemOps(&g.systemOps);
    return 0;
}

extern "C" tovResult tovFileAddFileSys(const tovFS *record, int32_t slot) noexcept {
    if (!record || !record->ops || !validSlot(slot)) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    tovFS &target = g.drives[slot];
    // A slot is filled only when free; an active drive must be removed before a new file system
    // goes in.
    if (target.active) {
        setError(TOV_FILE_ERROR_NO_FREE_RECORD, 1);
        return TOV_RESULT_ERROR;
    }
    char name[sizeof target.driveName];
    // The slot's current name is saved because the assignment below overwrites it with the
    // record's own.
    QaMemcpy(name, target.driveName, sizeof name);
    target = *record;
    // A driver with no root keeps the drive name already in the slot, while every other kind
    // brings its name in the record.
    if (record->ops->kind == kKindNoRoot)
        QaMemcpy(target.driveName, name, sizeof name);
    target.active = 1;
    target.slot = slot;
    target.mount = newMount();
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFile_SystemFSAdd(int32_t slot, int32_t writable) noexcept {
    if (!validSlot(slot)) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // Copies the slot as prepared by the caller, so the drive name and root set beforehand carry
    // over into the new mounting.
    tovFS record = g.drives[slot];
    record.active = 0;
    record.ops = &g.systemOps;
    record.readOnly = writable ? 0 : 1;
    return tovFileAddFileSys(&record, slot);
}

extern "C" tovResult tovFileRemoveFileSys(int32_t slot) noexcept {
    // Fails without setting an error for a slot that is free or whose removal has already begun
    // (mount 0), so nested removals of one drive do not unmount twice.
    if (!validSlot(slot) || !serves(g.drives[slot]))
        return TOV_RESULT_ERROR;
    // Open files are closed while the record still names its driver; the reset comes only
    // afterwards.
    unmount(&g.drives[slot]);
    g.drives[slot] = tovFS{};
    // A built-in drive keeps its name, so that it can be given a directory again.
    if (slot < kBuiltInCount)
        copyText(g.drives[slot].driveName, kBuiltInNames[slot], sizeof g.drives[slot].driveName);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovFileSetDrivePrefix(const char *driveName, const char *directory) noexcept {
    if (!driveName)
        return;
    int slot = 0;
    // Only built-in drives are matched here, ignoring case; extra and user drives are never
    // changed by this call.
    while (slot < kBuiltInCount && QaStrcmpi(g.drives[slot].driveName, driveName) != 0)
        ++slot;
    if (slot == kBuiltInCount)
        return;
    if (!directory) {
        tovFileRemoveFileSys(slot);
        return;
    }
    // A directory cut to fit would be another directory.
    if (QaStrlen(directory) >= sizeof g.drives[slot].root) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 1);
        return;
    }
    copyText(g.drives[slot].root, directory, sizeof g.drives[slot].root);
    tovFile_SystemFSAdd(slot, slot != kSlotRom);
}

extern "C" const char *tovFileGetDrivePrefix(int32_t slot) noexcept {
    if (slot == kSlotRaw)
        return "";
    if (!validSlot(slot) || !g.drives[slot].active)
        return nullptr;
    const tovFS &fs = g.drives[slot];
    if (fs.ops->kind == kKindSystem)
        return fs.root;
    // A driver without a root answers an empty prefix, and user and memory file systems answer
    // null.
    return fs.ops->kind == kKindNoRoot ? "" : nullptr;
}

extern "C" const char *tovFileGetDriveName(int32_t slot) noexcept {
    if (slot == kSlotRaw)
        return "";
    if (!validSlot(slot) || !g.drives[slot].active)
        return nullptr;
    return g.drives[slot].driveName;
}

extern "C" int32_t tovFileReadDriveIndex(const char *path) noexcept {
    // User slots 11 to 14 are left out, so only built-in and extra drives are found by name.
    return driveIndex(path, 0, kLastExtraSlot);
}

extern "C" tovResult tovFileMountDrive(const char *directory, const char *driveName) noexcept {
    if (!directory || !driveName) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    int slot = kFirstExtraSlot;
    // Takes the first free extra slot; when all five are in use, it fails without setting an
    // error.
    while (slot <= kLastExtraSlot && g.drives[slot].active)
        ++slot;
    if (slot > kLastExtraSlot)
        return TOV_RESULT_ERROR;
    tovFS &fs = g.drives[slot];
    // Both texts are refused rather than cut, since a shortened name or directory would mount
    // something else.
    if (QaStrlen(driveName) >= sizeof fs.driveName || QaStrlen(directory) >= sizeof fs.root) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 1);
        return TOV_RESULT_ERROR;
    }
    copyText(fs.driveName, driveName, sizeof fs.driveName);
    copyText(fs.root, directory, sizeof fs.root);
    if (!nativeIsDirectory(directory))
        return TOV_RESULT_ERROR;
    return tovFile_SystemFSAdd(slot, 1);
}

extern "C" tovResult tovFileUnmountDrive(const char *driveName) noexcept {
    if (!driveName)
        return TOV_RESULT_SUCCESS;
    // Matches the exact name, case included, and only among extra slots; only the first match is
    // handled.
    for (int slot = kFirstExtraSlot; slot <= kLastExtraSlot; ++slot) {
        tovFS &fs = g.drives[slot];
        if (QaStrcmp(fs.driveName, driveName) != 0)
            continue;
        if (fs.active)
            tovFileRemoveFileSys(slot);
        // The name is cleared even when the slot was not active, so the name no longer matches any
        // path.
        fs.driveName[0] = '\0';
        break;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileTranslateSysPath(tovFS *fs, const char *path,
                                             char *destination) noexcept {
    int32_t slot = fs->slot;
    if (slot == kSlotRaw)
        return rawNativePath(destination, path, kNativePathSize, kModuleId);
    // Each record serves only the paths of its own drive; extra drives never serve a path
    // without drive prefix.
    if ((QaPathHasDrive(path) || slot >= kFirstExtraSlot) && tovFileReadDriveIndex(path) != slot)
        return TOV_RESULT_ERROR;
    return tovFileGetSystemPathManual(destination, path, slot, kNativePathSize, kModuleId);
}

extern "C" tovResult tovFileGetSystemPathManual(char *destination, const char *path, int32_t slot,
                                                size_t size, int32_t moduleId) noexcept {
    if (!path || !*path || !destination || size == 0) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2, moduleId);
        return TOV_RESULT_ERROR;
    }
    if (slot == kSlotRaw)
        return rawNativePath(destination, path, size, moduleId);
    // Checked before copying, so the copy into the 256-byte buffer below never cuts the path.
    if (QaStrlen(path) >= kPathLimit) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 2, moduleId);
        return TOV_RESULT_ERROR;
    }
    char text[kPathSize];
    copyText(text, path, sizeof text);
    QaPathStripDrive(text);
    QaPathNorm(text, 0);
    // Both name the drive's own root, which is joined as an empty path.
    if (QaStrcmp(text, ".") == 0 || QaStrcmp(text, "/") == 0)
        text[0] = '\0';
    // A path may not leave its drive (a ".." that normalising could not fold away), nor name a
    // letter drive.
    if (leavesRoot(text) || (text[0] && text[1] == ':')) {
        copyText(destination, kInvalidPathText, size);
        setError(TOV_FILE_ERROR_INVALID_PATH, 1, moduleId);
        return TOV_RESULT_ERROR;
    }
    const tovFS *fs = validSlot(slot) ? &g.drives[slot] : nullptr;
    // Only system and no-root drivers have native paths; user and memory file systems get no
    // native directory.
    if (!fs || !fs->active || !fs->ops ||
        (fs->ops->kind != kKindSystem && fs->ops->kind != kKindNoRoot)) {
        setError(TOV_FILE_ERROR_NO_NATIVE_DIRECTORY, 1, moduleId);
        return TOV_RESULT_ERROR;
    }
    // Joined in a buffer that always holds root, path root and path, so that a result too
    // long for the destination is refused rather than cut into another name.
    char joined[sizeof fs->root + kPathRootSize + kPathSize];
    // A no-root driver starts from an empty text, so its native path is the checked path itself.
    copyText(joined, fs->ops->kind == kKindSystem ? fs->root : "", sizeof joined);
    if ((slot == kSlotRom || slot == kSlotRam) && g.pathRoot[0])
        QaPathJoin(joined, g.pathRoot, sizeof joined);
    QaPathJoin(joined, text, sizeof joined);
    tovFileFixSeperators(joined);
    // Held to both the caller's size and the native limit, so the result fits any native-path
    // buffer.
    if (QaStrlen(joined) >= size || QaStrlen(joined) >= kNativePathSize) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 1, moduleId);
        return TOV_RESULT_ERROR;
    }
    copyText(destination, joined, size);
    // With FileUseCase off, the native name is matched to the file's existing letter case on disk.
    if (!g.useCase)
        tovFileGetNameIgnoreCase(destination);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileGetSystemPath(char *destination, const char *path, int32_t access,
                                          size_t size, int32_t moduleId) noexcept {
    // Read access asks only that user file systems be left out; any other access code also asks
    // for a writable location where the file may be created.
    uint32_t flags =
        access == kAccessRead ? kLookupNoUserFS : kLookupWrite | kLookupNoUserFS | kLookupCreate;
    tovFS *fs = tovFileGetFS(path, flags, moduleId);
    if (!fs)
        return TOV_RESULT_ERROR;
    return tovFileGetSystemPathManual(destination, path, fs->slot, size, moduleId);
}

extern "C" void tovFileFixSeperators(char *text) noexcept {
    // Works in place and accepts null; forward slashes are left as they are.
    for (; text && *text; ++text)
        if (*text == '\\')
            *text = '/';
}
