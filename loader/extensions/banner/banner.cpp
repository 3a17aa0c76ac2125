// The banner and interstitial extension: one interface object keeps the banner views by key and
// hears every banner view's and interstitial controller's events, which it posts to the game
// with the ad-unit id concerned. Every entry runs its body on the UI thread.
#include "extensions/banner/banner.h"

#include <map>
#include <new>
#include <string>

#include "extensions/adkit/adkit.h"
#include "host/adnetwork/adnetwork.h"

namespace {

using namespace tov::banner;
namespace ad = tov::host::adnetwork;

constexpr const char *kInterstitialLoaded = "Zagruzilos";
constexpr const char *kInterstitialFailed = "NE Zagruzilos";

struct Size {
    float width, height;
};
constexpr Size kSizes[] = {{320, 50}, {300, 250}, {728, 90}, {160, 600}};
constexpr int32_t kSizeCount = static_cast<int32_t>(sizeof kSizes / sizeof kSizes[0]);

// Event codes of both callbacks.
enum : int32_t { kLoaded = 0, kFailed = 1, kPresenting = 2, kDismissing = 3 };

// The interface object: the banner views by the game's key (created empty, never emptied).
struct Interface {
    std::map<std::string, ad::AdId> banners;
};
Interface *g_interface = nullptr; // created by init, used on the UI thread only

ad::AdId bannerOf(const char *key) {
    if (!key || !g_interface)
        return 0;
    auto found = g_interface->banners.find(key);
    return found == g_interface->banners.end() ? 0 : found->second;
}

// Interface orientations 1 and 3 turn the application frame on its side.
bool sideways(int32_t orientation) {
    return orientation == 1 || orientation == 3;
}

void createBanner(const char *key, int32_t size, int32_t position) {
    if (!key || size < 0 || size >= kSizeCount || !g_interface)
        return;
    const ad::AdId view = ad::createBannerView(ad::Network::Banner, kAdUnitId, kSizes[size].width,
                                               kSizes[size].height);
    if (!view)
        return;
    // A view already under the key stays on screen, no longer reachable by key.
    g_interface->banners[key] = view;
    const ad::Rect frame = ad::frame(view);
    float contentWidth, contentHeight;
    ad::contentSize(view, &contentWidth, &contentHeight);
    float x = frame.x, y = frame.y;
    if (position == TOV_MOPUB_BANNER_TOP || position == TOV_MOPUB_BANNER_BOTTOM) {
        const ad::Rect app = ad::applicationFrame();
        const bool turned = sideways(tovEdkGetOSOrientation());
        const float horizontal = turned ? app.height : app.width;
        const float vertical = turned ? app.width : app.height;
        const auto place = tov::adkit::placeBanner(
            horizontal, vertical, contentWidth, contentHeight, position == TOV_MOPUB_BANNER_BOTTOM);
        x = place.x;
        y = place.y;
    }
    ad::setFrame(view, {x, y, frame.width, frame.height});
    ad::addToHostView(view);
}

// Posts the event of one ad object; the id is the object's own ad-unit id.
void postEvent(int32_t callbackId, int32_t code, const std::string &unit) {
    // Both payloads are laid out alike.
    const tovMopubBannerResult result{code, tov::adkit::payloadText(unit)};
    tov::bridge::post(kBridge, callbackId, result);
}

void onBannerEvent(const ad::Event &event) {
    switch (event.kind) {
    case ad::EventKind::Loaded:
        return postEvent(TOV_MOPUB_CALLBACK_BANNER, kLoaded, event.unit);
    case ad::EventKind::LoadFailed:
        return postEvent(TOV_MOPUB_CALLBACK_BANNER, kFailed, event.unit);
    case ad::EventKind::WillPresent:
        return postEvent(TOV_MOPUB_CALLBACK_BANNER, kPresenting, event.unit);
    case ad::EventKind::Dismissed:
        return postEvent(TOV_MOPUB_CALLBACK_BANNER, kDismissing, event.unit);
    default:
        return;
    }
}

void onInterstitialEvent(const ad::Event &event) {
    switch (event.kind) {
    case ad::EventKind::Loaded:
        postEvent(TOV_MOPUB_CALLBACK_INTERSTITIAL, kLoaded, event.unit);
        return tov::adkit::log(kInterstitialLoaded);
    case ad::EventKind::LoadFailed:
        postEvent(TOV_MOPUB_CALLBACK_INTERSTITIAL, kFailed, event.unit);
        return tov::adkit::log(kInterstitialFailed);
    // An ad that cannot be shown is gone as a failed one is: the game is not left waiting for
    // it to disappear.
    case ad::EventKind::Failed:
        return postEvent(TOV_MOPUB_CALLBACK_INTERSTITIAL, kFailed, event.unit);
    case ad::EventKind::Presented:
        return postEvent(TOV_MOPUB_CALLBACK_INTERSTITIAL, kPresenting, event.unit);
    case ad::EventKind::WillDismiss:
        return postEvent(TOV_MOPUB_CALLBACK_INTERSTITIAL, kDismissing, event.unit);
    default:
        return;
    }
}

// The delegate of every banner view and interstitial controller (UI thread).
void onEvent(const ad::Event &event) {
    if (!g_interface)
        return;
    if (event.banner)
        onBannerEvent(event);
    else
        onInterstitialEvent(event);
}

template <typename F> void withBanner(const char *key, F f) {
    tov::bridge::runOnUI([key, &f] {
        if (const ad::AdId view = bannerOf(key))
            f(view);
    });
}

template <typename F> void withInterstitial(const char *adUnitId, F f) {
    tov::bridge::runOnUI([adUnitId, &f] {
        // A null id names no controller.
        if (adUnitId && g_interface)
            f(ad::sharedInterstitial(ad::Network::Banner, adUnitId));
    });
}

const tov::bridge::StaticRegistration g_registration{tovMopubRegisterExt};

} // namespace

extern "C" void tovMopubInitSDK(void) noexcept {
    tov::bridge::runOnUI([] {});
}

extern "C" void tovMopubCreateBanner(const char *key, tovMopubBannerSize size,
                                     tovMopubBannerPosition position) noexcept {
    tov::bridge::runOnUI([=] { createBanner(key, size, position); });
}

extern "C" uint8_t tovMopubIsCreateBanner(const char *key) noexcept {
    return tov::bridge::runOnUI([key]() -> uint8_t {
        return key && g_interface && g_interface->banners.count(key) ? 1 : 0;
    });
}

extern "C" void tovMopubBannerLoad(const char *key) noexcept {
    withBanner(key, [](ad::AdId view) { ad::load(view); });
}

extern "C" void tovMopubBannerRefresh(const char *key) noexcept {
    withBanner(key, [](ad::AdId view) { ad::refresh(view, false); });
}

extern "C" void tovMopubBannerForceRefresh(const char *key) noexcept {
    withBanner(key, [](ad::AdId view) { ad::refresh(view, true); });
}

extern "C" void tovMopubBannerHide(const char *key) noexcept {
    withBanner(key, [](ad::AdId view) { ad::setHidden(view, true); });
}

extern "C" void tovMopubBannerShow(const char *key) noexcept {
    withBanner(key, [](ad::AdId view) { ad::setHidden(view, false); });
}

extern "C" tovResult tovMopubBannerRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_MOPUB_CALLBACK_BANNER, function);
}

extern "C" tovResult tovMopubBannerUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_MOPUB_CALLBACK_BANNER, function);
}

extern "C" void tovMopubInterstitialCreate(const char *adUnitId) noexcept {
    withInterstitial(adUnitId, [](ad::AdId) {});
}

extern "C" uint8_t tovMopubIsInterstitialCreate(const char *) noexcept {
    return tov::bridge::runOnUI([]() -> uint8_t { return 1; });
}

extern "C" void tovMopubInterstitialLoad(const char *adUnitId) noexcept {
    withInterstitial(adUnitId, [](ad::AdId controller) { ad::load(controller); });
}

extern "C" void tovMopubInterstitialShow(const char *adUnitId) noexcept {
    withInterstitial(adUnitId, [](ad::AdId controller) { ad::show(controller); });
}

extern "C" tovResult tovMopubInterstitialRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_MOPUB_CALLBACK_INTERSTITIAL, function);
}

extern "C" tovResult tovMopubInterstitialUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_MOPUB_CALLBACK_INTERSTITIAL, function);
}

extern "C" int32_t tovMopubInit(void) noexcept {
    // Held for the whole run; a later start of the registry begins with no banners.
    if (!g_interface)
        g_interface = new (std::nothrow) Interface;
    if (!g_interface)
        return 1;
    g_interface->banners.clear();
    ad::setListener(ad::Network::Banner, onEvent);
    return 0;
}

extern "C" void tovMopubTerminate(void) noexcept {}

extern "C" void tovMopubRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovMopubInitSDK),
        entry(tovMopubCreateBanner),
        entry(tovMopubIsCreateBanner),
        entry(tovMopubBannerLoad),
        entry(tovMopubBannerRefresh),
        entry(tovMopubBannerForceRefresh),
        entry(tovMopubBannerHide),
        entry(tovMopubBannerShow),
        entry(tovMopubBannerRegCB),
        entry(tovMopubBannerUnRegCB),
        entry(tovMopubInterstitialCreate),
        entry(tovMopubIsInterstitialCreate),
        entry(tovMopubInterstitialLoad),
        entry(tovMopubInterstitialShow),
        entry(tovMopubInterstitialRegCB),
        entry(tovMopubInterstitialUnRegCB),
    };
    tov::bridge::registerTable(kBridge.name, table, tovMopubInit, tovMopubTerminate);
}
