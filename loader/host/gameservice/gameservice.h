// The game service: the signed-in player, friends and other players, leaderboards with scores,
// achievements, the service's own screens, and multiplayer: matchmaking, matches between peers,
// invitations and voice chat. This host has no such service, so it is a local stand-in with an
// in-memory account: every request is answered later from the UI thread's run loop (with
// success unless a test scripts an error code or no answer), each verb is kept in a journal,
// and the screens close as dismissed.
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
    kErrorNotSupported = 11,
    kErrorNoMatch = 12,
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

// How a screen turns, as the platform asks it while the screen is up: the orientations it
// supports and those it agrees to turn to (masks of bit 1 << orientation: 1 portrait, 2 upside
// down, 3 landscape right, 4 landscape left), and whether it turns at all.
struct ScreenOrientation {
    uint32_t supported = 30;
    uint32_t turnsTo = 30;
    bool turns = true;
};

// The service's screens, shown on the host's view controller (UI thread) and turning as
// orientation says. closed runs on the UI thread once the user has left the screen; false when
// it cannot be shown (closed never runs).
using Closed = std::function<void()>;
bool showLeaderboard(void *hostViewController, const ScreenOrientation &orientation,
                     const std::string &category, TimeScope scope, Closed closed) noexcept;
bool showAchievements(void *hostViewController, const ScreenOrientation &orientation,
                      Closed closed) noexcept;

// Multiplayer.

// What a match is asked for.
struct MatchRequest {
    int32_t minPlayers = 2;
    int32_t maxPlayers = 2;
    int32_t playerGroup = 0;
    bool hasAttributes = false;
    uint32_t playerAttributes = 0;
    std::vector<std::string> playersToInvite;
};

// Connection states of a peer in a match.
enum : int32_t { kPlayerStateUnknown = 0, kPlayerStateConnected = 1, kPlayerStateDisconnected = 2 };

// What a match tells its delegate, on the UI thread; nothing arrives once the match is
// disconnected or its delegate is cleared.
struct MatchDelegate {
    std::function<void(const std::string &player, const std::vector<uint8_t> &data)> received;
    std::function<void(const std::string &player, int32_t state)> stateChanged;
    std::function<void(const std::string &player, int32_t error)> connectionFailed;
    std::function<void(int32_t error)> failed;
};

// A match and its peers: reference counted, made with one reference.
struct Match;
void retain(Match *match) noexcept;
void release(Match *match) noexcept;
void setDelegate(Match *match, MatchDelegate delegate) noexcept;
std::vector<std::string> playerIds(const Match *match) noexcept;
int32_t expectedPlayerCount(const Match *match) noexcept;
// Sends data to some peers of the match or to all of them. False when the data was refused,
// with the service's error in *error (an unknown peer, a disconnected match).
bool sendData(Match *match, const std::vector<std::string> &players, const void *data,
              size_t length, bool reliable, int32_t *error) noexcept;
bool sendDataToAll(Match *match, const void *data, size_t length, bool reliable,
                   int32_t *error) noexcept;
// Leaves the match: the delegate hears nothing more.
void disconnect(Match *match) noexcept;

// An invitation accepted in the service's own interface: reference counted.
struct Invite;
void retain(Invite *invite) noexcept;
void release(Invite *invite) noexcept;
std::string inviter(const Invite *invite) noexcept;
bool isHosted(const Invite *invite) noexcept;

// Players' activity: how many are looking for a match (in group, or in any when 0).
void queryActivity(int32_t group,
                   std::function<void(int32_t error, int32_t activity)> done) noexcept;
// Players for a match the game hosts itself.
void findPlayersForHostedRequest(
    const MatchRequest &request,
    std::function<void(int32_t error, std::vector<std::string> ids)> done) noexcept;
// A match; the answer's match lives while done runs (retain it to keep it).
void findMatch(const MatchRequest &request,
               std::function<void(int32_t error, Match *match)> done) noexcept;
void addPlayers(Match *match, const MatchRequest &request, Done done) noexcept;
// Ends every matchmaking request still waiting: they answer as cancelled.
void cancelMatchmaking() noexcept;
// Called for every invitation accepted, with the invitation and the players it asks for (each
// lives while the handler runs); a null handler: invitations are ignored.
using InviteHandler =
    std::function<void(Invite *invite, const std::vector<Player *> &playersToInvite)>;
void setInviteHandler(InviteHandler handler) noexcept;

// The matchmaking screens. The delegate hears how the screen ended (found players for a hosted
// request, found a match, failed, cancelled by the user), then closed runs once the screen is
// gone; dismissScreen closes a screen that is up without a word to its delegate. False when the
// screen cannot be shown (nothing runs).
struct MatchmakerDelegate {
    std::function<void(std::vector<std::string> ids)> foundPlayers;
    std::function<void(Match *match)> foundMatch; // the match lives while it runs
    std::function<void(int32_t error)> failed;
    std::function<void()> cancelled;
};
bool showMatchmaker(void *hostViewController, const ScreenOrientation &orientation,
                    const MatchRequest &request, bool hosted, MatchmakerDelegate delegate,
                    Closed closed) noexcept;
bool showInvite(void *hostViewController, const ScreenOrientation &orientation, Invite *invite,
                MatchmakerDelegate delegate, Closed closed) noexcept;
void dismissScreen() noexcept;

// Voice chat over a match: reference counted, made with one reference.
struct VoiceChat;
bool voiceChatAllowed() noexcept;
// A channel of the match; null when the service has none to give.
VoiceChat *voiceChat(Match *match, const std::string &name) noexcept;
void retain(VoiceChat *chat) noexcept;
void release(VoiceChat *chat) noexcept;
// Called on the UI thread when a player's voice state changes.
void setPlayerStateHandler(
    VoiceChat *chat,
    std::function<void(const std::string &player, int32_t state)> handler) noexcept;
void start(VoiceChat *chat) noexcept;
void stop(VoiceChat *chat) noexcept;
bool isActive(const VoiceChat *chat) noexcept;
void setActive(VoiceChat *chat, bool active) noexcept;
float volume(const VoiceChat *chat) noexcept; // 0 to 1
void setVolume(VoiceChat *chat, float volume) noexcept;
void setMute(VoiceChat *chat, const std::string &player, bool mute) noexcept;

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
    // Multiplayer: players looking for a match, the peers the matchmaker finds (those of the
    // request's invitation list when empty), and whether voice chat is allowed.
    int32_t activity = 0;
    std::vector<std::string> opponents;
    bool voiceChatAllowed = true;
};
void setAccount(const Account &account) noexcept;
Account account() noexcept;

// The next request of verb (its journal name, e.g. "loadFriends") answers with error; a
// negative error: it never answers (matchmaking requests answer as cancelled when matchmaking
// is cancelled). The matchmaking screens ("showMatchmaker", "showInvite") end as cancelled by
// the user for error 2, as failed for another error, and stay up for a negative one.
void scriptNext(const std::string &verb, int32_t error) noexcept;
// The sign-in changes (the player signs in or out in the system settings): the handler is
// called again.
void changeSignIn(bool authenticated) noexcept;
// Whether screens can be shown, and whether they close by themselves (as dismissed).
void setScreens(bool canShow, bool closeAtOnce) noexcept;
// Closes a screen held open (a matchmaking screen as cancelled by the user); false when none
// is open.
bool closeScreen() noexcept;
// Whether a screen is held open (it has been shown and not yet closed).
bool screenUp() noexcept;
// How the last screen shown turns.
ScreenOrientation shownOrientation() noexcept;

// A delivery to a peer of the match: its bytes and whether it was sent reliably.
struct Delivery {
    std::string from;
    std::vector<uint8_t> data;
    bool reliable;
};
// What a peer has received from the local player, oldest first.
std::vector<Delivery> peerJournal(const std::string &peer) noexcept;
// Events of the newest connected match, raised from the UI thread's run loop; false when there
// is no connected match.
bool receiveData(const std::string &from, const std::vector<uint8_t> &data) noexcept;
bool changePlayerState(const std::string &player, int32_t state) noexcept;
bool failConnection(const std::string &player, int32_t error) noexcept;
bool failMatch(int32_t error) noexcept;
bool setExpectedPlayerCount(int32_t count) noexcept;
// An invitation accepted by the local player, from inviter, asking for players.
void acceptInvite(const std::string &inviter, bool hosted,
                  const std::vector<std::string> &players) noexcept;
// A voice channel's state as the service has it (false when there is no channel of that name).
struct VoiceState {
    bool started = false;
    bool active = false;
    float volume = 1.0f;
    std::vector<std::string> muted;
};
bool voiceState(const std::string &channel, VoiceState *state) noexcept;
bool setVoiceVolume(const std::string &channel, float volume) noexcept;
bool changeVoicePlayerState(const std::string &channel, const std::string &player,
                            int32_t state) noexcept;
// Objects made and not yet released.
int32_t liveMatches() noexcept;
int32_t liveInvites() noexcept;
int32_t liveVoiceChats() noexcept;
std::vector<std::string> journal() noexcept;
// Players made and not yet released.
int32_t livePlayers() noexcept;
void reset() noexcept;

} // namespace fake

} // namespace tov::host::gameservice
