// The UI thread's run loop: posts from any thread, delayed calls, quitting and event sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/runloop/runloop.h"

namespace {

using namespace std::chrono_literals;
namespace runloop = tov::host::runloop;

// The mutex guards both vectors, so entry i and whether it was added on the loop thread stay at
// the same index even when several threads add at once.
struct Log {
    std::mutex mutex;
    std::vector<int> entries;
    std::vector<bool> onLoopThread;
    void add(int entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
        onLoopThread.push_back(runloop::isLoopThread());
    }
};

struct Posted {
    Log *log;
    int entry;
};
// Adapts the void* context the run loop hands back to a call into a Log entry; the Posted it
// points to must still exist when the call runs.
void logEntry(void *context) {
    auto *posted = static_cast<Posted *>(context);
    posted->log->add(posted->entry);
}
// finish posts this last, so the calls queued before it run before the loop stops.
void quitLoop(void *) {
    runloop::quit();
}

// Runs the loop on its own thread until the test ends it.
class RunLoop : public ::testing::Test {
  protected:
    void start() {
        loop_ = std::thread([] { runloop::run(); });
    }
    void finish() {
        runloop::post(quitLoop, nullptr);
        loop_.join();
    }
    std::thread loop_;
};

TEST_F(RunLoop, PostsFromManyThreadsAllRunOnTheLoopThreadInPostingOrder) {
    constexpr int kThreads = 4, kPosts = 500;
    Log log;
    // Thread t owns slots t*500 to t*500+499, so posters never share an element, and each entry
    // encodes its poster and position.
    static std::vector<Posted> posts;
    posts.assign(kThreads * kPosts, {});
    start();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                Posted &p = posts[t * kPosts + i];
                p = {&log, t * kPosts + i};
                EXPECT_TRUE(runloop::post(logEntry, &p));
            }
        });
    for (std::thread &p : posters)
        p.join();
    finish();

    ASSERT_EQ(log.entries.size(), size_t{kThreads * kPosts});
    std::vector<int> next(kThreads, 0);
    for (size_t i = 0; i < log.entries.size(); ++i) {
        // Entry 1234 decodes to thread 2, position 234, and next[2] must then be 234: posts from
        // different threads may interleave, but each thread's posts keep their order.
        const int thread = log.entries[i] / kPosts;
        EXPECT_EQ(log.entries[i] % kPosts, next[thread]++); // each poster's order is kept
        EXPECT_TRUE(log.onLoopThread[i]);
    }
    EXPECT_FALSE(runloop::isLoopThread());
}

TEST_F(RunLoop, DelayedCallsRunInDueOrderAndNotEarly) {
    Log log;
    Posted late{&log, 30}, early{&log, 10}, middle{&log, 20};
    const auto posted = std::chrono::steady_clock::now();
    // Static, as is the state at 122, because a lambda without captures is needed to convert to
    // the plain function pointer the run loop takes.
    static std::chrono::steady_clock::time_point lastRan;
    start();
    runloop::postDelayed(30, logEntry, &late);
    runloop::postDelayed(10, logEntry, &early);
    runloop::postDelayed(20, logEntry, &middle);
    // This has the same delay as late but is posted after it, so it is due no earlier; the
    // expected log still needs entry 30 before this call quits.
    runloop::postDelayed(
        30,
        [](void *) {
            lastRan = std::chrono::steady_clock::now();
            runloop::quit();
        },
        nullptr);
    // No finish here, because the delayed call quits the loop itself.
    loop_.join();
    EXPECT_EQ(log.entries, (std::vector<int>{10, 20, 30}));
    EXPECT_GE(lastRan - posted, 30ms);
}

TEST_F(RunLoop, TasksPostedAfterAQuitWaitForTheNextRun) {
    Log log;
    Posted first{&log, 1}, second{&log, 2};
    // Queued before the loop runs; the quit stops the first run after entry 1 and leaves entry 2
    // for the second run.
    runloop::post(logEntry, &first);
    runloop::post(quitLoop, nullptr);
    runloop::post(logEntry, &second);
    start();
    loop_.join();
    EXPECT_EQ(log.entries, (std::vector<int>{1}));
    start();
    finish();
    EXPECT_EQ(log.entries, (std::vector<int>{1, 2}));
}

TEST_F(RunLoop, AReadableSourceRunsItsHandlerOnTheLoopThread) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    static int readFd;
    static std::atomic<int> bytes{0};
    static std::atomic<bool> onLoop{false};
    readFd = fds[0];
    bytes = 0;
    ASSERT_TRUE(runloop::addSource(
        fds[0],
        [](void *) {
            char buffer[16];
            ssize_t got = read(readFd, buffer, sizeof buffer);
            if (got > 0)
                bytes += static_cast<int>(got);
            onLoop = runloop::isLoopThread();
        },
        nullptr));
    start();
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // A pipe may deliver the three bytes over several reads, so the handler may run more than once
    // before the count reaches 3.
    while (bytes < 3)
        std::this_thread::sleep_for(1ms);
    runloop::removeSource(fds[0]);
    finish();
    EXPECT_TRUE(onLoop.load());
    close(fds[0]);
    close(fds[1]);
}

} // namespace
