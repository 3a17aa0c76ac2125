/* The offer-wall and rewarded-engagement extension ("tovSponsorPay"): starts the service,
 * pre-loads and shows rewarded engagements, opens the offer wall and asks for coins earned
 * since the last request. Engagement and offer-wall events come back as callback 0, coins as
 * callback 1. Every entry runs on the UI thread with the caller waiting. */
#ifndef TOV_OFFERWALL_A_H
#define TOV_OFFERWALL_A_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Event codes of callback 0. */
enum {
    TOV_SPONSORPAY_OFFERS_AVAILABLE = 0,
    TOV_SPONSORPAY_FAILED = 1,
    TOV_SPONSORPAY_SHOWN = 2,
    TOV_SPONSORPAY_HIDDEN = 3,
    TOV_SPONSORPAY_CANCELLED = 4,
    TOV_SPONSORPAY_OFFER_WALL_CLOSED = 5
};
enum {
    TOV_SPONSORPAY_CALLBACK_AD = 0,
    TOV_SPONSORPAY_CALLBACK_NEW_COINS = 1,
    TOV_SPONSORPAY_CALLBACK_COUNT = 2
};

/* Payload of callback 0. */
typedef struct tovSponsorPayAdResult {
    int32_t code;
} tovSponsorPayAdResult;
TOV_STATIC_ASSERT(sizeof(tovSponsorPayAdResult) == 4, "tovSponsorPayAdResult layout");

/* Payload of callback 1: coins earned since the last request. */
#pragma pack(push, 4)
typedef struct tovSponsorPayNewCoinsResult {
    double delta;
    int32_t reserved; /* always 0 */
} tovSponsorPayNewCoinsResult;
#pragma pack(pop)
TOV_STATIC_ASSERT(sizeof(tovSponsorPayNewCoinsResult) == 12, "tovSponsorPayNewCoinsResult layout");

/* The extension's table, in this order. */
void tovSponsorPaySettings(uint8_t testMode, uint8_t debugMode) TOV_NOEXCEPT;
void tovSponsorPayStart(const char *appId, const char *securityToken, const char *unused1,
                        const char *unused2) TOV_NOEXCEPT;
void tovSponsorPayChacheAd(void) TOV_NOEXCEPT;
void tovSponsorPayShowAd(void) TOV_NOEXCEPT;
void tovSponsorPayShowOfferWall(void) TOV_NOEXCEPT;
void tovSponsorPayRequestNewCoins(void) TOV_NOEXCEPT;
tovResult tovSponsorPayAdRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovSponsorPayAdUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovSponsorPayRegisterNewCoinsCallback(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovSponsorPayUnregisterNewCoinsCallback(tovCallbackFn function) TOV_NOEXCEPT;

int32_t tovSponsorPayInit(void) TOV_NOEXCEPT;
void tovSponsorPayTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovSponsorPayRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
