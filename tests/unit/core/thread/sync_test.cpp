// Concurrency of the locks: timed waits against a competitor, and the global lock in both kinds,
// across a change of kind and while disabled. Run under ThreadSanitizer as well.
#include <atomic>
#include <chrono>
#include <vector>

#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;
using tov::thread::LockKind;
using tovtest::locked;

class Sync : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        tovGlobalUnlock(); // the game runs
    }
    void TearDown() override {
        tov::thread::setVeneersDisabled(false);
        tov::thread::setFastLock(false);
        tovGlobalLock();
        tovThreadMainAppThreadDone();
        CoreRuntime::TearDown();
    }
};

// Every wake-up that finds the count taken (a competitor won it) sends the waiter back to the
// same deadline, never to a fresh timeout: here the competitor wins every millisecond.
namespace competitor {
std::atomic<int64_t> nowNs{0};
std::atomic<int> wakeUps{0};
void now(timespec *out) {
    int64_t ns = nowNs.load();
    *out = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
int wokenEveryMillisecond(pthread_cond_t *, pthread_mutex_t *, const timespec *deadline) {
    if (++wakeUps > 1000)
        return EINVAL; // a waiter that never times out: give up
    int64_t ns = nowNs += 1000000;
    return ns >= deadline->tv_sec * 1000000000 + deadline->tv_nsec ? ETIMEDOUT : 0;
}
const tov::thread::TimedWaitFunctions kWaits = {now, wokenEveryMillisecond};
} // namespace competitor

TEST_F(Sync, TimedWaitsKeepTheirFirstDeadlineWhileACompetitorTakesEveryPost) {
    struct Case {
        const char *kind;
        int32_t (*create)();
        tovResult (*wait)(int32_t handle, int32_t timeoutMs);
    };
    const Case cases[] = {
        {"semaphore", [] { return tovThreadSemCreate(0); }, tovThreadSemWait},
        {"lock",
         [] {
             int32_t lock = tovThreadLockCreate();
             tovThreadLockAcquire(lock, -1); // held by the loader thread
             return lock;
         },
         tovThreadLockAcquire},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const int32_t handle = locked(c.create);
        tov::error::clearGlobal();
        competitor::wakeUps = 0;
        tov::thread::setTimedWaitFunctions(&competitor::kWaits);
        tovResult result = TOV_RESULT_SUCCESS;
        std::thread waiter([&] { result = c.wait(handle, 100); }); // no record: global triple
        waiter.join();
        tov::thread::setTimedWaitFunctions(nullptr);
        EXPECT_EQ(result, TOV_RESULT_ERROR);
        const tov::error::GlobalError error = tov::error::peekGlobal();
        EXPECT_EQ(static_cast<uint32_t>(error.id), tov::thread::kExtensionId);
        EXPECT_EQ(error.code, 1000);
        EXPECT_EQ(error.priority, 0);
        EXPECT_EQ(competitor::wakeUps.load(), 100);
    }
}

void countUnderTheGlobalLock(int threads, int rounds, long *counter) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([=] {
            for (int i = 0; i < rounds; ++i) {
                tovGlobalLock();
                ++*counter;
                tovGlobalUnlock();
            }
        });
    for (std::thread &w : workers)
        w.join();
}

TEST_F(Sync, BothKindsOfTheGlobalLockGiveExactTotals) {
    struct Case {
        const char *kind;
        bool fast;
        LockKind expected;
    };
    const Case cases[] = {{"mutex", false, LockKind::Mutex}, {"word", true, LockKind::Word}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        tov::thread::setFastLock(c.fast);
        EXPECT_EQ(tov::thread::globalLockKind(), c.expected);
        long counter = 0;
        countUnderTheGlobalLock(4, 20000, &counter);
        EXPECT_EQ(counter, 4 * 20000);
        EXPECT_EQ(tov::thread::globalLockWord().load(), 0u);
    }
}

TEST_F(Sync, TheWordLockWakesTheThreadThatLost) {
    tov::thread::setFastLock(true);
    tovGlobalLock();
    std::atomic<bool> inside{false};
    std::thread loser([&] {
        tovGlobalLock();
        inside = true;
        tovGlobalUnlock();
    });
    while (tov::thread::globalLockWord().load() != 2) // the loser announced itself and sleeps
        std::this_thread::yield();
    EXPECT_FALSE(inside.load());
    tovGlobalUnlock();
    loser.join();
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(tov::thread::globalLockWord().load(), 0u);
}

// The kind may be chosen while the lock is held: the holder releases what it took, and a
// thread that waited on the old kind ends up holding the new one.
TEST_F(Sync, TheKindChangesOnlyWhileNobodyHoldsTheLock) {
    tovGlobalLock();
    std::atomic<bool> waiting{false};
    std::atomic<bool> sawWordLock{false};
    std::thread waiter([&] {
        waiting = true;
        tovGlobalLock();
        sawWordLock = tov::thread::globalLockKind() == LockKind::Word &&
                      tov::thread::globalLockWord().load() != 0;
        tovGlobalUnlock();
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(5ms); // let it block on the mutex
    tov::thread::setFastLock(true);
    EXPECT_EQ(tov::thread::globalLockKind(), LockKind::Mutex); // still held
    tovGlobalUnlock();
    waiter.join();
    EXPECT_TRUE(sawWordLock.load());

    // Switching back and forth while others contend keeps the totals exact.
    long counter = 0;
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (bool fast = false; !done; fast = !fast) {
            tov::thread::setFastLock(fast);
            std::this_thread::yield();
        }
    });
    countUnderTheGlobalLock(3, 20000, &counter);
    done = true;
    switcher.join();
    EXPECT_EQ(counter, 3 * 20000);
}

TEST_F(Sync, WithVeneersDisabledTheGlobalLockDoesNothing) {
    tov::thread::setVeneersDisabled(true);
    EXPECT_EQ(tov::thread::globalLockKind(), LockKind::None);
    std::atomic<int> inside{0};
    auto enter = [&] {
        tovGlobalLock();
        ++inside;
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (inside < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(inside.load(), 2); // both are inside at once
        tovGlobalUnlock();
    };
    std::thread first(enter), second(enter);
    first.join();
    second.join();
    tov::thread::setVeneersDisabled(false);
    EXPECT_EQ(tov::thread::globalLockKind(), LockKind::Mutex);
}

// A destroy racing the entries that run without the global lock: threads blocked on the handle
// wake with an error, others get their result or an error, and none reaches a freed semaphore.
TEST_F(Sync, DestroyRacingWaitsAndPostsLeavesEveryoneAnAnswer) {
    struct Case {
        const char *kind;
        int32_t (*create)();
        tovResult (*destroy)(int32_t handle);
        tovResult (*block)(int32_t handle); // waits until the handle goes (or a post comes)
        tovResult (*touch)(int32_t handle); // never waits
    };
    const Case cases[] = {
        {"semaphore", [] { return tovThreadSemCreate(0); }, tovThreadSemDestroy,
         [](int32_t h) { return tovThreadSemWait(h, -1); }, tovThreadSemPost},
        {"lock",
         [] {
             int32_t lock = tovThreadLockCreate();
             tovThreadLockAcquire(lock, -1); // held by the loader thread: the others wait
             return lock;
         },
         tovThreadLockDestroy, [](int32_t h) { return tovThreadLockAcquire(h, -1); },
         [](int32_t h) { return tovThreadLockAcquire(h, 0); }},
    };
    constexpr int kBlockers = 2, kRounds = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        for (int round = 0; round < kRounds; ++round) {
            const int32_t handle = locked(c.create);
            ASSERT_NE(handle, 0);
            std::atomic<int> entered{0};
            std::atomic<bool> destroyed{false};
            std::atomic<int> refusedAfterDestroy{0};
            std::vector<std::thread> threads;
            for (int b = 0; b < kBlockers; ++b)
                threads.emplace_back([&] {
                    ++entered;
                    while (c.block(handle) == TOV_RESULT_SUCCESS) {
                    }
                });
            threads.emplace_back([&] {
                ++entered;
                while (!destroyed)
                    c.touch(handle);
                if (c.touch(handle) == TOV_RESULT_ERROR)
                    ++refusedAfterDestroy;
            });
            while (entered < kBlockers + 1)
                std::this_thread::yield();
            for (int spin = round % 8; spin > 0; --spin)
                std::this_thread::yield();
            EXPECT_EQ(locked([&] { return c.destroy(handle); }), TOV_RESULT_SUCCESS);
            destroyed = true;
            for (std::thread &t : threads)
                t.join();
            EXPECT_EQ(refusedAfterDestroy.load(), 1);
            if (HasFailure())
                return;
        }
    }
}

TEST(GlobalLockBeforeStart, LockAndUnlockDoNothing) {
    EXPECT_EQ(tov::thread::globalLockKind(), LockKind::None);
    tovGlobalLock();
    tovGlobalLock(); // not taken, so no deadlock
    tovGlobalUnlock();
    tovGlobalUnlock();
}

} // namespace
