// The application's side of notifications: the launch notifications and the device token it
// keeps for the extension and the shell's getters, and the lifecycle notices it raises when a
// notification arrives.
#include <mutex>
#include <optional>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "extensions/notifications/notifications.h"
#include "qa/qa.h"

namespace tov::notifications::app {

namespace {

namespace host = tov::host::notifications;

constexpr const char kActionIdentifierKey[] = "ipn-action-identifier";

// One process-wide store; every function below takes its mutex before it reads or writes any
// field.
struct State {
    std::mutex mutex;
    std::optional<host::LocalNotification> initialLocal;
    std::optional<host::Value> initialRemote;
    // Raised only by setLaunchNotifications when a remote notification is given, and lowered only
    // by reset, so taking or releasing the remote notification leaves it set.
    bool startedFromRemote = false;
    // NUL-terminated text of at most kTokenSize - 1 (71) characters; a zero first byte means no
    // token, which remoteNotificationToken reports as null.
    char token[kTokenSize] = {};
};

// Function-local static, so the store is built on first use by whichever thread calls first, and
// that initialisation is thread-safe in C++11.
State &state() {
    static State s;
    return s;
}

// A notice of the UI thread like the others: nothing once the loader's teardown has begun (see
// tov::device::LifecycleHandler).
void notify(int32_t eventId, const void *data) {
    tov::device::LifecycleHandler handler;
    if (!handler)
        return;
    // systemData points at the caller's own object; const is cast away only because the event
    // field is not const.
    tovEvent event(static_cast<uint32_t>(tov::bridge::kLifecycleGroup), eventId);
    event.systemData = const_cast<void *>(data);
    tovCallbacksNotifyEvent(&event, nullptr);
}

// The receiver that attach installs; each notice goes to the free functions below, so the centre
// and the shell take the same path. A failed registration changes nothing, and any earlier token
// stays.
class Application final : public host::Receiver {
  public:
    void
    didReceiveLocalNotification(const host::LocalNotification &notification) noexcept override {
        receiveLocal(notification);
    }
    void didReceiveRemoteNotification(const host::Value &userInfo) noexcept override {
        receiveRemote(userInfo);
    }
    void didRegisterForRemoteNotifications(const char *description) noexcept override {
        setDeviceToken(description);
    }
    void didFailToRegisterForRemoteNotifications() noexcept override {}
};

Application g_application;

} // namespace

void attach() noexcept {
    host::setReceiver(&g_application);
}

void detach() noexcept {
    host::setReceiver(nullptr);
}

// Both slots are cleared first, so a null argument forgets what an earlier call kept; the flag is
// only ever raised here.
void setLaunchNotifications(const host::LocalNotification *local,
                            const host::Value *remote) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialLocal.reset();
    s.initialRemote.reset();
    if (local)
        s.initialLocal = *local;
    if (remote) {
        s.initialRemote = *remote;
        s.startedFromRemote = true;
    }
}

// After the move the optional still holds a moved-from value, hence the reset: a second call then
// returns false.
bool takeInitialLocalNotification(host::LocalNotification &out) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialLocal)
        return false;
    out = std::move(*s.initialLocal);
    s.initialLocal.reset();
    return true;
}

bool takeInitialRemoteNotification(host::Value &out) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialRemote)
        return false;
    out = std::move(*s.initialRemote);
    s.initialRemote.reset();
    return true;
}

// The lock guards only the check; the caller uses the returned pointer into the store after the
// lock is gone.
const host::LocalNotification *initialLocalNotification() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialLocal ? &*s.initialLocal : nullptr;
}

const host::Value *initialRemoteNotification() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialRemote ? &*s.initialRemote : nullptr;
}

void releaseInitialLocalNotification() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialLocal.reset();
}

void releaseInitialRemoteNotification() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialRemote.reset();
}

void receiveLocal(const host::LocalNotification &notification) noexcept {
    notify(TOV_LIFECYCLE_LOCAL_NOTIFICATION, &notification);
}

void receiveRemote(const host::Value &userInfo) noexcept {
    notify(TOV_LIFECYCLE_REMOTE_NOTIFICATION, &userInfo);
}

// Null leaves the token unchanged. Brackets are stripped repeatedly from both ends: "<ab cd>"
// gives "ab cd" (length 5), "<<x>>" gives "x", and "<>" gives an empty token that reads back as
// null.
void setDeviceToken(const char *description) noexcept {
    if (!description)
        return;
    // The description without the "<" and ">" around it; inner spaces stay.
    const char *begin = description;
    const char *end = description + QaStrlen(description);
    while (begin < end && (*begin == '<' || *begin == '>'))
        ++begin;
    while (end > begin && (end[-1] == '<' || end[-1] == '>'))
        --end;
    size_t length = static_cast<size_t>(end - begin);
    // Longer text is cut to 71 characters so the terminator always fits.
    if (length > kTokenSize - 1)
        length = kTokenSize - 1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    QaMemcpy(s.token, begin, length);
    s.token[length] = '\0';
}

// The pointer is to the store's own buffer, and a later setDeviceToken rewrites it in place.
const char *remoteNotificationToken() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.token[0] ? s.token : nullptr;
}

int32_t startedWithNotification() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.startedFromRemote ? 1 : 0;
}

// The identifier is not used for local actions. The lock is released before the notice, so a
// handler that reads this store does not block on the non-recursive mutex.
void handleLocalAction(const char *, const host::LocalNotification &notification) noexcept {
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.initialLocal = notification;
    }
    notify(TOV_LIFECYCLE_LOCAL_NOTIFICATION, &notification);
}

void handleRemoteAction(const char *identifier, const host::Value &userInfo) noexcept {
    // The caller's value is left alone: identifier "reply" gives a copy with
    // "ipn-action-identifier" set to "reply". This copy is both kept and raised; startedFromRemote
    // is not touched.
    host::Value copy = userInfo;
    if (identifier)
        copy.set(kActionIdentifierKey, host::Value::makeText(identifier));
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.initialRemote = copy;
    }
    notify(TOV_LIFECYCLE_REMOTE_NOTIFICATION, &copy);
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialLocal.reset();
    s.initialRemote.reset();
    s.startedFromRemote = false;
    s.token[0] = '\0';
}

} // namespace tov::notifications::app
