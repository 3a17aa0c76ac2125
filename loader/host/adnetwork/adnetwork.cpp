// The ad-network stand-in: ad objects, a ledger, a call journal and scripted outcomes, whose
// events are delivered from the UI run loop in the order a request produced them.
#include "host/adnetwork/adnetwork.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "host/runloop/runloop.h"
#include "host/screen/screen.h"
#include "host/standin/standin.h"

namespace tov::host::adnetwork {

namespace {

using namespace fake;

// Cap on each outcome script's length, handed to standin::fill; the header promises at most 16
// outcomes kept per script.
constexpr size_t kScriptLength = 16;
// Reward amount used whenever a network's reward script is empty.
constexpr int32_t kDefaultRewardAmount = 10;
// What versionString answers, whatever the network's state.
constexpr const char *kVersion = "local-1.0";
// Zone status codes of network A: unknown zone, configured and active.
constexpr int32_t kZoneUnknown = 0;
// zoneStatus answers this for any configured zone that has no scripted status.
constexpr int32_t kZoneActive = 3;
// Values of Status::code, matching the header's 0 stopped and 1 running; start, stop and reset set
// them.
constexpr int32_t kStatusStopped = 0;
constexpr int32_t kStatusRunning = 1;

// The scripts and listener of one network. Each deque is consumed from the front, one entry per
// request; when empty, requests fall back to defaultLoad, Shown, or a granted reward of
// kDefaultRewardAmount. reset replaces the whole struct but keeps listener.
struct PerNetwork {
    Listener listener = nullptr;
    std::deque<LoadOutcome> loads;
    std::deque<ShowOutcome> shows;
    std::deque<RewardOutcome> rewards;
    LoadOutcome defaultLoad = LoadOutcome::Filled;
    std::string appId;
};

struct State {
    std::mutex mutex;
    PerNetwork networks[kNetworkCount];
    // Every ad object made since the last reset. Nothing but reset removes one, so an id stays
    // findable.
    std::vector<Ad> ads;
    // Ids in the order addToHostView accepted them.
    std::vector<AdId> hostSubviews;
    standin::Journal<Call> journal;
    // With hasHostView true and customHostView false, host view bounds come from the main screen.
    // setHostView sets both flags together.
    bool hasHostView = true;
    bool customHostView = false;
    Rect hostView{};
    // When false, applicationFrame answers the main screen's bounds and ignores the stored rect.
    bool customApplicationFrame = false;
    Rect applicationFrame{};
    int32_t rotations = 0;
    // Mediation currency account.
    std::map<std::string, int32_t> balances;
    // Balance script: true accepts the next balance request and false refuses it; an empty script
    // accepts.
    std::deque<bool> balanceUpdates;
    // Network A.
    std::vector<std::string> zones;
    // Scripted zone statuses, consulted before the configured zones list.
    std::map<std::string, int32_t> zoneStatus;
    std::string rewardCurrency = "credits";
    // Network B.
    bool running = false;
    // These initial values must match the ones reset restores.
    Status status{0, 0, kStatusStopped};
    VideoBSettings settings;
    UserData defaults{0, 0, 0, true};
    MoviePlayed movie{0.0, 30.0, 30.0, true};
};

// A function-local static, so the state exists on first use from any thread; C++ makes its
// initialization thread-safe.
State &state() {
    static State s;
    return s;
}

// The enum value is the index. The four enumerators are 0 to 3, within kNetworkCount.
PerNetwork &of(State &s, Network network) {
    return s.networks[static_cast<size_t>(network)];
}

using standin::text;

// Appends one call to the journal and marks whether it came from the UI run loop thread. Callers
// already hold the mutex.
void record(State &s, Network network, const char *verb, std::string detail = {}) {
    s.journal.add({network, verb, std::move(detail), runloop::isLoopThread()});
}

using standin::next;

// Takes the front of the network's load script, or defaultLoad when that script is empty.
LoadOutcome nextLoad(State &s, Network network) {
    PerNetwork &n = of(s, network);
    return next(n.loads, n.defaultLoad);
}
ShowOutcome nextShow(State &s, Network network) {
    return next(of(s, network).shows, ShowOutcome::Shown);
}
RewardOutcome nextReward(State &s, Network network) {
    return next(of(s, network).rewards, RewardOutcome{true, kDefaultRewardAmount});
}

// Linear search by id. The pointer points into ads, so callers use it only while holding the lock
// and before any addAd, whose push_back may move the elements.
Ad *find(State &s, AdId id) {
    for (Ad &ad : s.ads)
        if (ad.id == id)
            return &ad;
    return nullptr;
}

// Value-initializes the event, so flag, amount, banner, status and movie stay zero unless a caller
// sets them.
Event event(Network network, EventKind kind, AdId ad = 0, std::string unit = {}) {
    Event e{};
    e.network = network;
    e.kind = kind;
    e.ad = ad;
    e.unit = std::move(unit);
    return e;
}

// An event about an ad object, carrying its network, id, unit and banner flag.
Event event(const Ad &ad, EventKind kind) {
    Event e = event(ad.network, kind, ad.id, ad.unit);
    e.banner = ad.banner;
    return e;
}

void deliver(void *context) {
    Event *e = static_cast<Event *>(context);
    Listener listener;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        listener = of(s, e->network).listener;
    }
    if (listener)
        listener(*e);
    delete e;
}

// Events are queued, never delivered inside the request: the caller's call returns first.
void report(std::vector<Event> events) {
    // Events are posted one by one in vector order. An event that cannot be allocated is skipped,
    // and one that post refuses is freed here, so either is dropped without notice.
    for (Event &e : events) {
        Event *queued = new (std::nothrow) Event(std::move(e));
        if (queued && !runloop::post(deliver, queued))
            delete queued;
    }
}

// Ids come from one counter shared by all networks, starting at 1, so 0 never names an ad.
// fake::reset does not reset the counter, so ids keep growing across resets. It is only touched
// under the mutex.
AdId addAd(State &s, Ad ad) {
    static AdId lastId = 0;
    ad.id = ++lastId;
    s.ads.push_back(std::move(ad));
    return s.ads.back().id;
}

// Formats with %g: for example, 320 and 50 give "320x50", and 320.5 and 50 give "320.5x50".
std::string sizeText(float width, float height) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%gx%g", static_cast<double>(width),
                  static_cast<double>(height));
    return buffer;
}

using standin::BalanceChange;

// Balance changes and updates share one outcome script; a change the balance cannot take (see
// changeBalance) fails as one the script refuses.
std::vector<Event> balanceOutcome(State &s, const std::string &currency,
                                  const std::optional<BalanceChange> &change, int32_t amount) {
    // Starts as a failure and becomes BalanceUpdated only if the script accepts and the change, if
    // any, applies. A refused script step leaves the balance untouched. Example: with 5 held,
    // spending 8 fails under the header's rule of no decrease past 0, so BalanceFailed is reported
    // and 5 stays held.
    Event e = event(Network::Mediation, EventKind::BalanceFailed);
    e.currency = currency;
    if (next(s.balanceUpdates, true)) {
        int32_t &held = s.balances[currency];
        // With no change, as for an update check, acceptance alone reports the held amount. An
        // unseen currency gets a 0 entry from the map lookup above.
        if (!change || standin::changeBalance(held, *change, amount)) {
            e.kind = EventKind::BalanceUpdated;
            e.amount = held;
        }
    }
    return {e};
}

} // namespace

// Replaces the network's listener. Events already posted reach whichever listener is set when they
// are delivered, because deliver reads it at that moment.
void setListener(Network network, Listener listener) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    of(s, network).listener = listener;
}

// A Banner-network-style view: the frame is at the origin with the given size, and that size is
// also the content size. A null unit becomes an empty unit id.
AdId createBannerView(Network network, const char *unit, float width, float height) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, network, "createBannerView",
           "unit=" + text(unit) + " size=" + sizeText(width, height));
    Ad ad{};
    ad.network = network;
    ad.banner = true;
    ad.unit = unit ? unit : "";
    ad.frame = {0, 0, width, height};
    ad.contentWidth = width;
    ad.contentHeight = height;
    return addAd(s, std::move(ad));
}

// A Mediation-style view: the app id overwrites the network's stored one. Only zone and anchor go
// into the journal, so the app id never appears there.
AdId createBannerView(Network network, const char *appId, const char *zone, const Rect &frame,
                      int32_t anchor) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    of(s, network).appId = appId ? appId : "";
    record(s, network, "createBannerView",
           "zone=" + text(zone) + " anchor=" + std::to_string(anchor));
    Ad ad{};
    ad.network = network;
    ad.banner = true;
    ad.unit = zone ? zone : "";
    ad.frame = frame;
    ad.contentWidth = frame.width;
    ad.contentHeight = frame.height;
    ad.anchor = anchor;
    return addAd(s, std::move(ad));
}

// Returns this network's existing interstitial for the unit if there is one, otherwise makes it,
// so null and "" share one controller. Every call is journaled, even one that finds an existing
// controller.
AdId sharedInterstitial(Network network, const char *unit) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, network, "sharedInterstitial", "unit=" + text(unit));
    const std::string key = unit ? unit : "";
    for (const Ad &ad : s.ads)
        if (ad.network == network && !ad.banner && ad.unit == key)
            return ad.id;
    Ad ad{};
    ad.network = network;
    ad.unit = key;
    return addAd(s, std::move(ad));
}

// Unlike sharedInterstitial, this makes a new object on every call, even for a repeated zone, and
// overwrites the network's app id.
AdId createInterstitial(Network network, const char *appId, const char *zone) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    of(s, network).appId = appId ? appId : "";
    record(s, network, "createInterstitial", "zone=" + text(zone));
    Ad ad{};
    ad.network = network;
    ad.unit = zone ? zone : "";
    return addAd(s, std::move(ad));
}

// An unknown id gives a rect of all zeros.
Rect frame(AdId id) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Ad *ad = find(s, id);
    return ad ? ad->frame : Rect{};
}

// Unknown ids are ignored, and the change is not journaled.
void setFrame(AdId id, const Rect &frame) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Ad *ad = find(s, id))
        ad->frame = frame;
}

// Both outputs are always written; an unknown id gives 0 by 0.
void contentSize(AdId id, float *width, float *height) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Ad *ad = find(s, id);
    *width = ad ? ad->contentWidth : 0;
    *height = ad ? ad->contentHeight : 0;
}

// An unknown id gives an empty string, the same as an ad whose unit is empty.
std::string unit(AdId id) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Ad *ad = find(s, id);
    return ad ? ad->unit : std::string();
}

// An unknown id is neither journaled nor reported. Only hiding a mediation banner produces an
// event. Showing it again, or hiding an interstitial or a Banner-network view, only journals the
// call. The event is collected under the lock and posted after it.
void setHidden(AdId id, bool hidden) noexcept {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        Ad *ad = find(s, id);
        if (!ad)
            return;
        ad->hidden = hidden;
        record(s, ad->network, hidden ? "setHidden" : "setVisible", "ad=" + std::to_string(id));
        // The mediation network tells its banner's delegate when the banner went away.
        if (hidden && ad->banner && ad->network == Network::Mediation)
            events.push_back(event(*ad, EventKind::Hidden));
    }
    report(std::move(events));
}

// Unknown ids are ignored; a found ad journals pause or unpause.
void setPaused(AdId id, bool paused) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Ad *ad = find(s, id)) {
        ad->paused = paused;
        record(s, ad->network, paused ? "pause" : "unpause", "ad=" + std::to_string(id));
    }
}

// Only stored, with no journal entry and no effect on later loads.
void setRefreshInterval(AdId id, float seconds) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Ad *ad = find(s, id))
        ad->refreshInterval = seconds;
}

// Only stored on the ad and not journaled.
void setIntegrationMode(AdId id, bool testNetwork, bool filterIdentifiers) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Ad *ad = find(s, id)) {
        ad->testNetwork = testNetwork;
        ad->filterIdentifiers = filterIdentifiers;
    }
}

namespace {

// A load-like request of ad object id: what the network reports.
std::vector<Event> loadEvents(State &s, const Ad &ad, const char *verb) {
    // Journals first, then consumes exactly one load outcome; NoFill and Error are both treated as
    // not filled. Example: a mediation interstitial with script {Filled} yields DidLoad then
    // Cached. The next cache, with the script empty, uses defaultLoad.
    record(s, ad.network, verb, "ad=" + std::to_string(ad.id));
    const bool filled = nextLoad(s, ad.network) == LoadOutcome::Filled;
    if (ad.network == Network::Mediation) {
        if (!filled)
            return {event(ad, EventKind::Failed)};
        if (ad.banner)
            return {event(ad, EventKind::Cached)};
        return {event(ad, EventKind::DidLoad), event(ad, EventKind::Cached)};
    }
    // Every network except Mediation gets a single Loaded or LoadFailed event, for banners and
    // interstitials alike.
    return {event(ad, filled ? EventKind::Loaded : EventKind::LoadFailed)};
}

// The common shape of ad requests: find the ad and build its events under the lock, then post them
// after unlocking. An unknown id returns before make runs, so nothing is journaled and no script
// outcome is consumed.
template <typename Make> void request(AdId id, Make make) {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const Ad *ad = find(s, id);
        if (!ad)
            return;
        events = make(s, *ad);
    }
    report(std::move(events));
}

} // namespace

// load, refresh and cache differ only in the verb journaled; all three go through loadEvents.
void load(AdId id) noexcept {
    request(id, [](State &s, const Ad &ad) { return loadEvents(s, ad, "load"); });
}

void refresh(AdId id, bool force) noexcept {
    request(id, [force](State &s, const Ad &ad) {
        return loadEvents(s, ad, force ? "forceRefresh" : "refresh");
    });
}

void cache(AdId id) noexcept {
    request(id, [](State &s, const Ad &ad) { return loadEvents(s, ad, "cache"); });
}

void show(AdId id) noexcept {
    request(id, [](State &s, const Ad &ad) -> std::vector<Event> {
        // Banner views of either network answer show from the load script, not the show script.
        if (ad.banner) {
            record(s, ad.network, "show", "ad=" + std::to_string(ad.id));
            const bool filled = nextLoad(s, ad.network) == LoadOutcome::Filled;
            return {event(ad, filled ? EventKind::Shown : EventKind::Failed)};
        }
        record(s, ad.network, "show", "ad=" + std::to_string(ad.id));
        const ShowOutcome outcome = nextShow(s, ad.network);
        if (outcome == ShowOutcome::Failed)
            return {event(ad, EventKind::Failed)};
        // Here banner means the Banner network, not a banner view. Its interstitials report
        // Presented through Dismissed; other networks report WillPresent through WillDismiss, with
        // no Dismissed.
        const bool banner = ad.network == Network::Banner;
        std::vector<Event> events{
            event(ad, banner ? EventKind::Presented : EventKind::WillPresent)};
        // A Dismissed outcome reports the same sequence as Shown; only Clicked adds an event.
        if (outcome == ShowOutcome::Clicked)
            events.push_back(event(ad, EventKind::Clicked));
        events.push_back(event(ad, EventKind::WillDismiss));
        if (banner)
            events.push_back(event(ad, EventKind::Dismissed));
        return events;
    });
}

// Journaled without detail, which keeps the app id out of the journal.
void currencyStart(const char *appId) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    of(s, Network::Mediation).appId = appId ? appId : "";
    record(s, Network::Mediation, "currencyStart");
}

namespace {
// change: none for an update that changes nothing.
void balanceRequest(const char *verb, const char *currency,
                    const std::optional<BalanceChange> &change, int32_t amount) {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::string detail = "currency=" + text(currency);
        if (change)
            detail += " amount=" + std::to_string(amount);
        record(s, Network::Mediation, verb, std::move(detail));
        // A null currency is treated as the empty currency, as in balance and setBalance.
        events = balanceOutcome(s, currency ? currency : "", change, amount);
    }
    report(std::move(events));
}
} // namespace

// Award adds amount. Whether a negative or overflowing amount is refused is decided in
// standin::changeBalance.
void increaseBalance(const char *currency, int32_t amount) noexcept {
    balanceRequest("increaseBalance", currency, BalanceChange::Award, amount);
}

void decreaseBalance(const char *currency, int32_t amount) noexcept {
    balanceRequest("decreaseBalance", currency, BalanceChange::Spend, amount);
}

// With no change, only the balance script decides success, and success reports the held balance.
void checkForBalanceUpdate(const char *currency) noexcept {
    balanceRequest("checkForBalanceUpdate", currency, std::nullopt, 0);
}

// Only reads: an unseen currency answers 0 without creating an entry.
int32_t balance(const char *currency) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.balances.find(currency ? currency : "");
    return found == s.balances.end() ? 0 : found->second;
}

// Replaces the configured zone list. Zones are journaled comma-joined, so {"a","b"} gives
// "zones=a,b logging=1". Then each zone, duplicates included, consumes one load outcome in order
// and gets one Availability event, whose flag is true for Filled.
void configure(const char *appId, const std::vector<std::string> &zones, bool logging) noexcept {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        of(s, Network::VideoA).appId = appId ? appId : "";
        std::string list;
        for (const std::string &zone : zones)
            list += (list.empty() ? "" : ",") + zone;
        record(s, Network::VideoA, "configure",
               "zones=" + list + " logging=" + (logging ? "1" : "0"));
        s.zones = zones;
        for (const std::string &zone : zones) {
            Event e = event(Network::VideoA, EventKind::Availability, 0, zone);
            e.flag = nextLoad(s, Network::VideoA) == LoadOutcome::Filled;
            events.push_back(std::move(e));
        }
    }
    report(std::move(events));
}

// Journaled even though it only reads. A scripted status wins over configuration: after
// setZoneStatus("z", 1) and a configure listing "z", the answer is 1, not kZoneActive.
int32_t zoneStatus(const char *zone) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoA, "zoneStatus", "zone=" + text(zone));
    const std::string key = zone ? zone : "";
    auto scripted = s.zoneStatus.find(key);
    if (scripted != s.zoneStatus.end())
        return scripted->second;
    for (const std::string &known : s.zones)
        if (known == key)
            return kZoneActive;
    return kZoneUnknown;
}

void play(const char *zone, bool rewardAd, bool prePopup, bool postPopup) noexcept {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::string detail = "zone=" + text(zone);
        if (rewardAd)
            detail += std::string(" reward pre=") + (prePopup ? "1" : "0") +
                      " post=" + (postPopup ? "1" : "0");
        record(s, Network::VideoA, "play", std::move(detail));
        const std::string key = zone ? zone : "";
        // Exactly one show outcome is consumed per play, before deciding which events to report.
        const ShowOutcome outcome = nextShow(s, Network::VideoA);
        if (outcome != ShowOutcome::Failed) {
            events.push_back(event(Network::VideoA, EventKind::Started, 0, key));
            if (rewardAd) {
                // The reward script is consumed for any reward ad that did not fail, dismissed
                // ones included. Example: show Dismissed with reward {true, 25} gives flag false
                // and amount 0, while show Shown gives flag true and amount 25.
                const RewardOutcome reward = nextReward(s, Network::VideoA);
                Event e = event(Network::VideoA, EventKind::Reward, 0, key);
                e.flag = reward.granted && outcome != ShowOutcome::Dismissed;
                e.currency = s.rewardCurrency;
                e.amount = e.flag ? reward.amount : 0;
                events.push_back(std::move(e));
            }
        }
        // Finished always comes last, with flag true unless the show failed, so a failed play
        // reports Finished alone.
        Event finished = event(Network::VideoA, EventKind::Finished, 0, key);
        finished.flag = outcome != ShowOutcome::Failed;
        events.push_back(std::move(finished));
    }
    report(std::move(events));
}

void cancelAd() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoA, "cancelAd");
}

UserData defaultUserData() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "defaultUserData");
    return s.defaults;
}

void start(const char *appId, const UserData *userData) noexcept {
    // Built before locking; only its status is filled in under the lock.
    Event e = event(Network::VideoB, EventKind::StatusChanged);
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        of(s, Network::VideoB).appId = appId ? appId : "";
        record(s, Network::VideoB, "start", userData ? "userData" : "");
        s.settings.startedWithUserData = userData != nullptr;
        if (userData)
            s.settings.startedWith = *userData;
        s.running = true;
        // Consumes one load outcome. Filled gives 1 cached and 1 not viewed, otherwise 0 and 0,
        // and the code is running either way. The settings record whether user data was given.
        const bool filled = nextLoad(s, Network::VideoB) == LoadOutcome::Filled;
        s.status = {filled ? 1 : 0, filled ? 1 : 0, kStatusRunning};
        e.status = s.status;
    }
    report({e});
}

// Unlike start, stopping posts no event.
void stop() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "stop");
    s.running = false;
    s.status = {0, 0, kStatusStopped};
}

Status currentStatus() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "currentStatus");
    return s.status;
}

bool isRunning() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "isRunning");
    return s.running;
}

bool isAdAvailable() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "isAdAvailable");
    // True only between a filled start and stop, since start is the only place here that sets
    // adsCached above 0.
    return s.running && s.status.adsCached > 0;
}

std::string versionString() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "versionString");
    // Journaled like every other video network B query.
    return kVersion;
}

int32_t cacheSize() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "cacheSize");
    return s.settings.cacheSize;
}

void setCacheSize(int32_t size) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "setCacheSize", std::to_string(size));
    s.settings.cacheSize = size;
}

void printCacheFiles() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "printCacheFiles");
}

void printDeviceSettings() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, "printDeviceSettings");
}

namespace {
// Shared by modal and incentivised plays: one show outcome is consumed, plus one reward outcome
// for an incentivised play that was not dismissed.
void playVideoB(const char *verb, std::string detail, bool incentivized) {
    std::vector<Event> events;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        record(s, Network::VideoB, verb, std::move(detail));
        const ShowOutcome outcome = nextShow(s, Network::VideoB);
        // A failed show reports the current status unchanged and nothing else.
        if (outcome == ShowOutcome::Failed) {
            Event e = event(Network::VideoB, EventKind::StatusChanged);
            e.status = s.status;
            events.push_back(std::move(e));
        } else {
            events.push_back(event(Network::VideoB, EventKind::WillPresent));
            Event movie = event(Network::VideoB, EventKind::MoviePlayed);
            movie.movie = s.movie;
            bool full = outcome != ShowOutcome::Dismissed;
            // Short-circuit: a dismissed incentivised play consumes no reward outcome.
            if (incentivized)
                full = full && nextReward(s, Network::VideoB).granted;
            movie.movie.playedInFull = full;
            // A partial play never reports the whole movie as viewed. With the default movie
            // (total 30, viewed 30) it reports viewed 15; a scripted viewed value below total is
            // kept.
            if (!full && movie.movie.viewed >= movie.movie.total)
                movie.movie.viewed = movie.movie.total / 2;
            events.push_back(std::move(movie));
            events.push_back(event(Network::VideoB, EventKind::Dismissed));
            // For a click, the store events follow Dismissed.
            if (outcome == ShowOutcome::Clicked) {
                events.push_back(event(Network::VideoB, EventKind::StoreWillAppear));
                events.push_back(event(Network::VideoB, EventKind::StoreDidDisappear));
            }
        }
    }
    report(std::move(events));
}
} // namespace

void playModal(bool animated, bool showClose) noexcept {
    playVideoB("playModal",
               std::string("animated=") + (animated ? "1" : "0") +
                   " close=" + (showClose ? "1" : "0"),
               false);
}

void playIncentivized(bool animated, bool showClose, const char *tag) noexcept {
    playVideoB("playIncentivized",
               std::string("animated=") + (animated ? "1" : "0") +
                   " close=" + (showClose ? "1" : "0") + " tag=" + text(tag),
               true);
}

namespace {
// Journals the verb and detail, then applies set to the settings under the same lock.
template <typename Set> void setting(const char *verb, std::string detail, Set set) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, Network::VideoB, verb, std::move(detail));
    set(s.settings);
}
std::string flag(bool on) {
    return on ? "1" : "0";
}
} // namespace

void setLogToStdout(bool on) noexcept {
    setting("setLogToStdout", flag(on), [on](VideoBSettings &v) { v.logToStdout = on; });
}

void setSoundEnabled(bool on) noexcept {
    setting("setSoundEnabled", flag(on), [on](VideoBSettings &v) { v.soundEnabled = on; });
}

void setMuteIfMusicIsPlaying(bool on) noexcept {
    setting("setMuteIfMusicIsPlaying", flag(on),
            [on](VideoBSettings &v) { v.muteIfMusicIsPlaying = on; });
}

// A null text is journaled but leaves countDownText unchanged, and the call returns false.
bool setCustomCountDownText(const char *value) noexcept {
    const bool accepted = value != nullptr;
    setting("setCustomCountDownText", text(value), [value](VideoBSettings &v) {
        if (value)
            v.countDownText = value;
    });
    return accepted;
}

void setAlertBox(const char *title, const char *body, const char *leftButton,
                 const char *rightButton) noexcept {
    // Only the title goes into the journal detail. Capturing by reference holds because setting
    // calls the lambda before returning.
    setting("setAlertBox", text(title), [&](VideoBSettings &v) {
        v.alertTitle = text(title);
        v.alertBody = text(body);
        v.alertLeft = text(leftButton);
        v.alertRight = text(rightButton);
    });
}

void setAllowAutoRotate(bool on) noexcept {
    setting("setAllowAutoRotate", flag(on), [on](VideoBSettings &v) { v.allowAutoRotate = on; });
}

// With no host view, this returns false and leaves bounds unwritten. Otherwise it gives the custom
// rect from setHostView, or the main screen's size in points at the origin.
bool hostViewBounds(Rect *bounds) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.hasHostView)
        return false;
    if (s.customHostView) {
        *bounds = s.hostView;
    } else {
        const ScreenInfo screen = mainScreen();
        *bounds = {0, 0, static_cast<float>(screen.widthPoints),
                   static_cast<float>(screen.heightPoints)};
    }
    return true;
}

// Ignored for unknown ids or when there is no host view. Each accepted call appends the id, so
// adding the same id twice lists it twice in hostSubviews.
void addToHostView(AdId id) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ad *ad = find(s, id);
    if (!ad || !s.hasHostView)
        return;
    ad->inHostView = true;
    s.hostSubviews.push_back(id);
}

// Uses the same main-screen fallback as hostViewBounds, but always answers.
Rect applicationFrame() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.customApplicationFrame)
        return s.applicationFrame;
    const ScreenInfo screen = mainScreen();
    return {0, 0, static_cast<float>(screen.widthPoints), static_cast<float>(screen.heightPoints)};
}

// Only counted; rotationAttempts reads the count.
void attemptRotationToDeviceOrientation() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.rotations;
}

namespace fake {

namespace {
// Forwards with kScriptLength, so each script keeps at most 16 entries.
template <typename T> void fill(std::deque<T> &script, const std::vector<T> &values) {
    standin::fill(script, values, kScriptLength);
}
} // namespace

void scriptLoads(Network network, const std::vector<LoadOutcome> &outcomes) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fill(of(s, network).loads, outcomes);
}

void scriptShows(Network network, const std::vector<ShowOutcome> &outcomes) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fill(of(s, network).shows, outcomes);
}

void scriptRewards(Network network, const std::vector<RewardOutcome> &outcomes) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fill(of(s, network).rewards, outcomes);
}

void scriptBalanceUpdates(const std::vector<bool> &accepted) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fill(s.balanceUpdates, accepted);
}

void setDefaultLoad(Network network, LoadOutcome outcome) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    of(s, network).defaultLoad = outcome;
}

// Sets the balance directly, bypassing the balance script and the change rules.
void setBalance(const char *currency, int32_t value) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.balances[currency ? currency : ""] = value;
}

void setRewardCurrency(const char *currency) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rewardCurrency = currency ? currency : "";
}

void setZoneStatus(const char *zone, int32_t status) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.zoneStatus[zone ? zone : ""] = status;
}

void setMoviePlayed(const MoviePlayed &movie) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.movie = movie;
}

// Posted like a request's events, so the listener sees it later on the UI run loop, never inside
// raise.
void raise(const Event &e) noexcept {
    report({e});
}

std::vector<Call> journal() noexcept {
    return state().journal.calls();
}

std::string appId(Network network) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return of(s, network).appId;
}

// Copied under the lock, so the caller gets a snapshot.
std::vector<Ad> ads() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ads;
}

// out is written only when the id is found.
bool ad(AdId id, Ad *out) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Ad *found = find(s, id);
    if (found)
        *out = *found;
    return found != nullptr;
}

std::vector<AdId> hostSubviews() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hostSubviews;
}

// Null removes the host view entirely, and a rect makes a custom one. Only reset brings back the
// default main-screen host view.
void setHostView(const Rect *bounds) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hasHostView = bounds != nullptr;
    s.customHostView = bounds != nullptr;
    if (bounds)
        s.hostView = *bounds;
}

// Null goes back to the main screen's bounds.
void setApplicationFrame(const Rect *frame) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.customApplicationFrame = frame != nullptr;
    if (frame)
        s.applicationFrame = *frame;
}

int32_t rotationAttempts() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.rotations;
}

VideoBSettings videoBSettings() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

void setDefaultUserData(const UserData &userData) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.defaults = userData;
}

// Each network's scripts, default load and app id are cleared while its listener is saved and
// restored. The literals below mirror State's initializers. The ad id counter in addAd is not
// reset, and events already posted are still delivered.
void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (PerNetwork &n : s.networks) {
        Listener listener = n.listener;
        n = PerNetwork{};
        n.listener = listener;
    }
    s.ads.clear();
    s.hostSubviews.clear();
    s.journal.clear();
    s.hasHostView = true;
    s.customHostView = false;
    s.customApplicationFrame = false;
    s.rotations = 0;
    s.balances.clear();
    s.balanceUpdates.clear();
    s.zones.clear();
    s.zoneStatus.clear();
    s.rewardCurrency = "credits";
    s.running = false;
    s.status = {0, 0, kStatusStopped};
    s.settings = VideoBSettings{};
    s.defaults = UserData{0, 0, 0, true};
    s.movie = MoviePlayed{0.0, 30.0, 30.0, true};
}

} // namespace fake

} // namespace tov::host::adnetwork
