/* The notifications extension ("tovIOSNotifications"): local notifications scheduled for a date,
 * the application badge, registration for remote notifications with interactive actions, and
 * the notifications that arrive while the game runs or that launched it. */
#ifndef TOV_NOTIFICATIONS_H
#define TOV_NOTIFICATIONS_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* The argument of tovIOSNotificationsCreate and the payload of callbacks 1 and 2. In a posted
 * record the texts belong to the event and are freed after the game's callback has run; in the
 * record given to tovIOSNotificationsCreate they belong to the caller, and category and action
 * identifier are ignored. */
typedef struct tovIOSNotificationsEventInfo {
    const char *name;
    const char *message;
    uint64_t fireDate; /* whole seconds since 1970-01-01 UTC; 0: none */
    uint16_t badge;
    uint16_t unused; /* zero in posted records */
    const char *data;
    const char *category;         /* remote notifications only */
    const char *actionIdentifier; /* remote notifications only */
} tovIOSNotificationsEventInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSNotificationsEventInfo) == 56, "tovIOSNotificationsEventInfo");
TOV_STATIC_ASSERT(offsetof(tovIOSNotificationsEventInfo, fireDate) == 16,
                  "tovIOSNotificationsEventInfo");
TOV_STATIC_ASSERT(offsetof(tovIOSNotificationsEventInfo, badge) == 24,
                  "tovIOSNotificationsEventInfo");
TOV_STATIC_ASSERT(offsetof(tovIOSNotificationsEventInfo, data) == 32,
                  "tovIOSNotificationsEventInfo");
TOV_STATIC_ASSERT(offsetof(tovIOSNotificationsEventInfo, actionIdentifier) == 48,
                  "tovIOSNotificationsEventInfo");

/* Notification types of tovIOSNotificationsRegisterApp (a bit mask). */
typedef enum tovIOSNotificationsTypes {
    TOV_NOTIFICATIONS_TYPE_NONE = 0,
    TOV_NOTIFICATIONS_TYPE_BADGE = 1,
    TOV_NOTIFICATIONS_TYPE_SOUND = 2,
    TOV_NOTIFICATIONS_TYPE_ALERT = 4
} tovIOSNotificationsTypes;

enum {
    TOV_NOTIFICATIONS_CALLBACK_UNUSED = 0,
    TOV_NOTIFICATIONS_CALLBACK_LOCAL = 1,
    TOV_NOTIFICATIONS_CALLBACK_REMOTE = 2,
    TOV_NOTIFICATIONS_CALLBACK_COUNT = 3
};

/* Results of tovIOSNotificationsGetLaunchNotification. */
enum {
    TOV_NOTIFICATIONS_LAUNCH_LOCAL = 1,
    TOV_NOTIFICATIONS_LAUNCH_REMOTE = 2,
    TOV_NOTIFICATIONS_LAUNCH_NONE = 3
};

/* The extension's table, in this order. */
tovResult tovIOSNotificationsRegister(int32_t callbackId, tovCallbackFn function,
                                      void *userData) TOV_NOEXCEPT;
tovResult tovIOSNotificationsUnRegister(int32_t callbackId, tovCallbackFn function) TOV_NOEXCEPT;
int32_t tovIOSNotificationsGetLaunchNotification(void) TOV_NOEXCEPT;
void tovIOSNotificationsRegisterApp(uint32_t types) TOV_NOEXCEPT;
void tovIOSNotificationsUnRegisterApp(void) TOV_NOEXCEPT;
void tovIOSNotificationsRegisterAction(const char *category, const char *identifier,
                                       const char *title, uint8_t foreground,
                                       uint8_t authenticationRequired,
                                       uint8_t destructive) TOV_NOEXCEPT;
const char *tovIOSNotificationsGetRemoteNotificationToken(void) TOV_NOEXCEPT;
int32_t tovIOSNotificationsGetScheduleSize(void) TOV_NOEXCEPT;
void tovIOSNotificationsCreate(const tovIOSNotificationsEventInfo *info) TOV_NOEXCEPT;
/* 0: cancelled (all of them for a null name, else the first with that name); 1: not found. */
int32_t tovIOSNotificationsErase(const char *name) TOV_NOEXCEPT;
void tovIOSNotificationsSetAppBadge(int16_t badge) TOV_NOEXCEPT;
int32_t tovIPhone_AppStartedWithNotification(void) TOV_NOEXCEPT;

/* The extension's registration function. */
void tovIOSNotificationsRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
