// The game service stand-in: an in-memory account whose requests are answered from the UI
// thread's run loop, with scripted error codes and a journal of the verbs called. Matches,
// invitations and voice channels are objects of the stand-in; what one peer sends lands in the
// other peers' journals.
#include "host/gameservice/gameservice.h"

#include <algorithm>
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

// The multiplayer objects are counted under the stand-in's mutex: the test hooks look them up
// in its lists.
struct Match {
    // Starts at 1, the reference makeMatch hands its caller; queued delegate calls and pending
    // addPlayers answers each add one until they have run.
    int32_t references = 1;
    std::vector<std::string> players;
    // Players still awaited. makeMatch clamps it at 0, but the setExpectedPlayerCount hook stores
    // any count as given.
    int32_t expected = 0;
    // Cleared for good by disconnect: deliver then fails with kErrorCommunications, queued
    // delegate calls find an empty delegate, and the test hooks pass the match over.
    bool connected = true;
    MatchDelegate delegate;
};

struct Invite {
    int32_t references = 1;
    std::string inviter;
    bool hosted = false;
};

// name is how the hooks find the channel (chatNamed, newest first); handler is what
// changeVoicePlayerState calls on the run loop.
struct VoiceChat {
    int32_t references = 1;
    std::string name;
    fake::VoiceState state;
    std::function<void(const std::string &, int32_t)> handler;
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
    MatchmakerDelegate openDelegate; // of a matchmaking screen held open
    bool openIsMatchmaker = false;
    ScreenOrientation shownOrientation;
    std::vector<std::string> journal;
    // Multiplayer.
    std::vector<Match *> matches; // live, oldest first
    std::vector<VoiceChat *> chats;
    std::map<std::string, std::vector<fake::Delivery>> peers;
    std::vector<std::function<void()>> heldMatchmaking; // answer as cancelled
    InviteHandler inviteHandler;
};

// A function-local static: built on the first call from any thread and shared by every function
// here until the process ends.
State &state() {
    static State s;
    return s;
}

// Objects made minus objects deleted. These are atomics outside the mutex, so tests can read them
// without locking, and reset leaves them as they are.
std::atomic<int32_t> g_livePlayers{0};
std::atomic<int32_t> g_liveMatches{0};
std::atomic<int32_t> g_liveInvites{0};
std::atomic<int32_t> g_liveChats{0};

// Runs the heap copy that later posted, then deletes it; the task runs on the run loop's thread.
void runTask(void *context) {
    auto *task = static_cast<Task *>(context);
    (*task)();
    delete task;
}

// The task is copied to the heap so that it outlives this call. When no copy can be made, or post
// refuses it, the task is dropped and never runs, so its callback gets no answer. Callers post
// with the mutex held; the task runs afterwards, so it may take the mutex itself.
void later(Task task) {
    auto *copy = new (std::nothrow) Task(std::move(task));
    if (copy && !runloop::post(runTask, copy))
        delete copy;
}

// Notes the verb and takes its scripted answer (0 unless scripted); called with the mutex held.
int32_t begin(State &s, const char *verb, const std::string &detail = std::string()) {
    // The journal line is the verb alone, or "verb detail": begin(s, "loadScores", "best") notes
    // "loadScores best".
    s.journal.push_back(detail.empty() ? std::string(verb) : verb + (" " + detail));
    auto found = s.script.find(verb);
    if (found == s.script.end() || found->second.empty())
        return kErrorNone;
    // Each call takes one scripted code. After scriptNext("loadFriends", 3) and
    // scriptNext("loadFriends", -1), the first loadFriends answers 3, the second is held, and the
    // third answers kErrorNone.
    const int32_t error = found->second.front();
    found->second.erase(found->second.begin());
    return error;
}

// An answer that is never given.
constexpr bool held(int32_t error) {
    // A held request never calls its done; matchmaking requests are the exception, kept in
    // heldMatchmaking until cancelMatchmaking answers them as cancelled.
    return error < 0;
}

// The error a request meets when the player is not signed in.
int32_t signedInOr(const State &s, int32_t error) {
    // A scripted error wins over being signed out: only an unscripted success turns into
    // kErrorNotAuthenticated.
    return error == kErrorNone && !s.account.authenticated ? kErrorNotAuthenticated : error;
}

// Null when memory runs out, and then the live count is left alone. The player comes back holding
// one reference, its caller's.
Player *makePlayer(const PlayerInfo &info) {
    auto *player = new (std::nothrow) Player;
    if (player) {
        player->info = info;
        g_livePlayers.fetch_add(1);
    }
    return player;
}

// The handler is copied so that the call runs later, outside the lock, even if the handler is
// replaced meanwhile. It is told the sign-in screen would show only when the account asks for one
// and no one is signed in yet, always with kErrorNone.
void answerSignIn(State &s) {
    if (!s.handler)
        return;
    AuthenticateHandler handler = s.handler;
    const bool screen = s.account.signInScreen && !s.account.authenticated;
    later([handler, screen] { handler(screen, kErrorNone); });
}

} // namespace

// No lock: the info is set once in makePlayer and never changed.
const PlayerInfo &playerInfo(const Player *player) noexcept {
    return player->info;
}

void retain(Player *player) noexcept {
    if (player)
        player->references.fetch_add(1);
}

// fetch_sub returns the count before the decrement, so 1 means this call dropped the last
// reference.
void release(Player *player) noexcept {
    if (player && player->references.fetch_sub(1) == 1) {
        delete player;
        g_livePlayers.fetch_sub(1);
    }
}

// The account getters below each return a copy taken under the mutex.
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

// Clearing the handler is not journaled and takes no scripted code. A held code installs the
// handler without calling it; any other error calls it once with false and that error; otherwise
// it is told the sign-in state as answerSignIn gives it.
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

// When nothing is scripted but no one is signed in, the answer is kErrorCancelled, as when the
// player leaves the sign-in screen. done runs on the run loop for every answer except a held one.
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

// The friends are picked out of the account now; friends() changes only when the answer runs, just
// before done, so done already sees the new list.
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

// A single unknown id turns the whole answer into kErrorInvalidPlayer with no players: ids {"a",
// "zz"} with only "a" on the account give that error and an empty list. An account entry listed
// twice under one id gives two players.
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
    // Players are made on the run loop and released once done returns, so done has to retain any
    // player it keeps.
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

// Needs no sign-in; a scripted error gives empty lists.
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

// An empty category gives every score on the account.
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

// The score is recorded when asked, before done runs, with its value in decimal as the formatted
// value; the journal reads e.g. "reportScore best 42".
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

// Needs no sign-in, unlike loading the player's own achievements.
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

// Every entry with that identifier takes the new percent, which is stored as given; an identifier
// not yet on the account is appended.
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

// The verb is journaled whether or not the screen shows. Without screens, or without a closed
// callback, the answer is false and closed never runs. Otherwise the orientation is noted, and
// closed either runs on the run loop at once or waits for closeScreen or dismissScreen; a screen
// already held open is replaced, and its closed dropped without being run.
bool showScreen(const std::string &verb, const ScreenOrientation &orientation, Closed closed) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.push_back(verb);
    if (!s.screensShow || !closed)
        return false;
    s.shownOrientation = orientation;
    if (s.screensClose) {
        later(std::move(closed));
    } else {
        s.openScreen = std::move(closed);
        s.openIsMatchmaker = false;
    }
    return true;
}

// Any scope other than Today and Week is named "all time".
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

// The journal reads e.g. "showLeaderboard best week".
bool showLeaderboard(void *, const ScreenOrientation &orientation, const std::string &category,
                     TimeScope scope, Closed closed) noexcept {
    return showScreen("showLeaderboard " + category + " " + scopeName(scope), orientation,
                      std::move(closed));
}

bool showAchievements(void *, const ScreenOrientation &orientation, Closed closed) noexcept {
    return showScreen("showAchievements", orientation, std::move(closed));
}

// Multiplayer.

namespace {

// Takes the mutex itself, so it must not be called with it held. The match is listed for the hooks
// and comes back with one reference for the caller. expected is clamped: minPlayers 2 with three
// peers gives 2 - 1 - 3 = -2, kept as 0.
Match *makeMatch(const std::vector<std::string> &players, int32_t expected) {
    auto *match = new (std::nothrow) Match;
    if (!match)
        return nullptr;
    match->players = players;
    match->expected = std::max(0, expected);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.matches.push_back(match);
    g_liveMatches.fetch_add(1);
    return match;
}

// Drops one reference with the mutex held; true when the match is to be deleted.
bool dropLocked(State &s, Match *match) {
    if (--match->references > 0)
        return false;
    s.matches.erase(std::remove(s.matches.begin(), s.matches.end(), match), s.matches.end());
    return true;
}

// Only after dropLocked answered true, and outside the lock.
void destroy(Match *match) {
    delete match;
    g_liveMatches.fetch_sub(1);
}

// The peers the matchmaker finds for request.
std::vector<std::string> foundPeers(const State &s, const MatchRequest &request) {
    return s.account.opponents.empty() ? request.playersToInvite : s.account.opponents;
}

// A request for 2 to 4 players in group 0 inviting "p1" reads "2-4 group 0 p1", and with
// attributes 255 "2-4 group 0 attributes 255 p1".
std::string requestText(const MatchRequest &r) {
    std::string text = std::to_string(r.minPlayers) + "-" + std::to_string(r.maxPlayers) +
                       " group " + std::to_string(r.playerGroup);
    if (r.hasAttributes)
        text += " attributes " + std::to_string(r.playerAttributes);
    for (const auto &id : r.playersToInvite)
        text += " " + id;
    return text;
}

// A matchmaking answer, given later or, when held, once matchmaking is cancelled.
void answerMatchmaking(State &s, int32_t error, std::function<void(int32_t)> answer) {
    if (held(error))
        s.heldMatchmaking.push_back([answer] { answer(kErrorCancelled); });
    else
        later([answer, error] { answer(error); });
}

// Runs f(match, delegate) later on the UI thread while the match is still connected.
template <typename F> void tellDelegate(State &s, Match *match, F f) {
    ++match->references;
    later([match, f] {
        State &st = state();
        MatchDelegate delegate;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            if (match->connected)
                delegate = match->delegate;
        }
        f(delegate);
        bool last;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            last = dropLocked(st, match);
        }
        if (last)
            destroy(match);
    });
    (void)s;
}

// Matches are appended when made, so the search from the back finds the newest.
Match *newestConnected(State &s) {
    for (auto it = s.matches.rbegin(); it != s.matches.rend(); ++it)
        if ((*it)->connected)
            return *it;
    return nullptr;
}

// The outcome of a matchmaking screen: error 2 cancelled, another error failed, else found.
void finishMatchmaker(const MatchmakerDelegate &delegate, int32_t error, bool hosted,
                      std::vector<std::string> peers, int32_t expected) {
    // A hosted screen reports player ids only; otherwise a new match goes to foundMatch and its
    // creation reference is released right after, so the delegate has to retain it to keep it. A
    // match that can't be made is reported as kErrorUnknown.
    if (error == kErrorCancelled) {
        if (delegate.cancelled)
            delegate.cancelled();
    } else if (error != kErrorNone) {
        if (delegate.failed)
            delegate.failed(error);
    } else if (hosted) {
        if (delegate.foundPlayers)
            delegate.foundPlayers(std::move(peers));
    } else if (Match *match = makeMatch(peers, expected)) {
        if (delegate.foundMatch)
            delegate.foundMatch(match);
        release(match);
    } else if (delegate.failed) {
        delegate.failed(kErrorUnknown);
    }
}

// A screen that can't show is journaled without taking a scripted code. A shown one takes the next
// code: a held code, or screens that don't close at once, keep it open with its delegate, which
// closeScreen tells it was cancelled and dismissScreen drops untold. Otherwise the delegate hears
// the outcome on the run loop, and closed runs after it.
bool showMatchmaking(const std::string &verb, const std::string &detail,
                     const ScreenOrientation &orientation, bool hosted,
                     std::vector<std::string> peers, int32_t expected, MatchmakerDelegate delegate,
                     Closed closed) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.screensShow || !closed) {
        s.journal.push_back(verb + " " + detail);
        return false;
    }
    s.shownOrientation = orientation;
    const int32_t error = begin(s, verb.c_str(), detail);
    if (held(error) || !s.screensClose) {
        s.openScreen = std::move(closed);
        s.openDelegate = std::move(delegate);
        s.openIsMatchmaker = true;
        return true;
    }
    later([delegate, error, hosted, peers, expected, closed] {
        finishMatchmaker(delegate, error, hosted, peers, expected);
        closed();
    });
    return true;
}

} // namespace

// Match counts are plain ints, so they change only under the mutex.
void retain(Match *match) noexcept {
    if (!match)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++match->references;
}

void release(Match *match) noexcept {
    if (!match)
        return;
    State &s = state();
    bool last;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        last = dropLocked(s, match);
    }
    if (last)
        destroy(match);
}

// The old delegate is moved into old, which is destroyed only after the lock is let go, so
// whatever it captured is released without the mutex held.
void setDelegate(Match *match, MatchDelegate delegate) noexcept {
    State &s = state();
    MatchDelegate old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        old = std::move(match->delegate);
        match->delegate = std::move(delegate);
    }
}

std::vector<std::string> playerIds(const Match *match) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return match->players;
}

int32_t expectedPlayerCount(const Match *match) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return match->expected;
}

namespace {

// The journal line, e.g. "sendData reliable 3 p1 p2", is written even when sending fails. A
// disconnected match gives kErrorCommunications, any player not in the match kErrorInvalidPlayer,
// and then nothing is delivered. On success each listed player gets a copy of the bytes from the
// account's own id; a player named twice gets two copies, and an empty list succeeds sending
// nothing.
bool deliver(Match *match, const std::vector<std::string> &players, const void *data, size_t length,
             bool reliable, int32_t *error, const char *verb) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string line =
        std::string(verb) + (reliable ? " reliable " : " unreliable ") + std::to_string(length);
    for (const auto &p : players)
        line += " " + p;
    s.journal.push_back(line);
    *error = kErrorNone;
    if (!match->connected)
        *error = kErrorCommunications;
    for (const auto &p : players)
        if (std::find(match->players.begin(), match->players.end(), p) == match->players.end())
            *error = kErrorInvalidPlayer;
    if (*error != kErrorNone)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (const auto &p : players)
        s.peers[p].push_back(
            {s.account.playerId, std::vector<uint8_t>(bytes, bytes + length), reliable});
    return true;
}

} // namespace

bool sendData(Match *match, const std::vector<std::string> &players, const void *data,
              size_t length, bool reliable, int32_t *error) noexcept {
    return deliver(match, players, data, length, reliable, error, "sendData");
}

// The player list is read under its own lock before deliver takes the mutex again, so it may
// change in between.
bool sendDataToAll(Match *match, const void *data, size_t length, bool reliable,
                   int32_t *error) noexcept {
    return deliver(match, playerIds(match), data, length, reliable, error, "sendDataToAll");
}

// A disconnected match is never connected again. old is declared before the lock, so it is
// destroyed after the lock is let go, and the delegate's captures are released without the mutex.
void disconnect(Match *match) noexcept {
    State &s = state();
    MatchDelegate old;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.emplace_back("disconnect");
    match->connected = false;
    old = std::move(match->delegate);
    match->delegate = {};
}

void retain(Invite *invite) noexcept {
    if (!invite)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++invite->references;
}

// Invites are listed nowhere, so there is nothing to remove them from.
void release(Invite *invite) noexcept {
    if (!invite)
        return;
    State &s = state();
    bool last;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        last = --invite->references == 0;
    }
    if (last) {
        delete invite;
        g_liveInvites.fetch_sub(1);
    }
}

// No lock: inviter and hosted are set once, in acceptInvite.
std::string inviter(const Invite *invite) noexcept {
    return invite->inviter;
}

bool isHosted(const Invite *invite) noexcept {
    return invite->hosted;
}

// Group 0 is journaled without a detail. The activity is taken when asked and reported only with
// kErrorNone, 0 otherwise.
void queryActivity(int32_t group, std::function<void(int32_t, int32_t)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error =
        signedInOr(s, begin(s, "queryActivity", group ? std::to_string(group) : std::string()));
    const int32_t activity = s.account.activity;
    answerMatchmaking(s, error,
                      [done, activity](int32_t e) { done(e, e == kErrorNone ? activity : 0); });
}

void findPlayersForHostedRequest(
    const MatchRequest &request,
    std::function<void(int32_t, std::vector<std::string>)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error =
        signedInOr(s, begin(s, "findPlayersForHostedRequest", requestText(request)));
    const std::vector<std::string> peers = foundPeers(s, request);
    answerMatchmaking(s, error, [done, peers](int32_t e) {
        done(e, e == kErrorNone ? peers : std::vector<std::string>());
    });
}

// The count still awaited is minPlayers - 1 - peers: 4 players wanted with 2 peers found leaves 1.
// The match is made when the answer runs and released after done returns, so done must retain it;
// on an error done gets null, and releasing null does nothing.
void findMatch(const MatchRequest &request, std::function<void(int32_t, Match *)> done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "findMatch", requestText(request)));
    const std::vector<std::string> peers = foundPeers(s, request);
    const int32_t expected = request.minPlayers - 1 - static_cast<int32_t>(peers.size());
    answerMatchmaking(s, error, [done, peers, expected](int32_t e) {
        Match *match = e == kErrorNone ? makeMatch(peers, expected) : nullptr;
        done(e, match);
        release(match);
    });
}

void addPlayers(Match *match, const MatchRequest &request, Done done) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = signedInOr(s, begin(s, "addPlayers", requestText(request)));
    const std::vector<std::string> peers = foundPeers(s, request);
    // Keeps the match alive until the answer runs, however the caller releases it meanwhile.
    ++match->references;
    answerMatchmaking(s, error, [done, match, peers](int32_t e) {
        State &st = state();
        bool last;
        {
            std::lock_guard<std::mutex> inner(st.mutex);
            // Found peers are added once each, connected or not; the reference is dropped before
            // done runs, so done may be called after the match is gone.
            if (e == kErrorNone)
                for (const auto &p : peers)
                    if (std::find(match->players.begin(), match->players.end(), p) ==
                        match->players.end())
                        match->players.push_back(p);
            last = dropLocked(st, match);
        }
        if (last)
            destroy(match);
        done(e);
    });
}

// Each held answer is posted, answering kErrorCancelled. A matchmaking screen held open is not
// among them: only closeScreen or dismissScreen close it.
void cancelMatchmaking() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.emplace_back("cancelMatchmaking");
    for (auto &answer : s.heldMatchmaking)
        later(std::move(answer));
    s.heldMatchmaking.clear();
}

// Only installing a handler is journaled. As in setDelegate, the old handler is destroyed after
// the lock is let go.
void setInviteHandler(InviteHandler handler) noexcept {
    State &s = state();
    InviteHandler old;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handler)
        s.journal.emplace_back("setInviteHandler");
    old = std::move(s.inviteHandler);
    s.inviteHandler = std::move(handler);
}

bool showMatchmaker(void *, const ScreenOrientation &orientation, const MatchRequest &request,
                    bool hosted, MatchmakerDelegate delegate, Closed closed) noexcept {
    // The peers are read under a lock that is released again, since showMatchmaking takes the
    // mutex itself.
    std::vector<std::string> peers;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        peers = foundPeers(s, request);
    }
    const int32_t expected = request.minPlayers - 1 - static_cast<int32_t>(peers.size());
    return showMatchmaking(
        "showMatchmaker", (hosted ? "hosted " : "peer-to-peer ") + requestText(request),
        orientation, hosted, peers, expected, std::move(delegate), std::move(closed));
}

// A null invite is refused without a journal line. The screen offers the inviter alone, expecting
// no one else; the invite's fields are copied now, so it need not outlive the call.
bool showInvite(void *, const ScreenOrientation &orientation, Invite *invite,
                MatchmakerDelegate delegate, Closed closed) noexcept {
    if (!invite)
        return false;
    return showMatchmaking("showInvite", invite->inviter, orientation, invite->hosted,
                           {invite->inviter}, 0, std::move(delegate), std::move(closed));
}

// Journaled even when no screen is open. A held closed runs on the run loop, while a matchmaking
// delegate is dropped without being told it was cancelled, unlike closeScreen.
void dismissScreen() noexcept {
    Closed closed;
    MatchmakerDelegate delegate;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.journal.emplace_back("dismissScreen");
        closed.swap(s.openScreen);
        delegate = std::move(s.openDelegate);
        s.openDelegate = {};
        s.openIsMatchmaker = false;
    }
    if (closed)
        later(std::move(closed));
}

namespace {

void destroy(VoiceChat *chat) {
    delete chat;
    g_liveChats.fetch_sub(1);
}

// Channels of the same name can coexist; the newest one is found.
VoiceChat *chatNamed(State &s, const std::string &name) {
    for (auto it = s.chats.rbegin(); it != s.chats.rend(); ++it)
        if ((*it)->name == name)
            return *it;
    return nullptr;
}

// Journals a voice verb and runs change on the channel's state with the mutex held.
template <typename Change>
void changeVoice(VoiceChat *chat, const std::string &verb, Change change) {
    // The journal reads e.g. "voiceStart team".
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.push_back(verb + " " + chat->name);
    change(chat->state);
}

} // namespace

bool voiceChatAllowed() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.account.voiceChatAllowed;
}

// Any scripted code other than kErrorNone, held ones too, gives null, since the answer is given at
// once. So does a disconnected match or an account without voice chat. A new channel is listed for
// the hooks and returned with one reference for the caller.
VoiceChat *voiceChat(Match *match, const std::string &name) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t error = begin(s, "voiceChat", name);
    if (error != kErrorNone || !match->connected || !s.account.voiceChatAllowed)
        return nullptr;
    auto *chat = new (std::nothrow) VoiceChat;
    if (!chat)
        return nullptr;
    chat->name = name;
    s.chats.push_back(chat);
    g_liveChats.fetch_add(1);
    return chat;
}

void retain(VoiceChat *chat) noexcept {
    if (!chat)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++chat->references;
}

// The last release takes the channel off the list, so the hooks no longer find it.
void release(VoiceChat *chat) noexcept {
    if (!chat)
        return;
    State &s = state();
    bool last;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        last = --chat->references == 0;
        if (last)
            s.chats.erase(std::remove(s.chats.begin(), s.chats.end(), chat), s.chats.end());
    }
    if (last)
        destroy(chat);
}

void setPlayerStateHandler(VoiceChat *chat,
                           std::function<void(const std::string &, int32_t)> handler) noexcept {
    State &s = state();
    std::function<void(const std::string &, int32_t)> old;
    std::lock_guard<std::mutex> lock(s.mutex);
    old = std::move(chat->handler);
    chat->handler = std::move(handler);
}

void start(VoiceChat *chat) noexcept {
    changeVoice(chat, "voiceStart", [](fake::VoiceState &v) { v.started = true; });
}

void stop(VoiceChat *chat) noexcept {
    changeVoice(chat, "voiceStop", [](fake::VoiceState &v) { v.started = false; });
}

bool isActive(const VoiceChat *chat) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return chat->state.active;
}

void setActive(VoiceChat *chat, bool active) noexcept {
    changeVoice(chat, active ? "voiceActive" : "voiceInactive",
                [active](fake::VoiceState &v) { v.active = active; });
}

float volume(const VoiceChat *chat) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return chat->state.volume;
}

void setVolume(VoiceChat *chat, float level) noexcept {
    // The service keeps a volume within 0 to 1.
    const float kept = level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    // 1.5 is kept as 1 and -0.2 as 0; the setVoiceVolume hook stores any level as given.
    changeVoice(chat, "voiceVolume", [kept](fake::VoiceState &v) { v.volume = kept; });
}

void setMute(VoiceChat *chat, const std::string &player, bool mute) noexcept {
    // Muting twice lists the player once; unmuting a player not muted changes nothing. The journal
    // reads e.g. "voiceMute p1 team".
    changeVoice(chat, (mute ? "voiceMute " : "voiceUnmute ") + player,
                [&player, mute](fake::VoiceState &v) {
                    auto found = std::find(v.muted.begin(), v.muted.end(), player);
                    if (mute && found == v.muted.end())
                        v.muted.push_back(player);
                    else if (!mute && found != v.muted.end())
                        v.muted.erase(found);
                });
}

namespace fake {

// Replaces the whole account; the friends list loaded earlier stays as it was.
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

// Codes queue per verb in the order given; a negative one holds that request's answer.
void scriptNext(const std::string &verb, int32_t error) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script[verb].push_back(error);
}

// An installed authenticate handler is told the new state on the run loop, with kErrorNone.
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

// False when no screen is held open. Otherwise, on the run loop, a matchmaking screen's delegate
// hears cancelled first and then closed runs.
bool closeScreen() noexcept {
    Closed closed;
    MatchmakerDelegate delegate;
    bool matchmaker;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        closed.swap(s.openScreen);
        delegate = std::move(s.openDelegate);
        s.openDelegate = {};
        matchmaker = s.openIsMatchmaker;
        s.openIsMatchmaker = false;
    }
    if (!closed)
        return false;
    later([closed, delegate, matchmaker] {
        if (matchmaker && delegate.cancelled)
            delegate.cancelled();
        closed();
    });
    return true;
}

bool screenUp() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<bool>(s.openScreen);
}

ScreenOrientation shownOrientation() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.shownOrientation;
}

// A peer nothing was sent to gets an empty list.
std::vector<Delivery> peerJournal(const std::string &peer) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.peers.find(peer);
    return found == s.peers.end() ? std::vector<Delivery>() : found->second;
}

// The data goes to the newest connected match's delegate on the run loop; false when no match is
// connected.
bool receiveData(const std::string &from, const std::vector<uint8_t> &data) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Match *match = newestConnected(s);
    if (!match)
        return false;
    tellDelegate(s, match, [from, data](const MatchDelegate &d) {
        if (d.received)
            d.received(from, data);
    });
    return true;
}

// The player list changes now, before the delegate hears of it: a connected player is added once
// and a disconnected one removed. Any other state leaves the list alone but is still passed on.
bool changePlayerState(const std::string &player, int32_t playerState) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Match *match = newestConnected(s);
    if (!match)
        return false;
    auto &list = match->players;
    auto found = std::find(list.begin(), list.end(), player);
    if (playerState == kPlayerStateConnected && found == list.end())
        list.push_back(player);
    else if (playerState == kPlayerStateDisconnected && found != list.end())
        list.erase(found);
    tellDelegate(s, match, [player, playerState](const MatchDelegate &d) {
        if (d.stateChanged)
            d.stateChanged(player, playerState);
    });
    return true;
}

bool failConnection(const std::string &player, int32_t error) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Match *match = newestConnected(s);
    if (!match)
        return false;
    tellDelegate(s, match, [player, error](const MatchDelegate &d) {
        if (d.connectionFailed)
            d.connectionFailed(player, error);
    });
    return true;
}

// Only tells the delegate; the match stays connected.
bool failMatch(int32_t error) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Match *match = newestConnected(s);
    if (!match)
        return false;
    tellDelegate(s, match, [error](const MatchDelegate &d) {
        if (d.failed)
            d.failed(error);
    });
    return true;
}

// Stores the count as given, negative ones too, and tells no delegate.
bool setExpectedPlayerCount(int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Match *match = newestConnected(s);
    if (match)
        match->expected = count;
    return match != nullptr;
}

// Journaled even without an invite handler. Each id takes the account's info for that player, or
// an info built from the id alone. The handler, copied, runs on the run loop; the invite and
// players are released after it returns, so it must retain what it keeps.
void acceptInvite(const std::string &from, bool hosted,
                  const std::vector<std::string> &players) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.push_back("acceptInvite " + from);
    if (!s.inviteHandler)
        return;
    auto *invite = new (std::nothrow) Invite;
    if (!invite)
        return;
    invite->inviter = from;
    invite->hosted = hosted;
    g_liveInvites.fetch_add(1);
    std::vector<Player *> list;
    for (const auto &id : players) {
        PlayerInfo info{id, std::string(), false};
        for (const auto &p : s.account.players)
            if (p.id == id)
                info = p;
        if (Player *p = makePlayer(info))
            list.push_back(p);
    }
    InviteHandler handler = s.inviteHandler;
    later([handler, invite, list] {
        handler(invite, list);
        release(invite);
        for (Player *p : list)
            release(p);
    });
}

// out may be null to ask only whether the channel exists.
bool voiceState(const std::string &channel, VoiceState *out) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    VoiceChat *chat = chatNamed(s, channel);
    if (chat && out)
        *out = chat->state;
    return chat != nullptr;
}

bool setVoiceVolume(const std::string &channel, float level) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    VoiceChat *chat = chatNamed(s, channel);
    if (chat)
        chat->state.volume = level;
    return chat != nullptr;
}

// The extra reference keeps the channel alive until the task runs; the handler is copied under the
// lock and called outside it.
bool changeVoicePlayerState(const std::string &channel, const std::string &player,
                            int32_t playerState) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    VoiceChat *chat = chatNamed(s, channel);
    if (!chat)
        return false;
    ++chat->references;
    later([chat, player, playerState] {
        std::function<void(const std::string &, int32_t)> handler;
        {
            State &st = state();
            std::lock_guard<std::mutex> inner(st.mutex);
            handler = chat->handler;
        }
        if (handler)
            handler(player, playerState);
        release(chat);
    });
    return true;
}

int32_t liveMatches() noexcept {
    return g_liveMatches.load();
}

int32_t liveInvites() noexcept {
    return g_liveInvites.load();
}

int32_t liveVoiceChats() noexcept {
    return g_liveChats.load();
}

std::vector<std::string> journal() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.journal;
}

int32_t livePlayers() noexcept {
    return g_livePlayers.load();
}

// The live counters are kept: objects still held elsewhere count until their last release. Held
// matchmaking answers are dropped unanswered, while tasks already posted to the run loop still
// run.
void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.account = {};
    s.friends.clear();
    s.handler = nullptr;
    s.script.clear();
    s.screensShow = s.screensClose = true;
    s.openScreen = nullptr;
    s.shownOrientation = ScreenOrientation{};
    s.openDelegate = {};
    s.openIsMatchmaker = false;
    s.journal.clear();
    // Objects still held elsewhere stay alive; the hooks no longer find them.
    s.matches.clear();
    s.chats.clear();
    s.peers.clear();
    s.heldMatchmaking.clear();
    s.inviteHandler = nullptr;
}

} // namespace fake

} // namespace tov::host::gameservice
