/* The rewarded-video extension "tovAdColony": the game names its zones, starts the video-ad
 * network with its application id, asks a zone's status and plays video ads in a zone (plain,
 * or as reward ads with optional pop-ups before and after). Zone availability comes back as
 * callback 0, rewards as callback 1 and the start and end of each ad as callback 2. Every entry
 * runs on the UI thread. The texts in the payloads stay valid for the rest of the run; the game
 * does not free them. */
#ifndef TOV_REWARDEDVIDEO_A_H
#define TOV_REWARDEDVIDEO_A_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Payload of callback 0. */
typedef struct tovAdColonyAvailableResult {
    int32_t status; /* 0 ads are available in the zone, 1 they are not */
    const char *zone;
} tovAdColonyAvailableResult;
TOV_STATIC_ASSERT(sizeof(tovAdColonyAvailableResult) == 16, "tovAdColonyAvailableResult layout");

/* Payload of callback 1. */
typedef struct tovAdColonyRewardResult {
    int32_t status; /* 0 reward granted, 1 reward failed */
    const char *currencyName;
    const char *zone;
    int32_t amount;
} tovAdColonyRewardResult;
TOV_STATIC_ASSERT(sizeof(tovAdColonyRewardResult) == 32, "tovAdColonyRewardResult layout");
TOV_STATIC_ASSERT(offsetof(tovAdColonyRewardResult, zone) == 16, "tovAdColonyRewardResult layout");
TOV_STATIC_ASSERT(offsetof(tovAdColonyRewardResult, amount) == 24,
                  "tovAdColonyRewardResult layout");

/* Payload of callback 2: (1, 1, zone) when an ad started, (0, shown, zone) when the attempt
 * finished. */
typedef struct tovAdColonyStartEndResult {
    uint8_t started;
    uint8_t shown;
    const char *zone;
} tovAdColonyStartEndResult;
TOV_STATIC_ASSERT(sizeof(tovAdColonyStartEndResult) == 16, "tovAdColonyStartEndResult layout");
TOV_STATIC_ASSERT(offsetof(tovAdColonyStartEndResult, zone) == 8,
                  "tovAdColonyStartEndResult layout");

enum {
    TOV_ADCOLONY_CALLBACK_AVAILABLE = 0,
    TOV_ADCOLONY_CALLBACK_REWARD = 1,
    TOV_ADCOLONY_CALLBACK_START_END = 2,
    TOV_ADCOLONY_CALLBACK_COUNT = 3
};

/* The extension's table, in this order. Zones are added before the start; a null zone is
 * ignored. A zone status outside 0 to 4 is reported as 4. A pop-up is on only for the value 1. */
void tovAdColonyAddZone(const char *zone) TOV_NOEXCEPT;
void tovAdColonyStart(const char *appId, const char *unused) TOV_NOEXCEPT;
int32_t tovAdColonyGetZoneStatus(const char *zone) TOV_NOEXCEPT;
void tovAdColonyCancelAd(void) TOV_NOEXCEPT;
void tovAdColonyPlayVideo(const char *zone) TOV_NOEXCEPT;
void tovAdColonyPlayVideoV4V(const char *zone, uint8_t prePopup, uint8_t postPopup) TOV_NOEXCEPT;
tovResult tovAdColonyAvailableRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovAdColonyRewardRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovAdColonyStartEndRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovAdColonyAvailableUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovAdColonyRewardUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovAdColonyStartEndUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;

int32_t tovAdColonyInit(void) TOV_NOEXCEPT;
void tovAdColonyTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovAdColonyRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
