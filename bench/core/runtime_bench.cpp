// The runtime core's hot paths beside the nearest standard-library equivalents, each comparison
// run in turn: the short-path yield (beside the system's thread yield and a coroutine's yield to
// its scheduler through a hand-written context switch), enqueue-to-dispatch of events (beside a
// floor that delivers as many), an uncontended global lock pair of each kind (beside a standard
// mutex), and a run-on-UI-thread round trip (beside a condition-variable hand-over).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bench_switch.h"
#include "callbacks/callbacks.h"
#include "device/device.h"
#include "host/runloop/runloop.h"
#include "paired.h"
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

// The yields in turn (bench/paired), 256 a turn each: the short path (its last full yield
// dated just before the turn, so that every yield of the turn is within 10 ms of it), the
// system's thread yield, and a coroutine's yield to its scheduler and back through the
// hand-written switch. Each side counts the yields its turn takes, and is checked once to have
// taken 256: besides, the short path's turn made no full yield (its date stays) and the
// coroutine was resumed once a yield; the system's yield leaves nothing else to check.
// Reported: nanoseconds per yield (short_path_ns, thread_yield_ns, coroutine_ns), and each of
// the first two over the coroutine's.
void BM_YieldPairedShortPathVsThreadVsCoroutine(benchmark::State &state) {
    Runtime runtime;
    tovDeviceYield(1); // a full yield: the ones that follow within 10 ms take the short path
    tov::bench::PingPong scheduler;
    constexpr int kYields = 256;
    uint64_t lastFull = 0, resumed = 0;
    int yields = 0; // the yields the turn has taken
    auto wrongCount = [&] {
        return yields == kYields ? std::string()
                                 : std::to_string(yields) + " yields taken in a turn of " +
                                       std::to_string(kYields);
    };
    tov::bench::compareInTurn(
        state, kYields,
        {{.name = "short_path",
          .work =
              [&] {
                  for (int k = 0; k < kYields; ++k) {
                      benchmark::DoNotOptimize(tovDeviceYield(0));
                      ++yields;
                  }
              },
          .before =
              [&] {
                  g_tovDeviceGlobals.lastYield = tov::device::loaderTime();
                  lastFull = g_tovDeviceGlobals.lastYield;
                  yields = 0;
              },
          .check =
              [&] {
                  if (const std::string wrong = wrongCount(); !wrong.empty())
                      return wrong;
                  return g_tovDeviceGlobals.lastYield == lastFull
                             ? std::string()
                             : std::string("a yield of the turn was a full one");
              }},
         {.name = "thread_yield",
          .work =
              [&] {
                  for (int k = 0; k < kYields; ++k) {
                      std::this_thread::yield();
                      ++yields;
                  }
              },
          .before = [&] { yields = 0; },
          .check = wrongCount},
         {.name = "coroutine",
          .work =
              [&] {
                  resumed = scheduler.resumed();
                  for (int k = 0; k < kYields; ++k)
                      scheduler.round();
              },
          .check =
              [&] {
                  return scheduler.resumed() - resumed == kYields
                             ? std::string()
                             : std::string("the scheduler was not resumed once a yield");
              }}});
}
BENCHMARK(BM_YieldPairedShortPathVsThreadVsCoroutine);

constexpr int kEvents = 100000;
long g_delivered;
int32_t countEvent(void *, void *) {
    ++g_delivered;
    return 0;
}

// Enqueue-to-dispatch of 100,000 events, each carrying the four bytes of a key, beside a floor
// that delivers as many keys: a mutex-guarded queue of functions drained by the same thread,
// which does none of an event's own work (no copy of its data into a block of its own, no time
// stamp, no search of the registrations, no waking of the owning thread). The two in turn
// (bench/paired). Reported: nanoseconds per event (events_ns, std_queue_floor_ns) and the
// events' time over the floor's (events_over_std_queue_floor, at least 1).
void BM_EventsPairedEnqueueDispatchVsStdQueueFloor(benchmark::State &state) {
    Runtime runtime;
    tovCallbacksRegister(TOV_DEVICE_ID_KEYBOARD, TOV_CALLBACK_COUNT_KEYBOARD, 0,
                         reinterpret_cast<void *>(countEvent), nullptr, 0);
    int key = 0;
    std::mutex mutex;
    std::deque<std::pair<std::function<int32_t(void *)>, int>> queue;
    // After each turn of the side: every event delivered, or the row fails naming the side.
    auto delivered = [&state](const char *side) {
        return [&state, side] {
            if (g_delivered != kEvents)
                state.SkipWithError((std::string(side) + ": " + std::to_string(g_delivered) +
                                     " of " + std::to_string(kEvents) + " events delivered")
                                        .c_str());
        };
    };
    tov::bench::compareInTurn(
        state, kEvents,
        {{.name = "events",
          .work =
              [&] {
                  for (int i = 0; i < kEvents; ++i)
                      tovCallbacksEnqueue(TOV_DEVICE_ID_KEYBOARD, 0, &key, sizeof key, nullptr, 0,
                                          nullptr, nullptr);
                  tovCallbacksDispatch();
              },
          .before = [] { g_delivered = 0; },
          .after = delivered("events")},
         {.name = "std_queue_floor",
          .work =
              [&] {
                  for (int i = 0; i < kEvents; ++i) {
                      std::lock_guard<std::mutex> lock(mutex);
                      queue.emplace_back([](void *data) { return countEvent(data, nullptr); }, key);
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
              },
          .before = [] { g_delivered = 0; },
          .after = delivered("std_queue_floor")}});
}
BENCHMARK(BM_EventsPairedEnqueueDispatchVsStdQueueFloor)->Unit(benchmark::kMillisecond);

// An uncontended lock and unlock of the global lock of each kind and of a standard mutex, in
// turn (bench/paired), 1,000 pairs a turn each; the global lock's kind is set before its turn.
// Each side counts the pairs its turn does. Checked once after each side's turn: the turn did
// 1,000 pairs, the lock is of the side's kind and free, and a further pair takes and gives it
// back. Reported: nanoseconds per pair (global_mutex_ns, global_word_ns, std_mutex_ns) and each
// global kind's time over the standard mutex's.
void BM_LockPairPairedGlobalMutexVsGlobalWordVsStdMutex(benchmark::State &state) {
    Runtime runtime;
    tovGlobalUnlock();
    std::mutex mutex;
    constexpr int kPairs = 1000;
    int pairs = 0; // the pairs the turn has done
    auto globalPairs = [&] {
        for (int k = 0; k < kPairs; ++k) {
            tovGlobalLock();
            tovGlobalUnlock();
            ++pairs;
        }
    };
    auto wrongCount = [&] {
        return pairs == kPairs
                   ? std::string()
                   : std::to_string(pairs) + " pairs done in a turn of " + std::to_string(kPairs);
    };
    // What is wrong with the global lock after a turn of the kind.
    auto wrongGlobal = [&](tov::thread::LockKind kind) {
        using tov::thread::LockKind;
        if (const std::string wrong = wrongCount(); !wrong.empty())
            return wrong;
        auto wordHeld = [kind] {
            return kind == LockKind::Word && tov::thread::globalLockWord().load() != 0;
        };
        if (tov::thread::globalLockKind() != kind)
            return std::string("another kind of lock in force");
        if (tov::thread::holdsGlobalLock() || wordHeld())
            return std::string("the lock is held after the turn");
        tovGlobalLock();
        const bool taken = tov::thread::holdsGlobalLock() && (kind != LockKind::Word || wordHeld());
        tovGlobalUnlock();
        if (!taken)
            return std::string("a lock does not take it");
        return tov::thread::holdsGlobalLock() || wordHeld()
                   ? std::string("an unlock does not give it back")
                   : std::string();
    };
    tov::bench::compareInTurn(state, kPairs,
                              {{.name = "global_mutex",
                                .work = globalPairs,
                                .before =
                                    [&] {
                                        tov::thread::setFastLock(false);
                                        pairs = 0;
                                    },
                                .check = [&] { return wrongGlobal(tov::thread::LockKind::Mutex); }},
                               {.name = "global_word",
                                .work = globalPairs,
                                .before =
                                    [&] {
                                        tov::thread::setFastLock(true);
                                        pairs = 0;
                                    },
                                .check = [&] { return wrongGlobal(tov::thread::LockKind::Word); }},
                               {.name = "std_mutex",
                                .work =
                                    [&] {
                                        for (int k = 0; k < kPairs; ++k) {
                                            mutex.lock();
                                            mutex.unlock();
                                            ++pairs;
                                        }
                                    },
                                .before = [&] { pairs = 0; },
                                .check =
                                    [&] {
                                        if (const std::string wrong = wrongCount(); !wrong.empty())
                                            return wrong;
                                        if (!mutex.try_lock())
                                            return std::string("the mutex is held after the turn");
                                        mutex.unlock();
                                        return std::string();
                                    }}});
    tov::thread::setFastLock(false);
    tovGlobalLock();
}
BENCHMARK(BM_LockPairPairedGlobalMutexVsGlobalWordVsStdMutex);

tovWord answer(tovWord a, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
               tovWord, tovWord, tovWord) {
    return a + 1;
}

// A call run on the UI thread and its answer, beside the same hand-over with a mutex and two
// condition variables to a thread of its own, in turn (bench/paired), 64 round trips a turn
// each, each side checked once to have had every answer. Reported: nanoseconds per round trip
// (run_on_ui_ns, cond_var_ns) and the first's time over the second's.
void BM_RoundTripPairedRunOnUIVsCondVar(benchmark::State &state) {
    Runtime runtime;
    std::thread ui([] { tov::host::runloop::run(); });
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
    constexpr int kRoundTrips = 64;
    const tovWord words[1] = {41};
    int answered = 0;
    tovWord valueBefore = 0;
    auto wrong = [](int64_t got) {
        return got == kRoundTrips ? std::string()
                                  : std::to_string(got) + " answers in " +
                                        std::to_string(kRoundTrips) + " round trips";
    };
    tov::bench::compareInTurn(state, kRoundTrips,
                              {{.name = "run_on_ui",
                                .work =
                                    [&] {
                                        answered = 0;
                                        for (int k = 0; k < kRoundTrips; ++k)
                                            answered +=
                                                tovThreadRunOnOSVA(reinterpret_cast<void *>(answer),
                                                                   0, 1, words) == words[0] + 1;
                                    },
                                .check = [&] { return wrong(answered); }},
                               {.name = "cond_var",
                                .work =
                                    [&] {
                                        for (int k = 0; k < kRoundTrips; ++k) {
                                            std::unique_lock<std::mutex> lock(mutex);
                                            pending = true;
                                            done = false;
                                            toWorker.notify_one();
                                            toCaller.wait(lock, [&] { return done; });
                                        }
                                    },
                                .before =
                                    [&] {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        valueBefore = value;
                                    },
                                .check =
                                    [&] {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        return wrong(static_cast<int64_t>(value - valueBefore));
                                    }}});
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
    tov::host::runloop::quit();
    ui.join();
}
BENCHMARK(BM_RoundTripPairedRunOnUIVsCondVar);

} // namespace
