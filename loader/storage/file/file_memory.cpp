// Memory files: a block that stays the caller's, read and written in place within its size
// through the ordinary file interface.
#include "file/file.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;

// The pool record of a memory file holds the data, its size and the position.
struct MemoryFile {
    tovSysFile *record;
    uint8_t *data() const { return reinterpret_cast<uint8_t *>(record->word[0]); }
    uint32_t size() const { return static_cast<uint32_t>(record->word[1]); }
    uint32_t position() const { return static_cast<uint32_t>(record->word[2]); }
    void setPosition(uint32_t position) const { record->word[2] = position; }
};

// The handle given out for a memory file is its pool record itself, so this cast turns it back
// into that record.
MemoryFile memory(tovUsrFile *file) {
    return {reinterpret_cast<tovSysFile *>(file)};
}

int64_t memoryRead(tovFS *, void *destination, size_t size, tovUsrFile *file) {
    MemoryFile m = memory(file);
    // The position never passes the size, because seek clamps it and reads and writes stay within
    // the size. For example, with size 10, position 7 and 5 bytes asked, count is 3 and the
    // position becomes 10; the next read returns 0.
    uint64_t left = m.size() - m.position();
    uint64_t count = size < left ? size : left;
    QaMemcpy(destination, m.data() + m.position(), count);
    m.setPosition(m.position() + static_cast<uint32_t>(count));
    return static_cast<int64_t>(count);
}

int64_t memoryWrite(tovFS *, const void *source, size_t size, tovUsrFile *file) {
    MemoryFile m = memory(file);
    // A memory file never grows: a write that does not fit writes nothing.
    if (m.position() + static_cast<uint64_t>(size) > m.size())
        return 0;
    QaMemcpy(m.data() + m.position(), source, size);
    m.setPosition(m.position() + static_cast<uint32_t>(size));
    return static_cast<int64_t>(size);
}

int64_t memorySeek(tovFS *, tovUsrFile *file, int64_t offset, int32_t origin) {
    MemoryFile m = memory(file);
    int64_t target = m.position();
    // An unknown origin leaves the target at the current position.
    if (origin == TOV_FILE_SEEK_START)
        target = offset;
    else if (origin == TOV_FILE_SEEK_CURRENT)
        target = m.position() + offset;
    else if (origin == TOV_FILE_SEEK_END)
        target = m.size() + offset;
    // An out-of-range target moves the position to the end instead of failing. For example, size
    // 100 and offset 5 from the end gives 105, so the position and the result are both 100.
    if (target < 0 || target > m.size())
        target = m.size();
    m.setPosition(static_cast<uint32_t>(target));
    return target;
}

int32_t memoryClose(tovFS *, tovUsrFile *file) {
    // Closing returns only the pool record; the data block stays with the caller.
    releasePoolRecord(memory(file).record);
    return 0;
}

} // namespace

namespace tov::file {

tovUsrFile *memoryOpen(tovFS *, void *data, uint32_t size) noexcept {
    // This returns null when the pool has no free record. The data is used in place, and the
    // position starts at 0.
    tovSysFile *record = takePoolRecord();
    if (!record)
        return nullptr;
    record->word[0] = reinterpret_cast<tovWord>(data);
    record->word[1] = size;
    record->word[2] = 0;
    return reinterpret_cast<tovUsrFile *>(record);
}

} // namespace tov::file

extern "C" int32_t tovFile_MemoryFSInit() noexcept {
    // The operations are reset first, so every operation not set below stays empty.
    g.memoryOps = tovFileOps{};
    g.memoryOps.kind = kKindMemory;
    g.memoryOps.read = memoryRead;
    g.memoryOps.seek = memorySeek;
    g.memoryOps.close = memoryClose;
    g.memoryOps.write = memoryWrite;
    g.memoryFS = tovFS{};
    g.memoryFS.active = 1;
    g.memoryFS.mount = newMount();
    g.memoryFS.slot = -1;
    g.memoryFS.ops = &g.memoryOps;
    return 0;
}
