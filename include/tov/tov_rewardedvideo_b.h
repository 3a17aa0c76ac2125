/* The rewarded-video extension "tovVungle": starts the video-ad network with the publisher's
 * application id (optionally with user data), reports its status and whether an ad is
 * available, plays modal and incentivised ads, passes the network's options, and forwards its
 * events as callbacks 0 to 5. Only the two play entries run on the UI thread; the others run on
 * the calling thread. An event is posted only while a registration for its id exists. */
#ifndef TOV_REWARDEDVIDEO_B_H
#define TOV_REWARDEDVIDEO_B_H

#include "tov_types.h"

TOV_BEGIN_DECLS

typedef struct tovVungleUserData {
    int32_t age;
    int32_t gender;        /* the network's gender code */
    int32_t adOrientation; /* the network's orientation code */
    uint8_t locationEnabled;
} tovVungleUserData;
TOV_STATIC_ASSERT(sizeof(tovVungleUserData) == 16, "tovVungleUserData layout");

/* Payload of callback 1 (12 bytes). */
typedef struct tovVungleStatusData {
    int32_t videoAdsCached;
    int32_t videoAdsUnviewed;
    int32_t status; /* the network's status code */
} tovVungleStatusData;
TOV_STATIC_ASSERT(sizeof(tovVungleStatusData) == 12, "tovVungleStatusData layout");

/* Payload of callback 0: the game reads its doubles with 4-byte alignment, 28 bytes. */
#pragma pack(push, 4)
typedef struct tovVungleMoviePlayedData {
    double start;
    double movieTotal;
    double movieViewed;
    uint8_t playedFull;
} tovVungleMoviePlayedData;
#pragma pack(pop)
TOV_STATIC_ASSERT(sizeof(tovVungleMoviePlayedData) == 28, "tovVungleMoviePlayedData layout");
TOV_STATIC_ASSERT(offsetof(tovVungleMoviePlayedData, playedFull) == 24,
                  "tovVungleMoviePlayedData layout");

enum {
    TOV_VUNGLE_CALLBACK_MOVIE_PLAYED = 0,
    TOV_VUNGLE_CALLBACK_STATUS = 1,
    TOV_VUNGLE_CALLBACK_AD_DISAPPEARED = 2,    /* no payload */
    TOV_VUNGLE_CALLBACK_AD_WILL_APPEAR = 3,    /* no payload */
    TOV_VUNGLE_CALLBACK_STORE_DISAPPEARED = 4, /* no payload */
    TOV_VUNGLE_CALLBACK_STORE_WILL_APPEAR = 5, /* no payload */
    TOV_VUNGLE_CALLBACK_UNUSED = 6,            /* accepted, never raised */
    TOV_VUNGLE_CALLBACK_COUNT = 7
};

/* The extension's table, in this order. Null record pointers, a null application id and null
 * texts are refused (nothing happens; the count-down text answers 0). */
void tovVungleDefaultUserData(tovVungleUserData *userData) TOV_NOEXCEPT;
tovResult tovVungleRegister(int32_t callbackId, tovCallbackFn function,
                            void *userData) TOV_NOEXCEPT;
tovResult tovVungleUnRegister(int32_t callbackId, tovCallbackFn function) TOV_NOEXCEPT;
void tovVungleStart(const char *appId) TOV_NOEXCEPT;
void tovVungleStartWithUserData(const char *appId, const tovVungleUserData *userData) TOV_NOEXCEPT;
void tovVungleGetCurrentStatusData(tovVungleStatusData *status) TOV_NOEXCEPT;
uint8_t tovVungleIsRunning(void) TOV_NOEXCEPT;
void tovVunglePrintCacheFiles(void) TOV_NOEXCEPT;
void tovVunglePrintDeviceSettings(void) TOV_NOEXCEPT;
/* Valid on the calling thread until its next call of this entry. */
const char *tovVungleGetVersionString(void) TOV_NOEXCEPT;
uint8_t tovVungleIsAdAvailable(void) TOV_NOEXCEPT;
void tovVunglePlayModalAd(uint8_t animated, uint8_t showCloseButton) TOV_NOEXCEPT;
void tovVunglePlayIncentivizedAd(uint8_t animated, uint8_t showCloseButton,
                                 const char *userTag) TOV_NOEXCEPT;
int32_t tovVungleGetCacheSize(void) TOV_NOEXCEPT;
void tovVungleSetCacheSize(int32_t size) TOV_NOEXCEPT;
void tovVungleSetLogToStdout(uint8_t on) TOV_NOEXCEPT;
void tovVungleSetSoundEnabled(uint8_t on) TOV_NOEXCEPT;
void tovVungleSetMuteIfMusicIsPlaying(uint8_t on) TOV_NOEXCEPT;
uint8_t tovVungleSetCustomCountDownText(const char *text) TOV_NOEXCEPT;
void tovVungleSetAlertBoxSettings(const char *title, const char *body, const char *leftButtonTitle,
                                  const char *rightButtonTitle) TOV_NOEXCEPT;
void tovVungleSetAllowAutoRotate(uint8_t on) TOV_NOEXCEPT;
void tovVungleSetBackButtonEnabled(uint8_t on) TOV_NOEXCEPT;

int32_t tovVungleInit(void) TOV_NOEXCEPT;
void tovVungleTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovVungleRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
