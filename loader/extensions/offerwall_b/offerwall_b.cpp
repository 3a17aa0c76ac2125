// The offer-wall and rewards extension. One session delegate observes the service's
// notifications (from init to terminate) and is its video-ad delegate while a video plays;
// each report is logged and posted on its callback id. Entries that talk to the service run on
// the UI thread, except the multiplier's setter, which the service takes from any thread.
#include "extensions/offerwall_b/offerwall_b.h"

#include <cstring>
#include <string>

#include "debug/debug_module.h"
#include "host/offerwall/offerwall.h"

namespace {

using tov::offerwall_b::kBridge;
namespace service = tov::host::offerwall::rewards;
using service::Notice;

// Handed unchanged to service::connect as its third argument on every connect request.
constexpr int32_t kTransitionEffect = 10;

// Allocated by tovTapjoyInit and freed by tovTapjoyTerminate. TapjoyShowVideoAd tests
// g_sessionDelegate for null to tell whether init has run.
struct tovTapjoySessionDelegate {
    std::string adSize_;
    float adRect_[4];
    uint8_t shouldRefreshAd_;
};
// Non-null only between init and terminate. Init checks it so that a repeated init neither builds
// a second delegate nor installs the observer again.
tovTapjoySessionDelegate *g_sessionDelegate = nullptr;

// Posts a report with no payload, for events whose callback id is all the game needs.
void postEmpty(int32_t callbackId) {
    tov::bridge::postBytes(kBridge, callbackId, nullptr, 0, {});
}

// Shared by the get, spend and award notices. Each posts the balance it was given on its own
// callback id and fills the other result fields with zeros.
void postPoints(int32_t callbackId, int32_t points) {
    tovDebugOutputPrintf("Tap Points: %d", points);
    tov::bridge::post(kBridge, callbackId, TapjoyTapPointsResult{0, {0, 0}, points});
}

// Both connect outcomes post on the same callback id with the post marked oneShot, so the game
// tells success from failure by the result alone.
void postConnection(tovResult result) {
    tov::bridge::PostOptions options;
    options.oneShot = true;
    tov::bridge::post(kBridge, TOV_TAPJOY_CALLBACK_CONNECT, TapjoyConnectionResult{result},
                      options);
}

// The notifications the session delegate subscribed to (UI thread).
void observe(Notice notice, int32_t value) {
    // Each notice maps to at most one callback id. PointsFailed and PointsEarned post nothing, and
    // PointsEarned only writes to the log.
    switch (notice) {
    case Notice::ConnectSucceeded:
        tovDebugOutputString("tjcConnectSucces");
        postConnection(TOV_RESULT_SUCCESS);
        break;
    case Notice::ConnectFailed:
        tovDebugOutputString("tjcConnectFaile");
        postConnection(TOV_RESULT_ERROR);
        break;
    case Notice::AdReady:
        tovDebugOutputString("Tapjoy getFullScreenAd");
        postEmpty(TOV_TAPJOY_CALLBACK_AD_READY);
        break;
    case Notice::AdFailed:
        tovDebugOutputString("Tapjoy getFullScreenAdError");
        postEmpty(TOV_TAPJOY_CALLBACK_AD_FAILED);
        break;
    case Notice::PointsReceived:
        postPoints(TOV_TAPJOY_CALLBACK_GET_POINTS, value);
        break;
    case Notice::PointsSpent:
        postPoints(TOV_TAPJOY_CALLBACK_SPEND_POINTS, value);
        break;
    case Notice::PointsAwarded:
        postPoints(TOV_TAPJOY_CALLBACK_AWARD_POINTS, value);
        break;
    case Notice::PointsFailed:
        break; // the points requests fail silently
    case Notice::ViewClosed:
        tovDebugOutputString("Tapjoy viewClose");
        // ViewClosed and OffersFailed post the same TapjoyViewResult{0}; only the callback id
        // tells them apart.
        tov::bridge::post(kBridge, TOV_TAPJOY_CALLBACK_VIEW_CLOSED, TapjoyViewResult{0});
        break;
    case Notice::OffersFailed:
        tovDebugOutputString("Error on Oferwallshow");
        tov::bridge::post(kBridge, TOV_TAPJOY_CALLBACK_OFFER_WALL_FAILED, TapjoyViewResult{0});
        break;
    case Notice::PointsEarned:
        tovDebugOutputString("Tapjoy tapPointsEarned");
        break;
    }
}

// The session delegate as the service's video-ad delegate (UI thread).
void videoBegan() {
    tovDebugOutputString("Tapjoy videoAdBegan");
    postEmpty(TOV_TAPJOY_CALLBACK_VIDEO_BEGAN);
}

// A finished video reports on two ids, completed and then ended. It then detaches the video
// delegate, so later video reports come here only after TapjoyShowVideoAd sets it again.
void videoCompleted() {
    tovDebugOutputString("Tapjoy videoAdCompleted");
    postEmpty(TOV_TAPJOY_CALLBACK_VIDEO_COMPLETED);
    postEmpty(TOV_TAPJOY_CALLBACK_VIDEO_ENDED);
    service::setVideoDelegate(nullptr);
}

// Closing posts nothing; only the log records it.
void videoClosed() {
    tovDebugOutputString("Tapjoy videoAdClosed");
}

// A playback error posts on the AD_FAILED id, the same one the AdFailed notice uses. The video
// delegate stays set.
void videoFailed(const std::string &error) {
    tovDebugOutputPrintf("Tapjoy videoAdError %s", error.c_str());
    postEmpty(TOV_TAPJOY_CALLBACK_AD_FAILED);
}

// One static delegate whose four functions are given in the order began, completed, closed,
// failed. Its address is what TapjoyShowVideoAd hands to the service.
const service::VideoDelegate kVideoDelegate{videoBegan, videoCompleted, videoClosed, videoFailed};

// Every registration passes through here, turning the typed callback into the untyped pointer the
// bridge keeps. Unregistering converts the same way, so the pointers match.
tovResult registerFor(int32_t callbackId, tovCallbackFn function, void *userData) {
    return tov::bridge::registerCallback(kBridge, callbackId, reinterpret_cast<void *>(function),
                                         userData);
}

const tov::bridge::StaticRegistration g_registration{tovTapjoyRegisterExt};

} // namespace

extern "C" tovResult tovTapjoyRegister(int32_t callbackId, tovCallbackFn function,
                                       void *userData) noexcept {
    return registerFor(callbackId, function, userData);
}

extern "C" tovResult tovTapjoyUnRegister(int32_t callbackId, tovCallbackFn function) noexcept {
    return tov::bridge::unregisterCallback(kBridge, callbackId, reinterpret_cast<void *>(function));
}

// Always null; no error text is kept, and the error code comes from tovTapjoyGetError.
extern "C" const char *tovTapjoyGetErrorString(void) noexcept {
    return nullptr;
}

extern "C" int32_t tovTapjoyGetError(void) noexcept {
    return tov::bridge::takeError(kBridge);
}

// Registering and connecting run in one UI-thread task, with the callback registered before
// connect is called. onConnected gets null user data, and the task returns 0 whatever registerFor
// returned.
extern "C" int32_t TapjoyRequestConnect(const char *appId, const char *secretKey,
                                        tovCallbackFn onConnected) noexcept {
    return tov::bridge::runOnUI([=] {
        tovDebugOutputString("Try Connect");
        registerFor(TOV_TAPJOY_CALLBACK_CONNECT, onConnected, nullptr);
        tovDebugOutputString("After registered callback");
        service::connect(appId, secretKey, kTransitionEffect, true);
        tovDebugOutputString("Aftar call login request");
        return 0;
    });
}

// Shows the offer wall over the controller from tovEdkGetUIViewController. A failure comes back
// later as the OffersFailed notice.
extern "C" int32_t TapjoyShowOffers(void) noexcept {
    return tov::bridge::runOnUI([] {
        service::showOffers(tovEdkGetUIViewController());
        return 0;
    });
}

// The registration stands or falls on its own; the request is sent either way.
extern "C" tovResult TapjoyGetTapPoints(tovCallbackFn function, void *userData) noexcept {
    return tov::bridge::runOnUI([=] {
        // A failed registration is returned to the caller but does not stop the request. The
        // balance arrives through the PointsReceived notice.
        const tovResult result = registerFor(TOV_TAPJOY_CALLBACK_GET_POINTS, function, userData);
        service::getPoints();
        return result;
    });
}

extern "C" tovResult TapjoySpendTapPoints(int32_t points, tovCallbackFn function,
                                          void *userData) noexcept {
    return tov::bridge::runOnUI([=] {
        // points goes to the service as given, and the resulting balance comes back through
        // PointsSpent on this same callback id.
        const tovResult result = registerFor(TOV_TAPJOY_CALLBACK_SPEND_POINTS, function, userData);
        service::spendPoints(points);
        return result;
    });
}

extern "C" tovResult TapjoyAwardTapPoints(int32_t points, tovCallbackFn function,
                                          void *userData) noexcept {
    return tov::bridge::runOnUI([=] {
        const tovResult result = registerFor(TOV_TAPJOY_CALLBACK_AWARD_POINTS, function, userData);
        service::awardPoints(points);
        return result;
    });
}

// Readiness is reported later by the AdReady or AdFailed notice.
extern "C" void TapjoyCacheVideoAd(void) noexcept {
    tov::bridge::runOnUI([] {
        tovDebugOutputString("Tapjoy TapjoyCacheVideoAd_platform");
        service::cacheFullScreenAd();
    });
}

extern "C" void TapjoyShowVideoAd(void) noexcept {
    tov::bridge::runOnUI([] {
        tovDebugOutputString("Tapjoy TapjoyShowVideoAd_platform");
        // Before init, or after terminate, there is no session delegate, so the ad is not shown
        // and nothing is posted.
        if (!g_sessionDelegate) {
            tovDebugOutputString("Tapjoy sessiondelegate bad");
            return;
        }
        tovDebugOutputString("Tapjoy sessiondelegate good");
        // The video delegate is set before the show call, so the first report already reaches
        // videoBegan.
        service::setVideoDelegate(&kVideoDelegate);
        service::showFullScreenAd();
    });
}

extern "C" void TapjoyShowBanner(void) noexcept {
    tov::bridge::runOnUI([] {});
}

extern "C" void TapjoyActionComplete(const char *actionId) noexcept {
    tov::bridge::runOnUI([=] { service::actionComplete(actionId); });
}

extern "C" int32_t TapjoySetCurrencyMultiplier(float multiplier) noexcept {
    // Runs on the calling thread, unlike the other entries, and always returns 0.
    service::setCurrencyMultiplier(multiplier);
    return 0;
}

extern "C" float TapjoyGetCurrencyMultiplier(void) noexcept {
    // A UI-thread result travels as a word: the float goes as its bits.
    const uint32_t bits = tov::bridge::runOnUI([] {
        const float multiplier = service::currencyMultiplier();
        uint32_t word;
        std::memcpy(&word, &multiplier, sizeof word);
        return word;
    });
    // Copying the same 32 bits back gives exactly the float the service returned; for example,
    // 1.5f travels as 0x3FC00000 and comes out as 1.5f.
    float multiplier;
    std::memcpy(&multiplier, &bits, sizeof multiplier);
    return multiplier;
}

extern "C" void TapjoyShowDefaultEarnedCurrencyAlert(void) noexcept {
    tov::bridge::runOnUI([] {});
}

extern "C" tovResult TapjoyRegisterCloseViewCallback(tovCallbackFn function) noexcept {
    return tov::bridge::runOnUI([=] {
        tovDebugOutputString("CallBack REGISTRED");
        // Registered with null user data. Only the ViewClosed notice posts on this id.
        return registerFor(TOV_TAPJOY_CALLBACK_VIEW_CLOSED, function, nullptr);
    });
}

extern "C" tovResult TapjoyRegisterOfferWallCallback(tovCallbackFn function) noexcept {
    return tov::bridge::runOnUI(
        [=] { return registerFor(TOV_TAPJOY_CALLBACK_OFFER_WALL_FAILED, function, nullptr); });
}

extern "C" int32_t tovTapjoyInit(void) noexcept {
    tovDebugOutputString("Tapjoy tovTapjoyInit_platform");
    if (!g_sessionDelegate) {
        tovDebugOutputString("Tapjoy create sessiondelegate");
        // The delegate starts with an empty size, a zero rectangle and refresh off.
        g_sessionDelegate = new tovTapjoySessionDelegate{{}, {0, 0, 0, 0}, 0};
        // From here on, the service's notifications reach observe.
        service::setObserver(observe);
        tovDebugOutputString("Login been");
    }
    return 0;
}

extern "C" void tovTapjoyTerminate(void) noexcept {
    // Notifications and video reports must not reach a delegate that is gone.
    service::setObserver(nullptr);
    service::setVideoDelegate(nullptr);
    // The delete comes after the service is detached. Resetting the pointer to null lets a later
    // init build a fresh delegate and makes TapjoyShowVideoAd refuse until then.
    delete g_sessionDelegate;
    g_sessionDelegate = nullptr;
}

extern "C" void tovTapjoyRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // Entries take their array order, so inserting one shifts the index of every entry after it.
    const tovWord table[] = {
        entry(tovTapjoyRegister),
        entry(tovTapjoyUnRegister),
        entry(tovTapjoyGetErrorString),
        entry(tovTapjoyGetError),
        entry(TapjoyRequestConnect),
        entry(TapjoyShowOffers),
        entry(TapjoyGetTapPoints),
        entry(TapjoySpendTapPoints),
        entry(TapjoyAwardTapPoints),
        entry(TapjoyCacheVideoAd),
        entry(TapjoyShowVideoAd),
        entry(TapjoyShowBanner),
        entry(TapjoyActionComplete),
        entry(TapjoySetCurrencyMultiplier),
        entry(TapjoyGetCurrencyMultiplier),
        entry(TapjoyShowDefaultEarnedCurrencyAlert),
        entry(TapjoyRegisterCloseViewCallback),
        entry(TapjoyRegisterOfferWallCallback),
    };
    // The table is registered under the bridge name, together with the init and terminate
    // functions.
    tov::bridge::registerTable(kBridge.name, table, tovTapjoyInit, tovTapjoyTerminate);
}
