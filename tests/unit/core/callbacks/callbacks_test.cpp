// Callback registrations and the delivery of events: owner rules, one-shot and completion,
// immediate and queued delivery, copies per owning thread and the freed-memory fill.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;

// The audio device and its callback count; the tables below give count 3, so ids 0 to 2 are valid.
constexpr uint32_t kAudio = TOV_DEVICE_ID_AUDIO;
constexpr int32_t kAudioCount = TOV_CALLBACK_COUNT_AUDIO;

// Every call of a registered function, in order.
struct Call {
    // The number of the function that ran, taken from its template argument.
    int tag;
    std::thread::id thread;
    void *instance;
    void *systemData;
    void *userData;
    std::string text; // the system data read as a text, where the function reads it
};
// Guards g_calls, because functions delivered on other threads record into it concurrently.
std::mutex g_callsMutex;
std::vector<Call> g_calls;

void record(int tag, void *instance, void *systemData, void *userData) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({tag, std::this_thread::get_id(), instance, systemData, userData, {}});
}
std::vector<int> tags() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    std::vector<int> result;
    for (const Call &c : g_calls)
        result.push_back(c.tag);
    return result;
}
// The whole vector is copied under the lock, so callers can index the result without holding it.
std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return g_calls;
}

// Returning Tag makes an event's last result name the function that ran last, as in the checks for
// 2 and 6.
template <int Tag> int32_t game(void *systemData, void *userData) {
    record(Tag, nullptr, systemData, userData);
    return Tag;
}
// The form for instance registrations, which receives the event's instance first.
template <int Tag> int32_t withInstance(void *instance, void *systemData, void *userData) {
    record(Tag, instance, systemData, userData);
    return Tag;
}
// Registration takes an untyped function pointer, so game<Tag> is cast.
template <int Tag> void *fn() {
    return reinterpret_cast<void *>(game<Tag>);
}

// The text is copied while the system data is still alive, so later checks can compare it after
// the copy has been freed.
int32_t readText(void *systemData, void *userData) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({1, std::this_thread::get_id(), nullptr, systemData, userData,
                       static_cast<const char *>(systemData)});
    return 0;
}

// The loader heap as the callback system sees it: live blocks, and each freed one checked.
struct HeapWatch {
    // Guards live and allFreedFilled; blocks are freed from the loader's threads as well as the
    // test thread.
    static std::mutex mutex;
    // The size of each live block, so that free knows how many bytes to check.
    static std::map<void *, size_t> live;
    // This stays true only while every block freed so far held 0xDD in all its bytes at the moment
    // of freeing.
    static bool allFreedFilled;
    // While set, allocate returns null to make a registration run out of memory.
    static bool failing;
    static void *allocate(size_t size) {
        if (failing)
            return nullptr;
        // calloc zeroes the block, so a freed block full of 0xDD was filled after allocation.
        void *block = std::calloc(1, size);
        std::lock_guard<std::mutex> lock(mutex);
        live[block] = size;
        return block;
    }
    static void free(void *block) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto *bytes = static_cast<unsigned char *>(block);
            // A block not in live reads as size 0 here, so none of its bytes are checked before
            // the erase.
            for (size_t i = 0; i < live[block]; ++i)
                allFreedFilled = allFreedFilled && bytes[i] == 0xDD;
            live.erase(block);
        }
        std::free(block);
    }
    // The number of blocks allocated and not yet freed: registration records, snapshots and queued
    // copies.
    static size_t liveBlocks() {
        std::lock_guard<std::mutex> lock(mutex);
        return live.size();
    }
};
std::mutex HeapWatch::mutex;
std::map<void *, size_t> HeapWatch::live;
bool HeapWatch::allFreedFilled = true;
bool HeapWatch::failing = false;
const tov::callbacks::Heap kWatchedHeap = {HeapWatch::allocate, HeapWatch::free};

class Callbacks : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_callsMutex);
            g_calls.clear();
        }
        HeapWatch::allFreedFilled = true;
        HeapWatch::failing = false;
        // The heap is installed after the base setup, so every registration the test makes goes
        // through HeapWatch.
        tov::callbacks::setHeap(&kWatchedHeap);
        // This thread's record, for checks of registrations owned by the test thread.
        self_ = tovThreadGetCurrent_internal();
    }
    void TearDown() override {
        CoreRuntime::TearDown(); // frees every registration through the watched heap
        // Everything the test allocated was freed by the end of the base teardown, each block
        // filled first.
        EXPECT_EQ(HeapWatch::liveBlocks(), 0u);
        EXPECT_TRUE(HeapWatch::allFreedFilled);
    }
    // The module's last error (code, priority) on this thread, cleared.
    static tovtest::ErrorPair takeError(uint32_t id) {
        // The priority is read before tovErrorGet, which clears the error. A missing error reports
        // priority 0, so a clean slot compares equal to {0, 0}.
        int32_t priority = tovDeviceGetTLSRecord()->errors[id].priority;
        int32_t code = tovErrorGet(static_cast<int32_t>(id));
        return {code, code ? priority : 0};
    }
    static tovResult notify(uint32_t id, int32_t callbackId, void *instance = nullptr,
                            int32_t *result = nullptr, uint32_t flags = 0) {
        tovEvent event(id, callbackId);
        event.instance = instance;
        event.flags = flags;
        return tovCallbacksNotifyEvent(&event, result);
    }
    // Raised by a thread without a loader record, as the UI thread does.
    template <typename F> static auto onUIThread(F f) {
        // The thread is joined before returning, so f may capture locals by reference.
        decltype(f()) result{};
        std::thread ui([&] { result = f(); });
        ui.join();
        return result;
    }
    _tovThread *self_ = nullptr;
    // A zeroed record of a thread that never runs: no yield ever delivers its queued copies, and
    // its registrations stay until removed.
    _tovThread other_{}; // a thread record that never runs
};

TEST_F(Callbacks, RegistrationsAreRefusedWithTheGroupsError) {
    // This first registration, fn<1> on id 0, is what the cases about duplicates and the exclusive
    // flag run into.
    ASSERT_EQ(tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0), 0);
    struct Case {
        const char *what;
        std::function<tovResult()> call;
        tovResult result;
        tovtest::ErrorPair error;
    };
    // A result of 1 is a refusal; error holds the expected code and priority. A bad function or id
    // gives {1, 2}, a conflict gives code 3 with priority 0 or 1, and running out of memory fails
    // without recording an error.
    const Case cases[] = {
        {"null function",
         [] { return tovCallbacksRegister(kAudio, kAudioCount, 0, nullptr, nullptr, 0); },
         1,
         {1, 2}},
        {"callback id equal to the count",
         [] { return tovCallbacksRegister(kAudio, kAudioCount, 3, fn<1>(), nullptr, 0); },
         1,
         {1, 2}},
        {"the same function with other user data",
         [] { return tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), &g_calls, 0); },
         1,
         {3, 0}},
        {"exclusive beside a registration for every instance",
         [] { return tovCallbacksRegister(kAudio, kAudioCount, 0, fn<2>(), nullptr, 1); },
         1,
         {3, 1}},
        {"the same function for another thread",
         [this] {
             return tovCallbacksRegisterThread(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0,
                                               &other_);
         },
         0,
         {0, 0}},
        {"no memory for the record",
         [] {
             // failing is set only around the call, so teardown still frees through the normal
             // path.
             HeapWatch::failing = true;
             tovResult result = tovCallbacksRegister(kAudio, kAudioCount, 1, fn<1>(), nullptr, 0);
             HeapWatch::failing = false;
             return result;
         },
         1,
         {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(takeError(kAudio).code, c.error.code);
        // This expects the priority to remain in the record after takeError has cleared the code.
        if (c.error.code) {
            EXPECT_EQ(tovDeviceGetTLSRecord()->errors[kAudio].priority, c.error.priority);
        }
    }
}

TEST_F(Callbacks, TheGroupWrappersUseTheirModulesIdAndCount) {
    struct Group {
        const char *name;
        tovResult (*registerFn)(int32_t, tovCallback, void *);
        tovResult (*unregisterFn)(int32_t, tovCallback);
        uint32_t id;
        int32_t count;
    };
    // Each module's id and count; registering with callback id equal to count must fail.
    const Group groups[] = {
        {"Device", tovDeviceRegister, tovDeviceUnRegister, 0, 34},
        {"Surface", tovSurfaceRegister, tovSurfaceUnRegister, 2, 3},
        {"Audio", tovAudioRegister, tovAudioUnRegister, 3, 3},
        {"Pointer", tovPointerRegister, tovPointerUnRegister, 6, 5},
        {"Debug", tovDebugRegister, tovDebugUnRegister, 7, 2},
        {"Video", tovVideoRegister, tovVideoUnRegister, 8, 3},
        {"Socket", tovSocketRegister, tovSocketUnRegister, 12, 5},
        {"Keyboard", tovKeyboardRegister, tovKeyboardUnRegister, 13, 2},
        {"GL", tovGLRegister, tovGLUnRegister, 20, 2},
    };
    for (const Group &g : groups) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.registerFn(g.count, game<1>, nullptr), 1);
        EXPECT_EQ(takeError(g.id), (tovtest::ErrorPair{1, 2}));
        EXPECT_EQ(g.registerFn(g.count - 1, game<1>, nullptr), 0);
        EXPECT_EQ(tovCallbacksIsRegistered(g.id, g.count - 1, nullptr, self_), 1);
        EXPECT_EQ(g.unregisterFn(g.count - 1, game<1>), 0);
        // The second removal finds nothing and reports code 4 with priority 0.
        EXPECT_EQ(g.unregisterFn(g.count - 1, game<1>), 1);
        EXPECT_EQ(takeError(g.id), (tovtest::ErrorPair{4, 0}));
    }
}

TEST_F(Callbacks, AThreadUnregistersItsOwnAndOwnerlessRegistrations) {
    // Three registrations: one owned by this thread on id 0, an ownerless internal one on id 1,
    // and one owned by other_ on id 2.
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0);
    tovCallbacksRegisterInternal(kAudio, kAudioCount, 1, fn<2>(), nullptr, 0);
    tovCallbacksRegisterThread(kAudio, kAudioCount, 2, fn<3>(), nullptr, 0, &other_);

    struct Step {
        const char *what;
        int32_t callbackId;
        void *function;
        tovResult result;
        tovtest::ErrorPair error;
    };
    // Id -1 removes everything in the group this thread may remove, its own and the ownerless
    // ones, and succeeds even when nothing is left. other_'s registration gives code 4, like a
    // missing one.
    const Step steps[] = {
        {"another thread's", 2, fn<3>(), 1, {4, 0}},
        {"a callback id out of range", 3, nullptr, 1, {1, 2}},
        {"all of the group", -1, nullptr, 0, {0, 0}},
        {"all of the group, now none", -1, nullptr, 0, {0, 0}},
        {"one that is gone", 0, fn<1>(), 1, {4, 0}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(tovCallbacksUnRegister(kAudio, kAudioCount, s.callbackId, s.function, nullptr),
                  s.result);
        EXPECT_EQ(takeError(kAudio), s.error);
    }
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 0, nullptr, nullptr), 0);
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 1, nullptr, nullptr), 0);
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 2, nullptr, &other_), 1);
    // From a thread without a record every registration goes.
    onUIThread([] {
        tovCallbacksUnRegisterDevice(kAudio, nullptr);
        return 0;
    });
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 2, nullptr, nullptr), 0);
}

TEST_F(Callbacks, TheUIThreadCallsInternalFunctionsAndSkipsGameOnes) {
    tovCallbacksRegister(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                         TOV_LIFECYCLE_BECAME_ACTIVE, fn<1>(), nullptr, 0);
    // Both functions are on the same lifecycle pair: the first is owned by this thread, the second
    // is ownerless.
    tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                 TOV_LIFECYCLE_BECAME_ACTIVE, fn<2>(), nullptr, 0);
    // Starts at -1 so that the check below shows the notify wrote the last result.
    int32_t last = -1;
    EXPECT_EQ(onUIThread([&] {
                  return notify(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_BECAME_ACTIVE, nullptr,
                                &last);
              }),
              0);
    ASSERT_EQ(tags(), std::vector<int>{2});
    // The internal function ran on the raising thread itself and was not queued for the test
    // thread.
    EXPECT_NE(calls()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(last, 2);
}

struct Completion {
    int runs = 0;
    int32_t lastResult = -1;
    void *systemData = nullptr;
};
// The completion records the last result and system data it was given; the fourth pointer argument
// is unused.
void complete(uint32_t, int32_t, void *systemData, void *, int32_t lastResult, void *userData) {
    auto *completion = static_cast<Completion *>(userData);
    ++completion->runs;
    completion->lastResult = lastResult;
    completion->systemData = systemData;
}

TEST_F(Callbacks, TheCompletionRunsOnceWithTheLastResultWhenSomethingWasReached) {
    struct Case {
        const char *what;
        int registrations;
        tovResult result;
        int completions;
        int32_t last;
    };
    // Order matters, because registrations persist between cases. With nothing registered, notify
    // fails, runs no completion and leaves last at 55; afterwards fn<5> then fn<6> run, so the
    // last result is 6.
    const Case cases[] = {{"nothing registered", 0, 1, 0, 55}, {"two registered", 2, 0, 1, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.registrations) {
            tovCallbacksRegister(kAudio, kAudioCount, 1, fn<5>(), nullptr, 0);
            tovCallbacksRegister(kAudio, kAudioCount, 1, fn<6>(), nullptr, 0);
        }
        Completion completion;
        tovEvent event(kAudio, 1);
        event.completion = complete;
        event.completionUserData = &completion;
        int32_t last = 55;
        EXPECT_EQ(tovCallbacksNotifyEvent(&event, &last), c.result);
        EXPECT_EQ(completion.runs, c.completions);
        EXPECT_EQ(last, c.last);
        if (c.completions) {
            EXPECT_EQ(completion.lastResult, c.last);
        }
    }
}

int32_t checkAlreadyRemoved(void *, void *) {
    record(9, nullptr, nullptr, nullptr);
    // Checked from inside the call: the one-shot removal has already happened.
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 0, nullptr, nullptr), 0);
    return 0;
}

TEST_F(Callbacks, AOneShotEventRemovesWhatItReachesBeforeCallingIt) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, reinterpret_cast<void *>(checkAlreadyRemoved),
                         nullptr, 0);
    EXPECT_EQ(notify(kAudio, 0, nullptr, nullptr, TOV_EVENT_FLAG_ONE_SHOT), 0);
    // The one-shot event left nothing on the pair, so a second notify fails.
    EXPECT_EQ(notify(kAudio, 0), 1);
    EXPECT_EQ(tags(), std::vector<int>{9});
}

template <int... Tags> void registerAll(std::integer_sequence<int, Tags...>) {
    (tovCallbacksRegister(kAudio, kAudioCount, 2, fn<Tags>(), nullptr, 0), ...);
}

TEST_F(Callbacks, ElevenRegistrationsAreAllCalledInRegistrationOrder) {
    registerAll(std::make_integer_sequence<int, 11>{});
    // The number of live blocks before delivery, so the check afterwards shows the delivery's own
    // allocation was freed.
    const size_t recordsBefore = HeapWatch::liveBlocks();
    EXPECT_EQ(notify(kAudio, 2), 0);
    EXPECT_EQ(tags(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(HeapWatch::liveBlocks(), recordsBefore); // the snapshot block went back
    EXPECT_TRUE(HeapWatch::allFreedFilled);
}

int32_t unregisterMyself(void *, void *) {
    record(1, nullptr, nullptr, nullptr);
    // The function removes itself during the event that is calling it.
    tovCallbacksUnRegister(kAudio, kAudioCount, 0, reinterpret_cast<void *>(unregisterMyself),
                           nullptr);
    return 0;
}

TEST_F(Callbacks, AFunctionThatUnregistersItselfIsCalledForThisEventOnly) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, reinterpret_cast<void *>(unregisterMyself),
                         nullptr, 0);
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<2>(), nullptr, 0);
    notify(kAudio, 0);
    notify(kAudio, 0);
    // The first event still reaches fn<2> after the removal, and the second reaches only fn<2>.
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 2}));
}

TEST_F(Callbacks, InstanceRegistrationsReceiveOnlyTheirInstancesEvents) {
    int a, b;
    // Registered for instance &a only; &g_calls serves just as a user-data value to check.
    tovCallbacksRegisterSpecific(kAudio, kAudioCount, 0, reinterpret_cast<void *>(withInstance<1>),
                                 &g_calls, 0, &a);
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<2>(), nullptr, 0);
    notify(kAudio, 0, &a);
    notify(kAudio, 0, &b);
    // The event for &a reaches the instance registration and then the general one; the event for
    // &b reaches only the general one.
    ASSERT_EQ(tags(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(calls()[0].instance, &a);
    EXPECT_EQ(calls()[0].userData, &g_calls);
}

TEST_F(Callbacks, EventsQueueOnlyWhileTheGameRuns) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0);
    tov::device::setGameRunning(false);
    // An enqueue while the game is not running is refused, so the dispatch after resuming finds
    // nothing.
    EXPECT_EQ(tovCallbacksEnqueue(kAudio, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
    tov::device::setGameRunning(true);
    tovCallbacksDispatch();
    EXPECT_TRUE(tags().empty());
}

// Raised inside the thread's own yield for a pair only it registered, an event is delivered
// before the raise returns; raised outside, it waits for the next yield.
TEST_F(Callbacks, InsideItsYieldAThreadsOwnEventIsDeliveredAtOnce) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0);
    static bool deliveredDuringRaise;
    deliveredDuringRaise = false;
    // The hook runs inside the yield. The tags check makes it enqueue only on its first run, so
    // later ticks of the same yield add nothing.
    tov::device::hooks().socketTick = [] {
        if (!tags().empty())
            return;
        tovCallbacksEnqueue(kAudio, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
        deliveredDuringRaise = !tags().empty();
    };
    tovDeviceYield(20);
    EXPECT_TRUE(deliveredDuringRaise);
    tov::device::hooks().socketTick = nullptr;

    tovCallbacksEnqueue(kAudio, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
    // Raised outside a yield, the event waits: one tag so far, and the yield(0) below delivers it.
    EXPECT_EQ(tags().size(), 1u);
    tovDeviceYield(0);
    EXPECT_EQ(tags().size(), 2u);
}

// Two threads registered for one pair: one copy each, delivered on its own thread with its
// own copy of the data. The completion runs once, after both. Ownerless registrations get no
// copy.
TEST_F(Callbacks, EachOwningThreadGetsItsOwnCopy) {
    // These are static because the worker lambda converts to a thread function without captures.
    static std::atomic<int> registered{0};
    static std::atomic<bool> stop{false};
    registered = 0;
    stop = false;
    // The lock is released so the workers can run; each loader call below takes it through
    // tovtest::locked.
    tovGlobalUnlock();
    auto worker = [](void *) -> int32_t {
        tovtest::locked([] {
            return tovCallbacksRegister(kAudio, kAudioCount, 1, reinterpret_cast<void *>(readText),
                                        nullptr, 0);
        });
        ++registered;
        while (!stop)
            tovtest::locked([] { return tovDeviceYield(5); });
        return 0;
    };
    const int32_t first = tovtest::locked([&] { return tovThreadCreate(worker, 0, 0, 0, 0); });
    const int32_t second = tovtest::locked([&] { return tovThreadCreate(worker, 0, 0, 0, 0); });
    while (registered < 2)
        std::this_thread::sleep_for(1ms);
    // Ownerless, so the queued event makes no copy for it, as the size check below shows.
    tovtest::locked(
        [] { return tovCallbacksRegisterInternal(kAudio, kAudioCount, 1, fn<2>(), nullptr, 0); });

    static std::atomic<int> completions{0};
    static std::atomic<size_t> deliveredBeforeCompletion{0};
    completions = 0;
    char data[] = "payload";
    onUIThread([&] {
        // sizeof data counts the terminator, so each copy reads back as the whole text.
        return tovCallbacksEnqueue(
            kAudio, 1, data, sizeof data, nullptr, 0,
            [](uint32_t, int32_t, void *, void *, int32_t, void *) {
                // Records how many deliveries happened before the completion ran; the check
                // expects 2.
                deliveredBeforeCompletion = tags().size();
                ++completions;
            },
            nullptr);
    });
    // This has no time limit: it waits until the workers' yields have delivered both copies and
    // the completion has run.
    while (completions == 0)
        std::this_thread::sleep_for(1ms);
    stop = true;
    tovtest::locked([&] { return tovThreadJoin(first, nullptr); });
    tovtest::locked([&] { return tovThreadJoin(second, nullptr); });
    tovGlobalLock();

    const std::vector<Call> delivered = calls();
    ASSERT_EQ(delivered.size(), 2u); // the internal registration got none
    EXPECT_EQ(delivered[0].tag, 1);
    EXPECT_NE(delivered[0].thread, delivered[1].thread);
    // Different system data pointers show each thread received its own copy.
    EXPECT_NE(delivered[0].systemData, delivered[1].systemData);
    for (const Call &c : delivered) {
        EXPECT_NE(c.systemData, static_cast<void *>(data));
        EXPECT_EQ(c.text, "payload");
    }
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(deliveredBeforeCompletion.load(), 2u);
}

// However a queued event ends (delivered, or dropped because its registration, its thread or
// the module went away, or never queued because nothing was registered or the game was not
// running), its completion runs exactly once, after the last copy, with a copy's own data.
struct ReadingCompletion {
    int runs = 0;
    int32_t lastResult = -1;
    // The value is read from the completion's system data, which must hold 42 whichever way the
    // event ended.
    int32_t value = 0;
};
void completeReading(uint32_t, int32_t, void *systemData, void *, int32_t lastResult,
                     void *userData) {
    auto *completion = static_cast<ReadingCompletion *>(userData);
    ++completion->runs;
    completion->lastResult = lastResult;
    completion->value = *static_cast<const int32_t *>(systemData);
}

TEST_F(Callbacks, TheCompletionOfAQueuedEventRunsOnceAfterItsLastCopy) {
    struct Case {
        const char *what;
        // mine and others tell whether fn<7> is registered for this thread and fn<8> for other_.
        bool mine, others; // registered on this thread, on the other thread
        bool gameRunning;
        void (*beforeYield)(_tovThread *other);
        // Completions expected after the enqueue, after beforeYield, after the yield and after
        // other_ is unregistered. For example, in the case with both registered, this thread's
        // copy is delivered in the yield, but the completion waits for other_'s copy to be
        // dropped.
        int afterEnqueue, beforeYield_, afterYield, afterOtherEnds; // completions run
        // The last result the completion saw: 7 when fn<7> ran, 0 when no function ran.
        int32_t lastResult;
    };
    const Case cases[] = {
        {"nothing registered", false, false, true, nullptr, 1, 1, 1, 1, 0},
        {"the game not running", true, false, false, nullptr, 1, 1, 1, 1, 0},
        {"delivered", true, false, true, nullptr, 0, 0, 1, 1, 7},
        {"unregistered before the yield", true, false, true,
         [](_tovThread *) { tovCallbacksUnRegister(kAudio, kAudioCount, 1, fn<7>(), nullptr); }, 0,
         0, 1, 1, 0},
        {"its thread ended", false, true, true,
         [](_tovThread *other) { tovCallbacksUnRegisterThread(other); }, 0, 1, 1, 1, 0},
        {"the module stopped", false, true, true,
         [](_tovThread *) { tovDeviceTerminate(TOV_MODULE_CALLBACKS); }, 0, 1, 1, 1, 0},
        {"delivered here, the other copy pending", true, true, true, nullptr, 0, 0, 0, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The module is started again, because the module-stopped case leaves it terminated for
        // the following cases.
        if (!tovDeviceIsInitialised(TOV_MODULE_CALLBACKS)) {
            ASSERT_EQ(tovDeviceInit(TOV_MODULE_CALLBACKS), TOV_RESULT_SUCCESS);
        }
        if (c.mine)
            tovCallbacksRegister(kAudio, kAudioCount, 1, fn<7>(), nullptr, 0);
        if (c.others)
            tovCallbacksRegisterThread(kAudio, kAudioCount, 1, fn<8>(), nullptr, 0, &other_);
        tov::device::setGameRunning(c.gameRunning);
        ReadingCompletion completion;
        int32_t value = 42;
        onUIThread([&] {
            return tovCallbacksEnqueue(kAudio, 1, &value, sizeof value, nullptr, 0, completeReading,
                                       &completion);
        });
        // The game runs again from here, so the yield below can deliver.
        tov::device::setGameRunning(true);
        EXPECT_EQ(completion.runs, c.afterEnqueue);
        if (c.beforeYield)
            c.beforeYield(&other_);
        EXPECT_EQ(completion.runs, c.beforeYield_);
        tovDeviceYield(0);
        EXPECT_EQ(completion.runs, c.afterYield);
        // Every case ends other_, which drops any copy queued for it.
        tovCallbacksUnRegisterThread(&other_);
        EXPECT_EQ(completion.runs, c.afterOtherEnds);
        EXPECT_EQ(completion.lastResult, c.lastResult);
        EXPECT_EQ(completion.value, 42);
        // Removes this thread's registration so the next case starts with an empty pair.
        tovCallbacksUnRegisterDevice(kAudio, nullptr);
    }
}

// Ends its thread from inside a callback, through a loader call as game code does.
int32_t exitThread(void *, void *) {
    tovtest::locked([] {
        // The thread ends in the middle of a delivery, through the same locked loader call that
        // game code would make.
        tovThreadExit(3);
        return 0;
    });
    return 0;
}

// A thread that ends inside the function a queued event called (as a game leaving early does)
// still completes the event.
TEST_F(Callbacks, AThreadEndingInsideADeliveryCompletesTheEvent) {
    static std::atomic<int> registered{0};
    static std::atomic<int> completions{0};
    registered = 0;
    completions = 0;
    tovGlobalUnlock();
    // The thread registers exitThread and then yields forever; ending inside the delivery is the
    // only way out of the loop.
    const int32_t thread = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                tovtest::locked([] {
                    return tovCallbacksRegister(kAudio, kAudioCount, 1,
                                                reinterpret_cast<void *>(exitThread), nullptr, 0);
                });
                ++registered;
                for (;;)
                    tovtest::locked([] { return tovDeviceYield(5); });
            },
            0, 0, 0, 0);
    });
    while (registered == 0)
        std::this_thread::sleep_for(1ms);
    int32_t value = 5;
    onUIThread([&] {
        return tovCallbacksEnqueue(
            kAudio, 1, &value, sizeof value, nullptr, 0,
            [](uint32_t, int32_t, void *, void *, int32_t, void *) { ++completions; }, nullptr);
    });
    int32_t exitValue = 0;
    // The join returns the exit value 3 given in exitThread, and the event was still completed
    // once.
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(thread, &exitValue); }), 0);
    tovGlobalLock();
    EXPECT_EQ(exitValue, 3);
    EXPECT_EQ(completions.load(), 1);
}

TEST_F(Callbacks, DataOfSizeZeroIsHandedOnUnchanged) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0);
    int value = 5;
    onUIThread(
        [&] { return tovCallbacksEnqueue(kAudio, 0, &value, 0, nullptr, 0, nullptr, nullptr); });
    tovCallbacksDispatch();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].systemData, &value);
}

int32_t queueAnother(void *, void *) {
    record(1, nullptr, nullptr, nullptr);
    // Only on the first call does the function enqueue a second event for id 1 from inside the
    // delivery.
    if (tags().size() == 1)
        tovCallbacksEnqueue(kAudio, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
    return 0;
}

TEST_F(Callbacks, ADispatchDeliversTheThreadsCopiesInQueueOrderIncludingNewOnes) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, reinterpret_cast<void *>(queueAnother), nullptr,
                         0);
    tovCallbacksRegister(kAudio, kAudioCount, 1, fn<2>(), nullptr, 0);
    // A registration for other_ on id 1 as well, so each id 1 event also queues a copy that this
    // thread's dispatch leaves alone.
    tovCallbacksRegisterThread(kAudio, kAudioCount, 1, fn<3>(), nullptr, 0, &other_);
    onUIThread([] {
        tovCallbacksEnqueue(kAudio, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
        return tovCallbacksEnqueue(kAudio, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
    });
    tovCallbacksDispatch();
    // The order is queueAnother, then the queued id 1 event, then the id 1 event queued during the
    // delivery.
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 2})); // the other thread's copies stay queued

    // The other thread ends: its registrations and queued copies go, ownerless ones stay.
    tovCallbacksRegisterInternal(kAudio, kAudioCount, 2, fn<4>(), nullptr, 0);
    tovCallbacksUnRegisterThread(&other_);
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 1, nullptr, &other_), 0);
    EXPECT_EQ(tovCallbacksIsRegistered(kAudio, 2, nullptr, nullptr), 1);
    // The three records are queueAnother, fn<2> and fn<4>; other_'s two queued copies were freed.
    EXPECT_EQ(HeapWatch::liveBlocks(), 3u); // three registration records, no copies
    EXPECT_TRUE(HeapWatch::allFreedFilled);
}

TEST_F(Callbacks, SocketRegistrationsAreRemovedBySocket) {
    int socketA, socketB;
    // Socket A gets callback id 0; socket B gets ids 0 and 1.
    ASSERT_EQ(tovSocketRegisterSpecific(&socketA, 0, game<1>, nullptr), 0);
    ASSERT_EQ(tovSocketRegisterSpecific(&socketB, 0, game<2>, nullptr), 0);
    ASSERT_EQ(tovSocketRegisterSpecific(&socketB, 1, game<2>, nullptr), 0);
    struct Step {
        const char *what;
        void *socket;
        int32_t callbackId;
        tovResult result;
        tovtest::ErrorPair error;
    };
    const Step steps[] = {
        {"socket A", &socketA, 0, 0, {0, 0}},
        {"socket A again", &socketA, 0, 1, {4, 0}},
        {"a callback id out of range", &socketB, 5, 1, {1, 2}},
        {"all of socket B", &socketB, -1, 0, {0, 0}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // A null function removes that socket's registration for the id, and id -1 removes all of
        // the socket's.
        EXPECT_EQ(tovSocketRegisterSpecific(s.socket, s.callbackId, nullptr, nullptr), s.result);
        EXPECT_EQ(takeError(TOV_DEVICE_ID_SOCKET), s.error);
    }
    EXPECT_EQ(tovCallbacksIsRegistered(TOV_DEVICE_ID_SOCKET, 0, &socketB, nullptr), 0);
    EXPECT_EQ(tovCallbacksIsRegistered(TOV_DEVICE_ID_SOCKET, 1, &socketB, nullptr), 0);
}

TEST_F(Callbacks, NothingIsDeliveredOrRemovedWhileTheModuleIsStopped) {
    tovCallbacksRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr, 0);
    tovDeviceTerminate(TOV_MODULE_CALLBACKS);
    // A stopped module delivers nothing and removes nothing; both calls report failure.
    EXPECT_EQ(notify(kAudio, 0), 1);
    EXPECT_EQ(tovCallbacksUnRegister(kAudio, kAudioCount, 0, fn<1>(), nullptr), 1);
    EXPECT_TRUE(tags().empty());
}

// What a game function saw of the loader's state on its thread.
struct GameLevel {
    // The default of -1 shows whether seeLevel ran.
    int depth = -1;
    bool errorRecorded = false;
};
GameLevel g_level;

int32_t seeLevel(void *, void *) {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    g_level.depth = record->internalCallDepth;
    // Inside the brackets this error would be hidden, so reading back 1004 shows the game code ran
    // outside them.
    tovErrorSet_internal(TOV_DEVICE_ID_FILE, 1004, 0);
    g_level.errorRecorded = tovErrorGet(TOV_DEVICE_ID_FILE) == 1004;
    return 0;
}

TEST_F(Callbacks, GameCodeRunsAsAtTheGamesLevelWhateverLoaderWorkCallsIt) {
    // Loader work inside internal-call brackets (which hide its inner errors and give its opens
    // the loader's own records) calls game code: a registration or a function it invokes. The
    // game code runs outside the brackets, and they are back once it returns.
    const struct {
        const char *name;
        void (*call)();
    } cases[] = {
        {"invoked", [] { tovCallbacksInvoke(reinterpret_cast<void *>(seeLevel), 0, 0, 0, 0, 0); }},
        {"an event's registration", [] { notify(kAudio, 0); }},
    };
    ASSERT_EQ(tovCallbacksRegister(kAudio, kAudioCount, 0, reinterpret_cast<void *>(seeLevel),
                                   nullptr, 0),
              0);
    // The error counter before the cases, for the check that each case leaves it unchanged.
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    const int32_t counter = record->errorCounter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_level = GameLevel{};
        // Two nested brackets, so the check after the call expects depth 2 again.
        tovInternalCallBegin();
        tovInternalCallBegin();
        c.call();
        EXPECT_EQ(record->internalCallDepth, 2);
        // An error set after the call is hidden again, which shows the brackets really were
        // restored.
        tovErrorSet_internal(TOV_DEVICE_ID_FILE, 6, 1);
        EXPECT_EQ(tovErrorGet(TOV_DEVICE_ID_FILE), 0) << "the brackets hide errors again";
        tovInternalCallEnd();
        tovInternalCallEnd();
        // The game code saw depth 0 even though it was called from depth 2.
        EXPECT_EQ(g_level.depth, 0);
        EXPECT_TRUE(g_level.errorRecorded);
        EXPECT_EQ(record->errorCounter, counter);
    }
}

} // namespace
