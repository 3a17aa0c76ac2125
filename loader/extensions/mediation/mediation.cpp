// The ad-mediation extension: one glue object holds the service's banner, interstitial and
// currency manager with the ids the game set, and is their delegate; the service's events are
// posted as callbacks 0 to 2. Every entry runs its body on the UI thread.
#include "extensions/mediation/mediation.h"

#include <atomic>
#include <new>
#include <optional>
#include <string>

#include "extensions/adkit/adkit.h"
#include "host/adnetwork/adnetwork.h"

namespace {

using namespace tov::mediation;
namespace ad = tov::host::adnetwork;
using tov::adkit::log;

// Logged once by each successful tovSkyRocketInit, before the listener is installed.
constexpr const char *kInitText = "SkyRocket init";
// Log lines written next to the events they name; kDidLoad is the only one logged with no callback
// posted.
constexpr const char *kDidLoad = "didLoad";
constexpr const char *kWillTakeOver = "willTakeOverFullScreen";
constexpr const char *kWillDismiss = "willDismissFullScreen";
constexpr const char *kDidCache = "didCache";
constexpr const char *kWasClicked = "wasClicked";
constexpr const char *kDidFail = "didFail";
constexpr const char *kDidUpdateBalances = "didUpdateBalances";

// The banner every create makes, whatever the game asks for.
constexpr float kBannerWidth = 512.0f;
// Pairs with kBannerWidth to make the fixed 512 by 200 frame that createBanner places.
constexpr float kBannerHeight = 200.0f;
// tovSRBannerCreate passes this constant to setRefreshInterval rather than any of its own
// arguments.
constexpr float kBannerRefresh = 30.0f;
// Passed unchanged to createBannerView for every banner.
constexpr int32_t kBannerAnchor = 1;
// Interstitial requests go out in integration mode: test network on, no identifier filtering.
constexpr bool kTestNetwork = true;
constexpr bool kFilterIdentifiers = false;

// Codes posted to the banner callback, one per event kind in onBannerEvent; the interstitial
// callback reuses 2, 3 and 4 for cached, clicked and failed.
enum : int32_t { kHidden = 0, kShown = 1, kCached = 2, kClicked = 3, kFailed = 4 };
// Interstitial-only codes; they share the values 0 and 1 with kHidden and kShown, so a callback
// must know which kind it was registered for to read them.
enum : int32_t { kWillDismissCode = 0, kWillTakeOverCode = 1 };

// The glue object; a null text is an unset one.
struct SkyRocket {
    // Last frame computed by createBanner, always with the fixed width and height.
    ad::Rect bannerFrame{};
    // Zero means no banner or interstitial yet; show, hide and cache do nothing while it is zero.
    ad::AdId banner = 0;
    ad::AdId interstitial = 0;
    // True only after currencyStart ran; it gates update, add and spend.
    bool currencyManager = false;
    // nullopt when the game passed a null pointer; each create step checks appId and its own zone
    // before calling the service.
    std::optional<std::string> appId, banerZone, interstitialZone, currencyID;
};
// Created by init and held for the run; its fields are used on the UI thread only.
std::atomic<SkyRocket *> g_glue{nullptr};

// Copies the text into a std::string, so the caller's buffer need not outlive the call.
std::optional<std::string> textOf(const char *text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

void createBanner(SkyRocket &glue, float width, float height, bool top, float refresh) {
    // Both appId (tovSRInit) and banerZone (tovSRBannerInit) must be set first, or no banner is
    // made and banner keeps its old value.
    if (!glue.appId || !glue.banerZone)
        return;
    ad::Rect view{};
    // If the host view has no bounds, the banner is placed against a zero-sized view.
    if (!ad::hostViewBounds(&view))
        view = {};
    // The game's position only chooses top or not; placeBanner gets the inverse flag and the fixed
    // size, and its result supplies the frame's origin.
    const auto place = tov::adkit::placeBanner(view.width, view.height, width, height, !top);
    glue.bannerFrame = {place.x, place.y, width, height};
    // A banner made before stays in the view, no longer reachable.
    glue.banner = ad::createBannerView(ad::Network::Mediation, glue.appId->c_str(),
                                       glue.banerZone->c_str(), glue.bannerFrame, kBannerAnchor);
    ad::addToHostView(glue.banner);
    ad::setRefreshInterval(glue.banner, refresh);
}

void createInterstitial(SkyRocket &glue) {
    // appId and interstitialZone must both be set, or interstitial stays as it was.
    if (!glue.appId || !glue.interstitialZone)
        return;
    glue.interstitial = ad::createInterstitial(ad::Network::Mediation, glue.appId->c_str(),
                                               glue.interstitialZone->c_str());
    ad::setIntegrationMode(glue.interstitial, kTestNetwork, kFilterIdentifiers);
}

void postBanner(int32_t code) {
    // Posts on the banner callback with no log line, unlike postInterstitial.
    tov::bridge::post(kBridge, TOV_SR_CALLBACK_BANNER, tovSRBannerResult{code});
}

void postInterstitial(int32_t code, const char *line) {
    tov::bridge::post(kBridge, TOV_SR_CALLBACK_INTERSTITIAL, tovSRInterstitialResult{code});
    log(line);
}

// Kinds outside these five, such as DidLoad or WillPresent, post nothing for a banner.
void onBannerEvent(const ad::Event &event) {
    switch (event.kind) {
    case ad::EventKind::Hidden:
        return postBanner(kHidden);
    case ad::EventKind::Shown:
        return postBanner(kShown);
    case ad::EventKind::Cached:
        return postBanner(kCached);
    case ad::EventKind::Clicked:
        return postBanner(kClicked);
    case ad::EventKind::Failed:
        return postBanner(kFailed);
    default:
        return;
    }
}

// DidLoad only logs; Hidden and Shown fall to default and post nothing. For example WillPresent
// posts 1 and logs willTakeOverFullScreen.
void onInterstitialEvent(const ad::Event &event) {
    switch (event.kind) {
    case ad::EventKind::DidLoad:
        return log(kDidLoad);
    case ad::EventKind::WillPresent:
        return postInterstitial(kWillTakeOverCode, kWillTakeOver);
    case ad::EventKind::WillDismiss:
        return postInterstitial(kWillDismissCode, kWillDismiss);
    case ad::EventKind::Cached:
        return postInterstitial(kCached, kDidCache);
    case ad::EventKind::Clicked:
        return postInterstitial(kClicked, kWasClicked);
    case ad::EventKind::Failed:
        return postInterstitial(kFailed, kDidFail);
    default:
        return;
    }
}

// The delegate of the banner, the interstitial and the currency manager (UI thread).
void onEvent(const ad::Event &event) {
    // Events arriving before tovSkyRocketInit created the glue are dropped.
    SkyRocket *glue = g_glue.load();
    if (!glue)
        return;
    // Balance events are tested first, so they reach the currency callback whatever the banner
    // flag says.
    if (event.kind == ad::EventKind::BalanceUpdated) {
        log(kDidUpdateBalances);
        const char *currency = glue->currencyID ? glue->currencyID->c_str() : nullptr;
        // Success posts 0 with the balance for the stored currency id, or for a null id when none
        // was set; failure posts 1 with balance -1.
        tov::bridge::post(kBridge, TOV_SR_CALLBACK_CURRENCY,
                          tovSRCurrencyResult{0, ad::balance(currency)});
    } else if (event.kind == ad::EventKind::BalanceFailed) {
        tov::bridge::post(kBridge, TOV_SR_CALLBACK_CURRENCY, tovSRCurrencyResult{1, -1});
    } else if (event.banner) {
        onBannerEvent(event);
    } else {
        onInterstitialEvent(event);
    }
}

// Runs f with the glue object on the UI thread; nothing happens before init.
template <typename F> void withGlue(F f) {
    // Calls made before tovSkyRocketInit do nothing, and the entry points still return their fixed
    // values.
    tov::bridge::runOnUI([&f] {
        if (SkyRocket *glue = g_glue.load())
            f(*glue);
    });
}

// Same null mapping as the balance path in onEvent.
const char *currencyOf(const SkyRocket &glue) {
    return glue.currencyID ? glue.currencyID->c_str() : nullptr;
}

// Built during static initialization so that tovSkyRocketRegisterExt is handed to the bridge
// without an explicit call.
const tov::bridge::StaticRegistration g_registration{tovSkyRocketRegisterExt};

} // namespace

// Must come before banner create, interstitial init and currency manager init, since each checks
// appId; calling again replaces the stored id but leaves anything already made.
extern "C" void tovSRInit(const char *appId) noexcept {
    // The application id is a credential of the game's account: it is kept, never logged.
    withGlue([appId](SkyRocket &glue) { glue.appId = textOf(appId); });
}

extern "C" void tovSRBannerInit(const char *zone) noexcept {
    withGlue([zone](SkyRocket &glue) { glue.banerZone = textOf(zone); });
}

// The width, height and last argument are ignored; position 0 means top, any other value not top.
// Returns 1 whether or not a banner was made.
extern "C" int32_t tovSRBannerCreate(int32_t, int32_t, tovSRBannerPosition position,
                                     int32_t) noexcept {
    withGlue([position](SkyRocket &glue) {
        createBanner(glue, kBannerWidth, kBannerHeight, position == 0, kBannerRefresh);
    });
    return 1;
}

extern "C" int32_t tovSRBannerShow(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (!glue.banner)
            return;
        // Unhiding and unpausing before show undoes what tovSRBannerHide did to the same banner.
        ad::setHidden(glue.banner, false);
        ad::setPaused(glue.banner, false);
        ad::show(glue.banner);
    });
    return 1;
}

extern "C" int32_t tovSRBannerHide(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (!glue.banner)
            return;
        // The banner stays in the view with its id, so a later show brings it back rather than
        // making a new one.
        ad::setHidden(glue.banner, true);
        ad::setPaused(glue.banner, true);
    });
    return 1;
}

extern "C" void tovSRBannerCache(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (glue.banner)
            ad::cache(glue.banner);
    });
}

extern "C" tovResult tovSRBannerRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_SR_CALLBACK_BANNER, function);
}

// The interstitial is made here, not at show, so tovSRInit must run first; a second call makes a
// new interstitial and replaces the stored id. The zone text is logged.
extern "C" void tovSRInterstitialInit(const char *zone) noexcept {
    withGlue([zone](SkyRocket &glue) {
        glue.interstitialZone = textOf(zone);
        createInterstitial(glue);
        log(zone);
    });
}

// Returns 1 even when there is no interstitial to show.
extern "C" int32_t tovSRInterstitialShowAD(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (glue.interstitial)
            ad::show(glue.interstitial);
    });
    return 1;
}

extern "C" void tovSRInterstitialCacheAD(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (glue.interstitial)
            ad::cache(glue.interstitial);
    });
}

extern "C" tovResult tovSRInterstitialRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_SR_CALLBACK_INTERSTITIAL, function);
}

// The id is stored even without appId, but then the manager is not started and update, add and
// spend stay inert until a later call finds appId set.
extern "C" void tovSRCurrencyManagerInit(const char *currencyId) noexcept {
    withGlue([currencyId](SkyRocket &glue) {
        glue.currencyID = textOf(currencyId);
        if (!glue.appId)
            return;
        ad::currencyStart(glue.appId->c_str());
        glue.currencyManager = true;
    });
}

extern "C" void tovSRCurrencyManagerUpdate(void) noexcept {
    withGlue([](SkyRocket &glue) {
        if (glue.currencyManager)
            ad::checkForBalanceUpdate(currencyOf(glue));
    });
}

extern "C" void tovSRCurrencyManagerAdd(int32_t amount) noexcept {
    withGlue([amount](SkyRocket &glue) {
        if (glue.currencyManager)
            ad::increaseBalance(currencyOf(glue), amount);
    });
}

extern "C" void tovSRCurrencyManagerSpend(int32_t amount) noexcept {
    withGlue([amount](SkyRocket &glue) {
        if (glue.currencyManager)
            ad::decreaseBalance(currencyOf(glue), amount);
    });
}

extern "C" tovResult tovSRCurrencyManagerRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_SR_CALLBACK_CURRENCY, function);
}

extern "C" int32_t tovSkyRocketInit(void) noexcept {
    // Held for the whole run; a later start of the registry begins with every property unset.
    if (SkyRocket *glue = g_glue.load())
        *glue = SkyRocket{};
    else
        g_glue.store(new (std::nothrow) SkyRocket);
    // Null only when the first allocation failed; init then reports 1 and no listener is
    // installed.
    if (!g_glue.load())
        return 1;
    log(kInitText);
    // Installed on each successful init; onEvent still checks the glue itself.
    ad::setListener(ad::Network::Mediation, onEvent);
    return 0;
}

// Does nothing: the glue survives, so the next tovSkyRocketInit resets it in place.
extern "C" void tovSkyRocketTerminate(void) noexcept {}

extern "C" void tovSkyRocketRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // Sixteen entries, one per exported function above; an entry's index in the table follows its
    // position here.
    const tovWord table[] = {
        entry(tovSRInit),
        entry(tovSRBannerInit),
        entry(tovSRBannerCreate),
        entry(tovSRBannerShow),
        entry(tovSRBannerHide),
        entry(tovSRBannerCache),
        entry(tovSRBannerRegCB),
        entry(tovSRInterstitialInit),
        entry(tovSRInterstitialShowAD),
        entry(tovSRInterstitialCacheAD),
        entry(tovSRInterstitialRegCB),
        entry(tovSRCurrencyManagerInit),
        entry(tovSRCurrencyManagerUpdate),
        entry(tovSRCurrencyManagerAdd),
        entry(tovSRCurrencyManagerSpend),
        entry(tovSRCurrencyManagerRegCB),
    };
    // tovSkyRocketInit and tovSkyRocketTerminate are handed in as the extension's start and stop
    // hooks.
    tov::bridge::registerTable(kBridge.name, table, tovSkyRocketInit, tovSkyRocketTerminate);
}
