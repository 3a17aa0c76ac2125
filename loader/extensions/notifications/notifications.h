// The notifications extension: local notifications, the application badge and remote
// registration for the game, and the notifications that arrive or launched the application,
// posted to the game as callbacks.
#pragma once

#include "extensions/bridge/bridge.h"
#include "host/notifications/notifications.h"
#include "tov/tov_notifications.h"

extern "C" {
int32_t tovIOSNotificationsInit() noexcept;
void tovIOSNotificationsTerminate() noexcept;
}

namespace tov::notifications {

inline constexpr tov::bridge::Bridge kBridge{"tovIOSNotifications",
                                             TOV_NOTIFICATIONS_CALLBACK_COUNT};

// The lifecycle notices' handlers (UI thread): data is a host LocalNotification (105) or the
// user information of a remote notification (106); 1 when a record was posted.
int32_t localNotificationHandler(void *data, void *userData) noexcept;
int32_t remoteNotificationHandler(void *data, void *userData) noexcept;

// The application's side of notifications, the one store of them: it keeps the notifications
// that launched (or re-entered) the application and the remote-notification device token, and
// turns arrivals into the lifecycle notices 105 and 106 (whose data is always a host
// LocalNotification or a host Value). The notification centre and the application shell both
// hand their notices here. Any thread.
namespace app {

inline constexpr size_t kTokenSize = 72;

// Installs the application as the notification centre's receiver (null: none).
void attach() noexcept;
void detach() noexcept;

// What the launch handed over; either may be null.
void setLaunchNotifications(const host::notifications::LocalNotification *local,
                            const host::notifications::Value *remote) noexcept;
// Moves the kept notification into out and forgets it; false when none is kept.
bool takeInitialLocalNotification(host::notifications::LocalNotification &out) noexcept;
bool takeInitialRemoteNotification(host::notifications::Value &out) noexcept;
// The device token text, or null before one has arrived.
const char *remoteNotificationToken() noexcept;
// 1 when a remote notification launched the application.
int32_t startedWithNotification() noexcept;
// The kept notifications themselves (null when none); each stays valid until it is released or
// replaced. Releasing forgets it.
const host::notifications::LocalNotification *initialLocalNotification() noexcept;
const host::notifications::Value *initialRemoteNotification() noexcept;
void releaseInitialLocalNotification() noexcept;
void releaseInitialRemoteNotification() noexcept;
// Arrivals while the application runs (UI thread): the lifecycle notice is raised.
void receiveLocal(const host::notifications::LocalNotification &notification) noexcept;
void receiveRemote(const host::notifications::Value &userInfo) noexcept;
// The device token's description ("<...>"): kept without the brackets, inner spaces and all.
void setDeviceToken(const char *description) noexcept;
// An action chosen on a notification: it is kept as the initial one, then its notice is raised.
void handleLocalAction(const char *identifier,
                       const host::notifications::LocalNotification &notification) noexcept;
void handleRemoteAction(const char *identifier,
                        const host::notifications::Value &userInfo) noexcept;
// Forgets everything (tests).
void reset() noexcept;

} // namespace app

} // namespace tov::notifications
