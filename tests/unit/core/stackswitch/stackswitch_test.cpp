// Calls through real veneers into real trampolines, from game code running on a game fibre.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device_tls.h"
#include "exports/exports.h"
#include "fibre/fibre.h"
#include "host/dialog/dialog.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "stackswitch/stackswitch.h"
#include "thread/global_lock.h"
#include "thread/thread.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

constexpr int32_t kGameStackSize = 256 * 1024;

// The frame address of the function it is used in (which then keeps a frame pointer).
#define FRAME() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))

// The thread-side records a registered thread has.
void registerThread() {
    ASSERT_NE(tovFibreInitTLS(), nullptr);
    ASSERT_EQ(tovStackSwitchInitTLS(), 0);
    ASSERT_EQ(tovDeviceInitTLS(), 0);
}

void unregisterThread() {
    tovDeviceTermTLS();
    tovStackSwitchTermTLS();
    tovFibreTermTLS();
}

// Runs body() as game code on a new game fibre of the calling thread; returns its result.
template <class Body> int32_t onGameFibre(Body &&body) {
    auto entry = [](void *argument) -> int32_t { return (*static_cast<Body *>(argument))(); };
    int32_t (*function)(void *) = entry;
    return tovStackSwitchThreadNew(reinterpret_cast<void *>(function), &body, kGameStackSize,
                                   nullptr);
}

bool onGameStack(uintptr_t address) {
    tovStackSwitchRecord *record = tovStackSwitchTLSRecord;
    return address >= record->gameStackBottom && address < record->gameStackTop;
}

// The calling thread's own stack.
struct OwnStack {
    uintptr_t bottom;
    size_t size;
};
OwnStack ownStack() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void *low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return {reinterpret_cast<uintptr_t>(low), size};
}

bool onThreadStack(uintptr_t address) {
    const OwnStack own = ownStack();
    return address >= own.bottom && address < own.bottom + own.size;
}

template <class Fn> Fn *veneer(Fn *function, int size, bool fast, bool lockFree) {
    return reinterpret_cast<Fn *>(tovStackSwitchGetDynamicCallbackAddr(
        reinterpret_cast<void *>(function), size, fast, lockFree));
}

class CallBoundary : public ::testing::Test {
  protected:
    void SetUp() override {
        tov::stackswitch::Settings settings;
        settings.fastLockDisable = true;
        tov::stackswitch::applySettings(settings);
        ASSERT_EQ(tovGlobalLockCreate(), 0); // free: the game runs
        registerThread();
    }
    void TearDown() override {
        tov::stackswitch::setTraceSink(nullptr);
        unregisterThread();
        tovGlobalLockDestroy();
        tov::stackswitch::applySettings({});
    }
};

// --- arguments and results -------------------------------------------------------------------

struct Seen {
    int64_t words[14];
    double reals[8];
    uintptr_t frame;
};
Seen g_seen;

// Six integer registers, eight vector registers and eight stack words: everything a loader
// function can receive.
template <int Tag>
double allArguments(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6,
                    double d1, double d2, double d3, double d4, double d5, double d6, double d7,
                    double d8, int64_t a7, int64_t a8, int64_t a9, int64_t a10, int64_t a11,
                    int64_t a12, int64_t a13, int64_t a14) {
    g_seen = {{a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14},
              {d1, d2, d3, d4, d5, d6, d7, d8},
              FRAME()};
    return d1 * a14;
}
using AllArguments = decltype(allArguments<0>);

double callAll(AllArguments *function) {
    return function(-1, 2, 0x7FFFFFFFFFFFFFFF, 4, 5, 6, 0.5, -1.25, 3e300, 4.0, 5.5, 6.0, 7.0, -8.0,
                    7, 8, 9, 10, 11, 12, 13, INT64_MIN);
}

void expectAllArguments(double result) {
    const int64_t words[14] = {-1, 2,  0x7FFFFFFFFFFFFFFF, 4, 5, 6, 7, 8, 9, 10, 11,
                               12, 13, INT64_MIN};
    const double reals[8] = {0.5, -1.25, 3e300, 4.0, 5.5, 6.0, 7.0, -8.0};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(g_seen.words[i], words[i]) << "word " << i + 1;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_seen.reals[i], reals[i]) << "real " << i + 1;
    EXPECT_EQ(result, 0.5 * static_cast<double>(INT64_MIN));
}

TEST_F(CallBoundary, FourteenWordsAndEightRealsArriveOnEveryFullPath) {
    struct Case {
        const char *name;
        AllArguments *function;
        bool lockFree;
        bool fastLock;
    };
    const Case cases[] = {
        {"no lock", allArguments<1>, true, false},
        {"lock", allArguments<2>, false, false},
        {"fast lock", allArguments<3>, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tov::stackswitch::Settings settings;
        settings.fastLockDisable = !c.fastLock;
        tov::stackswitch::applySettings(settings);
        AllArguments *call = veneer(c.function, 8, false, c.lockFree);
        ASSERT_NE(call, nullptr);
        onGameFibre([&] {
            g_seen = {};
            expectAllArguments(callAll(call));
            EXPECT_FALSE(onGameStack(g_seen.frame)) << "ran on the game stack";
            EXPECT_TRUE(onThreadStack(g_seen.frame)) << "not on the loader stack";
            return 0;
        });
        // Not on a game fibre: the function runs on the caller's stack.
        g_seen = {};
        expectAllArguments(callAll(call));
    }
}

int64_t sumVariadic(int count, ...) {
    va_list list;
    va_start(list, count);
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += (i % 2) ? va_arg(list, double) : static_cast<double>(va_arg(list, int64_t));
    va_end(list);
    return static_cast<int64_t>(sum * 4);
}

TEST_F(CallBoundary, VariadicTargetsGetTheirVectorCount) {
    auto *call = veneer(sumVariadic, 8, false, false);
    onGameFibre([&] {
        // Eight doubles fill the vector registers; the integers take registers and stack words.
        int64_t sum = call(16, int64_t{1}, 0.25, int64_t{2}, 0.5, int64_t{3}, 0.75, int64_t{4}, 1.0,
                           int64_t{5}, 1.25, int64_t{6}, 1.5, int64_t{7}, 1.75, int64_t{8}, 2.0);
        EXPECT_EQ(sum, (36 + 9) * 4);
        return 0;
    });
}

uint64_t wideResult() {
    return 0xFEDCBA9876543210ull;
}
void *pointerResult() {
    return reinterpret_cast<void *>(0x00007FFF12345678ull);
}
double realResult() {
    return -2.5e-300;
}
int64_t fastSum(int64_t a, int64_t b, int64_t c, int64_t d) {
    return a * 1000 + b * 100 + c * 10 + d;
}

TEST_F(CallBoundary, ResultsComeBackByClass) {
    struct Case {
        const char *name;
        void *function;
        int size;
        bool fast;
        bool lockFree;
        uint64_t expected;
    };
    const Case cases[] = {
        {"64-bit", reinterpret_cast<void *>(wideResult), 8, false, false, 0xFEDCBA9876543210ull},
        {"64-bit fast", reinterpret_cast<void *>(+[]() -> uint64_t { return ~0ull - 1; }), 8, true,
         true, ~0ull - 1},
        {"32-bit keeps the low half",
         reinterpret_cast<void *>(+[]() -> uint64_t { return 0xFEDCBA9876543210ull; }), 4, false,
         true, 0x76543210ull},
        {"void gives nothing back",
         reinterpret_cast<void *>(+[]() -> uint64_t { return 0xFEDCBA9876543210ull; }), 0, true,
         false, 0},
        {"pointer", reinterpret_cast<void *>(pointerResult), 8, true, false, 0x00007FFF12345678ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *call = reinterpret_cast<uint64_t (*)()>(
            tovStackSwitchGetDynamicCallbackAddr(c.function, c.size, c.fast, c.lockFree));
        onGameFibre([&] {
            EXPECT_EQ(call(), c.expected);
            return 0;
        });
    }
    auto *real = veneer(realResult, 8, false, false);
    auto *sum = veneer(fastSum, 8, true, true);
    onGameFibre([&] {
        EXPECT_EQ(real(), -2.5e-300);
        EXPECT_EQ(sum(1, 2, 3, 4), 1234);
        return 0;
    });
}

// --- stacks ----------------------------------------------------------------------------------

uintptr_t fastWhere() {
    return FRAME();
}

TEST_F(CallBoundary, FastPathRunsOnTheLoaderStackOnlyFromTheGameStack) {
    for (bool lockFree : {true, false}) {
        SCOPED_TRACE(lockFree ? "lock-free" : "locking");
        auto *where = veneer(lockFree ? +[]() -> uintptr_t { return FRAME(); } : fastWhere, 8, true,
                             lockFree);
        onGameFibre([&] {
            uintptr_t inside = where();
            EXPECT_FALSE(onGameStack(inside));
            EXPECT_TRUE(onThreadStack(inside));
            return 0;
        });
        // Off the game stack the call falls back to the full path and stays where it is.
        uintptr_t here = FRAME();
        uintptr_t outside = where();
        EXPECT_LT(outside, here);
        EXPECT_GT(outside + 4096, here);
    }
}

// Nesting: game -> loader -> game callback -> loader -> game callback.
struct Nest {
    uintptr_t loaderFrame[2];
    uintptr_t callbackFrame[2];
    int depth;
};
Nest g_nest;

tovWord nestedLoader(tovWord level);
tovWord (*g_nestedLoaderVeneer)(tovWord);

tovWord nestedCallback(tovWord level, tovWord a2, tovWord a3, tovWord a4, tovWord a5, tovWord a6,
                       tovWord a7) {
    g_nest.callbackFrame[level] = FRAME();
    EXPECT_EQ(a7, 70 + level) << "seventh argument";
    EXPECT_EQ(a2 + a3 + a4 + a5 + a6, 20u);
    volatile tovWord keep = level * 100; // must survive the nested call
    tovWord inner = level == 0 ? g_nestedLoaderVeneer(2) : 0;
    EXPECT_EQ(keep, level * 100);
    return inner + 10 * (level + 1);
}

tovWord nestedLoader(tovWord level) {
    g_nest.loaderFrame[level - 1] = FRAME();
    tovDeviceCallbackStart();
    tovWord result = tovStackSwitchCallCallback(reinterpret_cast<void *>(nestedCallback), level - 1,
                                                2, 3, 4, 5, 6, 70 + level - 1);
    tovDeviceCallbackDone();
    return result + 1000 * level;
}

TEST_F(CallBoundary, NestedCallsAndCallbacksReturnToTheirOwnStacks) {
    g_nestedLoaderVeneer = veneer(nestedLoader, 8, false, false);
    g_nest = {};
    onGameFibre([&] {
        uintptr_t game = FRAME();
        EXPECT_EQ(g_nestedLoaderVeneer(1), 1000u + 2000u + 20u + 10u);
        EXPECT_EQ(FRAME(), game);
        for (int level = 0; level < 2; ++level) {
            SCOPED_TRACE(level);
            EXPECT_TRUE(onGameStack(g_nest.callbackFrame[level]));
            EXPECT_LT(g_nest.callbackFrame[level], game);
            EXPECT_FALSE(onGameStack(g_nest.loaderFrame[level]));
            EXPECT_TRUE(onThreadStack(g_nest.loaderFrame[level]));
        }
        EXPECT_LT(g_nest.callbackFrame[1], g_nest.callbackFrame[0]);
        EXPECT_LT(g_nest.loaderFrame[1], g_nest.loaderFrame[0]);
        return 0;
    });
    EXPECT_EQ(tovStackSwitchTLSRecord->inLoader, 1); // back in the loader
}

// How far address lies from the nearest of the thread's flags that the bookkeeping reads right
// after pushing its frames, modulo 4 KiB: a processor takes a load as depending on a store that
// far from it and holds the load until the store is done.
int64_t distanceFromFlags(uintptr_t address) {
    int64_t nearest = 4096;
    for (uintptr_t flag : {reinterpret_cast<uintptr_t>(&tovGlobalLockHeld),
                           reinterpret_cast<uintptr_t>(&tovStackSwitchTLSDisable)}) {
        const auto distance = static_cast<int64_t>((address - flag) & 4095);
        nearest = std::min({nearest, distance, 4096 - distance});
    }
    return nearest;
}

int64_t g_nearestFrame;
int64_t (*g_innerCall)();

int64_t frameOfInnerCall() {
    g_nearestFrame = std::min(g_nearestFrame, distanceFromFlags(FRAME()));
    return 0;
}

tovWord callInner(tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord) {
    return static_cast<tovWord>(g_innerCall());
}

// A locking call's frame, and that of a call made from a callback it runs.
int64_t frameOfOuterCall() {
    g_nearestFrame = std::min(g_nearestFrame, distanceFromFlags(FRAME()));
    tovDeviceCallbackStart();
    tovStackSwitchCallCallback(reinterpret_cast<void *>(callInner), 0, 0, 0, 0, 0, 0, 0);
    tovDeviceCallbackDone();
    return 0;
}

// Runs body with the calling thread's stack pointer lowered by shift bytes.
template <class Body> __attribute__((noinline)) void withStackLowered(size_t shift, Body &&body) {
    volatile char *pad = static_cast<char *>(__builtin_alloca(shift + 1));
    pad[0] = 0;
    body();
}

TEST_F(CallBoundary, LoaderFramesLieFarFromTheThreadsFlagsWhereverItsStackIs) {
    // The loader stack of a game fibre is the stack of the thread that started it: started with
    // the thread's stack pointer anywhere in a whole 4 KiB, a locking call's loader frames, full
    // and fast path, and the frame of a call made from a callback inside one keep away from the
    // flags.
    auto *full = veneer(frameOfOuterCall, 8, false, false);
    auto *fast = veneer(frameOfInnerCall, 8, true, false);
    g_innerCall = veneer(frameOfInnerCall, 8, false, false);
    g_nearestFrame = 4096;
    for (size_t shift = 0; shift < 4096; shift += 16)
        withStackLowered(shift, [&] {
            onGameFibre([&] {
                full();
                fast();
                return 0;
            });
        });
    EXPECT_GE(g_nearestFrame, 1024);
}

// The call boundary's messages are debug errors; the headless dialogs keep the last one.
std::string lastErrorShown() {
    return tov::host::headless::lastShown().text;
}

TEST_F(CallBoundary, CallbackOutsideALoaderCallIsReportedAndStillRuns) {
    tov::host::headless::reset();
    tov::host::headless::setLineSink([](const char *) {});
    onGameFibre([&] {
        uintptr_t here = FRAME();
        tovWord result = tovStackSwitchCallCallback(
            reinterpret_cast<void *>(+[](tovWord a1, tovWord, tovWord, tovWord, tovWord, tovWord,
                                         tovWord a7) -> tovWord { return a1 + a7 + 0; }),
            1, 0, 0, 0, 0, 0, 6);
        EXPECT_EQ(result, 7u);
        EXPECT_EQ(FRAME(), here);
        return 0;
    });
    EXPECT_EQ(lastErrorShown(), "stack switch error");
    tov::host::headless::setLineSink(nullptr);
}

TEST_F(CallBoundary, ThreadNewRunsOnAFibreOfTheGivenSizeAndReportsFailure) {
    int32_t result = onGameFibre([&] {
        tovStackSwitchRecord *record = tovStackSwitchTLSRecord;
        EXPECT_EQ(record->gameStackTop - record->gameStackBottom, uintptr_t{kGameStackSize});
        EXPECT_TRUE(onGameStack(FRAME()));
        return 77;
    });
    EXPECT_EQ(result, 77);
    EXPECT_EQ(tovStackSwitchTLSRecord->gameStackTop, 0u);
    tov::host::headless::reset();
    tov::host::headless::setLineSink([](const char *) {});
    EXPECT_EQ(tovStackSwitchThreadNew(reinterpret_cast<void *>(+[](void *) { return 1; }), nullptr,
                                      -16, nullptr),
              0);
    EXPECT_EQ(lastErrorShown(), "Out of memory creating fibre with stack size -16");
    tov::host::headless::setLineSink(nullptr);
}

// An early exit (tovDeviceExit) leaves the game from inside a loader call: the call never
// returns through the call boundary, and the join releases the game stack under it.
int32_t leaveTheGame() {
    tovFibreExit(nullptr, 5);
    return 0;
}

TEST_F(CallBoundary, AGameCallbackAfterTheGameHasEndedRunsOnALiveStackWithoutAnError) {
    auto *leave = veneer(leaveTheGame, 4, false, true);
    auto *callIn = veneer(
        +[]() -> int32_t { return 5; }, 4, false, true);
    struct Case {
        const char *name;
        int32_t (*end)(int32_t (*)(), int32_t (*)());
    } cases[] = {
        {"an early exit from inside a loader call",
         [](int32_t (*leave)(), int32_t (*)()) {
             leave();
             ADD_FAILURE() << "the exit returned";
             return 0;
         }},
        {"a return after a loader call",
         [](int32_t (*)(), int32_t (*callIn)()) { return callIn(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const tovStackSwitchRecord before = *tovStackSwitchTLSRecord;
        EXPECT_EQ(onGameFibre([&] { return c.end(leave, callIn); }), 5);
        const tovStackSwitchRecord &after = *tovStackSwitchTLSRecord;
        EXPECT_EQ(after.inLoader, before.inLoader);
        EXPECT_EQ(after.gameStack, before.gameStack);
        EXPECT_EQ(after.loaderStack, before.loaderStack);

        // Teardown may still call the game (a file on its own file system is closed): the
        // thread is in the loader, and the game function runs below it on the thread's stack.
        tov::host::headless::reset();
        tov::host::headless::setLineSink([](const char *) {});
        const uintptr_t here = FRAME();
        const tovWord frame = tovStackSwitchCallCallback(
            reinterpret_cast<void *>(+[](tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                                         tovWord) -> tovWord { return FRAME(); }),
            0, 0, 0, 0, 0, 0, 0);
        tov::host::headless::setLineSink(nullptr);
        EXPECT_EQ(tov::host::headless::shownCount(), 0) << lastErrorShown();
        EXPECT_TRUE(onThreadStack(frame));
        EXPECT_LT(frame, here);
    }
}

// Many game threads on the fast path at once: each must land on its own loader stack.
TEST_F(CallBoundary, FastPathUsesTheCallingThreadsOwnLoaderStack) {
    auto *where = veneer(
        +[]() -> uintptr_t { return FRAME(); }, 8, true, true);
    constexpr int kThreads = 4, kCalls = 20000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            registerThread();
            onGameFibre([&] {
                for (int i = 0; i < kCalls; ++i)
                    if (!onThreadStack(where()))
                        ++wrong;
                return 0;
            });
            unregisterThread();
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- the global lock, cancellation and the bookkeeping ----------------------------------------

struct LockProbe {
    bool heldInCall;
    bool freeInCallback;
    std::thread first, second;
};
LockProbe g_probe;

tovWord probeCallback(tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord) {
    g_probe.freeInCallback = tovtest::otherThreadGetsTheLock(10000, g_probe.second);
    return 0;
}

int32_t probeLoader() {
    g_probe.heldInCall = !tovtest::otherThreadGetsTheLock(200, g_probe.first);
    tovDeviceCallbackStart();
    tovStackSwitchCallCallback(reinterpret_cast<void *>(probeCallback), 0, 0, 0, 0, 0, 0, 0);
    tovDeviceCallbackDone();
    return 0;
}

TEST_F(CallBoundary, GlobalLockIsHeldInLockingCallsAndReleasedInCallbacks) {
    auto *call = veneer(probeLoader, 4, false, false);
    g_probe.heldInCall = g_probe.freeInCallback = false;
    onGameFibre([&] { return call(); });
    g_probe.first.join();
    g_probe.second.join();
    EXPECT_TRUE(g_probe.heldInCall);
    EXPECT_TRUE(g_probe.freeInCallback);
}

// What a _FastLock export sees from inside.
struct FastLockSeen {
    bool heldAgainstOthers;
    bool heldAsTheCallerSeesIt;
    bool holderHadLeft;
    tovWord currentFunction;
    std::thread other;
};
FastLockSeen g_fastLock;
std::atomic<bool> g_holderLeft{false};
bool g_mutexWantedInside = false;

int32_t fastLockTarget(int32_t a) {
    g_fastLock.holderHadLeft = g_holderLeft;
    g_fastLock.currentFunction = tovDeviceGetTLSRecord()->currentFunction;
    g_fastLock.heldAgainstOthers = !tovtest::otherThreadGetsTheLock(50, g_fastLock.other);
    g_fastLock.heldAsTheCallerSeesIt = tov::thread::holdsGlobalLock();
    if (g_mutexWantedInside)
        tov::thread::setFastLock(false); // applied when the call gives the lock back
    return a + 1;
}

TEST_F(CallBoundary, FastLockExportsHoldTheGlobalLockWithoutBookkeeping) {
    tov::thread::setFastLock(true);
    auto *call = veneer(fastLockTarget, 4, true, false);
    struct Case {
        const char *name;
        bool wordLock;    // the kind in force
        bool held;        // another thread holds the lock when the call is made
        bool mutexWanted; // the mutex is chosen while the call holds the word lock
    };
    const Case cases[] = {
        {"free word lock", true, false, false},
        {"word lock held by another thread", true, true, false},
        {"the mutex in force", false, false, false},
        {"mutex held by another thread", false, true, false},
        {"the mutex chosen inside the call", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tov::thread::setFastLock(c.wordLock);
        g_mutexWantedInside = c.mutexWanted;
        g_fastLock = {};
        g_holderLeft = !c.held;
        std::thread holder;
        if (c.held) {
            std::atomic<bool> holding{false};
            holder = std::thread([&] {
                tovGlobalLock();
                holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                g_holderLeft = true;
                tovGlobalUnlock();
            });
            while (!holding)
                std::this_thread::yield();
        }
        onGameFibre([&] {
            EXPECT_EQ(call(41), 42);
            return 0;
        });
        if (holder.joinable())
            holder.join();
        g_fastLock.other.join(); // it got the lock once the call had left
        EXPECT_TRUE(g_fastLock.holderHadLeft);
        EXPECT_TRUE(g_fastLock.heldAgainstOthers);
        EXPECT_TRUE(g_fastLock.heldAsTheCallerSeesIt);
        EXPECT_FALSE(tov::thread::holdsGlobalLock());
        EXPECT_EQ(g_fastLock.currentFunction, 0u) << "the ordinary bookkeeping ran";
        EXPECT_EQ(tov::thread::globalLockWord().load(), 0u);
        EXPECT_EQ(tov::thread::globalLockKind(), c.wordLock && !c.mutexWanted
                                                     ? tov::thread::LockKind::Word
                                                     : tov::thread::LockKind::Mutex);
    }
    tov::thread::setFastLock(false);
}

// The thread layer running: the test thread is the loader thread with its thread record, and
// has released the global lock as it does while the game runs.
class GameThreads : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        tov::stackswitch::Settings settings;
        settings.fastLockDisable = true;
        tov::stackswitch::applySettings(settings);
        tovGlobalUnlock();
    }
    void TearDown() override {
        tovGlobalLock();
        tov::stackswitch::applySettings({});
        CoreRuntime::TearDown();
    }
};

class Cancellation : public GameThreads {
  protected:
    // Runs game on a new thread that is cancelled before its game code runs (a new thread starts
    // only once the lock is free), and joins it; its exit value.
    static int32_t runCancelled(tovThreadFunction game, tovThreadCleanupFunction cleanUp) {
        const int32_t handle = tovtest::locked([&] {
            int32_t created = tovThreadCreate(game, nullptr, cleanUp, kGameStackSize, nullptr);
            EXPECT_EQ(tovThreadCancel(created), TOV_RESULT_SUCCESS);
            return created;
        });
        int32_t exitValue = -1;
        // The join takes the lock: the cancelled call gave it back on the way out.
        EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(handle, &exitValue); }),
                  TOV_RESULT_SUCCESS);
        return exitValue;
    }
};

// Errors are shown (on a UI thread of the test's own) and counted; the lines they write go
// nowhere.
struct QuietErrorLines {
    QuietErrorLines() {
        tovDebugInit();
        tov::host::headless::setLineSink([](const char *) {});
    }
    ~QuietErrorLines() { tov::host::headless::setLineSink(nullptr); }
};
struct ErrorsShown : QuietErrorLines {
    tovtest::UiThread ui;
    ~ErrorsShown() { ui.stop(); }
};

// Runs game on a new game thread with a game stack of stackSize bytes (at stack when given) and
// joins it; its exit value, -1 when it could not be made.
int32_t runGameThread(tovThreadFunction game, tovThreadCleanupFunction cleanUp, int32_t stackSize,
                      void *stack = nullptr) {
    const int32_t handle =
        tovtest::locked([&] { return tovThreadCreate(game, nullptr, cleanUp, stackSize, stack); });
    EXPECT_NE(handle, 0);
    if (handle == 0)
        return -1;
    int32_t exitValue = -1;
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(handle, &exitValue); }),
              TOV_RESULT_SUCCESS);
    return exitValue;
}

// Nesting down the smallest stacks a game thread runs on: each level's callback calls the loader,
// which calls the next level's callback through the callbacks module, until a call is refused (it
// gives 0).
struct Deep {
    tovWord refusedAt; // the level whose call into the loader was refused; 0: none was
    uintptr_t lowestFrame;
    uintptr_t bottom;       // of the thread's game stack
    bool returnedCancelled; // a call returned after the thread was cancelled
};
Deep g_deep;
tovWord (*g_deeperVeneer)(tovWord);
// More levels than the loader's frames alone on a page hold.
constexpr tovWord kDeepestNesting = 64;
tovWord g_deepestNesting = kDeepestNesting; // where a nesting stops of itself
// The thread is cancelled once a call is refused, and calls again, as a game thread that goes
// on with its work (its loop's next yield) does when its game leaves.
bool g_cancelledWhenRefused = false;

// The deepest level reached.
tovWord deeperCallback(tovWord level, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord) {
    if (FRAME() < g_deep.lowestFrame)
        g_deep.lowestFrame = FRAME();
    if (level == g_deepestNesting)
        return level;
    const tovWord deepest = g_deeperVeneer(level + 1);
    if (deepest != 0)
        return deepest;
    g_deep.refusedAt = level + 1;
    if (g_cancelledWhenRefused) {
        tovThreadGetCurrent_internal()->cancelRequested.store(1); // as tovThreadCancel does
        g_deeperVeneer(level + 1);
        g_deep.returnedCancelled = true;
    }
    return level;
}

tovWord deeperLoader(tovWord level) {
    return tovCallbacksInvoke(reinterpret_cast<void *>(deeperCallback), level, 0, 0, 0, 0);
}

int32_t nestDeeper(void *) {
    g_deep.bottom = tovStackSwitchTLSRecord->gameStackBottom;
    return static_cast<int32_t>(g_deeperVeneer(1));
}

TEST_F(GameThreads, NestingThatWouldPassTheirStacksEndIsRefusedFromTheLoaderStack) {
    // A page of the game's between marked memory that must stay as it was, with enough of it
    // below that a loader running past the stack's end shows here rather than crashing; and a
    // stack of a byte, which the thread layer raises to a page of its own.
    constexpr size_t kPage = 4096, kBelow = 16 * kPage, kAbove = kPage;
    alignas(4096) static uint8_t area[kBelow + kPage + kAbove];
    constexpr uint8_t kMark = 0xA5;
    g_deeperVeneer = veneer(deeperLoader, 8, false, false);
    ErrorsShown errors;
    struct Case {
        const char *name;
        bool given;
        size_t offset; // of a given stack from the start of its page
    };
    const Case cases[] = {
        {"a page the game gives", true, 0},
        {"a page the game gives at an address of no alignment", true, 13},
        {"a byte asked for", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool given = c.given;
        const size_t start = kBelow + c.offset;
        std::fill(std::begin(area), std::end(area), kMark);
        tov::host::headless::reset();
        g_deep = {0, UINTPTR_MAX, 0, false};
        const int32_t deepest = runGameThread(nestDeeper, nullptr, given ? int32_t{kPage} : 1,
                                              given ? area + start : nullptr);
        // Refused on the way down, once the game's frames had gone down near the end, and said
        // once; every level above came back through its own call.
        EXPECT_GT(g_deep.refusedAt, 2u);
        EXPECT_LT(g_deep.refusedAt, kDeepestNesting);
        EXPECT_EQ(static_cast<tovWord>(deepest), g_deep.refusedAt - 1);
        EXPECT_GE(g_deep.lowestFrame, g_deep.bottom);
        EXPECT_LT(g_deep.lowestFrame - g_deep.bottom, 1024u);
        EXPECT_EQ(tov::host::headless::shownCount(), 1);
        EXPECT_EQ(lastErrorShown(), "stack switch error");
        if (given) {
            size_t touched = 0;
            for (size_t i = 0; i < sizeof area; ++i)
                if ((i < start || i >= start + kPage) && area[i] != kMark)
                    ++touched;
            EXPECT_EQ(touched, 0u) << "bytes written outside the given stack";
        }
    }
}

// Each level of a nesting takes up to a page of the thread's own stack, and much less of its
// game stack: on a game stack this large the thread's own stack runs out first.
constexpr int32_t kLargeGameStack = 32 * 1024 * 1024;

constexpr int32_t kNotRun = -2;

// A thread the thread layer does not make, with its own stack of a size the loader chooses (as
// the loader thread's), that registers and runs game code on a fibre. The stack is given, so that
// it is of that size exactly, not a larger one the system keeps from an earlier thread (and large
// enough for what a thread sanitizer keeps on it).
int32_t nestOnThreadOfSize(size_t ownSize) {
    struct Run {
        int32_t deepest = -1;
        static void *main(void *argument) {
            registerThread();
            static_cast<Run *>(argument)->deepest = tovStackSwitchThreadNew(
                reinterpret_cast<void *>(nestDeeper), nullptr, kLargeGameStack, nullptr);
            unregisterThread();
            return nullptr;
        }
    } run;
    std::unique_ptr<void, void (*)(void *)> stack(std::aligned_alloc(4096, ownSize), std::free);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.get(), ownSize);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Run::main, &run) == 0;
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(started);
    if (started)
        pthread_join(thread, nullptr);
    return run.deepest;
}

TEST_F(GameThreads, NestingThatWouldPassTheThreadsOwnStackIsRefusedBeforeIt) {
    g_deeperVeneer = veneer(deeperLoader, 8, false, false);
    ErrorsShown errors;
    struct Case {
        const char *name;
        int32_t (*run)(); // the deepest level that returned of itself
    };
    const Case cases[] = {
        {"the loader thread",
         [] {
             // Its own stack is the process's, as large as the system lets it grow.
             if (ownStack().size > kLargeGameStack / 4)
                 return kNotRun;
             return tovStackSwitchThreadNew(reinterpret_cast<void *>(nestDeeper), nullptr,
                                            kLargeGameStack, nullptr);
         }},
        {"a game thread on a stack of the system's default size",
         [] { return runGameThread(nestDeeper, nullptr, kLargeGameStack); }},
        {"a thread on a stack of 2 MiB", [] { return nestOnThreadOfSize(2 * 1024 * 1024); }},
    };
    g_deepestNesting = ~tovWord{0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tov::host::headless::reset();
        g_deep = {0, UINTPTR_MAX, 0, false};
        const int32_t deepest = c.run();
        if (deepest == kNotRun) {
            std::printf("not run: the process's own stack is larger than this test nests\n");
            continue;
        }
        // Refused far above the end of the game stack, and said once; every level above came
        // back through its own call.
        EXPECT_GT(g_deep.refusedAt, 2u);
        EXPECT_EQ(static_cast<tovWord>(deepest), g_deep.refusedAt - 1);
        EXPECT_GT(g_deep.lowestFrame - g_deep.bottom, size_t{kLargeGameStack} / 2);
        EXPECT_EQ(tov::host::headless::shownCount(), 1);
        EXPECT_EQ(lastErrorShown(), "stack switch error");
    }
    g_deepestNesting = kDeepestNesting;
}

std::atomic<int> g_targetRuns{0};
int32_t countedTarget() {
    return ++g_targetRuns;
}
int32_t countedLockFreeTarget() {
    return ++g_targetRuns;
}
int32_t (*g_locking)();
int32_t (*g_lockFree)();

int32_t cancelledGame(void *) {
    g_lockFree(); // no cancellation point
    g_locking();  // ends the thread's game code here
    ADD_FAILURE() << "returned from the cancelled call";
    return 5;
}

TEST_F(Cancellation, ACancelledThreadEndsInItsNextLockingCall) {
    g_locking = veneer(countedTarget, 4, false, false);
    g_lockFree = veneer(countedLockFreeTarget, 4, false, true);
    g_targetRuns = 0;
    EXPECT_EQ(runCancelled(cancelledGame, nullptr), 0);
    EXPECT_EQ(g_targetRuns.load(), 1);
}

// A cancellation taken inside a locking call runs the thread's clean-up as a call from the
// loader, without an error (errors are shown), whichever path the call came by and whichever
// kind of global lock is in force. A register-only call under the word lock has no cancellation
// point: the full call after it takes the cancellation.
std::atomic<int> g_cleanUps{0};
void countCleanUp() {
    ++g_cleanUps;
}
// A call refused for want of stack is still a locking call: a cancelled thread ends in it, as it
// would have in the call, rather than go on being refused while its game waits for it to end.
TEST_F(Cancellation, ACancelledThreadEndsInALockingCallThatIsRefused) {
    g_deeperVeneer = veneer(deeperLoader, 8, false, false);
    ErrorsShown errors;
    struct Case {
        const char *name;
        int32_t gameStackSize; // that of a game thread of the system's default own stack
    };
    const Case cases[] = {
        {"refused at the end of its game stack", 4096},
        {"refused at the end of its own stack", kLargeGameStack},
    };
    g_deepestNesting = ~tovWord{0};
    g_cancelledWhenRefused = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tov::host::headless::reset();
        g_deep = {0, UINTPTR_MAX, 0, false};
        g_cleanUps = 0;
        EXPECT_EQ(runGameThread(nestDeeper, countCleanUp, c.gameStackSize), 0);
        EXPECT_FALSE(g_deep.returnedCancelled);
        EXPECT_GT(g_deep.refusedAt, 2u);
        EXPECT_EQ(g_cleanUps.load(), 1);
        // The refusal before the cancellation is said; the call that ends the thread is not.
        EXPECT_EQ(tov::host::headless::shownCount(), 1);
        EXPECT_EQ(lastErrorShown(), "stack switch error");
    }
    g_cancelledWhenRefused = false;
    g_deepestNesting = kDeepestNesting;
}

int32_t (*g_callInTest)();
int32_t (*g_fullCall)();

int32_t cancelledInItsCalls(void *) {
    g_callInTest();
    g_fullCall();
    ADD_FAILURE() << "returned from the cancelled calls";
    return 5;
}

template <int Tag> int32_t countedCall() {
    return ++g_targetRuns;
}

TEST_F(Cancellation, TheCleanUpOfACancelledCallRunsAsACallFromTheLoader) {
    ErrorsShown errors;
    tov::host::headless::reset();
    struct Case {
        const char *name;
        bool fast;
        bool wordLock;
        int32_t (*call)();
        int32_t (*full)();
    };
    // Each call gets a veneer of its own: a veneer keeps the path it was made with.
    const Case cases[] = {
        {"full path, mutex", false, false, countedCall<1>, countedCall<2>},
        {"full path, word lock", false, true, countedCall<3>, countedCall<4>},
        {"register-only path, mutex", true, false, countedCall<5>, countedCall<6>},
        {"register-only path, word lock", true, true, countedCall<7>, countedCall<8>},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tov::thread::setFastLock(c.wordLock);
        g_callInTest = veneer(c.call, 4, c.fast, false);
        g_fullCall = veneer(c.full, 4, false, false);
        g_cleanUps = 0;
        g_targetRuns = 0;
        EXPECT_EQ(runCancelled(cancelledInItsCalls, countCleanUp), 0);
        EXPECT_EQ(g_targetRuns.load(), c.fast && c.wordLock ? 1 : 0);
        EXPECT_EQ(g_cleanUps.load(), 1);
        EXPECT_EQ(tov::host::headless::shownCount(), 0) << lastErrorShown();
        tov::host::headless::reset();
    }
    tov::thread::setFastLock(false);
}

int32_t disabledTarget() {
    EXPECT_EQ(tovDeviceGetTLSRecord()->currentFunction, 0u);
    return 9;
}

TEST_F(Cancellation, AThreadWithSwitchingDisabledSkipsTheBookkeeping) {
    auto *call = veneer(disabledTarget, 4, false, false);
    int marker = 0;
    tovStackSwitchDisable(&marker);
    EXPECT_EQ(tovStackSwitchIsDisabled(), 2);
    // Another thread's tovThreadCancel sets this on the thread's record.
    tovThreadGetCurrent_internal()->cancelRequested.store(1);
    uintptr_t here = FRAME();
    EXPECT_EQ(call(), 9); // neither cancelled nor switched
    EXPECT_EQ(FRAME(), here);
    tovStackSwitchDisable(nullptr);
    EXPECT_EQ(tovStackSwitchIsDisabled(), 0);
    EXPECT_TRUE(tov::thread::takeCancellationRequest());
}

TEST_F(CallBoundary, TheBookkeepingExportsCanBeCalledFromTheGame) {
    tovSymbolsInfo info{};
    ASSERT_EQ(tovGetSymbolsInfo_internal(&info), 0);
    auto entry = [&](const char *name) {
        for (int i = 0; i < info.count; ++i)
            if (std::string(g_tovExportNames[i]) == name)
                return tovStackSwitchGetDynamicCallbackAddr(info.entries[i], info.flags[i] & 15,
                                                            (info.flags[i] >> 4) & 1,
                                                            (info.flags[i] >> 6) & 1);
        return static_cast<void *>(nullptr);
    };
    auto *start = reinterpret_cast<void (*)(int32_t, void *)>(entry("tovDeviceLoaderCallStart"));
    auto *done = reinterpret_cast<void (*)(int32_t)>(entry("tovDeviceLoaderCallDone"));
    auto *locking = veneer(
        +[]() -> int32_t { return 3; }, 4, false, false);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(done, nullptr);
    onGameFibre([&] {
        start(1, reinterpret_cast<void *>(locking));
        done(1);
        EXPECT_EQ(locking(), 3); // the lock is free again
        return 0;
    });
    tovFreeLoader(info.entries);
}

std::vector<std::string> g_trace;

TEST_F(CallBoundary, TraceLinesShowDirectionFunctionAndLockIndentedByNesting) {
    g_nestedLoaderVeneer = veneer(nestedLoader, 8, false, false);
    g_trace.clear();
    tov::stackswitch::setTraceSink([](const char *line) { g_trace.emplace_back(line); });
    onGameFibre([&] { return static_cast<int32_t>(g_nestedLoaderVeneer(1)); });
    tov::stackswitch::setTraceSink(nullptr);
    char function[32], none[32];
    QaSnprintf(function, sizeof(function), "%p", reinterpret_cast<void *>(nestedLoader));
    QaSnprintf(none, sizeof(none), "%p", static_cast<void *>(nullptr));
    const std::string call = std::string("(") + function + ") lock=1";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "-> " + call},
        {"  ", "-> (CALLBACK) lock=1"},
        {"    ", "-> " + call},
        {"      ", "-> (CALLBACK) lock=1"},
        {"      ", "<- (CALLBACK) lock=1"},
        // Done reports the current function, which the inner call has cleared for the outer.
        {"    ", "<- " + call},
        {"  ", "<- (CALLBACK) lock=1"},
        {"", "<- (" + std::string(none) + ") lock=1"},
    };
    ASSERT_EQ(g_trace.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(g_trace[i]);
        EXPECT_EQ(g_trace[i].rfind(expected[i].first + "TOV_API: [", 0), 0u);
        EXPECT_NE(g_trace[i].find("] " + expected[i].second), std::string::npos);
        EXPECT_LE(g_trace[i].size(), 127u);
    }
}

// --- configuration ---------------------------------------------------------------------------

TEST(StackSwitchConfig, SettingsTurnSwitchingOnAndChooseLockAndPaths) {
    struct Case {
        const char *fastLockDisable, *fastDisable, *disableThunks;
        tovStackSwitchState expected; // enabled, fast path disabled, fast lock, veneers disabled
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {1, 0, 1, 0}},
        {"1", "1", "0", {1, 1, 0, 0}}, // the shipped configuration
        {"0", "0x102", "1", {1, 2, 1, 1}},
        {"256", "256", "256", {1, 0, 1, 0}}, // booleans and the byte keep the low 8 bits
    };
    ASSERT_EQ(tovDeviceInitTLS(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fastLockDisable << " " << c.fastDisable);
        ASSERT_EQ(tovConfigInit(), 0);
        const std::pair<const char *, const char *> settings[] = {
            {"SysFastLockDisable", c.fastLockDisable},
            {"SysStackSwitchFastDisable", c.fastDisable},
            {"DisableThunks", c.disableThunks},
            {"SysStackSwitch", "0"}};
        for (const auto &[key, value] : settings)
            if (value)
                tovConfigSetString("TOV", key, value, 1);
        tovStackSwitchTerminate();
        tovStackSwitchReadConfig();
        const tovStackSwitchState &state = g_tovStackSwitchState;
        EXPECT_EQ(state.enabled, c.expected.enabled);
        EXPECT_EQ(state.fastPathDisabled, c.expected.fastPathDisabled);
        EXPECT_EQ(state.fastLock, c.expected.fastLock);
        EXPECT_EQ(state.veneersDisabled, c.expected.veneersDisabled);
        char value[256] = "";
        EXPECT_EQ(tovConfigGetStringTOV("SysStackSwitch", value), 0);
        EXPECT_STREQ(value, "1");
        tovConfigTerminate();
    }
    tov::stackswitch::applySettings({});
    tovDeviceTermTLS();
}

} // namespace
