// Application threads of the tovThread extension: handles, exit values, cleanup, the error
// table, numbered locks and semaphores, queued calls, the end of the game and suspension.
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "debug/debug_module.h"
#include "ext/ext.h"
#include "fibre/fibre.h"
#include "host/dialog/dialog.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"
#include "thread/thread_globals.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;
using tovtest::ErrorPair;
using tovtest::locked;
using tovtest::takeThreadError;

// The game runs: the loader thread has released the global lock, and test code calls the
// extension as game code does, through the locking of the veneers.
class Threads : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        tovtest::routeThreadErrors();
        tovGlobalUnlock();
    }
    void TearDown() override {
        endGame();
        CoreRuntime::TearDown();
    }
    // The game's main function has returned: every application thread is cancelled and waited
    // for, and the loader thread holds the global lock again.
    void endGame() {
        if (gameEnded_)
            return;
        gameEnded_ = true;
        tovGlobalLock();
        tovThreadMainAppThreadDone();
    }
    static int32_t create(tovThreadFunction function, void *userData = nullptr,
                          tovThreadCleanupFunction cleanup = nullptr) {
        return locked([&] { return tovThreadCreate(function, userData, cleanup, 0, nullptr); });
    }
    static tovResult join(int32_t handle, int32_t *value = nullptr) {
        return locked([&] { return tovThreadJoin(handle, value); });
    }
    static void *word(intptr_t value) { return reinterpret_cast<void *>(value); }
    static int32_t handleIn(void *userData) {
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(userData));
    }
    static bool finished(int32_t handle) {
        _tovThread *record = tov::thread::threadFromHandle(handle);
        return record && record->finished.load();
    }

  private:
    bool gameEnded_ = false;
};

// Waits on the semaphore handle it is given, then answers its own handle.
int32_t waitThenAnswerHandle(void *gate) {
    tovThreadSemWait(static_cast<int32_t>(reinterpret_cast<intptr_t>(gate)), -1);
    return tovThreadGetCurrent();
}

TEST_F(Threads, HandlesAreHandedOutRoundRobinFromTheLoaderThreadOn) {
    EXPECT_EQ(tovThreadGetCurrent(), 4000);
    std::thread ui([] { EXPECT_EQ(tovThreadGetCurrent(), 0); });
    ui.join();

    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    std::vector<int32_t> handles = {create(waitThenAnswerHandle, word(gate)),
                                    create(waitThenAnswerHandle, word(gate))};
    EXPECT_EQ(handles[0], 4001);
    EXPECT_EQ(handles[1], 4002);
    tovThreadSemPost(gate);
    tovThreadSemPost(gate);
    int32_t value = 0;
    ASSERT_EQ(join(handles[0], &value), TOV_RESULT_SUCCESS);
    EXPECT_EQ(value, 4001);
    ASSERT_EQ(join(handles[1], &value), TOV_RESULT_SUCCESS);
    handles.clear();

    // Freed slots are reused only after the counter has gone round; when every slot is
    // taken, creation fails without an error.
    EXPECT_EQ(create(waitThenAnswerHandle, word(gate)), 4003);
    handles.push_back(4003);
    int32_t handle;
    while ((handle = create(waitThenAnswerHandle, word(gate))) != 0)
        handles.push_back(handle);
    ASSERT_EQ(handles.size(), size_t{TOV_HANDLE_THREAD_COUNT - 1});
    EXPECT_EQ(handles[handles.size() - 2], 4001); // the freed slots come round last
    EXPECT_EQ(handles.back(), 4002);
    EXPECT_EQ(takeThreadError(), (ErrorPair{0, 0}));
    EXPECT_EQ(tovThreadCount(), TOV_HANDLE_THREAD_COUNT);

    for (size_t i = 0; i < handles.size(); ++i)
        tovThreadSemPost(gate);
    for (int32_t h : handles) {
        ASSERT_EQ(join(h, &value), TOV_RESULT_SUCCESS);
        EXPECT_EQ(value, h);
    }
    EXPECT_EQ(tovThreadCount(), 1);
}

std::atomic<int> g_cleanups{0};
void countCleanup() {
    ++g_cleanups;
}

TEST_F(Threads, ExitValueAndASingleCleanupForEveryWayOut) {
    struct Case {
        const char *way;
        tovThreadFunction function;
        bool cancel;
        int32_t exitValue;
    };
    const Case cases[] = {
        {"return", [](void *) -> int32_t { return 7; }, false, 7},
        {"tovThreadExit",
         [](void *) -> int32_t {
             locked([] {
                 tovThreadExit(7);
                 return 0;
             });
             return 99; // never reached
         },
         false, 7},
        {"cancellation",
         [](void *) -> int32_t {
             for (;;) {
                 tovtest::loaderCallPoint();
                 std::this_thread::sleep_for(1ms);
             }
         },
         true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.way);
        g_cleanups = 0;
        int32_t handle = create(c.function, nullptr, countCleanup);
        ASSERT_NE(handle, 0);
        if (c.cancel) {
            EXPECT_EQ(locked([&] { return tovThreadCancel(handle); }), TOV_RESULT_SUCCESS);
        }
        int32_t value = -1;
        ASSERT_EQ(join(handle, &value), TOV_RESULT_SUCCESS);
        EXPECT_EQ(value, c.exitValue);
        EXPECT_EQ(g_cleanups.load(), 1);
    }
    EXPECT_EQ(tovThreadCount(), 1);
}

TEST_F(Threads, JoinDetachCancelAndHandleErrors) {
    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    const int32_t lock = locked([] { return tovThreadLockCreate(); });
    const int32_t live = create(waitThenAnswerHandle, word(gate));
    ASSERT_NE(live, 0);
    auto queued = [](void *, void *) -> int32_t { return 0; };

    struct Case {
        const char *operation;
        std::function<tovResult()> call;
        ErrorPair error;
    };
    const Case cases[] = {
        {"join below the range", [] { return join(3999); }, {1, 2}},
        {"join a free slot", [] { return join(4000 + TOV_HANDLE_THREAD_COUNT - 1); }, {1, 2}},
        {"detach above the range",
         [] { return locked([] { return tovThreadDetach(9999); }); },
         {1, 2}},
        {"cancel a negative handle",
         [] { return locked([] { return tovThreadCancel(-1); }); },
         {1, 2}},
        {"enqueue on a free slot",
         [&] { return locked([&] { return tovThreadEnqueueCallback(4100, queued, nullptr); }); },
         {1, 2}},
        {"lock acquire on a free slot",
         [] { return tovThreadLockAcquire(5000 + 4095, 0); },
         {1, 2}},
        {"lock release on a semaphore handle", [] { return tovThreadLockRelease(9096); }, {1, 2}},
        {"semaphore wait beyond the range", [] { return tovThreadSemWait(10096, 0); }, {1, 2}},
        {"semaphore post on a lock handle", [] { return tovThreadSemPost(5000); }, {1, 2}},
        {"join the detached loader thread", [] { return join(4000); }, {1, 1}},
        {"detach the detached loader thread",
         [] { return locked([] { return tovThreadDetach(4000); }); },
         {1, 1}},
        {"cancel oneself", [] { return locked([] { return tovThreadCancel(4000); }); }, {1, 1}},
        {"enqueue a null function",
         [] { return locked([] { return tovThreadEnqueueCallback(4000, nullptr, nullptr); }); },
         {1, 1}},
        {"semaphore with a negative count",
         [] { return locked([] { return tovThreadSemCreate(-1) == 0 ? 1 : 0; }); },
         {1, 1}},
        {"cancel", [&] { return locked([&] { return tovThreadCancel(live); }); }, {0, 0}},
        {"cancel again", [&] { return locked([&] { return tovThreadCancel(live); }); }, {3, 1}},
        {"lock acquire", [&] { return tovThreadLockAcquire(lock, -1); }, {0, 0}},
        {"lock acquire by the owner", [&] { return tovThreadLockAcquire(lock, -1); }, {1001, 1}},
        {"lock release", [&] { return tovThreadLockRelease(lock); }, {0, 0}},
        {"lock release when free", [&] { return tovThreadLockRelease(lock); }, {1001, 1}},
        {"semaphore wait without waiting", [&] { return tovThreadSemWait(gate, 0); }, {1000, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        takeThreadError();
        EXPECT_EQ(c.call(), c.error.code == 0 ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR);
        EXPECT_EQ(takeThreadError(), c.error);
    }
    tovThreadSemPost(gate);
    EXPECT_EQ(join(live), TOV_RESULT_SUCCESS);
}

// A stack size the game asks for is raised to whole pages, as the default is, so that the
// loader's own frames on the game's fibre always fit; a stack of the game's own memory can't grow,
// so one below a page is refused with Thread error (1, 1), as a size below 0 is.
TEST_F(Threads, AThreadsStackIsWholePagesOrItIsRefused) {
    alignas(16) static uint8_t given[2 * 4096];
    const struct {
        int32_t size;
        bool given;
        intptr_t stack; // the fibre's, or 0: refused
    } cases[] = {
        {1, false, 4096},    {256, false, 4096},  {300, false, 4096}, {1000, false, 4096},
        {4096, false, 4096}, {4097, false, 8192}, {-1, false, 0},     {INT32_MIN, false, 0},
        {256, true, 0},      {4095, true, 0},     {4096, true, 4096}, {5000, true, 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.given ? " given" : ""));
        const int32_t handle = locked([&] {
            return tovThreadCreate(
                [](void *) -> int32_t {
                    return static_cast<int32_t>(tovFibreGetCurrent()->stackSize);
                },
                nullptr, nullptr, c.size, c.given ? given : nullptr);
        });
        if (c.stack == 0) {
            EXPECT_EQ(handle, 0);
            EXPECT_EQ(takeThreadError(), (ErrorPair{1, 1}));
            EXPECT_EQ(tovThreadCount(), 1);
            continue;
        }
        ASSERT_NE(handle, 0);
        int32_t stack = 0;
        EXPECT_EQ(join(handle, &stack), TOV_RESULT_SUCCESS);
        EXPECT_EQ(stack, c.stack);
    }
}

// A thread of stack size 0 runs on a fibre of SysStackSize raised to whole pages, as the game's
// own fibre does, so that a setting below a page still gives a stack the loader's calls fit in;
// one of 0 is no stack: it is named, and the default taken instead.
TEST_F(Threads, AThreadOfStackSizeZeroTakesSysStackSizeInWholePages) {
    const struct {
        const char *setting;
        intptr_t stack;
        const char *said;
    } cases[] = {
        {"0", 32768, "SysStackSize=0 is not a size (1 to 2147483647): 32768 is used\n"},
        {"1", 4096, ""},
        {"512", 4096, ""},
        {"4095", 4096, ""},
        {"4097", 8192, ""},
    };
    ASSERT_EQ(tovConfigInit(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(tovConfigSetString("TOV", "SysStackSize", c.setting, 1), 0);
        ::testing::internal::CaptureStderr();
        const int32_t handle = create([](void *) -> int32_t {
            return static_cast<int32_t>(tovFibreGetCurrent()->stackSize);
        });
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(handle, 0);
        int32_t stack = 0;
        EXPECT_EQ(join(handle, &stack), TOV_RESULT_SUCCESS);
        EXPECT_EQ(stack, c.stack);
        EXPECT_EQ(said, c.said);
    }
    tovConfigTerminate();
}

// The OS refuses every block as large as a game stack of kHugeStack bytes, and the next block a
// thread asks for once it has set t_refuseNextBlock.
constexpr int32_t kHugeStack = 64 << 20;
thread_local bool t_refuseNextBlock = false;
void *refuseHuge(size_t bytes) {
    if (std::exchange(t_refuseNextBlock, false))
        return nullptr;
    return bytes >= size_t{kHugeStack} ? nullptr : tov::memory::systemAllocator().allocate(bytes);
}
void *refuseHugeZeroed(size_t bytes) {
    return bytes >= size_t{kHugeStack} ? nullptr
                                       : tov::memory::systemAllocator().allocateZeroed(bytes);
}

// While it lives, the OS refuses game stacks of kHugeStack bytes, and errors are shown in
// dialogs the player answers late (or, quiet, not shown at all), from the UI thread.
class RefusedStacks {
  public:
    explicit RefusedStacks(bool quiet) {
        allocator_.allocate = refuseHuge;
        allocator_.allocateZeroed = refuseHugeZeroed;
        tov::memory::setOsAllocator(&allocator_);
        if (quiet)
            tov::memory::setMessageSink([](const char *) {});
        tovDebugInit(); // errors are shown
        tov::host::setDialogService(&dialogs);
    }
    ~RefusedStacks() {
        ui_.stop();
        tov::host::setDialogService(nullptr);
        tov::memory::setOsAllocator(nullptr);
        tov::memory::setMessageSink(nullptr);
        tov::memory::clearOutOfMemory();
    }
    tovtest::SlowDialogs dialogs{100ms};

  private:
    tov::memory::OsAllocator allocator_ = tov::memory::systemAllocator();
    tovtest::UiThread ui_;
};

TEST_F(Threads, AThreadWhoseStackCannotBeAllocatedStillFinishes) {
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "the message kept quiet" : "the messages shown");
        RefusedStacks refused(quiet);
        static std::atomic<bool> ran{false};
        ran = false;
        const int32_t handle = locked([] {
            return tovThreadCreate(
                [](void *) -> int32_t {
                    ran = true;
                    return 1;
                },
                nullptr, nullptr, kHugeStack, nullptr);
        });
        ASSERT_NE(handle, 0);
        // Finished without running, so the end of the game does not wait for it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!finished(handle) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(finished(handle));
        EXPECT_FALSE(ran.load());
        int32_t value = -1;
        EXPECT_EQ(join(handle, &value), TOV_RESULT_SUCCESS);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(tovThreadCount(), 1);
        // The allocation's message and the fibre's.
        EXPECT_EQ(refused.dialogs.shown.load(), quiet ? 1 : 2);
    }
}

// A creation whose own bookkeeping block is refused shows its message while the player takes his
// time; the message's wait yields the global lock, and a thread that creates and joins threads
// meanwhile is not held up behind the thread table.
TEST_F(Threads, ARefusedCreationKeepsOtherCreationsGoing) {
    RefusedStacks refused(false);
    std::atomic<bool> refusedDone{false};
    std::thread other([&] {
        while (!refusedDone.load())
            EXPECT_EQ(join(create([](void *) -> int32_t { return 0; })), TOV_RESULT_SUCCESS);
    });
    const int32_t handle = locked([] {
        t_refuseNextBlock = true;
        return tovThreadCreate([](void *) -> int32_t { return 0; }, nullptr, nullptr, 0, nullptr);
    });
    refusedDone = true;
    other.join();
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(refused.dialogs.shown.load(), 1);
    EXPECT_EQ(tovThreadCount(), 1);
}

// The loader thread starts the game's entry without the global lock, as the execute loop does:
// when its stack is refused, the messages are shown and answered, and the thread is back
// without the lock.
TEST_F(Threads, AGameEntryWhoseStackIsRefusedLeavesTheLoaderThreadWithoutTheLock) {
    RefusedStacks refused(false);
    int32_t result = -1;
    EXPECT_FALSE(tov::stackswitch::runOnNewFibre(
        reinterpret_cast<void *>(+[](void *) -> int32_t { return 1; }), nullptr, kHugeStack,
        nullptr, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(refused.dialogs.shown.load(), 2);
    EXPECT_FALSE(tovtest::holdsTheLockAsOthersSeeIt(2000));
}

// A game thread raises an error, holding the global lock or not, cancelled or not, and the
// player answers late. While it waits for the answer the thread holds no global lock (another
// thread takes it meanwhile) and does not spin (its CPU time stays well under the wait's wall
// time); it has the lock afterwards exactly when it had it before.
struct LateError {
    bool cancelled, held;
    std::atomic<bool> raising{false}, returned{false};
    int32_t action = -1;
    std::chrono::nanoseconds cpu{}, wall{};
    bool heldAfter = false;
};

int32_t raiseLateError(void *userData) {
    auto &e = *static_cast<LateError *>(userData);
    while (e.cancelled && !tov::thread::cancellationRequested())
        std::this_thread::sleep_for(1ms);
    if (e.held)
        tovGlobalLock();
    e.raising = true;
    const auto cpu = tovtest::threadCpuTime();
    const auto wall = std::chrono::steady_clock::now();
    e.action = tovDebugErrorShow(0, "late answer");
    e.cpu = tovtest::threadCpuTime() - cpu;
    e.wall = std::chrono::steady_clock::now() - wall;
    e.returned = true;
    e.heldAfter = tov::thread::holdsGlobalLock();
    if (e.heldAfter)
        tovGlobalUnlock();
    return 0;
}

// The limit on waits that end only when the test has seen what it waits for: it bounds a hang.
constexpr int kHangGuardMs = 20000;

TEST_F(Threads, AnErrorsWaitForTheAnswerHoldsNoGlobalLockAndDoesNotSpin) {
    for (bool cancelled : {true, false}) {
        for (bool held : {false, true}) {
            SCOPED_TRACE(testing::Message() << (cancelled ? "cancelled" : "not cancelled")
                                            << (held ? ", holding the lock" : ", without it"));
            tovDebugInit(); // errors are shown
            // Answered by the test, once another thread has had the lock and a while has passed.
            tovtest::SlowDialogs dialogs{std::chrono::milliseconds(kHangGuardMs)};
            tov::host::setDialogService(&dialogs);
            tovtest::UiThread ui;
            LateError e{cancelled, held};
            const int32_t handle = create(raiseLateError, &e);
            ASSERT_NE(handle, 0);
            if (cancelled) {
                EXPECT_EQ(locked([&] { return tovThreadCancel(handle); }), TOV_RESULT_SUCCESS);
            }
            while (dialogs.opened.load() == 0)
                std::this_thread::sleep_for(1ms);
            std::thread other;
            EXPECT_TRUE(tovtest::otherThreadGetsTheLock(kHangGuardMs, other)) << "during the wait";
            other.join();
            // What the wait costs shows against its length.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(e.returned.load()) << "it did not wait for the answer";
            dialogs.answer();
            EXPECT_EQ(join(handle), TOV_RESULT_SUCCESS);
            ui.stop();
            tov::host::setDialogService(nullptr);
            EXPECT_EQ(e.action, TOV_DEBUG_ACTION_CONTINUE);
            EXPECT_LT(e.cpu * 4, e.wall) << "CPU " << e.cpu.count() << " ns";
            EXPECT_EQ(e.heldAfter, held);
        }
    }
}

// A cancelled game thread sleeps inside a loader call (as a pick waits for its picker): its yields
// end at once, yet the sleep lasts its time, by the loader's clock, without the global lock and
// without spinning. Here the clock stands still until the test moves it.
struct CancelledSleep {
    std::atomic<bool> sleeping{false}, returned{false};
    std::chrono::nanoseconds cpu{}, wall{};
};

std::atomic<uint64_t> g_loaderMs{1000};

int32_t sleepWhenCancelled(void *userData) {
    auto &s = *static_cast<CancelledSleep *>(userData);
    while (!tov::thread::cancellationRequested())
        std::this_thread::sleep_for(1ms);
    tovGlobalLock();
    s.sleeping = true;
    const auto cpu = tovtest::threadCpuTime();
    const auto wall = std::chrono::steady_clock::now();
    tovDeviceSleep(800);
    s.cpu = tovtest::threadCpuTime() - cpu;
    s.wall = std::chrono::steady_clock::now() - wall;
    s.returned = true;
    tovGlobalUnlock();
    return 0;
}

TEST_F(Threads, ASleepOnACancelledThreadHoldsNoGlobalLockAndDoesNotSpin) {
    tov::device::timerFunctions().now = [] { return g_loaderMs.load(); };
    CancelledSleep s;
    const int32_t handle = create(sleepWhenCancelled, &s);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(locked([&] { return tovThreadCancel(handle); }), TOV_RESULT_SUCCESS);
    while (!s.sleeping.load())
        std::this_thread::sleep_for(1ms);
    std::thread other;
    EXPECT_TRUE(tovtest::otherThreadGetsTheLock(kHangGuardMs, other)) << "during the sleep";
    other.join();
    g_loaderMs += 799;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.returned.load()) << "it did not sleep its time";
    g_loaderMs += 1;
    EXPECT_EQ(join(handle), TOV_RESULT_SUCCESS);
    EXPECT_TRUE(s.returned.load());
    EXPECT_LT(s.cpu * 4, s.wall) << "CPU " << s.cpu.count() << " ns";
}

TEST_F(Threads, DetachingAFinishedThreadReapsIt) {
    const int32_t handle = create([](void *) -> int32_t { return 3; });
    while (!finished(handle))
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(tovThreadCount(), 2);
    EXPECT_EQ(locked([&] { return tovThreadDetach(handle); }), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovThreadCount(), 1);
    EXPECT_EQ(join(handle), TOV_RESULT_ERROR);
    EXPECT_EQ(takeThreadError(), (ErrorPair{1, 2}));
}

// What a thread's join of itself gave, and whether it returned at all.
struct SelfJoin {
    std::atomic<int32_t> handle{0};
    std::atomic<tovResult> result{TOV_RESULT_SUCCESS};
    std::atomic<bool> returned{false};
};
SelfJoin *g_selfJoin = nullptr;

// A thread joining itself can never see itself finish: the join fails at once, as a platform
// join that would deadlock does (Thread error 9), and the thread goes on to be joined as any other.
TEST_F(Threads, AThreadJoiningItselfFailsAtOnce) {
    SelfJoin self;
    g_selfJoin = &self;
    const int32_t handle = create([](void *) -> int32_t {
        const int32_t me = tovThreadGetCurrent();
        g_selfJoin->result = locked([&] { return tovThreadJoin(me, nullptr); });
        g_selfJoin->returned = true;
        return 5;
    });
    ASSERT_NE(handle, 0);
    // Either the join returns, or the thread waits in it (its record marked as joined and the
    // thread counting as waiting) and never will.
    _tovThread *record = tov::thread::threadFromHandle(handle);
    while (!self.returned.load() && !(record->joining.load() && record->suspended.load()))
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(self.returned.load()) << "the thread waits for its own finish";
    EXPECT_EQ(self.result.load(), TOV_RESULT_ERROR);
    EXPECT_EQ(takeThreadError(), (ErrorPair{9, 1}));
    int32_t value = 0;
    EXPECT_EQ(join(handle, &value), TOV_RESULT_SUCCESS);
    EXPECT_EQ(value, 5);
    g_selfJoin = nullptr;
}

TEST_F(Threads, DetachedThreadsAreReapedByTheNextCreation) {
    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    const int32_t handle = create(waitThenAnswerHandle, word(gate));
    EXPECT_EQ(locked([&] { return tovThreadDetach(handle); }), TOV_RESULT_SUCCESS);
    tovThreadSemPost(gate);
    // A detached thread leaves the count as the last step of finishing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tovThreadCount() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(tovThreadCount(), 1);
    EXPECT_TRUE(finished(handle));
    const int32_t next = create([](void *) -> int32_t { return 0; });
    EXPECT_EQ(tov::thread::threadFromHandle(handle), nullptr);
    EXPECT_EQ(join(next), TOV_RESULT_SUCCESS);
}

TEST_F(Threads, ALockIsOwnedByOneThreadAtATime) {
    const int32_t lock = locked([] { return tovThreadLockCreate(); });
    ASSERT_GE(lock, 5000);
    ASSERT_EQ(tovThreadLockAcquire(lock, -1), TOV_RESULT_SUCCESS);

    // Another thread can neither release it nor take it without waiting.
    const int32_t other = create(
        [](void *l) -> int32_t {
            int32_t handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(l));
            int32_t release = tovThreadLockRelease(handle);
            ErrorPair releaseError = takeThreadError();
            int32_t acquire = tovThreadLockAcquire(handle, 0);
            ErrorPair acquireError = takeThreadError();
            return release == 1 && releaseError == ErrorPair{1001, 1} && acquire == 1 &&
                   acquireError == ErrorPair{1000, 0};
        },
        word(lock));
    int32_t value = 0;
    ASSERT_EQ(join(other, &value), TOV_RESULT_SUCCESS);
    EXPECT_EQ(value, 1);

    EXPECT_EQ(tovThreadLockRelease(lock), TOV_RESULT_SUCCESS);
    EXPECT_EQ(locked([&] { return tovThreadLockDestroy(lock); }), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovThreadLockAcquire(lock, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(takeThreadError(), (ErrorPair{1, 2}));
}

TEST_F(Threads, ADestroyWakesTheThreadWaitingOnTheHandleWithError1) {
    struct Case {
        const char *kind;
        int32_t (*create)();
        tovResult (*destroy)(int32_t handle);
        tovThreadFunction waiter; // answers result * 10000 + code * 10 + priority
    };
    const Case cases[] = {
        {"semaphore wait", [] { return tovThreadSemCreate(0); }, tovThreadSemDestroy,
         [](void *h) -> int32_t {
             int32_t result = tovThreadSemWait(handleIn(h), -1);
             ErrorPair error = takeThreadError();
             return result * 10000 + error.code * 10 + error.priority;
         }},
        {"lock acquire",
         [] {
             int32_t lock = tovThreadLockCreate();
             tovThreadLockAcquire(lock, -1);
             return lock;
         },
         tovThreadLockDestroy,
         [](void *h) -> int32_t {
             int32_t result = tovThreadLockAcquire(handleIn(h), -1);
             ErrorPair error = takeThreadError();
             return result * 10000 + error.code * 10 + error.priority;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const int32_t handle = locked(c.create);
        const int32_t waiter = create(c.waiter, word(handle));
        std::this_thread::sleep_for(20ms); // most likely asleep in its wait by now
        EXPECT_EQ(locked([&] { return c.destroy(handle); }), TOV_RESULT_SUCCESS);
        int32_t value = 0;
        ASSERT_EQ(join(waiter, &value), TOV_RESULT_SUCCESS);
        EXPECT_EQ(value, 10000 + 12);
    }
}

TEST_F(Threads, SemaphoresCountPostsAndWaits) {
    const int32_t semaphore = locked([] { return tovThreadSemCreate(2); });
    ASSERT_GE(semaphore, 6000);
    const int32_t full = locked([] { return tovThreadSemCreate(INT32_MAX); });
    ASSERT_GE(full, 6000);
    struct Step {
        const char *operation;
        int32_t handle;
        tovResult (*call)(int32_t);
        tovResult result;
        int32_t valueAfter;
        ErrorPair error;
    };
    const Step steps[] = {
        {"wait", semaphore, [](int32_t h) { return tovThreadSemWait(h, 0); }, 0, 1, {0, 0}},
        {"wait", semaphore, [](int32_t h) { return tovThreadSemWait(h, 10); }, 0, 0, {0, 0}},
        {"wait on zero",
         semaphore,
         [](int32_t h) { return tovThreadSemWait(h, 0); },
         1,
         0,
         {1000, 0}},
        {"post", semaphore, [](int32_t h) { return tovThreadSemPost(h); }, 0, 1, {0, 0}},
        {"post", semaphore, [](int32_t h) { return tovThreadSemPost(h); }, 0, 2, {0, 0}},
        {"wait", semaphore, [](int32_t h) { return tovThreadSemWait(h, -1); }, 0, 1, {0, 0}},
        // At the top of its count a post is refused and the count stays.
        {"post at the top",
         full,
         [](int32_t h) { return tovThreadSemPost(h); },
         1,
         INT32_MAX,
         {1, 1}},
        {"wait below the top",
         full,
         [](int32_t h) { return tovThreadSemWait(h, 0); },
         0,
         INT32_MAX - 1,
         {0, 0}},
        {"post back to the top",
         full,
         [](int32_t h) { return tovThreadSemPost(h); },
         0,
         INT32_MAX,
         {0, 0}},
    };
    takeThreadError();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.operation);
        EXPECT_EQ(step.call(step.handle), step.result);
        EXPECT_EQ(takeThreadError(), step.error);
        int32_t value = -1;
        EXPECT_EQ(tovThreadSemGetValue(step.handle, &value), TOV_RESULT_SUCCESS);
        EXPECT_EQ(value, step.valueAfter);
    }
    for (int32_t handle : {semaphore, full})
        EXPECT_EQ(locked([&] { return tovThreadSemDestroy(handle); }), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovThreadSemGetValue(semaphore, nullptr), TOV_RESULT_ERROR);
}

std::atomic<std::thread::id> g_ranOn;
int32_t recordThread(void *, void *) {
    g_ranOn = std::this_thread::get_id();
    return 0;
}

TEST_F(Threads, AnEnqueuedCallRunsOnTheTargetThreadAtItsNextYield) {
    static std::atomic<bool> stop{false};
    static std::atomic<std::thread::id> worker;
    stop = false;
    g_ranOn = std::thread::id();
    const int32_t handle = create([](void *) -> int32_t {
        worker = std::this_thread::get_id();
        while (!stop)
            locked([] { return tovDeviceYield(5); });
        return 0;
    });
    EXPECT_EQ(locked([&] { return tovThreadEnqueueCallback(handle, recordThread, nullptr); }),
              TOV_RESULT_SUCCESS);
    while (g_ranOn.load() == std::thread::id())
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_ranOn.load(), worker.load());
    stop = true;
    EXPECT_EQ(join(handle), TOV_RESULT_SUCCESS);
}

TEST_F(Threads, TheEndOfTheGameCancelsAndWaitsForEveryThread) {
    g_cleanups = 0;
    auto busy = [](void *) -> int32_t {
        for (;;) {
            tovtest::loaderCallPoint();
            std::this_thread::sleep_for(1ms);
        }
    };
    const int32_t first = create(busy, nullptr, countCleanup);
    const int32_t second = create(busy, nullptr, countCleanup);
    EXPECT_EQ(tovThreadCount(), 3);
    endGame();
    EXPECT_EQ(tovThreadCount(), 1);
    EXPECT_EQ(g_cleanups.load(), 2);
    EXPECT_EQ(tov::thread::threadFromHandle(first), nullptr);
    EXPECT_EQ(tov::thread::threadFromHandle(second), nullptr);
}

// The waits of a game that leaves: a lock the loader thread (the game's main) holds, a semaphore
// nobody posts, and the threads in them.
struct Leaving {
    int32_t held = 0, never = 0, waitingForGood = 0;
    std::atomic<int> started{0}, returned{0};
    std::atomic<int32_t> cleanUpsWait{-1}; // what the clean-up's own wait for good gave
    std::atomic<bool> cleanUpWentOn{false};
};
Leaving *g_leaving = nullptr;

int32_t acquireHeldLock(void *) {
    ++g_leaving->started;
    tovThreadLockAcquire(g_leaving->held, TOV_THREAD_WAIT_FOREVER);
    ++g_leaving->returned;
    return 0;
}
int32_t waitOnNeverPosted(void *) {
    ++g_leaving->started;
    tovThreadSemWait(g_leaving->never, TOV_THREAD_WAIT_FOREVER);
    ++g_leaving->returned;
    return 0;
}
int32_t waitAnHourOnNeverPosted(void *) {
    ++g_leaving->started;
    tovThreadSemWait(g_leaving->never, 3600 * 1000);
    ++g_leaving->returned;
    return 0;
}
int32_t joinAThreadWaitingForGood(void *) {
    ++g_leaving->started;
    locked([] { return tovThreadJoin(g_leaving->waitingForGood, nullptr); });
    ++g_leaving->returned;
    return 0;
}
int32_t yieldForGood(void *) {
    ++g_leaving->started;
    for (;;)
        locked([] { return tovDeviceYield(5); });
}
void cleanUpWaitingForGood() {
    g_leaving->cleanUpsWait = tovThreadLockAcquire(g_leaving->held, TOV_THREAD_WAIT_FOREVER);
    g_leaving->cleanUpWentOn = true;
}

// A game leaves (its main function returns) while its threads wait for good, the device paused
// meanwhile: on a lock its main holds, on a semaphore nobody posts (also for an hour), in a join
// of such a thread, and held by the pause itself. Each wait is where its thread ends: the game's
// end waits for them all and returns, every clean-up runs once, and none of the waits returns to
// game code. A clean-up that itself waits for good, on a thread already on its way out, finds its
// wait failed and goes on.
TEST_F(Threads, AGameThatLeavesEndsItsThreadsWhereverTheyWaitForGood) {
    Leaving leaving;
    g_leaving = &leaving;
    g_cleanups = 0;
    leaving.held = locked([] { return tovThreadLockCreate(); });
    ASSERT_EQ(tovThreadLockAcquire(leaving.held, TOV_THREAD_WAIT_FOREVER), TOV_RESULT_SUCCESS);
    leaving.never = locked([] { return tovThreadSemCreate(0); });
    leaving.waitingForGood = create(waitOnNeverPosted, nullptr, countCleanup);
    const tovThreadFunction others[] = {acquireHeldLock, waitAnHourOnNeverPosted,
                                        joinAThreadWaitingForGood, yieldForGood};
    for (tovThreadFunction function : others)
        ASSERT_NE(create(function, nullptr, countCleanup), 0);
    ASSERT_NE(create(waitOnNeverPosted, nullptr, cleanUpWaitingForGood), 0);
    constexpr int kThreads = 6;
    while (leaving.started.load() < kThreads)
        std::this_thread::sleep_for(1ms);
    // Paused: every other thread is held, in its wait or at its next yield.
    tovGlobalLock();
    tovThreadSuspendAllOthers(-1);
    tovGlobalUnlock();

    {
        tovtest::HangGuard guard("the end of a game whose threads wait for good", 60s);
        endGame();
    }
    EXPECT_EQ(tovThreadCount(), 1);
    EXPECT_EQ(leaving.returned.load(), 0);
    EXPECT_EQ(g_cleanups.load(), kThreads - 1);
    EXPECT_TRUE(leaving.cleanUpWentOn.load());
    EXPECT_EQ(leaving.cleanUpsWait.load(), TOV_RESULT_ERROR);
    tovThreadResumeAll();
    EXPECT_EQ(tovThreadLockRelease(leaving.held), TOV_RESULT_SUCCESS);
    g_leaving = nullptr;
}

// Threads that join each other in a ring: each waits until every handle is known, then joins the
// next one, so that none can ever finish by itself.
struct JoinRing {
    int size = 0;
    std::atomic<int32_t> handles[3] = {};
    std::atomic<bool> known{false};
    std::atomic<int> returned{0};
};
JoinRing *g_ring = nullptr;

int32_t joinTheNextInTheRing(void *userData) {
    const auto index = static_cast<int>(reinterpret_cast<intptr_t>(userData));
    while (!g_ring->known.load())
        std::this_thread::sleep_for(1ms);
    locked([&] { return tovThreadJoin(g_ring->handles[(index + 1) % g_ring->size], nullptr); });
    ++g_ring->returned;
    return 0;
}

// A game leaves (its main function returns) while two or three of its threads join each other in
// a ring: a join is where its thread ends as well, though the thread it waits for never finishes.
// The game's end returns, every clean-up runs once and no join returns to game code, nor records
// a Thread error (the slot is the extension's, shared with the game's other threads).
class ThreadsJoiningEachOther : public Threads, public testing::WithParamInterface<int> {};

TEST_P(ThreadsJoiningEachOther, EndWhenTheirGameLeaves) {
    const int size = GetParam();
    JoinRing ring;
    ring.size = size;
    g_ring = &ring;
    g_cleanups = 0;
    for (int i = 0; i < size; ++i)
        ring.handles[i] = create(joinTheNextInTheRing, word(i), countCleanup);
    ring.known = true;
    // Each thread is in its join: its target is marked as joined and it counts as waiting.
    auto inTheirJoins = [&] {
        for (int i = 0; i < size; ++i) {
            _tovThread *record = tov::thread::threadFromHandle(ring.handles[i]);
            if (!record->joining.load() || !record->suspended.load())
                return false;
        }
        return true;
    };
    while (!inTheirJoins())
        std::this_thread::sleep_for(1ms);

    {
        tovtest::HangGuard guard("the end of a game whose threads join each other", 60s);
        endGame();
    }
    EXPECT_EQ(tovThreadCount(), 1);
    EXPECT_EQ(ring.returned.load(), 0);
    EXPECT_EQ(takeThreadError(), (ErrorPair{0, 0}));
    EXPECT_EQ(g_cleanups.load(), size);
    for (int i = 0; i < size; ++i)
        EXPECT_EQ(tov::thread::threadFromHandle(ring.handles[i]), nullptr);
    g_ring = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Rings, ThreadsJoiningEachOther, testing::Values(2, 3));

// What a thread that can't end at its waits asks of a free lock and of a semaphore with a count.
struct WhatIsFree {
    int32_t lock = 0, counted = 0, never = 0;
    std::atomic<int> started{0};
    std::atomic<int32_t> acquired{-1}, released{-1}, waited{-1}, waitedForGood{-1};
};
WhatIsFree *g_free = nullptr;

void takeWhatIsFree() {
    g_free->acquired = tovThreadLockAcquire(g_free->lock, TOV_THREAD_WAIT_FOREVER);
    g_free->released = tovThreadLockRelease(g_free->lock);
    g_free->waited = tovThreadSemWait(g_free->counted, TOV_THREAD_WAIT_FOREVER);
    g_free->waitedForGood = tovThreadSemWait(g_free->never, TOV_THREAD_WAIT_FOREVER);
}

// Once the game leaves, a thread on its way out (its clean-up running) and game code the loader
// calls from its own stack (a file system's close at teardown) can't end at a wait: a wait that
// is served at once still is, a free lock and a semaphore's count are taken; only a wait that
// would block for good fails, so that the end isn't held up.
TEST_F(Threads, AThreadThatCantEndAtItsWaitsStillTakesWhatIsFree) {
    WhatIsFree asked;
    g_free = &asked;
    asked.lock = locked([] { return tovThreadLockCreate(); });
    asked.counted = locked([] { return tovThreadSemCreate(2); });
    asked.never = locked([] { return tovThreadSemCreate(0); });
    ASSERT_NE(create(
                  [](void *) -> int32_t {
                      ++g_free->started;
                      tovThreadSemWait(g_free->never, TOV_THREAD_WAIT_FOREVER);
                      return 0;
                  },
                  nullptr, takeWhatIsFree),
              0);
    while (asked.started.load() == 0)
        std::this_thread::sleep_for(1ms);
    {
        tovtest::HangGuard guard("the end of a game whose clean-up takes what is free", 60s);
        endGame();
    }
    EXPECT_EQ(asked.acquired.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.released.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.waited.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.waitedForGood.load(), TOV_RESULT_ERROR);

    // The game has left: the loader thread runs game code outside its fibre.
    takeThreadError();
    takeWhatIsFree();
    EXPECT_EQ(asked.acquired.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.released.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.waited.load(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(asked.waitedForGood.load(), TOV_RESULT_ERROR);
    EXPECT_EQ(takeThreadError(), (ErrorPair{1000, 0}));
    g_free = nullptr;
}

// A thread whose finish is held by a pause that the loader thread has not joined yet: finished and
// in its slot, its platform thread alive until the pause lets it go (or its game leaves).
int32_t finishHeldByAPause(bool detach) {
    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    const int32_t handle = locked([&] {
        return tovThreadCreate(
            [](void *gate) -> int32_t {
                tovThreadSemWait(static_cast<int32_t>(reinterpret_cast<intptr_t>(gate)),
                                 TOV_THREAD_WAIT_FOREVER);
                return 0;
            },
            reinterpret_cast<void *>(static_cast<intptr_t>(gate)), nullptr, 0, nullptr);
    });
    if (detach)
        locked([&] { return tovThreadDetach(handle); });
    // The loader thread waits for the pause as a thread with pause callbacks: the thread's
    // finish waits with it.
    locked([] {
        return tovDeviceRegister(
            TOV_DEVICE_EVENT_PAUSE, [](void *, void *) -> int32_t { return 0; }, nullptr);
    });
    g_tovDeviceGlobals.suspendRequested.store(1);
    tovThreadSemPost(gate);
    _tovThread *record = tov::thread::threadFromHandle(handle);
    while (!record->finished.load() || !record->suspended.load())
        std::this_thread::sleep_for(1ms);
    g_tovDeviceGlobals.suspendRequested.store(0);
    return handle;
}

// A game thread that starts a thread of `function` (its handle in `started`) and so first reaps a
// finished thread that a pause holds, waiting for that thread's end.
struct StartWhileReaping {
    tovThreadFunction function;
    int32_t starter = 0, reaped = 0;
    std::atomic<bool> starting{false};
    std::atomic<int32_t> started{-1};
};
StartWhileReaping *g_reaping = nullptr;

// Starts the thread of `reaping` and lets it go once a finished thread waits for its reaping;
// returns when the start waits for that thread's end.
void startWhileReaping(StartWhileReaping &reaping) {
    g_reaping = &reaping;
    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    reaping.starter = locked([&] {
        return tovThreadCreate(
            [](void *gate) -> int32_t {
                tovThreadSemWait(static_cast<int32_t>(reinterpret_cast<intptr_t>(gate)),
                                 TOV_THREAD_WAIT_FOREVER);
                g_reaping->starting = true;
                g_reaping->started = locked([] {
                    return tovThreadCreate(g_reaping->function, nullptr, nullptr, 0, nullptr);
                });
                return 0;
            },
            reinterpret_cast<void *>(static_cast<intptr_t>(gate)), nullptr, 0, nullptr);
    });
    reaping.reaped = finishHeldByAPause(true);
    tovThreadSemPost(gate);
    _tovThread *record = tov::thread::threadFromHandle(reaping.starter);
    while (!reaping.starting.load() || !record->suspended.load())
        std::this_thread::sleep_for(1ms);
}

// A thread that a game thread starts while its game leaves is asked to end as the others were,
// however the start got there: here its creator waited, in the reaping of a finished thread, for
// that thread's end while the game left. The end of the game does not wait for it for good.
TEST_F(Threads, AThreadStartedWhileTheGameLeavesIsAskedToEndToo) {
    StartWhileReaping reaping{[](void *) -> int32_t {
        for (;;)
            locked([] { return tovDeviceYield(5); });
    }};
    startWhileReaping(reaping);
    {
        tovtest::HangGuard guard("the end of a game that started a thread as it left", 60s);
        endGame();
    }
    EXPECT_GT(reaping.started.load(), 0);
    EXPECT_EQ(tovThreadCount(), 1);
    tovThreadResumeAll();
    g_reaping = nullptr;
}

// A finished thread is reaped once: while one start reaps it (waiting for its end), another start
// leaves it to that one instead of joining it a second time and freeing its slot twice, the
// second time perhaps under a thread started in it meanwhile.
TEST_F(Threads, AFinishedThreadBeingReapedIsLeftToItsReaper) {
    StartWhileReaping reaping{[](void *) -> int32_t { return 0; }};
    startWhileReaping(reaping);

    // A second join would wait, counted as suspended, for the same end: let it see that end.
    std::atomic<bool> secondStarted{false}, joinedTwice{false};
    _tovThread *self = tovThreadGetCurrent_internal();
    std::thread watcher([&] {
        while (!secondStarted.load()) {
            if (self->suspended.load()) {
                joinedTwice = true;
                tovThreadResumeAll();
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    int32_t second = 0;
    {
        tovtest::HangGuard guard("a start while another reaps the same finished thread", 60s);
        second = create([](void *) -> int32_t { return 0; });
    }
    secondStarted = true;
    watcher.join();
    EXPECT_NE(second, 0);
    EXPECT_FALSE(joinedTwice.load());
    tovThreadResumeAll();
    EXPECT_EQ(join(reaping.starter), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tov::thread::threadFromHandle(reaping.reaped), nullptr);
    EXPECT_EQ(join(reaping.started), TOV_RESULT_SUCCESS);
    EXPECT_EQ(join(second), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovThreadCount(), 1);
    g_reaping = nullptr;
}

TEST_F(Threads, ThreadsBlockedInWaitsCountAsSuspended) {
    static std::atomic<bool> stop{false};
    static std::atomic<int> frames{0};
    stop = false;
    frames = 0;
    const int32_t gate = locked([] { return tovThreadSemCreate(0); });
    const int32_t blocked = create(waitThenAnswerHandle, word(gate));
    const int32_t yielding = create([](void *) -> int32_t {
        while (!stop) {
            locked([] { return tovDeviceYield(5); });
            ++frames;
        }
        return 0;
    });
    while (frames == 0)
        std::this_thread::sleep_for(1ms);

    // Returns only once both are held: one in its wait, the other at its next slice.
    tovGlobalLock();
    tovThreadSuspendAllOthers(-1);
    const int framesHeld = frames;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(frames.load(), framesHeld);
    tovThreadResumeAll();
    tovGlobalUnlock();

    while (frames == framesHeld)
        std::this_thread::sleep_for(1ms);
    stop = true;
    tovThreadSemPost(gate);
    EXPECT_EQ(join(blocked), TOV_RESULT_SUCCESS);
    EXPECT_EQ(join(yielding), TOV_RESULT_SUCCESS);
}

TEST_F(Threads, TheLoadersOwnWaitsRecordNoThreadError) {
    locked([] { return tovDeviceYield(20); }); // slices that time out on the wake semaphore
    EXPECT_EQ(takeThreadError(), (ErrorPair{0, 0}));
}

TEST_F(Threads, TheExtensionTableHasItsEntriesAndFlags) {
    struct Entry {
        int32_t index;
        void *function;
        uint32_t flags;
    };
    const Entry entries[] = {
        {TOV_THREAD_ENTRY_GET_ERROR_STRING, reinterpret_cast<void *>(tovThreadGetErrorString), 0},
        {TOV_THREAD_ENTRY_COUNT, reinterpret_cast<void *>(tovThreadCount), 0x40},
        {TOV_THREAD_ENTRY_GET_CURRENT, reinterpret_cast<void *>(tovThreadGetCurrent), 0x50},
        {TOV_THREAD_ENTRY_JOIN, reinterpret_cast<void *>(tovThreadJoin), 0},
        {TOV_THREAD_ENTRY_LOCK_ACQUIRE, reinterpret_cast<void *>(tovThreadLockAcquire), 0x50},
        {TOV_THREAD_ENTRY_LOCK_RELEASE, reinterpret_cast<void *>(tovThreadLockRelease), 0x50},
        {TOV_THREAD_ENTRY_SEM_WAIT, reinterpret_cast<void *>(tovThreadSemWait), 0x40},
        {TOV_THREAD_ENTRY_SEM_GET_VALUE, reinterpret_cast<void *>(tovThreadSemGetValue), 0x40},
        {TOV_THREAD_ENTRY_ENQUEUE_CALLBACK, reinterpret_cast<void *>(tovThreadEnqueueCallback), 0},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(reinterpret_cast<void *>(tov::thread::extensionFunctions()[e.index]), e.function);
        EXPECT_EQ(tov::thread::extensionFlags()[e.index], e.flags);
    }
    tovThreadRegisterExt();
    const tovExtInfo *registered = tovExtLookup(tov::thread::kExtensionId);
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->name, "tovThread");
    EXPECT_EQ(registered->tableSize, 19 * sizeof(tovWord));
    EXPECT_EQ(registered->functionTable[TOV_THREAD_ENTRY_JOIN],
              reinterpret_cast<tovWord>(tovThreadJoin));
    EXPECT_EQ(registered->flagTable[TOV_THREAD_ENTRY_SEM_WAIT], 0x40u);
    EXPECT_EQ(registered->terminate, tovThreadTerminate);
    EXPECT_EQ(registered->init(), 0); // threads are available
    tovExtTerminate();
    EXPECT_EQ(tov::thread::kExtensionId, 0xbc93a8b6u); // djb2 of "tovthread"
    EXPECT_EQ(tov::ext::nameHash("TovThReAd"), tov::thread::kExtensionId);
}

} // namespace
