// The UI thread raises events without the global lock while an application thread registers and
// unregisters and the loader thread dispatches: no record is read after it was freed, and no
// delivery is lost. Events for two threads free their payload once, after both have read it.
// Run under ThreadSanitizer as well.
#include <atomic>
#include <chrono>

#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;
// The keyboard device and its number of callback ids; both tests use callback ids 0 and 1, so this
// count must be above 1.
constexpr uint32_t kKeyboard = TOV_DEVICE_ID_KEYBOARD;
constexpr int32_t kKeyboardCount = TOV_CALLBACK_COUNT_KEYBOARD;

// These counters are atomic because the UI thread and the loader thread call the callbacks while
// the test thread reads the counters.
std::atomic<int> g_internalCalls{0};
std::atomic<int> g_gameCalls{0};
// Registered as an internal function for callback id 0, so each notice raised on the UI thread
// should reach it exactly once.
int32_t internalCallback(void *, void *) {
    ++g_internalCalls;
    return 0;
}
// Registered for callback id 1 by the test thread, so only queued events reach it, during the test
// thread's yields.
int32_t gameCallback(void *, void *) {
    ++g_gameCalls;
    return 0;
}
// It does nothing, because only its registration and removal matter: they change the chains that
// the other threads walk.
int32_t churnCallback(void *, void *) {
    return 0;
}

class CallbackRaces : public tovtest::CoreRuntime {};

TEST_F(CallbackRaces, EventsFromTheUIThreadWhileRegistrationsChange) {
    g_internalCalls = 0;
    g_gameCalls = 0;
    // This is static because the thread function below is a lambda without captures, which can
    // reach only static state.
    static std::atomic<bool> stop{false};
    stop = false;
    tovCallbacksRegisterInternal(kKeyboard, kKeyboardCount, 0,
                                 reinterpret_cast<void *>(internalCallback), nullptr, 0);
    tovCallbacksRegister(kKeyboard, kKeyboardCount, 1, reinterpret_cast<void *>(gameCallback),
                         nullptr, 0);
    // The global lock is released so that the churner can take it through tovtest::locked, and so
    // that the UI thread's raises run without it.
    tovGlobalUnlock();

    // An application thread registers and unregisters on the same chains.
    const int32_t churner = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                // Each pass adds and removes a record on both chains under the lock, so the UI
                // thread's notice and the dispatcher meet chains that keep changing.
                while (!stop) {
                    tovtest::locked([] {
                        tovCallbacksRegister(kKeyboard, kKeyboardCount, 0,
                                             reinterpret_cast<void *>(churnCallback), nullptr, 0);
                        tovCallbacksRegister(kKeyboard, kKeyboardCount, 1,
                                             reinterpret_cast<void *>(churnCallback), nullptr, 0);
                        tovCallbacksUnRegister(kKeyboard, kKeyboardCount, 0,
                                               reinterpret_cast<void *>(churnCallback), nullptr);
                        tovCallbacksUnRegister(kKeyboard, kKeyboardCount, 1,
                                               reinterpret_cast<void *>(churnCallback), nullptr);
                        return 0;
                    });
                }
                return 0;
            },
            nullptr, nullptr, 0, nullptr);
    });

    constexpr int kEvents = 2000;
    // A plain std::thread has no loader record, as the UI thread has none.
    std::thread ui([] {
        for (int i = 0; i < kEvents; ++i) {
            // The notice is delivered at once to the internal function. The enqueue queues a copy
            // for the test thread, the owner of the id 1 registration.
            tovEvent notice(kKeyboard, 0);
            tovCallbacksNotifyEvent(&notice, nullptr);
            tovCallbacksEnqueue(kKeyboard, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
        }
    });
    // With this limit, a lost delivery fails the expectations below instead of hanging the run.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // Each yield, taken under the lock, delivers this thread's queued copies; the loop ends once
    // all 2000 have arrived.
    while (g_gameCalls < kEvents && std::chrono::steady_clock::now() < limit)
        tovtest::locked([] { return tovDeviceYield(1); });
    // The UI thread is joined before stop is set, so the churner is still changing the chains
    // through every raise.
    ui.join();
    stop = true;
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(churner, nullptr); }), TOV_RESULT_SUCCESS);
    // This takes back the lock released at the start, so the test ends holding it as it began.
    tovGlobalLock();
    // Both counts exactly equal kEvents: no notice and no queued copy was lost or delivered twice.
    EXPECT_EQ(g_internalCalls.load(), kEvents);
    EXPECT_EQ(g_gameCalls.load(), kEvents);
}

// What one event's payload points at: the completion frees it.
struct Ticket {
    // This is atomic because both reader threads count their read of the same ticket.
    std::atomic<int> reads{0};
    // freeTicket sets this just before it deletes the ticket, so a reader that sees it nonzero
    // read a completed ticket.
    int completionsSeen = 0;
};
std::atomic<int> g_readsAfterCompletion{0};
std::atomic<int> g_completions{0};
std::atomic<int> g_earlyCompletions{0};
// The payload is the Ticket pointer itself, sizeof ticket bytes, so the system data points at a
// copy of that pointer.
int32_t readTicket(void *systemData, void *) {
    Ticket *ticket = *static_cast<Ticket **>(systemData);
    if (ticket->completionsSeen != 0)
        ++g_readsAfterCompletion;
    ++ticket->reads;
    return 0;
}
void freeTicket(uint32_t, int32_t, void *systemData, void *, int32_t, void *) {
    Ticket *ticket = *static_cast<Ticket **>(systemData);
    // Two reader threads hold registrations, so a completion that runs before both reads counts as
    // early.
    if (ticket->reads.load() != 2)
        ++g_earlyCompletions;
    ticket->completionsSeen = 1;
    ++g_completions;
    delete ticket;
}

TEST_F(CallbackRaces, AnEventForTwoThreadsIsCompletedOnceAfterBothHaveIt) {
    g_readsAfterCompletion = 0;
    g_completions = 0;
    g_earlyCompletions = 0;
    // These are static for the same reason as stop above: the reader lambda has no captures.
    static std::atomic<int> registered{0};
    static std::atomic<bool> stop{false};
    registered = 0;
    stop = false;
    tovGlobalUnlock();
    // Each reader registers readTicket on its own thread, then yields until stop; its yields
    // deliver its own copies.
    auto reader = [](void *) -> int32_t {
        tovtest::locked([] {
            return tovCallbacksRegister(kKeyboard, kKeyboardCount, 1,
                                        reinterpret_cast<void *>(readTicket), nullptr, 0);
        });
        ++registered;
        while (!stop)
            tovtest::locked([] { return tovDeviceYield(1); });
        return 0;
    };
    const int32_t first = tovtest::locked([&] { return tovThreadCreate(reader, 0, 0, 0, 0); });
    const int32_t second = tovtest::locked([&] { return tovThreadCreate(reader, 0, 0, 0, 0); });
    // The test waits until both readers have registered, so that every event is queued for both
    // threads.
    while (registered < 2)
        std::this_thread::sleep_for(1ms);

    constexpr int kEvents = 500;
    std::thread ui([] {
        for (int i = 0; i < kEvents; ++i) {
            // The address of the loop's local ticket is enqueued with pointer size. Each
            // iteration's pointer value is what gets passed on, so reusing the local does no harm.
            Ticket *ticket = new Ticket;
            tovCallbacksEnqueue(kKeyboard, 1, &ticket, sizeof ticket, nullptr, 0, freeTicket,
                                nullptr);
        }
    });
    ui.join();
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // This thread only sleeps here: it holds no registration, and the readers' yields do the
    // delivering.
    while (g_completions < kEvents && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    stop = true;
    tovtest::locked([&] { return tovThreadJoin(first, nullptr); });
    tovtest::locked([&] { return tovThreadJoin(second, nullptr); });
    tovGlobalLock();
    // 500 events make 500 completions, none before both reads and no read after one.
    EXPECT_EQ(g_completions.load(), kEvents);
    EXPECT_EQ(g_earlyCompletions.load(), 0);
    EXPECT_EQ(g_readsAfterCompletion.load(), 0);
}

} // namespace
