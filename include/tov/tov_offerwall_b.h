/* The offer-wall and rewards extension ("tovTapjoy"): connects to the rewards service, shows its
 * offer wall, reads, spends and awards the player's points, pre-loads and shows full-screen
 * video ads and reports completed actions. Results come back on twelve callback ids. */
#ifndef TOV_OFFERWALL_B_H
#define TOV_OFFERWALL_B_H

#include "tov_types.h"

TOV_BEGIN_DECLS

enum {
    TOV_TAPJOY_CALLBACK_CONNECT = 0,           /* TapjoyConnectionResult, one-shot */
    TOV_TAPJOY_CALLBACK_GET_POINTS = 1,        /* TapjoyGetTapPointsResult */
    TOV_TAPJOY_CALLBACK_SPEND_POINTS = 2,      /* TapjoySpendTapPointsResult */
    TOV_TAPJOY_CALLBACK_AWARD_POINTS = 3,      /* TapjoyAwardTapPointsResult */
    TOV_TAPJOY_CALLBACK_UNUSED = 4,            /* never raised */
    TOV_TAPJOY_CALLBACK_VIEW_CLOSED = 5,       /* TapjoyViewResult */
    TOV_TAPJOY_CALLBACK_OFFER_WALL_FAILED = 6, /* TapjoyViewResult */
    TOV_TAPJOY_CALLBACK_VIDEO_COMPLETED = 7,
    TOV_TAPJOY_CALLBACK_AD_READY = 8,
    TOV_TAPJOY_CALLBACK_AD_FAILED = 9,
    TOV_TAPJOY_CALLBACK_VIDEO_BEGAN = 10,
    TOV_TAPJOY_CALLBACK_VIDEO_ENDED = 11, /* right after 7 */
    TOV_TAPJOY_CALLBACK_COUNT = 12
};

/* Payload of callback 0: 0 connected, 1 the connection failed. */
typedef struct TapjoyConnectionResult {
    tovResult result;
} TapjoyConnectionResult;
TOV_STATIC_ASSERT(sizeof(TapjoyConnectionResult) == 4, "TapjoyConnectionResult layout");

/* Payload of callbacks 1 to 3: the balance the service reported. */
typedef struct TapjoyTapPointsResult {
    int32_t result;      /* always 0 */
    int32_t reserved[2]; /* always 0 */
    int32_t points;
} TapjoyTapPointsResult;
TOV_STATIC_ASSERT(sizeof(TapjoyTapPointsResult) == 16, "TapjoyTapPointsResult layout");
typedef TapjoyTapPointsResult TapjoyGetTapPointsResult;
typedef TapjoyTapPointsResult TapjoySpendTapPointsResult;
typedef TapjoyTapPointsResult TapjoyAwardTapPointsResult;

/* Payload of callbacks 5 and 6. */
typedef struct TapjoyViewResult {
    int32_t result; /* always 0 */
} TapjoyViewResult;
TOV_STATIC_ASSERT(sizeof(TapjoyViewResult) == 4, "TapjoyViewResult layout");

/* The extension's table, in this order. */
tovResult tovTapjoyRegister(int32_t callbackId, tovCallbackFn function,
                            void *userData) TOV_NOEXCEPT;
tovResult tovTapjoyUnRegister(int32_t callbackId, tovCallbackFn function) TOV_NOEXCEPT;
const char *tovTapjoyGetErrorString(void) TOV_NOEXCEPT;
int32_t tovTapjoyGetError(void) TOV_NOEXCEPT;
int32_t TapjoyRequestConnect(const char *appId, const char *secretKey,
                             tovCallbackFn onConnected) TOV_NOEXCEPT;
int32_t TapjoyShowOffers(void) TOV_NOEXCEPT;
tovResult TapjoyGetTapPoints(tovCallbackFn function, void *userData) TOV_NOEXCEPT;
tovResult TapjoySpendTapPoints(int32_t points, tovCallbackFn function, void *userData) TOV_NOEXCEPT;
tovResult TapjoyAwardTapPoints(int32_t points, tovCallbackFn function, void *userData) TOV_NOEXCEPT;
void TapjoyCacheVideoAd(void) TOV_NOEXCEPT;
void TapjoyShowVideoAd(void) TOV_NOEXCEPT;
void TapjoyShowBanner(void) TOV_NOEXCEPT;
void TapjoyActionComplete(const char *actionId) TOV_NOEXCEPT;
int32_t TapjoySetCurrencyMultiplier(float multiplier) TOV_NOEXCEPT;
float TapjoyGetCurrencyMultiplier(void) TOV_NOEXCEPT;
void TapjoyShowDefaultEarnedCurrencyAlert(void) TOV_NOEXCEPT;
tovResult TapjoyRegisterCloseViewCallback(tovCallbackFn function) TOV_NOEXCEPT;
tovResult TapjoyRegisterOfferWallCallback(tovCallbackFn function) TOV_NOEXCEPT;

int32_t tovTapjoyInit(void) TOV_NOEXCEPT;
void tovTapjoyTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovTapjoyRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
