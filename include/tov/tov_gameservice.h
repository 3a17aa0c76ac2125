/* The game service extension ("tovIOSGameCenter"): sign-in of the local player, friends and
 * other players, leaderboards and scores, achievements and the service's screens, and
 * multiplayer: matchmaking, the current match, invitations and voice chat. Each request
 * registers the game's callback itself; one request of a kind may be pending at a time, and
 * calling the entry again with a null callback cancels it. */
#ifndef TOV_GAMESERVICE_H
#define TOV_GAMESERVICE_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Error codes (the extension's error slot and the callbacks' error fields). */
typedef enum tovIOSGameCenterError {
    TOV_GAMECENTER_ERR_NONE = 0,
    TOV_GAMECENTER_ERR_PARAM = 1,
    TOV_GAMECENTER_ERR_ALREADY_REG = 3,
    TOV_GAMECENTER_ERR_DEVICE = 6,
    TOV_GAMECENTER_ERR_UNSUPPORTED = 7,
    TOV_GAMECENTER_ERR_NO_MATCH = 14,
    TOV_GAMECENTER_ERR_GAME_UNRECOGNISED = 1000,
    TOV_GAMECENTER_ERR_NOT_AUTHENTICATED = 1001,
    TOV_GAMECENTER_ERR_AUTHENTICATION_IN_PROGRESS = 1002,
    TOV_GAMECENTER_ERR_INVALID_CREDENTIALS = 1003,
    TOV_GAMECENTER_ERR_UNDERAGE = 1004,
    TOV_GAMECENTER_ERR_MATCHMAKING_IN_PROGRESS = 1006,
    TOV_GAMECENTER_ERR_FRIENDS_NOT_LOADED = 1007,
    TOV_GAMECENTER_ERR_COMMUNICATIONS_FAILURE = 1008,
    TOV_GAMECENTER_ERR_CANCELLED = 1009,
    TOV_GAMECENTER_ERR_USER_DENIED = 1010,
    TOV_GAMECENTER_ERR_INVALID_PLAYER = 1011,
    TOV_GAMECENTER_ERR_SCORE_NOT_SET = 1012,
    TOV_GAMECENTER_ERR_PARENTAL_CONTROLS_BLOCKED = 1013,
    TOV_GAMECENTER_ERR_INVALID_MATCH_REQUEST = 1014,
    TOV_GAMECENTER_ERR_GUI_INTERRUPTED = 1015
} tovIOSGameCenterError;

/* Callback ids. */
enum {
    TOV_GAMECENTER_CALLBACK_AUTHENTICATION = 0,
    TOV_GAMECENTER_CALLBACK_LOAD_FRIENDS = 1,
    TOV_GAMECENTER_CALLBACK_FIND_PLAYERS = 2,
    TOV_GAMECENTER_CALLBACK_PLAYERS_ACTIVITY = 3,
    TOV_GAMECENTER_CALLBACK_INVITE = 4,
    TOV_GAMECENTER_CALLBACK_CREATE_MATCH = 5,
    TOV_GAMECENTER_CALLBACK_ADD_PLAYERS = 6,
    TOV_GAMECENTER_CALLBACK_MATCH_FAILED = 7,
    TOV_GAMECENTER_CALLBACK_CONNECTION_FAILED = 8,
    TOV_GAMECENTER_CALLBACK_PLAYER_STATE = 9,
    TOV_GAMECENTER_CALLBACK_DATA_RECEIVED = 10,
    TOV_GAMECENTER_CALLBACK_GET_PLAYERS = 11,
    TOV_GAMECENTER_CALLBACK_LOAD_CATEGORIES = 12,
    TOV_GAMECENTER_CALLBACK_LOAD_SCORES = 13,
    TOV_GAMECENTER_CALLBACK_REPORT_SCORE = 14,
    TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENTS = 15,
    TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENT_INFO = 16,
    TOV_GAMECENTER_CALLBACK_REPORT_ACHIEVEMENT = 17,
    TOV_GAMECENTER_CALLBACK_VOICE_PLAYER_STATE = 18,
    TOV_GAMECENTER_CALLBACK_COUNT = 19
};

/* Properties of the local player, of a player and of a leaderboard. */
enum {
    TOV_GAMECENTER_LOCAL_PLAYER_IS_AUTHENTICATED = 0,
    TOV_GAMECENTER_LOCAL_PLAYER_ID = 1,
    TOV_GAMECENTER_LOCAL_PLAYER_ALIAS = 2,
    TOV_GAMECENTER_LOCAL_PLAYER_IS_UNDERAGE = 3,
    TOV_GAMECENTER_LOCAL_PLAYER_FRIENDS_LOADED = 4
};
enum {
    TOV_GAMECENTER_PLAYER_ID = 0,
    TOV_GAMECENTER_PLAYER_ALIAS = 1,
    TOV_GAMECENTER_PLAYER_IS_FRIEND = 2
};
enum {
    TOV_GAMECENTER_LEADERBOARD_CATEGORY = 0,
    TOV_GAMECENTER_LEADERBOARD_PLAYER_SCOPE = 1,
    TOV_GAMECENTER_LEADERBOARD_RANGE_START = 2,
    TOV_GAMECENTER_LEADERBOARD_RANGE_LENGTH = 3,
    TOV_GAMECENTER_LEADERBOARD_TIME_SCOPE = 4,
    TOV_GAMECENTER_LEADERBOARD_TITLE = 5
};
typedef enum tovIOSGameCenterTimeScope {
    TOV_GAMECENTER_TIME_SCOPE_TODAY = 0,
    TOV_GAMECENTER_TIME_SCOPE_WEEK = 1,
    TOV_GAMECENTER_TIME_SCOPE_ALL_TIME = 2
} tovIOSGameCenterTimeScope;
enum { TOV_GAMECENTER_PLAYER_SCOPE_GLOBAL = 0, TOV_GAMECENTER_PLAYER_SCOPE_FRIENDS = 1 };

enum { TOV_GAMECENTER_TEXT_SIZE = 256 };

/* Payloads. Arrays belong to the event and are freed after the game's callback has run. */
typedef struct tovIOSGameCenterErrorInfo {
    int32_t error;
} tovIOSGameCenterErrorInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterErrorInfo) == 4, "tovIOSGameCenterErrorInfo");

typedef struct tovIOSGameCenterPlayerInfo {
    int32_t count;
    void **players; /* player objects, kept for the game until tovIOSGameCenterReleasePlayers */
    int32_t error;
} tovIOSGameCenterPlayerInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterPlayerInfo) == 24, "tovIOSGameCenterPlayerInfo");

typedef struct tovIOSGameCenterLoadCategoriesResult {
    int32_t count;
    char **categories;
    char **titles;
    int32_t error;
} tovIOSGameCenterLoadCategoriesResult;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterLoadCategoriesResult) == 32,
                  "tovIOSGameCenterLoadCategoriesResult");

typedef struct tovIOSGameCenterScore {
    char playerID[TOV_GAMECENTER_TEXT_SIZE];
    char category[TOV_GAMECENTER_TEXT_SIZE]; /* empty when the score has none */
    int64_t date;                            /* whole seconds since 1970 UTC */
    int64_t value;
    char formattedValue[TOV_GAMECENTER_TEXT_SIZE];
    int32_t rank;
    int32_t unused;
} tovIOSGameCenterScore;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterScore) == 792, "tovIOSGameCenterScore");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterScore, date) == 512, "tovIOSGameCenterScore");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterScore, rank) == 784, "tovIOSGameCenterScore");

typedef struct tovIOSGameCenterLoadScoresResult {
    int32_t count;
    tovIOSGameCenterScore *scores;
    tovWord zero; /* always 0 */
    int32_t error;
} tovIOSGameCenterLoadScoresResult;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterLoadScoresResult) == 32,
                  "tovIOSGameCenterLoadScoresResult");

typedef struct tovIOSGameCenterAchievement {
    char identifier[TOV_GAMECENTER_TEXT_SIZE];
    int32_t percentComplete;
} tovIOSGameCenterAchievement;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterAchievement) == 260, "tovIOSGameCenterAchievement");

typedef struct tovIOSGameCenterLoadAchievementsResult {
    tovIOSGameCenterAchievement *achievements;
    int32_t count;
    int32_t error;
} tovIOSGameCenterLoadAchievementsResult;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterLoadAchievementsResult) == 16,
                  "tovIOSGameCenterLoadAchievementsResult");

typedef struct tovIOSGameCenterAchievementInfo {
    char identifier[TOV_GAMECENTER_TEXT_SIZE];
    char title[TOV_GAMECENTER_TEXT_SIZE];
    char achievedDescription[TOV_GAMECENTER_TEXT_SIZE];
    char unachievedDescription[TOV_GAMECENTER_TEXT_SIZE];
    int32_t maxPoints;
    int32_t unused;
} tovIOSGameCenterAchievementInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterAchievementInfo) == 1032,
                  "tovIOSGameCenterAchievementInfo");

typedef struct tovIOSGameCenterLoadAchievementInfoResult {
    tovIOSGameCenterAchievementInfo *achievements;
    int32_t count;
    int32_t error;
} tovIOSGameCenterLoadAchievementInfoResult;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterLoadAchievementInfoResult) == 16,
                  "tovIOSGameCenterLoadAchievementInfoResult");

/* A game callback of a request: the event's payload and the request's user data. */
typedef int32_t (*tovIOSGameCenterCallback)(void *payload, void *userData);

/* Multiplayer. */

/* What a match is asked for. hosted is written by the screen entries. */
typedef struct tovIOSGameCenterMatchRequest {
    uint8_t hosted;
    int32_t maxPlayers;
    int32_t minPlayers;
    int32_t playerGroup;
    uint8_t hasAttributes;
    uint32_t playerAttributes;    /* used when hasAttributes is non-zero */
    const char **playersToInvite; /* player id texts, or null */
    int32_t inviteCount;
} tovIOSGameCenterMatchRequest;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterMatchRequest) == 40, "tovIOSGameCenterMatchRequest");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterMatchRequest, playersToInvite) == 24,
                  "tovIOSGameCenterMatchRequest");

/* The current match's events: callbacks 7, 8, 9 and 10, each with a null user data. */
typedef struct tovIOSGameCenterMatchCallbacks {
    tovIOSGameCenterCallback matchFailed;
    tovIOSGameCenterCallback connectionFailed;
    tovIOSGameCenterCallback playerStateChanged;
    tovIOSGameCenterCallback dataReceived;
} tovIOSGameCenterMatchCallbacks;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterMatchCallbacks) == 32, "tovIOSGameCenterMatchCallbacks");

/* Callback 2: players found for a hosted match. */
typedef struct tovIOSGameCenterPlayerIDsInfo {
    int32_t count;
    char **ids; /* count texts, null when there are none */
    int32_t error;
} tovIOSGameCenterPlayerIDsInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterPlayerIDsInfo) == 24, "tovIOSGameCenterPlayerIDsInfo");

/* Callback 3: players' activity. */
typedef struct tovIOSGameCenterActivityInfo {
    int32_t activity;
    int32_t error;
} tovIOSGameCenterActivityInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterActivityInfo) == 8, "tovIOSGameCenterActivityInfo");

/* Callback 4: an invitation accepted. After the callback the invitation and the player objects
 * are released unless the game set keepInvite or keepPlayers in the record it received; it then
 * releases them itself with tovIOSGameCenterReleaseInvite and tovIOSGameCenterReleasePlayers.
 * The players array is freed either way. */
typedef struct tovIOSGameCenterInvite {
    char inviterID[TOV_GAMECENTER_TEXT_SIZE];
    uint8_t hosted;
    uint8_t keepInvite;
    int32_t count;
    void **players;
    uint8_t keepPlayers;
    void *invite;
} tovIOSGameCenterInvite;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterInvite) == 288, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, hosted) == 256, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, keepInvite) == 257, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, count) == 260, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, players) == 264, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, keepPlayers) == 272, "tovIOSGameCenterInvite");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterInvite, invite) == 280, "tovIOSGameCenterInvite");

/* Callback 8: the connection with a player failed (error 0 when none was given); callback 9:
 * a player's connection state; callback 18: a voice-chat player's state, as the service gives
 * it. */
enum {
    TOV_GAMECENTER_PLAYER_STATE_UNKNOWN = 0,
    TOV_GAMECENTER_PLAYER_STATE_CONNECTED = 1,
    TOV_GAMECENTER_PLAYER_STATE_DISCONNECTED = 2
};
typedef struct tovIOSGameCenterPlayerStateInfo {
    char playerID[TOV_GAMECENTER_TEXT_SIZE];
    int32_t value; /* the error (callback 8) or the state (callbacks 9 and 18) */
} tovIOSGameCenterPlayerStateInfo;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterPlayerStateInfo) == 260,
                  "tovIOSGameCenterPlayerStateInfo");

/* Callback 10: data from a player; the bytes stay valid until the callback returns. */
typedef struct tovIOSGameCenterDataReceived {
    char playerID[TOV_GAMECENTER_TEXT_SIZE];
    int32_t length;
    const void *data;
} tovIOSGameCenterDataReceived;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterDataReceived) == 272, "tovIOSGameCenterDataReceived");
TOV_STATIC_ASSERT(offsetof(tovIOSGameCenterDataReceived, data) == 264,
                  "tovIOSGameCenterDataReceived");

/* How data is sent to players. */
enum { TOV_GAMECENTER_SEND_RELIABLE = 0, TOV_GAMECENTER_SEND_UNRELIABLE = 1 };

/* A match property. */
enum { TOV_GAMECENTER_MATCH_EXPECTED_PLAYER_COUNT = 0 };

/* A voice channel over the current match. */
typedef struct tovIOSGameCenterVoiceChat {
    void *chat;
    uint8_t started;
} tovIOSGameCenterVoiceChat;
TOV_STATIC_ASSERT(sizeof(tovIOSGameCenterVoiceChat) == 16, "tovIOSGameCenterVoiceChat");

typedef enum tovIOSGameCenterVoiceChatProperty {
    TOV_GAMECENTER_VOICE_CHAT_STARTED = 0, /* 0/1; setting it starts or stops the chat */
    TOV_GAMECENTER_VOICE_CHAT_ACTIVE = 1,  /* 0/1 */
    TOV_GAMECENTER_VOICE_CHAT_VOLUME = 2   /* 0 to 255 */
} tovIOSGameCenterVoiceChatProperty;

/* Entries of this extension's table. */
const char *tovIOSGameCenterGetErrorString(void) TOV_NOEXCEPT;
int32_t tovIOSGameCenterGetError(void) TOV_NOEXCEPT;
int32_t tovIOSGameCenterGetInt(int32_t property) TOV_NOEXCEPT;
const char *tovIOSGameCenterGetString(int32_t property) TOV_NOEXCEPT;
tovResult tovIOSGameCenterAuthenticate_wrap(tovIOSGameCenterCallback callback, void *userData,
                                            uint8_t keep) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLoadFriends_wrap(tovIOSGameCenterCallback callback,
                                           void *userData) TOV_NOEXCEPT;
int32_t tovIOSGameCenterGetFriendIDs(char **buffers, int32_t count) TOV_NOEXCEPT;
const char *tovIOSGameCenterPlayerGetString(void *player, int32_t property) TOV_NOEXCEPT;
int32_t tovIOSGameCenterPlayerGetInt(void *player, int32_t property) TOV_NOEXCEPT;
tovResult tovIOSGameCenterGetPlayers_wrap(const char **ids, int32_t count,
                                          tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
void tovIOSGameCenterReleasePlayers(void **players, int32_t count) TOV_NOEXCEPT;
tovResult
tovIOSGameCenterLeaderboardLoadCategories_wrap(tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLeaderboardShowGUI(const char *category, int32_t timeScope) TOV_NOEXCEPT;
void *tovIOSGameCenterCreateLeaderboard(const char **ids, int32_t count) TOV_NOEXCEPT;
int32_t tovIOSGameCenterLeaderboardGetInt(void *leaderboard, int32_t property) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLeaderboardSetInt(void *leaderboard, int32_t property,
                                            int32_t value) TOV_NOEXCEPT;
const char *tovIOSGameCenterLeaderboardGetString(void *leaderboard, int32_t property) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLeaderboardSetString(void *leaderboard, int32_t property,
                                               const char *text) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLeaderboardLoadScores(void *leaderboard,
                                                tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLeaderboardRelease(void *leaderboard) TOV_NOEXCEPT;
tovResult tovIOSGameCenterReportScore(int64_t value, const char *category,
                                      tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult tovIOSGameCenterAchievementsShowGUI(void) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLoadAchievementInfo(tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult tovIOSGameCenterLoadAchievements(tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult tovIOSGameCenterAchievementsReset(void) TOV_NOEXCEPT;
tovResult tovIOSGameCenterReportAchievement(const char *identifier, int32_t percent,
                                            tovIOSGameCenterCallback callback) TOV_NOEXCEPT;

tovResult tovIOSGameCenterQueryPlayersActivity_wrap(tovIOSGameCenterCallback callback,
                                                    int32_t playerGroup,
                                                    void *userData) TOV_NOEXCEPT;
tovResult tovIOSGameCenterSetInviteHandler_wrap(tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovResult
tovIOSGameCenterMatchmakerFindPlayersForHostedRequest_wrap(tovIOSGameCenterMatchRequest *request,
                                                           tovIOSGameCenterCallback callback,
                                                           void *userData) TOV_NOEXCEPT;
/* The matchmaking screens: 0 when players or a match were found, 1 when the screen was
 * cancelled, failed or could not be shown. */
int32_t tovIOSGameCenterMatchmakerGUI(tovIOSGameCenterMatchRequest *request,
                                      const tovIOSGameCenterMatchCallbacks *callbacks) TOV_NOEXCEPT;
int32_t tovIOSGameCenterMatchmakerHostedGUI(tovIOSGameCenterMatchRequest *request,
                                            tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
/* The invitation screen: 1 when the invitation was accepted and its match made current, 0
 * otherwise (also for a bad argument, with code 1 recorded). */
int32_t
tovIOSGameCenterInviteAcceptGUI(void *invite,
                                const tovIOSGameCenterMatchCallbacks *callbacks) TOV_NOEXCEPT;
tovResult tovIOSGameCenterReleaseInvite_wrap(void *invite) TOV_NOEXCEPT;
tovResult tovIOSGameCenterMatchmakerCreateMatch_wrap(
    const tovIOSGameCenterMatchRequest *request, tovIOSGameCenterCallback callback,
    const tovIOSGameCenterMatchCallbacks *callbacks) TOV_NOEXCEPT;
tovResult
tovIOSGameCenterMatchmakerAddPlayersToMatch_wrap(const tovIOSGameCenterMatchRequest *request,
                                                 tovIOSGameCenterCallback callback,
                                                 void *userData) TOV_NOEXCEPT;
void tovIOSGameCenterCancelMatchmaking_wrap(void) TOV_NOEXCEPT;
tovResult tovIOSGameCenterMatchDisconnect_wrap(void) TOV_NOEXCEPT;
int32_t tovIOSGameCenterMatchGetInt(int32_t property) TOV_NOEXCEPT;
int32_t tovIOSGameCenterGetPlayerIDsInMatch(char **buffers, int32_t count) TOV_NOEXCEPT;
tovResult tovIOSGameCenterSendDataToPlayers(const char **ids, int32_t count, const void *data,
                                            int32_t length, int32_t mode) TOV_NOEXCEPT;
tovResult tovIOSGameCenterSendDataToAllPlayers(const void *data, int32_t length,
                                               int32_t mode) TOV_NOEXCEPT;
uint8_t tovGameCentreVoiceChatIsAllowed_wrap(void) TOV_NOEXCEPT;
tovResult tovIOSGameCenterSetVoiceChatUpdateHandler(tovIOSGameCenterCallback callback) TOV_NOEXCEPT;
tovIOSGameCenterVoiceChat *tovIOSGameCenterVoiceChatOpenChannel_wrap(const char *name) TOV_NOEXCEPT;
tovResult
tovIOSGameCenterVoiceChatCloseChannel_wrap(tovIOSGameCenterVoiceChat *handle) TOV_NOEXCEPT;
int32_t tovIOSGameCenterVoiceChatGetInt_wrap(tovIOSGameCenterVoiceChat *handle,
                                             int32_t property) TOV_NOEXCEPT;
tovResult tovIOSGameCenterVoiceChatSetInt_wrap(tovIOSGameCenterVoiceChat *handle, int32_t property,
                                               int32_t value) TOV_NOEXCEPT;
tovResult tovIOSGameCenterVoiceChatSetMute_wrap(tovIOSGameCenterVoiceChat *handle,
                                                const char *playerID, uint8_t mute) TOV_NOEXCEPT;

/* The extension's registration function. */
void tovIOSGameCenterRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
