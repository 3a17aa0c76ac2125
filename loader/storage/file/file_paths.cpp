// Paths: the path check, the lookup that finds the file system serving a path (with the copy
// of read-only files into ram:// on first write), and the operations on paths.
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

constexpr char kRawName[] = "raw://";
constexpr size_t kRawLength = sizeof kRawName - 1;
constexpr size_t kCopyChunk = 256;
// The copy on first write is written beside its path, in the root of ram://, under this name and
// a number.
constexpr char kBesidePrefix[] = ".tov-copy-";
constexpr size_t kBesideSize = sizeof kBesidePrefix + 10;
constexpr int64_t kInt32Largest = 2147483647;

bool isRaw(const char *path) {
    return QaStrncmp(path, kRawName, kRawLength) == 0;
}

tovFS *ram() {
    return &g.drives[kSlotRam];
}

// Whether the search may look at this slot.
bool searchable(int slot, uint32_t flags) {
    const tovFS &fs = g.drives[slot];
    if (slot == kSlotRaw || !serves(fs))
        return false;
    return !((flags & kLookupNoUserFS) && isUserFS(&fs));
}

bool acceptsDirectory(tovFS *fs, const char *path) {
    return callDriver(fs, &tovFileOps::isDir, 0, path) != 0;
}

bool acceptsFile(tovFS *fs, const char *path) {
    return callDriver(fs, &tovFileOps::checkExists, 0, path) != 0;
}

// Copies the file at the path from one file system to the same path on another. The copy is
// written beside, under a name of its own (copies nest, and other threads copy while game code
// runs), and takes the path only once it is whole and the path still holds no file: game code run
// meanwhile (a user file system asked whether it holds the file, or read for the copy) may have
// written the file there itself, and that one is newer. Game code may also remove the source:
// the copy then fails, nothing more is asked of it, and the file it opened there is closed
// through a copy of its record.
tovResult copyFile(tovFS *source, tovFS *target, const char *path) {
    tovFS origin = *source;
    const Hold hold = holdOf(source);
    char beside[kBesideSize];
    QaSnprintf(beside, sizeof beside, "%s%u", kBesidePrefix, ++g.copies);
    tovUsrFile *in = callDriver(source, &tovFileOps::open, nullptr, path, "rb", kAccessRead);
    tovUsrFile *out =
        in ? callDriver(target, &tovFileOps::open, nullptr, beside, "wb", kAccessWrite) : nullptr;
    bool failed = !out;
    const int64_t size = failed ? -1 : callDriver(source, &tovFileOps::getSize, -1, path);
    int64_t total = 0;
    uint8_t chunk[kCopyChunk];
    while (!failed && hold.stands()) {
        int64_t got = callDriver(source, &tovFileOps::read, -1, chunk, sizeof chunk, in);
        int64_t put = got > 0 ? callDriver(target, &tovFileOps::write, -1, chunk, got, out) : 0;
        if (got < 0 || put != got) {
            failed = true;
            break;
        }
        total += got;
        if (got < static_cast<int64_t>(sizeof chunk))
            break;
    }
    if (!hold.stands() || (size >= 0 && total != size))
        failed = true;
    if (in)
        invokeDriver(&origin, &tovFileOps::close, 0, in);
    if (out && callDriver(target, &tovFileOps::close, 1, out) != 0)
        failed = true;
    // Nothing between the look at the path and the rename runs game code.
    bool placed = false;
    if (!failed && !acceptsFile(target, path)) {
        placed = callDriver(target, &tovFileOps::rename, 1, beside, path) == 0;
        failed = !placed;
    }
    if (out && !placed)
        callDriver(target, &tovFileOps::remove, 0, beside);
    return failed ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS;
}

// The first file system in search order that holds a directory (or a file) at the path.
tovFS *holder(const char *path, bool directory, uint32_t flags) {
    for (int slot = kSlotCount - 1; slot >= 0; --slot) {
        tovFS *fs = &g.drives[slot];
        if (slot == kSlotRam || !searchable(slot, flags))
            continue;
        if (directory ? acceptsDirectory(fs, path) : acceptsFile(fs, path))
            return fs;
    }
    return nullptr;
}

// Before a write to a path without drive: make its directory, and a copy of the file, on ram://
// when another drive has them. False when the file could not be copied: a write there would
// start a new file that hides the one the other drive holds.
bool prepareCopy(const char *path, const char *directory, uint32_t flags) {
    tovInternalCallBegin();
    if (!acceptsDirectory(ram(), directory))
        if (holder(directory, true, flags))
            tovFileMakeDirectoryRecursive(directory, ram());
    bool copied = true;
    if (!acceptsFile(ram(), path))
        if (tovFS *source = holder(path, false, flags))
            copied = tovFileCopyFromROMtoRAM(path, source) == TOV_RESULT_SUCCESS;
    tovInternalCallEnd();
    return copied;
}

int64_t clampToInt32(int64_t value) {
    return value > kInt32Largest ? kInt32Largest : value;
}

// The size of a file through an open file, for file systems that cannot tell it by path.
int64_t sizeByOpening(const char *path) {
    tovInternalCallBegin();
    int64_t size = -1;
    if (tovFile *file = tovFileOpen_internal(path, "rb")) {
        size = tovFileGetSize_internal(file);
        tovFileClose_internal(file);
    }
    tovInternalCallEnd();
    return size;
}

int64_t fileSize(const char *path) {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return -1;
    tovFS *fs = tovFileGetFS(checked, 0, kModuleId);
    if (!fs)
        return -1;
    if (!fs->ops->getSize)
        return sizeByOpening(checked);
    int64_t size = callDriver(fs, &tovFileOps::getSize, -1, checked);
    if (size == -1)
        setError(TOV_FILE_ERROR_SIZE, 1);
    return size;
}

// The file system holding the directory at the path and one of its size operations.
int64_t spaceOf(const char *path, bool total) {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return -1;
    tovFS *fs = tovFileGetFS(checked, kLookupDirectory, kModuleId);
    if (!fs)
        return -1;
    return total ? callDriver(fs, &tovFileOps::getDriveSize, 0, checked)
                 : callDriver(fs, &tovFileOps::getFree, 0, checked);
}

// A lookup inside an internal-call bracket; with isFile, the file must exist on the file system
// found (the lookup gives raw:// paths without looking).
tovFS *quietLookup(const char *path, uint32_t flags, bool isFile = false) {
    tovInternalCallBegin();
    tovFS *fs = tovFileGetFS(path, flags | kLookupQuiet, kModuleId);
    if (fs && isFile && !acceptsFile(fs, path))
        fs = nullptr;
    tovInternalCallEnd();
    return fs;
}

} // namespace

extern "C" tovResult tovFileCheckPath(char *destination, const char *path,
                                      int32_t moduleId) noexcept {
    if (!path) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2, moduleId);
        return TOV_RESULT_ERROR;
    }
    bool raw = isRaw(path);
    if (QaStrlen(path) >= (raw ? kPathSize : kPathLimit)) {
        setError(TOV_FILE_ERROR_INVALID_PATH, 1, moduleId);
        return TOV_RESULT_ERROR;
    }
    if (!destination || raw) {
        if (destination)
            tov::qa::strlcpy(destination, path, kPathSize);
        return TOV_RESULT_SUCCESS;
    }
    tov::qa::strlcpy(destination, path, kPathSize);
    QaPathNorm(destination, 0);
    size_t skip = 0;
    size_t length = QaStrlen(destination);
    while (destination[skip] == '/' && length - skip >= 2)
        ++skip;
    if (skip)
        QaMemmove(destination, destination + skip, length - skip + 1);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovFS *tovFileGetFS(const char *path, uint32_t flags, int32_t moduleId) noexcept {
    if (path && g.drives[kSlotRaw].driveName[0] &&
        QaStrncmp(path, g.drives[kSlotRaw].driveName, QaStrlen(g.drives[kSlotRaw].driveName)) ==
            0) {
        tovFS *raw = &g.drives[kSlotRaw];
        if (flags & kLookupDirectory)
            return acceptsDirectory(raw, path) ? raw : nullptr;
        return raw;
    }
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, moduleId) != TOV_RESULT_SUCCESS)
        return nullptr;
    char directory[kPathSize + 2] = "";
    if (flags & (kLookupWrite | kLookupCreate)) {
        QaPathGetDirname(checked, directory);
        size_t length = QaStrlen(directory);
        if (length == 0)
            tov::qa::strlcpy(directory, "/", sizeof directory);
        else if (directory[length - 1] == ':')
            tov::qa::strlcat(directory, "//", sizeof directory);
    }
    // The checks of a user file system run game code, which may remove a file system: the
    // search then ends, as what it found or passed over may be gone.
    const uint32_t removals = g.removals;
    bool hasDrive = QaPathHasDrive(checked) != 0;
    bool copied = true;
    if (!hasDrive && (flags & kLookupWrite) && !(flags & kLookupNoCopy) && ram()->active)
        copied = prepareCopy(checked, directory, flags) || (flags & kLookupReplaces);

    tovFS *found = nullptr;
    for (int slot = kSlotCount - 1; slot >= 0 && !found && copied && g.removals == removals;
         --slot) {
        if (!searchable(slot, flags))
            continue;
        if ((flags & kLookupWrite) && !hasDrive && slot != kSlotRam)
            continue;
        tovFS *fs = &g.drives[slot];
        bool accepted;
        if (flags & kLookupCreate)
            accepted = acceptsDirectory(fs, directory);
        else if (flags & kLookupAny)
            accepted = acceptsDirectory(fs, checked) || acceptsFile(fs, checked);
        else if (flags & kLookupDirectory)
            accepted = acceptsDirectory(fs, checked);
        else
            accepted = acceptsFile(fs, checked);
        if (accepted)
            found = fs;
    }
    if (g.removals != removals || !copied) {
        if (!(flags & kLookupQuiet))
            setError(TOV_FILE_ERROR_SYSTEM, copied ? 2 : 1, moduleId);
        return nullptr;
    }
    if (found && (flags & kLookupWrite) && found->readOnly) {
        if (!(flags & kLookupQuiet))
            setError(TOV_FILE_ERROR_ACCESS, 1, moduleId);
        return nullptr;
    }
    if (!found && !(flags & kLookupQuiet))
        setError(TOV_FILE_ERROR_NOT_FOUND, 1, moduleId);
    return found;
}

extern "C" void tovFileSetRoot(const char *root) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, root, kModuleId) != TOV_RESULT_SUCCESS)
        return;
    tov::qa::strlcpy(g.pathRoot, checked, sizeof g.pathRoot);
}

extern "C" int32_t tovFileMakeDirectoryRecursive(const char *directory, tovFS *fs) noexcept {
    if (acceptsDirectory(fs, directory))
        return 0;
    tovInternalCallBegin();
    char text[kPathSize];
    tov::qa::strlcpy(text, directory, sizeof text);
    QaPathNorm(text, 0);
    size_t skip = 0;
    size_t length = QaStrlen(text);
    while (text[skip] == '/' && length - skip >= 2)
        ++skip;
    char *start = text + skip;
    char *scan = start;
    if (char *drive = QaStrstr(start, "://"))
        scan = drive + 2;
    if (*scan) {
        for (char *slash = QaStrchr(scan + 1, '/'); slash; slash = QaStrchr(slash + 1, '/')) {
            *slash = '\0';
            callDriver(fs, &tovFileOps::makeDir, 1, start);
            *slash = '/';
        }
    }
    int32_t result = callDriver(fs, &tovFileOps::makeDir, 1, start);
    tovInternalCallEnd();
    return result;
}

extern "C" tovResult tovFileCopyFromROMtoRAM(const char *path, tovFS *source) noexcept {
    if (!source || !ram()->active)
        return TOV_RESULT_ERROR;
    tovInternalCallBegin();
    // Bytes of the source still in the shared buffer belong in the copy.
    tovFileInvalidateBuffer();
    tovResult result = copyFile(source, ram(), path);
    tovInternalCallEnd();
    return result;
}

extern "C" uint8_t tovFileCheckExists(const char *path) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return 0;
    tovFS *fs = tovFileGetFS(checked, kLookupQuiet, kModuleId);
    return fs && acceptsFile(fs, checked) ? 1 : 0;
}

extern "C" int64_t tovFileGetLastWriteTime(const char *path) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return -1;
    tovFS *fs = tovFileGetFS(checked, kLookupAny, kModuleId);
    if (!fs)
        return -1;
    return callDriver(fs, &tovFileOps::getWriteTime, 0, checked);
}

extern "C" tovResult tovFileDelete(const char *path) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    tovFS *fs = tovFileGetFS(checked, kLookupWrite | kLookupNoCopy, kModuleId);
    if (!fs || fs->readOnly)
        return TOV_RESULT_ERROR;
    return callDriver(fs, &tovFileOps::remove, 1, checked) == 0 ? TOV_RESULT_SUCCESS
                                                                : TOV_RESULT_ERROR;
}

extern "C" tovResult tovFileMakeDirectory(const char *path) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    tovFS *fs = tovFileGetFS(checked, kLookupWrite | kLookupCreate, kModuleId);
    if (!fs)
        return TOV_RESULT_ERROR;
    if (acceptsFile(fs, checked)) {
        setError(TOV_FILE_ERROR_EXISTS, 1);
        return TOV_RESULT_ERROR;
    }
    return callDriver(fs, &tovFileOps::makeDir, 1, checked) == 0 ? TOV_RESULT_SUCCESS
                                                                 : TOV_RESULT_ERROR;
}

extern "C" tovResult tovFileDeleteDirectory(const char *path) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    tovFS *fs = tovFileGetFS(checked, kLookupWrite | kLookupDirectory | kLookupNoCopy, kModuleId);
    if (!fs)
        return TOV_RESULT_ERROR;
    return callDriver(fs, &tovFileOps::deleteDir, 1, checked) == 0 ? TOV_RESULT_SUCCESS
                                                                   : TOV_RESULT_ERROR;
}

extern "C" tovResult tovFileTruncate(const char *path, int32_t length) noexcept {
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    tovFS *fs = tovFileGetFS(checked, kLookupWrite, kModuleId);
    if (!fs)
        return TOV_RESULT_ERROR;
    return callDriver(fs, &tovFileOps::truncate, 1, checked, static_cast<int64_t>(length)) == 0
               ? TOV_RESULT_SUCCESS
               : TOV_RESULT_ERROR;
}

namespace {

// Renames between two checked paths, which must lie on one file system. With replaces, the
// driver decides what happens to a file already at the new path; otherwise the rename fails when
// there is one. The lookups run game code, which may have made it since the caller looked: the
// last look is the one just before the rename.
tovResult renameChecked(const char *from, const char *to, bool replaces) {
    tovFS *target = tovFileGetFS(to, kLookupWrite | kLookupCreate | kLookupNoCopy, kModuleId);
    if (!target) {
        setError(TOV_FILE_ERROR_NOT_FOUND, 1);
        return TOV_RESULT_ERROR;
    }
    tovFS *source = tovFileGetFS(from, 0, kModuleId);
    if (source != target) {
        setError(TOV_FILE_ERROR_ACCESS, 1);
        return TOV_RESULT_ERROR;
    }
    if (!replaces && (acceptsFile(target, to) || acceptsDirectory(target, to))) {
        setError(TOV_FILE_ERROR_EXISTS, 1);
        return TOV_RESULT_ERROR;
    }
    return callDriver(target, &tovFileOps::rename, 1, from, to) == 0 ? TOV_RESULT_SUCCESS
                                                                     : TOV_RESULT_ERROR;
}

} // namespace

extern "C" tovResult tovFileRename(const char *oldPath, const char *newPath) noexcept {
    char from[kPathSize], to[kPathSize];
    if (tovFileCheckPath(from, oldPath, kModuleId) != TOV_RESULT_SUCCESS ||
        tovFileCheckPath(to, newPath, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    if (QaStrcmp(from, to) == 0)
        return TOV_RESULT_SUCCESS;
    tovFileFlushAll();
    if (quietLookup(to, kLookupDirectory) || quietLookup(to, 0)) {
        setError(TOV_FILE_ERROR_EXISTS, 1);
        return TOV_RESULT_ERROR;
    }
    if (quietLookup(from, kLookupDirectory) || !quietLookup(from, 0)) {
        setError(TOV_FILE_ERROR_NOT_FOUND, 1);
        return TOV_RESULT_ERROR;
    }
    return renameChecked(from, to, false);
}

extern "C" tovResult tovFileReplace(const char *oldPath, const char *newPath) noexcept {
    char from[kPathSize], to[kPathSize];
    if (tovFileCheckPath(from, oldPath, kModuleId) != TOV_RESULT_SUCCESS ||
        tovFileCheckPath(to, newPath, kModuleId) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    tovFileFlushAll();
    return renameChecked(from, to, true);
}

extern "C" int64_t tovFileGetFileInt(const char *path, int32_t property) noexcept {
    tovFileFlushAll();
    if (!path || property < 0 || property > TOV_FILE_PROP_DRIVE_SIZE) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
    char checked[kPathSize];
    switch (property) {
    case TOV_FILE_PROP_IS_FILE:
    case TOV_FILE_PROP_IS_DIRECTORY:
    case TOV_FILE_PROP_IN_USER_FS_ONLY:
    case TOV_FILE_PROP_IS_WRITABLE:
        if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
            return -1;
        break;
    default:
        break;
    }
    switch (property) {
    case TOV_FILE_PROP_IS_FILE:
        return quietLookup(checked, 0, true) ? 1 : 0;
    case TOV_FILE_PROP_IS_DIRECTORY:
        return quietLookup(checked, kLookupDirectory) ? 1 : 0;
    case TOV_FILE_PROP_IN_USER_FS_ONLY:
        if (quietLookup(checked, kLookupNoUserFS))
            return 0;
        return tovFileCheckExists(path);
    case TOV_FILE_PROP_IS_WRITABLE:
        if (quietLookup(checked, kLookupWrite))
            return 1;
        if (quietLookup(checked, 0))
            return 0;
        setError(TOV_FILE_ERROR_NOT_FOUND, 1);
        return -1;
    case TOV_FILE_PROP_SIZE:
        return fileSize(path);
    case TOV_FILE_PROP_WRITE_TIME:
        return tovFileGetLastWriteTime(path);
    case TOV_FILE_PROP_FREE_SPACE:
        return spaceOf(path, false);
    case TOV_FILE_PROP_DRIVE_SIZE:
        return spaceOf(path, true);
    default:
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

extern "C" char *tovFileGetFileString(const char *path, int32_t property, char *buffer,
                                      uint32_t size) noexcept {
    if (!path || !buffer) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return nullptr;
    }
    if ((property != TOV_FILE_PROP_DRIVE_NAME && property != TOV_FILE_PROP_NATIVE_PATH) ||
        size == 0) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return nullptr;
    }
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return nullptr;
    if (property == TOV_FILE_PROP_DRIVE_NAME) {
        tovFS *fs = tovFileGetFS(checked, 0, kModuleId);
        if (!fs)
            return nullptr;
        tov::qa::strlcpy(buffer, isUserFS(fs) ? "user" : fs->driveName, size);
        return buffer;
    }
    tovFS *fs = tovFileGetFS(checked, kLookupQuiet, kModuleId);
    if (!fs)
        fs = tovFileGetFS(checked, kLookupQuiet | kLookupDirectory, kModuleId);
    if (!fs) {
        setError(TOV_FILE_ERROR_NOT_FOUND, 1);
        return nullptr;
    }
    // Translated in a buffer of its own: the caller's size is respected, and a native path
    // that does not fit is refused rather than cut.
    char native[kNativePathSize];
    if (tovFileTranslateSysPath(fs, checked, native) != TOV_RESULT_SUCCESS ||
        QaStrlen(native) >= size) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return nullptr;
    }
    tov::qa::strlcpy(buffer, native, size);
    return buffer;
}

extern "C" int32_t tovFileGetInt(int32_t property) noexcept {
    switch (property) {
    case TOV_FILE_ROM_ACTIVE:
        return g.drives[kSlotRom].active ? 1 : 0;
    case TOV_FILE_RAM_TOTAL:
    case TOV_FILE_RAM_FREE: {
        int64_t space = spaceOf("ram://", property == TOV_FILE_RAM_TOTAL);
        return static_cast<int32_t>(clampToInt32(space));
    }
    default:
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

extern "C" tovResult tovFileSetInt(int32_t, int32_t) noexcept {
    setError(TOV_ERROR_BAD_ARGUMENT, 1);
    return TOV_RESULT_ERROR;
}

extern "C" int64_t tovFileGetFree(int32_t drive) noexcept {
    if (drive < 0 || drive >= kSlotCount) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return 0;
    }
    tovFS *fs = &g.drives[drive];
    if (!fs->active || !fs->ops || fs->ops->kind != kKindSystem || drive == kSlotRaw)
        return 0;
    return callDriver(fs, &tovFileOps::getFree, 0, fs->driveName);
}
