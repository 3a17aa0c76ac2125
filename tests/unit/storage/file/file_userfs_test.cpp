// User file systems: the game's own file functions mounted beside the drives, searched before
// them, read-only without a write function, and removed with the files open on them.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_fixture.h"

namespace tov::file::test {
namespace {

// An archive kept in memory, reached only through the callback record as a game would serve
// its own packed files. Names are paths as the File module passes them ("pack/a.txt",
// "arc://x.bin"); a directory is any path under which a file lies, or one listed as empty.
struct Archive {
    static inline std::map<std::string, std::string> files;
    static inline std::set<std::string> emptyDirectories;
    static inline std::vector<std::string> modes; // every open's mode text
    static inline int closes = 0;
    static inline size_t readSurplus = 0; // added to every read's count, to model a bad callback

    struct Open {
        std::string *data;
        size_t position;
    };
    struct Listing {
        std::vector<std::string> names;
        size_t next;
    };

    static void reset() {
        files.clear();
        emptyDirectories.clear();
        modes.clear();
        closes = 0;
        readSurplus = 0;
        removeIn.clear();
        removeSkips = 0;
        nestIn.clear();
        nestSkips = 0;
        nested = nullptr;
        removal = TOV_RESULT_ERROR;
        removed = false;
        callsAfterRemoval = 0;
        afterRemoval = nullptr;
        for (Open *file : openFiles)
            delete file;
        openFiles.clear();
        for (Listing *listing : openListings)
            delete listing;
        openListings.clear();
    }

    // The callback that removes its own file system (as a game may, from inside any of them)
    // once it has done its work, after letting that many of its calls pass, and what the loader
    // did after that.
    static inline std::string removeIn;
    static inline int removeSkips = 0;
    static inline tovFileUserFS mounted;
    static inline tovResult removal = TOV_RESULT_ERROR;
    static inline bool removed = false;
    static inline int callsAfterRemoval = 0; // but for the closes of what it gave out
    // Calls given a file or listing it never gave out, or had closed already.
    static inline int wrongHandles = 0;
    // What the game does next in the callback that removed its file system.
    static inline void (*afterRemoval)() = nullptr;
    // Game code a callback runs once it has done its work, after letting that many of its calls
    // pass: it calls back into the loader.
    static inline std::string nestIn;
    static inline int nestSkips = 0;
    static inline void (*nested)() = nullptr;
    // Handles the loader has not closed, freed at the next reset.
    static inline std::set<Open *> openFiles;
    static inline std::set<Listing *> openListings;

    // A file or listing closed after the removal is still owed its close.
    static void entered(bool closing = false) {
        if (removed && !closing)
            ++callsAfterRemoval;
    }
    static Open *fileOf(void *handle) {
        if (openFiles.count(static_cast<Open *>(handle)))
            return static_cast<Open *>(handle);
        ++wrongHandles;
        return nullptr;
    }
    static Listing *listingOf(void *handle) {
        if (openListings.count(static_cast<Listing *>(handle)))
            return static_cast<Listing *>(handle);
        ++wrongHandles;
        return nullptr;
    }
    static void leaving(const char *callback) {
        if (nested && nestIn == callback && nestSkips-- <= 0) {
            void (*run)() = nested;
            nested = nullptr;
            run();
        }
        if (removeIn == callback && !removed && removeSkips-- <= 0) {
            removal = tovFileRemoveUserFileSys(&mounted);
            removed = true;
            if (afterRemoval)
                afterRemoval();
        }
    }

    static void *open(const char *path, const char *mode) {
        entered();
        modes.push_back(mode);
        auto found = files.find(path);
        if (mode[0] == 'r' && found == files.end()) {
            leaving("open");
            return nullptr;
        }
        std::string &data = files[path];
        if (mode[0] == 'w')
            data.clear();
        Open *file = *openFiles.insert(new Open{&data, mode[0] == 'a' ? data.size() : 0}).first;
        leaving("open");
        return file;
    }
    static size_t read(void *destination, size_t size, size_t count, void *handle) {
        entered();
        Open *file = fileOf(handle);
        if (!file)
            return 0;
        size_t n = std::min(size * count, file->data->size() - file->position);
        std::memcpy(destination, file->data->data() + file->position, n);
        file->position += n;
        leaving("read");
        return n + readSurplus;
    }
    static void reserved() {}
    static int32_t seek(void *handle, int64_t offset, int32_t origin) {
        entered();
        Open *file = fileOf(handle);
        if (!file)
            return 1;
        int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(file->position)
                                     : static_cast<int64_t>(file->data->size());
        if (base + offset < 0 || base + offset > static_cast<int64_t>(file->data->size()))
            return 1;
        file->position = static_cast<size_t>(base + offset);
        leaving("seek");
        return 0;
    }
    static int64_t tell(void *handle) {
        entered();
        Open *file = fileOf(handle);
        if (!file)
            return -1;
        auto position = static_cast<int64_t>(file->position);
        leaving("tell");
        return position;
    }
    static void close(void *handle) {
        entered(openFiles.count(static_cast<Open *>(handle)) != 0);
        ++closes;
        Open *file = fileOf(handle);
        if (!file)
            return;
        openFiles.erase(file);
        delete file;
        leaving("close");
    }
    static void *listOpen(const char *path) {
        entered();
        std::string prefix = path;
        if (!prefix.empty() && prefix.back() != '/')
            prefix += '/';
        auto *listing = new Listing{{}, 0};
        for (const auto &[name, data] : files) {
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string rest = name.substr(prefix.size());
            rest = rest.substr(0, rest.find('/'));
            if (listing->names.empty() || listing->names.back() != rest)
                listing->names.push_back(rest);
        }
        if (listing->names.empty() && !emptyDirectories.count(path)) {
            delete listing;
            return nullptr;
        }
        openListings.insert(listing);
        leaving("listOpen");
        return listing;
    }
    static int32_t listNext(void *handle, char *buffer, size_t size) {
        entered();
        Listing *listing = listingOf(handle);
        if (!listing)
            return 1;
        if (listing->next == listing->names.size())
            return 1;
        std::snprintf(buffer, size, "%s", listing->names[listing->next++].c_str());
        leaving("listNext");
        return 0;
    }
    static void listClose(void *handle) {
        entered(openListings.count(static_cast<Listing *>(handle)) != 0);
        Listing *listing = listingOf(handle);
        if (!listing)
            return;
        openListings.erase(listing);
        delete listing;
        leaving("listClose");
    }
    static size_t write(const void *source, size_t size, size_t count, void *handle) {
        entered();
        Open *file = fileOf(handle);
        if (!file)
            return 0;
        size_t n = size * count;
        if (file->data->size() < file->position + n)
            file->data->resize(file->position + n);
        std::memcpy(file->data->data() + file->position, source, n);
        file->position += n;
        leaving("write");
        return n;
    }
    static int32_t remove(const char *path) {
        entered();
        int32_t result = files.erase(path) ? 0 : 1;
        leaving("remove");
        return result;
    }

    static tovFileUserFS record(bool writable = true) { return userFileSystem<Archive>(writable); }
};

class UserFileSystems : public DriveTree {
  protected:
    void SetUp() override {
        DriveTree::SetUp();
        Archive::reset();
        Archive::wrongHandles = 0;
    }
    // Whatever a test does, the game's functions are only given what they gave out and is
    // still open.
    void TearDown() override {
        DriveTree::TearDown();
        EXPECT_EQ(Archive::wrongHandles, 0);
    }
};

int activeUserSlots() {
    int count = 0;
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot)
        count += g_tovFileGlobals.drives[slot].active;
    return count;
}

TEST_F(UserFileSystems, AddingChecksTheRecordAndTheFourSlots) {
    using Entry = tovWord;
    struct Case {
        const char *name;
        int missing; // entry cleared, -1 none
    };
    const Case refused[] = {{"open", 0}, {"reserved entry 2", 2}, {"tell", 4}, {"list close", 8}};
    for (const Case &c : refused) {
        tovFileUserFS callbacks = Archive::record();
        reinterpret_cast<Entry *>(&callbacks)[c.missing] = 0;
        EXPECT_EQ(tovFileAddUserFileSys(&callbacks), 1) << c.name;
        EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT) << c.name;
    }
    EXPECT_EQ(tovFileAddUserFileSys(nullptr), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(activeUserSlots(), 0);

    // Four records, told apart by an entry that is kept but never called.
    tovFileUserFS records[5];
    for (int i = 0; i < 5; ++i) {
        records[i] = Archive::record();
        reinterpret_cast<Entry *>(&records[i])[15] = static_cast<Entry>(i + 1);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tovFileAddUserFileSys(&records[i]), 0) << i;
    EXPECT_EQ(tovFileAddUserFileSys(&records[4]), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_FREE_RECORD);
    EXPECT_EQ(tovFileRemoveUserFileSys(&records[1]), 0);
    EXPECT_EQ(tovFileAddUserFileSys(&records[4]), 0);
}

TEST_F(UserFileSystems, AreSearchedBeforeTheDrivesAndServeTheFileInterface) {
    put("rom", "pack/a.txt", "from rom");
    Archive::files["pack/a.txt"] = "0123456789";
    {
        // The game's record may go once it is added.
        tovFileUserFS callbacks = Archive::record(false);
        ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
        std::memset(&callbacks, 0, sizeof callbacks);
    }
    tovFile *file = tovFileOpen("/pack/a.txt", "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Archive::modes.back(), "rb");
    EXPECT_EQ(tovFileGetSize(file), 10);
    EXPECT_EQ(tovFileSeek(file, -4, TOV_FILE_SEEK_END), 0);
    EXPECT_EQ(tovFileTell(file), 6);
    EXPECT_EQ(readAll(file), "6789");
    EXPECT_EQ(tovFileClose(file), 0);

    EXPECT_EQ(tovFileCheckExists("pack/a.txt"), 1);
    EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_SIZE), 10);
    EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_IN_USER_FS_ONLY), 0);
    EXPECT_EQ(tovFileGetFileInt("pack/b.txt", TOV_FILE_PROP_IS_FILE), 0);
    // Every open the loader made was closed again.
    EXPECT_EQ(static_cast<size_t>(Archive::closes), Archive::modes.size() - 1);
}

TEST_F(UserFileSystems, ADirectoryIsAPathWhoseListingYieldsAName) {
    Archive::files["pack/sub/a.txt"] = "a";
    Archive::emptyDirectories.insert("empty");
    tovFileUserFS callbacks = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    const struct {
        const char *path;
        int64_t isDirectory;
    } cases[] = {{"pack", 1}, {"pack/sub", 1}, {"empty", 0}, {"pack/sub/a.txt", 0}, {"none", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(tovFileGetFileInt(c.path, TOV_FILE_PROP_IS_DIRECTORY), c.isDirectory) << c.path;

    // A listing merges the user file system's names with the drives'.
    put("rom", "pack/z.txt", "z");
    tovFileList *list = tovFileListDirectory("pack");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    char name[64];
    while (tovFileListNext(list, name, sizeof name) == 0)
        names.push_back(name);
    EXPECT_EQ(tovFileListClose(list), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "z.txt"}));
}

TEST_F(UserFileSystems, WithoutAWriteFunctionNothingIsWrittenThere) {
    Archive::files["arc://save.bin"] = "old";
    Archive::files["pack/a.txt"] = "packed";
    tovFileUserFS callbacks = Archive::record(false);
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    EXPECT_EQ(tovFileOpen("arc://save.bin", "r+b"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_ACCESS);
    EXPECT_EQ(tovFileGetFileInt("arc://save.bin", TOV_FILE_PROP_IS_WRITABLE), 0);
    // A path without drive is written on ram://, starting from a copy of the packed file.
    tovFile *file = tovFileOpen("pack/a.txt", "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tovFileWrite("P", 1, 1, file), 1u);
    EXPECT_EQ(tovFileClose(file), 0);
    EXPECT_EQ(contents("ram", "pack/a.txt"), "Packed");
    EXPECT_EQ(Archive::files["pack/a.txt"], "packed");
}

TEST_F(UserFileSystems, AWritableOneIsWrittenAndDeletedThroughItsFunctions) {
    Archive::files["arc://save.bin"] = "";
    tovFileUserFS callbacks = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    const struct {
        const char *mode;
        const char *passed;
        const char *bytes;
        const char *after;
    } cases[] = {{"w", "wb", "abc", "abc"},
                 {"a", "ab", "de", "abcde"},
                 {"r+b", "r+b", "X", "Xbcde"},
                 {"w+", "w+b", "z", "z"}};
    for (const auto &c : cases) {
        tovFile *file = tovFileOpen("arc://save.bin", c.mode);
        ASSERT_NE(file, nullptr) << c.mode;
        EXPECT_EQ(Archive::modes.back(), c.passed);
        uint32_t n = static_cast<uint32_t>(std::strlen(c.bytes));
        EXPECT_EQ(tovFileWrite(c.bytes, 1, n, file), n) << c.mode;
        EXPECT_EQ(tovFileClose(file), 0) << c.mode;
        EXPECT_EQ(Archive::files["arc://save.bin"], c.after) << c.mode;
    }
    EXPECT_EQ(tovFileDelete("arc://save.bin"), 0);
    EXPECT_EQ(Archive::files.count("arc://save.bin"), 0u);
}

TEST_F(UserFileSystems, ACountAboveTheRequestIsAFailedRead) {
    Archive::files["pack/a.txt"] = "abc";
    tovFileUserFS callbacks = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    tovFile *file = tovFileOpen("pack/a.txt", "rb");
    ASSERT_NE(file, nullptr);
    Archive::readSurplus = 4096;
    char buffer[8] = {};
    EXPECT_EQ(tovFileRead(buffer, 1, 2, file), 0u);
    EXPECT_EQ(tovFileClose(file), 0);
}

TEST_F(UserFileSystems, RemovalMatchesTheWholeRecordAndClosesItsFiles) {
    Archive::files["pack/a.txt"] = "abc";
    tovFileUserFS callbacks = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    tovFile *file = tovFileOpen("pack/a.txt", "rb");
    ASSERT_NE(file, nullptr);
    int closesBefore = Archive::closes;

    tovFileUserFS other = callbacks;
    reinterpret_cast<tovWord *>(&other)[15] = 1;
    EXPECT_EQ(tovFileRemoveUserFileSys(&other), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
    other = tovFileUserFS{};
    EXPECT_EQ(tovFileRemoveUserFileSys(&other), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);

    EXPECT_EQ(tovFileRemoveUserFileSys(&callbacks), 0);
    EXPECT_EQ(Archive::closes, closesBefore + 1);
    EXPECT_EQ(tovFileClose(file), 1); // its handle is gone with it
    EXPECT_EQ(tovFileOpen("pack/a.txt", "rb"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
}

TEST_F(UserFileSystems, TeardownClosesTheirOpenFilesAndEmptiesEverySlot) {
    Archive::files["pack/a.txt"] = "abc";
    tovFileUserFS callbacks = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    ASSERT_NE(tovFileOpen("pack/a.txt", "rb"), nullptr);
    int closes = Archive::closes;
    tovFileRemoveAllCallbacks();
    EXPECT_EQ(Archive::closes, closes + 1);
    EXPECT_EQ(activeUserSlots(), 0);
    EXPECT_EQ(tovFileCheckExists("pack/a.txt"), 0);

    // The module's stop does the same with files still open.
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    ASSERT_NE(tovFileOpen("pack/a.txt", "rb"), nullptr);
    closes = Archive::closes;
    tovFileTerminate();
    EXPECT_EQ(Archive::closes, closes + 1);
    ASSERT_EQ(tovFileInit(), 0);
}

TEST_F(UserFileSystems, OneRemovedFromInsideItsOwnCallbackIsNeverCalledAgain) {
    // Each callback removes the file system it belongs to once it has done its work; the call
    // that ran it fails, and nothing the removal closed is used again.
    struct Case {
        const char *callback;
        const char *mode; // of a file opened before, or null
        const char *path; // of that file
        int64_t (*call)(tovFile *file);
        int64_t failure;
        int32_t error;
    };
    const Case cases[] = {
        // The existence check of an open opens the file and closes it again.
        {"open", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileOpen("pack/a.txt", "r") != nullptr}; }, 0,
         TOV_FILE_ERROR_SYSTEM},
        {"close", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileOpen("pack/a.txt", "r") != nullptr}; }, 0,
         TOV_FILE_ERROR_SYSTEM},
        {"read", "r", "pack/a.txt",
         [](tovFile *file) {
             char bytes[8];
             return int64_t{tovFileRead(bytes, 1, 4, file)};
         },
         0, TOV_FILE_ERROR_SYSTEM},
        {"write", "r+b", "arc://save.bin",
         [](tovFile *file) { return int64_t{tovFileWrite("ab", 1, 2, file)}; }, 0,
         TOV_FILE_ERROR_SHORT_WRITE},
        {"seek", "rb", "pack/a.txt",
         [](tovFile *file) { return int64_t{tovFileSeek(file, 2, TOV_FILE_SEEK_START)}; }, 1,
         TOV_FILE_ERROR_SIZE},
        {"tell", "rb", "pack/a.txt", [](tovFile *file) { return int64_t{tovFileTell(file)}; }, -1,
         TOV_FILE_ERROR_SYSTEM},
        {"close", "rb", "pack/a.txt", [](tovFile *file) { return int64_t{tovFileClose(file)}; }, 1,
         TOV_FILE_ERROR_SYSTEM},
        {"listOpen", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileListDirectory("pack") != nullptr}; }, 0,
         TOV_FILE_ERROR_SYSTEM},
        {"listNext", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileListDirectory("pack") != nullptr}; }, 0,
         TOV_FILE_ERROR_SYSTEM},
        {"listClose", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileListDirectory("pack") != nullptr}; }, 0,
         TOV_FILE_ERROR_SYSTEM},
        {"remove", nullptr, nullptr,
         [](tovFile *) { return int64_t{tovFileDelete("arc://save.bin")}; }, 1,
         TOV_FILE_ERROR_SYSTEM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.callback) + (c.mode ? " of an open file" : ""));
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::files["arc://save.bin"] = "save";
        Archive::mounted = Archive::record();
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        tovFile *file = c.mode ? tovFileOpen(c.path, c.mode) : nullptr;
        if (c.mode) {
            ASSERT_NE(file, nullptr);
        }
        error();
        Archive::removeIn = c.callback;
        EXPECT_EQ(c.call(file), c.failure);
        EXPECT_EQ(error(), c.error);
        EXPECT_TRUE(Archive::removed);
        EXPECT_EQ(Archive::removal, TOV_RESULT_SUCCESS);
        EXPECT_EQ(Archive::callsAfterRemoval, 0);
        EXPECT_EQ(activeUserSlots(), 0);
        // The file the removal closed is gone with it, and the drives still serve.
        if (c.mode) {
            EXPECT_EQ(tovFileClose(file), 1);
        }
        put("rom", "pack/a.txt", "rom");
        tovFile *fromRom = tovFileOpen("pack/a.txt", "rb");
        EXPECT_EQ(readAll(fromRom), "rom");
        EXPECT_EQ(tovFileClose(fromRom), 0);
        std::filesystem::remove(native("rom", "pack/a.txt"));
    }
    Archive::reset();
}

TEST_F(UserFileSystems, OneRemovedFromAFileCloseItsRemovalRunsIsRemovedOnce) {
    // Removing a file system closes its files, which runs the game's close; a game may remove
    // the file system from there again, and mount it anew. Each file is closed once, and what
    // the game mounts stays mounted.
    for (bool remount : {false, true}) {
        SCOPED_TRACE(remount ? "mounted again" : "removed again");
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::files["pack/b.txt"] = "b";
        Archive::mounted = Archive::record();
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        // The loader's own record and a game file are open there.
        tovInternalCallBegin();
        tovFile *own = tovFileOpen("pack/a.txt", "rb");
        tovInternalCallEnd();
        ASSERT_EQ(own, &g_tovFileGlobals.loaderFile);
        tovFile *game = tovFileOpen("pack/b.txt", "rb");
        ASSERT_NE(game, nullptr);
        const int closes = Archive::closes;
        Archive::removeIn = "close";
        if (remount)
            Archive::afterRemoval = [] {
                EXPECT_EQ(tovFileAddUserFileSys(&Archive::mounted), TOV_RESULT_SUCCESS);
            };
        EXPECT_EQ(tovFileRemoveUserFileSys(&Archive::mounted), TOV_RESULT_SUCCESS);
        EXPECT_EQ(Archive::closes, closes + 2);
        // The removal in progress had already taken it away.
        EXPECT_TRUE(Archive::removed);
        EXPECT_EQ(Archive::removal, TOV_RESULT_ERROR);
        EXPECT_EQ(activeUserSlots(), remount ? 1 : 0);
        EXPECT_EQ(tovFileClose(game), 1);
        EXPECT_EQ(tovFileClose(own), 0);
        if (remount) {
            Archive::removeIn.clear();
            tovFile *file = tovFileOpen("pack/a.txt", "rb");
            EXPECT_EQ(readAll(file), "0123456789");
            EXPECT_EQ(tovFileClose(file), 0);
        }
    }
    Archive::reset();
}

TEST_F(UserFileSystems, AFileOpenedWhileItsFileSystemIsRemovedIsNotOpenedThere) {
    // The game's close, run by the removal, opens another of its files by path: the file
    // system on its way out does not serve it, so no file is left on it that a file system
    // mounted later in its place would be asked to read.
    Archive::files["pack/a.txt"] = "0123456789";
    Archive::files["pack/b.txt"] = "bbb";
    static tovFile *late;
    static bool removing;
    late = nullptr;
    removing = false;
    struct Closing {
        static void close(void *handle) {
            Archive::close(handle);
            if (removing && !late)
                late = tovFileOpen("pack/b.txt", "rb");
        }
    };
    tovFileUserFS leaving = Archive::record();
    leaving.close = Closing::close;
    ASSERT_EQ(tovFileAddUserFileSys(&leaving), 0);
    // The file closed last, so that a file opened by its close takes a record the removal has
    // already looked at.
    g_tovFileGlobals.fileCounter = kGameFileCount - 1;
    ASSERT_NE(tovFileOpen("pack/a.txt", "rb"), nullptr);
    removing = true;
    EXPECT_EQ(tovFileRemoveUserFileSys(&leaving), 0);
    removing = false;
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);

    tovFileUserFS next = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&next), 0);
    Archive::removed = true; // from here every call is counted
    if (late) {
        char bytes[8];
        EXPECT_EQ(tovFileRead(bytes, 1, 3, late), 0u);
        tovFileClose(late);
    }
    EXPECT_EQ(Archive::callsAfterRemoval, 0);
    Archive::reset();
}

TEST_F(UserFileSystems, ACopyFromOneRemovedDuringItAsksNothingOfWhatIsMountedInItsPlace) {
    // A write to a path the game's read-only file system holds starts from a copy on ram://.
    // The game removes the file system while the copy reads it and mounts another in its slot:
    // the copy ends, and the other one is never handed the file the first one opened.
    for (const char *callback : {"read", "seek", "tell"}) {
        SCOPED_TRACE(callback);
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::mounted = Archive::record(false);
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        Archive::removeIn = callback;
        Archive::afterRemoval = [] {
            tovFileUserFS other = Archive::record(false);
            reinterpret_cast<tovWord *>(&other)[15] = 1;
            EXPECT_EQ(tovFileAddUserFileSys(&other), TOV_RESULT_SUCCESS);
        };
        EXPECT_EQ(tovFileOpen("pack/a.txt", "r+b"), nullptr);
        EXPECT_TRUE(Archive::removed);
        EXPECT_EQ(Archive::callsAfterRemoval, 0);
        EXPECT_FALSE(exists("ram", "pack/a.txt"));
        tovFileRemoveAllCallbacks();
        std::filesystem::remove(native("ram", "pack/a.txt"));
    }
    Archive::reset();
}

TEST_F(UserFileSystems, AFileOpenedByOneOfItsCallbacksWhileTheLoaderOpensThereIsAnotherRecord) {
    // The game's file system reads its pack from rom://, opening it the first time it is
    // asked for a file. That may be while the loader opens its own file there: the two files
    // get records of their own.
    Archive::files["pack/a.txt"] = "0123456789";
    put("rom", "data.pak", "pak");
    static tovFile *pack;
    pack = nullptr;
    struct Packed {
        static void *open(const char *path, const char *mode) {
            if (!pack)
                pack = tovFileOpen("rom://data.pak", "rbU");
            return Archive::open(path, mode);
        }
    };
    tovFileUserFS callbacks = Archive::record();
    callbacks.open = Packed::open;
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    tovInternalCallBegin();
    tovFile *own = tovFileOpen("pack/a.txt", "rb");
    tovInternalCallEnd();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(pack, nullptr);
    EXPECT_NE(own, pack);
    EXPECT_EQ(readAll(pack), "pak");
    EXPECT_EQ(readAll(own), "0123456789");
    EXPECT_EQ(tovFileClose(pack), 0);
    EXPECT_EQ(tovFileClose(own), 0);
    Archive::reset();
}

TEST_F(UserFileSystems, AFileClosedByTheCallbackReadingItLeavesItsRecordToTheNextFile) {
    // The callback of a read closes the file it reads for (removing its file system, or
    // closing the file itself) and opens another, which may be given the same record. The
    // read in progress ends with what the closed file gave, and touches nothing of the other.
    put("rom", "other.txt", "other\r\nfile");
    struct Call {
        const char *name;
        const char *mode;
        std::string (*read)(tovFile *file); // what the call delivered
    };
    const Call calls[] = {
        {"text read", "r",
         [](tovFile *file) {
             char bytes[8];
             return std::string(bytes, tovFileRead(bytes, 1, sizeof bytes, file));
         }},
        {"binary read", "rb",
         [](tovFile *file) {
             char bytes[8];
             return std::string(bytes, tovFileRead(bytes, 1, sizeof bytes, file));
         }},
        {"character", "r",
         [](tovFile *file) {
             int32_t c = tovFileGetChar(file);
             return c < 0 ? std::string() : std::string(1, static_cast<char>(c));
         }},
        {"line", "rb",
         [](tovFile *file) {
             char line[8];
             return std::string(tovFileReadString(line, sizeof line, file) ? line : "");
         }},
    };
    static tovFile *reading, *next;
    static bool closeItself;
    struct Closing {
        static size_t read(void *destination, size_t size, size_t count, void *handle) {
            if (!closeItself)
                return Archive::read(destination, size, count, handle);
            // Delivers what was asked, after closing the file it reads for.
            closeItself = false;
            EXPECT_EQ(tovFileClose(reading), 0);
            next = tovFileOpen("other.txt", "r");
            std::memset(destination, 'x', size * count);
            return size * count;
        }
    };
    for (bool removal : {true, false}) {
        for (const Call &call : calls) {
            SCOPED_TRACE(std::string(call.name) + (removal ? ", removal" : ", closed"));
            Archive::reset();
            Archive::files["pack/a.txt"] = "0123456789";
            Archive::mounted = Archive::record();
            Archive::mounted.read = Closing::read;
            ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
            // Every other record is in use: the file opened next takes this one's.
            g_tovFileGlobals.fileCounter = 0;
            reading = tovFileOpen("pack/a.txt", call.mode);
            ASSERT_EQ(reading, reinterpret_cast<tovFile *>(TOV_HANDLE_FILE_BASE));
            std::vector<tovFile *> others;
            for (int i = 1; i < kGameFileCount; ++i)
                others.push_back(tovFileOpen("rom://other.txt", "rb"));
            ASSERT_NE(others.back(), nullptr);
            next = nullptr;
            closeItself = !removal;
            if (removal) {
                Archive::removeIn = "read";
                Archive::afterRemoval = [] { next = tovFileOpen("other.txt", "r"); };
            }
            const std::string delivered = call.read(reading);
            if (removal) {
                EXPECT_EQ(delivered, "");
                EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            } else {
                EXPECT_EQ(delivered.find_first_not_of('x'), std::string::npos) << delivered;
            }
            ASSERT_EQ(next, reading);
            EXPECT_EQ(tovFileEOF(next), 0);
            EXPECT_EQ(readAll(next), "other\nfile");
            EXPECT_EQ(tovFileClose(next), 0);
            for (tovFile *other : others)
                EXPECT_EQ(tovFileClose(other), 0);
            tovFileRemoveAllCallbacks();
        }
    }
    Archive::reset();
}

TEST_F(UserFileSystems, ARecordWhoseOpenIsStillRunningIsNoOpenFile) {
    // An open takes its record before the lookup asks the game's file system whether it holds
    // the path. A handle the game still has from before (its file closed behind its back by a
    // removal) may name that record meanwhile: every call on it fails as on a bad handle.
    struct Call {
        const char *name;
        bool (*fails)(tovFile *file);
    };
    static const Call calls[] = {
        {"read",
         [](tovFile *f) {
             char b[4];
             return tovFileRead(b, 1, 4, f) == 0;
         }},
        {"write", [](tovFile *f) { return tovFileWrite("ab", 1, 2, f) == 0; }},
        {"put character", [](tovFile *f) { return tovFilePutChar('x', f) == -1; }},
        {"get character", [](tovFile *f) { return tovFileGetChar(f) == -1; }},
        {"line",
         [](tovFile *f) {
             char b[4];
             return tovFileReadString(b, 4, f) == nullptr;
         }},
        {"seek", [](tovFile *f) { return tovFileSeek(f, 1, TOV_FILE_SEEK_START) == 1; }},
        {"tell", [](tovFile *f) { return tovFileTell(f) == -1; }},
        {"size", [](tovFile *f) { return tovFileGetSize(f) == -1; }},
        {"end of file", [](tovFile *f) { return tovFileEOF(f) == 1; }},
        {"flush", [](tovFile *f) { return tovFileFlush(f) == 1; }},
        {"close", [](tovFile *f) { return tovFileClose(f) == 1; }},
    };
    static const Call *call;
    static tovFile *taking;
    static bool failed;
    static int32_t code;
    Archive::files["pack/a.txt"] = "abc";
    Archive::mounted = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        // The game's existence check, the first thing the lookup asks.
        Archive::nestIn = "open";
        Archive::nested = [] {
            failed = call->fails(taking);
            code = tovFileGetError();
        };
        g_tovFileGlobals.fileCounter = 7;
        taking = reinterpret_cast<tovFile *>(TOV_HANDLE_FILE_BASE + 7);
        call = &c;
        failed = false;
        code = 0;
        tovFile *file = tovFileOpen("pack/a.txt", "rb");
        EXPECT_EQ(file, taking);
        EXPECT_TRUE(failed);
        EXPECT_EQ(code, TOV_ERROR_BAD_ARGUMENT);
        EXPECT_EQ(readAll(file), "abc");
        EXPECT_EQ(tovFileClose(file), 0);
    }
}

TEST_F(UserFileSystems, AFileGameCodeWritesWhileTheCopyOnFirstWriteIsMadeIsNotCopiedOver) {
    // An append to a path without drive starts from a copy on ram:// of the file another file
    // system holds. The game code that preparing the copy runs (a game file system asked
    // whether it holds the file, opened or read for the copy) may append to that path itself:
    // its bytes stay, and the outer append follows them.
    struct Case {
        const char *name;
        bool packed; // the game's file system holds the file, else rom:// does
        const char *callback;
        int skips;
    };
    const Case cases[] = {
        {"asked whether it holds the file", false, "open", 0},
        {"opened for the copy", true, "open", 1},
        {"read for the copy", true, "read", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Archive::reset();
        if (c.packed)
            Archive::files["save.txt"] = "ORIGINAL;";
        else
            put("rom", "save.txt", "ORIGINAL;");
        Archive::mounted = Archive::record(false);
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        Archive::nestIn = c.callback;
        Archive::nestSkips = c.skips;
        Archive::nested = [] {
            tovFile *inner = tovFileOpen("save.txt", "a");
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(tovFileWrite("NESTED;", 1, 7, inner), 7u);
            EXPECT_EQ(tovFileClose(inner), 0);
        };
        tovFile *outer = tovFileOpen("save.txt", "a");
        EXPECT_EQ(Archive::nested, nullptr);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(tovFileWrite("OUTER;", 1, 6, outer), 6u);
        EXPECT_EQ(tovFileClose(outer), 0);
        EXPECT_EQ(contents("ram", "save.txt"), "ORIGINAL;NESTED;OUTER;");
        // Nothing of the copies is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(native("ram")),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_TRUE(Archive::openFiles.empty());
        tovFileRemoveAllCallbacks();
        std::filesystem::remove(native("ram", "save.txt"));
        std::filesystem::remove(native("rom", "save.txt"));
    }
    Archive::reset();
}

TEST_F(UserFileSystems, ARenameKeepsAFileGameCodeMadeAtItsNewPathWhileItLooked) {
    // A rename onto an existing file fails. The lookups of the old path ask the game's file
    // system whether it holds it, and the game writes the new path itself from there: that file
    // stays, and the rename fails as onto any existing file.
    put("ram", "a.txt", "OLD");
    Archive::mounted = Archive::record(false);
    ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
    Archive::nestIn = "open";
    Archive::nestSkips = 1; // the look at the new path
    Archive::nested = [] {
        tovFile *file = tovFileOpen("b.txt", "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(tovFileWrite("NESTED", 1, 6, file), 6u);
        EXPECT_EQ(tovFileClose(file), 0);
    };
    EXPECT_EQ(tovFileRename("a.txt", "b.txt"), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_EXISTS);
    EXPECT_EQ(Archive::nested, nullptr);
    EXPECT_EQ(contents("ram", "b.txt"), "NESTED");
    EXPECT_EQ(contents("ram", "a.txt"), "OLD");
}

TEST_F(UserFileSystems, ASeekWhoseCallbackClosesItsFileAsksNothingMoreOfIt) {
    // The game's seek closes the file it seeks in: the loader does not ask the closed file for
    // its position, and the call fails.
    struct Call {
        const char *name;
        int64_t (*call)(tovFile *file);
        int64_t failure;
    };
    const Call calls[] = {
        {"seek", [](tovFile *f) { return int64_t{tovFileSeek(f, 2, TOV_FILE_SEEK_START)}; }, 1},
        {"tell", [](tovFile *f) { return int64_t{tovFileTell(f)}; }, -1},
        {"size", [](tovFile *f) { return int64_t{tovFileGetSize(f)}; }, -1},
        {"seek from the end",
         [](tovFile *f) { return int64_t{tovFileSeek(f, -2, TOV_FILE_SEEK_END)}; }, 1},
    };
    static tovFile *seeking;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::mounted = Archive::record();
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        seeking = tovFileOpen("pack/a.txt", "rb");
        ASSERT_NE(seeking, nullptr);
        const int closes = Archive::closes;
        Archive::nestIn = "seek";
        Archive::nested = [] { EXPECT_EQ(tovFileClose(seeking), 0); };
        EXPECT_EQ(c.call(seeking), c.failure);
        EXPECT_EQ(Archive::nested, nullptr);
        EXPECT_EQ(Archive::closes, closes + 1);
        EXPECT_EQ(Archive::wrongHandles, 0);
        EXPECT_TRUE(Archive::openFiles.empty());
        tovFileRemoveAllCallbacks();
    }
    Archive::reset();
}

TEST_F(UserFileSystems, WhatItGaveOutIsClosedOnceWithItsHandleWhenItIsRemovedMeanwhile) {
    // The game removes its file system from a callback while the loader holds a file or a
    // listing of it that no record holds, or one its open has just returned. Each is closed
    // once, with the handle the game gave out, and nothing else of it is called after.
    struct Case {
        const char *name;
        const char *callback;
        int skips;
        bool (*failed)();
    };
    const Case cases[] = {
        {"open for reading", "open", 1, [] { return tovFileOpen("pack/a.txt", "rb") == nullptr; }},
        {"open for writing", "open", 0,
         [] { return tovFileOpen("arc://save.bin", "wb") == nullptr; }},
        {"open for appending", "open", 0,
         [] { return tovFileOpen("arc://save.bin", "ab") == nullptr; }},
        {"existence check", "open", 0, [] { return tovFileCheckExists("pack/a.txt") == 0; }},
        {"size, opened", "open", 1,
         [] { return tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_SIZE) == -1; }},
        {"size, seek", "seek", 0,
         [] { return tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_SIZE) == -1; }},
        {"size, tell", "tell", 0,
         [] { return tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_SIZE) == -1; }},
        {"directory check, listing opened", "listOpen", 0,
         [] { return tovFileGetFileInt("pack", TOV_FILE_PROP_IS_DIRECTORY) == 0; }},
        {"directory check, name", "listNext", 0,
         [] { return tovFileGetFileInt("pack", TOV_FILE_PROP_IS_DIRECTORY) == 0; }},
        {"listing opened", "listOpen", 0, [] { return tovFileListDirectory("pack") == nullptr; }},
        {"listing, name", "listNext", 0, [] { return tovFileListDirectory("pack") == nullptr; }},
        {"copy on first write, opened", "open", 1,
         [] { return tovFileOpen("pack/a.txt", "r+b") == nullptr; }},
        {"copy on first write, read", "read", 0,
         [] { return tovFileOpen("pack/a.txt", "r+b") == nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::files["arc://save.bin"] = "save";
        Archive::mounted = Archive::record(std::string(c.name).find("copy") == std::string::npos);
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        Archive::removeIn = c.callback;
        Archive::removeSkips = c.skips;
        EXPECT_TRUE(c.failed());
        EXPECT_TRUE(Archive::removed);
        EXPECT_EQ(Archive::removal, TOV_RESULT_SUCCESS);
        EXPECT_EQ(Archive::callsAfterRemoval, 0);
        EXPECT_EQ(Archive::wrongHandles, 0);
        EXPECT_TRUE(Archive::openFiles.empty());
        EXPECT_TRUE(Archive::openListings.empty());
        EXPECT_FALSE(exists("ram", "pack/a.txt"));
    }
    Archive::reset();
}

TEST_F(UserFileSystems, ARecordIsReleasedOnlyByTheOpeningThatHoldsIt) {
    // Every record but one is in use. The game's open removes its own file system, which ends
    // the outer open, and opens another file: a handle names one file until it is closed.
    put("rom", "x.txt", "x");
    put("rom", "y.txt", "y");
    Archive::files["pack/a.txt"] = "a";
    Archive::mounted = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
    std::vector<tovFile *> others;
    for (int i = 1; i < kGameFileCount; ++i)
        others.push_back(tovFileOpen("rom://y.txt", "rb"));
    ASSERT_NE(others.back(), nullptr);
    static tovFile *inner;
    inner = nullptr;
    Archive::removeIn = "open";
    Archive::removeSkips = 1; // the existence check's open
    Archive::afterRemoval = [] { inner = tovFileOpen("rom://x.txt", "rb"); };
    EXPECT_EQ(tovFileOpen("pack/a.txt", "rb"), nullptr);
    EXPECT_TRUE(Archive::removed);
    tovFile *third = tovFileOpen("rom://y.txt", "rb");
    ASSERT_NE(third, nullptr);
    if (inner) {
        EXPECT_NE(third, inner);
        EXPECT_EQ(readAll(inner), "x");
        EXPECT_EQ(tovFileClose(inner), 0);
    }
    EXPECT_EQ(readAll(third), "y");
    EXPECT_EQ(tovFileClose(third), 0);
    for (tovFile *other : others)
        EXPECT_EQ(tovFileClose(other), 0);
    EXPECT_TRUE(Archive::openFiles.empty());
    Archive::reset();
}

TEST_F(UserFileSystems, OneBeingRemovedServesNothingButTheClosesOfItsFiles) {
    // Two of its files are open, a game file and the loader's own (as a movie plays). The game's
    // close run by the removal, of either, uses the other file, the loader's file and the file
    // system, and has the loader close its file: nothing of them is served, and each file is
    // closed once.
    struct Case {
        const char *name;
        int skips; // closes the removal runs before the one that calls back
    };
    const Case cases[] = {{"the game's file closed", 0}, {"the loader's file closed", 1}};
    static tovFile *first, *own;
    static uint32_t read, written;
    static uint8_t found;
    static tovResult closed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Archive::reset();
        Archive::files["pack/a.txt"] = "0123456789";
        Archive::files["arc://movie.bin"] = "movie";
        Archive::mounted = Archive::record();
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        first = tovFileOpen("pack/a.txt", "rb");
        ASSERT_NE(first, nullptr);
        tovInternalCallBegin();
        own = tovFileOpen("arc://movie.bin", "r+b");
        tovInternalCallEnd();
        ASSERT_EQ(own, &g_tovFileGlobals.loaderFile);
        const int closes = Archive::closes;
        Archive::nestIn = "close";
        Archive::nestSkips = c.skips;
        Archive::nested = [] {
            char bytes[4];
            read = tovFileRead(bytes, 1, 3, first) + tovFileRead(bytes, 1, 3, own);
            written = tovFileWrite("X", 1, 1, own);
            found = tovFileCheckExists("pack/a.txt");
            closed = tovFileClose(own);
        };
        EXPECT_EQ(tovFileRemoveUserFileSys(&Archive::mounted), 0);
        EXPECT_EQ(Archive::nested, nullptr);
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(closed, TOV_RESULT_SUCCESS);
        EXPECT_EQ(Archive::closes, closes + 2);
        EXPECT_EQ(Archive::files["arc://movie.bin"], "movie");
        EXPECT_TRUE(Archive::openFiles.empty());
        EXPECT_EQ(tovFileClose(own), 1); // the loader closed it already
        EXPECT_EQ(tovFileClose(first), 1);
    }
    Archive::reset();
}

TEST_F(UserFileSystems, AListingEndsOnlyWhenTheFileSystemItListsIsRemoved) {
    // The function given to the enumeration removes a user file system. One that is not being
    // listed leaves the listing whole, and the drive being listed is closed each time; the one
    // being listed ends it with an error, and its listing is closed once.
    for (int i = 0; i < 20; ++i)
        put("rom", "many/n" + std::to_string(10 + i), "");
    static std::vector<std::string> names;
    const auto removing = [](const char *name, void *) -> int32_t {
        names.push_back(name);
        if (names.size() == 1) {
            EXPECT_EQ(tovFileRemoveUserFileSys(&Archive::mounted), TOV_RESULT_SUCCESS);
        }
        return 0;
    };
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    for (int round = 0; round < 50; ++round) {
        Archive::reset();
        Archive::mounted = Archive::record();
        ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
        names.clear();
        EXPECT_EQ(tovFileEnumAllInDirectory("rom://many", removing, nullptr), TOV_RESULT_SUCCESS);
        EXPECT_EQ(names.size(), 20u);
    }
    EXPECT_EQ(descriptors(), before);

    Archive::reset();
    Archive::files["pack/a.txt"] = "a";
    Archive::files["pack/b.txt"] = "b";
    Archive::mounted = Archive::record();
    ASSERT_EQ(tovFileAddUserFileSys(&Archive::mounted), 0);
    names.clear();
    EXPECT_EQ(tovFileEnumAllInDirectory("pack", removing, nullptr), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(Archive::openListings.empty());
    EXPECT_EQ(Archive::callsAfterRemoval, 0);
    Archive::reset();
}

} // namespace
} // namespace tov::file::test
