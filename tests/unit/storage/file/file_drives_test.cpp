// Drives and the system driver: path translation, letter case, the drive table, operating-system
// errors, and what happens when a driver fails.
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "fake_driver.h"
#include "file_fixture.h"

namespace tov::file::test {
namespace {

using Translation = DriveTree;
using Drives = DriveTree;
using SystemDriver = DriveTree;
using FailingDriver = DriveTree;

tovFS *slot(int index) {
    return &g_tovFileGlobals.drives[index];
}

TEST_F(Translation, DrivePathsBecomeNativePathsInsideTheirDrive) {
    ASSERT_EQ(tovFileMountDrive((root + "/ram").c_str(), "ext://"), 0);
    // Paths that climb out of their drive leave this text in the output buffer. Its leading space
    // keeps the expectation below from putting the root in front of it.
    const std::string invalid = " <invalid path>";
    struct Case {
        int slot;
        std::string path;
        tovResult result;
        std::string native; // under the temporary root unless it starts with '/' or ' '
        // The File error expected after the call, read and cleared by error(); 0 means none was
        // recorded.
        int32_t error;
    };
    const Case cases[] = {
        {kSlotRom, "rom://data/../x.bin", 0, "rom/x.bin", 0},
        {kSlotRom, "rom://", 0, "rom", 0},
        {kSlotRom, "rom://../x.bin", 1, invalid, TOV_FILE_ERROR_INVALID_PATH},
        {kSlotRom, "rom://..", 1, invalid, TOV_FILE_ERROR_INVALID_PATH},
        {kSlotRam, "ram://a/../..", 1, invalid, TOV_FILE_ERROR_INVALID_PATH},
        {kSlotRam, "ram://a/../../b", 1, invalid, TOV_FILE_ERROR_INVALID_PATH},
        {kSlotRam, "ram://c:/x", 1, invalid, TOV_FILE_ERROR_INVALID_PATH},
        {kSlotRam, "ram://a\\b", 0, "ram/a/b", 0},
        {kSlotRam, "x", 0, "ram/x", 0},
        {kSlotRam, "tmp://x", 1, "", 0},
        {kSlotTmp, "tmp://x", 0, "tmp/x", 0},
        {kSlotRaw, "raw:///etc/hosts", 0, "/etc/hosts", 0},
        {kFirstExtraSlot, "ext://y", 0, "ram/y", 0},
        {kFirstExtraSlot, "y", 1, "", 0},
        {kSlotRom, "rom://" + std::string(122, 'p'), 1, "", TOV_FILE_ERROR_INVALID_PATH},
    };
    for (const Case &c : cases) {
        // A fresh empty buffer per case means a case whose native text is empty checks only the
        // result and the error, whatever the call leaves in out.
        char out[kPathSize] = "";
        EXPECT_EQ(tovFileTranslateSysPath(slot(c.slot), c.path.c_str(), out), c.result) << c.path;
        // Absolute paths and the refusal marker are compared as they are; anything else is
        // relative to the temporary root, so "rom/x.bin" is expected as root + "/rom/x.bin".
        std::string expected = c.native.empty() || c.native[0] == '/' || c.native[0] == ' '
                                   ? c.native
                                   : root + "/" + c.native;
        if (!c.native.empty()) {
            EXPECT_EQ(out, expected) << c.path;
        }
        // Reading the error clears it, so each case starts with no error left over from the one
        // before.
        EXPECT_EQ(error(), c.error) << c.path;
    }
}

TEST_F(Translation, DrivesWithoutADirectoryAndOverlongResultsAreRefused) {
    char out[kNativePathSize];
    EXPECT_EQ(tovFileGetSystemPathManual(out, "rst://x", kSlotRst, sizeof out, 1), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_NATIVE_DIRECTORY);
    // An empty path is refused as a bad argument, not read as the drive's root.
    EXPECT_EQ(tovFileGetSystemPathManual(out, "", kSlotRam, sizeof out, 1), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    // A root and a path that together pass the native limit name no file: cutting them would
    // name another one.
    std::string deep = root;
    // Components of 200 letters grow the directory until it is at least kNativePathSize - 300
    // characters long.
    while (deep.size() < kNativePathSize - 300)
        deep += "/" + std::string(200, 'd');
    // The last component tops the directory up to exactly kNativePathSize - 49 characters: one
    // slash plus kNativePathSize - 50 - size letters.
    deep += "/" + std::string(kNativePathSize - 50 - deep.size(), 'e');
    std::filesystem::create_directories(deep);
    tovFileSetDrivePrefix("ram://", deep.c_str());
    // The slash and 60 letters add 61 characters, so the native path would be kNativePathSize + 12
    // long, past the limit although the directory alone fits.
    EXPECT_EQ(tovFileGetSystemPathManual(out, ("ram://" + std::string(60, 'f')).c_str(), kSlotRam,
                                         sizeof out, 1),
              1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_INVALID_PATH);
    // Opening for writing goes through the same translation; the empty directory shows no
    // shortened name was created instead.
    EXPECT_EQ(tovFileOpen(("ram://" + std::string(60, 'f')).c_str(), "w"), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    // A directory too long for a drive is not taken in part.
    tovFileSetDrivePrefix("tmp://", ("/" + std::string(kNativePathSize, 'x')).c_str());
    EXPECT_EQ(error(), TOV_FILE_ERROR_INVALID_PATH);
    EXPECT_EQ(std::string(tovFileGetDrivePrefix(kSlotTmp)), native("tmp"));
}

TEST_F(Translation, ThePathRootSitsUnderRomAndRamOnly) {
    // The "." component and the trailing slash are dropped, so the root is added as games/one.
    tovFileSetRoot("/games/./one/");
    char out[kPathSize];
    const std::pair<int, std::string> cases[] = {
        {kSlotRom, "rom/games/one/x"}, {kSlotRam, "ram/games/one/x"}, {kSlotTmp, "tmp/x"}};
    for (const auto &[index, expected] : cases) {
        std::string path = std::string(slot(index)->driveName) + "x";
        ASSERT_EQ(tovFileTranslateSysPath(slot(index), path.c_str(), out), 0);
        EXPECT_EQ(out, root + "/" + expected);
    }
}

TEST_F(Translation, NativeNamesAreMatchedIgnoringCaseUnlessConfiguredOtherwise) {
    // Mixed-case names on disk, so that matching while ignoring case has to find "save", "Sub" and
    // "deep.txt" component by component.
    put("ram", "save/Sub/deep.txt", "deep");
    put("ram", "save/data.bin", "data");
    struct Case {
        const char *path;
        const char *ignoringCase;
    };
    // With case ignored, each component that exists takes the spelling found on disk ("Save" to
    // "save"). A name with no match keeps the spelling given, like "New.txt" under the found
    // "save" and the whole of "Gone/x.txt".
    const Case cases[] = {
        {"ram://Save/Data.BIN", "ram/save/data.bin"},
        {"ram://SAVE/sub/DEEP.TXT", "ram/save/Sub/deep.txt"},
        {"ram://Save/New.txt", "ram/save/New.txt"},
        {"ram://Gone/x.txt", "ram/Gone/x.txt"},
    };
    for (bool useCase : {false, true}) {
        // Restarting the configuration drops the FileUseCase setting left by the previous pass.
        // The settings are in place before tovFileReadConfig reads them.
        clearSettings();
        if (useCase)
            setting("FileUseCase", "1");
        tovFileReadConfig();
        for (const Case &c : cases) {
            char out[kPathSize];
            ASSERT_EQ(tovFileTranslateSysPath(slot(kSlotRam), c.path, out), 0);
            std::string expected =
                useCase ? native("ram") + "/" + (c.path + 6) : root + "/" + c.ignoringCase;
            EXPECT_EQ(out, expected) << c.path << " use case " << useCase;
        }
        // A path with no drive name reaches ram/save/data.bin only when case is ignored; with case
        // kept, "SAVE/DATA.bin" names no existing file.
        tovFile *file = tovFileOpen("SAVE/DATA.bin", "rb");
        EXPECT_EQ(file != nullptr, !useCase);
        if (file) {
            EXPECT_EQ(readAll(file), "data");
        }
        // When the open failed this passes null; its result and error are not checked here.
        tovFileClose(file);
    }
}

TEST_F(Drives, PrefixesNamesAndIndexesFollowTheTable) {
    std::string other = root + "/cache";
    tovFileSetDrivePrefix("TMP://", other.c_str());
    EXPECT_EQ(std::string(tovFileGetDrivePrefix(kSlotTmp)), other);
    tovFileSetDrivePrefix("zip://", root.c_str());
    for (int index = 0; index < kSlotCount; ++index)
        EXPECT_TRUE(tovFileGetDriveName(index) == nullptr ||
                    std::string(tovFileGetDriveName(index)) != "zip://");
    // A null directory removes the drive: both its name and its prefix read back as null.
    tovFileSetDrivePrefix("tmp://", nullptr);
    EXPECT_EQ(tovFileGetDriveName(kSlotTmp), nullptr);
    EXPECT_EQ(tovFileGetDrivePrefix(kSlotTmp), nullptr);
    // A removed drive can be given a directory again.
    tovFileSetDrivePrefix("tmp://", native("tmp").c_str());
    EXPECT_STREQ(tovFileGetDriveName(kSlotTmp), "tmp://");
    EXPECT_STREQ(tovFileGetDriveName(kSlotRaw), "");
    EXPECT_STREQ(tovFileGetDrivePrefix(kSlotRaw), "");
    EXPECT_EQ(tovFileGetDriveName(kSlotRst), nullptr);
    // Drive names in a path are found ignoring case; a path without a drive name, or null, gives
    // -1.
    EXPECT_EQ(tovFileReadDriveIndex("CACHE://x"), kSlotCache);
    EXPECT_EQ(tovFileReadDriveIndex("x"), -1);
    EXPECT_EQ(tovFileReadDriveIndex(nullptr), -1);
    // The ram slot already holds the system driver set up at start, so adding one there again is
    // refused.
    EXPECT_EQ(tovFile_SystemFSAdd(kSlotRam, 1), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_FREE_RECORD);
}

TEST_F(Drives, MountedDrivesServeTheirDirectoryUntilUnmounted) {
    EXPECT_EQ(tovFileMountDrive((root + "/missing").c_str(), "gone://"), 1);
    EXPECT_EQ(tovFileReadDriveIndex("gone://x"), -1);
    std::filesystem::create_directory(root + "/ext");
    ASSERT_EQ(tovFileMountDrive((root + "/ext").c_str(), "ext://"), 0);
    tovFile *file = tovFileOpen("ext://f.txt", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tovFileWrite("abc", 1, 3, file), 3u);
    EXPECT_EQ(tovFileUnmountDrive("EXT://"), 0); // names are matched with their case here
    EXPECT_EQ(tovFileTell(file), 3);
    // Unmounting ends the files still open on the drive: the handle's tell then fails.
    EXPECT_EQ(tovFileUnmountDrive("ext://"), 0);
    EXPECT_EQ(tovFileTell(file), -1);
    EXPECT_EQ(contents("ext", "f.txt"), "abc");
    EXPECT_EQ(tovFileUnmountDrive("none://"), 0);
    EXPECT_EQ(tovFileCheckExists("ext://f.txt"), 0);
}

TEST_F(Drives, TheLoadersOwnRecordOnARemovedDriveFailsUntilTheLoaderClosesIt) {
    // The loader keeps its record open across the game's calls (a movie's file while it
    // plays); the game may take the drive away meanwhile, while the record holds the shared
    // buffer with bytes read ahead or bytes not yet written.
    std::filesystem::create_directory(root + "/ext");
    const struct {
        const char *name;
        const char *drive, *folder;
        void (*remove)();
    } removals[] = {
        {"unmounted", "ext://", "ext", [] { tovFileUnmountDrive("ext://"); }},
        {"prefix removed", "tmp://", "tmp", [] { tovFileSetDrivePrefix("tmp://", nullptr); }},
    };
    // Four runs: each removal, once after reading and once after writing.
    for (const auto &removal : removals) {
        for (bool writing : {false, true}) {
            SCOPED_TRACE(std::string(removal.name) + (writing ? ", writing" : ", reading"));
            ASSERT_EQ(tovFileMountDrive((root + "/ext").c_str(), "ext://"), 0);
            tovFileSetDrivePrefix("tmp://", native("tmp").c_str());
            // In the writing runs the "wb" open empties these 2000 bytes, so afterwards the file
            // holds only the four written.
            put(removal.folder, "movie.bin", std::string(2000, 'm'));
            const std::string path = std::string(removal.drive) + "movie.bin";

            // Only an open made between these two calls gets the loader's own record instead of a
            // numbered handle.
            tovInternalCallBegin();
            tovFile *own = tovFileOpen(path.c_str(), writing ? "wb" : "rb");
            tovInternalCallEnd();
            ASSERT_EQ(own, &g_tovFileGlobals.loaderFile);
            char bytes[16];
            if (writing)
                ASSERT_EQ(tovFileWrite("kept", 1, 4, own), 4u);
            else
                ASSERT_EQ(tovFileRead(bytes, 1, 10, own), 10u);

            removal.remove();
            // Written bytes reached the file before the drive went.
            EXPECT_EQ(contents(removal.folder, "movie.bin"),
                      writing ? "kept" : std::string(2000, 'm'));
            // Another file takes the shared buffer.
            tovFile *other = tovFileOpen("ram://other.txt", "w");
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(tovFileWrite("x", 1, 1, other), 1u);
            EXPECT_EQ(tovFileClose(other), 0);
            EXPECT_EQ(contents("ram", "other.txt"), "x");
            // Every use of the record fails with error 9 and reaches no driver.
            error();
            EXPECT_EQ(tovFileRead(bytes, 1, 10, own), 0u);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileGetChar(own), -1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileReadString(bytes, sizeof bytes, own), nullptr);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileWrite("y", 1, 1, own), 0u);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFilePutChar('y', own), -1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileSeek(own, 4, TOV_FILE_SEEK_START), 1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileTell(own), -1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileGetSize(own), -1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            EXPECT_EQ(tovFileFlush(own), 1);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            // Closing gives the record back; its native file was closed with the drive.
            EXPECT_EQ(tovFileClose(own), 0);
            // No pool entry is left in use after the close, so the record's native file had
            // already been let go when the drive went.
            for (int i = 0; i < kPoolCount; ++i)
                EXPECT_EQ(g_tovFileGlobals.poolUsed[i], 0) << i;
            // With its record given back, the loader's next open gets the same record again.
            tovInternalCallBegin();
            tovFile *again = tovFileOpen("ram://other.txt", "rb");
            tovInternalCallEnd();
            EXPECT_EQ(again, &g_tovFileGlobals.loaderFile);
            EXPECT_EQ(tovFileClose(again), 0);
            tovFileUnmountDrive("ext://");
        }
    }
}

TEST_F(SystemDriver, OperatingSystemFailuresMapToFileErrors) {
    const std::pair<int, int32_t> mapped[] = {
        {ENOENT, TOV_FILE_ERROR_NOT_FOUND},    {ENOTDIR, TOV_FILE_ERROR_NOT_FOUND},
        {EACCES, TOV_FILE_ERROR_ACCESS},       {EEXIST, TOV_FILE_ERROR_EXISTS},
        {ENOTEMPTY, TOV_FILE_ERROR_NOT_EMPTY}, {EIO, TOV_FILE_ERROR_SYSTEM},
    };
    for (const auto &[errnoValue, code] : mapped) {
        // Each operating-system failure is recorded at priority 1 under the File error mapped from
        // its errno value.
        recordSystemError(errnoValue);
        EXPECT_EQ(error(), code) << errnoValue;
        EXPECT_EQ(priority(), 1);
    }
    put("ram", "file.txt", "x");
    put("ram", "full/one.txt", "x");
    std::filesystem::create_directory(native("ram", "dir"));
    EXPECT_EQ(tovFileOpen(("raw://" + native("ram", "none.txt")).c_str(), "r"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
    // Opening below a regular file fails with ENOTDIR at the system level, which also maps to not
    // found.
    EXPECT_EQ(tovFileOpen(("raw://" + native("ram", "file.txt/x")).c_str(), "r"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
    EXPECT_EQ(tovFileMakeDirectory("ram://dir"), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_EXISTS);
    EXPECT_EQ(tovFileDeleteDirectory("ram://full"), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_EMPTY);
}

TEST_F(SystemDriver, ThePoolHoldsThirtyThreeOpenFiles) {
    put("ram", "p.txt", "x");
    tovFS *ram = slot(kSlotRam);
    std::vector<tovUsrFile *> files;
    for (int i = 0; i < kPoolCount; ++i) {
        // Calling the driver's open directly fills the pool without taking any file records.
        files.push_back(ram->ops->open(ram, "p.txt", "rb", kAccessRead));
        ASSERT_NE(files.back(), nullptr);
    }
    // With every pool entry in use the driver's open gives null.
    EXPECT_EQ(ram->ops->open(ram, "p.txt", "rb", kAccessRead), nullptr);
    char data[] = "m";
    EXPECT_EQ(tovFileOpenFromMemory(data, 1), nullptr); // memory files share the pool
    // Closing each file through the driver gives its pool entry back before the fixture terminates
    // the module.
    for (tovUsrFile *file : files)
        EXPECT_EQ(ram->ops->close(ram, file), 0);
}

TEST_F(SystemDriver, NewFilesArePrivateExceptOnRst) {
    std::filesystem::create_directory(root + "/rst");
    tovFileSetDrivePrefix("rst://", (root + "/rst").c_str());
    // With the umask at 0 the permission bits are exactly those the driver asks for; the old mask
    // is put back right after.
    mode_t old = umask(0);
    for (const char *path : {"ram://p.txt", "rst://p.txt"})
        tovFileClose(tovFileOpen(path, "w"));
    umask(old);
    struct stat status;
    ASSERT_EQ(stat(native("ram", "p.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(native("rst", "p.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u);
}

TEST_F(SystemDriver, FreeSpaceIsNoneOnRom) {
    EXPECT_EQ(tovFileGetFree(kSlotRom), 0);
    EXPECT_GT(tovFileGetFree(kSlotRam), 0);
    EXPECT_EQ(tovFileGetFree(kSlotRaw), 0);
    // kSlotCount is one past the table, so it is refused as a bad argument; the error is read only
    // after this call.
    EXPECT_EQ(tovFileGetFree(kSlotCount), 0);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
}

TEST_F(SystemDriver, LongDirectoryEntriesAreCutAndTerminated) {
    std::string name(200, 'n');
    put("ram", "long/" + name, "x");
    tovFS *ram = slot(kSlotRam);
    tovUsrFileList *list = ram->ops->listDir(ram, "long");
    ASSERT_NE(list, nullptr);
    char small[17];
    // Filling with 'z' makes a missing terminator show as trailing letters; byte 16 is outside the
    // size passed and stays 'z'.
    std::memset(small, 'z', sizeof small);
    // With a size of 16 the 200-letter name comes back as 15 letters and a terminator.
    ASSERT_EQ(ram->ops->listNext(ram, list, small, 16), 0);
    EXPECT_EQ(std::string(small), std::string(15, 'n'));
    // The directory holds this one entry, so the next call reports that the list has ended.
    EXPECT_EQ(ram->ops->listNext(ram, list, small, 16), 1);
    ram->ops->listClose(ram, list);
    // Through the File module's listing the same name is cut to 127 letters, although the buffer
    // has room for 255.
    tovFileList *listing = tovFileListDirectory("ram://long");
    char buffer[256];
    ASSERT_EQ(tovFileListNext(listing, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(127, 'n'));
    tovFileListClose(listing);
}

TEST_F(FailingDriver, WritesRefusedAtFlushOrCloseAreReportedAsFailures) {
    static const tovFileOps table = FakeDriver::ops();
    ASSERT_NE(FakeDriver::mount(kFirstExtraSlot, "bad://", &table), nullptr);
    struct Case {
        const char *name;
        void (*breakDriver)();
        tovResult (*finish)(tovFile *);
    };
    // All four failures are reported as a short write, whether the driver refuses the write, the
    // flush or the seek made before writing.
    const Case cases[] = {
        {"write refused at flush", [] { FakeDriver::failWrite = true; }, tovFileFlush},
        {"write refused at close", [] { FakeDriver::failWrite = true; }, tovFileClose},
        {"flush refused", [] { FakeDriver::failFlush = true; }, tovFileFlush},
        {"seek refused at flush", [] { FakeDriver::failSeek = true; }, tovFileFlush},
    };
    for (const Case &c : cases) {
        // Clears the failure switches set by the previous case before the next open.
        FakeDriver::reset();
        tovFile *file = tovFileOpen("bad://f.bin", "wb");
        ASSERT_NE(file, nullptr) << c.name;
        c.breakDriver();
        // The write itself succeeds because it only fills the buffer; the driver first sees the
        // bytes at the flush or close below.
        EXPECT_EQ(tovFileWrite("0123456789", 1, 10, file), 10u) << c.name;
        EXPECT_EQ(c.finish(file), 1) << c.name;
        EXPECT_EQ(error(), TOV_FILE_ERROR_SHORT_WRITE) << c.name;
        // Closes the file in the flush cases; in the close case this second close is not checked.
        tovFileClose(file);
    }
    // Another file taking the buffer over does not make the failure disappear.
    FakeDriver::reset();
    tovFile *file = tovFileOpen("bad://f.bin", "wb");
    put("ram", "other.txt", "o");
    tovFile *other = tovFileOpen("other.txt", "r");
    FakeDriver::failWrite = true;
    // The three bytes stay in the buffer until reading the other file takes the buffer and pushes
    // them to the failing driver.
    tovFileWrite("abc", 1, 3, file);
    char byte;
    tovFileRead(&byte, 1, 1, other);
    FakeDriver::failWrite = false;
    // The failure is kept with the file: the close fails even though the driver would now accept
    // writes.
    EXPECT_EQ(tovFileClose(file), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SHORT_WRITE);
}

TEST_F(FailingDriver, FailingOperationsGiveTheirErrors) {
    static const tovFileOps table = FakeDriver::ops();
    tovFS *bad = FakeDriver::mount(kFirstExtraSlot, "bad://", &table);
    // The fake file starts with 1000 'x' bytes.
    FakeDriver::reset(std::string(1000, 'x'));
    tovFile *file = tovFileOpen("bad://f.bin", "r+b");
    ASSERT_NE(file, nullptr);
    FakeDriver::failWrite = true;
    // A write the driver refuses returns 0 elements and records its error at priority 2.
    EXPECT_EQ(tovFileWrite(std::string(600, 'w').data(), 1, 600, file), 0u);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SHORT_WRITE);
    EXPECT_EQ(priority(), 2);
    FakeDriver::failSeek = true;
    // A refused seek is reported as a size error, and asking for the size fails the same way.
    EXPECT_EQ(tovFileSeek(file, 3, TOV_FILE_SEEK_START), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SIZE);
    EXPECT_EQ(tovFileGetSize(file), -1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SIZE);
    FakeDriver::failSeek = false;
    FakeDriver::readFailsAt = 0;
    char buffer[8];
    // A read the driver fails gives no bytes and sets the end-of-file flag.
    EXPECT_EQ(tovFileRead(buffer, 1, 8, file), 0u);
    EXPECT_EQ(tovFileEOF(file), 1);
    // An inactive record is never called; the file cannot be closed there.
    bad->active = 0;
    // Remembers the driver's close count so the check below can show that close was never called.
    int closes = FakeDriver::closes;
    EXPECT_EQ(tovFileClose(file), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
    EXPECT_EQ(priority(), 2);
    EXPECT_EQ(FakeDriver::closes, closes);
    bad->active = 1;
    FakeDriver::fileExists = false;
    // A file the driver says does not exist fails the open with not found.
    EXPECT_EQ(tovFileOpen("bad://f.bin", "r"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
}

TEST_F(FailingDriver, DriversRunningInGameCodeAreCalledDirectlyWithoutTheBuffer) {
    // The table for a driver running in game code; its calls go straight to the driver, not
    // through the buffer.
    static const tovFileOps table = FakeDriver::ops(true);
    ASSERT_NE(FakeDriver::mount(kFirstExtraSlot, "game://", &table), nullptr);
    // The fake file starts as the six bytes "abcdef".
    FakeDriver::reset("abcdef");
    tovFile *file = tovFileOpen("game://f.bin", "r+b");
    ASSERT_NE(file, nullptr);
    char buffer[3];
    // Each operation runs as a game callback: the bracket hides the caller's yield from it.
    tovDeviceGetTLSRecord()->inYield = 1;
    EXPECT_EQ(tovFileRead(buffer, 1, 3, file), 3u);
    // The driver saw no yield during its call, and the caller's flag was put back afterwards.
    EXPECT_EQ(FakeDriver::inYieldSeen, 0);
    EXPECT_EQ(tovDeviceGetTLSRecord()->inYield, 1);
    tovDeviceGetTLSRecord()->inYield = 0;
    // Without a buffer the write reaches the driver at once as one call, at offset 3 after the
    // three bytes read: "abc" + "XY" + "f", and tell is 3 + 2 = 5.
    EXPECT_EQ(tovFileWrite("XY", 1, 2, file), 2u);
    EXPECT_EQ(FakeDriver::writes, 1);
    EXPECT_EQ(FakeDriver::data, "abcXYf");
    EXPECT_EQ(tovFileTell(file), 5);
    EXPECT_EQ(tovFileClose(file), 0);
}

} // namespace
} // namespace tov::file::test

namespace tov::file::test {
namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
  public:
    // Records the old value, or that there was none, before changing it; a null value unsets the
    // variable.
    void set(const char *name, const std::string *value) {
        const char *old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores in reverse order, so a variable set twice in one case ends with the value it had
    // before the first set.
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

  private:
    // Each variable's name and its earlier value, with nullopt where it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Locations = DriveTree;

// A directory of more than 256 characters: any length the system accepts.
std::string longDirectory(const std::string &under) {
    // Three 100-letter names and their slashes make the result 303 characters longer than under.
    const std::string directory = under + "/" + std::string(100, 'a') + "/" +
                                  std::string(100, 'b') + "/" + std::string(100, 'c');
    std::filesystem::create_directories(directory);
    return directory;
}

TEST_F(Locations, RomAndRamLiveWhereTheEnvironmentSays) {
    // The application name becomes the last component of the data location, "game" below.
    setApplicationName("game");
    const std::string home = root + "/home", data = root + "/data", moved = root + "/moved",
                      missing = root + "/missing", file = root + "/file",
                      deep = longDirectory(root);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(moved);
    // A regular file, to show that a TOV_ROM_DIR naming something other than a directory is
    // refused.
    std::ofstream(file) << "not a directory";
    // Without TOV_ROM_DIR the installed location is the directory of the running executable, read
    // here from /proc/self/exe.
    const std::string executableDirectory =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    using Getter = int32_t (*)(char *, size_t);
    struct Case {
        const char *name;
        Getter get;
        // Variables to set for the case; a null value unsets the variable.
        std::map<std::string, const std::string *> environment;
        int32_t result;
        std::string location;
    };
    // TOV_ROM_DIR is used as given when it is an existing directory. The data location is
    // XDG_DATA_HOME + "/game", else HOME + "/.local/share/game", and fails when both are unset.
    const Case cases[] = {
        {"installed beside the executable",
         tovFileGetInstalledLocation,
         {{"TOV_ROM_DIR", nullptr}},
         0,
         executableDirectory},
        {"installed, moved", tovFileGetInstalledLocation, {{"TOV_ROM_DIR", &moved}}, 0, moved},
        {"installed, deep", tovFileGetInstalledLocation, {{"TOV_ROM_DIR", &deep}}, 0, deep},
        {"installed, missing", tovFileGetInstalledLocation, {{"TOV_ROM_DIR", &missing}}, 1, ""},
        {"installed, a file", tovFileGetInstalledLocation, {{"TOV_ROM_DIR", &file}}, 1, ""},
        {"data, deep",
         tovFileGetApplicationDataLocation,
         {{"XDG_DATA_HOME", &deep}},
         0,
         deep + "/game"},
        {"data under the data home",
         tovFileGetApplicationDataLocation,
         {{"XDG_DATA_HOME", &data}},
         0,
         data + "/game"},
        {"data under home",
         tovFileGetApplicationDataLocation,
         {{"XDG_DATA_HOME", nullptr}, {"HOME", &home}},
         0,
         home + "/.local/share/game"},
        {"no home",
         tovFileGetApplicationDataLocation,
         {{"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}},
         1,
         ""},
    };
    for (const Case &c : cases) {
        // A new Environment per case puts every variable back when the case ends.
        Environment environment;
        for (const auto &[name, value] : c.environment)
            environment.set(name.c_str(), value);
        // Starts empty so the failing cases can check that the buffer was left empty.
        char buffer[kNativePathSize] = "";
        EXPECT_EQ(c.get(buffer, sizeof buffer), c.result) << c.name;
        EXPECT_EQ(buffer, c.location) << c.name;
        if (!c.location.empty()) {
            // A buffer exactly as long as the location has no room for the terminator, so a
            // 20-character location needs 21 bytes; this is refused.
            EXPECT_EQ(c.get(buffer, c.location.size()), 1) << c.name << ": a buffer too small";
        }
    }
    // The data directory is made on first use, private to this user.
    struct stat status;
    // data + "/game" was made by the "data under the data home" case.
    ASSERT_EQ(stat((data + "/game").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Clears the name so later tests start without one.
    setApplicationName(nullptr);
}

// A drive whose directory is longer than 256 characters serves its files like any other.
TEST_F(Locations, DrivesInLongDirectoriesServeTheirFiles) {
    const std::string deep = longDirectory(root);
    std::ofstream(deep + "/x.bin") << "deep";
    // The rom drive is removed and then given the long directory.
    tovFileSetDrivePrefix("rom://", nullptr);
    tovFileSetDrivePrefix("rom://", deep.c_str());
    ASSERT_NE(tovFileGetDrivePrefix(kSlotRom), nullptr);
    EXPECT_EQ(std::string(tovFileGetDrivePrefix(kSlotRom)), deep);
    char out[kNativePathSize] = "";
    // The translated path is longer than 256 characters and is still written whole.
    EXPECT_EQ(tovFileTranslateSysPath(slot(kSlotRom), "rom://x.bin", out), 0);
    EXPECT_EQ(out, deep + "/x.bin");
    tovFile *file = tovFileOpen("rom://x.bin", "rb");
    ASSERT_NE(file, nullptr);
    char bytes[8] = "";
    EXPECT_EQ(tovFileRead(bytes, 1, 4, file), 4u);
    EXPECT_STREQ(bytes, "deep");
    EXPECT_EQ(tovFileClose(file), 0);
}

TEST_F(Locations, SystemPathsForPlayersComeFromTheLookup) {
    put("rom", "music/a.ogg", "x");
    put("cache", "music/b.ogg", "x");
    char out[kPathSize];
    // A read finds a.ogg on rom and b.ogg on cache, a write of a new file goes to ram, and a file
    // found nowhere fails with not found. That error is read back with tovErrorGet at the 3 passed
    // as the last argument.
    EXPECT_EQ(tovFileGetSystemPath(out, "music/a.ogg", kAccessRead, sizeof out, 3), 0);
    EXPECT_EQ(out, native("rom", "music/a.ogg"));
    EXPECT_EQ(tovFileGetSystemPath(out, "music/b.ogg", kAccessRead, sizeof out, 3), 0);
    EXPECT_EQ(out, native("cache", "music/b.ogg"));
    EXPECT_EQ(tovFileGetSystemPath(out, "music/new.ogg", kAccessWrite, sizeof out, 3), 0);
    EXPECT_EQ(out, native("ram", "music/new.ogg"));
    EXPECT_EQ(tovFileGetSystemPath(out, "music/c.ogg", kAccessRead, sizeof out, 3), 1);
    EXPECT_EQ(tovErrorGet(3), TOV_FILE_ERROR_NOT_FOUND);
}

} // namespace
} // namespace tov::file::test
