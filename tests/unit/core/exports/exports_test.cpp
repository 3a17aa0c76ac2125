/*
 * Checks the export table the loader receives, the veneer pool and how a trampoline is chosen. The
 * table is checked for order, hashes and flag bytes, which carry the result size, the GL kind, the
 * fast path and the lock-free bit. Pool entries are never given back within a process, so each
 * pool test asks for addresses no other test uses. Filling the pool to the end is tried only in a
 * death-test child process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exports/exports.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"

namespace {

// Computes the hash that g_tovExportHashes must hold. h starts at 5381 and, for each byte, becomes
// h*33 + byte, wrapping modulo 2^32. For "a" (97) that is 5381*33+97 = 177670. The cast makes
// bytes above 127 add 128 to 255 instead of negative values.
uint32_t djb2(const char *text) {
    uint32_t h = 5381;
    for (; *text; ++text)
        h = h * 33 + static_cast<unsigned char>(*text);
    return h;
}

// Linear search over the names that returns -1 when a name is absent. Callers assert the index is
// not negative before using it.
int indexOf(const char *name) {
    for (int i = 0; i < g_tovExportCount; ++i)
        if (std::strcmp(g_tovExportNames[i], name) == 0)
            return i;
    return -1;
}

TEST(ExportTable, OrderHashesAndKindsHold) {
    ASSERT_EQ(g_tovExportCount, 616);
    std::set<uint32_t> hashes;
    int gl = 0;
    for (int i = 0; i < g_tovExportCount; ++i) {
        SCOPED_TRACE(g_tovExportNames[i]);
        if (i > 0) {
            // Names must rise strictly by strcmp, which also rules out duplicates.
            EXPECT_LT(std::strcmp(g_tovExportNames[i - 1], g_tovExportNames[i]), 0);
        }
        EXPECT_EQ(g_tovExportHashes[i], djb2(g_tovExportNames[i]));
        // insert reports false for a hash already seen, so this requires every name's hash to be
        // distinct.
        EXPECT_TRUE(hashes.insert(g_tovExportHashes[i]).second);
        uint8_t flags = g_tovExportFlags[i];
        // The top bit of a flag byte must stay clear.
        EXPECT_EQ(flags & 0x80, 0);
        int size = flags & TOV_EXPORT_RESULT_SIZE_MASK;
        // The result-size field may hold only 0, 1, 2, 4 or 8 bytes.
        EXPECT_TRUE(size == 0 || size == 1 || size == 2 || size == 4 || size == 8);
        bool isGL = flags & TOV_EXPORT_GL;
        // The GL flag is set exactly on the first 370 entries. Names from index 370 on start with
        // "tov", and no name before it does.
        EXPECT_EQ(isGL, i < 370);
        EXPECT_EQ(std::strncmp(g_tovExportNames[i], "tov", 3) == 0, i >= 370);
        gl += isGL;
    }
    EXPECT_EQ(gl, 370);
    // The name search and the exported index constant must agree on where tovGLUnavailable sits.
    EXPECT_EQ(indexOf("tovGLUnavailable"), 490);
    EXPECT_EQ(g_tovExportGLUnavailableIndex, 490);
}

TEST(ExportTable, FlagBytesFollowTheResultTypesAndCallKinds) {
    struct Case {
        const char *name;
        int size;
        bool fast;
        bool lockFree;
    };
    const Case cases[] = {
        {"glIsEnabled", 1, true, true},
        {"glUnmapBuffer", 1, true, true},
        {"glClearColor", 0, true, true},             // four float words
        {"glDrawElementsInstanced", 0, false, true}, // five words
        {"glGetString", 8, true, true},              // pointers are 8 bytes here
        {"glGetBufferParameteri64v", 0, true, true},
        {"glClientWaitSync", 4, true, true}, // its 64-bit timeout takes two of four words
        {"eglSwapBuffers", 4, false, false},
        {"eglChooseConfig", 4, false, true},
        {"eglGetDisplay", 8, true, true},
        {"glCurrentPaletteMatrixOES", 0, true, true},
        {"tovDeviceYield", 8, false, false},
        {"tovTimerGetMs", 8, true, true},
        {"tovTimerGetInt", 4, true, true},
        {"tovTimerGetUTC", 8, true, false},
        {"tovKeyboardGetChar", 2, false, false},
        {"tovFileEOF", 1, false, false},
        {"tovDeviceLoaderCallStart", 0, false, false},
        {"tovMalloc", 8, false, false},
        {"tovFileGetErrorString", 8, false, false},
        {"tovSurfacePtr", 8, true, false},
        {"tovGLUnavailable", 4, false, false},
        {"tovFileOpen", 4, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int i = indexOf(c.name);
        ASSERT_GE(i, 0);
        uint8_t flags = g_tovExportFlags[i];
        EXPECT_EQ(flags & TOV_EXPORT_RESULT_SIZE_MASK, c.size);
        EXPECT_EQ((flags & TOV_EXPORT_FAST) != 0, c.fast);
        EXPECT_EQ((flags & TOV_EXPORT_LOCK_FREE) != 0, c.lockFree);
    }
    // Counts across the whole table how many tov exports are fast and how many GL exports are not.
    int fastTov = 0, slowGL = 0;
    for (int i = 0; i < g_tovExportCount; ++i) {
        bool fast = g_tovExportFlags[i] & TOV_EXPORT_FAST;
        fastTov += i >= 370 && fast;
        slowGL += i < 370 && !fast;
    }
    EXPECT_EQ(fastTov, 57);
    EXPECT_EQ(slowGL, 49); // 48 with more than four words, and eglSwapBuffers
}

TEST(ExportTable, EntriesBindTheLinkedFunctionsAndGLFallsBackWhenUnusable) {
    tovSymbolsInfo info{};
    // The internal call fills info with the table's hashes and flags but leaves names null.
    ASSERT_EQ(tovGetSymbolsInfo_internal(&info), 0);
    EXPECT_EQ(info.count, 616);
    EXPECT_EQ(info.names, nullptr);
    EXPECT_EQ(info.hashes, g_tovExportHashes);
    EXPECT_EQ(info.flags, g_tovExportFlags);
    // The entries are not converted to veneers here, so the raw and converted pointers are the
    // same array.
    EXPECT_EQ(info.rawEntries, info.entries);
    // The two bookkeeping exports are bound to their lock-free bodies.
    EXPECT_EQ(info.entries[indexOf("tovDeviceLoaderCallStart")],
              reinterpret_cast<void *>(&tovDeviceLoaderCallStart_export));
    EXPECT_EQ(info.entries[indexOf("tovDeviceLoaderCallDone")],
              reinterpret_cast<void *>(&tovDeviceLoaderCallDone_export));
    // No graphics module says OpenGL ES is usable here: every GL and EGL entry is the fallback.
    for (int i = 0; i < 370; ++i)
        EXPECT_EQ(info.entries[i], info.entries[490]) << g_tovExportNames[i];
    // The entries array is returned through tovFreeLoader.
    tovFreeLoader(info.entries);
}

// Veneer pool and trampoline choice. The pool lives as long as the process, so each test uses
// functions of its own.
class VeneerPool : public ::testing::Test {
  protected:
    // Settings are reset in both SetUp and TearDown, so a test that turns thunks off or changes
    // the fast-path settings cannot affect the next one.
    void SetUp() override { tov::stackswitch::applySettings({}); }
    void TearDown() override { tov::stackswitch::applySettings({}); }

    // Distinct addresses that are never called.
    static void *fakeFunction(int n) {
        // Each n indexes a 4096-byte static array. Any n below 4096 gives a distinct address that
        // stays valid for the whole process.
        static char s_code[4096];
        return &s_code[n];
    }
};

// Returns the pool index of a veneer, or -1 when the address is not a pool veneer, for example a
// raw function.
int veneerIndex(void *veneer) {
    for (int k = 0; k < TOV_VENEER_COUNT; ++k)
        if (g_iPhoneVeneers[k] == veneer)
            return k;
    return -1;
}

TEST_F(VeneerPool, TheSameFunctionKeepsItsVeneerAndItsFirstFlags) {
    void *f = fakeFunction(1);
    // Asks for result size 4, no fast path and lock-free. The glue must then hold the thunk chosen
    // for those same values with stack switching on.
    void *first = tovStackSwitchGetDynamicCallbackAddr(f, 4, 0, 1);
    ASSERT_NE(first, nullptr);
    int k = veneerIndex(first);
    ASSERT_GE(k, 0);
    EXPECT_EQ(g_iPhoneGlue2[k].target, f);
    void *trampoline = tovStackSwitchGetThunkAddress(1, 4, 0, 1);
    EXPECT_EQ(g_iPhoneGlue2[k].trampoline, trampoline);
    // A second request for the same function with other flags returns the same veneer and leaves
    // its trampoline as the first request set it.
    EXPECT_EQ(tovStackSwitchGetDynamicCallbackAddr(f, 8, 1, 0), first);
    EXPECT_EQ(g_iPhoneGlue2[k].trampoline, trampoline);
    // Veneers are fixed 16-byte stubs below 2 GB.
    EXPECT_LT(reinterpret_cast<uintptr_t>(first), uintptr_t{1} << 31);
    // Adjacent pool veneers are exactly 16 bytes apart.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_iPhoneVeneers[1]) -
                  reinterpret_cast<uintptr_t>(g_iPhoneVeneers[0]),
              16u);
    // A null function gets no veneer.
    EXPECT_EQ(tovStackSwitchGetDynamicCallbackAddr(nullptr, 4, 0, 0), nullptr);
}

TEST_F(VeneerPool, RawFunctionsWhenVeneersAreOff) {
    void *f = fakeFunction(2);
    tov::stackswitch::Settings off;
    off.disableThunks = true;
    tov::stackswitch::applySettings(off);
    // With thunks disabled the function itself comes back, and no veneer is used.
    EXPECT_EQ(tovStackSwitchGetDynamicCallbackAddr(f, 4, 0, 0), f);
    EXPECT_EQ(tovStackSwitchThunksEnabled(), 0);
    // Neither application threads (no thread layer here) nor stack switching.
    tov::stackswitch::applySettings({});
    // After terminate even default settings give back raw functions, and thunks report disabled.
    tovStackSwitchTerminate();
    EXPECT_EQ(tovStackSwitchGetDynamicCallbackAddr(f, 4, 0, 0), f);
    EXPECT_EQ(tovStackSwitchThunksEnabled(), 0);
}

TEST_F(VeneerPool, ConcurrentConversionsNeverShareAnEntry) {
    // Four threads each convert 64 distinct functions at the same time. The check requires 256
    // distinct veneers, each with its own function as its target.
    constexpr int kThreads = 4, kEach = 64;
    std::vector<std::vector<void *>> veneers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &veneers] {
            for (int i = 0; i < kEach; ++i)
                veneers[t].push_back(tovStackSwitchGetDynamicCallbackAddr(
                    fakeFunction(100 + t * kEach + i), 4, 0, 1));
        });
    for (auto &thread : threads)
        thread.join();
    std::set<void *> seen;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            void *veneer = veneers[t][i];
            int k = veneerIndex(veneer);
            ASSERT_GE(k, 0);
            EXPECT_EQ(g_iPhoneGlue2[k].target, fakeFunction(100 + t * kEach + i));
            EXPECT_TRUE(seen.insert(veneer).second);
        }
}

TEST_F(VeneerPool, TheFunctionAfterAFullPoolGetsNullAndTheMessage) {
    // In a child process: the pool never gives entries back.
    EXPECT_EXIT(
        {
            int taken = 0;
            for (int n = 1000; taken < TOV_VENEER_COUNT; ++n) {
                if (!tovStackSwitchGetDynamicCallbackAddr(fakeFunction(n), 4, 0, 1))
                    break;
                ++taken;
            }
            // Every entry is taken now; functions that have one still get it.
            bool full = g_iPhoneGlue2[TOV_VENEER_COUNT - 1].target != nullptr;
            bool kept =
                tovStackSwitchGetDynamicCallbackAddr(fakeFunction(1000), 4, 0, 1) != nullptr;
            bool refused =
                tovStackSwitchGetDynamicCallbackAddr(fakeFunction(3000), 4, 0, 1) == nullptr;
            std::exit(full && kept && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Out of dynamic callback space!");
}

// In the cases shown, size 0 picks Void, 1 to 4 picks Int32Ret, and 5 or 8 picks Int64Ret.
// Lock-free adds no lock suffix, and otherwise FastLock is used unless fastLockDisable selects
// Lock. With switching 0 the fast entries use NoSS thunks. A nonzero stackSwitchFastDisable (1 or
// 7 here) drops the fast variant entirely.
TEST_F(VeneerPool, TrampolineFollowsSwitchingSizeFastPathAndLock) {
    struct Case {
        int switching, size, fast, lockFree;
        bool fastLockDisable;
        uint8_t fastDisable;
        void (*expected)() noexcept;
    };
    const Case cases[] = {
        {1, 0, 0, 1, false, 0, tovStackSwitchCallTOVFuncR12_Void},
        {1, 4, 0, 1, false, 0, tovStackSwitchCallTOVFuncR12_Int32Ret},
        {1, 1, 0, 0, true, 0, tovStackSwitchCallTOVFuncR12_Int32Ret_Lock},
        {1, 8, 0, 0, false, 0, tovStackSwitchCallTOVFuncR12_Int64Ret_FastLock},
        {1, 5, 0, 0, true, 0, tovStackSwitchCallTOVFuncR12_Int64Ret_Lock},
        {1, 2, 1, 1, false, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret},
        {1, 0, 1, 0, true, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Void_Lock},
        {1, 8, 1, 0, false, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret_FastLock},
        {1, 8, 1, 0, true, 1, tovStackSwitchCallTOVFuncR12_Int64Ret_Lock},
        {0, 4, 1, 1, false, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret_NoSS},
        {0, 0, 1, 0, true, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Void_NoSS_Lock},
        {0, 8, 1, 0, false, 0, tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret_NoSS_FastLock},
        {0, 8, 0, 0, true, 0, tovStackSwitchCallTOVFuncR12_Int64Ret_Lock},
        {0, 4, 1, 1, false, 7, tovStackSwitchCallTOVFuncR12_Int32Ret},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "switching " << c.switching << " size " << c.size << " fast " << c.fast
                     << " lockFree " << c.lockFree << " fastLockDisable " << c.fastLockDisable
                     << " fastDisable " << int(c.fastDisable));
        tov::stackswitch::Settings settings;
        settings.fastLockDisable = c.fastLockDisable;
        settings.stackSwitchFastDisable = c.fastDisable;
        tov::stackswitch::applySettings(settings);
        EXPECT_EQ(tovStackSwitchGetThunkAddress(c.switching, c.size, c.fast, c.lockFree),
                  reinterpret_cast<void *>(c.expected));
    }
}

} // namespace
