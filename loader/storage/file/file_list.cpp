// Directory listings: the names of every file system that serves a directory, merged into one
// sorted block without repeats. The names are gathered as they come and sorted once, so a
// listing costs n log n comparisons however many names it holds.
#include <algorithm>

#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

constexpr size_t kNameSize = 128;
constexpr size_t kFirstBlockSize = 512;
constexpr int kMaxSources = 2 + (kLastUserSlot - kFirstUserSlot + 1);

// Every name as it came, each terminated; a name may come more than once.
struct Collector {
    char *names;
    size_t used;
    size_t capacity;
    size_t count;
    bool outOfMemory;
};

// Gathers one name; non-zero asks the enumeration to stop.
int32_t collect(const char *name, void *context) {
    auto *collector = static_cast<Collector *>(context);
    if (!*name)
        return 0;
    size_t size = QaStrlen(name) + 1;
    size_t needed = collector->used + size;
    if (needed > collector->capacity) {
        size_t capacity =
            collector->capacity * 2 > kFirstBlockSize ? collector->capacity * 2 : kFirstBlockSize;
        while (capacity < needed)
            capacity *= 2;
        void *grown = collector->names ? tovReallocOS(collector->names, capacity, 0)
                                       : tovMallocOS(capacity, 0);
        if (!grown) {
            collector->outOfMemory = true;
            return 1;
        }
        collector->names = static_cast<char *>(grown);
        collector->capacity = capacity;
    }
    QaMemcpy(collector->names + collector->used, name, size);
    collector->used = needed;
    ++collector->count;
    return 0;
}

// The listing's block: the gathered names in listing order (QaStrcmp's, in which only equal
// names compare equal), each once, and a final empty name. Null when there are no names; the
// collector's out-of-memory flag is set when the block can't be made.
char *sortedBlock(Collector &collector) {
    if (collector.count == 0)
        return nullptr;
    auto **order = static_cast<const char **>(tovMallocOS(collector.count * sizeof(char *), 0));
    auto *block = static_cast<char *>(tovMallocOS(collector.used + 1, 0));
    if (!order || !block) {
        tovFreeOS(order);
        tovFreeOS(block);
        collector.outOfMemory = true;
        return nullptr;
    }
    const char *name = collector.names;
    for (size_t i = 0; i < collector.count; ++i, name += QaStrlen(name) + 1)
        order[i] = name;
    std::sort(order, order + collector.count,
              [](const char *a, const char *b) { return QaStrcmp(a, b) < 0; });
    char *at = block;
    for (size_t i = 0; i < collector.count; ++i) {
        if (i > 0 && QaStrcmp(order[i - 1], order[i]) == 0)
            continue;
        size_t size = QaStrlen(order[i]) + 1;
        QaMemcpy(at, order[i], size);
        at += size;
    }
    *at = '\0';
    tovFreeOS(order);
    return block;
}

tovFileList *validList(tovFileList *list) {
    for (int index = 0; index < kListCount; ++index)
        if (list == &g.lists[index] && g.listUsed[index])
            return list;
    return nullptr;
}

void freeList(int index) {
    tovFreeOS(g.lists[index].block);
    g.lists[index] = tovFileList{};
    g.listUsed[index] = 0;
}

} // namespace

namespace tov::file {

void closeAllListings() noexcept {
    for (int index = 0; index < kListCount; ++index)
        if (g.listUsed[index])
            freeList(index);
    g.listCounter = 0;
}

} // namespace tov::file

extern "C" tovResult tovFileEnumAllInDirectory(const char *path,
                                               int32_t (*function)(const char *, void *),
                                               void *context) noexcept {
    if (!path) {
        for (int slot = 0; slot <= kLastExtraSlot; ++slot)
            if (slot != kSlotRaw && g.drives[slot].active &&
                function(g.drives[slot].driveName, context))
                break;
        return TOV_RESULT_SUCCESS;
    }
    struct Source {
        tovFS *fs;
        uint32_t mount;
    } sources[kMaxSources];
    int count = 0;
    if (QaPathHasDrive(path)) {
        int32_t slot = tovFileReadDriveIndex(path);
        if (slot >= 0)
            sources[count++] = {&g.drives[slot], g.drives[slot].mount};
    } else {
        sources[count++] = {&g.drives[kSlotRom], g.drives[kSlotRom].mount};
        sources[count++] = {&g.drives[kSlotRam], g.drives[kSlotRam].mount};
    }
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot)
        if (serves(g.drives[slot]) && isUserFS(&g.drives[slot]))
            sources[count++] = {&g.drives[slot], g.drives[slot].mount};

    // A user file system's functions run game code (and so may the function given), which may
    // remove file systems. One removed before its turn is not listed. The listing of one removed
    // during its turn ends there, is closed through a copy of the file system's record, and the
    // enumeration fails; removals of the others change nothing.
    bool listed = false, stopped = false, cut = false;
    for (int i = 0; i < count && !stopped && !cut; ++i) {
        tovFS *fs = sources[i].fs;
        if (!serves(*fs) || fs->mount != sources[i].mount)
            continue;
        tovFS origin = *fs;
        const Hold hold = holdOf(fs);
        tovUsrFileList *listing = callDriver(fs, &tovFileOps::listDir, nullptr, path);
        if (!listing) {
            cut = !hold.stands();
            continue;
        }
        listed = true;
        char name[kNameSize];
        while (hold.stands() &&
               callDriver(fs, &tovFileOps::listNext, 1, listing, name, sizeof name) == 0) {
            // A driver may fill the whole buffer; the name is cut, never left open.
            name[sizeof name - 1] = '\0';
            if (function(name, context)) {
                stopped = true;
                break;
            }
        }
        invokeDriver(&origin, &tovFileOps::listClose, 0, listing);
        cut = !hold.stands();
    }
    if (cut) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return TOV_RESULT_ERROR;
    }
    if (!listed) {
        setError(TOV_FILE_ERROR_NOT_FOUND, 1);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" tovFileList *tovFileListDirectory(const char *path) noexcept {
    char checked[kPathSize];
    if (path) {
        if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
            return nullptr;
        if (!checked[0]) {
            setError(TOV_FILE_ERROR_INVALID_PATH, 1);
            return nullptr;
        }
    }
    Collector collector{nullptr, 0, 0, 0, false};
    tovResult result = tovFileEnumAllInDirectory(path ? checked : nullptr, collect, &collector);
    char *block = nullptr;
    if (!collector.outOfMemory && result == TOV_RESULT_SUCCESS)
        block = sortedBlock(collector);
    tovFreeOS(collector.names);
    if (collector.outOfMemory || result != TOV_RESULT_SUCCESS) {
        if (collector.outOfMemory)
            setError(TOV_FILE_ERROR_OUT_OF_MEMORY, 2);
        return nullptr;
    }
    for (int i = 0; i < kListCount; ++i) {
        int index = static_cast<int>((g.listCounter + i) % kListCount);
        if (g.listUsed[index])
            continue;
        ++g.listCounter;
        g.listUsed[index] = 1;
        g.lists[index].block = block;
        g.lists[index].cursor = block;
        return &g.lists[index];
    }
    setError(TOV_FILE_ERROR_NO_FREE_RECORD, 2);
    tovFreeOS(block);
    return nullptr;
}

extern "C" tovResult tovFileListNext(tovFileList *list, char *buffer, uint32_t size) noexcept {
    tovFileList *record = validList(list);
    if (!record || !buffer || size == 0) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    if (!record->cursor || !*record->cursor) {
        setError(TOV_FILE_ERROR_NO_MORE_NAMES, 0);
        return TOV_RESULT_ERROR;
    }
    tov::qa::strlcpy(buffer, record->cursor, size);
    record->cursor += QaStrlen(record->cursor) + 1;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileListClose(tovFileList *list) noexcept {
    if (!validList(list)) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    freeList(static_cast<int>(list - g.lists));
    return TOV_RESULT_SUCCESS;
}
