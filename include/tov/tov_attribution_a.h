/* The install-attribution extension ("tovAppsFlyer"): starts the attribution service's tracking
 * session, reports launches and in-app events, passes the service's options, hands out its
 * device identifier and delivers the install's conversion data as callback 0. */
#ifndef TOV_ATTRIBUTION_A_H
#define TOV_ATTRIBUTION_A_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Payload of callback 0: count key and value texts, paired by index. After a failed request
 * count is 0 and both pointers are null. The arrays and texts belong to the extension and stay
 * valid at least until the next conversion result has arrived and until terminate. */
typedef struct tovAppsFlyerConversionData {
    char **keys;
    char **values;
    int32_t count;
} tovAppsFlyerConversionData;
TOV_STATIC_ASSERT(sizeof(tovAppsFlyerConversionData) == 24, "tovAppsFlyerConversionData layout");
TOV_STATIC_ASSERT(offsetof(tovAppsFlyerConversionData, count) == 16,
                  "tovAppsFlyerConversionData layout");

enum { TOV_APPSFLYER_CALLBACK_CONVERSION_DATA = 0, TOV_APPSFLYER_CALLBACK_COUNT = 1 };

/* The extension's table, in this order. */
tovResult tovAppsFlyerRegister(int32_t callbackId, tovCallbackFn function,
                               void *userData) TOV_NOEXCEPT;
tovResult tovAppsFlyerUnRegister(int32_t callbackId, tovCallbackFn function) TOV_NOEXCEPT;
/* 1 when neither the arguments nor the configuration give an app id and a dev key. */
tovResult tovAppsFlyerStartSession(const char *appId, const char *devKey, const char *currencyCode,
                                   uint8_t https, const char *customerUserId) TOV_NOEXCEPT;
void tovAppsFlyerSetHTTPS(uint8_t on) TOV_NOEXCEPT;
void tovAppsFlyerSetTrackingDisable(uint8_t disabled) TOV_NOEXCEPT;
void tovAppsFlyerSetIsDebug(uint8_t debug) TOV_NOEXCEPT;
void tovAppsFlyerSetCurrencyCode(const char *currencyCode) TOV_NOEXCEPT;
void tovAppsFlyerSetCustomerUserID(const char *customerUserId) TOV_NOEXCEPT;
void tovAppsFlyerTrackEvent(const char *name, const char *value) TOV_NOEXCEPT;
/* The service's device identifier, valid until the next call or terminate; null when the
 * service gives none. */
const char *getAppsFlyerUID(void) TOV_NOEXCEPT;
void tovAppsFlyerLoadConversionData(void) TOV_NOEXCEPT;

int32_t tovAppsFlyerInit(void) TOV_NOEXCEPT;
void tovAppsFlyerTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovAppsFlyerRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
