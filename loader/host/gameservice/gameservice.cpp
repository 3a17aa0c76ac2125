// The game service stand-in: an in-memory account whose requests are answered from the UI
// thread's run loop, with scripted error codes and a journal of the verbs called.
#include "host/gameservice/gameservice.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "host/runloop/runloop.h"

namespace tov::host::gameservice {

struct Player {
    PlayerInfo info;
    std::atomic<int32_t> references{1};
};

namespace {

using Task = std::function<void()>;

struct State {
    std::mutex mutex;
    fake::Account account;
    std::vector<std::string> friends;
    AuthenticateHandler handler;
    std::map<std::string, std::vector<int32_t>> script;
    bool screensShow = true;
    bool screensClose = true;
    Closed openScreen;
    std::vector<std::string> journal;
};

State &state() {
    static State s;
    return s;
}

std::atomic<int32_t> g_livePlayers{0};

void runTask(void *context) {
    auto *task = static_cast<Task *>(context);
    (*task)();
    delete task;
}

void later(Task task) {
    auto *copy = new (std::nothrow) Task(std::move(task));
    if (copy && !runloop::post(runTask, copy))
        delete copy;
}

// Notes the verb and takes its scripted answer (0 unless scripted); called with the mutex held.
int32_t begin(State &s, const char *verb, const std::string &detail = std::string()) {
    s.journal.push_back(detail.empty() ? std::string(verb) : verb + (" " + detail));
    auto found = s.script.find(verb);
    if (found == s.script.end() || found->second.empty())
        return kErrorNone;
    const int32_t error = found->second.front();
    found->second.erase(found->second.begin());
    return error;
}

// An answer that is never given.
constexpr bool held(int32_t error) {
    return error < 0;
}

// The error a request meets when the player is not signed in.
int32_t signedInOr(const State &s, int32_t error) {
    return error == kErrorNone && !s.account.authenticated ? kErrorNotAuthenticated : error;
}

Player *makePlayer(const PlayerInfo &info) {
    auto *player = new (std::nothrow) Player;
    if (player) {
        player->info = info;
        g_livePlayers.fetch_add(1);
    }
    return player;
}

void answerSignIn(State &s) {
    if (!s.handler)
        return;
    AuthenticateHandler handler = s.handler;
    const bool screen = s.account.signInScreen && !s.account.authenticated;
    later([handler, screen] { handler(screen, kErrorNone); });
}

} // namespace

const PlayerInfo &playerInfo(const Player *player) noexcept {
    return player->info;
}

void retain(Player *player) noexcept {
    if (player)
        player->references.fetch_add(1);
}

void release(Player *player) noexcept {
    if (player && player->references.fetch_sub(1) == 1) {
        delete player;
        g_livePlayers.fetch_sub(1);
    }
}

bool isAuthenticated() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account.authenticated;
}

bool isUnderage() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account.underage;
}

std::string playerId() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account.playerId;
}

std::string alias() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account.alias;
}

std::vector<std::string> friends() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.friends;
}

void setAuthenticateHandler(AuthenticateHandler handler) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!handler) {
        s.handler = nullptr;
        return;
    }
    const int32_t error = begin(s, "setAuthenticateHandler");
    s.handler = std::move(handler);
    if (held(error) || !s.handler)
        return;
    if (error != kErrorNone) {
        AuthenticateHandler h = s.handler;
        later([h, error] { h(false, error); });
        return;
    }
    answerSignIn(s);
}

void authenticate(Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int32_t error = begin(s, "authenticate");
    if (held(error))
        return;
    if (error == kErrorNone && !s.account.authenticated)
        error = kErrorCancelled; // the player did not sign in
    later([done, error] { done(error); });
}

void loadFriends(Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "loadFriends"));
    if (held(error))
        return;
    std::vector<std::string> ids;
    for (const auto &p : s.account.players)
        if (p.isFriend)
            ids.push_back(p.id);
    later([done, error, ids] {
        if (error == kErrorNone) {
            State &st = state();
            std::lock_guard<std::mutex> inner(st.mutex);
            st.friends = ids;
        }
        done(error);
    });
}

void loadPlayers(const std::vector<std::string> &ids,
                 std::function<void(int32_t, std::vector<Player *>)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int32_t error = begin(s, "loadPlayers");
    if (held(error))
        return;
    std::vector<PlayerInfo> found;
    if (error == kErrorNone) {
        for (const auto &id : ids) {
            bool known = false;
            for (const auto &p : s.account.players)
                if (p.id == id) {
                    found.push_back(p);
                    known = true;
                }
            if (!known)
                error = kErrorInvalidPlayer;
        }
    }
    later([done, error, found] {
        std::vector<Player *> players;
        if (error == kErrorNone)
            for (const auto &info : found)
                if (Player *p = makePlayer(info))
                    players.push_back(p);
        done(error, players);
        for (Player *p : players)
            release(p); // the answer's own reference
    });
}

void loadCategories(std::function<void(int32_t, std::vector<std::string>, std::vector<std::string>)>
                        done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = begin(s, "loadCategories");
    if (held(error))
        return;
    std::vector<std::string> categories, titles;
    if (error == kErrorNone) {
        categories = s.account.categories;
        titles = s.account.titles;
    }
    later([done, error, categories, titles] { done(error, categories, titles); });
}

void loadScores(const Leaderboard &leaderboard,
                std::function<void(int32_t, std::vector<Score>)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "loadScores", leaderboard.category));
    if (held(error))
        return;
    std::vector<Score> scores;
    if (error == kErrorNone)
        for (const auto &score : s.account.scores)
            if (leaderboard.category.empty() || score.category == leaderboard.category)
                scores.push_back(score);
    later([done, error, scores] { done(error, scores); });
}

void reportScore(const std::string &category, int64_t value, Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error =
        signedInOr(s, begin(s, "reportScore", category + " " + std::to_string(value)));
    if (held(error))
        return;
    if (error == kErrorNone) {
        Score score;
        score.playerId = s.account.playerId;
        score.category = category;
        score.value = value;
        score.formattedValue = std::to_string(value);
        s.account.scores.push_back(score);
    }
    later([done, error] { done(error); });
}

void loadAchievements(std::function<void(int32_t, std::vector<Achievement>)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "loadAchievements"));
    if (held(error))
        return;
    std::vector<Achievement> list;
    if (error == kErrorNone)
        list = s.account.achievements;
    later([done, error, list] { done(error, list); });
}

void loadAchievementDescriptions(
    std::function<void(int32_t, std::vector<AchievementDescription>)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = begin(s, "loadAchievementDescriptions");
    if (held(error))
        return;
    std::vector<AchievementDescription> list;
    if (error == kErrorNone)
        list = s.account.descriptions;
    later([done, error, list] { done(error, list); });
}

void resetAchievements(Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "resetAchievements"));
    if (held(error))
        return;
    if (error == kErrorNone)
        s.account.achievements.clear();
    later([done, error] { done(error); });
}

void reportAchievement(const std::string &identifier, double percent, Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "reportAchievement", identifier));
    if (held(error))
        return;
    if (error == kErrorNone) {
        bool found = false;
        for (auto &a : s.account.achievements)
            if (a.identifier == identifier) {
                a.percentComplete = percent;
                found = true;
            }
        if (!found)
            s.account.achievements.push_back({identifier, percent});
    }
    later([done, error] { done(error); });
}

namespace {

bool showScreen(const std::string &verb, Closed closed) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.push_back(verb);
    if (!s.screensShow || !closed)
        return false;
    if (s.screensClose)
        later(std::move(closed));
    else
        s.openScreen = std::move(closed);
    return true;
}

const char *scopeName(TimeScope scope) {
    switch (scope) {
    case TimeScope::Today:
        return "today";
    case TimeScope::Week:
        return "week";
    default:
        return "all time";
    }
}

} // namespace

bool showLeaderboard(void *, const std::string &category, TimeScope scope, Closed closed) noexcept {
    return showScreen("showLeaderboard " + category + " " + scopeName(scope), std::move(closed));
}

bool showAchievements(void *, Closed closed) noexcept {
    return showScreen("showAchievements", std::move(closed));
}

namespace fake {

void setAccount(const Account &account) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.account = account;
}

Account account() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account;
}

void scriptNext(const std::string &verb, int32_t error) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script[verb].push_back(error);
}

void changeSignIn(bool authenticated) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.emplace_back(authenticated ? "signIn" : "signOut");
    s.account.authenticated = authenticated;
    answerSignIn(s);
}

void setScreens(bool canShow, bool closeAtOnce) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.screensShow = canShow;
    s.screensClose = closeAtOnce;
}

bool closeScreen() noexcept {
    Closed closed;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        closed.swap(s.openScreen);
    }
    if (!closed)
        return false;
    later(std::move(closed));
    return true;
}

std::vector<std::string> journal() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.journal;
}

int32_t livePlayers() noexcept {
    return g_livePlayers.load();
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.account = {};
    s.friends.clear();
    s.handler = nullptr;
    s.script.clear();
    s.screensShow = s.screensClose = true;
    s.openScreen = nullptr;
    s.journal.clear();
}

} // namespace fake

} // namespace tov::host::gameservice
