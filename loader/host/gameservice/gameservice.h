// The game service: the signed-in player, friends and other players, leaderboards with scores,
// achievements and the service's own screens. This host has no such service, so it is a local
// stand-in with an in-memory account: every request is answered later from the UI thread's run
// loop (with success unless a test scripts an error code or no answer), each verb is kept in a
// journal, and the screens close as dismissed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tov::host::gameservice {

// Error codes of the service (0: none).
enum : int32_t {
    kErrorNone = 0,
    kErrorUnknown = 1,
    kErrorCancelled = 2,
    kErrorCommunications = 3,
    kErrorUserDenied = 4,
    kErrorInvalidCredentials = 5,
    kErrorNotAuthenticated = 6,
    kErrorAuthenticationInProgress = 7,
    kErrorInvalidPlayer = 8,
    kErrorScoreNotSet = 9,
    kErrorParentalControlsBlocked = 10,
    kErrorMatchRequestInvalid = 13,
    kErrorUnderage = 14,
    kErrorGameUnrecognized = 15,
};

struct PlayerInfo {
    std::string id;
    std::string alias;
    bool isFriend = false;
};

// A player handed to the game: reference counted, made with one reference.
struct Player;
const PlayerInfo &playerInfo(const Player *player) noexcept;
void retain(Player *player) noexcept;
void release(Player *player) noexcept;

struct Score {
    std::string playerId;
    std::string category; // empty: none
    double date = 0;      // seconds since 1970
    int64_t value = 0;
    std::string formattedValue;
    int32_t rank = 0;
};

struct Achievement {
    std::string identifier;
    double percentComplete = 0;
};

struct AchievementDescription {
    std::string identifier, title, achievedDescription, unachievedDescription;
    int32_t maximumPoints = 0;
};

enum class PlayerScope { Global, FriendsOnly };
enum class TimeScope { Today, Week, AllTime };

// A leaderboard query: what scores to load.
struct Leaderboard {
    std::vector<std::string> playerIds; // empty: every player
    std::string category;
    std::string title;
    PlayerScope playerScope = PlayerScope::Global;
    TimeScope timeScope = TimeScope::AllTime;
    int32_t rangeLocation = 1;
    int32_t rangeLength = 10;
};

// The local player (any thread).
bool isAuthenticated() noexcept;
bool isUnderage() noexcept;
std::string playerId() noexcept;
std::string alias() noexcept;
// Player ids of the friends as last loaded.
std::vector<std::string> friends() noexcept;

// Requests: done runs later on the UI thread (never inside the call), unless a test holds the
// answer back. An answer with an error carries no data.
using Done = std::function<void(int32_t error)>;
// Called once and again at every later change of the sign-in; with a sign-in screen to show,
// showSignIn is true and error 0.
using AuthenticateHandler = std::function<void(bool showSignIn, int32_t error)>;
void setAuthenticateHandler(AuthenticateHandler handler) noexcept;
void authenticate(Done done) noexcept; // the older one-answer form
void loadFriends(Done done) noexcept;
void loadPlayers(const std::vector<std::string> &ids,
                 std::function<void(int32_t error, std::vector<Player *> players)> done) noexcept;
void loadCategories(std::function<void(int32_t error, std::vector<std::string> categories,
                                       std::vector<std::string> titles)>
                        done) noexcept;
void loadScores(const Leaderboard &leaderboard,
                std::function<void(int32_t error, std::vector<Score> scores)> done) noexcept;
void reportScore(const std::string &category, int64_t value, Done done) noexcept;
void loadAchievements(
    std::function<void(int32_t error, std::vector<Achievement> achievements)> done) noexcept;
void loadAchievementDescriptions(
    std::function<void(int32_t error, std::vector<AchievementDescription> descriptions)>
        done) noexcept;
void resetAchievements(Done done) noexcept;
void reportAchievement(const std::string &identifier, double percent, Done done) noexcept;

// The service's screens, shown on the host's view controller (UI thread). closed runs on the UI
// thread once the user has left the screen; false when it cannot be shown (closed never runs).
using Closed = std::function<void()>;
bool showLeaderboard(void *hostViewController, const std::string &category, TimeScope scope,
                     Closed closed) noexcept;
bool showAchievements(void *hostViewController, Closed closed) noexcept;

namespace fake {

// The account the stand-in serves (signed out, no players, until a test sets one).
struct Account {
    bool authenticated = false;
    bool underage = false;
    std::string playerId;
    std::string alias;
    std::vector<PlayerInfo> players; // the directory; friends are those marked
    std::vector<std::string> categories, titles;
    std::vector<Score> scores;
    std::vector<Achievement> achievements;
    std::vector<AchievementDescription> descriptions;
    // Whether the sign-in answer hands over a sign-in screen.
    bool signInScreen = false;
};
void setAccount(const Account &account) noexcept;
Account account() noexcept;

// The next request of verb (its journal name, e.g. "loadFriends") answers with error; a
// negative error: it never answers.
void scriptNext(const std::string &verb, int32_t error) noexcept;
// The sign-in changes (the player signs in or out in the system settings): the handler is
// called again.
void changeSignIn(bool authenticated) noexcept;
// Whether screens can be shown, and whether they close by themselves (as dismissed).
void setScreens(bool canShow, bool closeAtOnce) noexcept;
// Closes a screen held open; false when none is open.
bool closeScreen() noexcept;
std::vector<std::string> journal() noexcept;
// Players made and not yet released.
int32_t livePlayers() noexcept;
void reset() noexcept;

} // namespace fake

} // namespace tov::host::gameservice
