// The platform's notification centre: local notifications scheduled for a date, the application
// icon's badge, and registration for remote notifications with their categories of actions.
// This host has no notification service, so the centre is a local stand-in: scheduled
// notifications fire from the UI thread's run loop (at their date, or when a test says so),
// remote notifications and the device token are handed in by tests, and every call is kept in
// a journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tov::host::notifications {

// A value of a notification's user information: nothing, an integer, a text or a dictionary
// (keys in insertion order).
struct Value {
    enum class Kind { None, Integer, Text, Dictionary };
    Kind kind = Kind::None;
    int64_t integer = 0;
    std::string text;
    std::vector<std::pair<std::string, Value>> entries;

    // Defined where Value is complete: the entries hold values of this very type.
    Value();
    Value(const Value &);
    Value(Value &&) noexcept;
    Value &operator=(const Value &);
    Value &operator=(Value &&) noexcept;
    ~Value();

    static Value makeInteger(int64_t number);
    static Value makeText(std::string text);
    static Value makeDictionary();
    // Adds or replaces an entry; the value becomes a dictionary if it was not one.
    Value &set(const std::string &key, Value value);
    // The entry's value; null when this is no dictionary or has no such key.
    const Value *find(const char *key) const noexcept;
    // The entry's text; null when missing or not a text.
    const char *findText(const char *key) const noexcept;
};

// One local notification as it is scheduled. Seconds are counted from 1970-01-01 UTC.
struct LocalNotification {
    uint64_t serial = 0; // given by schedule(), unique in the process
    bool hasFireDate = false;
    double fireDate = 0;
    std::string timeZone;
    std::string alertAction;
    std::string soundName;
    int64_t iconBadge = 0;
    bool hasAlertBody = false;
    std::string alertBody;
    Value userInfo; // a dictionary, or nothing
};

inline constexpr const char *kDefaultSoundName = "default";

// Notification types of a registration (a bit mask).
enum : uint32_t { kTypeBadge = 1, kTypeSound = 2, kTypeAlert = 4 };

struct Action {
    std::string identifier;
    std::string title;
    bool foreground; // activation mode: foreground, or background
    bool authenticationRequired;
    bool destructive;
};
struct Category {
    std::string identifier;
    std::vector<Action> actions;
};

// Where arrivals go (the application): called on the UI thread.
class Receiver {
  public:
    virtual void didReceiveLocalNotification(const LocalNotification &notification) noexcept = 0;
    virtual void didReceiveRemoteNotification(const Value &userInfo) noexcept = 0;
    // The token's description: its bytes in hex groups inside "<" and ">".
    virtual void didRegisterForRemoteNotifications(const char *tokenDescription) noexcept = 0;
    virtual void didFailToRegisterForRemoteNotifications() noexcept = 0;

  protected:
    ~Receiver() = default;
};
void setReceiver(Receiver *receiver) noexcept;

// The centre's verbs: any thread.
// Schedules a copy of notification; its serial is set. One without a fire date arrives at once.
uint64_t schedule(const LocalNotification &notification) noexcept;
// The notifications still to arrive, in scheduling order.
std::vector<LocalNotification> scheduled() noexcept;
// False when no such notification is scheduled.
bool cancel(uint64_t serial) noexcept;
void cancelAll() noexcept;
void setIconBadge(int64_t badge) noexcept;
int64_t iconBadge() noexcept;

// Whether the platform has settings with categories, and actions (true unless a test says no).
bool supportsUserNotificationSettings() noexcept;
bool supportsActions() noexcept;
// The device token (or a failure) arrives later through the receiver.
void registerForRemoteNotifications() noexcept;
void registerForRemoteNotificationTypes(uint32_t types) noexcept;
void registerUserNotificationSettings(uint32_t types, const std::vector<Category> &categories,
                                      bool withCategories) noexcept;
void unregisterForRemoteNotifications() noexcept;

namespace fake {

// Seconds since 1970 as the centre reads them (the wall clock unless replaced; null restores).
using Clock = double (*)();
void setClock(Clock clock) noexcept;
// Delivers the scheduled notification at index (scheduling order) now, from the run loop, as if
// its date had come. False when there is none.
bool fireNow(size_t index) noexcept;
// A remote notification arriving while the application runs (delivered from the run loop).
void pushRemote(const Value &userInfo) noexcept;
// What a registration answers: the token's description ("<...>"), or a failure when null. A
// token is given unless a test changes it.
void setRegistrationAnswer(const char *tokenDescription) noexcept;
void setSupport(bool settings, bool actions) noexcept;

// The last settings registered, and whether remote registration is on.
struct Registration {
    bool registered = false;
    uint32_t types = 0;
    bool withCategories = false;
    std::vector<Category> categories;
};
Registration registration() noexcept;
// The verbs called since the last reset, one line each ("schedule", "cancel", ...).
std::vector<std::string> journal() noexcept;
// Every notification scheduled since the last reset, arrived or not.
std::vector<LocalNotification> everScheduled() noexcept;
// Back to the start: nothing scheduled, badge 0, default answers.
void reset() noexcept;

} // namespace fake

} // namespace tov::host::notifications
