// The cost of the call boundary: calls through veneers (lock-free, locking, fast path with
// either locking kind), a callback round trip and a fibre switch, beside a direct call, the C
// library's context switch and a hand-written one that saves nothing but the callee-saved
// registers. Calls are made from game code on a game fibre, as a game makes them.
#include <benchmark/benchmark.h>

#include <ucontext.h>

#include <cstdint>
#include <vector>

#include "bench_switch.h"
#include "device/device_tls.h"
#include "exports/exports.h"
#include "fibre/fibre.h"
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

void callLoop(benchmark::State &state, Function function) {
    int64_t sum = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sum = function(sum, 1));
}

void BM_DirectCall(benchmark::State &state) {
    Function direct = lockFreeTarget;
    benchmark::DoNotOptimize(direct);
    onGameFibre(state, [direct](benchmark::State &s) { callLoop(s, direct); });
}
BENCHMARK(BM_DirectCall);

void BM_LockFreeVeneerCall(benchmark::State &state) {
    Function call = veneer(lockFreeTarget, false, true);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_LockFreeVeneerCall);

void BM_LockingVeneerCall(benchmark::State &state) {
    Function call = veneer(lockingTarget, false, false);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_LockingVeneerCall);

void BM_FastPathVeneerCall(benchmark::State &state) {
    Function call = veneer(fastTarget, true, true);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_FastPathVeneerCall);

// The two locking kinds of the register-only path, uncontended: _Lock takes the mutex with the
// whole bookkeeping, _FastLock exchanges the word lock inline.
void BM_FastPathLockCall(benchmark::State &state) {
    Function call = veneer(fastLockingTarget, true, false);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_FastPathLockCall);

void BM_FastPathFastLockCall(benchmark::State &state) {
    Function call = veneer(fastWordLockingTarget, true, false, true);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_FastPathFastLockCall);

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

void BM_CallbackRoundTrip(benchmark::State &state) {
    Function call = veneer(callbackLoader, false, false);
    onGameFibre(state, [call](benchmark::State &s) { callLoop(s, call); });
}
BENCHMARK(BM_CallbackRoundTrip);

// One iteration is a switch to a fibre and back: two switches.
struct PingPong {
    tovFibre *main;
};
int32_t pingPong(void *argument) {
    auto *p = static_cast<PingPong *>(argument);
    for (;;)
        tovFibreSwitch_asm(p->main);
    return 0;
}

void BM_FibreSwitchPair(benchmark::State &state) {
    tovFibreInitTLS();
    PingPong p{tovFibreGetMain()};
    tovFibre *fibre = tovFibreCreate(pingPong, 64 * 1024, &p, nullptr, 0);
    for (auto _ : state)
        tovFibreSwitch_asm(fibre);
    // The fibre never finishes; its stack goes with the block.
    tovFibreTermTLS();
}
BENCHMARK(BM_FibreSwitchPair);

ucontext_t g_mainContext, g_otherContext;

void contextPingPong() {
    for (;;)
        swapcontext(&g_otherContext, &g_mainContext);
}

void BM_SwapcontextPair(benchmark::State &state) {
    std::vector<char> stack(64 * 1024);
    getcontext(&g_otherContext);
    g_otherContext.uc_stack.ss_sp = stack.data();
    g_otherContext.uc_stack.ss_size = stack.size();
    g_otherContext.uc_link = nullptr;
    makecontext(&g_otherContext, contextPingPong, 0);
    for (auto _ : state)
        swapcontext(&g_mainContext, &g_otherContext);
}
BENCHMARK(BM_SwapcontextPair);

void BM_HandWrittenSwitchPair(benchmark::State &state) {
    tov::bench::PingPong pingPong;
    for (auto _ : state)
        pingPong.round();
}
BENCHMARK(BM_HandWrittenSwitchPair);

} // namespace
