// The notification centre stand-in: scheduled notifications wait on run-loop timers and arrive
// through the receiver on the UI thread, registrations are answered from the run loop, and each
// verb is written to a journal for tests.
#include "host/notifications/notifications.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "host/runloop/runloop.h"

namespace tov::host::notifications {

// Runs a local notification centre from one mutex-guarded State holding the schedule, badge,
// registration record and a journal of verb lines. The Receiver pointer sits in an atomic so
// run-loop callbacks read it without the lock. schedule() gives each notification a serial and
// either posts arriveNow at once or starts a timer chain in which timerExpired re-arms, at most 60
// s per wait, until the fire date read from the replaceable clock has passed. Both paths take the
// notification out of the schedule under the lock and call the receiver after unlocking. Remote
// registration verbs queue their answer through answerRegistration, and Value is a small tagged
// tree for user information.
Value::Value() = default;
Value::Value(const Value &) = default;
Value::Value(Value &&) noexcept = default;
Value &Value::operator=(const Value &) = default;
Value &Value::operator=(Value &&) noexcept = default;
Value::~Value() = default;

// Only the member matching kind is filled; makeInteger(5) keeps empty text and no entries.
Value Value::makeInteger(int64_t number) {
    Value v;
    v.kind = Kind::Integer;
    v.integer = number;
    return v;
}

Value Value::makeText(std::string value) {
    Value v;
    v.kind = Kind::Text;
    v.text = std::move(value);
    return v;
}

Value Value::makeDictionary() {
    Value v;
    v.kind = Kind::Dictionary;
    return v;
}

Value &Value::set(const std::string &key, Value value) {
    // A non-dictionary is first replaced by an empty dictionary, discarding its integer or text;
    // Text "x" after set("a", v) holds only {a: v}.
    if (kind != Kind::Dictionary) {
        *this = makeDictionary();
    }
    // A linear search keeps keys unique, and a replaced entry keeps its original position.
    for (auto &entry : entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    entries.emplace_back(key, std::move(value));
    return *this;
}

const Value *Value::find(const char *key) const noexcept {
    // A null key or a non-dictionary gives null instead of searching.
    if (kind != Kind::Dictionary || !key)
        return nullptr;
    for (const auto &entry : entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

const char *Value::findText(const char *key) const noexcept {
    const Value *v = find(key);
    return v && v->kind == Kind::Text ? v->text.c_str() : nullptr;
}

namespace {

// Longest single timer wait; a later date is checked again after it.
constexpr double kMaxWaitSeconds = 60.0;
// The token description answered by registrations until setRegistrationAnswer changes it; reset()
// restores it.
constexpr const char *kDefaultTokenDescription =
    "<8f3c2a1b 55d0e4a9 0b7c6d21 e3f4a5b6 c7d8e9f0 01234567 89abcdef 10325476>";

// Realtime seconds with the nanosecond part as a fraction: tv_sec 100 and tv_nsec 500000000 give
// 100.5.
double wallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct State {
    std::mutex mutex;
    fake::Clock clock = nullptr;
    // Serials start at 1 and reset() leaves this counter alone, so each serial is handed out once
    // per process and 0 is never given.
    uint64_t nextSerial = 1;
    std::vector<LocalNotification> scheduled;
    // Unlike scheduled, entries stay here after arriving or being cancelled, until reset().
    std::vector<LocalNotification> everScheduled;
    int64_t badge = 0;
    bool settings = true;
    bool actions = true;
    bool answerFails = false;
    std::string token = kDefaultTokenDescription;
    fake::Registration registration;
    std::vector<std::string> journal;
};

State &state() {
    static State s;
    return s;
}

// A null receiver makes every delivery a no-op, though the arriving notification is still removed
// from the schedule.
std::atomic<Receiver *> g_receiver{nullptr};

// Reads State, so the caller must hold the mutex.
double now(State &s) {
    return s.clock ? s.clock() : wallClock();
}

void note(State &s, std::string line) {
    s.journal.push_back(std::move(line));
}

// The serial travels through the run loop's void* context as a plain integer, so nothing is
// allocated or freed for it.
void *serialContext(uint64_t serial) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(serial));
}

uint64_t contextSerial(void *context) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
}

// Removes the notification with serial from the schedule into out.
bool takeScheduled(State &s, uint64_t serial, LocalNotification &out) {
    // Stops at the first match, and the iterator is not used after erase.
    for (auto it = s.scheduled.begin(); it != s.scheduled.end(); ++it) {
        if (it->serial == serial) {
            out = std::move(*it);
            s.scheduled.erase(it);
            return true;
        }
    }
    return false;
}

void deliverLocal(const LocalNotification &notification) {
    if (Receiver *receiver = g_receiver.load())
        receiver->didReceiveLocalNotification(notification);
}

// Looking the serial up again means a cancel that ran after posting wins: the notification is gone
// and nothing is delivered.
void arriveNow(void *context) {
    State &s = state();
    LocalNotification notification;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!takeScheduled(s, contextSerial(context), notification))
            return; // cancelled meanwhile
    }
    // Delivered after the lock is released, so the receiver may call back into the centre
    // (schedule again, say) without blocking on the non-recursive mutex.
    deliverLocal(notification);
}

void armTimer(uint64_t serial, double waitSeconds);

// A timer ran out: the notification arrives when its date has come, otherwise waits on.
void timerExpired(void *context) {
    State &s = state();
    const uint64_t serial = contextSerial(context);
    LocalNotification notification;
    double wait = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        bool found = false;
        for (const auto &n : s.scheduled) {
            if (n.serial == serial) {
                // The remaining wait comes from the current clock, so a replaced clock that jumps
                // past the date makes it arrive at this expiry.
                wait = n.fireDate - now(s);
                found = true;
                break;
            }
        }
        if (!found)
            return;
        if (wait <= 0)
            takeScheduled(s, serial, notification);
    }
    // Example: a date 150 s away arms 60 s in schedule(), then 60 s here, then 30 s, then arrives.
    if (wait > 0)
        armTimer(serial, wait);
    else
        deliverLocal(notification);
}

void armTimer(uint64_t serial, double waitSeconds) {
    // Capped so a far date, or a clock that changes meanwhile, is re-checked at least once a
    // minute.
    if (waitSeconds > kMaxWaitSeconds)
        waitSeconds = kMaxWaitSeconds;
    // Seconds become whole milliseconds, truncated: 0.0015 s waits 1 ms, and a non-positive wait
    // posts with 0 ms.
    const auto ms = waitSeconds > 0 ? static_cast<uint32_t>(waitSeconds * 1000.0) : 0u;
    runloop::postDelayed(ms, timerExpired, serialContext(serial));
}

void deliverRemote(void *context) {
    // Owns the Value copied by pushRemote and deletes it after delivery, with or without a
    // receiver.
    auto *userInfo = static_cast<Value *>(context);
    if (Receiver *receiver = g_receiver.load())
        receiver->didReceiveRemoteNotification(*userInfo);
    delete userInfo;
}

void answerRegistration(void *context) {
    // Null means the scripted failure; otherwise it is the heap copy made by
    // queueRegistrationAnswer, freed here.
    auto *token = static_cast<std::string *>(context);
    if (Receiver *receiver = g_receiver.load()) {
        if (token)
            receiver->didRegisterForRemoteNotifications(token->c_str());
        else
            receiver->didFailToRegisterForRemoteNotifications();
    }
    delete token;
}

// Queues the answer to a remote registration; called with the mutex held.
void queueRegistrationAnswer(State &s) {
    // In failure mode null is posted on purpose; in success mode a failed allocation drops the
    // answer instead of reporting a failure.
    std::string *token = s.answerFails ? nullptr : new (std::nothrow) std::string(s.token);
    if (!s.answerFails && !token)
        return;
    // When the post fails answerRegistration never runs, so the token is freed here.
    if (!runloop::post(answerRegistration, token))
        delete token;
}

std::string describe(uint32_t types, const std::vector<Category> &categories) {
    // Types 5 with category "c" holding actions "a" and "b" gives
    // "registerUserNotificationSettings types=5 c:a,b,".
    std::string line = "registerUserNotificationSettings types=" + std::to_string(types);
    for (const auto &category : categories) {
        line += " " + category.identifier + ":";
        for (const auto &action : category.actions)
            line += action.identifier + ",";
    }
    return line;
}

} // namespace

void setReceiver(Receiver *receiver) noexcept {
    g_receiver.store(receiver);
}

uint64_t schedule(const LocalNotification &notification) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The copy is kept twice: everScheduled holds it after it leaves the schedule.
    LocalNotification copy = notification;
    copy.serial = s.nextSerial++;
    note(s, "schedule");
    s.everScheduled.push_back(copy);
    s.scheduled.push_back(copy);
    // A notification whose date has come arrives with the tasks already posted, in order.
    if (copy.hasFireDate && copy.fireDate > now(s))
        armTimer(copy.serial, copy.fireDate - now(s));
    else
        runloop::post(arriveNow, serialContext(copy.serial));
    return copy.serial;
}

std::vector<LocalNotification> scheduled() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.scheduled;
}

bool cancel(uint64_t serial) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "cancel");
    // Journaled even when no notification has that serial, in which case the result is false.
    LocalNotification gone;
    return takeScheduled(s, serial, gone);
}

void cancelAll() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "cancelAll");
    // Timers and posted arrivals stay queued, but when they run they find nothing and deliver
    // nothing.
    s.scheduled.clear();
}

void setIconBadge(int64_t badge) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "setIconBadge " + std::to_string(badge));
    s.badge = badge;
}

int64_t iconBadge() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.badge;
}

bool supportsUserNotificationSettings() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

bool supportsActions() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.actions;
}

void registerForRemoteNotifications() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "registerForRemoteNotifications");
    s.registration.registered = true;
    queueRegistrationAnswer(s);
}

void registerForRemoteNotificationTypes(uint32_t types) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "registerForRemoteNotificationTypes " + std::to_string(types));
    s.registration.registered = true;
    s.registration.types = types;
    s.registration.withCategories = false;
    // Categories from an earlier settings registration are dropped.
    s.registration.categories.clear();
    queueRegistrationAnswer(s);
}

void registerUserNotificationSettings(uint32_t types, const std::vector<Category> &categories,
                                      bool withCategories) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, describe(types, categories));
    // Only records the settings; unlike the remote verbs it neither sets registered nor queues a
    // token answer.
    s.registration.types = types;
    s.registration.withCategories = withCategories;
    s.registration.categories = categories;
}

void unregisterForRemoteNotifications() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note(s, "unregisterForRemoteNotifications");
    s.registration.registered = false;
}

namespace fake {

void setClock(Clock clock) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clock = clock;
}

// The index is a position in the current schedule, so it shifts after a cancel or an arrival; the
// notification stays scheduled until arriveNow takes it, and any timer for it later finds it gone.
bool fireNow(size_t index) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.scheduled.size())
        return false;
    return runloop::post(arriveNow, serialContext(s.scheduled[index].serial));
}

void pushRemote(const Value &userInfo) noexcept {
    // The caller's value need not outlive this call, so a heap copy is posted; it is freed here on
    // a failed post, otherwise by deliverRemote.
    auto *copy = new (std::nothrow) Value(userInfo);
    if (copy && !runloop::post(deliverRemote, copy))
        delete copy;
}

void setRegistrationAnswer(const char *tokenDescription) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null switches to failure answers and empties the token; a non-null text is sent as given on
    // the next registration.
    s.answerFails = tokenDescription == nullptr;
    s.token = tokenDescription ? tokenDescription : "";
}

void setSupport(bool settings, bool actions) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = settings;
    s.actions = actions;
}

Registration registration() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.registration;
}

std::vector<std::string> journal() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.journal;
}

std::vector<LocalNotification> everScheduled() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.everScheduled;
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Serials go on counting and the receiver stays set; only scripted and recorded state returns
    // to its defaults.
    s.clock = nullptr;
    s.scheduled.clear();
    s.everScheduled.clear();
    s.badge = 0;
    s.settings = s.actions = true;
    s.answerFails = false;
    s.token = kDefaultTokenDescription;
    s.registration = {};
    s.journal.clear();
}

} // namespace fake

} // namespace tov::host::notifications
