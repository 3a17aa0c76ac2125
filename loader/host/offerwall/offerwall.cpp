// The offer-wall services' local stand-ins.
#include "host/offerwall/offerwall.h"

#include <deque>
#include <mutex>

#include "host/runloop/runloop.h"
#include "host/standin/standin.h"

namespace tov::host::offerwall {

namespace {

using engagement::WallId;

// Simulates an engagement service and a rewards service against one mutex-guarded State. Each verb
// records a Call in the journal, reads or updates the state and answers through later(). Results
// come from per-verb scripted deques read with next() and a success fallback, and the fake::
// functions load those deques, move coins and points, and inspect walls, keys and the journal.
// Each deferred callback copies its listener, observer or delegate under the lock when it runs and
// calls it after unlocking, so whoever is registered at delivery time receives it and may call
// back in.
struct WallState {
    fake::Wall wall;
    // Replaced by setWallListener; a null listener leaves both callbacks null.
    engagement::WallListener listener;
};

struct State {
    std::mutex mutex;
    standin::Journal<fake::Call> journal;
    // Engagement service.
    std::string securityToken, secretToken;
    // Counts start() calls; the third start returns "credentials-3".
    uint32_t users = 0;
    engagement::EngagementListener engagementListener{nullptr, nullptr, nullptr};
    // Scripted availability per requestOffers call, read through next() with true as the fallback.
    std::deque<bool> offers;
    // Each entry is the whole status list one startEngagement reports.
    std::deque<std::vector<int32_t>> engagements;
    // When true, showOfferWall leaves the wall shown until fake::closeWall finishes it.
    bool wallStaysOpen = false;
    // Walls are only removed by reset(), so a wall's id is its position plus one.
    std::vector<WallState> walls;
    // Set by connectCurrency; until then every fetchDeltaOfCoins fails.
    bool connector = false;
    engagement::CurrencyListener currencyListener{nullptr, nullptr, nullptr};
    // Coins earned by tests and not yet fetched; a successful fetch hands all of them out and
    // zeroes this.
    double earned = 0;
    std::deque<bool> fetchFailures;
    // Counts successful fetches to number their transactions.
    uint32_t transactions = 0;
    // Rewards service.
    std::string secretKey;
    rewards::Observer observer = nullptr;
    // Scripted successes for connect, showOffers, cacheFullScreenAd and showFullScreenAd, each
    // read with true as the fallback.
    std::deque<bool> connects, offerWalls, ads, videos;
    int32_t balance = 0;
    // Kept apart from videoDelegate because a null set leaves it holding empty callbacks too,
    // which a false flag tells apart.
    bool hasVideoDelegate = false;
    rewards::VideoDelegate videoDelegate{};
    float multiplier = 1.0f;
};

State &state() {
    static State s;
    return s;
}

using standin::later;
using standin::number;
using standin::text;

// detail defaults to empty, so addLoggers records only its service and verb.
void note(Service service, const char *verb, std::string detail = {}) {
    state().journal.add({service, verb, std::move(detail)});
}

using standin::next;

// The caller must hold the mutex; an unknown id gives null, which every caller treats as nothing
// to do.
WallState *findWall(WallId id) {
    for (WallState &w : state().walls)
        if (w.wall.id == id)
            return &w;
    return nullptr;
}

// Reports a wall's finish to the listener it has when the report arrives.
void finishWall(WallId id, int32_t status) {
    // The shown flag is checked when the report runs, so a wall finished twice (showOfferWall,
    // then closeWall) reports once; an unknown id leaves listener null and reports nothing.
    later([id, status] {
        engagement::WallListener listener{nullptr, nullptr};
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            if (WallState *w = findWall(id)) {
                if (!w->wall.shown)
                    return;
                w->wall.shown = false;
                listener = w->listener;
            }
        }
        if (listener.finished)
            listener.finished(listener.context, status);
    });
}

void notify(rewards::Notice notice, int32_t value) {
    // The observer is read when the notice runs, not when it was raised.
    later([notice, value] {
        rewards::Observer observer;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            observer = state().observer;
        }
        if (observer)
            observer(notice, value);
    });
}

} // namespace

namespace engagement {

std::string start(const char *appId, const char *securityToken) noexcept {
    uint32_t user;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // A null token is stored as empty; fake::key reads it back.
        state().securityToken = securityToken ? securityToken : "";
        user = ++state().users;
    }
    note(Service::Engagement, "start", text(appId));
    return "credentials-" + std::to_string(user);
}

void setCoinNotification(bool shown) noexcept {
    note(Service::Engagement, "setCoinNotification", shown ? "1" : "0");
}
void setRewardNotification(bool shown) noexcept {
    note(Service::Engagement, "setRewardNotification", shown ? "1" : "0");
}
void addLoggers() noexcept {
    note(Service::Engagement, "addLoggers");
}
void setVideoNetworkSwitches(bool debug, bool test) noexcept {
    note(Service::Engagement, "setVideoNetworkSwitches",
         std::string("debug=") + (debug ? "1" : "0") + " test=" + (test ? "1" : "0"));
}

void setEngagementListener(const EngagementListener *listener) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().engagementListener =
        listener ? *listener : EngagementListener{nullptr, nullptr, nullptr};
}

void requestOffers(const std::string &credentials) noexcept {
    note(Service::Engagement, "requestOffers", credentials);
    bool available;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // true is passed as the fallback when nothing is scripted.
        available = next(state().offers, true);
    }
    later([available] {
        EngagementListener listener;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            listener = state().engagementListener;
        }
        if (listener.offersReceived)
            listener.offersReceived(listener.context, available);
    });
}

void startEngagement(void *parentViewController) noexcept {
    note(Service::Engagement, "startEngagement", parentViewController ? "parent" : "no parent");
    std::vector<int32_t> statuses;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Unscripted, an engagement reports kStarted then kFinished; each status gets its own
        // deferred call, queued in list order.
        statuses = next(state().engagements, std::vector<int32_t>{kStarted, kFinished});
    }
    for (int32_t status : statuses) {
        later([status] {
            EngagementListener listener;
            {
                std::lock_guard<std::mutex> lock(state().mutex);
                listener = state().engagementListener;
            }
            if (listener.statusChanged)
                listener.statusChanged(listener.context, status);
        });
    }
}

WallId createOfferWall() noexcept {
    WallId id;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Ids start at 1, so 0 never names a wall; fake::closeWall uses 0 for none.
        id = static_cast<WallId>(state().walls.size() + 1);
        // A new wall starts with every flag false and no listener.
        state().walls.push_back({{id, false, false, false}, {nullptr, nullptr}});
    }
    note(Service::Engagement, "createOfferWall", std::to_string(id));
    return id;
}

void setFinishOnRedirect(WallId wall, bool finish) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Unknown ids are ignored but still journaled.
        if (WallState *w = findWall(wall))
            w->wall.finishOnRedirect = finish;
    }
    note(Service::Engagement, "setFinishOnRedirect", std::to_string(wall) + (finish ? " 1" : " 0"));
}

void setWallListener(WallId wall, const WallListener *listener) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (WallState *w = findWall(wall))
        w->listener = listener ? *listener : WallListener{nullptr, nullptr};
}

void showOfferWall(WallId wall, void *parentViewController) noexcept {
    bool staysOpen = false;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Showing sets both shown and inView; removeWallView clears only inView, and finishing
        // clears only shown.
        if (WallState *w = findWall(wall)) {
            w->wall.shown = true;
            w->wall.inView = true;
        }
        staysOpen = state().wallStaysOpen;
    }
    note(Service::Engagement, "showOfferWall",
         std::to_string(wall) + (parentViewController ? " parent" : " no parent"));
    // Unless held open, the wall reports status 0 through its listener after this returns.
    if (!staysOpen)
        finishWall(wall, 0);
}

void removeWallView(WallId wall) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (WallState *w = findWall(wall))
            w->wall.inView = false;
    }
    note(Service::Engagement, "removeWallView", std::to_string(wall));
}

void attachChildViewController(void *rootViewController) noexcept {
    note(Service::Engagement, "attachChildViewController", rootViewController ? "root" : "no root");
}

void connectCurrency(const CurrencyListener *listener) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().connector = true;
        // A null listener still turns the connector on, but with no callbacks to report to.
        state().currencyListener =
            listener ? *listener : CurrencyListener{nullptr, nullptr, nullptr};
    }
    note(Service::Engagement, "connectCurrency");
}

void setSecretToken(const char *token) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().secretToken = token ? token : "";
    }
    note(Service::Engagement, "setSecretToken");
}

void fetchDeltaOfCoins() noexcept {
    note(Service::Engagement, "fetchDeltaOfCoins");
    bool fail;
    double delta = 0;
    std::string transaction;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // A missing connector fails at once; only with the connector on is the next scripted fetch
        // failure read, because || stops at the first true.
        fail = !state().connector || next(state().fetchFailures, false);
        if (!fail) {
            delta = state().earned;
            state().earned = 0;
            // Only successes take a number: the second successful fetch is "transaction-2".
            transaction = "transaction-" + std::to_string(++state().transactions);
        }
    }
    // Delta and transaction are fixed by value now; only the listener is looked up when the report
    // runs.
    later([fail, delta, transaction] {
        CurrencyListener listener;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            listener = state().currencyListener;
        }
        if (!fail && listener.received)
            listener.received(listener.context, delta, transaction);
        else if (fail && listener.failed)
            listener.failed(listener.context, 1, 500, "The server could not be reached.");
    });
}

} // namespace engagement

namespace rewards {

void setObserver(Observer observer) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().observer = observer;
}

void connect(const char *appId, const char *secretKey, int32_t transitionEffect,
             bool logging) noexcept {
    bool ok;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().secretKey = secretKey ? secretKey : "";
        // connect notifies in both cases, ConnectSucceeded unless the script gives false.
        ok = next(state().connects, true);
    }
    note(Service::Rewards, "connect",
         text(appId) + " transition=" + std::to_string(transitionEffect) +
             (logging ? " logging" : ""));
    notify(ok ? Notice::ConnectSucceeded : Notice::ConnectFailed, 0);
}

void showOffers(void *parentViewController) noexcept {
    bool ok;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ok = next(state().offerWalls, true);
    }
    note(Service::Rewards, "showOffers", parentViewController ? "parent" : "no parent");
    // A successful offers screen is reported as closed straight away.
    notify(ok ? Notice::ViewClosed : Notice::OffersFailed, 0);
}

void getPoints() noexcept {
    int32_t balance;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        balance = state().balance;
    }
    note(Service::Rewards, "getPoints");
    // The balance read under the lock is the notice's value.
    notify(Notice::PointsReceived, balance);
}

void spendPoints(int32_t points) noexcept {
    bool ok;
    int32_t balance;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // changeBalance decides success; the notice carries the balance after the call whether or
        // not it changed.
        ok = standin::changeBalance(state().balance, standin::BalanceChange::Spend, points);
        balance = state().balance;
    }
    note(Service::Rewards, "spendPoints", std::to_string(points));
    notify(ok ? Notice::PointsSpent : Notice::PointsFailed, balance);
}

void awardPoints(int32_t points) noexcept {
    bool ok;
    int32_t balance;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ok = standin::changeBalance(state().balance, standin::BalanceChange::Award, points);
        balance = state().balance;
    }
    note(Service::Rewards, "awardPoints", std::to_string(points));
    notify(ok ? Notice::PointsAwarded : Notice::PointsFailed, balance);
}

void cacheFullScreenAd() noexcept {
    bool ok;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ok = next(state().ads, true);
    }
    note(Service::Rewards, "cacheFullScreenAd");
    notify(ok ? Notice::AdReady : Notice::AdFailed, 0);
}

void setVideoDelegate(const VideoDelegate *delegate) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().hasVideoDelegate = delegate != nullptr;
    // A null delegate clears both the flag and the callbacks.
    state().videoDelegate = delegate ? *delegate : VideoDelegate{};
}

bool hasVideoDelegate() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().hasVideoDelegate;
}

void showFullScreenAd() noexcept {
    bool ok;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ok = next(state().videos, true);
    }
    note(Service::Rewards, "showFullScreenAd");
    // Each report goes to the delegate the service has when it is made.
    auto report = [](int step) {
        later([step] {
            VideoDelegate d;
            {
                std::lock_guard<std::mutex> lock(state().mutex);
                d = state().videoDelegate;
            }
            if (step == 0 && d.began)
                d.began();
            else if (step == 1 && d.completed)
                d.completed();
            else if (step == 2 && d.closed)
                d.closed();
            else if (step == 3 && d.failed)
                d.failed("The video could not be played.");
        });
    };
    // A success queues began, completed and closed in that order; a failure queues only failed.
    if (ok) {
        report(0);
        report(1);
        report(2);
    } else {
        report(3);
    }
}

void actionComplete(const char *actionId) noexcept {
    note(Service::Rewards, "actionComplete", text(actionId));
}

void setCurrencyMultiplier(float multiplier) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Stored as given; currencyMultiplier returns it until the next set or reset.
        state().multiplier = multiplier;
    }
    note(Service::Rewards, "setCurrencyMultiplier", number(multiplier));
}

float currencyMultiplier() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().multiplier;
}

} // namespace rewards

namespace fake {

void scriptOffers(const std::vector<bool> &available) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Replaces any script left over rather than appending to it; the other script setters do the
    // same.
    state().offers.assign(available.begin(), available.end());
}
void scriptEngagements(const std::vector<std::vector<int32_t>> &statuses) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().engagements.assign(statuses.begin(), statuses.end());
}
void setWallStaysOpen(bool open) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().wallStaysOpen = open;
}
void closeWall(int32_t status) noexcept {
    // When several walls are shown the last one created is closed; 0 means none is shown.
    WallId open = 0;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        for (const WallState &w : state().walls)
            if (w.wall.shown)
                open = w.wall.id;
    }
    // Goes through finishWall, so the shown check when it runs prevents a second report.
    if (open)
        finishWall(open, status);
}
void earnCoins(double coins) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Adds up until the next successful fetchDeltaOfCoins collects it.
    state().earned += coins;
}
void scriptFetchFailures(const std::vector<bool> &fails) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fetchFailures.assign(fails.begin(), fails.end());
}
std::vector<Wall> walls() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    std::vector<Wall> out;
    // Copies only the wall records, leaving out the listeners.
    for (const WallState &w : state().walls)
        out.push_back(w.wall);
    return out;
}
void scriptConnects(const std::vector<bool> &succeed) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().connects.assign(succeed.begin(), succeed.end());
}
void scriptOfferWalls(const std::vector<bool> &succeed) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().offerWalls.assign(succeed.begin(), succeed.end());
}
void scriptAds(const std::vector<bool> &succeed) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().ads.assign(succeed.begin(), succeed.end());
}
void scriptVideos(const std::vector<bool> &succeed) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().videos.assign(succeed.begin(), succeed.end());
}
void setBalance(int32_t points) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().balance = points;
}
int32_t balance() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().balance;
}
void raise(rewards::Notice notice, int32_t value) noexcept {
    // Lets a test raise any notice through the same deferred path the verbs use.
    notify(notice, value);
}
std::vector<Call> journal() noexcept {
    return state().journal.calls();
}
std::string key(Service service) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Engagement gives the security token from start; Rewards gives the secret key from connect.
    return service == Service::Engagement ? state().securityToken : state().secretKey;
}
std::string secretToken() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().secretToken;
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counters are cleared too, so credential, wall and transaction numbering restart at 1.
    s.journal.clear();
    s.securityToken.clear();
    s.secretToken.clear();
    s.users = 0;
    s.engagementListener = {nullptr, nullptr, nullptr};
    s.offers.clear();
    s.engagements.clear();
    s.wallStaysOpen = false;
    s.walls.clear();
    s.connector = false;
    s.currencyListener = {nullptr, nullptr, nullptr};
    s.earned = 0;
    s.fetchFailures.clear();
    s.transactions = 0;
    s.secretKey.clear();
    s.observer = nullptr;
    s.connects.clear();
    s.offerWalls.clear();
    s.ads.clear();
    s.videos.clear();
    s.balance = 0;
    s.hasVideoDelegate = false;
    s.videoDelegate = {};
    s.multiplier = 1.0f;
}

} // namespace fake

} // namespace tov::host::offerwall
