/* The install and event attribution extension ("tovMATSDK"): starts the attribution service's
 * tracker, reports installs, updates and in-app actions with their revenue and items, and
 * passes the user, device and privacy settings the service reports with each event. It raises
 * no callbacks; every entry runs on the UI thread with the caller waiting. */
#ifndef TOV_ATTRIBUTION_B_H
#define TOV_ATTRIBUTION_B_H

#include "tov_types.h"

TOV_BEGIN_DECLS

enum { TOV_MAT_TEXT_FIELD = 255, TOV_MAT_ITEM_ATTRIBUTES = 5 };

/* One item of an itemised action; every text is NUL-terminated inside its field. Prices and
 * revenue are decimal texts (a text that is not a number counts as 0). */
typedef struct MATItem {
    char name[TOV_MAT_TEXT_FIELD];
    char unitPrice[TOV_MAT_TEXT_FIELD];
    int32_t quantity;
    char revenue[TOV_MAT_TEXT_FIELD];
    char attributes[TOV_MAT_ITEM_ATTRIBUTES][TOV_MAT_TEXT_FIELD];
    char reserved[2048 - 516 - 6 * TOV_MAT_TEXT_FIELD];
} MATItem;
TOV_STATIC_ASSERT(sizeof(MATItem) == 2048, "MATItem layout");
TOV_STATIC_ASSERT(offsetof(MATItem, quantity) == 512, "MATItem layout");
TOV_STATIC_ASSERT(offsetof(MATItem, revenue) == 516, "MATItem layout");
TOV_STATIC_ASSERT(offsetof(MATItem, attributes) == 771, "MATItem layout");

/* The items of entry 5. */
typedef struct MATArray {
    const MATItem *items;
    uint32_t count;
} MATArray;
TOV_STATIC_ASSERT(sizeof(MATArray) == 16, "MATArray layout");

/* The extension's table, in this order. */
void MATStartMobileAppTracker(const char *advertiserId, const char *conversionKey) TOV_NOEXCEPT;
void MATTrackInstall(void) TOV_NOEXCEPT;
void MATTrackUpdate(void) TOV_NOEXCEPT;
void MATTrackInstallWithReferenceId(const char *referenceId) TOV_NOEXCEPT;
void MATTrackActionForEventIdOrName(const char *event, uint8_t isId,
                                    const char *referenceId) TOV_NOEXCEPT;
void MATTrackActionForEventIdOrNameItems(const char *event, uint8_t isId, const MATArray *items,
                                         const char *referenceId, const char *revenue,
                                         const char *currencyCode, uint8_t transactionState,
                                         const char *receipt, const char *unused) TOV_NOEXCEPT;
void MATTrackAction(const char *event, uint8_t isId, const char *revenue,
                    const char *currencyCode) TOV_NOEXCEPT;
void MATSetPackageName(const char *text) TOV_NOEXCEPT;
void MATSetCurrencyCode(const char *text) TOV_NOEXCEPT;
void MATSetOpenDeviceIdentifier(const char *text) TOV_NOEXCEPT;
void MATSetUIID(const char *text) TOV_NOEXCEPT;
void MATSetUserId(const char *text) TOV_NOEXCEPT;
void MATSetRevenue(const char *text) TOV_NOEXCEPT;
void MATSetSiteId(const char *text) TOV_NOEXCEPT;
void MATSetTRUSTeId(const char *text) TOV_NOEXCEPT;
void MATSetAppAdTracking(uint8_t on) TOV_NOEXCEPT;
void MATSetDelegate(uint8_t on) TOV_NOEXCEPT;
void MATSetJailbroken(uint8_t on) TOV_NOEXCEPT;
void MATSetShouldAutoDetectJailbroken(uint8_t on) TOV_NOEXCEPT;
void MATSetMACAddress(const char *text) TOV_NOEXCEPT;
void MATSetODIN1(const char *text) TOV_NOEXCEPT;
void MATSetUseCookieTracking(uint8_t on) TOV_NOEXCEPT;
void MATSetAge(int32_t age) TOV_NOEXCEPT;
void MATSetGender(int32_t gender) TOV_NOEXCEPT;
void MATSetLocation(const char *latitude, const char *longitude, const char *altitude) TOV_NOEXCEPT;
void MATStartAppToAppTracking(const char *targetAppId, const char *advertiserId,
                              const char *offerId, const char *publisherId,
                              uint8_t redirect) TOV_NOEXCEPT;
void MATSetRedirectUrl(const char *text) TOV_NOEXCEPT;
void MATSetAppleAdvertisingIdentifier(const char *uuid) TOV_NOEXCEPT;
void MATSetAppleVendorIdentifier(const char *uuid) TOV_NOEXCEPT;
void MATSetShouldAutoGenerateAppleVendorIdentifier(uint8_t on) TOV_NOEXCEPT;
void MATSetShouldAutoGenerateAppleAdvertisingIdentifier(uint8_t on) TOV_NOEXCEPT;
void MATSDKParameters(void) TOV_NOEXCEPT;
void MATSetDebugMode(uint8_t on) TOV_NOEXCEPT;
void MATSetAllowDuplicates(uint8_t on) TOV_NOEXCEPT;

int32_t tovMATSDKInit(void) TOV_NOEXCEPT;
void tovMATSDKTerminate(void) TOV_NOEXCEPT;
/* The extension's registration function. */
void tovMATSDKRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
