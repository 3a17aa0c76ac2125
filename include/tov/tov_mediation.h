/* The ad-mediation extension "tovSkyRocket": one banner placed over the game's view, one
 * full-screen interstitial, and the service's virtual-currency account for one currency. Banner
 * events come back as callback 0, interstitial events as callback 1 and balance updates as
 * callback 2. Every entry runs on the UI thread. */
#ifndef TOV_MEDIATION_H
#define TOV_MEDIATION_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Payload of callback 0: 0 hidden, 1 shown, 2 ad cached, 3 clicked, 4 failed. */
typedef struct tovSRBannerResult {
    int32_t code;
} tovSRBannerResult;
TOV_STATIC_ASSERT(sizeof(tovSRBannerResult) == 4, "tovSRBannerResult layout");

/* Payload of callback 1: 1 will take over the full screen, 0 will dismiss it, 2 ad cached,
 * 3 clicked, 4 failed. */
typedef struct tovSRInterstitialResult {
    int32_t code;
} tovSRInterstitialResult;
TOV_STATIC_ASSERT(sizeof(tovSRInterstitialResult) == 4, "tovSRInterstitialResult layout");

/* Payload of callback 2: (0, balance) when the balance was updated, (1, -1) when it failed. */
typedef struct tovSRCurrencyResult {
    int32_t status;
    int32_t balance;
} tovSRCurrencyResult;
TOV_STATIC_ASSERT(sizeof(tovSRCurrencyResult) == 8, "tovSRCurrencyResult layout");

/* 0 places the banner at the top edge of the host view, any other value at the bottom edge. */
typedef int32_t tovSRBannerPosition;

enum {
    TOV_SR_CALLBACK_BANNER = 0,
    TOV_SR_CALLBACK_INTERSTITIAL = 1,
    TOV_SR_CALLBACK_CURRENCY = 2,
    TOV_SR_CALLBACK_COUNT = 3
};

/* The extension's table, in this order. A call whose prerequisite (application id, zone, a
 * created ad or the currency manager) is missing does nothing. */
void tovSRInit(const char *appId) TOV_NOEXCEPT;
void tovSRBannerInit(const char *zone) TOV_NOEXCEPT;
/* Width, height and refresh time are not used: the banner is 512 x 200, refreshed every 30. */
int32_t tovSRBannerCreate(int32_t width, int32_t height, tovSRBannerPosition position,
                          int32_t refreshTime) TOV_NOEXCEPT;
int32_t tovSRBannerShow(void) TOV_NOEXCEPT;
int32_t tovSRBannerHide(void) TOV_NOEXCEPT;
void tovSRBannerCache(void) TOV_NOEXCEPT;
tovResult tovSRBannerRegCB(tovCallbackFn function) TOV_NOEXCEPT;
void tovSRInterstitialInit(const char *zone) TOV_NOEXCEPT;
int32_t tovSRInterstitialShowAD(void) TOV_NOEXCEPT;
void tovSRInterstitialCacheAD(void) TOV_NOEXCEPT;
tovResult tovSRInterstitialRegCB(tovCallbackFn function) TOV_NOEXCEPT;
void tovSRCurrencyManagerInit(const char *currencyId) TOV_NOEXCEPT;
void tovSRCurrencyManagerUpdate(void) TOV_NOEXCEPT;
void tovSRCurrencyManagerAdd(int32_t amount) TOV_NOEXCEPT;
void tovSRCurrencyManagerSpend(int32_t amount) TOV_NOEXCEPT;
tovResult tovSRCurrencyManagerRegCB(tovCallbackFn function) TOV_NOEXCEPT;

int32_t tovSkyRocketInit(void) TOV_NOEXCEPT;
void tovSkyRocketTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovSkyRocketRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
