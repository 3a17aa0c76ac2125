// The offer-wall and rewarded-engagement extension. The engagement glue passes the service's
// reports to its listener, which keeps the last state and posts callback 0; the publisher holds
// the offer wall and the currency connector, and its listener posts the wall's close (callback
// 0) and coins earned (callback 1). Everything runs on the UI thread, init and terminate aside.
#include "extensions/offerwall_a/offerwall_a.h"

#include <string>

#include "debug/debug_module.h"
#include "extensions/adkit/adkit.h"
#include "host/offerwall/offerwall.h"

namespace {

using tov::offerwall_a::kBridge;
namespace service = tov::host::offerwall::engagement;

// The delegate protocols of the glue classes.
struct SponsorpayDelegate {
    // A function table standing for the delegate protocol; kSponsorpayListener is its one instance
    // here.
    void (*didReceiveOffers)(bool available);
    void (*didChangeStatus)(int32_t status);
};
struct SponsorPayPublisherDelegate {
    void (*offerWallClosed)();
    void (*newCoinsResponse)(double coins);
};

// Made by Init and freed by Terminate. Start sets the delegate and the tokens, and CacheAd passes
// credentialsToken to requestOffers.
struct Sponsorpay {
    std::string credentialsToken;
    std::string securityToken;
    const SponsorpayDelegate *delegate;
};

struct SponsorPayPublisher {
    // 0 means no wall; removeOfferWall resets it to 0.
    service::WallId offerWallViewController;
    // False until the first RequestNewCoins connects the currency connector.
    bool vcsConnection;
    const SponsorPayPublisherDelegate *delegate;
};

// offersAvailable is 0 or 1, and currentStatus is getStatus's 0 to 3; both start at 0 and 3.
struct SponsorpayListener {
    uint8_t offersAvailable;
    int32_t currentStatus;
};

Sponsorpay *g_sponsorpay = nullptr;
SponsorpayListener *g_listener = nullptr;
const SponsorPayPublisherDelegate *g_publisherListener = nullptr;
// Terminate never deletes it; it only clears its delegate, and a later Init restores that
// delegate.
SponsorPayPublisher *g_publisher = nullptr; // made at first use, kept for the run

void postAd(int32_t code) {
    tov::bridge::post(kBridge, TOV_SPONSORPAY_CALLBACK_AD, tovSponsorPayAdResult{code});
}

// SponsorpayListener.
void didReceiveOffers(bool available) {
    if (!g_listener)
        return;
    g_listener->offersAvailable = available ? 1 : 0;
    tovDebugOutputString(available ? "onCached" : "onFail");
    postAd(available ? TOV_SPONSORPAY_OFFERS_AVAILABLE : TOV_SPONSORPAY_FAILED);
}

// Status indexes the four-row table; every caller here passes getStatus's result, which is 0 to 3.
// Example: the service reports 7, getStatus gives 3, and this logs "onFail" and posts FAILED.
void didChangeStatus(int32_t status) {
    if (!g_listener)
        return;
    g_listener->currentStatus = status;
    static const struct {
        const char *line;
        int32_t code;
    } kByStatus[] = {{"onShow", TOV_SPONSORPAY_SHOWN},
                     {"onHide", TOV_SPONSORPAY_HIDDEN},
                     {"onCancel", TOV_SPONSORPAY_CANCELLED},
                     {"onFail", TOV_SPONSORPAY_FAILED}};
    tovDebugOutputString(kByStatus[status].line);
    postAd(kByStatus[status].code);
}

const SponsorpayDelegate kSponsorpayListener{didReceiveOffers, didChangeStatus};

// SponsorPayPublisherListener.
void offerWallClosed() {
    tovDebugOutputString("offerWallClosed");
    postAd(TOV_SPONSORPAY_OFFER_WALL_CLOSED);
}

void newCoinsResponse(double coins) {
    tovDebugOutputPrintf("!!! newCoinsResponse %1.2f", coins);
    // The coins go out with the record's second field set to 0.
    tov::bridge::post(kBridge, TOV_SPONSORPAY_CALLBACK_NEW_COINS,
                      tovSponsorPayNewCoinsResult{coins, 0});
}

const SponsorPayPublisherDelegate kPublisherListener{offerWallClosed, newCoinsResponse};

// The service's status codes as the delegate protocol numbers them.
int32_t getStatus(int32_t status) {
    // 1 stays 1; -1 or 5 becomes 3.
    return status >= 0 && status <= 2 ? status : 3;
}

// Sponsorpay as the engagement client's delegate.
void engagementOffersReceived(void *, bool available) {
    if (g_sponsorpay && g_sponsorpay->delegate)
        g_sponsorpay->delegate->didReceiveOffers(available);
}

void engagementStatusChanged(void *, int32_t status) {
    if (g_sponsorpay && g_sponsorpay->delegate)
        g_sponsorpay->delegate->didChangeStatus(getStatus(status));
}

// SponsorPayPublisher as the offer wall's and the connector's delegate.
void removeOfferWall(SponsorPayPublisher &publisher) {
    // Does nothing when no wall is held, so it can be called twice; the view and its listener are
    // dropped before the id is zeroed.
    if (publisher.offerWallViewController) {
        service::removeWallView(publisher.offerWallViewController);
        service::setWallListener(publisher.offerWallViewController, nullptr);
        publisher.offerWallViewController = 0;
    }
}

// The close is posted first, then the wall is removed; after Terminate the delegate is null, so
// the wall is still removed but nothing is posted.
void offerWallFinished(void *, int32_t status) {
    tovDebugOutputPrintf("Offer wall finished with status %d", status);
    if (!g_publisher)
        return;
    if (g_publisher->delegate)
        g_publisher->delegate->offerWallClosed();
    removeOfferWall(*g_publisher);
}

void coinsReceived(void *, double coins, const std::string &) {
    tovDebugOutputString("Offer wall: coins received");
    if (g_publisher && g_publisher->delegate)
        g_publisher->delegate->newCoinsResponse(coins);
}

// Failures are only logged; no callback is posted.
void coinsFailed(void *, int32_t type, int32_t code, const std::string &message) {
    tovDebugOutputPrintf("Offer wall: coins request failed (%d, %d): %s", type, code,
                         message.c_str());
}

const service::WallListener kWallDelegate{offerWallFinished, nullptr};
const service::CurrencyListener kCurrencyDelegate{coinsReceived, coinsFailed, nullptr};

// The delegate argument applies only when the publisher is created, and the view controller is
// attached only then; later calls ignore the argument.
SponsorPayPublisher &publisher(const SponsorPayPublisherDelegate *delegate) {
    if (!g_publisher) {
        g_publisher = new SponsorPayPublisher{0, false, delegate};
        service::attachChildViewController(tovEdkGetUIViewController());
    }
    return *g_publisher;
}

const tov::bridge::StaticRegistration g_registration{tovSponsorPayRegisterExt};

} // namespace

namespace tov::offerwall_a {
// {0, 3} when no listener exists, before Init or after Terminate.
ListenerState listenerState() noexcept {
    return g_listener ? ListenerState{g_listener->offersAvailable, g_listener->currentStatus}
                      : ListenerState{0, 3};
}
} // namespace tov::offerwall_a

extern "C" void tovSponsorPaySettings(uint8_t testMode, uint8_t debugMode) noexcept {
    // The flags are captured by value.
    tov::bridge::runOnUI([=] {
        if (debugMode)
            service::addLoggers();
        service::setVideoNetworkSwitches(debugMode != 0, testMode != 0);
    });
}

extern "C" void tovSponsorPayStart(const char *appId, const char *securityToken, const char *,
                                   const char *) noexcept {
    // Captures the pointers, not copies of the texts. Does nothing before Init. A null security
    // token is stored as empty text, while the raw pointer still goes to service::start. The last
    // two arguments are unused.
    tov::bridge::runOnUI([=] {
        if (!g_sponsorpay)
            return;
        g_sponsorpay->delegate = &kSponsorpayListener;
        g_sponsorpay->securityToken = securityToken ? securityToken : "";
        g_sponsorpay->credentialsToken = service::start(appId, securityToken);
        service::setCoinNotification(false);
    });
}

extern "C" void tovSponsorPayChacheAd(void) noexcept {
    tov::bridge::runOnUI([] {
        if (!g_sponsorpay)
            return;
        // The listener lives for the program and is installed again on each call. The request uses
        // the credentials from Start, which are empty if Start has not run.
        static const service::EngagementListener kClientDelegate{engagementOffersReceived,
                                                                 engagementStatusChanged, nullptr};
        service::setEngagementListener(&kClientDelegate);
        service::setRewardNotification(false);
        service::requestOffers(g_sponsorpay->credentialsToken);
    });
}

extern "C" void tovSponsorPayShowAd(void) noexcept {
    tov::bridge::runOnUI([] { service::startEngagement(tovEdkGetUIViewController()); });
}

extern "C" void tovSponsorPayShowOfferWall(void) noexcept {
    tov::bridge::runOnUI([] {
        // Any earlier wall is removed before a new one is created, so at most one is held.
        SponsorPayPublisher &p = publisher(g_publisherListener);
        tovDebugOutputString("Offer wall: launch");
        removeOfferWall(p);
        p.offerWallViewController = service::createOfferWall();
        service::setWallListener(p.offerWallViewController, &kWallDelegate);
        service::setFinishOnRedirect(p.offerWallViewController, true);
        service::showOfferWall(p.offerWallViewController, &p);
    });
}

extern "C" void tovSponsorPayRequestNewCoins(void) noexcept {
    tov::bridge::runOnUI([] {
        SponsorPayPublisher &p = publisher(g_publisherListener);
        tovDebugOutputString("Offer wall: request coins");
        // The first call connects and skips the secret token; later calls set it, using empty text
        // when there is no Sponsorpay. Every call then asks for the coin delta.
        if (!p.vcsConnection) {
            service::connectCurrency(&kCurrencyDelegate);
            p.vcsConnection = true;
        } else {
            service::setSecretToken(g_sponsorpay ? g_sponsorpay->securityToken.c_str() : "");
        }
        service::fetchDeltaOfCoins();
    });
}

extern "C" tovResult tovSponsorPayAdRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_SPONSORPAY_CALLBACK_AD, function);
}

extern "C" tovResult tovSponsorPayAdUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_SPONSORPAY_CALLBACK_AD, function);
}

extern "C" tovResult tovSponsorPayRegisterNewCoinsCallback(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_SPONSORPAY_CALLBACK_NEW_COINS, function);
}

extern "C" tovResult tovSponsorPayUnregisterNewCoinsCallback(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_SPONSORPAY_CALLBACK_NEW_COINS, function);
}

// Always returns 0. A publisher kept from an earlier run gets its delegate back here.
extern "C" int32_t tovSponsorPayInit(void) noexcept {
    g_sponsorpay = new Sponsorpay{{}, {}, nullptr};
    g_listener = new SponsorpayListener{0, 3};
    g_publisherListener = &kPublisherListener;
    if (g_publisher)
        g_publisher->delegate = g_publisherListener;
    return 0;
}

extern "C" void tovSponsorPayTerminate(void) noexcept {
    // The service and the kept publisher must not report to the listeners once they are gone.
    service::setEngagementListener(nullptr);
    if (g_publisher)
        g_publisher->delegate = nullptr;
    g_publisherListener = nullptr;
    // The publisher's delegate and the engagement listener were cleared above, so neither can call
    // into these objects after they are freed.
    delete g_sponsorpay;
    g_sponsorpay = nullptr;
    delete g_listener;
    g_listener = nullptr;
}

extern "C" void tovSponsorPayRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // Ten entries, handed to the bridge together with Init and Terminate.
    const tovWord table[] = {
        entry(tovSponsorPaySettings),
        entry(tovSponsorPayStart),
        entry(tovSponsorPayChacheAd),
        entry(tovSponsorPayShowAd),
        entry(tovSponsorPayShowOfferWall),
        entry(tovSponsorPayRequestNewCoins),
        entry(tovSponsorPayAdRegCB),
        entry(tovSponsorPayAdUnRegCB),
        entry(tovSponsorPayRegisterNewCoinsCallback),
        entry(tovSponsorPayUnregisterNewCoinsCallback),
    };
    tov::bridge::registerTable(kBridge.name, table, tovSponsorPayInit, tovSponsorPayTerminate);
}
