/* The banner and interstitial extension ("tovMopub"): banner views kept under keys the game
 * chooses, in four standard sizes at the top or bottom centre of the screen, and full-screen
 * interstitials by ad-unit id. Banner events come back as callback 0, interstitial events as
 * callback 1, each with the ad-unit id concerned. Every entry runs on the UI thread. */
#ifndef TOV_BANNER_H
#define TOV_BANNER_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Banner sizes in points: 320x50, 300x250, 728x90, 160x600. */
typedef int32_t tovMopubBannerSize;
enum {
    TOV_MOPUB_BANNER_320X50 = 0,
    TOV_MOPUB_BANNER_300X250 = 1,
    TOV_MOPUB_BANNER_728X90 = 2,
    TOV_MOPUB_BANNER_160X600 = 3
};

/* 0 top centre, 1 bottom centre; any other value keeps the frame the ad service gave. */
typedef int32_t tovMopubBannerPosition;
enum { TOV_MOPUB_BANNER_TOP = 0, TOV_MOPUB_BANNER_BOTTOM = 1 };

/* Payload of callback 0. adUnitId points at a text that stays valid for the rest of the run
 * (null when the view reported none); the game does not free it. */
typedef struct tovMopubBannerResult {
    int32_t code; /* 0 ad loaded, 1 failed to load, 2 modal view about to be presented,
                     3 modal view dismissed */
    const char *adUnitId;
} tovMopubBannerResult;
TOV_STATIC_ASSERT(sizeof(tovMopubBannerResult) == 16, "tovMopubBannerResult layout");
TOV_STATIC_ASSERT(offsetof(tovMopubBannerResult, adUnitId) == 8, "tovMopubBannerResult layout");

/* Payload of callback 1, as above. */
typedef struct tovMopubInterstitialResult {
    int32_t code; /* 0 ad loaded, 1 failed to load or to show, 2 appeared, 3 about to disappear */
    const char *adUnitId;
} tovMopubInterstitialResult;
TOV_STATIC_ASSERT(sizeof(tovMopubInterstitialResult) == 16, "tovMopubInterstitialResult layout");

enum {
    TOV_MOPUB_CALLBACK_BANNER = 0,
    TOV_MOPUB_CALLBACK_INTERSTITIAL = 1,
    TOV_MOPUB_CALLBACK_COUNT = 2
};

/* The extension's table, in this order. A null key, or a size outside 0 to 3, creates nothing;
 * keys that were never created are ignored. */
void tovMopubInitSDK(void) TOV_NOEXCEPT;
void tovMopubCreateBanner(const char *key, tovMopubBannerSize size,
                          tovMopubBannerPosition position) TOV_NOEXCEPT;
uint8_t tovMopubIsCreateBanner(const char *key) TOV_NOEXCEPT;
void tovMopubBannerLoad(const char *key) TOV_NOEXCEPT;
void tovMopubBannerRefresh(const char *key) TOV_NOEXCEPT;
void tovMopubBannerForceRefresh(const char *key) TOV_NOEXCEPT;
void tovMopubBannerHide(const char *key) TOV_NOEXCEPT;
void tovMopubBannerShow(const char *key) TOV_NOEXCEPT;
tovResult tovMopubBannerRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovMopubBannerUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;
void tovMopubInterstitialCreate(const char *adUnitId) TOV_NOEXCEPT;
uint8_t tovMopubIsInterstitialCreate(const char *adUnitId) TOV_NOEXCEPT;
void tovMopubInterstitialLoad(const char *adUnitId) TOV_NOEXCEPT;
void tovMopubInterstitialShow(const char *adUnitId) TOV_NOEXCEPT;
tovResult tovMopubInterstitialRegCB(tovCallbackFn function) TOV_NOEXCEPT;
tovResult tovMopubInterstitialUnRegCB(tovCallbackFn function) TOV_NOEXCEPT;

int32_t tovMopubInit(void) TOV_NOEXCEPT;
void tovMopubTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovMopubRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
