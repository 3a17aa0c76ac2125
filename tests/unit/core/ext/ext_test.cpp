/*
 * Checks the extension registry: registration, lookup by name or hash, init and terminate hooks,
 * per-extension globals and errors, and converting tables to veneers once the game runs. It also
 * checks the library-loading functions and development-interface services on a running core,
 * including run-on-UI calls, callback registration and queued events, and the temporary path.
 * Veneer making is replaced by makeTestVeneer, which logs each request and hands out slots of a
 * small array, so conversions can be seen without real stubs.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "error/error.h"
#include "ext/ext.h"
#include "file/file.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/long_directory.h"
#include "unit/text_files.h"

namespace {

// Three functions with distinct addresses that serve as table entries.
tovWord entryA() {
    return 1;
}
tovWord entryB() {
    return 2;
}
tovWord entryC() {
    return 3;
}

const tovWord kTable[] = {reinterpret_cast<tovWord>(entryA), reinterpret_cast<tovWord>(entryB),
                          reinterpret_cast<tovWord>(entryC)};
// Per-entry flags: entry 0 has none, entry 1 is fast, and entry 2 is fast and needs no lock.
const uint32_t kFlags[] = {0, TOV_EXT_FLAG_FAST, TOV_EXT_FLAG_FAST | TOV_EXT_FLAG_NO_LOCK};
// The table size in bytes. A size of 8 covers one entry in the lookups below, and kTableSize + 8
// asks for one entry more than the table has.
constexpr int32_t kTableSize = sizeof kTable;

// Veneers made by the test: each request gets the next slot of a small pool.
struct VeneerRequest {
    void *function;
    int32_t resultSize, fast, lockFree;
};
std::vector<VeneerRequest> g_requests;
tovWord g_pool[8];
size_t g_poolSize = 8;
// Logs each request and returns the next g_pool slot while fewer than g_poolSize requests have
// been made, then null. Slots are not reused, because g_requests is cleared only in SetUp.
void *makeTestVeneer(void *function, int32_t resultSize, int32_t fast, int32_t lockFree) {
    g_requests.push_back({function, resultSize, fast, lockFree});
    size_t used = g_requests.size() - 1;
    return used < g_poolSize ? &g_pool[used] : nullptr;
}
// The address handed out for the i-th request.
tovWord veneer(size_t i) {
    return reinterpret_cast<tovWord>(&g_pool[i]);
}

class ExtRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        g_requests.clear();
        g_poolSize = 8;
        // Installed before the registry starts and removed in TearDown, so other tests get the
        // normal veneer maker.
        tov::ext::setVeneerMakerForTest(makeTestVeneer);
        ASSERT_EQ(tovExtInit(), 0);
        // Every test starts with tovSample registered with kTable and kFlags, and with no init, no
        // terminate and no globals.
        tovExtRegister("tovSample", kTable, kTableSize, kFlags, nullptr, nullptr, 0);
    }
    void TearDown() override {
        tovExtTerminate();
        tov::device::setGameRunning(false);
        tov::ext::setVeneerMakerForTest(nullptr);
        tovDeviceTermTLS();
    }
};

TEST_F(ExtRegistry, LookupRules) {
    // Name lookup ignores case, as TOVSAMPLE and TovSample succeed, so the hash of the lowercase
    // name finds the same extension by hash.
    const uint32_t sampleId = tov::ext::nameHash("tovsample");
    const struct {
        const char *name;
        bool byHash;
        bool withTable;
        uint32_t size;
        tovResult result;
        int32_t error;
        size_t entriesCopied;
    } cases[] = {
        {"tovSample", false, true, kTableSize, 0, 0, 3},
        {"TOVSAMPLE", false, true, kTableSize, 0, 0, 3},
        {"tovsample", true, true, kTableSize, 0, 0, 3},
        {"TovSample", false, true, 8, 0, 0, 1},
        {"tovSample", false, false, 0, 0, 0, 0},
        {"tovSample", false, true, 0, 1, TOV_ERROR_BAD_ARGUMENT, 0},
        {"tovSample", false, true, kTableSize + 8, 1, TOV_ERROR_BAD_ARGUMENT, 0},
        {nullptr, false, true, 8, 1, TOV_ERROR_BAD_ARGUMENT, 0},
        {"tovMissing", false, true, 8, 1, 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "null") << " size " << c.size);
        // Prefilled with 7 so that entries a lookup did not write can be told apart.
        tovWord out[4] = {7, 7, 7, 7};
        // In these cases a null table with size 0 succeeds and copies nothing. A real table with
        // size 0, a size beyond the table or a null name fails with TOV_ERROR_BAD_ARGUMENT. An
        // unknown name returns 1 with error 4.
        void *table = c.withTable ? out : nullptr;
        tovResult result =
            c.byHash ? tovExtGetHash(sampleId, table, c.size) : tovExtGet(c.name, table, c.size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tovExtGetError(), c.error);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], i < c.entriesCopied ? kTable[i] : 7) << "entry " << i;
    }
    // The failed size checks left the extension initialised.
    EXPECT_EQ(tovExtIsInitialised(sampleId), 1);
    EXPECT_EQ(tovExtIsInitialised(tov::ext::nameHash("tovMissing")), 0);
}

int g_initCalls;
// The comma expression counts the call and then returns 1.
int32_t initFails() {
    return ++g_initCalls, 1;
}
int32_t initReturnsTwo() {
    return ++g_initCalls, 2;
}
int g_terminateCalls;
void countTerminate() {
    ++g_terminateCalls;
}

TEST_F(ExtRegistry, InitRunsOnceAtTheFirstLookup) {
    const struct {
        const char *name;
        tovExtInitFn init;
        int32_t globalsSize;
        tovResult result;
    } cases[] = {
        {"failing", initFails, 32, 1},
        {"succeeding", initReturnsTwo, 32, 0},
        {"plain", nullptr, 0, 0},
    };
    // The init returning 1 fails every lookup but still runs only once. The init returning 2
    // counts as success. Only a successful extension gets zero-filled globals of globalsSize
    // bytes, and tovEdkGlobalsGet must return the same pointer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_initCalls = 0;
        tovExtRegister(c.name, kTable, kTableSize, nullptr, c.init, nullptr, c.globalsSize);
        const uint32_t id = tov::ext::nameHash(c.name);
        for (int lookup = 0; lookup < 3; ++lookup) {
            EXPECT_EQ(tovExtGet(c.name, nullptr, 0), c.result);
            // A failed extension records nothing: its init reports in its own slot.
            EXPECT_EQ(tovExtGetError(), 0);
        }
        EXPECT_EQ(g_initCalls, c.init ? 1 : 0);
        EXPECT_EQ(tovExtIsInitialised(id), c.result == 0);
        auto *globals = static_cast<const uint8_t *>(tovExtGlobalsGet(id));
        if (c.result == 0 && c.globalsSize) {
            ASSERT_NE(globals, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(globals, globals + c.globalsSize),
                      std::vector<uint8_t>(c.globalsSize, 0));
        } else {
            EXPECT_EQ(globals, nullptr);
        }
        EXPECT_EQ(tovEdkGlobalsGet(id), globals);
    }
}

TEST_F(ExtRegistry, TablesBecomeVeneersAtTheFirstLookupWhileTheGameRuns) {
    tovWord out[3];
    const tovWord plain[] = {kTable[0], kTable[1], kTable[2]};
    const tovWord veneers[] = {veneer(0), veneer(1), veneer(2)};
    const struct {
        const char *step;
        bool gameRunning;
        bool internalCall;
        const tovWord *expected;
    } steps[] = {
        {"loader lookup before the game runs", false, false, plain},
        {"lookup inside an internal call", true, true, plain},
        {"the game's first lookup converts", true, false, veneers},
        {"a later loader lookup gets the veneers", false, false, veneers},
        {"a later game lookup converts nothing again", true, false, veneers},
    };
    // Before the game runs, and inside an internal call, lookups return the plain functions. The
    // game's first outside lookup converts the table for good, so every later lookup, the loader's
    // included, returns the veneers.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        tov::device::setGameRunning(s.gameRunning);
        if (s.internalCall)
            tovInternalCallBegin();
        ASSERT_EQ(tovExtGet("tovSample", out, kTableSize), 0);
        if (s.internalCall)
            tovInternalCallEnd();
        EXPECT_EQ(std::vector<tovWord>(out, out + 3),
                  std::vector<tovWord>(s.expected, s.expected + 3));
    }
    // Exactly three requests, one per entry and all made at the single conversion. Each has result
    // size 8, and fast and lock-free follow kFlags entry by entry.
    ASSERT_EQ(g_requests.size(), 3u);
    const int32_t expectedFlags[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_requests[i].function, reinterpret_cast<void *>(kTable[i]));
        EXPECT_EQ(g_requests[i].resultSize, 8);
        EXPECT_EQ(g_requests[i].fast, expectedFlags[i][0]);
        EXPECT_EQ(g_requests[i].lockFree, expectedFlags[i][1]);
    }
}

TEST_F(ExtRegistry, EntriesWithoutFlagsOrVeneerRoomConvertAsPlainCallsOrNull) {
    // With room for one veneer, the second entry of the two-entry table gets null. Having no flags
    // array, it is asked for as not fast and not lock-free.
    g_poolSize = 1;
    tovExtRegister("noFlags", kTable, 16, nullptr, nullptr, nullptr, 0);
    tov::device::setGameRunning(true);
    tovWord out[2];
    ASSERT_EQ(tovExtGet("noFlags", out, 16), 0);
    EXPECT_EQ(out[0], veneer(0));
    EXPECT_EQ(out[1], 0u); // the pool had no room left
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[1].fast, 0);
    EXPECT_EQ(g_requests[1].lockFree, 0);
}

TEST_F(ExtRegistry, RegistrationKeepsTheFirstOfADuplicateAndAtMost64) {
    const tovWord other[] = {reinterpret_cast<tovWord>(entryC)};
    // A second registration under an existing name is ignored, so the lookup still yields
    // kTable[0] and not entryC.
    tovExtRegister("tovSample", other, sizeof other, nullptr, nullptr, nullptr, 0);
    tovWord out[1];
    ASSERT_EQ(tovExtGet("tovSample", out, 8), 0);
    EXPECT_EQ(out[0], kTable[0]);

    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i)
        names.push_back("filler" + std::to_string(i));
    // room is the capacity left after the built-ins and tovSample. Registering more names than
    // that leaves the count at kExtMaxExtensions, and the first name past room is unknown, with
    // error 4.
    const int32_t room = kExtMaxExtensions - g_tovExtGlobals.count;
    ASSERT_GT(room, 0);
    for (const std::string &name : names)
        tovExtRegister(name.c_str(), kTable, 8, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(g_tovExtGlobals.count, kExtMaxExtensions);
    EXPECT_EQ(tovExtGet(names[room - 1].c_str(), nullptr, 0), 0);
    EXPECT_EQ(tovExtGet(names[room].c_str(), nullptr, 0), 1);
    EXPECT_EQ(tovExtGetError(), 4);
}

std::vector<int> g_staticCalls;
// Each N gives a distinct function that logs N when run.
template <int N> void staticRegistration() {
    g_staticCalls.push_back(N);
}

TEST_F(ExtRegistry, StaticRegistrationsRunInSlotOrderUpToTheFirstEmptySlot) {
    g_staticCalls.clear();
    ASSERT_TRUE(tov::ext::addStaticRegistration(staticRegistration<1>));
    ASSERT_TRUE(tov::ext::addStaticRegistration(staticRegistration<2>));
    // Slots 0 and 1 were filled by the two adds, so slot 2 stays empty and running stops before
    // slot 3.
    g_StaticInitArray[3] = staticRegistration<4>; // after a gap: never reached
    tovExtReadConfig();
    EXPECT_EQ(g_staticCalls, (std::vector<int>{1, 2}));

    // With every slot filled, adding fails and a run calls all of them. The slots are cleared
    // afterwards so later tests see an empty array.
    for (int i = 0; i < g_StaticArrayLen; ++i)
        g_StaticInitArray[i] = staticRegistration<3>;
    EXPECT_FALSE(tov::ext::addStaticRegistration(staticRegistration<1>));
    g_staticCalls.clear();
    tovExtReadConfig();
    EXPECT_EQ(g_staticCalls, std::vector<int>(g_StaticArrayLen, 3));
    for (auto &slot : g_StaticInitArray)
        slot = nullptr;
}

TEST_F(ExtRegistry, TerminateStopsInitialisedExtensionsAndEmptiesTheRegistry) {
    g_terminateCalls = 0;
    // used is looked up and has a terminate hook. unused is never initialised, and usedNoStop has
    // no hook, so exactly one terminate call is expected.
    tovExtRegister("used", kTable, 8, nullptr, nullptr, countTerminate, 16);
    tovExtRegister("unused", kTable, 8, nullptr, nullptr, countTerminate, 16);
    tovExtRegister("usedNoStop", kTable, 8, nullptr, nullptr, nullptr, 16);
    ASSERT_EQ(tovExtGet("used", nullptr, 0), 0);
    ASSERT_EQ(tovExtGet("usedNoStop", nullptr, 0), 0);
    tovExtTerminate();
    EXPECT_EQ(g_terminateCalls, 1);
    EXPECT_EQ(tovExtLookup(tov::ext::nameHash("used")), nullptr);
    // A new start registers the built-in extensions again.
    ASSERT_EQ(tovExtInit(), 0);
    EXPECT_EQ(tovExtGet("tovLibrary", nullptr, 0), 0);
    EXPECT_EQ(tovExtGet("used", nullptr, 0), 1);
}

TEST_F(ExtRegistry, ExtensionErrorsLandInTheExtensionsSlot) {
    const uint32_t id = tov::ext::nameHash("tovSample");
    // Stores code and priority in the extension's own error record. tovEdkErrorGet returns the
    // code once and then reads 0, so reading clears it.
    tovEdkErrorSet(id, 1001, 2);
    EXPECT_EQ(tovExtLookup(id)->error.code, 1001);
    EXPECT_EQ(tovExtLookup(id)->error.priority, 2);
    EXPECT_EQ(tovEdkErrorGet(id), 1001);
    EXPECT_EQ(tovEdkErrorGet(id), 0);
    // An id that no extension has records nothing.
    tovEdkErrorSet(tov::ext::nameHash("nobody"), 1001, 2);
    EXPECT_EQ(tovEdkErrorGet(tov::ext::nameHash("nobody")), 0);
}

TEST_F(ExtRegistry, BuiltInExtensionsAreRegisteredAtTheStart) {
    for (const char *name :
         {"tovLibrary", "tovExtLoadLibaray", "tovDebugHeap", "tovExtDebugHeap", "tovHighResTimer"})
        EXPECT_EQ(tovExtGet(name, nullptr, 0), 0) << name;
    // Its init fails while the thread layer is not started, so it is only looked at.
    EXPECT_NE(tovExtLookup(tov::ext::nameHash("tovThread")), nullptr);
}

TEST_F(ExtRegistry, LibraryExtensionIsKnownUnderBothNames) {
    for (const char *name : {"tovLibrary", "tovExtLoadLibaray"}) {
        tovWord out[8];
        // The buffer holds 8 words. The expected values repeat the four library functions, so
        // entries 4 to 7 must equal entries 0 to 3.
        ASSERT_EQ(tovExtGet(name, out, sizeof out), 0) << name;
        const tovWord expected[] = {reinterpret_cast<tovWord>(tovLibraryOpen),
                                    reinterpret_cast<tovWord>(tovLibraryClose),
                                    reinterpret_cast<tovWord>(tovLibraryGetErrorString),
                                    reinterpret_cast<tovWord>(tovLibraryGetSymbol)};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], expected[i % 4]) << name << " entry " << i;
    }
}

TEST(Library, OpenCloseSymbolsAndErrorText) {
    // A missing file gives null and an error text that names it. Reading the text twice returns
    // the same string, so reading does not clear it the way dlerror does.
    EXPECT_EQ(tovLibraryOpen("/nonexistent/libmissing.so"), nullptr);
    const char *first = tovLibraryGetErrorString();
    ASSERT_NE(first, nullptr);
    const std::string text = first;
    EXPECT_NE(text.find("libmissing.so"), std::string::npos);
    const char *second = tovLibraryGetErrorString();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text, second); // asked twice: the same text

    // A null handle still resolves strlen from what the process has loaded.
    EXPECT_NE(tovLibraryGetSymbol(nullptr, "strlen"), nullptr);
    void *library = tovLibraryOpen("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(tovLibraryGetSymbol(library, "cos"), nullptr);
    EXPECT_EQ(tovLibraryGetSymbol(library, "no_such_symbol_here"), nullptr);
    EXPECT_NE(tovLibraryGetErrorString(), nullptr);
    // Close returns 1 for an open library and 0 for a null handle.
    EXPECT_EQ(tovLibraryClose(library), 1);
    EXPECT_EQ(tovLibraryClose(nullptr), 0);

    // A library in a directory of any length the system accepts opens; a path longer than the
    // system takes is refused, not cut.
    void *loaded = dlopen("libuuid.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr);
    link_map *map = nullptr;
    ASSERT_EQ(dlinfo(loaded, RTLD_DI_LINKMAP, &map), 0);
    tovtest::TempDirectory root("tov-library-");
    const std::string copy = tovtest::longDirectory(root.path().string(), 1500) + "/libcopy.so";
    std::filesystem::copy_file(map->l_name, copy);
    dlclose(loaded);
    void *copied = tovLibraryOpen(copy.c_str());
    EXPECT_NE(copied, nullptr);
    if (copied) {
        EXPECT_NE(tovLibraryGetSymbol(copied, "uuid_generate"), nullptr);
        EXPECT_EQ(tovLibraryClose(copied), 1);
    }
    // A path of PATH_MAX characters plus its terminator is longer than PATH_MAX, so it is refused
    // with this exact text.
    EXPECT_EQ(tovLibraryOpen(std::string(PATH_MAX, 'l').c_str()), nullptr);
    EXPECT_STREQ(tovLibraryGetErrorString(), "library path too long");
}

tovWord sumOfThree(tovWord a, tovWord b, tovWord c) {
    return a + b + c;
}

TEST(EdkServices, RunOnUiThreadPassesWordArguments) {
    // Three word arguments reach the function in order: 1 + 20 + 300 = 321.
    EXPECT_EQ(tovEdkThreadRunOnOS(reinterpret_cast<void *>(sumOfThree), 3, tovWord{1}, tovWord{20},
                                  tovWord{300}),
              321u);
    EXPECT_EQ(tovEdkIPhoneGetVerMaj(), 9);
    EXPECT_EQ(tovEdkIPhoneGetVerMin(), 0);
}

// ---- The development interface on the running core: the loader thread is the game's thread
// and a UI thread serves its run-on-UI requests.

class EdkOnTheCore : public tovtest::CoreRuntime {};

constexpr uint32_t kGroup = 0x5EED; // an extension's callback group
constexpr int32_t kGroupCount = 4;

int32_t ignoreEvent(void *, void *) {
    return 0;
}
int32_t ignoreEventToo(void *, void *) {
    return 0;
}

// Runs on the UI thread, where no tov thread is current. The registration still has to land on the
// game's thread.
tovWord registerFromUiThread(tovWord function, tovWord callbackId) {
    EXPECT_EQ(tovThreadGetCurrent_internal(), nullptr) << "not on the UI thread";
    return tovEdkCallbacksRegister(kGroup, kGroupCount, static_cast<int32_t>(callbackId),
                                   reinterpret_cast<void *>(function), nullptr, 0);
}

TEST_F(EdkOnTheCore, GameRegistrationsBelongToTheGamesThreadAlsoFromTheUiThread) {
    tovtest::UiThread ui;
    _tovThread *game = tovThreadGetCurrent_internal();
    ASSERT_NE(game, nullptr);
    const struct {
        const char *where;
        int32_t callbackId;
    } cases[] = {{"on the game's thread", 1}, {"on the UI thread for the game's thread", 2}};
    // Id 1 is registered on the game's thread directly and id 2 through the UI thread. Both must
    // then show as registered for the game thread, and each is unregistered again.
    EXPECT_EQ(tovEdkCallbacksRegister(kGroup, kGroupCount, 1, reinterpret_cast<void *>(ignoreEvent),
                                      nullptr, 0),
              TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovEdkThreadRunOnOS(reinterpret_cast<void *>(registerFromUiThread), 2,
                                  reinterpret_cast<tovWord>(ignoreEventToo), tovWord{2}),
              tovWord{TOV_RESULT_SUCCESS});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(tovCallbacksIsRegistered(kGroup, c.callbackId, nullptr, game), 1);
        EXPECT_EQ(tovEdkCallbacksIsRegistered(kGroup, c.callbackId, nullptr), 1);
        EXPECT_EQ(tovEdkCallbacksUnRegister(kGroup, kGroupCount, c.callbackId, nullptr, nullptr),
                  TOV_RESULT_SUCCESS);
        EXPECT_EQ(tovEdkCallbacksIsRegistered(kGroup, c.callbackId, nullptr), 0);
    }
}

struct Delivery {
    int32_t received = -1;
    int32_t completions = 0;
    int32_t lastResult = -1;
    void *instance = nullptr;
};
Delivery g_delivery;

// Records the instance and the int32 behind systemData, and returns 7, which the completion then
// sees as lastResult.
int32_t receiveValue(void *instance, void *systemData, void *) {
    g_delivery.instance = instance;
    g_delivery.received = *static_cast<int32_t *>(systemData);
    return 7;
}

void countCompletion(uint32_t id, int32_t callbackId, void *, void *, int32_t lastResult,
                     void *completionUserData) {
    EXPECT_EQ(id, kGroup);
    EXPECT_EQ(callbackId, 3);
    EXPECT_EQ(completionUserData, &g_delivery);
    ++g_delivery.completions;
    g_delivery.lastResult = lastResult;
}

TEST_F(EdkOnTheCore, QueuedEventsReachTheGamesCallbackThenTheirCompletion) {
    g_delivery = {};
    int instance = 0;
    ASSERT_EQ(tovEdkCallbacksRegisterSpecific(kGroup, kGroupCount, 3,
                                              reinterpret_cast<void *>(receiveValue), nullptr, 0,
                                              &instance),
              TOV_RESULT_SUCCESS);
    int32_t value = 1234;
    // Enqueues a 4-byte copy of value for callback 3 of this instance, with countCompletion and
    // g_delivery as the completion and its user data.
    ASSERT_EQ(tovEdkCallbacksEnqueue(kGroup, 3, &value, sizeof value, &instance, 1, countCompletion,
                                     &g_delivery),
              TOV_RESULT_SUCCESS);
    value = 0; // the queued copy keeps its own bytes
    EXPECT_EQ(g_delivery.completions, 0) << "delivered outside the thread's yield";
    // Dispatch runs the queued callback and then its completion on this thread.
    tovCallbacksDispatch();
    EXPECT_EQ(g_delivery.received, 1234);
    EXPECT_EQ(g_delivery.instance, &instance);
    EXPECT_EQ(g_delivery.completions, 1);
    EXPECT_EQ(g_delivery.lastResult, 7);
    EXPECT_EQ(tovEdkCallbacksIsRegistered(kGroup, 3, &instance), 0) << "one-shot";
}

// The temporary directory comes from the device settings, under a root of the test.
TEST(EdkTemporaryPath, IsTheLoadersTemporaryDirectoryAndRootsTheTemporaryDrive) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tov-ext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // Remembers each variable, or that it was unset, so the loop at the end can restore or unset
    // it exactly.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME", "HOME"}) {
        const char *value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // XDG_RUNTIME_DIR is removed, and TMPDIR, XDG_CACHE_HOME and HOME point into root, so the
    // temporary directory chosen by tovDeviceReadConfig falls under root.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    ASSERT_EQ(tovFileInit(), 0);
    tov::device::setApplicationName("game");
    tovDeviceReadConfig();
    const std::string directory = tov::device::driveLocations().tmp;
    ASSERT_FALSE(directory.empty());

    tovFileSetDrivePrefix("tmp://", nullptr);
    EXPECT_EQ(tovEdkIPhoneGetTempPathPrefix(), nullptr) << "the drive is inactive";
    const char *path = tovEdkIPhoneGetTempPath();
    ASSERT_NE(path, nullptr);
    // The text must equal the configured directory, and the pointer must be the device globals'
    // own tempPath buffer.
    EXPECT_EQ(path, directory);
    EXPECT_EQ(path, static_cast<const char *>(g_tovDeviceGlobals.tempPath));
    EXPECT_STREQ(tovFileGetDrivePrefix(4), directory.c_str()) << "made the drive's root";
    EXPECT_STREQ(tovEdkIPhoneGetTempPathPrefix(), "tmp://");

    tovFileTerminate();
    tov::device::setApplicationName(nullptr);
    for (auto &[name, value] : saved)
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    fs::remove_all(root);
}

} // namespace
