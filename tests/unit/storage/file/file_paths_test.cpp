// Paths: the path check, the lookup with its copy into ram://, listings, the operations on paths,
// the module's properties and the File settings.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <vector>

#include "fake_driver.h"
#include "file/file_source.h"
#include "file_fixture.h"
#include "host/durable/durable_file.h"
#include "qa/qa.h"
#include "unit/durable_steps.h"

namespace tov::file::test {
namespace {

using PathCheck = DriveTree;
using Lookup = DriveTree;
using Listings = DriveTree;
using PathOperations = DriveTree;
using Properties = DriveTree;
using Settings = DriveTree;

// Collects every name of a listing in the order the listing gives them. It returns an empty vector
// when the listing cannot be opened, and leaves the error for the caller to check. The 256-byte
// buffer takes any name the tests make, up to 127 characters.
std::vector<std::string> list(const char *path) {
    std::vector<std::string> names;
    tovFileList *listing = tovFileListDirectory(path);
    if (!listing)
        return names;
    char name[256];
    while (tovFileListNext(listing, name, sizeof name) == 0)
        names.push_back(name);
    // The loop may end only because the names ran out. Any other failure of tovFileListNext shows
    // up here as a different error code.
    EXPECT_EQ(tovFileGetError(), TOV_FILE_ERROR_NO_MORE_NAMES);
    EXPECT_EQ(tovFileListClose(listing), 0);
    return names;
}

TEST_F(PathCheck, PathsAreLimitedAndNormalised) {
    const std::string raw = "raw://./" + std::string(247, 'r');
    struct Case {
        std::string path;
        tovResult result;
        std::string checked;
        int32_t error;
    };
    const Case cases[] = {
        {"/a/./b/../c", 0, "a/c", 0},
        {"./", 0, ".", 0},
        {"", 0, "", 0},
        {"/", 0, "/", 0},
        {"//x\\y/", 0, "x/y", 0},
        {"ram://a/../b", 0, "ram://b", 0},
        {std::string(127, 'a'), 0, std::string(127, 'a'), 0},
        {std::string(128, 'a'), 1, "", TOV_FILE_ERROR_INVALID_PATH},
        {raw, 0, raw, 0},
        {raw + "r", 1, "", TOV_FILE_ERROR_INVALID_PATH},
    };
    for (const Case &c : cases) {
        // The buffer starts empty and is compared only on success, because a refused path leaves
        // its contents unspecified.
        char checked[kPathSize] = "";
        EXPECT_EQ(tovFileCheckPath(checked, c.path.c_str(), kModuleId), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(checked, c.checked) << c.path;
        }
        // The error is compared in every case, so a successful check must also leave it at 0.
        EXPECT_EQ(error(), c.error) << c.path;
    }
    // Null arguments are a bad call rather than a bad path, and they are reported at priority 2.
    EXPECT_EQ(tovFileCheckPath(nullptr, nullptr, kModuleId), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(priority(), 2);
}

TEST_F(Lookup, ReadsFindRomAndWritesCopyItIntoRamFirst) {
    put("rom", "data/a.txt", "from rom");
    tovFile *file = tovFileOpen("data/a.txt", "r");
    EXPECT_EQ(readAll(file), "from rom");
    tovFileClose(file);
    EXPECT_FALSE(exists("ram", "data"));

    file = tovFileOpen("data/a.txt", "r+");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(contents("ram", "data/a.txt"), "from rom");
    EXPECT_EQ(tovFileWrite("X", 1, 1, file), 1u);
    EXPECT_EQ(tovFileClose(file), 0);
    // The one-byte write at offset 0 replaces the "f" of "from rom", which gives "Xrom rom".
    EXPECT_EQ(contents("ram", "data/a.txt"), "Xrom rom");
    EXPECT_EQ(contents("rom", "data/a.txt"), "from rom");

    tovFileClose(tovFileOpen("new.txt", "w"));
    EXPECT_TRUE(exists("ram", "new.txt"));
    EXPECT_EQ(tovFileOpen("rom://new.txt", "w"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_ACCESS);
    EXPECT_EQ(tovFileOpen("nowhere.txt", "r"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
}

TEST_F(Lookup, ACopyOnFirstWriteIsOnTheDiskBeforeItTakesItsName) {
    // After a power cut a copy named before its bytes were on the disk could be named and
    // empty, and it would hide the original from then on. Its bytes are synced before it takes
    // its name, and its directory after, whether it is made without a name or beside the path.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "made without a name" : "made beside the path");
        // Selects how the durable layer makes the copy: as a file without a name, or as a file
        // beside the path.
        tov::host::durable::setUnnamedFilesForTest(unnamed);
        put("rom", "data/a.txt", "from rom");
        std::vector<std::string> steps;
        {
            // The recorder lives only for the open and the close, so the steps it lists are those
            // of making the copy.
            tovtest::DurableSteps recorded;
            tovFile *file = tovFileOpen("data/a.txt", "r+");
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(tovFileClose(file), 0);
            steps = recorded.of(native("ram", "data/a.txt"));
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"file synced", "named", "directory synced"}));
        EXPECT_EQ(contents("ram", "data/a.txt"), "from rom");
        std::filesystem::remove_all(native("ram", "data"));
    }
    // Sets the switch back to made-without-a-name after the loop.
    tov::host::durable::setUnnamedFilesForTest(true);
}

TEST_F(Lookup, TheCopyComesFromTheDriveThatHoldsTheFile) {
    put("rom", "c/only.txt", "stale rom copy");
    put("cache", "c/only.txt", "cached");
    tovFile *file = tovFileOpen("c/only.txt", "r+");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "cached");
    tovFileClose(file);
    EXPECT_EQ(contents("ram", "c/only.txt"), "cached");
}

TEST_F(Lookup, ACopyThatCannotBeCompletedLeavesNothingBehind) {
    static const tovFileOps table = FakeDriver::ops();
    // An unprefixed path must also reach this extra drive, because "f.bin" exists only there.
    ASSERT_NE(FakeDriver::mount(kFirstExtraSlot, "bad://", &table), nullptr);
    FakeDriver::reset(std::string(1000, 'f'));
    FakeDriver::readFailsAt = 300;
    EXPECT_EQ(tovFileOpen("f.bin", "r+"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
    EXPECT_FALSE(exists("ram", "f.bin"));
    FakeDriver::readFailsAt = -1;
    // With failures off again, the same path opens and reads all 1000 bytes, which shows the
    // failed attempt left nothing that hides the file.
    tovFile *file = tovFileOpen("f.bin", "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), std::string(1000, 'f'));
    tovFileClose(file);
}

// A disk that takes no sync.
int refuseSync(int) {
    // Every sync fails with EIO, whatever descriptor it is given.
    errno = EIO;
    return -1;
}
// Only the sync entry is replaced; linking and renaming use the real calls, so any failure in this
// case comes from syncing alone.
constexpr tov::host::durable::SystemCalls kUnsynced = {refuseSync, ::linkat, ::renameat,
                                                       ::renameat2};

TEST_F(Lookup, AWriteThatKeepsTheFileFailsWhenItsCopyFailsAndOneThatReplacesItGoesOn) {
    // A failed copy must not let an append or an update go on: it would write a short new file
    // on ram:// that hides the original from then on (or, where its bytes never reached the disk,
    // an empty one after a power cut). A write that replaces the file's contents needs no copy: it
    // goes on, and the original stays where it is.
    const std::string original(300000, 'o');
    // 300,000 bytes is well past the 100,000-byte file size limit of the disk-full case, so that
    // copy cannot complete.
    put("rom", "save.dat", original);
    struct Case {
        const char *name;
        void (*fail)();
        void (*recover)();
    };
    // The fail and recover hooks are plain function pointers, so their lambdas cannot capture. The
    // records they take and the saved limit must therefore be static.
    static std::vector<tovSysFile *> taken;
    static rlimit limit;
    const Case cases[] = {
        {"disk full",
         [] {
             // Writes past 100,000 bytes fail as on a full disk.
             ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
             // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending
             // the test process.
             signal(SIGXFSZ, SIG_IGN);
             rlimit small = limit;
             small.rlim_cur = 100000;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [] {
             // Restores the saved limit and the default handling of SIGXFSZ.
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
             signal(SIGXFSZ, SIG_DFL);
         }},
        {"the disk syncs nothing", [] { tov::host::durable::setSystemCallsForTest(&kUnsynced); },
         [] { tov::host::durable::setSystemCallsForTest(nullptr); }},
        {"no free driver record",
         [] {
             // One record is left: enough for the append itself, not for the copy.
             for (int i = 0; i < kPoolCount - 1; ++i)
                 taken.push_back(takePoolRecord());
         },
         [] {
             // Hands back every record taken, so the next case starts with a full pool.
             for (tovSysFile *record : taken)
                 releasePoolRecord(record);
             taken.clear();
         }},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"ab", "a+", "r+b"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            c.fail();
            EXPECT_EQ(tovFileOpen("save.dat", mode), nullptr);
            EXPECT_EQ(error(), TOV_FILE_ERROR_SYSTEM);
            // Recovery comes before the checks, so exists and contents run on a working disk.
            c.recover();
            EXPECT_FALSE(exists("ram", "save.dat"));
            EXPECT_EQ(contents("rom", "save.dat"), original);
        }
        // These modes replace the contents, so no copy is made. The open, the three-byte write and
        // the close must all succeed under the same failure.
        for (const char *mode : {"wb", "w+"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            c.fail();
            tovFile *file = tovFileOpen("save.dat", mode);
            // The error is saved straight after the open, before the write or close can change it,
            // so a failed open can report why.
            const int32_t code = error();
            const uint32_t written = file ? tovFileWrite("new", 1, 3, file) : 0;
            const tovResult closed = file ? tovFileClose(file) : TOV_RESULT_ERROR;
            // Recovery runs before the assertion, because a failing ASSERT returns early and would
            // otherwise leave the disk broken for the rest of the test.
            c.recover();
            ASSERT_NE(file, nullptr) << "error " << code;
            EXPECT_EQ(written, 3u);
            EXPECT_EQ(closed, TOV_RESULT_SUCCESS);
            EXPECT_EQ(contents("ram", "save.dat"), "new");
            EXPECT_EQ(contents("rom", "save.dat"), original);
            std::filesystem::remove(native("ram", "save.dat"));
        }
        // Once the copy can be made, the append goes to its end.
        tovFile *file = tovFileOpen("save.dat", "ab");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(tovFileWrite("appended", 1, 8, file), 8u);
        EXPECT_EQ(tovFileClose(file), 0);
        // The append reaches the end of a complete copy: 300,000 bytes of "o" followed by 8 more,
        // 300,008 in all.
        EXPECT_EQ(contents("ram", "save.dat"), original + "appended");
        std::filesystem::remove(native("ram", "save.dat"));
    }
}

TEST_F(Lookup, DirectoriesAreCreatedStepByStep) {
    tovFS *ram = &g_tovFileGlobals.drives[kSlotRam];
    EXPECT_EQ(tovFileMakeDirectoryRecursive("ram://x/y/z", ram), 0);
    EXPECT_TRUE(std::filesystem::is_directory(native("ram", "x/y/z")));
    EXPECT_EQ(tovFileMakeDirectoryRecursive("/p/q", ram), 0);
    EXPECT_TRUE(std::filesystem::is_directory(native("ram", "p/q")));
    // A new file in a directory that only rom:// has gets that directory on ram://.
    std::filesystem::create_directories(native("rom", "deep/er"));
    tovFileClose(tovFileOpen("deep/er/f.txt", "w"));
    EXPECT_TRUE(exists("ram", "deep/er/f.txt"));
    // Neither drive has not/there, so creating the file fails instead of making the directories.
    EXPECT_EQ(tovFileOpen("not/there/f.txt", "w"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
}

TEST_F(Listings, NamesOfEveryDriveAreMergedOnceInListingOrder) {
    put("rom", "data/b", "");
    put("rom", "data/a", "");
    put("ram", "data/a", "");
    put("ram", "data/c", "");
    EXPECT_EQ(list("data"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list("ram://data"), (std::vector<std::string>{"a", "c"}));
    for (const char *name : {"ad", "acd", "ab"})
        put("ram", std::string("order/") + name, "");
    // Listing order is not byte order: "acd" comes after "ad", where strcmp would place it before.
    EXPECT_EQ(list("order"), (std::vector<std::string>{"ab", "ad", "acd"}));
    EXPECT_EQ(tovFileListDirectory("none"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
    // The empty path passes tovFileCheckPath, yet a listing of it is refused as an invalid path.
    EXPECT_EQ(tovFileListDirectory(""), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_INVALID_PATH);
}

// Two drives sharing many names that the listing order finds hard to tell apart (prefixes, last
// letters, bytes above 127, names cut to 127 characters): the merged listing is, entry for
// entry, what inserting each name as it comes gives, before the first stored name that
// QaStrcmp places after it, and leaving out a name already there.
TEST_F(Listings, AMergedListingIsTheInsertionOfEveryNameAsItCame) {
    std::vector<std::string> names;
    // Nine stems times eight tails give 72 names, and the three long names bring the total to 75.
    for (const char *stem : {"a", "ab", "abc", "abd", "acd", "ad", "B", "b", "\xc3\xa9t\xc3\xa9"})
        for (const char *tail : {"", "a", "z", "0", "~", "\xe2\x82\xac", "aa", "za"})
            names.push_back(std::string(stem) + tail);
    // Three names that are one once cut.
    for (const char *tail : {"1", "12", "13"})
        names.push_back(std::string(126, 'x') + tail);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i % 3 != 2)
            put("rom", "mixed/" + names[i], "");
        if (i % 3 != 0)
            put("ram", "mixed/" + names[i], "");
    }
    std::vector<std::string> model;
    for (const char *drive : {"rom", "ram"}) {
        for (const auto &entry : std::filesystem::directory_iterator(native(drive, "mixed"))) {
            // The model cuts each name to 127 characters, as the listing does.
            std::string name = entry.path().filename().string().substr(0, 127);
            // Skips a name already taken from the other drive, or one that is equal once cut.
            if (std::find(model.begin(), model.end(), name) != model.end())
                continue;
            auto at = model.begin();
            // Using <= places a new name after all equal or smaller ones, that is, before the
            // first stored name that QaStrcmp puts after it.
            while (at != model.end() && QaStrcmp(at->c_str(), name.c_str()) <= 0)
                ++at;
            model.insert(at, name);
        }
    }
    // Of the 75 names the three long ones become one, which gives 73 entries.
    EXPECT_EQ(model.size(), names.size() - 2);
    EXPECT_EQ(list("mixed"), model);
}

TEST_F(Listings, ANullPathListsTheActiveDrives) {
    // Compares drive names as a set, so the order of the drive listing does not matter.
    auto drives = [] {
        std::vector<std::string> names = list(nullptr);
        return std::set<std::string>(names.begin(), names.end());
    };
    EXPECT_EQ(drives(), (std::set<std::string>{"rom://", "ram://", "tmp://", "cache://"}));
    std::filesystem::create_directory(root + "/rst");
    tovFileSetDrivePrefix("rst://", (root + "/rst").c_str());
    ASSERT_EQ(tovFileMountDrive(root.c_str(), "ext://"), 0);
    EXPECT_EQ(drives(), (std::set<std::string>{"rom://", "ram://", "rst://", "tmp://", "cache://",
                                               "ext://"}));
}

// Four listings may be open at once; the fifth is refused for want of a record, at priority 2.
// Running out of names is reported at priority 0. A closed handle, a second close and a null
// buffer are each rejected as bad arguments.
TEST_F(Listings, FourListingsAtATimeAndHandlesAreChecked) {
    put("ram", "l/x", "");
    tovFileList *open[4];
    for (tovFileList *&listing : open)
        ASSERT_NE(listing = tovFileListDirectory("l"), nullptr);
    EXPECT_EQ(tovFileListDirectory("l"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_FREE_RECORD);
    EXPECT_EQ(priority(), 2);
    // Four bytes hold "x" with its terminator.
    char name[4];
    EXPECT_EQ(tovFileListNext(open[0], name, sizeof name), 0);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(tovFileListNext(open[0], name, sizeof name), 1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_MORE_NAMES);
    EXPECT_EQ(priority(), 0);
    EXPECT_EQ(tovFileListClose(open[0]), 0);
    EXPECT_EQ(tovFileListClose(open[0]), 1);
    EXPECT_EQ(tovFileListNext(open[0], name, sizeof name), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tovFileListNext(open[1], nullptr, 4), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    // Closing open[0] freed one record, so a fifth listing opens now.
    EXPECT_NE(tovFileListDirectory("l"), nullptr);
}

TEST_F(PathOperations, RenameMovesFilesWithinOneDriveOnly) {
    struct Case {
        const char *from, *to;
        tovResult result;
        int32_t error;
    };
    const Case cases[] = {
        {"r1.txt", "r2.txt", 1, TOV_FILE_ERROR_EXISTS},
        {"r1.txt", "rd", 1, TOV_FILE_ERROR_EXISTS},
        {"rd", "r9", 1, TOV_FILE_ERROR_NOT_FOUND},
        {"missing.txt", "m.txt", 1, TOV_FILE_ERROR_NOT_FOUND},
        {"rom://rom.txt", "ram://x.txt", 1, TOV_FILE_ERROR_ACCESS},
        {"r1.txt", "no/dir/r.txt", 1, TOV_FILE_ERROR_NOT_FOUND},
        {"r1.txt", "./r1.txt", 0, 0},
        {"r1.txt", "ram://r3.txt", 0, 0},
    };
    // Each case rebuilds the same files, so every case runs on the same starting state. The last
    // case moves r1.txt, and nothing rebuilds it afterwards, which the checks after the loop rely
    // on.
    for (const Case &c : cases) {
        put("ram", "r1.txt", "one");
        put("ram", "r2.txt", "two");
        std::filesystem::create_directory(native("ram", "rd"));
        put("rom", "rom.txt", "rom");
        EXPECT_EQ(tovFileRename(c.from, c.to), c.result) << c.from << " to " << c.to;
        EXPECT_EQ(error(), c.error) << c.from << " to " << c.to;
    }
    EXPECT_EQ(contents("ram", "r3.txt"), "one");
    EXPECT_FALSE(exists("ram", "r1.txt"));
    EXPECT_EQ(contents("rom", "rom.txt"), "rom");
}

TEST_F(PathOperations, ChangesOnlyReachWritableDrives) {
    put("rom", "only.txt", "rom bytes");
    put("ram", "mine.txt", "ram bytes");
    put("ram", "t.txt", "123456");
    std::filesystem::create_directory(native("ram", "emptydir"));
    struct Case {
        const char *name;
        std::function<tovResult()> call;
        tovResult result;
        int32_t error;
    };
    const Case cases[] = {
        {"delete on ram", [] { return tovFileDelete("ram://mine.txt"); }, 0, 0},
        {"delete without drive looks on ram only", [] { return tovFileDelete("only.txt"); }, 1,
         TOV_FILE_ERROR_NOT_FOUND},
        {"delete on rom", [] { return tovFileDelete("rom://only.txt"); }, 1, TOV_FILE_ERROR_ACCESS},
        {"make a directory", [] { return tovFileMakeDirectory("newdir"); }, 0, 0},
        {"make a directory over a file", [] { return tovFileMakeDirectory("ram://t.txt"); }, 1,
         TOV_FILE_ERROR_EXISTS},
        {"make a directory without its parent", [] { return tovFileMakeDirectory("no/parent"); }, 1,
         TOV_FILE_ERROR_NOT_FOUND},
        {"delete a directory", [] { return tovFileDeleteDirectory("ram://emptydir"); }, 0, 0},
        {"truncate on ram", [] { return tovFileTruncate("t.txt", 3); }, 0, 0},
        {"truncate on rom", [] { return tovFileTruncate("rom://only.txt", 3); }, 1,
         TOV_FILE_ERROR_ACCESS},
        {"truncate a file only rom has", [] { return tovFileTruncate("only.txt", 3); }, 0, 0},
        {"a path that is too long", [] { return tovFileDelete(std::string(200, 'x').c_str()); }, 1,
         TOV_FILE_ERROR_INVALID_PATH},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(error(), c.error) << c.name;
    }
    EXPECT_FALSE(exists("ram", "mine.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(native("ram", "newdir")));
    EXPECT_FALSE(exists("ram", "emptydir"));
    EXPECT_EQ(contents("ram", "t.txt"), "123");
    EXPECT_EQ(contents("ram", "only.txt"), "rom");
    EXPECT_EQ(contents("rom", "only.txt"), "rom bytes");
}

TEST_F(PathOperations, BadPathsNeitherExistNorHaveATime) {
    // A null path counts as absent and sets a bad-argument error; an over-long path also counts as
    // absent.
    EXPECT_EQ(tovFileCheckExists(nullptr), 0);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tovFileCheckExists(std::string(200, 'x').c_str()), 0);
    EXPECT_EQ(tovFileGetLastWriteTime(nullptr), -1);
    EXPECT_EQ(tovFileGetLastWriteTime("ram://none"), -1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NOT_FOUND);
    put("ram", "dir/f", "x");
    EXPECT_EQ(tovFileCheckExists("dir/f"), 1);
    // tovFileCheckExists answers 0 for a directory, yet a directory still has a write time after
    // 0.
    EXPECT_EQ(tovFileCheckExists("dir"), 0);
    EXPECT_GT(tovFileGetLastWriteTime("dir"), 0);
}

TEST_F(Properties, FilePropertiesDescribeThePath) {
    put("rom", "p/f.txt", "12345");
    put("ram", "w.txt", "");
    // The file stays open without a close, so the size case shows that the six bytes written so
    // far are counted.
    tovFile *unflushed = tovFileOpen("ram://u.txt", "w");
    tovFileWrite("abcdef", 1, 6, unflushed);
    struct Case {
        const char *path;
        int32_t property;
        int64_t result;
        int32_t error;
    };
    const Case cases[] = {
        {"rom://p/f.txt", TOV_FILE_PROP_IS_FILE, 1, 0},
        {"rom://p", TOV_FILE_PROP_IS_FILE, 0, 0},
        {"raw:///no/such/file", TOV_FILE_PROP_IS_FILE, 0, 0},
        {"rom://p", TOV_FILE_PROP_IS_DIRECTORY, 1, 0},
        {"rom://none", TOV_FILE_PROP_IS_DIRECTORY, 0, 0},
        {"p/f.txt", TOV_FILE_PROP_IN_USER_FS_ONLY, 0, 0},
        {"rom://p/f.txt", TOV_FILE_PROP_IS_WRITABLE, 0, 0},
        {"ram://w.txt", TOV_FILE_PROP_IS_WRITABLE, 1, 0},
        {"rom://none", TOV_FILE_PROP_IS_WRITABLE, -1, TOV_FILE_ERROR_NOT_FOUND},
        {"p/f.txt", TOV_FILE_PROP_SIZE, 5, 0},
        {"ram://u.txt", TOV_FILE_PROP_SIZE, 6, 0},
        {"rom://none", TOV_FILE_PROP_SIZE, -1, TOV_FILE_ERROR_NOT_FOUND},
        {"rom://p", TOV_FILE_PROP_FREE_SPACE, 0, 0},
        {"rom://p", TOV_FILE_PROP_DRIVE_NAME, -1, TOV_ERROR_BAD_ARGUMENT},
        {"rom://p", 9, -1, TOV_ERROR_BAD_ARGUMENT},
        {nullptr, 0, -1, TOV_ERROR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tovFileGetFileInt(c.path, c.property), c.result)
            << (c.path ? c.path : "null") << " property " << c.property;
        EXPECT_EQ(error(), c.error) << (c.path ? c.path : "null") << " property " << c.property;
    }
    EXPECT_GT(tovFileGetFileInt("ram://", TOV_FILE_PROP_FREE_SPACE), 0);
    EXPECT_GE(tovFileGetFileInt("ram://", TOV_FILE_PROP_DRIVE_SIZE),
              tovFileGetFileInt("ram://", TOV_FILE_PROP_FREE_SPACE));
    EXPECT_EQ(tovFileGetFileInt("p/f.txt", TOV_FILE_PROP_WRITE_TIME),
              tovFileGetLastWriteTime("rom://p/f.txt"));
    tovFileClose(unflushed);
}

TEST_F(Properties, FileStringsGiveTheDriveAndTheNativePath) {
    put("rom", "p/f.txt", "x");
    put("ram", "r.txt", "x");
    char buffer[256];
    EXPECT_STREQ(tovFileGetFileString("p/f.txt", TOV_FILE_PROP_DRIVE_NAME, buffer, 256), "rom://");
    EXPECT_STREQ(tovFileGetFileString("r.txt", TOV_FILE_PROP_DRIVE_NAME, buffer, 256), "ram://");
    // A 4-byte buffer holds "ram" and its terminator, so the drive name is cut to fit.
    EXPECT_STREQ(tovFileGetFileString("r.txt", TOV_FILE_PROP_DRIVE_NAME, buffer, 4), "ram");
    EXPECT_EQ(std::string(tovFileGetFileString("p/f.txt", TOV_FILE_PROP_NATIVE_PATH, buffer, 256)),
              native("rom", "p/f.txt"));
    EXPECT_EQ(std::string(tovFileGetFileString("rom://p", TOV_FILE_PROP_NATIVE_PATH, buffer, 256)),
              native("rom", "p"));
    struct Case {
        const char *path;
        int32_t property;
        char *buffer;
        uint32_t size;
        int32_t error;
    };
    // A native path that does not fit is refused rather than cut. An integer property such as size
    // is refused here.
    const Case refused[] = {
        {"p/f.txt", TOV_FILE_PROP_NATIVE_PATH, buffer, 8, TOV_ERROR_BAD_ARGUMENT},
        {"none", TOV_FILE_PROP_NATIVE_PATH, buffer, 256, TOV_FILE_ERROR_NOT_FOUND},
        {"none", TOV_FILE_PROP_DRIVE_NAME, buffer, 256, TOV_FILE_ERROR_NOT_FOUND},
        {"p/f.txt", TOV_FILE_PROP_SIZE, buffer, 256, TOV_ERROR_BAD_ARGUMENT},
        {nullptr, TOV_FILE_PROP_DRIVE_NAME, buffer, 256, TOV_ERROR_BAD_ARGUMENT},
        {"p/f.txt", TOV_FILE_PROP_DRIVE_NAME, nullptr, 256, TOV_ERROR_BAD_ARGUMENT},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(tovFileGetFileString(c.path, c.property, c.buffer, c.size), nullptr);
        EXPECT_EQ(error(), c.error) << (c.path ? c.path : "null");
    }
}

TEST_F(Properties, ModulePropertiesReportRomAndTheSpaceOfRam) {
    EXPECT_EQ(tovFileGetInt(TOV_FILE_ROM_ACTIVE), 1);
    EXPECT_EQ(tovFileGetInt(0), -1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tovFileSetInt(TOV_FILE_ROM_ACTIVE, 0), 1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    static const tovFileOps table = FakeDriver::ops();
    ASSERT_NE(FakeDriver::mount(kSlotRam, "ram://", &table), nullptr);
    const std::pair<int64_t, int32_t> cases[] = {
        {1000, 1000}, {(int64_t{8} << 30), 2147483647}, {2147483647, 2147483647}};
    for (const auto &[freeBytes, reported] : cases) {
        FakeDriver::reset();
        FakeDriver::freeBytes = freeBytes;
        EXPECT_EQ(tovFileGetInt(TOV_FILE_RAM_FREE), reported);
    }
    EXPECT_EQ(tovFileGetInt(TOV_FILE_RAM_TOTAL), 2147483647);
    tovFileSetDrivePrefix("rom://", nullptr);
    EXPECT_EQ(tovFileGetInt(TOV_FILE_ROM_ACTIVE), 0);
}

TEST_F(Settings, ExtraDrivesAndTheCaseSwitchComeFromTheConfiguration) {
    std::filesystem::create_directory(root + "/ext");
    put("ram", "case/File.txt", "x");
    struct Case {
        std::map<std::string, std::string> settings;
        bool extMounted;
        bool useCase;
    };
    // A drive is mounted only when its ID comes with a prefix that names an existing directory. A
    // failed slot 0 does not stop slot 1 from being mounted in the first extra slot. Both "1" and
    // "true" turn on the case switch, and "off" turns it off.
    const Case cases[] = {
        {{{"FileExtraDrive0ID", "ext://"},
          {"FileExtraDrive0Prefix", root + "/ext"},
          {"FileUseCase", "1"}},
         true,
         true},
        {{{"FileExtraDrive0ID", "ext://"}, {"FileUseCase", "1"}}, false, false},
        {{{"FileExtraDrive0ID", "miss://"},
          {"FileExtraDrive0Prefix", root + "/missing"},
          {"FileExtraDrive1ID", "ext://"},
          {"FileExtraDrive1Prefix", root + "/ext"},
          {"FileUseCase", "true"}},
         true,
         true},
        {{{"FileUseCase", "off"}}, false, false},
    };
    for (const Case &c : cases) {
        clearSettings();
        for (const auto &[key, value] : c.settings)
            setting(key.c_str(), value);
        tovFileReadConfig();
        EXPECT_EQ(tovFileReadDriveIndex("miss://x"), -1);
        EXPECT_EQ(tovFileReadDriveIndex("ext://x"), c.extMounted ? kFirstExtraSlot : -1);
        // With case on, "case/file.txt" does not match the stored "File.txt", so the check answers
        // 0.
        EXPECT_EQ(tovFileCheckExists("case/file.txt"), c.useCase ? 0 : 1);
        // Unmounts both drives and reads an empty configuration, so the next case starts from
        // nothing.
        tovFileUnmountDrive("ext://");
        tovFileUnmountDrive("miss://");
        clearSettings();
        tovFileReadConfig();
    }
}

TEST_F(Settings, ConfigurationFilesAreReadThroughTheFileModule) {
    // The file mixes CRLF and LF line endings and holds a quoted value. The [TOV] keys are read
    // with tovConfigGetStringTOV and the [GAME] key with tovConfigGetString.
    put("rom", "tov.icf", "[TOV]\r\nFileUseCase=1\r\nName=\"two words\"\r\n[GAME]\nLast=end");
    tovFile *file = tovFileOpen("tov.icf", "r");
    ASSERT_NE(file, nullptr);
    // FileSource feeds the open tovFile to the configuration reader. The file can be closed
    // afterwards because the values are read once the close has succeeded.
    FileSource source(file);
    EXPECT_EQ(tovConfigReadFile(&source, "IPHONE", "iPhone", 0, "tov.icf"), 0);
    EXPECT_EQ(tovFileClose(file), 0);
    char value[256];
    const std::pair<const char *, const char *> expected[] = {{"FileUseCase", "1"},
                                                              {"Name", "two words"}};
    for (const auto &[key, text] : expected) {
        ASSERT_EQ(tovConfigGetStringTOV(key, value), 0) << key;
        // The quotes around "two words" are not part of the stored value.
        EXPECT_STREQ(value, text);
    }
    ASSERT_EQ(tovConfigGetString("GAME", "Last", value), 0);
    EXPECT_STREQ(value, "end");
}

} // namespace
} // namespace tov::file::test
