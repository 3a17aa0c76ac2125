// A file-system driver kept in memory whose operations can be made to fail one by one. It holds
// one file, named by any path ending in "f.bin"; every path without a '.' is a directory.
#pragma once

#include <cstring>
#include <string>

#include "file/file.h"

namespace tov::file::test {

// All state is static and shared by every use of the driver; reset restores it between tests.
struct FakeDriver {
    static inline std::string data;
    static inline int64_t position = 0;
    static inline bool fileExists = true;
    static inline bool failWrite = false, failSeek = false, failFlush = false;
    static inline int64_t readFailsAt = -1; // position from which reads fail, -1 never
    // getFree reports this value and getDriveSize reports twice it.
    static inline int64_t freeBytes = 0;
    // Each counter is incremented on every call, including calls that fail.
    static inline int writes = 0, closes = 0, removes = 0;
    // Only its address is used, as the single file handle that open returns.
    static inline char handle;

    static void reset(const std::string &contents = "") {
        data = contents;
        position = 0;
        fileExists = true;
        failWrite = failSeek = failFlush = false;
        readFailsAt = -1;
        freeBytes = 0;
        writes = closes = removes = 0;
    }

    static bool isFile(const char *path) {
        size_t length = std::strlen(path);
        return length >= 5 && std::strcmp(path + length - 5, "f.bin") == 0;
    }

    // Any path not ending in "f.bin" is not found; the mode string is ignored and only access
    // matters. The write modes empty the file, and every open rewinds and marks the file as
    // existing again.
    static tovUsrFile *open(tovFS *, const char *path, const char *, int32_t access) {
        if (!isFile(path))
            return nullptr;
        if (access == kAccessWrite || access == kAccessWriteUpdate)
            data.clear();
        position = 0;
        fileExists = true;
        return reinterpret_cast<tovUsrFile *>(&handle);
    }
    static int64_t read(tovFS *, void *destination, size_t size, tovUsrFile *) {
        // Once position reaches readFailsAt every read fails; before that, reads stop short at
        // that point. With readFailsAt 4 and position 0, a read of 8 bytes returns 4 and the next
        // read returns -1.
        if (readFailsAt >= 0 && position >= readFailsAt)
            return -1;
        // A read at or past the end returns 0 bytes.
        size_t n = position < static_cast<int64_t>(data.size())
                       ? std::min(size, data.size() - static_cast<size_t>(position))
                       : 0;
        if (readFailsAt >= 0)
            n = std::min<size_t>(n, static_cast<size_t>(readFailsAt - position));
        std::memcpy(destination, data.data() + position, n);
        position += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    static int64_t write(tovFS *, const void *source, size_t size, tovUsrFile *) {
        ++writes;
        // A failing write reports 0 bytes and leaves data and position unchanged.
        if (failWrite)
            return 0;
        // Writing past the end first grows data with zero bytes, so a gap left by seeking beyond
        // the end reads back as zeros.
        if (data.size() < position + size)
            data.resize(position + size);
        data.replace(static_cast<size_t>(position), size, static_cast<const char *>(source), size);
        position += static_cast<int64_t>(size);
        return static_cast<int64_t>(size);
    }
    static int64_t seek(tovFS *, tovUsrFile *, int64_t offset, int32_t origin) {
        if (failSeek)
            return -1;
        // origin 0 counts from the start, 1 from the current position, and any other value from
        // the end.
        int64_t base = origin == 0 ? 0 : origin == 1 ? position : static_cast<int64_t>(data.size());
        // A target before the start fails and leaves position as it was.
        if (base + offset < 0)
            return -1;
        return position = base + offset;
    }
    static int32_t close(tovFS *, tovUsrFile *) {
        ++closes;
        return 0;
    }
    static int32_t flush(tovFS *, tovUsrFile *) { return failFlush ? 1 : 0; }
    static int32_t isDir(tovFS *, const char *path) { return std::strchr(path, '.') == nullptr; }
    // True only for the file path, and only until remove is called.
    static int32_t checkExists(tovFS *, const char *path) { return isFile(path) && fileExists; }
    // The path is ignored; every path reports the one file's size.
    static int64_t getSize(tovFS *, const char *) { return static_cast<int64_t>(data.size()); }
    // Marks the file as missing but keeps data, so getSize still reports the old length.
    static int32_t remove(tovFS *, const char *) {
        ++removes;
        fileExists = false;
        return 0;
    }
    static int64_t getFree(tovFS *, const char *) { return freeBytes; }
    static int64_t getDriveSize(tovFS *, const char *) { return freeBytes * 2; }

    // runsInGameCode is stored as 0 or 1; table entries not set here stay zeroed.
    static tovFileOps ops(bool runsInGameCode = false) {
        tovFileOps table{};
        table.kind = kKindNoRoot;
        table.runsInGameCode = runsInGameCode ? 1 : 0;
        table.open = open;
        table.read = read;
        table.seek = seek;
        table.close = close;
        table.write = write;
        table.remove = remove;
        table.isDir = isDir;
        table.checkExists = checkExists;
        table.flush = flush;
        table.getSize = getSize;
        table.getFree = getFree;
        table.getDriveSize = getDriveSize;
        return table;
    }

    // Puts a record served by the table into a slot (after emptying it).
    static tovFS *mount(int32_t slot, const char *name, const tovFileOps *table) {
        // Empties the slot first, so mounting over an occupied slot replaces what was there.
        tovFileRemoveFileSys(slot);
        tovFS record{};
        record.ops = table;
        std::strncpy(record.driveName, name, sizeof record.driveName - 1);
        tovFS &target = g_tovFileGlobals.drives[slot];
        // The name is also written straight into the global slot. The returned pointer is that
        // slot on success, or null if tovFileAddFileSys fails.
        std::strncpy(target.driveName, name, sizeof target.driveName - 1);
        return tovFileAddFileSys(&record, slot) == 0 ? &target : nullptr;
    }
};

} // namespace tov::file::test
