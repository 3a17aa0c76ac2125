#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.h"
#include "ext/ext.h"
#include "ext/ext_seam.h"

namespace {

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
const uint32_t kFlags[] = {0, TOV_EXT_FLAG_FAST, TOV_EXT_FLAG_FAST | TOV_EXT_FLAG_NO_LOCK};
constexpr int32_t kTableSize = sizeof kTable;

// Veneers made by the test: each request gets the next slot of a small pool.
struct VeneerRequest {
    void *function;
    int32_t resultSize, fast, lockFree;
};
std::vector<VeneerRequest> g_requests;
tovWord g_pool[8];
size_t g_poolSize = 8;
void *makeTestVeneer(void *function, int32_t resultSize, int32_t fast, int32_t lockFree) {
    g_requests.push_back({function, resultSize, fast, lockFree});
    size_t used = g_requests.size() - 1;
    return used < g_poolSize ? &g_pool[used] : nullptr;
}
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
        tov::ext::setVeneerMakerForTest(makeTestVeneer);
        ASSERT_EQ(tovExtInit(), 0);
        tovExtRegister("tovSample", kTable, kTableSize, kFlags, nullptr, nullptr, 0);
    }
    void TearDown() override {
        tovExtTerminate();
        tov::ext::seam::setGameRunningStandIn(false);
        tov::ext::setVeneerMakerForTest(nullptr);
        tovDeviceTermTLS();
    }
};

TEST_F(ExtRegistry, LookupRules) {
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
        tovWord out[4] = {7, 7, 7, 7};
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
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        tov::ext::seam::setGameRunningStandIn(s.gameRunning);
        if (s.internalCall)
            tovInternalCallBegin();
        ASSERT_EQ(tovExtGet("tovSample", out, kTableSize), 0);
        if (s.internalCall)
            tovInternalCallEnd();
        EXPECT_EQ(std::vector<tovWord>(out, out + 3),
                  std::vector<tovWord>(s.expected, s.expected + 3));
    }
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
    g_poolSize = 1;
    tovExtRegister("noFlags", kTable, 16, nullptr, nullptr, nullptr, 0);
    tov::ext::seam::setGameRunningStandIn(true);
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
    tovExtRegister("tovSample", other, sizeof other, nullptr, nullptr, nullptr, 0);
    tovWord out[1];
    ASSERT_EQ(tovExtGet("tovSample", out, 8), 0);
    EXPECT_EQ(out[0], kTable[0]);

    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i)
        names.push_back("filler" + std::to_string(i));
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
template <int N> void staticRegistration() {
    g_staticCalls.push_back(N);
}

TEST_F(ExtRegistry, StaticRegistrationsRunInSlotOrderUpToTheFirstEmptySlot) {
    g_staticCalls.clear();
    ASSERT_TRUE(tov::ext::addStaticRegistration(staticRegistration<1>));
    ASSERT_TRUE(tov::ext::addStaticRegistration(staticRegistration<2>));
    g_StaticInitArray[3] = staticRegistration<4>; // after a gap: never reached
    tovExtReadConfig();
    EXPECT_EQ(g_staticCalls, (std::vector<int>{1, 2}));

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
}

TEST_F(ExtRegistry, LibraryExtensionIsKnownUnderBothNames) {
    for (const char *name : {"tovLibrary", "tovExtLoadLibaray"}) {
        tovWord out[8];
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
    EXPECT_EQ(tovLibraryOpen("/nonexistent/libmissing.so"), nullptr);
    const char *first = tovLibraryGetErrorString();
    ASSERT_NE(first, nullptr);
    const std::string text = first;
    EXPECT_NE(text.find("libmissing.so"), std::string::npos);
    const char *second = tovLibraryGetErrorString();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text, second); // asked twice: the same text

    EXPECT_NE(tovLibraryGetSymbol(nullptr, "strlen"), nullptr);
    void *library = tovLibraryOpen("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(tovLibraryGetSymbol(library, "cos"), nullptr);
    EXPECT_EQ(tovLibraryGetSymbol(library, "no_such_symbol_here"), nullptr);
    EXPECT_NE(tovLibraryGetErrorString(), nullptr);
    EXPECT_EQ(tovLibraryClose(library), 1);
    EXPECT_EQ(tovLibraryClose(nullptr), 0);

    // A path longer than the buffer is refused, not cut.
    EXPECT_EQ(tovLibraryOpen(std::string(300, 'l').c_str()), nullptr);
    EXPECT_STREQ(tovLibraryGetErrorString(), "library path too long");
}

tovWord sumOfThree(tovWord a, tovWord b, tovWord c) {
    return a + b + c;
}

TEST(EdkServices, RunOnUiThreadPassesWordArguments) {
    EXPECT_EQ(tovEdkThreadRunOnOS(reinterpret_cast<void *>(sumOfThree), 3, tovWord{1}, tovWord{20},
                                  tovWord{300}),
              321u);
    EXPECT_EQ(tovEdkIPhoneGetVerMaj(), 9);
    EXPECT_EQ(tovEdkIPhoneGetVerMin(), 0);
}

} // namespace
