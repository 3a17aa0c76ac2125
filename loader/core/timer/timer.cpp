// Timer module: the loader clock, wall-clock time, the local-time offset and each thread's
// list of one-shot timers.
#include "timer/timer.h"

#include <time.h>

#include <atomic>

#include "device/device_facts.h"
#include "error/error.h"
#include "memory/memory.h"
#include "qa/qa.h"

tovTimerGlobals g_tovTimerGlobals;

extern "C" tovWord tovCallbacksInvoke(void *function, tovWord a1, tovWord a2, tovWord a3,
                                      tovWord a4, tovWord a5) noexcept __attribute__((weak));

namespace {

using tov::timer::RawClock;

constexpr int32_t kId = TOV_DEVICE_ID_TIMER;
constexpr int32_t kNoTimer = 0x7FFFFFFF;
// The cached local-time offset is recomputed once it is older than this.
constexpr uint64_t kLocalOffsetLifetimeMs = 1000;

std::atomic<RawClock> g_rawClock{nullptr};
// Raw millisecond reading at the first start of the module: zero of the loader clock. It is
// written once, before any reader of the loader clock exists.
std::atomic<uint64_t> g_originMs{0};
tov::timer::YieldTimes g_yieldTimes;

uint64_t systemMonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t rawNs() {
    RawClock clock = g_rawClock.load(std::memory_order_acquire);
    return clock ? clock() : systemMonotonicNs();
}

uint64_t rawMs() {
    return rawNs() / 1000000u;
}

void fail(int32_t code) {
    tovErrorSet_internal(kId, code, 1);
}

tovTimerList *currentList() {
    if (!g_tovTimerGlobals.listKeyCreated)
        return nullptr;
    return static_cast<tovTimerList *>(pthread_getspecific(g_tovTimerGlobals.listKey));
}

int32_t findTimer(const tovTimerList &list, tovCallbackFn callback, void *userData) {
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.entries[i].callback == callback && list.entries[i].userData == userData)
            return i;
    }
    return -1;
}

void removeTimer(tovTimerList &list, int32_t index) {
    for (int32_t i = index + 1; i < list.count; ++i)
        list.entries[i - 1] = list.entries[i];
    --list.count;
    list.entries[list.count] = tovTimerEntry{};
}

// Timer callbacks are game functions; this is the one place that calls them: through the
// callbacks module, on the game's stack with the global lock released, as every game callback.
// A program without that module (the timer's own tests) calls them directly.
void callTimer(const tovTimerEntry &entry) {
    if (tovCallbacksInvoke)
        tovCallbacksInvoke(reinterpret_cast<void *>(entry.callback), 0,
                           reinterpret_cast<tovWord>(entry.userData), 0, 0, 0);
    else
        entry.callback(nullptr, entry.userData);
}

// A fired timer ends a wait for an event in progress on this thread. The wait belongs to the
// device module's yield; until that exists there is nothing to wake.
void notifyTimerFired() {}

int64_t localOffsetAt(time_t when) {
    tm broken{};
    if (!localtime_r(&when, &broken))
        return 0;
    return static_cast<int64_t>(broken.tm_gmtoff) * 1000;
}

} // namespace

namespace tov::timer {

void setRawClock(RawClock clock) noexcept {
    g_rawClock.store(clock, std::memory_order_release);
}

void startClock() noexcept {
    uint64_t unset = 0;
    g_originMs.compare_exchange_strong(unset, rawMs());
}

YieldTimes &yieldTimes() noexcept {
    return g_yieldTimes;
}

} // namespace tov::timer

extern "C" uint64_t tovTimerGetMs_internal() noexcept {
    return rawMs() - g_originMs.load(std::memory_order_relaxed);
}

extern "C" uint64_t tovTimerGetMs() noexcept {
    return tovTimerGetMs_internal();
}

extern "C" uint64_t tovTimerGetUST() noexcept {
    return tovTimerGetMs_internal();
}

extern "C" uint64_t tovTimerGetUSTNanoseconds() noexcept {
    return rawNs();
}

extern "C" int32_t tovTimerGetInt(int32_t property) noexcept {
    if (property == 0)
        return 1;
    fail(TOV_TIMER_ERROR_BAD_ARGUMENT);
    return -1;
}

extern "C" int64_t tovTimerGetUTC() noexcept {
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

extern "C" int64_t tovTimerGetLocaltimeOffset(const int64_t *when) noexcept {
    if (when && tov::device::versionCheck(4, 33)) {
        int64_t seconds = *when / 1000 - (*when % 1000 < 0 ? 1 : 0);
        return localOffsetAt(static_cast<time_t>(seconds));
    }
    uint64_t now = tovTimerGetMs_internal();
    if (g_tovTimerGlobals.localOffsetTime == 0 ||
        now - g_tovTimerGlobals.localOffsetTime > kLocalOffsetLifetimeMs) {
        g_tovTimerGlobals.localOffsetMs = localOffsetAt(time(nullptr));
        g_tovTimerGlobals.localOffsetTime = now;
    }
    return g_tovTimerGlobals.localOffsetMs;
}

extern "C" tovResult tovTimerSetTimer(int32_t ms, tovCallbackFn callback, void *userData) noexcept {
    if (!g_tovTimerGlobals.running) {
        fail(TOV_TIMER_ERROR_NOT_STARTED);
        return TOV_RESULT_ERROR;
    }
    tovTimerList *list = currentList();
    // Setting a timer again moves it; a miss here is not an error.
    if (list) {
        int32_t index = findTimer(*list, callback, userData);
        if (index >= 0)
            removeTimer(*list, index);
    }
    if (!callback) {
        fail(TOV_TIMER_ERROR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
    // A thread the loader doesn't know has no timer list.
    if (!list) {
        fail(TOV_TIMER_ERROR_NOT_STARTED);
        return TOV_RESULT_ERROR;
    }
    if (list->count >= TOV_TIMER_MAX) {
        fail(TOV_TIMER_ERROR_LIST_FULL);
        return TOV_RESULT_ERROR;
    }
    // The delay is unsigned: a negative one lies about 49.7 days ahead.
    uint64_t due = tovTimerGetMs_internal() + static_cast<uint32_t>(ms);
    int32_t at = 0;
    while (at < list->count && list->entries[at].due <= due)
        ++at;
    for (int32_t i = list->count; i > at; --i)
        list->entries[i] = list->entries[i - 1];
    list->entries[at] = tovTimerEntry{due, callback, userData};
    ++list->count;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovTimerCancelTimer(tovCallbackFn callback, void *userData) noexcept {
    if (!g_tovTimerGlobals.running) {
        fail(TOV_TIMER_ERROR_NOT_STARTED);
        return TOV_RESULT_ERROR;
    }
    if (!callback) {
        fail(TOV_TIMER_ERROR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
    tovTimerList *list = currentList();
    int32_t index = list ? findTimer(*list, callback, userData) : -1;
    if (index < 0) {
        fail(TOV_TIMER_ERROR_NO_SUCH_TIMER);
        return TOV_RESULT_ERROR;
    }
    removeTimer(*list, index);
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovTimerGetTimeToNextActivation(uint64_t now) noexcept {
    if (!g_tovTimerGlobals.running) {
        fail(TOV_TIMER_ERROR_NOT_STARTED);
        return -1;
    }
    tovTimerList *list = currentList();
    if (!list || list->count == 0)
        return kNoTimer;
    uint64_t due = list->entries[0].due;
    int32_t wait = static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
    if (wait > 0)
        return wait;
    // The low 32 bits call a timer 2^31 ms or more ahead "due"; the tick would never fire it
    // and the yield would spin in empty slices, so such a timer answers its real distance.
    if (due > now)
        return due - now < static_cast<uint64_t>(kNoTimer) ? static_cast<int32_t>(due - now)
                                                           : kNoTimer;
    return 0;
}

extern "C" void tovTimerTick(uint64_t now) noexcept {
    // A callback may set, cancel or even drop the list, so everything is read afresh each time.
    while (g_tovTimerGlobals.running) {
        tovTimerList *list = currentList();
        if (!list || list->count == 0 || list->entries[0].due > now)
            return;
        tovTimerEntry entry = list->entries[0];
        removeTimer(*list, 0);
        callTimer(entry);
        notifyTimerFired();
    }
}

extern "C" int32_t tovTimerInitTLS() noexcept {
    if (!g_tovTimerGlobals.listKeyCreated)
        return 1;
    if (currentList())
        return 0;
    auto *list = static_cast<tovTimerList *>(tovMallocOS(sizeof(tovTimerList), 1));
    if (!list)
        return 1;
    QaMemset(list, 0, sizeof *list);
    if (pthread_setspecific(g_tovTimerGlobals.listKey, list) != 0) {
        tovFreeOS(list);
        return 1;
    }
    return 0;
}

extern "C" void tovTimerTermTLS() noexcept {
    tovTimerList *list = currentList();
    if (!list)
        return;
    pthread_setspecific(g_tovTimerGlobals.listKey, nullptr);
    tovFreeOS(list);
}

extern "C" int32_t tovTimerInit() noexcept {
    tovInitGlobals(tov::timer::kGlobalsSlot, &g_tovTimerGlobals, sizeof g_tovTimerGlobals);
    tzset();
    // The origin is fixed before the frame pump's times are taken from it, so that they start
    // at loader time and not at the machine's uptime.
    tov::timer::startClock();
    uint64_t now = tovTimerGetMs_internal();
    g_yieldTimes.lastFullYield = now;
    g_yieldTimes.lastTimerTick = now;
    if (!g_tovTimerGlobals.listKeyCreated) {
        if (pthread_key_create(&g_tovTimerGlobals.listKey, nullptr) != 0)
            return 1;
        g_tovTimerGlobals.listKeyCreated = 1;
    }
    if (tovTimerInitTLS() != 0)
        return 1;
    g_tovTimerGlobals.running = 1;
    return 0;
}

extern "C" void tovTimerTerminate() noexcept {
    tovTimerTermTLS();
    if (g_tovTimerGlobals.listKeyCreated)
        pthread_key_delete(g_tovTimerGlobals.listKey);
    tovFreeGlobals(tov::timer::kGlobalsSlot, &g_tovTimerGlobals, sizeof g_tovTimerGlobals);
}
