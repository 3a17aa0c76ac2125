/*
 * Checks what executable start-up does. It covers which configuration files are read and in what
 * order, how an out-of-memory state stops reading, and that start-up moves the working directory
 * into the installed files. It also checks how the export table becomes veneers under the
 * stack-switch settings. Each test runs in a fresh temporary root whose rom/ and data/ directories
 * are named through TOV_ROM_DIR and XDG_DATA_HOME, and messages are caught through a hook. SetUp
 * starts TLS, globals, Config, File and then the paths in that order, and TearDown undoes them in
 * reverse.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "start/start.h"
#include "exports/exports.h"
#include "file/file.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"

namespace {

// Messages given to the exec message hook, in arrival order. It is cleared in SetUp and again just
// before each read, so expectations compare only the messages of that read.
std::vector<std::string> g_shown;
void collect(const char *text) {
    g_shown.push_back(text);
}

// Compared exactly against g_shown, so the wording must match the message the reader emits.
const char kNoConfig[] = "could not find tov.icf, either embedded or as an external file";
const char kBoth[] = "app.icf and game.icf both found on device.";

// The installed files in rom/, the application's data under data/, the Config and File modules
// started and the drives set as start-up sets them.
class ExecConfigTest : public ::testing::Test {
  protected:
    // The mkdtemp directory. Everything a test writes lives under it, and TearDown removes it
    // whole.
    std::string root;

    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tov-exec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/rom");
        // Both variables are set before tovExecSetupPaths runs, so the installed and data
        // locations resolve inside root. The third argument 1 overwrites any value inherited from
        // the environment.
        setenv("TOV_ROM_DIR", (root + "/rom").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        g_shown.clear();
        // Installed before any module starts, so messages raised during start-up are caught as
        // well.
        tov::exec::setMessageHook(collect);
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        // Registers g_tovExecGlobals in kGlobalsSlot. TearDown frees the same slot with the same
        // size.
        tovInitGlobals(tov::exec::kGlobalsSlot, &g_tovExecGlobals, sizeof g_tovExecGlobals);
        ASSERT_EQ(tovConfigInit(), 0);
        ASSERT_EQ(tovFileInit(), 0);
        ASSERT_EQ(tovExecSetupPaths(), 0);
    }
    void TearDown() override {
        // Empties entries queued by tovExecPushNext before the globals block they live in is
        // released.
        g_tovExecGlobals.pending.Clear();
        tovFreeGlobals(tov::exec::kGlobalsSlot, &g_tovExecGlobals, sizeof g_tovExecGlobals);
        tovFileTerminate();
        tovConfigTerminate();
        tovDeviceTermTLS();
        tov::exec::setMessageHook(nullptr);
        // The out-of-memory flag outlives the allocator that set it, as the OutOfMemory test
        // shows, so it is reset here for the next test.
        tov::memory::clearOutOfMemory();
        std::filesystem::remove_all(root);
    }

    // Writes text to root/path and creates any missing parent directories. The temporary ofstream
    // flushes and closes at the end of the statement, before the file is read.
    void put(const std::string &path, const std::string &text) {
        std::filesystem::path file = root + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // Returns the string stored under key in section T, or "(none)" when tovConfigGetString
    // returns nonzero, for example when the key is absent.
    static std::string value(const char *key) {
        char text[TOV_CONFIG_STRING_SIZE];
        return tovConfigGetString("T", key, text) == 0 ? text : "(none)";
    }
};

// A source that says who it is and leaves a mark of its own.
std::string source(const std::string &who) {
    // For example, source("app") gives "[T]\nWho = app\nSeenapp = 1\n". Who is overwritten by each
    // later source, so it names the last one read, while each Seen key is distinct, so the set of
    // sources read can be recovered.
    return "[T]\nWho = " + who + "\nSeen" + who + " = 1\n";
}

TEST_F(ExecConfigTest, ConfigurationSourcesAndTheirOrder) {
    struct Case {
        const char *name;
        std::vector<const char *> files; // "rom/tov.icf", ...
        bool texts;                      // a pending executable with prepend and append texts
        int32_t result;
        std::vector<std::string> shown;
        std::string who;               // the last source read
        std::vector<std::string> seen; // every source read, in reading order
    };
    // Reading the cases: app.icf and game.icf together give kBoth and only app is read. tov.icf
    // alone returns 1 with no message. A missing tov.icf returns 1 with kNoConfig, yet app.icf is
    // still read. In the data-drive case both app.icf copies hold identical text, so it checks
    // only that finding app.icf in two places yields 0 and no message.
    const Case cases[] = {
        {"tov.icf and app.icf",
         {"rom/tov.icf", "rom/app.icf"},
         false,
         0,
         {},
         "app",
         {"tov", "app"}},
        {"tov.icf and game.icf",
         {"rom/tov.icf", "rom/game.icf"},
         false,
         0,
         {},
         "game",
         {"tov", "game"}},
        {"app.icf wins over game.icf",
         {"rom/tov.icf", "rom/app.icf", "rom/game.icf"},
         false,
         0,
         {kBoth},
         "app",
         {"tov", "app"}},
        {"tov.icf alone still starts", {"rom/tov.icf"}, false, 1, {}, "tov", {"tov"}},
        {"no tov.icf", {"rom/app.icf"}, false, 1, {kNoConfig}, "app", {"app"}},
        {"nothing at all", {}, false, 1, {kNoConfig}, "(none)", {}},
        {"prepend first, append last",
         {"rom/tov.icf", "rom/game.icf"},
         true,
         0,
         {},
         "append",
         {"prepend", "tov", "game", "append"}},
        {"the data drive is looked in before the installed files",
         {"rom/tov.icf", "data/tov/app.icf", "rom/app.icf"},
         false,
         0,
         {},
         "app",
         {"tov", "app"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both directories are recreated for each case so that files from the previous case cannot
        // be read.
        std::filesystem::remove_all(root + "/rom");
        std::filesystem::remove_all(root + "/data/tov");
        std::filesystem::create_directories(root + "/rom");
        std::filesystem::create_directories(root + "/data/tov");
        for (const char *file : c.files) {
            // The stem of "rom/tov.icf" is "tov", so each file announces its own base name.
            put(file, source(std::filesystem::path(file).stem()));
        }
        g_tovExecGlobals.pending.Clear();
        if (c.texts) {
            // The append text is the third argument and the prepend text the fourth. The expected
            // order is prepend, tov, game, append.
            ASSERT_EQ(tovExecPushNext("game", nullptr, source("append").c_str(),
                                      source("prepend").c_str()),
                      0);
        }
        // Restarting Config drops the values of the previous case before this read.
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        g_shown.clear();

        EXPECT_EQ(tovExecReadConfigFiles(), c.result);
        EXPECT_EQ(g_shown, c.shown);
        EXPECT_EQ(value("Who"), c.who);
        std::vector<std::string> seen;
        // Probes every Seen key in a fixed order. The expected seen vectors are written in that
        // same order, which is also the reading order.
        for (const char *who : {"prepend", "tov", "app", "game", "append"})
            if (value(("Seen" + std::string(who)).c_str()) == "1")
                seen.push_back(who);
        EXPECT_EQ(seen, c.seen);
    }
}

TEST_F(ExecConfigTest, OutOfMemoryStopsTheConfiguration) {
    put("rom/tov.icf", source("tov"));
    // A copy of the system allocator whose allocate always returns null. One tovMallocOS through
    // it sets the out-of-memory flag, the real allocator is put back, and the flag stays set.
    tov::memory::OsAllocator failing = tov::memory::systemAllocator();
    failing.allocate = [](size_t) -> void * { return nullptr; };
    tov::memory::setOsAllocator(&failing);
    tovFreeOS(tovMallocOS(16, 0));
    tov::memory::setOsAllocator(nullptr);
    ASSERT_TRUE(tov::memory::outOfMemory());
    // In that state reading returns 2 and stores no value, so even tov.icf's Who is missing.
    EXPECT_EQ(tovExecReadConfigFiles(), 2);
    EXPECT_EQ(value("Who"), "(none)");
}

TEST_F(ExecConfigTest, StartUpMakesTheInstalledFilesTheWorkingDirectory) {
    char directory[4096];
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    // Both sides are canonicalised so that symlinks in the temporary path, such as /tmp, do not
    // make equal directories compare unequal.
    EXPECT_EQ(std::filesystem::canonical(directory), std::filesystem::canonical(root + "/rom"));
    // Start-up created the application's data directory under XDG_DATA_HOME.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/data/tov"));
}

// Each entry of the table becomes the veneer of its loader function with the trampoline its
// flags ask for; the raw table keeps the functions.
TEST_F(ExecConfigTest, ExportTableConvertedToVeneers) {
    // Default settings leave thunks enabled, so the table is converted.
    tov::stackswitch::applySettings({});
    ASSERT_TRUE(tovStackSwitchThunksEnabled());
    tovSymbolsInfo &symbols = g_tovExecGlobals.symbols;
    tovGetSymbolsInfo(&symbols);
    ASSERT_EQ(symbols.count, g_tovExportCount);
    // When converted, entries is a separate array from rawEntries, which still holds the plain
    // functions.
    ASSERT_NE(symbols.rawEntries, symbols.entries);
    // The raw function at the GL-unavailable index. The loop skips every entry bound to it,
    // because its shared veneer takes its flags from whichever entry asked first.
    void *unavailable = symbols.rawEntries[g_tovExportGLUnavailableIndex];
    int converted = 0;
    for (int32_t i = 0; i < symbols.count; ++i) {
        void *function = symbols.rawEntries[i];
        // An entry with no function stays null in the converted table too.
        if (!function) {
            EXPECT_EQ(symbols.entries[i], nullptr) << g_tovExportNames[i];
            continue;
        }
        int k = 0;
        // Finds the pool veneer that this entry became. The same index k selects its glue record
        // in g_iPhoneGlue2.
        while (k < TOV_VENEER_COUNT && g_iPhoneVeneers[k] != symbols.entries[i])
            ++k;
        ASSERT_LT(k, TOV_VENEER_COUNT) << g_tovExportNames[i];
        EXPECT_EQ(g_iPhoneGlue2[k].target, function) << g_tovExportNames[i];
        // The first request for a function fixes its veneer's flags; GL entries share the
        // unavailable function (its own entry included), which never takes the fast path.
        if (function == unavailable)
            continue;
        uint8_t flags = symbols.flags[i];
        bool fast = (flags & TOV_EXPORT_FAST) && function != unavailable;
        // The veneer's trampoline must be the thunk for stack switching on, with the result size,
        // fast path and lock-free bit taken from this entry's flags.
        EXPECT_EQ(g_iPhoneGlue2[k].trampoline,
                  tovStackSwitchGetThunkAddress(1, flags & TOV_EXPORT_RESULT_SIZE_MASK, fast,
                                                (flags & TOV_EXPORT_LOCK_FREE) != 0))
            << g_tovExportNames[i];
        ++converted;
    }
    EXPECT_GT(converted, 0);
    // Terminate releases the converted table and zeroes the count.
    tovExecTerminate();
    EXPECT_EQ(symbols.entries, nullptr);
    EXPECT_EQ(symbols.count, 0);
}

TEST_F(ExecConfigTest, ExportTableUnconvertedWithoutVeneers) {
    tov::stackswitch::Settings settings;
    settings.disableThunks = true;
    tov::stackswitch::applySettings(settings);
    tovSymbolsInfo &symbols = g_tovExecGlobals.symbols;
    tovGetSymbolsInfo(&symbols);
    ASSERT_EQ(symbols.count, g_tovExportCount);
    // With thunks disabled no veneers are made, and entries is the raw table itself.
    EXPECT_EQ(symbols.rawEntries, symbols.entries);
    tovExecTerminate();
}

} // namespace
