// The cost of the call boundary, each comparison run in turn: calls through veneers (lock-free,
// locking, fast path) and a callback round trip beside a direct call, the fast path's two
// locking kinds beside each other, and a fibre switch beside the C library's context switch and
// a hand-written one that saves nothing but the callee-saved registers. Calls are made from game
// code on a game fibre, as a game makes them.
#include <benchmark/benchmark.h>

#include <ucontext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_switch.h"
#include "device/device_tls.h"
#include "exports/exports.h"
#include "fibre/fibre.h"
#include "paired.h"
#include "stackswitch/stackswitch.h"
#include "thread/global_lock.h"

namespace {

__attribute__((noinline)) int64_t target(int64_t a, int64_t b) {
    benchmark::DoNotOptimize(a);
    return a + b;
}
// Distinct functions get distinct veneers, each with the flags of its first request.
__attribute__((noinline)) int64_t lockFreeTarget(int64_t a, int64_t b) {
    return target(a, b);
}
__attribute__((noinline)) int64_t lockingTarget(int64_t a, int64_t b) {
    return target(a, b);
}
__attribute__((noinline)) int64_t fastTarget(int64_t a, int64_t b) {
    return target(a, b);
}
__attribute__((noinline)) int64_t fastLockingTarget(int64_t a, int64_t b) {
    return target(a, b);
}
__attribute__((noinline)) int64_t fastWordLockingTarget(int64_t a, int64_t b) {
    return target(a, b);
}

using Function = int64_t (*)(int64_t, int64_t);

// A locking veneer takes the kind of global lock chosen when it is made: the mutex (as the
// shipped configuration has it) unless wordLock.
Function veneer(Function function, bool fast, bool lockFree, bool wordLock = false) {
    tov::stackswitch::Settings settings;
    settings.fastLockDisable = !wordLock;
    tov::stackswitch::applySettings(settings);
    return reinterpret_cast<Function>(tovStackSwitchGetDynamicCallbackAddr(
        reinterpret_cast<void *>(function), 8, fast ? 1 : 0, lockFree ? 1 : 0));
}

// Runs the benchmark loop as game code on a game fibre of a registered thread, with the global
// lock created and free, of the kind the last veneer chose.
template <class Loop> void onGameFibre(benchmark::State &state, Loop loop) {
    tovGlobalLockCreate();
    tovFibreInitTLS();
    tovStackSwitchInitTLS();
    tovDeviceInitTLS();
    struct Run {
        benchmark::State *state;
        Loop *loop;
    } run{&state, &loop};
    tovStackSwitchThreadNew(reinterpret_cast<void *>(+[](void *argument) -> int32_t {
                                auto *r = static_cast<Run *>(argument);
                                (*r->loop)(*r->state);
                                return 0;
                            }),
                            &run, 256 * 1024, nullptr);
    tovDeviceTermTLS();
    tovStackSwitchTermTLS();
    tovFibreTermTLS();
    tovGlobalLockDestroy();
}

constexpr int kCalls = 1000;

// A side whose turn is kCalls calls to function, each taking the last one's result and adding
// 1 to it; its check, that the turn added kCalls. before comes before each turn, not timed.
tov::bench::Side calls(const char *name, Function function, std::function<void()> before = {}) {
    struct Sum {
        int64_t value = 0, before = 0;
    };
    auto sum = std::make_shared<Sum>();
    return {.name = name,
            .work =
                [function, sum] {
                    sum->before = sum->value;
                    int64_t value = sum->value;
                    for (int k = 0; k < kCalls; ++k)
                        benchmark::DoNotOptimize(value = function(value, 1));
                    sum->value = value;
                },
            .before = std::move(before),
            .check =
                [sum] {
                    const int64_t added = sum->value - sum->before;
                    return added == kCalls ? std::string()
                                           : "the calls added " + std::to_string(added) + ", not " +
                                                 std::to_string(kCalls);
                }};
}

// Game -> loader (locking) -> game callback with the lock released -> back.
__attribute__((noinline)) tovWord gameCallback(tovWord a, tovWord, tovWord, tovWord, tovWord,
                                               tovWord, tovWord) {
    return a + 1;
}
__attribute__((noinline)) int64_t callbackLoader(int64_t a, int64_t) {
    tovDeviceCallbackStart();
    tovWord result = tovStackSwitchCallCallback(reinterpret_cast<void *>(gameCallback),
                                                static_cast<tovWord>(a), 0, 0, 0, 0, 0, 0);
    tovDeviceCallbackDone();
    return static_cast<int64_t>(result);
}

// Calls through each kind of veneer, with the mutex as the global lock (as the shipped
// configuration has it), and a callback round trip, beside a direct call of the same function;
// in turn (bench/paired), 1,000 calls a turn each, each side's sum checked once. Reported:
// nanoseconds per call (lock_free_ns,
// locking_ns, fast_path_ns, callback_round_trip_ns, direct_ns) and each one's time over the
// direct call's.
void BM_CallPairedVeneersVsDirect(benchmark::State &state) {
    Function direct = lockFreeTarget;
    benchmark::DoNotOptimize(direct);
    const Function lockFree = veneer(lockFreeTarget, false, true);
    const Function locking = veneer(lockingTarget, false, false);
    const Function fastPath = veneer(fastTarget, true, true);
    const Function callback = veneer(callbackLoader, false, false);
    onGameFibre(state, [&](benchmark::State &s) {
        tov::bench::compareInTurn(
            s, kCalls,
            {calls("lock_free", lockFree), calls("locking", locking), calls("fast_path", fastPath),
             calls("callback_round_trip", callback), calls("direct", direct)});
    });
}
BENCHMARK(BM_CallPairedVeneersVsDirect);

// The two locking kinds of the register-only path, uncontended, in turn (bench/paired), each
// with its own kind of global lock set before its turn: _FastLock exchanges the word lock
// inline, _Lock takes the mutex with the whole bookkeeping. Reported: nanoseconds per call
// (fast_lock_ns, lock_ns) and _FastLock's time over _Lock's (fast_lock_over_lock).
void BM_FastPathCallPairedFastLockVsLock(benchmark::State &state) {
    const Function lock = veneer(fastLockingTarget, true, false);
    const Function fastLock = veneer(fastWordLockingTarget, true, false, true);
    onGameFibre(state, [&](benchmark::State &s) {
        tov::bench::compareInTurn(
            s, kCalls,
            {calls("fast_lock", fastLock, [] { tov::thread::setFastLock(true); }),
             calls("lock", lock, [] { tov::thread::setFastLock(false); })});
    });
}
BENCHMARK(BM_FastPathCallPairedFastLockVsLock);

// A switch to another context and back, 1,000 a turn, by the fibres, the C library's
// swapcontext and the hand-written switch, in turn (bench/paired); each side's check: the other
// context was resumed once for every pair of its turn. Reported: nanoseconds per pair of
// switches (fibre_ns, swapcontext_ns, hand_written_ns) and the first two's time over the
// hand-written switch's.
struct FibrePingPong {
    tovFibre *main;
    uint64_t resumed;
};
int32_t fibrePingPong(void *argument) {
    auto *p = static_cast<FibrePingPong *>(argument);
    for (;;) {
        ++p->resumed;
        tovFibreSwitch_asm(p->main);
    }
    return 0;
}

ucontext_t g_mainContext, g_otherContext;
uint64_t g_contextResumed;

void contextPingPong() {
    for (;;) {
        ++g_contextResumed;
        swapcontext(&g_otherContext, &g_mainContext);
    }
}

constexpr int kPairs = 1000;

// A side of kPairs pairs of switches by pair(), checked by the count resumed() gives.
template <typename Pair, typename Resumed>
tov::bench::Side pingPong(const char *name, Pair pair, Resumed resumed) {
    auto before = std::make_shared<uint64_t>(0);
    return {.name = name,
            .work =
                [pair, resumed, before] {
                    *before = resumed();
                    for (int k = 0; k < kPairs; ++k)
                        pair();
                },
            .check =
                [resumed, before] {
                    const uint64_t count = resumed() - *before;
                    return count == kPairs
                               ? std::string()
                               : "the other context was resumed " + std::to_string(count) +
                                     " times in " + std::to_string(kPairs) + " pairs";
                }};
}

void BM_SwitchPairPairedFibreVsSwapcontextVsHandWritten(benchmark::State &state) {
    tovFibreInitTLS();
    FibrePingPong p{tovFibreGetMain(), 0};
    tovFibre *fibre = tovFibreCreate(fibrePingPong, 64 * 1024, &p, nullptr, 0);
    std::vector<char> stack(64 * 1024);
    getcontext(&g_otherContext);
    g_otherContext.uc_stack.ss_sp = stack.data();
    g_otherContext.uc_stack.ss_size = stack.size();
    g_otherContext.uc_link = nullptr;
    makecontext(&g_otherContext, contextPingPong, 0);
    tov::bench::PingPong handWritten;
    tov::bench::compareInTurn(
        state, kPairs,
        {pingPong(
             "fibre", [fibre] { tovFibreSwitch_asm(fibre); }, [&p] { return p.resumed; }),
         pingPong(
             "swapcontext", [] { swapcontext(&g_mainContext, &g_otherContext); },
             [] { return g_contextResumed; }),
         pingPong(
             "hand_written", [&handWritten] { handWritten.round(); },
             [&handWritten] { return handWritten.resumed(); })});
    // The fibre never finishes; its stack goes with the block.
    tovFibreTermTLS();
}
BENCHMARK(BM_SwitchPairPairedFibreVsSwapcontextVsHandWritten);

} // namespace
