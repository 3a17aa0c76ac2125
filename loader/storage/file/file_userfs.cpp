// User file systems: the game's own file functions mounted in slots 11 to 14. The operations
// below run as game callbacks (on the game's stack), so the game functions they call do too.
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

constexpr int kEntryCount = 16;
constexpr int kRequiredEntries = 9; // open .. listClose
constexpr size_t kProbeNameSize = 128;

static_assert(sizeof(tovFileUserFS) <= sizeof(tovFS{}.root), "the record fits the root area");

// The game's record as stored in the file system's root area.
tovFileUserFS callbacksOf(const tovFS *fs) {
    tovFileUserFS callbacks;
    QaMemcpy(&callbacks, fs->root, sizeof callbacks);
    return callbacks;
}

void entriesOf(const tovFileUserFS *callbacks, tovWord (&entries)[kEntryCount]) {
    QaMemcpy(entries, callbacks, sizeof entries);
}

bool sameRecord(const tovFS &fs, const tovFileUserFS *callbacks) {
    return QaMemcmp(fs.root, callbacks, sizeof *callbacks) == 0;
}

// A count from the game larger than what was asked for would let the File module copy past its
// buffers: it counts as a failure.
int64_t checkedCount(size_t done, size_t asked) {
    return done > asked ? -1 : static_cast<int64_t>(done);
}

// What the game's open or listing function gave out while the file system was removed (by that
// very function, or the game code it ran) is closed again at once, as the removal closed the
// others; the caller is given none. Nothing else of the file system is called after a removal.
void *kept(const Hold &hold, void *handle, void (*close)(void *)) {
    if (handle && !hold.stands()) {
        close(handle);
        return nullptr;
    }
    return handle;
}

tovUsrFile *userOpen(tovFS *fs, const char *path, const char *mode, int32_t) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs);
    return static_cast<tovUsrFile *>(kept(hold, callbacks.open(path, mode), callbacks.close));
}

int64_t userRead(tovFS *fs, void *destination, size_t size, tovUsrFile *file) {
    return checkedCount(callbacksOf(fs).read(destination, 1, size, file), size);
}

int64_t userWrite(tovFS *fs, const void *source, size_t size, tovUsrFile *file) {
    tovFileUserFS callbacks = callbacksOf(fs);
    if (!callbacks.write)
        return 0;
    return checkedCount(callbacks.write(source, 1, size, file), size);
}

// The position after a seek. The game's seek may close the file (or remove the file system):
// its position is then not asked for.
int64_t userSeek(tovFS *fs, tovUsrFile *file, int64_t offset, int32_t origin) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs, file);
    if (callbacks.seek(file, offset, origin) != 0 || !hold.stands())
        return -1;
    int64_t position = callbacks.tell(file);
    return position < 0 ? -1 : position;
}

int32_t userClose(tovFS *fs, tovUsrFile *file) {
    callbacksOf(fs).close(file);
    return 0;
}

tovUsrFileList *userListDir(tovFS *fs, const char *path) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs);
    return static_cast<tovUsrFileList *>(kept(hold, callbacks.listOpen(path), callbacks.listClose));
}

int32_t userListNext(tovFS *fs, tovUsrFileList *list, char *buffer, size_t size) {
    return callbacksOf(fs).listNext(list, buffer, size);
}

int32_t userListClose(tovFS *fs, tovUsrFileList *list) {
    callbacksOf(fs).listClose(list);
    return 0;
}

int32_t userRemove(tovFS *fs, const char *path) {
    tovFileUserFS callbacks = callbacksOf(fs);
    return callbacks.remove ? callbacks.remove(path) : 1;
}

// The checks below open a file or a listing of their own, which is closed again whatever the
// game code they run does; once that removed the file system they ask nothing more of it.

// A directory is a path whose listing yields at least one name: an empty one does not count.
int32_t userIsDir(tovFS *fs, const char *path) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs);
    void *listing = kept(hold, callbacks.listOpen(path), callbacks.listClose);
    if (!listing)
        return 0;
    char name[kProbeNameSize];
    const bool named = callbacks.listNext(listing, name, sizeof name) == 0 && hold.stands();
    callbacks.listClose(listing);
    return named ? 1 : 0;
}

int32_t userCheckExists(tovFS *fs, const char *path) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs);
    void *file = kept(hold, callbacks.open(path, "rb"), callbacks.close);
    if (!file)
        return 0;
    callbacks.close(file);
    return 1;
}

int64_t userGetSize(tovFS *fs, const char *path) {
    const tovFileUserFS callbacks = callbacksOf(fs);
    const Hold hold = holdOf(fs);
    void *file = kept(hold, callbacks.open(path, "rb"), callbacks.close);
    if (!file)
        return -1;
    // Where the seek to the end fails, the position would be the start, not the size.
    int64_t size = -1;
    if (callbacks.seek(file, 0, TOV_FILE_SEEK_END) == 0 && hold.stands())
        size = callbacks.tell(file);
    callbacks.close(file);
    return size < 0 ? -1 : size;
}

} // namespace

extern "C" int32_t tovFile_UserFSInit() noexcept {
    tovFileOps &ops = g.userOps;
    ops = tovFileOps{};
    ops.kind = kKindUser;
    ops.runsInGameCode = 1;
    ops.open = userOpen;
    ops.read = userRead;
    ops.seek = userSeek;
    ops.close = userClose;
    ops.listDir = userListDir;
    ops.listNext = userListNext;
    ops.listClose = userListClose;
    ops.write = userWrite;
    ops.remove = userRemove;
    ops.isDir = userIsDir;
    ops.checkExists = userCheckExists;
    ops.getSize = userGetSize;
    return 0;
}

extern "C" tovResult tovFileAddUserFileSys(const tovFileUserFS *callbacks) noexcept {
    if (!g.initialised) {
        setError(TOV_ERROR_NOT_INITIALISED, 1);
        return TOV_RESULT_ERROR;
    }
    tovWord entries[kEntryCount] = {};
    if (callbacks)
        entriesOf(callbacks, entries);
    for (int i = 0; i < kRequiredEntries; ++i) {
        if (!entries[i]) {
            setError(TOV_ERROR_BAD_ARGUMENT, 1);
            return TOV_RESULT_ERROR;
        }
    }
    int slot = kFirstUserSlot;
    while (slot <= kLastUserSlot && g.drives[slot].active)
        ++slot;
    if (slot > kLastUserSlot) {
        setError(TOV_FILE_ERROR_NO_FREE_RECORD, 1);
        return TOV_RESULT_ERROR;
    }
    tovFS record{};
    record.ops = &g.userOps;
    record.readOnly = callbacks->write ? 0 : 1;
    QaMemcpy(record.root, callbacks, sizeof *callbacks);
    return tovFileAddFileSys(&record, slot);
}

extern "C" tovResult tovFileRemoveUserFileSys(const tovFileUserFS *callbacks) noexcept {
    if (!callbacks || !callbacks->open) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot) {
        const tovFS &fs = g.drives[slot];
        if (serves(fs) && isUserFS(&fs) && sameRecord(fs, callbacks))
            return tovFileRemoveFileSys(slot);
    }
    setError(TOV_FILE_ERROR_NOT_FOUND, 1);
    return TOV_RESULT_ERROR;
}

extern "C" void tovFileRemoveAllCallbacks() noexcept {
    tovCallbacksUnRegisterDevice(kModuleId, nullptr);
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot) {
        // Files still open on a user file system are closed before its record goes, so that no
        // open file is left pointing at an empty record.
        if (g.drives[slot].active)
            tovFileRemoveFileSys(slot);
        g.drives[slot] = tovFS{};
    }
}
