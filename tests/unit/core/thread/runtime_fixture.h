// Shared by the runtime core's tests: starting and stopping the core modules, a UI thread
// running the host run loop, the locking that veneers do around calls from game code, another
// thread's view of the global lock, and error dialogs answered late.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "error/error.h"
#include "host/dialog/dialog.h"
#include "host/runloop/runloop.h"
#include "thread/global_lock.h"
#include "thread/thread.h"

namespace tovtest {

constexpr uint32_t kCoreModules =
    TOV_MODULE_CALLBACKS | TOV_MODULE_THREADCORE | TOV_MODULE_ERROR | TOV_MODULE_PLATFORM;

// Every seam of the device module back to its default.
inline void resetDeviceSeams() {
    static const tov::device::TimerFunctions timers = tov::device::timerFunctions();
    static const tov::device::Timeouts timeouts = tov::device::timeouts();
    static const tov::device::Hooks hooks = tov::device::hooks();
    tov::device::timerFunctions() = timers;
    tov::device::timeouts() = timeouts;
    tov::device::hooks() = hooks;
    tov::device::setSliceWait(nullptr);
    tov::device::setSettingReader(nullptr);
    tov::device::setErrorShow(nullptr);
    tov::callbacks::setHeap(nullptr);
    tov::error::setExtensionSlotLookup(nullptr);
}

// The calling thread becomes the loader thread: it has a thread record and holds the global
// lock; the game counts as running.
class CoreRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        resetDeviceSeams();
        ASSERT_EQ(tovDeviceInit(kCoreModules), TOV_RESULT_SUCCESS);
        tovErrorEnable();
        tov::device::setGameRunning(true);
    }
    void TearDown() override {
        tov::device::setGameRunning(false);
        tovDeviceTerminate(0xFFFFFFFFu);
        resetDeviceSeams();
    }
};

// A thread without a loader record running the host run loop, as the process main thread does.
class UiThread {
  public:
    UiThread() : thread_([] { tov::host::runloop::run(); }) {
        run([] {}); // the loop is running before the first test step
    }
    ~UiThread() { stop(); }
    void stop() {
        if (!thread_.joinable())
            return;
        tov::host::runloop::quit();
        thread_.join();
    }
    // Runs f on the UI thread without waiting.
    void post(std::function<void()> f) {
        auto *task = new std::function<void()>(std::move(f));
        tov::host::runloop::post(
            [](void *context) {
                auto *function = static_cast<std::function<void()> *>(context);
                (*function)();
                delete function;
            },
            task);
    }
    // Runs f on the UI thread and waits for it.
    void run(std::function<void()> f) {
        std::promise<void> done;
        post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::thread::id id() const { return thread_.get_id(); }

  private:
    std::thread thread_;
};

// What a locking veneer does around a loader call from game code, cancellation point included.
template <typename F> auto locked(F f) {
    tovGlobalLock();
    if (tov::thread::takeCancellationRequest())
        tovThreadExit(0);
    auto result = f();
    tovGlobalUnlock();
    return result;
}

inline void loaderCallPoint() {
    locked([] { return 0; });
}

// Whether another thread can take the global lock within waitMs; it gives it back at once. The
// caller joins other (after letting go of the lock, when it holds it).
inline bool otherThreadGetsTheLock(int waitMs, std::thread &other) {
    auto got = std::make_shared<std::atomic<bool>>(false);
    other = std::thread([got] {
        tovGlobalLock();
        got->store(true);
        tovGlobalUnlock();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!got->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return got->load();
}

// The CPU time the calling thread has taken: a wait that spins takes about its wall time.
inline std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Whether the calling thread holds the global lock, as other threads see it: none can take it
// within waitMs. The lock is left as it was.
inline bool holdsTheLockAsOthersSeeIt(int waitMs) {
    std::thread other;
    const bool taken = otherThreadGetsTheLock(waitMs, other);
    if (!taken)
        tovGlobalUnlock();
    other.join();
    if (!taken)
        tovGlobalLock();
    return !taken;
}

// Error dialogs that the player answers (Continue) only after a while, so that a loader thread
// waits for them in yields; or as soon as the test answers them, if that comes first.
class SlowDialogs final : public tov::host::DialogService {
  public:
    explicit SlowDialogs(std::chrono::milliseconds after) : after_(after) {}
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override {
        opened.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex_);
        answer_.wait_for(lock, after_, [this] { return answered_; });
        shown.fetch_add(1);
        return 0;
    }
    // Answers the boxes up, and those put up later at once.
    void answer() {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = true;
        answer_.notify_all();
    }
    std::atomic<int> opened{0}; // boxes put up
    std::atomic<int> shown{0};  // boxes answered

  private:
    const std::chrono::milliseconds after_;
    std::mutex mutex_;
    std::condition_variable answer_;
    bool answered_ = false;
};

// Ends the test process with a message when what it guards has not ended within limit, so that a
// hang shows as a failure instead of a stuck run. The limit bounds a hang only; it measures
// nothing.
class HangGuard {
  public:
    HangGuard(const char *what, std::chrono::seconds limit)
        : watcher_([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not end within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        watcher_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

// The Thread extension's error slot, shared by all threads as the extension registry keeps it.
struct ErrorPair {
    int32_t code;
    int32_t priority;
    bool operator==(const ErrorPair &) const = default;
};
inline tovErrorSlot &threadErrorSlot() {
    static tovErrorSlot slot;
    return slot;
}
inline void routeThreadErrors() {
    threadErrorSlot() = {};
    tov::error::setExtensionSlotLookup([](uint32_t id) -> tovErrorSlot * {
        return id == tov::thread::kExtensionId ? &threadErrorSlot() : nullptr;
    });
}
// The last Thread error, cleared.
inline ErrorPair takeThreadError() {
    ErrorPair pair{threadErrorSlot().code, threadErrorSlot().priority};
    threadErrorSlot() = {};
    return pair;
}
inline std::ostream &operator<<(std::ostream &out, const ErrorPair &pair) {
    return out << "(" << pair.code << ", " << pair.priority << ")";
}

} // namespace tovtest
