// Ad networks as the ad bridges use them: banner views, interstitials, rewarded videos and a
// virtual-currency account. No network client exists on this host, so one local stand-in serves
// every network: it keeps the ad objects it made (with their frames, so placement can be
// checked), a journal of the calls it was given, and answers requests with scripted outcomes
// that it reports later from the UI run loop, as a network's delegate calls would arrive.
//
// Every function may be called from any thread; listeners run on the UI thread only. Application
// ids given to the networks are kept (tests read them through fake::appId) but never written to
// the journal or a log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::host::adnetwork {

enum class Network : uint8_t {
    Banner,    // banner views by ad-unit id, shared interstitial controllers
    Mediation, // banners and interstitials by app id and zone, a currency account
    VideoA,    // rewarded videos by zone
    VideoB,    // modal and incentivised videos, status and options
};
inline constexpr int32_t kNetworkCount = 4;

// In points.
struct Rect {
    float x, y, width, height;
};

// An ad object the stand-in made (banner view or interstitial); 0 names none.
using AdId = uint32_t;

// What a network reports; which fields an event fills is given with its kind.
enum class EventKind : uint8_t {
    Loaded,            // ad, unit: a banner or interstitial was filled
    LoadFailed,        // ad, unit: no fill or an error
    DidLoad,           // ad, unit: an interstitial's request came back (before it is cached)
    Cached,            // ad, unit: an ad was pre-loaded and is ready to show
    Shown,             // ad, unit: a banner began showing an ad
    Hidden,            // ad, unit: a banner was hidden
    WillPresent,       // ad, unit: a full-screen or modal view is about to appear
    Presented,         // ad, unit: it appeared
    Clicked,           // ad, unit
    WillDismiss,       // ad, unit: it is about to go
    Dismissed,         // ad, unit: it went
    Failed,            // ad, unit: the ad could not be shown
    Availability,      // unit (zone), flag: ads are now available in the zone
    Started,           // unit (zone): a video ad started
    Finished,          // unit (zone), flag: the attempt finished; an ad was shown
    Reward,            // unit (zone), flag: granted; currency, amount
    BalanceUpdated,    // currency, amount: the balance now held
    BalanceFailed,     // currency
    StatusChanged,     // status
    MoviePlayed,       // movie
    StoreWillAppear,   // the store view is about to appear
    StoreDidDisappear, // the store view went
};

struct Status {
    int32_t adsCached;
    int32_t adsNotViewed;
    int32_t code; // 0 stopped, 1 running, 2 no ads cached
};

struct MoviePlayed {
    double start;
    double total;
    double viewed;
    bool playedInFull;
};

struct Event {
    Network network;
    EventKind kind;
    AdId ad;
    bool banner;      // the ad object is a banner view (else an interstitial or none)
    std::string unit; // the ad object's ad-unit id or zone, or the zone of a video event
    bool flag;
    std::string currency;
    int32_t amount;
    Status status;
    MoviePlayed movie;
};

// Receives the events of one network on the UI thread (one listener a network; null: none, the
// events are dropped).
using Listener = void (*)(const Event &event);
void setListener(Network network, Listener listener) noexcept;

// Banner views and interstitials. A banner view starts hidden = false, outside the host view.
// Banner network: a view made from an ad-unit id and a size; its frame starts at (0, 0) with
// that size, which is also its ad content size.
AdId createBannerView(Network network, const char *unit, float width, float height) noexcept;
// Mediation: a view made from an app id, a zone, a frame and an anchor value.
AdId createBannerView(Network network, const char *appId, const char *zone, const Rect &frame,
                      int32_t anchor) noexcept;
// Banner network: the one controller of an ad-unit id, made at the first request.
AdId sharedInterstitial(Network network, const char *unit) noexcept;
// Mediation: a new interstitial for an app id and a zone.
AdId createInterstitial(Network network, const char *appId, const char *zone) noexcept;

Rect frame(AdId ad) noexcept;
void setFrame(AdId ad, const Rect &frame) noexcept;
// The size of the ad the view shows (zero for an unknown object).
void contentSize(AdId ad, float *width, float *height) noexcept;
std::string unit(AdId ad) noexcept;
void setHidden(AdId ad, bool hidden) noexcept;
void setPaused(AdId ad, bool paused) noexcept;
void setRefreshInterval(AdId ad, float seconds) noexcept;
// Puts the interstitial's requests into integration mode.
void setIntegrationMode(AdId ad, bool testNetwork, bool filterIdentifiers) noexcept;

// Requests; their outcome is reported later.
// Banner network: load, refresh and forced refresh of a banner, load of an interstitial:
//   Loaded, or LoadFailed (load outcome).
// Mediation banner: cache: Cached or Failed; show: Shown or Failed (load outcome); hiding the
//   view (setHidden true): Hidden.
// Mediation interstitial: cache: DidLoad then Cached, or Failed (load outcome).
void load(AdId ad) noexcept;
void refresh(AdId ad, bool force) noexcept;
void cache(AdId ad) noexcept;
// Banner network interstitial: Presented, [Clicked,] WillDismiss, Dismissed; or Failed.
// Mediation interstitial: WillPresent, [Clicked,] WillDismiss; or Failed (show outcome).
// Mediation banner: Shown or Failed (load outcome).
void show(AdId ad) noexcept;

// The mediation network's currency account. Increase, decrease and update each end in
// BalanceUpdated or BalanceFailed (balance outcome); a negative amount, a decrease past 0 and an
// increase past the largest balance fail too. A failed change leaves the balance alone.
void currencyStart(const char *appId) noexcept;
void increaseBalance(const char *currency, int32_t amount) noexcept;
void decreaseBalance(const char *currency, int32_t amount) noexcept;
void checkForBalanceUpdate(const char *currency) noexcept;
int32_t balance(const char *currency) noexcept;

// Video network A. configure reports the availability of each zone (load outcome, in order).
// play: Started, [Reward,] Finished(shown) for a shown, clicked or dismissed ad (a reward for a
// reward ad only: granted for a shown or clicked ad by the reward outcome, never for a
// dismissed one); Finished(not shown) when it fails.
void configure(const char *appId, const std::vector<std::string> &zones, bool logging) noexcept;
int32_t zoneStatus(const char *zone) noexcept;
void play(const char *zone, bool rewardAd, bool prePopup, bool postPopup) noexcept;
void cancelAd() noexcept;

// Video network B.
struct UserData {
    int32_t age;
    int32_t gender;
    int32_t orientation;
    bool locationEnabled;
};
UserData defaultUserData() noexcept;
// Starting reports StatusChanged.
void start(const char *appId, const UserData *userData) noexcept;
void stop() noexcept;
Status currentStatus() noexcept;
bool isRunning() noexcept;
bool isAdAvailable() noexcept;
std::string versionString() noexcept;
int32_t cacheSize() noexcept;
void setCacheSize(int32_t size) noexcept;
void printCacheFiles() noexcept;
void printDeviceSettings() noexcept;
// WillPresent, MoviePlayed, Dismissed, and for a clicked ad StoreWillAppear, StoreDidDisappear;
// a failed show reports StatusChanged only. The movie counts as played in full for a shown or
// clicked ad, for an incentivised ad only when the reward outcome grants it. tag may be null.
void playModal(bool animated, bool showClose) noexcept;
void playIncentivized(bool animated, bool showClose, const char *tag) noexcept;
void setLogToStdout(bool on) noexcept;
void setSoundEnabled(bool on) noexcept;
void setMuteIfMusicIsPlaying(bool on) noexcept;
bool setCustomCountDownText(const char *text) noexcept;
void setAlertBox(const char *title, const char *body, const char *leftButton,
                 const char *rightButton) noexcept;
void setAllowAutoRotate(bool on) noexcept;

// Where banners sit until the application shell's views are in the tree: the host view (its
// bounds, or none) that banner views are added to, the main screen's application frame, and the
// request to bring the interface orientation in line with the device.
bool hostViewBounds(Rect *bounds) noexcept;
void addToHostView(AdId ad) noexcept;
Rect applicationFrame() noexcept;
void attemptRotationToDeviceOrientation() noexcept;

namespace fake {

enum class LoadOutcome : uint8_t { Filled, NoFill, Error };
enum class ShowOutcome : uint8_t { Shown, Clicked, Dismissed, Failed };
struct RewardOutcome {
    bool granted;
    int32_t amount;
};

// Outcomes of the next requests of a network, in order (at most 16 each kept), then the
// defaults: Filled, Shown, granted 10, balance change accepted.
void scriptLoads(Network network, const std::vector<LoadOutcome> &outcomes) noexcept;
void scriptShows(Network network, const std::vector<ShowOutcome> &outcomes) noexcept;
void scriptRewards(Network network, const std::vector<RewardOutcome> &outcomes) noexcept;
void scriptBalanceUpdates(const std::vector<bool> &accepted) noexcept;
void setDefaultLoad(Network network, LoadOutcome outcome) noexcept;
void setBalance(const char *currency, int32_t balance) noexcept;
void setRewardCurrency(const char *currency) noexcept; // "credits" unless changed
void setZoneStatus(const char *zone, int32_t status) noexcept;
void setMoviePlayed(const MoviePlayed &movie) noexcept;
// Reports an event of a network as the network would: later, from the UI run loop.
void raise(const Event &event) noexcept;

// One call a network was given; detail lists its arguments (never an app id).
struct Call {
    Network network;
    std::string verb;
    std::string detail;
    bool onUiThread;
};
std::vector<Call> journal() noexcept;
// The app id a network was last given ("" for none).
std::string appId(Network network) noexcept;

// An ad object as the stand-in keeps it.
struct Ad {
    AdId id;
    Network network;
    bool banner; // else an interstitial
    std::string unit;
    Rect frame;
    float contentWidth, contentHeight;
    bool hidden, paused;
    float refreshInterval;
    int32_t anchor;
    bool testNetwork, filterIdentifiers;
    bool inHostView;
};
std::vector<Ad> ads() noexcept;
bool ad(AdId id, Ad *out) noexcept;
// The ad views in the host view, in the order they were added.
std::vector<AdId> hostSubviews() noexcept;
// Null: no host view. The default is a view covering the main screen.
void setHostView(const Rect *bounds) noexcept;
// Null: the main screen's bounds.
void setApplicationFrame(const Rect *frame) noexcept;
int32_t rotationAttempts() noexcept;
// Video network B's settings as last set.
struct VideoBSettings {
    int32_t cacheSize = 50; // the network's default
    bool logToStdout = false, soundEnabled = true, muteIfMusicIsPlaying = false,
         allowAutoRotate = false;
    std::string countDownText, alertTitle, alertBody, alertLeft, alertRight;
    UserData startedWith{};
    bool startedWithUserData = false;
};
VideoBSettings videoBSettings() noexcept;
void setDefaultUserData(const UserData &userData) noexcept;

// Everything back to the start; listeners stay.
void reset() noexcept;

} // namespace fake

} // namespace tov::host::adnetwork
