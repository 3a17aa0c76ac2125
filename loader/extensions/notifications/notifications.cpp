// The notifications extension: schedules local notifications with the notification centre,
// registers the application for remote notifications with its categories of actions, and posts
// arriving notifications to the game as 56-byte records whose texts the event owns.
#include "extensions/notifications/notifications.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "callbacks/callbacks.h"
#include "qa/qa.h"
#include "tov/tov_debug.h"

namespace {

using namespace tov::notifications;
namespace centre = tov::host::notifications;

// Printed each time an event's completion frees a record's texts.
const char kReleasingStrings[] = "releasing local notification strings\n";
// The alert action's text, through the (absent) localisation table.
const char kAlertAction[] = "View Details";
// Every scheduled notification gets this zone, whatever the game's record holds.
const char kDefaultTimeZone[] = "UTC";

// User-information and payload keys.
const char kKeyName[] = "name";
const char kKeyData[] = "data";
const char kKeyAps[] = "aps";
const char kKeyAlert[] = "alert";
const char kKeyBody[] = "body";
const char kKeyBadge[] = "badge";
const char kKeyCategory[] = "category";
// handleRemoteAction writes the same text into the user information, and fromRemote reads it from
// the top level into actionIdentifier.
const char kKeyActionIdentifier[] = "ipn-action-identifier";

// Category identifier to its actions in registration order; kept from init to terminate.
// Entries run on the game's threads, so it has a lock of its own.
std::mutex g_actionsMutex;
// Null before init and after terminate, and also when the nothrow allocation failed; each user
// checks both pointers under g_actionsMutex and does nothing when either is null.
std::map<std::string, std::vector<centre::Action>> *g_actions = nullptr;
// The map sorts by identifier, so this vector keeps first-registration order; an identifier is
// pushed only when it is not yet in the map, so each appears once.
std::vector<std::string> *g_categoryOrder = nullptr;

// Null in gives null out, and so does a failed allocation, leaving that field absent. The size
// includes the terminator ("abc" takes 4 bytes). The copy is allocated with tovEdkMallocOS, which
// is why freeTexts releases it with tovEdkFreeOS.
char *copyText(const char *text) {
    if (!text)
        return nullptr;
    const size_t size = QaStrlen(text) + 1;
    auto *copy = static_cast<char *>(tovEdkMallocOS(size, 0));
    if (copy)
        QaMemcpy(copy, text, size);
    return copy;
}

// Records start value-initialised, so a field that was never filled is null here.
void freeTexts(tovIOSNotificationsEventInfo &record) {
    const char *texts[] = {record.name, record.message, record.data, record.category,
                           record.actionIdentifier};
    for (const char *text : texts)
        tovEdkFreeOS(const_cast<char *>(text));
}

// Only systemData is used: it points at the posted record whose texts are released.
void releaseNotificationStrings(uint32_t, int32_t, void *systemData, void *, int32_t, void *) {
    tovDebugOutputString(kReleasingStrings);
    if (systemData)
        freeTexts(*static_cast<tovIOSNotificationsEventInfo *>(systemData));
}

uint64_t wholeSeconds(double seconds) {
    // Zero, negatives and NaN (any comparison with NaN is false) give 0, and fractions are
    // truncated: 12.9 gives 12.
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// A fireDate of 0 means none, as schedule reads it. The badge keeps only its low 16 bits, and
// category and actionIdentifier stay null for local notifications.
tovIOSNotificationsEventInfo fromLocal(const centre::LocalNotification &n) {
    tovIOSNotificationsEventInfo record{};
    record.name = copyText(n.userInfo.findText(kKeyName));
    record.data = copyText(n.userInfo.findText(kKeyData));
    if (n.hasAlertBody)
        record.message = copyText(n.alertBody.c_str());
    if (n.hasFireDate)
        record.fireDate = wholeSeconds(n.fireDate);
    record.badge = static_cast<uint16_t>(n.iconBadge);
    return record;
}

// Values of the wrong kind are skipped: a payload comes from outside.
tovIOSNotificationsEventInfo fromRemote(const centre::Value &userInfo) {
    tovIOSNotificationsEventInfo record{};
    record.name = copyText(userInfo.findText(kKeyName));
    record.data = copyText(userInfo.findText(kKeyData));
    const centre::Value *aps = userInfo.find(kKeyAps);
    // Example: {"aps":{"alert":{"body":"Hi"},"badge":3}} gives message "Hi" and badge 3;
    // {"aps":{"alert":"Hi"}} gives the same message. An alert of any other kind is searched for
    // "body".
    if (aps && aps->kind == centre::Value::Kind::Dictionary) {
        const centre::Value *badge = aps->find(kKeyBadge);
        if (badge && badge->kind == centre::Value::Kind::Integer)
            record.badge = static_cast<uint16_t>(badge->integer);
        const centre::Value *alert = aps->find(kKeyAlert);
        if (alert && alert->kind == centre::Value::Kind::Text)
            record.message = copyText(alert->text.c_str());
        else if (alert)
            record.message = copyText(alert->findText(kKeyBody));
        record.category = copyText(aps->findText(kKeyCategory));
    }
    record.actionIdentifier = copyText(userInfo.findText(kKeyActionIdentifier));
    return record;
}

// Posts record as callbackId. The event owns the texts: its completion frees them once, after
// every thread that registered has had the record, or at once when nobody receives it.
void postRecord(int32_t callbackId, tovIOSNotificationsEventInfo record) {
    tov::bridge::PostOptions options;
    options.completion = releaseNotificationStrings;
    tov::bridge::post(kBridge, callbackId, record, options);
}

// Only name and data go into the user information, and a dictionary is made only when one of them
// is present; the record's category and actionIdentifier are not used. Every notification gets the
// fixed zone, alert action and default sound.
void schedule(const tovIOSNotificationsEventInfo &item) {
    centre::LocalNotification n;
    if (item.fireDate != 0) {
        n.hasFireDate = true;
        n.fireDate = static_cast<double>(item.fireDate);
    }
    n.timeZone = kDefaultTimeZone;
    n.alertAction = kAlertAction;
    n.soundName = centre::kDefaultSoundName;
    n.iconBadge = item.badge;
    if (item.message) {
        n.hasAlertBody = true;
        n.alertBody = item.message;
    }
    if (item.name || item.data) {
        n.userInfo = centre::Value::makeDictionary();
        if (item.name)
            n.userInfo.set(kKeyName, centre::Value::makeText(item.name));
        if (item.data)
            n.userInfo.set(kKeyData, centre::Value::makeText(item.data));
    }
    centre::schedule(n);
}

const tov::bridge::StaticRegistration g_registration{tovIOSNotificationsRegisterExt};

} // namespace

namespace tov::notifications {

// Returns 0 and posts nothing when data is null. The record holds copies of its texts, so it does
// not depend on the notification after this returns.
int32_t localNotificationHandler(void *data, void *) noexcept {
    if (!data)
        return 0;
    postRecord(TOV_NOTIFICATIONS_CALLBACK_LOCAL,
               fromLocal(*static_cast<const centre::LocalNotification *>(data)));
    return 1;
}

int32_t remoteNotificationHandler(void *data, void *) noexcept {
    if (!data)
        return 0;
    postRecord(TOV_NOTIFICATIONS_CALLBACK_REMOTE,
               fromRemote(*static_cast<const centre::Value *>(data)));
    return 1;
}

} // namespace tov::notifications

extern "C" tovResult tovIOSNotificationsRegister(int32_t callbackId, tovCallbackFn function,
                                                 void *userData) noexcept {
    return tov::bridge::registerCallback(kBridge, callbackId, reinterpret_cast<void *>(function),
                                         userData);
}

extern "C" tovResult tovIOSNotificationsUnRegister(int32_t callbackId,
                                                   tovCallbackFn function) noexcept {
    return tov::bridge::unregisterCallback(kBridge, callbackId, reinterpret_cast<void *>(function));
}

// The local one wins: if both are kept, the first call posts the local and returns LAUNCH_LOCAL,
// the second posts the remote, and the third returns LAUNCH_NONE, because each one is taken.
extern "C" int32_t tovIOSNotificationsGetLaunchNotification(void) noexcept {
    centre::LocalNotification local;
    if (app::takeInitialLocalNotification(local)) {
        postRecord(TOV_NOTIFICATIONS_CALLBACK_LOCAL, fromLocal(local));
        return TOV_NOTIFICATIONS_LAUNCH_LOCAL;
    }
    centre::Value remote;
    if (app::takeInitialRemoteNotification(remote)) {
        postRecord(TOV_NOTIFICATIONS_CALLBACK_REMOTE, fromRemote(remote));
        return TOV_NOTIFICATIONS_LAUNCH_REMOTE;
    }
    return TOV_NOTIFICATIONS_LAUNCH_NONE;
}

extern "C" void tovIOSNotificationsRegisterApp(uint32_t types) noexcept {
    // Without user-notification settings only the types are registered, and registered categories
    // are ignored.
    if (!centre::supportsUserNotificationSettings()) {
        centre::registerForRemoteNotificationTypes(types);
        return;
    }
    centre::registerForRemoteNotifications();
    // Categories are copied under the lock, in registration order, so the centre is called without
    // holding it; with no categories, or before init, withCategories is false.
    std::vector<centre::Category> categories;
    {
        std::lock_guard<std::mutex> lock(g_actionsMutex);
        if (g_actions && g_categoryOrder)
            for (const std::string &id : *g_categoryOrder)
                categories.push_back({id, (*g_actions)[id]});
    }
    const bool withCategories = !categories.empty();
    centre::registerUserNotificationSettings(types, categories, withCategories);
}

// Categories are forgotten, so the next RegisterApp sends none unless actions are registered
// again.
extern "C" void tovIOSNotificationsUnRegisterApp(void) noexcept {
    centre::unregisterForRemoteNotifications();
    std::lock_guard<std::mutex> lock(g_actionsMutex);
    if (g_actions)
        g_actions->clear();
    if (g_categoryOrder)
        g_categoryOrder->clear();
}

extern "C" void tovIOSNotificationsRegisterAction(const char *category, const char *identifier,
                                                  const char *title, uint8_t foreground,
                                                  uint8_t authenticationRequired,
                                                  uint8_t destructive) noexcept {
    // The call is dropped without a trace when actions are unsupported, the category is null, or
    // init has not run. Example: ("game","a"), ("chat","b"), ("game","c") gives the order game,
    // chat, with game holding a then c. Repeating an action appends it again.
    if (!centre::supportsActions())
        return;
    // A category needs an identifier to be told apart; missing texts of the action are empty.
    if (!category)
        return;
    centre::Action action{identifier ? identifier : "", title ? title : "", foreground != 0,
                          authenticationRequired != 0, destructive != 0};
    std::lock_guard<std::mutex> lock(g_actionsMutex);
    if (!g_actions || !g_categoryOrder)
        return;
    auto found = g_actions->find(category);
    if (found == g_actions->end()) {
        g_categoryOrder->push_back(category);
        (*g_actions)[category].push_back(action);
    } else {
        found->second.push_back(action);
    }
}

extern "C" const char *tovIOSNotificationsGetRemoteNotificationToken(void) noexcept {
    return app::remoteNotificationToken();
}

extern "C" int32_t tovIOSNotificationsGetScheduleSize(void) noexcept {
    // A count beyond what the game's 8-bit reading holds is reported as its largest value.
    const size_t count = centre::scheduled().size();
    // 200 scheduled gives 127.
    return count > 127 ? 127 : static_cast<int32_t>(count);
}

extern "C" void tovIOSNotificationsCreate(const tovIOSNotificationsEventInfo *info) noexcept {
    if (info)
        schedule(*info);
}

// Null cancels everything and returns 0. Otherwise only the first match whose cancel succeeds is
// cancelled, even when several share the name; 1 means nothing was cancelled.
extern "C" int32_t tovIOSNotificationsErase(const char *name) noexcept {
    if (!name) {
        centre::cancelAll();
        return 0;
    }
    for (const centre::LocalNotification &n : centre::scheduled()) {
        const char *scheduledName = n.userInfo.findText(kKeyName);
        // One that arrived since the list was read is no longer there to cancel.
        if (scheduledName && std::string(scheduledName) == name && centre::cancel(n.serial))
            return 0;
    }
    return 1;
}

extern "C" void tovIOSNotificationsSetAppBadge(int16_t badge) noexcept {
    centre::setIconBadge(badge);
}

extern "C" int32_t tovIPhone_AppStartedWithNotification(void) noexcept {
    return app::startedWithNotification();
}

// Always returns 0, even when an allocation failed; in that case registered actions are dropped
// and no categories are sent.
extern "C" int32_t tovIOSNotificationsInit() noexcept {
    {
        std::lock_guard<std::mutex> lock(g_actionsMutex);
        g_actions = new (std::nothrow) std::map<std::string, std::vector<centre::Action>>;
        g_categoryOrder = new (std::nothrow) std::vector<std::string>;
    }
    app::attach();
    tov::bridge::onLifecycle(TOV_LIFECYCLE_LOCAL_NOTIFICATION,
                             reinterpret_cast<void *>(localNotificationHandler), nullptr);
    tov::bridge::onLifecycle(TOV_LIFECYCLE_REMOTE_NOTIFICATION,
                             reinterpret_cast<void *>(remoteNotificationHandler), nullptr);
    return 0;
}

// The lifecycle handlers go first, then the receiver, then the action store; after this,
// RegisterAction does nothing and RegisterApp sends no categories.
extern "C" void tovIOSNotificationsTerminate() noexcept {
    tovEdkCallbacksUnRegister(tov::bridge::kLifecycleGroup, tov::bridge::kLifecycleCount,
                              TOV_LIFECYCLE_LOCAL_NOTIFICATION,
                              reinterpret_cast<void *>(localNotificationHandler), nullptr);
    tovEdkCallbacksUnRegister(tov::bridge::kLifecycleGroup, tov::bridge::kLifecycleCount,
                              TOV_LIFECYCLE_REMOTE_NOTIFICATION,
                              reinterpret_cast<void *>(remoteNotificationHandler), nullptr);
    app::detach();
    std::lock_guard<std::mutex> lock(g_actionsMutex);
    delete g_actions;
    delete g_categoryOrder;
    g_actions = nullptr;
    g_categoryOrder = nullptr;
}

extern "C" void tovIOSNotificationsRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // Twelve entries, handed to the bridge together with Init and Terminate.
    const tovWord table[] = {
        entry(tovIOSNotificationsRegister),
        entry(tovIOSNotificationsUnRegister),
        entry(tovIOSNotificationsGetLaunchNotification),
        entry(tovIOSNotificationsRegisterApp),
        entry(tovIOSNotificationsUnRegisterApp),
        entry(tovIOSNotificationsRegisterAction),
        entry(tovIOSNotificationsGetRemoteNotificationToken),
        entry(tovIOSNotificationsGetScheduleSize),
        entry(tovIOSNotificationsCreate),
        entry(tovIOSNotificationsErase),
        entry(tovIOSNotificationsSetAppBadge),
        entry(tovIPhone_AppStartedWithNotification),
    };
    tov::bridge::registerTable(kBridge.name, table, tovIOSNotificationsInit,
                               tovIOSNotificationsTerminate);
}
