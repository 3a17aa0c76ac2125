// Device settings read at start-up: the overrides and the locations of "tmp://", "cache://"
// and, on request, "ram://" moved into the caches directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "device/device.h"
#include "file/file.h"
#include "host/durable/durable_file.h"
#include "unit/refused_calls.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, int32_t> g_settings;
bool readSetting(const char *, const char *key, int32_t *value) {
    auto found = g_settings.find(key);
    if (found == g_settings.end())
        return false;
    *value = found->second;
    return true;
}

void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path) << text;
}
std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
unsigned mode(const fs::path &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Every location lives under a temporary root of the test.
class DeviceConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tov-device-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char *name :
             {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char *value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        fs::create_directories(root_ / "tmp");
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        g_settings.clear();
        tov::device::setSettingReader(readSetting);
        tov::device::setApplicationName("game");
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_PLATFORM), 0);
    }
    void TearDown() override {
        tovDeviceTerminate(0xFFFFFFFFu);
        tov::device::setSettingReader(nullptr);
        tov::device::setApplicationName(nullptr);
        for (auto &[name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        fs::remove_all(root_);
    }
    static const tov::device::DriveLocations &drives() { return tov::device::driveLocations(); }
    fs::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(DeviceConfig, TheTemporaryDriveIsAPrivateDirectory) {
    struct Case {
        const char *what;
        bool runtimeDirectory;
        unsigned existingMode; // of runtime/<app> when it exists already; 0: it does not
        bool inRuntime;
    };
    const Case cases[] = {
        {"the user's runtime directory", true, 0, true},
        {"an existing private directory there", true, 0700, true},
        {"one that others can read is not used", true, 0755, false},
        {"no runtime directory", false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path runtime = root_ / "run";
        fs::remove_all(runtime);
        unsetenv("XDG_RUNTIME_DIR");
        if (c.runtimeDirectory) {
            fs::create_directories(runtime);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            if (c.existingMode) {
                fs::create_directory(runtime / "game");
                chmod((runtime / "game").c_str(), c.existingMode);
            }
        }
        tovDeviceReadConfig();
        const fs::path tmp = drives().tmp;
        ASSERT_FALSE(tmp.empty());
        if (c.inRuntime) {
            EXPECT_EQ(tmp, runtime / "game");
        } else {
            // Inside the run's own directory, apart from what the loader keeps there.
            EXPECT_EQ(tmp.parent_path().parent_path(), root_ / "tmp");
            EXPECT_EQ(tmp.parent_path().filename().string().rfind("game-", 0), 0u);
            EXPECT_EQ(mode(tmp.parent_path()), 0700u);
        }
        EXPECT_EQ(mode(tmp), 0700u);
        EXPECT_TRUE(fs::is_empty(tmp)) << "the game sees nothing of the loader's in tmp://";
    }
}

// "tmp://" holds at most 254 characters: a runtime directory or TMPDIR that would give a longer
// one is named with that limit, and the next place serves.
TEST_F(DeviceConfig, TheTemporaryDirectoryAndItsLengthLimit) {
    // A directory whose path has length characters, in names of at most 100.
    const auto directoryOf = [this](size_t length) {
        std::string path = (root_ / "d").string();
        while (path.size() < length) {
            const size_t room = length - path.size();
            path += room > 101 ? "/" + std::string(100, 'd')
                    : room > 1 ? "/" + std::string(room - 1, 'd')
                               : std::string("d");
        }
        fs::create_directories(path);
        return fs::path(path);
    };
    // runtime/game and tmp/game-XXXXXX/tmp of 254 and of 255 characters.
    const size_t runtimeFits = 254 - 5, tmpFits = 254 - 16;
    struct Case {
        const char *what;
        size_t runtimeLength; // 0: unset
        size_t tmpLength;
        const char *named; // the variable named with the limit; null: none
        enum { Runtime, Tmp, SystemTmp } where;
    } cases[] = {
        {"a runtime directory that just fits", runtimeFits, tmpFits, nullptr, Case::Runtime},
        {"one character more", runtimeFits + 1, tmpFits, "XDG_RUNTIME_DIR", Case::Tmp},
        {"far more", 600, tmpFits, "XDG_RUNTIME_DIR", Case::Tmp},
        {"a TMPDIR that just fits", 0, tmpFits, nullptr, Case::Tmp},
        {"one character more", 0, tmpFits + 1, "TMPDIR", Case::SystemTmp},
        {"far more", 0, 600, "TMPDIR", Case::SystemTmp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.runtimeLength) + ", " +
                     std::to_string(c.tmpLength) + ")");
        const fs::path runtime = c.runtimeLength ? directoryOf(c.runtimeLength) : fs::path();
        const fs::path tmp = directoryOf(c.tmpLength);
        c.runtimeLength ? setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1)
                        : unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", tmp.c_str(), 1);
        testing::internal::CaptureStderr();
        tovDeviceReadConfig();
        const std::string said = testing::internal::GetCapturedStderr();
        const fs::path drive = drives().tmp;
        EXPECT_LE(drive.string().size(), 254u);
        const fs::path expected = c.where == Case::Runtime ? runtime
                                  : c.where == Case::Tmp   ? tmp
                                                           : fs::path("/tmp");
        EXPECT_EQ(c.where == Case::Runtime ? drive.parent_path()
                                           : drive.parent_path().parent_path(),
                  expected)
            << said;
        if (c.named) {
            const std::string value =
                c.named == std::string("TMPDIR") ? tmp.string() : runtime.string();
            EXPECT_EQ(said, std::string(c.named) + "=" + value +
                                " gives a temporary directory of more than 254 characters: "
                                "tmp:// is " +
                                drive.string() + "\n");
        } else {
            EXPECT_EQ(said, "");
        }
        tov::device::removeTemporaryDirectory();
    }
}

TEST_F(DeviceConfig, TheLocationsBecomeTheFileModulesDrivePrefixes) {
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_FILE), 0);
    g_settings["IOSFileUseCacheForRam"] = 1;
    tovDeviceReadConfig();
    constexpr int32_t kRam = 1, kTmp = 4, kCache = 5;
    ASSERT_NE(tovFileGetDrivePrefix(kTmp), nullptr);
    EXPECT_STREQ(tovFileGetDrivePrefix(kTmp), drives().tmp);
    EXPECT_STREQ(tovFileGetDrivePrefix(kCache), (root_ / "cache/game").c_str());
    EXPECT_STREQ(tovFileGetDrivePrefix(kRam), (root_ / "cache/game").c_str());
}

// A cache home that can't serve (too long for the drive, not absolute) gives way to the one under
// the home directory; without that too there is no caches directory.
TEST_F(DeviceConfig, TheCachesDirectoryAndItsLengthLimit) {
    struct Case {
        const char *what;
        std::string cacheHome; // empty: unset, the home directory decides
        bool home;             // HOME is set
        std::string expected;  // empty: none
    };
    const std::string deep = (root_ / std::string(250, 'c')).string();
    const std::string underHome = (root_ / "home/.cache/game").string();
    const Case cases[] = {
        {"the cache home", (root_ / "cache").string(), true, (root_ / "cache/game").string()},
        {"under the home directory", "", true, underHome},
        {"a path of more than 255 characters", deep, true, underHome},
        {"a relative path", "cache", true, underHome},
        {"neither usable", deep, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cacheHome.empty())
            unsetenv("XDG_CACHE_HOME");
        else
            setenv("XDG_CACHE_HOME", c.cacheHome.c_str(), 1);
        if (c.home)
            setenv("HOME", (root_ / "home").c_str(), 1);
        else
            unsetenv("HOME");
        tovDeviceReadConfig();
        const std::string cache = drives().cache;
        EXPECT_EQ(cache, c.expected);
        EXPECT_EQ(fs::is_directory(cache), !c.expected.empty());
    }
}

TEST_F(DeviceConfig, MovingDataToTheCachesNeverReplacesAnEntry) {
    const fs::path ram = root_ / "data/game", cache = root_ / "cache/game";
    fs::create_directories(ram / "saves");
    fs::create_directories(cache);
    writeFile(ram / "profile.dat", "profile");
    writeFile(ram / "saves/slot1", "slot");
    writeFile(ram / "options.cfg", "new options");
    writeFile(cache / "options.cfg", "cached options");

    struct Case {
        const char *what;
        int32_t move;
        int32_t useCacheForRam;
    };
    const Case cases[] = {{"neither", 0, 0}, {"cache for ram only", 0, 1}, {"move", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_settings["IOSFileMoveDataToCache"] = c.move;
        g_settings["IOSFileUseCacheForRam"] = c.useCacheForRam;
        tovDeviceReadConfig();
        EXPECT_EQ(drives().ramUsesCache, c.useCacheForRam != 0);
        EXPECT_EQ(fs::exists(ram / "profile.dat"), !c.move);
        EXPECT_EQ(fs::exists(cache / "saves/slot1"), c.move != 0);
    }
    EXPECT_EQ(readFile(cache / "profile.dat"), "profile");
    EXPECT_EQ(readFile(cache / "options.cfg"), "cached options");
    EXPECT_EQ(readFile(ram / "options.cfg"), "new options"); // left where it was
}

// Where the caches directory lies on another file system than the data: renames out of the data
// directory fail as across file systems. A directory may also be made to sync nothing.
std::string g_dataDirectory, g_cachesDirectory;
struct stat g_unsynced {};
int renameAcross(int fromDirectory, const char *from, int toDirectory, const char *to,
                 unsigned int flags) {
    if (std::string(from).starts_with(g_dataDirectory)) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}
int syncUnlessUnsynced(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_dev == g_unsynced.st_dev &&
        info.st_ino == g_unsynced.st_ino) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
constexpr tov::host::durable::SystemCalls kAcrossFileSystems = {syncUnlessUnsynced, ::linkat,
                                                                ::renameat, renameAcross};

// The entries directly in a directory, by name.
std::set<std::string> entries(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

class MoveAcross : public DeviceConfig {
  protected:
    void SetUp() override {
        DeviceConfig::SetUp();
        ram_ = root_ / "data/game";
        cache_ = root_ / "cache/game";
        g_dataDirectory = (root_ / "data").string() + "/";
        g_cachesDirectory = cache_.string();
        makeData();
    }
    // The player's data in the data directory, and an empty caches directory.
    void makeData() {
        fs::remove_all(ram_);
        fs::remove_all(cache_);
        fs::create_directories(ram_ / "saves");
        fs::create_directories(cache_);
        writeFile(ram_ / "profile.dat", "profile");
        writeFile(ram_ / "saves/slot1", slot_);
        writeFile(ram_ / "saves/slot2", "two");
    }
    // A start that moves the data, in a child whose caches directory is on another file system;
    // prepare readies the rest of the child's world. The child's wait status.
    int startInChild(void (*prepare)()) {
        const pid_t child = fork();
        if (child == 0) {
            prepare();
            tov::host::durable::setSystemCallsForTest(&kAcrossFileSystems);
            g_settings["IOSFileMoveDataToCache"] = 1;
            tovDeviceReadConfig();
            _exit(0);
        }
        int status = -1;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    }
    // Where the data are now, each entry whole.
    void expectIn(const fs::path &kept, const fs::path &left) {
        EXPECT_EQ(readFile(kept / "profile.dat"), "profile");
        EXPECT_TRUE(readFile(kept / "saves/slot1") == slot_) << "slot1 is not whole in " << kept;
        EXPECT_EQ(readFile(kept / "saves/slot2"), "two");
        EXPECT_EQ(entries(left), std::set<std::string>{});
        EXPECT_EQ(entries(kept), (std::set<std::string>{"profile.dat", "saves"}));
    }
    fs::path ram_, cache_;
    const std::string slot_ = std::string(200000, 's');
};

TEST_F(MoveAcross, DataCopiedToAnotherFileSystemLeavesOnlyOnceTheCopyIsOnTheDisk) {
    // Where the caches directory is on another file system, the entries are copied and the
    // originals removed. A copy whose bytes or names the disk does not take keeps the originals:
    // after a power cut it could be empty, and nothing else would be left of the player's data.
    // Nor is it left beside them: a later start moves the entries then.
    const struct {
        const char *what;
        void (*prepare)();
        bool moved;
    } cases[] = {
        {"the copy reaches the disk", [] {}, true},
        {"the disk syncs nothing",
         [] {
             tovtest::refuseCalls({{SYS_fsync, EIO}});
         },
         false},
        {"the caches directory's names do not reach the disk",
         [] { stat(g_cachesDirectory.c_str(), &g_unsynced); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeData();
        const int status = startInChild(c.prepare);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.moved)
            expectIn(cache_, ram_);
        else
            expectIn(ram_, cache_);
    }
}

TEST_F(MoveAcross, AStartKilledWhileItCopiesLeavesNothingThatALaterStartDoesNotMove) {
    // The start is killed in the middle of a copy (here by a limit on the size of its files): no
    // part of a copy shows in the caches directory, where a later start would leave it in place
    // of the original.
    const int killed = startInChild([] {
        const rlimit noCore{0, 0}, small{65536, 65536};
        signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &small) != 0)
            _exit(100);
    });
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ) << killed;
    EXPECT_FALSE(fs::exists(cache_ / "saves")) << "a part of a copy is named";
    EXPECT_TRUE(readFile(ram_ / "saves/slot1") == slot_) << "the original is not whole";
    const int later = startInChild([] {});
    ASSERT_TRUE(WIFEXITED(later) && WEXITSTATUS(later) == 0) << later;
    expectIn(cache_, ram_);
}

TEST_F(MoveAcross, AnEntryThatTheCachesDirectoryHoldsStaysAndSoDoesTheOriginal) {
    writeFile(cache_ / "profile.dat", "cached profile");
    const int status = startInChild([] {});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(cache_ / "profile.dat"), "cached profile");
    EXPECT_EQ(readFile(ram_ / "profile.dat"), "profile");
    EXPECT_EQ(readFile(cache_ / "saves/slot2"), "two");
    EXPECT_EQ(entries(ram_), std::set<std::string>{"profile.dat"});
    EXPECT_EQ(entries(cache_), (std::set<std::string>{"profile.dat", "saves"}));
}

TEST_F(DeviceConfig, NoCachesDirectoryMeansNothingIsMoved) {
    setenv("XDG_CACHE_HOME", (root_ / std::string(250, 'c')).c_str(), 1);
    unsetenv("HOME");
    fs::create_directories(root_ / "data/game");
    writeFile(root_ / "data/game/profile.dat", "profile");
    g_settings["IOSFileMoveDataToCache"] = 1;
    g_settings["IOSFileUseCacheForRam"] = 1;
    tovDeviceReadConfig();
    EXPECT_TRUE(fs::exists(root_ / "data/game/profile.dat"));
    EXPECT_FALSE(drives().ramUsesCache);
}

TEST_F(DeviceConfig, OverridesTakeEveryValueButMinusOne) {
    struct Case {
        const char *what;
        std::map<std::string, int32_t> settings;
        int32_t architecture;
        int32_t fpu;
    };
    const Case cases[] = {
        {"none", {}, -1, -1},
        {"both", {{"SysOverrideArch", 0}, {"SysOverrideVfp", 3}}, 0, 3},
        {"minus one keeps none", {{"SysOverrideArch", -1}}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_tovDeviceGlobals.architectureOverride = -1;
        g_tovDeviceGlobals.fpuOverride = -1;
        g_settings = c.settings;
        tovDeviceReadConfig();
        EXPECT_EQ(g_tovDeviceGlobals.architectureOverride, c.architecture);
        EXPECT_EQ(g_tovDeviceGlobals.fpuOverride, c.fpu);
    }
}

} // namespace
