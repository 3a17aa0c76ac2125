// Offer-wall services as the offer-wall bridges use them: an engagement service (rewarded
// engagements, an offer wall in its own view controller, a virtual-currency connector that
// reports coins earned since the last request) and a rewards service (an offer wall, a points
// balance to read, spend and award, full-screen video ads, completed actions). No client of
// either service exists on this host, so each is a local stand-in: it keeps what it was given,
// writes a journal of the calls, and answers with scripted outcomes that it reports later from
// the UI run loop, as the service would. Every default outcome answers: nothing is left waiting.
//
// Every function may be called from any thread; listeners run on the UI thread only. Tokens and
// keys handed to a service are kept (tests read them through fake::key) but never written to
// the journal or a log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::host::offerwall {

enum class Service : uint8_t { Engagement, Rewards };

namespace engagement {

// Statuses of a started engagement, in the service's own numbering.
enum : int32_t { kStarted = 0, kFinished = 1, kAborted = 2, kError = 3 };

// Returns the credentials token of an automatically generated user.
std::string start(const char *appId, const char *securityToken) noexcept;
void setCoinNotification(bool shown) noexcept;
void setRewardNotification(bool shown) noexcept;
void addLoggers() noexcept;
void setVideoNetworkSwitches(bool debug, bool test) noexcept;

struct EngagementListener {
    void (*offersReceived)(void *context, bool available);
    void (*statusChanged)(void *context, int32_t status);
    void *context;
};
// Null: none; the client's reports are then dropped.
void setEngagementListener(const EngagementListener *listener) noexcept;
// Reports offersReceived.
void requestOffers(const std::string &credentials) noexcept;
// Reports the statuses of the engagement (by default kStarted, then kFinished).
void startEngagement(void *parentViewController) noexcept;

// The offer wall: a view controller of the service.
using WallId = uint32_t;
struct WallListener {
    void (*finished)(void *context, int32_t status);
    void *context;
};
WallId createOfferWall() noexcept;
void setFinishOnRedirect(WallId wall, bool finish) noexcept;
void setWallListener(WallId wall, const WallListener *listener) noexcept;
// Shows the wall; the user closes it (by default at once), which reports finished.
void showOfferWall(WallId wall, void *parentViewController) noexcept;
void removeWallView(WallId wall) noexcept;
// The extension's own view controller joins the host's root view controller.
void attachChildViewController(void *rootViewController) noexcept;

struct CurrencyListener {
    void (*received)(void *context, double coins, const std::string &transactionId);
    void (*failed)(void *context, int32_t type, int32_t code, const std::string &message);
    void *context;
};
// The connector: made at the first call, the same one afterwards.
void connectCurrency(const CurrencyListener *listener) noexcept;
void setSecretToken(const char *token) noexcept;
// Reports the coins earned since the last request, or a failure.
void fetchDeltaOfCoins() noexcept;

} // namespace engagement

namespace rewards {

enum class Notice : uint8_t {
    ConnectSucceeded,
    ConnectFailed,
    AdReady,
    AdFailed,
    PointsReceived, // value: balance
    PointsSpent,    // value: balance
    PointsAwarded,  // value: balance
    PointsFailed,   // a get, spend or award failed
    ViewClosed,
    OffersFailed,
    PointsEarned, // value: points
};
// The notifications' observer (null: none).
using Observer = void (*)(Notice notice, int32_t value);
void setObserver(Observer observer) noexcept;

void connect(const char *appId, const char *secretKey, int32_t transitionEffect,
             bool logging) noexcept;
void showOffers(void *parentViewController) noexcept;
void getPoints() noexcept;
void spendPoints(int32_t points) noexcept;
void awardPoints(int32_t points) noexcept;
void cacheFullScreenAd() noexcept;

struct VideoDelegate {
    void (*began)();
    void (*completed)();
    void (*closed)();
    void (*failed)(const std::string &error);
};
// Null: none; the video's reports are then dropped.
void setVideoDelegate(const VideoDelegate *delegate) noexcept;
bool hasVideoDelegate() noexcept;
// Began, completed and closed, or failed (to the delegate of the moment).
void showFullScreenAd() noexcept;
void actionComplete(const char *actionId) noexcept;
void setCurrencyMultiplier(float multiplier) noexcept;
float currencyMultiplier() noexcept;

} // namespace rewards

namespace fake {

// Engagement service: offers available at the next requests (then true); statuses of the next
// engagements (then kStarted, kFinished); whether the wall stays open until closeWall (false).
void scriptOffers(const std::vector<bool> &available) noexcept;
void scriptEngagements(const std::vector<std::vector<int32_t>> &statuses) noexcept;
void setWallStaysOpen(bool open) noexcept;
void closeWall(int32_t status) noexcept;
// Coins the user earns; the next fetch reports them. Failed fetches are scripted in order.
void earnCoins(double coins) noexcept;
void scriptFetchFailures(const std::vector<bool> &fails) noexcept;
struct Wall {
    engagement::WallId id;
    bool finishOnRedirect;
    bool shown;
    bool inView;
};
std::vector<Wall> walls() noexcept;

// Rewards service: connect, offer wall and ad outcomes of the next calls (then success), the
// points balance, and notices raised as the service would.
void scriptConnects(const std::vector<bool> &succeed) noexcept;
void scriptOfferWalls(const std::vector<bool> &succeed) noexcept;
void scriptAds(const std::vector<bool> &succeed) noexcept;
void scriptVideos(const std::vector<bool> &succeed) noexcept;
void setBalance(int32_t points) noexcept;
int32_t balance() noexcept;
void raise(rewards::Notice notice, int32_t value) noexcept;

struct Call {
    Service service;
    std::string verb;
    std::string detail;
};
std::vector<Call> journal() noexcept;
// The engagement service's security token and the connector's secret token, or the rewards
// service's secret key ("" for none).
std::string key(Service service) noexcept;
std::string secretToken() noexcept;

void reset() noexcept;

} // namespace fake

} // namespace tov::host::offerwall
