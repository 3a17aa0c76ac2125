// The runtime core's hot paths beside the nearest standard-library equivalents: the short-path
// yield (beside the system's thread yield and a coroutine's yield to its scheduler through a
// hand-written context switch), enqueue-to-dispatch of events (beside a floor that does less),
// an uncontended global lock pair of each kind, and a run-on-UI-thread round trip.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bench_switch.h"
#include "callbacks/callbacks.h"
#include "device/device.h"
#include "host/runloop/runloop.h"
#include "thread/global_lock.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

constexpr uint32_t kCoreModules = TOV_MODULE_CALLBACKS | TOV_MODULE_THREADCORE | TOV_MODULE_ERROR |
                                  TOV_MODULE_TIMER | TOV_MODULE_PLATFORM;

// The calling thread becomes the loader thread (holding the global lock) while it lives.
struct Runtime {
    Runtime() {
        tovDeviceInit(kCoreModules);
        tov::device::setGameRunning(true);
    }
    ~Runtime() {
        tov::device::setGameRunning(false);
        tovDeviceTerminate(0xFFFFFFFFu);
    }
};

void YieldShortPath(benchmark::State &state) {
    Runtime runtime;
    tovDeviceYield(1); // a full yield: the ones that follow within 10 ms take the short path
    int64_t round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovDeviceYield(0));
        if (++round % 4096 == 0) // stay within 10 ms of the last full yield
            g_tovDeviceGlobals.lastYield = tov::device::loaderTime();
    }
}
BENCHMARK(YieldShortPath);

void ThreadYield(benchmark::State &state) {
    for (auto _ : state)
        std::this_thread::yield();
}
BENCHMARK(ThreadYield);

// A coroutine's yield: to its scheduler and back, two hand-written switches.
void CoroutineYield(benchmark::State &state) {
    tov::bench::PingPong scheduler;
    for (auto _ : state)
        scheduler.round();
}
BENCHMARK(CoroutineYield);

constexpr int kEvents = 100000;
long g_delivered;
int32_t countEvent(void *, void *) {
    ++g_delivered;
    return 0;
}

void EnqueueThenDispatch(benchmark::State &state) {
    Runtime runtime;
    tovCallbacksRegister(TOV_DEVICE_ID_KEYBOARD, TOV_CALLBACK_COUNT_KEYBOARD, 0,
                         reinterpret_cast<void *>(countEvent), nullptr, 0);
    int key = 0;
    for (auto _ : state) {
        g_delivered = 0;
        for (int i = 0; i < kEvents; ++i)
            tovCallbacksEnqueue(TOV_DEVICE_ID_KEYBOARD, 0, &key, sizeof key, nullptr, 0, nullptr,
                                nullptr);
        tovCallbacksDispatch();
        if (g_delivered != kEvents)
            state.SkipWithError("events lost");
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(EnqueueThenDispatch)->Unit(benchmark::kMillisecond);

// A floor under EnqueueThenDispatch, not a peer: a mutex-guarded queue of functions drained by
// the same thread, which does none of an event's own work (no copy of its data into a block of
// its own, no time stamp, no search of the registrations, no waking of the owning thread).
void StdQueueThenDrainFloor(benchmark::State &state) {
    std::mutex mutex;
    std::deque<std::pair<std::function<int32_t(void *)>, int>> queue;
    int key = 0;
    for (auto _ : state) {
        g_delivered = 0;
        for (int i = 0; i < kEvents; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.emplace_back([](void *) { return countEvent(nullptr, nullptr); }, key);
        }
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            if (queue.empty())
                break;
            auto entry = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            entry.first(&entry.second);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(StdQueueThenDrainFloor)->Unit(benchmark::kMillisecond);

void GlobalLockPair(benchmark::State &state) {
    Runtime runtime;
    tovGlobalUnlock();
    tov::thread::setFastLock(state.range(0) != 0);
    for (auto _ : state) {
        tovGlobalLock();
        tovGlobalUnlock();
    }
    tov::thread::setFastLock(false);
    tovGlobalLock();
    state.SetLabel(state.range(0) ? "word lock" : "mutex");
}
BENCHMARK(GlobalLockPair)->Arg(0)->Arg(1);

void StdMutexPair(benchmark::State &state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(StdMutexPair);

tovWord answer(tovWord a, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
               tovWord, tovWord, tovWord) {
    return a + 1;
}

void RunOnUIRoundTrip(benchmark::State &state) {
    Runtime runtime;
    std::thread ui([] { tov::host::runloop::run(); });
    const tovWord words[1] = {41};
    for (auto _ : state)
        benchmark::DoNotOptimize(tovThreadRunOnOSVA(reinterpret_cast<void *>(answer), 0, 1, words));
    tov::host::runloop::quit();
    ui.join();
}
BENCHMARK(RunOnUIRoundTrip)->Unit(benchmark::kMicrosecond);

// The same hand-over with a mutex and two condition variables.
void CondVarRoundTrip(benchmark::State &state) {
    std::mutex mutex;
    std::condition_variable toWorker, toCaller;
    bool pending = false, done = false, stop = false;
    tovWord value = 0;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            toWorker.wait(lock, [&] { return pending || stop; });
            if (stop)
                return;
            value += 1;
            pending = false;
            done = true;
            toCaller.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = true;
        done = false;
        toWorker.notify_one();
        toCaller.wait(lock, [&] { return done; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
}
BENCHMARK(CondVarRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
