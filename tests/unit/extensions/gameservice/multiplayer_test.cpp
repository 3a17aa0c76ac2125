// The game service extension's multiplayer half over the service stand-in: match requests,
// programmatic and on-screen matchmaking, the current match's events and data, invitations with
// the configured effect on matchmaking, and voice chat.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "extensions/gameservice/gameservice.h"
#include "host/gameservice/gameservice.h"
#include "tov/tov_surface.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace fake = tov::host::gameservice::fake;

// One payload type per callback, so that each has its own recorder.
struct MatchError {
    int32_t error;
};
struct AddError {
    int32_t error;
};
struct FailedMatch {
    int32_t error;
};
using Created = tovtest::Recorder<MatchError>;
using Added = tovtest::Recorder<AddError>;
using MatchFailed = tovtest::Recorder<FailedMatch>;
using ConnectionFailed = tovtest::Recorder<tovIOSGameCenterPlayerStateInfo>;
using StateChanged = tovtest::Recorder<tovIOSGameCenterPlayerStateInfo>;
using Activity = tovtest::Recorder<tovIOSGameCenterActivityInfo>;

// Connection failures and state changes share a record: each gets its own list.
std::mutex g_mutex;
// Player id and value of each delivery, one list per callback, in arrival order.
std::vector<std::pair<std::string, int32_t>> g_connectionFailures, g_states, g_voiceStates;
std::vector<std::pair<std::string, std::string>> g_data; // player, bytes
// The ids of each found-players answer, copied as strings, with that answer's error at the same
// index of g_foundErrors.
std::vector<std::vector<std::string>> g_foundIds;
std::vector<int32_t> g_foundErrors;
// What onInvite saw: the inviter, the hosted flag, and the invite and player handles, kept as
// pointers so tests can read or release them later.
struct InviteSeen {
    std::string inviter;
    uint8_t hosted;
    void *invite;
    std::vector<void *> players;
};
std::vector<InviteSeen> g_invites;
// Written back into each invite payload to tell the extension whether to keep the invite and its
// players once the callback returns.
uint8_t g_keepInvite = 0, g_keepPlayers = 0;

template <typename T> std::vector<T> take(std::vector<T> &list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<T> result;
    result.swap(list);
    return result;
}

int32_t onConnectionFailed(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterPlayerStateInfo *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connectionFailures.emplace_back(r.playerID, r.value);
    return 0;
}

int32_t onState(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterPlayerStateInfo *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_states.emplace_back(r.playerID, r.value);
    return 0;
}

int32_t onVoiceState(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterPlayerStateInfo *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_voiceStates.emplace_back(r.playerID, r.value);
    return 0;
}

int32_t onData(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterDataReceived *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copies the data by its length, so embedded NULs survive.
    g_data.emplace_back(r.playerID, std::string(static_cast<const char *>(r.data), r.length));
    return 0;
}

int32_t onFoundPlayers(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterPlayerIDsInfo *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < r.count; ++i)
        ids.emplace_back(r.ids[i]);
    g_foundIds.push_back(ids);
    g_foundErrors.push_back(r.error);
    return 0;
}

int32_t onInvite(void *payload, void *) {
    // The payload is mutable: the extension reads back the keep flags set here after the callback
    // returns, as the live counts in the invitation test show.
    auto &r = *static_cast<tovIOSGameCenterInvite *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_invites.push_back(
        {r.inviterID, r.hosted, r.invite, std::vector<void *>(r.players, r.players + r.count)});
    r.keepInvite = g_keepInvite;
    r.keepPlayers = g_keepPlayers;
    return 0;
}

// Match failed, connection failed, state changed and data received, in that order; the failure
// callback is the recorder, so its errors can be taken.
const tovIOSGameCenterMatchCallbacks kMatchCallbacks = {MatchFailed::callback, onConnectionFailed,
                                                        onState, onData};

tovIOSGameCenterMatchRequest request(int32_t minPlayers, int32_t maxPlayers,
                                     const char **invite = nullptr, int32_t count = 0) {
    // Zero-initialised, so hosted and the other fields not set here start as 0.
    tovIOSGameCenterMatchRequest r{};
    r.minPlayers = minPlayers;
    r.maxPlayers = maxPlayers;
    r.playersToInvite = invite;
    r.inviteCount = count;
    return r;
}

fake::Account signedIn() {
    fake::Account a;
    a.authenticated = true;
    a.playerId = "G:1";
    a.alias = "Ada";
    a.players = {{"G:2", "Bob", true}, {"G:3", "Cy", false}};
    // The opponents a found match contains, and the activity value a query answers with.
    a.opponents = {"G:2", "G:3"};
    a.activity = 7;
    return a;
}

class GameServiceMultiplayer : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        clearRecords();
        tovIOSGameCenterRegisterExt();
        tovWord table[tov::gameservice::kEntryCount];
        ASSERT_TRUE(lookUp("tovIOSGameCenter", table)); // runs init
        fake::setAccount(signedIn());
    }
    void TearDown() override {
        settle();
        BridgeRuntime::TearDown(); // ends the extension: what it still holds is released
        // Nothing the test created may outlive the extension's end.
        EXPECT_EQ(fake::liveMatches(), 0);
        EXPECT_EQ(fake::liveInvites(), 0);
        EXPECT_EQ(fake::livePlayers(), 0);
        fake::reset();
    }
    static void clearRecords() {
        Created::take();
        Added::take();
        MatchFailed::take();
        Activity::take();
        take(g_connectionFailures);
        take(g_states);
        take(g_voiceStates);
        take(g_data);
        take(g_foundIds);
        take(g_foundErrors);
        take(g_invites);
        // The keep flags go back to 0, so invites are released unless a test asks to keep them.
        g_keepInvite = g_keepPlayers = 0;
    }
    void settle() {
        drainUi();
        tovDeviceYield(0);
    }
    // Error codes of the match-created callbacks posted since the last call.
    std::vector<int32_t> created() {
        settle();
        std::vector<int32_t> codes;
        for (const auto &e : Created::take())
            codes.push_back(e.payload.error);
        return codes;
    }
    // A current match with the opponents G:2 and G:3.
    void makeMatch() {
        // Min 2 and max 4 pass the checks, and the answer posts 0.
        auto r = request(2, 4);
        ASSERT_EQ(
            tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks), 0);
        ASSERT_EQ(created(), std::vector<int32_t>{0});
    }
    // Runs a screen entry on another thread while the screen is held open; the caller then
    // does something and closes the screen.
    template <typename Entry> std::future<int32_t> heldScreen(Entry entry) {
        fake::setScreens(true, false);
        auto result = std::async(std::launch::async, entry);
        // Up on the UI thread, not only claimed: what the test does next must meet it. A screen
        // entry that returned at once has failed the test already.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!tov::gameservice::screenShowing() || !fake::screenUp()) {
            // A ready future means the entry returned without blocking; the deadline stops a test
            // that would otherwise spin forever.
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the screen did not come up";
                break;
            }
            std::this_thread::yield();
        }
        return result;
    }
    // Closes the held screen, which may still be on its way up.
    static void closeHeldScreen() {
        while (!fake::closeScreen())
            std::this_thread::yield();
    }
};

TEST_F(GameServiceMultiplayer, RequestsThatFindPlayersNeedTwoPlayersAndMaxNotBelowMin) {
    // The null second id makes an invite count of 2 invalid.
    const char *ids[] = {"G:2", nullptr};
    const struct {
        tovIOSGameCenterMatchRequest request;
        int32_t error; // of the entries that find players; 0: accepted
    } cases[] = {
        {request(2, 2), 0},          {request(2, 8), 0},
        {request(1, 4), 1},          {request(3, 2), 1},
        {request(2, 4, ids, 1), 0},  {request(2, 4, ids, 2), 1}, // a null id text
        {request(2, 4, ids, -1), 1},
    };
    for (const auto &c : cases) {
        // Traced as min times 100 plus max times 10 plus invite count, so 241 is min 2, max 4 with
        // one invitee, and -1 gives 239.
        SCOPED_TRACE(c.request.minPlayers * 100 + c.request.maxPlayers * 10 +
                     c.request.inviteCount);
        auto r = c.request;
        // The entries that find players refuse a min below 2, a max below min and a bad invitation
        // list, all with error 1.
        EXPECT_EQ(
            tovIOSGameCenterMatchmakerFindPlayersForHostedRequest_wrap(&r, onFoundPlayers, nullptr),
            c.error ? 1 : 0);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.error);
        settle(); // callback 2 is free again
        // The screens are not held here, so these calls return without waiting.
        EXPECT_EQ(tovIOSGameCenterMatchmakerHostedGUI(&r, onFoundPlayers), c.error ? 1 : 0);
        // The hosted screen entry writes 1 into the request's hosted field and the plain screen
        // writes 0, whether or not the request was refused.
        EXPECT_EQ(r.hosted, 1);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.error);
        EXPECT_EQ(tovIOSGameCenterMatchmakerGUI(&r, &kMatchCallbacks), c.error ? 1 : 0);
        EXPECT_EQ(r.hosted, 0);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.error);
        settle();
        // CreateMatch hands the counts to the service as they are; only a bad invitation
        // list is refused.
        const bool badList = c.request.inviteCount == 2 || c.request.inviteCount < 0;
        EXPECT_EQ(
            tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
            badList ? 1 : 0);
        EXPECT_EQ(tovIOSGameCenterGetError(), badList ? 1 : 0);
        // An accepted request posts exactly one created answer.
        EXPECT_EQ(created().size(), badList ? 0u : 1u);
    }
    // Found players arrive as copies of their ids.
    auto found = take(g_foundIds);
    ASSERT_FALSE(found.empty());
    // The first accepted finding request returned both of the account's opponents.
    EXPECT_EQ(found[0], (std::vector<std::string>{"G:2", "G:3"}));
    for (int32_t error : take(g_foundErrors))
        EXPECT_EQ(error, 0);
    const auto journal = fake::journal();
    // The (3, 2) request reached the service with its counts unchanged.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "findMatch 3-2 group 0"), journal.end());
}

TEST_F(GameServiceMultiplayer, OneProgrammaticMatchRequestAtATimeUntilCancelled) {
    fake::scriptNext("findMatch", -1); // never answered until cancelled
    auto r = request(2, 2);
    ASSERT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
              0);
    // A second request while one runs is refused with 1006.
    EXPECT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
              1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1006);
    // The screens are refused too while it runs.
    EXPECT_EQ(tovIOSGameCenterMatchmakerGUI(&r, &kMatchCallbacks), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1006);
    tovIOSGameCenterCancelMatchmaking_wrap();
    EXPECT_TRUE(created().empty()); // the cancelled request's answer finds nobody
    ASSERT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
              0);
    // Once the first request is cancelled, a new one is accepted and answered with 0.
    EXPECT_EQ(created(), std::vector<int32_t>{0});
    // Callback 5's completion ended matchmaking: another request is accepted.
    ASSERT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
              0);
    EXPECT_EQ(created(), std::vector<int32_t>{0});
}

TEST_F(GameServiceMultiplayer, AProgrammaticRequestsAnswerAndWhatIsRecorded) {
    const struct {
        // The service code, the code posted to the created callback, the code left in GetError,
        // and whether a current match exists afterwards.
        int32_t serviceError;
        int32_t posted, recorded;
        bool current;
    } cases[] = {
        {0, 0, 0, true},
        {2, 1009, 0, false}, // cancelled: posted, not recorded
        {3, 1008, 1008, false},
        {11, 6, 6, false},
    };
    // Service code 0 makes a current match; 2 posts 1009 but records 0; 3 and 11 post and record
    // their mapped codes 1008 and 6 and leave no match.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serviceError);
        // Ends any match an earlier case made, so each case starts without one; the error this
        // leaves is read and ignored.
        tovIOSGameCenterMatchDisconnect_wrap();
        tovIOSGameCenterGetError();
        fake::scriptNext("findMatch", c.serviceError);
        auto r = request(2, 3);
        ASSERT_EQ(
            tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks), 0);
        EXPECT_EQ(created(), std::vector<int32_t>{c.posted});
        EXPECT_EQ(tovIOSGameCenterGetError(), c.recorded);
        // With a current match the expected count reads 0; without one the read gives -1 and
        // records 14.
        EXPECT_EQ(tovIOSGameCenterMatchGetInt(TOV_GAMECENTER_MATCH_EXPECTED_PLAYER_COUNT),
                  c.current ? 0 : -1);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.current ? 0 : 14);
    }
    // The connection-failed callback is null, so this callback set is refused with 1.
    const tovIOSGameCenterMatchCallbacks missing = {MatchFailed::callback, nullptr, onState,
                                                    onData};
    auto r = request(2, 3);
    EXPECT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &missing), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    // A null created callback is also refused with 1.
    EXPECT_EQ(tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, nullptr, &kMatchCallbacks), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
}

TEST_F(GameServiceMultiplayer, TheCurrentMatchsEventsReachTheGameUntilItDisconnects) {
    makeMatch();
    // Data with an embedded NUL, delivered by its length.
    ASSERT_TRUE(fake::receiveData("G:2", {'h', 'i', 0, '!'}));
    ASSERT_TRUE(fake::changePlayerState("G:3", 1));
    ASSERT_TRUE(fake::changePlayerState("G:3", 2));
    ASSERT_TRUE(fake::changePlayerState("G:3", 5)); // a state the game does not know
    ASSERT_TRUE(fake::failConnection("G:2", 3));
    // Service code 8 for the match failure maps to 1011, and code 3 for the connection failure
    // maps to 1008.
    ASSERT_TRUE(fake::failMatch(8));
    settle();
    EXPECT_EQ(take(g_data),
              (std::vector<std::pair<std::string, std::string>>{{"G:2", std::string("hi\0!", 4)}}));
    EXPECT_EQ(take(g_states),
              (std::vector<std::pair<std::string, int32_t>>{{"G:3", 1}, {"G:3", 2}, {"G:3", 0}}));
    EXPECT_EQ(take(g_connectionFailures),
              (std::vector<std::pair<std::string, int32_t>>{{"G:2", 1008}}));
    const auto failed = MatchFailed::take();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload.error, 1011);
    EXPECT_EQ(tovIOSGameCenterGetError(), 0); // the match events record nothing

    // A long player id is cut to the field.
    const std::string longId(300, 'p');
    ASSERT_TRUE(fake::changePlayerState(longId, 1));
    settle();
    EXPECT_EQ(take(g_states)[0].first, std::string(255, 'p'));

    char a[256], b[256];
    char *buffers[] = {a, b};
    // Returns the count of both opponents while filling only the one buffer given.
    EXPECT_EQ(tovIOSGameCenterGetPlayerIDsInMatch(buffers, 1), 2);
    EXPECT_STREQ(a, "G:2");
    // The expected count is read live from the service's match.
    ASSERT_TRUE(fake::setExpectedPlayerCount(3));
    EXPECT_EQ(tovIOSGameCenterMatchGetInt(TOV_GAMECENTER_MATCH_EXPECTED_PLAYER_COUNT), 3);
    // Property 1 is refused with -1 and error 1.
    EXPECT_EQ(tovIOSGameCenterMatchGetInt(1), -1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);

    // Data still on its way when the match ends is freed without reaching the game.
    ASSERT_TRUE(fake::receiveData("G:2", {'l', 'a', 't', 'e'}));
    ASSERT_EQ(tovIOSGameCenterMatchDisconnect_wrap(), 0);
    EXPECT_FALSE(fake::receiveData("G:2", {'x'}));
    settle();
    EXPECT_TRUE(take(g_data).empty());
    // The disconnected match was released.
    EXPECT_EQ(fake::liveMatches(), 0);
    const struct {
        const char *entry;
        std::function<int64_t()> run;
        int64_t result;
    } afterwards[] = {
        {"Disconnect", [] { return tovIOSGameCenterMatchDisconnect_wrap(); }, 1},
        {"MatchGetInt", [] { return tovIOSGameCenterMatchGetInt(0); }, -1},
        {"GetPlayerIDsInMatch", [] { return tovIOSGameCenterGetPlayerIDsInMatch(nullptr, 0); }, -1},
        {"SendDataToAllPlayers", [] { return tovIOSGameCenterSendDataToAllPlayers("x", 1, 0); }, 1},
        {"OpenChannel",
         [] { return int64_t{tovIOSGameCenterVoiceChatOpenChannel_wrap("team") != nullptr}; }, 0},
    };
    // Each entry that needs a current match fails with its own value and records 14.
    for (const auto &c : afterwards) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), 14);
    }
}

TEST_F(GameServiceMultiplayer, SentDataLandsInThePeersJournalsReliablyUnlessModeIsOne) {
    makeMatch();
    const char *two[] = {"G:2"};
    const char *both[] = {"G:2", "G:3"};
    const struct {
        const char **ids;
        int32_t count;
        const char *data;
        int32_t length, mode;
        tovResult result;
        int32_t error;
    } cases[] = {
        {two, 1, "abc", 3, 0, 0, 0},    {both, 2, "de", 2, 1, 0, 0}, {two, 1, "f", 1, 2, 0, 0},
        {nullptr, 0, "g", 1, -1, 0, 0}, // to all, mode -1
        {nullptr, 1, "h", 1, 0, 1, 1},  {two, 0, "h", 1, 0, 1, 1},   {two, 1, nullptr, 1, 0, 1, 1},
        {two, 1, "h", 0, 0, 1, 1},      {two, 1, "h", -4, 0, 1, 1},  {two, -1, "h", 1, 0, 1, 1},
    };
    // The valid cases send abc, de, f and g; mode 1 sends unreliably and modes 0, 2 and -1
    // reliably; the last six cases fail with 1 for null ids with a count, a zero or negative
    // count, null data, or a zero or negative length.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.data ? c.data : "null") + " " + std::to_string(c.length));
        // A case goes to the players entry when it has ids or a count, so null ids with count 1
        // reach that entry and are refused; only null ids with count 0 send to all.
        const tovResult result =
            c.ids || c.count
                ? tovIOSGameCenterSendDataToPlayers(c.ids, c.count, c.data, c.length, c.mode)
                : tovIOSGameCenterSendDataToAllPlayers(c.data, c.length, c.mode);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.error);
    }
    // Null data sent to all players is refused the same way.
    EXPECT_EQ(tovIOSGameCenterSendDataToAllPlayers(nullptr, 3, 0), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);

    auto text = [](const fake::Delivery &d) {
        // Marks each delivery with + when it was reliable and - otherwise.
        return std::string(d.data.begin(), d.data.end()) + (d.reliable ? "+" : "-");
    };
    std::vector<std::string> toG2, toG3;
    for (const auto &d : fake::peerJournal("G:2"))
        toG2.push_back(text(d));
    for (const auto &d : fake::peerJournal("G:3"))
        toG3.push_back(text(d));
    // G:2 got every send, while G:3 got only the ones sent to both and to all.
    EXPECT_EQ(toG2, (std::vector<std::string>{"abc+", "de-", "f+", "g+"}));
    EXPECT_EQ(toG3, (std::vector<std::string>{"de-", "g+"}));
    // Peers see the local player G:1 as the sender.
    EXPECT_EQ(fake::peerJournal("G:2")[0].from, "G:1");

    // A peer outside the match: the service refuses, which only the result reports.
    const char *stranger[] = {"G:9"};
    EXPECT_EQ(tovIOSGameCenterSendDataToPlayers(stranger, 1, "x", 1, 0), 1);
    // The refusal comes from the service, so GetError stays 0.
    EXPECT_EQ(tovIOSGameCenterGetError(), 0);
    EXPECT_TRUE(fake::peerJournal("G:9").empty());
}

TEST_F(GameServiceMultiplayer, ANewerMatchReplacesAndLeavesTheCurrentOne) {
    makeMatch();
    fake::Account a = signedIn();
    // The next match contains G:4 only.
    a.opponents = {"G:4"};
    fake::setAccount(a);
    makeMatch();
    EXPECT_EQ(fake::liveMatches(), 1); // the first was left and released
    ASSERT_TRUE(fake::changePlayerState("G:4", 2));
    settle();
    // Delivered once: the events are registered once, for the new match only.
    EXPECT_EQ(take(g_states), (std::vector<std::pair<std::string, int32_t>>{{"G:4", 2}}));
    // Replacing a match records no error.
    EXPECT_EQ(tovIOSGameCenterGetError(), 0);
}

TEST_F(GameServiceMultiplayer, ActivityAndAddedPlayersAreAnswered) {
    ASSERT_EQ(tovIOSGameCenterQueryPlayersActivity_wrap(Activity::callback, 3, nullptr), 0);
    // A second query while the first is pending is refused with 3.
    EXPECT_EQ(tovIOSGameCenterQueryPlayersActivity_wrap(Activity::callback, 3, nullptr), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 3);
    settle();
    auto activity = Activity::take();
    ASSERT_EQ(activity.size(), 1u);
    // The answer carries the account's activity value 7.
    EXPECT_EQ(activity[0].payload.activity, 7);
    EXPECT_EQ(activity[0].payload.error, 0);
    // The player-count argument 3 reaches the service.
    EXPECT_EQ(fake::journal().back(), "queryActivity 3");

    auto r = request(2, 4);
    int marker = 0;
    // Adding players needs a current match, so this is refused with 14.
    EXPECT_EQ(tovIOSGameCenterMatchmakerAddPlayersToMatch_wrap(&r, Added::callback, &marker), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 14);
    makeMatch();
    fake::Account a = signedIn();
    // The added player is G:5, joining the match's G:2 and G:3.
    a.opponents = {"G:5"};
    fake::setAccount(a);
    ASSERT_EQ(tovIOSGameCenterMatchmakerAddPlayersToMatch_wrap(&r, Added::callback, &marker), 0);
    settle();
    auto added = Added::take();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload.error, 0);
    // The user data given to the entry comes back with the answer.
    EXPECT_EQ(added[0].userData, &marker);
    // The match now counts three players.
    EXPECT_EQ(tovIOSGameCenterGetPlayerIDsInMatch(nullptr, 0), 3);
}

TEST_F(GameServiceMultiplayer, TheMatchmakingScreensReportHowTheyEnded) {
    const struct {
        int32_t serviceError;
        int32_t result, recorded;
    } cases[] = {{0, 0, 0}, {2, 1, 1009}, {3, 1, 1008}};
    // Service code 0 ends both screens with 0, while codes 2 and 3 return 1 and record 1009 and
    // 1008.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serviceError);
        auto r = request(2, 2);
        // Each screen consumes one scripted answer, so the service code is set again before the
        // second screen.
        fake::scriptNext("showMatchmaker", c.serviceError);
        EXPECT_EQ(tovIOSGameCenterMatchmakerHostedGUI(&r, onFoundPlayers), c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.recorded);
        fake::scriptNext("showMatchmaker", c.serviceError);
        EXPECT_EQ(tovIOSGameCenterMatchmakerGUI(&r, &kMatchCallbacks), c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.recorded);
        // A successful matchmaker screen leaves a current match; a failed one leaves none.
        EXPECT_EQ(tovIOSGameCenterMatchGetInt(0), c.result ? -1 : 0);
        // Ends any match and reads the error, so the next case starts without a match.
        tovIOSGameCenterMatchDisconnect_wrap();
        tovIOSGameCenterGetError();
        settle();
        // Only the successful hosted screen delivered found players.
        EXPECT_EQ(take(g_foundIds).size(), c.result ? 0u : 1u);
        // Callback 2 is free again either way.
        EXPECT_FALSE(tov::gameservice::isPending(TOV_GAMECENTER_CALLBACK_FIND_PLAYERS));
    }
    fake::Account out = signedIn();
    out.authenticated = false;
    fake::setAccount(out);
    auto r = request(2, 2);
    // Signed out, the screen is refused with 1001.
    EXPECT_EQ(tovIOSGameCenterMatchmakerGUI(&r, &kMatchCallbacks), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1001);
    // A null request records 1 and not 1001 even while signed out, so the argument is checked
    // before the sign-in.
    EXPECT_EQ(tovIOSGameCenterMatchmakerGUI(nullptr, &kMatchCallbacks), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
}

TEST_F(GameServiceMultiplayer, AnAcceptedInvitationEndsMatchmakingAsConfigured) {
    // Config must be initialised before the setting can be written; it is terminated at the end.
    ASSERT_EQ(tovConfigInit(), 0);
    const struct {
        const char *setting; // null: absent
        bool closesScreen, cancelsRequest;
    } cases[] = {
        {nullptr, true, false},
        {"1", true, false},
        {"2", true, true},
        {"0", false, false},
    };
    // An absent setting or 1 closes the screen only, 2 also cancels the programmatic request, and
    // 0 does neither.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "absent");
        if (c.setting) {
            ASSERT_EQ(
                tovConfigSetString("TOV", "IOSGameCenterInviteCancelsMatchmaking", c.setting, 1),
                0);
        }
        ASSERT_EQ(tovIOSGameCenterInit(), 0); // reads the setting
        // Registered anew in each case, since each case ends by clearing the handler.
        ASSERT_EQ(tovIOSGameCenterSetInviteHandler_wrap(onInvite), 0);
        // A matchmaking screen up, and a programmatic request under way.
        auto screen = heldScreen([] {
            auto hosted = request(2, 2);
            return tovIOSGameCenterMatchmakerHostedGUI(&hosted, onFoundPlayers);
        });
        // The request stays pending, so the invitation meets it.
        fake::scriptNext("findMatch", -1);
        auto r = request(2, 2);
        ASSERT_EQ(
            tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks), 0);
        // An accepted invite from G:7, not hosted, with no players.
        fake::acceptInvite("G:7", false, {});
        settle();
        EXPECT_EQ(take(g_invites).size(), 1u); // the game hears of it in every case
        // A screen closed by the invite records 1009.
        EXPECT_EQ(tovIOSGameCenterGetError(), c.closesScreen ? 1009 : 0);
        if (!c.closesScreen) {
            EXPECT_TRUE(tov::gameservice::screenShowing());
            closeHeldScreen();
        }
        // A matchmaking screen returns 1 whether the invite closed it or the test did.
        EXPECT_EQ(screen.get(), 1);
        // Neither the cancelled request nor the one still pending posted a created answer.
        EXPECT_TRUE(created().empty());
        // A cancelled request lets another one start.
        fake::scriptNext("findMatch", -1);
        // Accepted only when the invite cancelled the first request; otherwise that request still
        // runs and this one is refused.
        EXPECT_EQ(
            tovIOSGameCenterMatchmakerCreateMatch_wrap(&r, Created::callback, &kMatchCallbacks),
            c.cancelsRequest ? 0 : 1);
        tovIOSGameCenterCancelMatchmaking_wrap();
        tovIOSGameCenterSetInviteHandler_wrap(nullptr);
        tovIOSGameCenterGetError();
        fake::setScreens(true, true);
        settle();
    }
    tovConfigTerminate();
}

TEST_F(GameServiceMultiplayer, AnInvitationIsHandedOverAndKeptOnlyWhenTheGameAsks) {
    const struct { uint8_t keepInvite, keepPlayers; } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    ASSERT_EQ(tovIOSGameCenterSetInviteHandler_wrap(onInvite), 0);
    // A second registration is refused as pending, with 3.
    EXPECT_EQ(tovIOSGameCenterSetInviteHandler_wrap(onInvite), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keepInvite * 10 + c.keepPlayers);
        g_keepInvite = c.keepInvite;
        g_keepPlayers = c.keepPlayers;
        // A hosted invite from G:2 with the players G:3 and G:8.
        fake::acceptInvite("G:2", true, {"G:3", "G:8"});
        settle();
        auto invites = take(g_invites);
        ASSERT_EQ(invites.size(), 1u);
        EXPECT_EQ(invites[0].inviter, "G:2");
        EXPECT_EQ(invites[0].hosted, 1);
        ASSERT_EQ(invites[0].players.size(), 2u);
        // Only a kept invite and kept players stay live after the callback; the rest were released
        // when it returned.
        EXPECT_EQ(fake::liveInvites(), c.keepInvite);
        EXPECT_EQ(fake::livePlayers(), c.keepPlayers ? 2 : 0);
        if (c.keepPlayers) {
            // G:8 is not in the account, yet its handle still reads its id.
            EXPECT_STREQ(tovIOSGameCenterPlayerGetString(invites[0].players[1], 0), "G:8");
            tovIOSGameCenterReleasePlayers(invites[0].players.data(), 2);
        }
        if (c.keepInvite) {
            // The game releases a kept invite, here with result 0.
            EXPECT_EQ(tovIOSGameCenterReleaseInvite_wrap(invites[0].invite), 0);
        }
        EXPECT_EQ(fake::liveInvites(), 0);
        EXPECT_EQ(fake::livePlayers(), 0);
    }
    // Releasing a null invite is refused with 1.
    EXPECT_EQ(tovIOSGameCenterReleaseInvite_wrap(nullptr), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    // Without a registration nothing is handed over or kept.
    ASSERT_EQ(tovIOSGameCenterSetInviteHandler_wrap(nullptr), 0);
    fake::acceptInvite("G:2", false, {"G:3"});
    settle();
    EXPECT_TRUE(take(g_invites).empty());
    EXPECT_EQ(fake::liveInvites(), 0);
}

TEST_F(GameServiceMultiplayer, TheInvitationScreenReturnsOneOnlyWhenAMatchWasMade) {
    void *invite = nullptr;
    // The invite is kept so the screens below can use it.
    g_keepInvite = 1;
    ASSERT_EQ(tovIOSGameCenterSetInviteHandler_wrap(onInvite), 0);
    fake::acceptInvite("G:2", false, {});
    settle();
    auto invites = take(g_invites);
    ASSERT_EQ(invites.size(), 1u);
    invite = invites[0].invite;

    // Unlike the other entries, this one returns 0 on failure; a null invite or null callbacks
    // record 1.
    EXPECT_EQ(tovIOSGameCenterInviteAcceptGUI(nullptr, &kMatchCallbacks), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    EXPECT_EQ(tovIOSGameCenterInviteAcceptGUI(invite, nullptr), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);

    // Another screen held open makes the invitation screen fail with 1015.
    auto other = heldScreen([] { return tovIOSGameCenterAchievementsShowGUI(); });
    EXPECT_EQ(tovIOSGameCenterInviteAcceptGUI(invite, &kMatchCallbacks), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1015);
    closeHeldScreen();
    EXPECT_EQ(other.get(), 0);
    fake::setScreens(true, true);

    // Service code 2 maps to 1009, and the screen returns without a match.
    fake::scriptNext("showInvite", 2);
    EXPECT_EQ(tovIOSGameCenterInviteAcceptGUI(invite, &kMatchCallbacks), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1009);
    // Unscripted, the screen makes a match and returns 1.
    EXPECT_EQ(tovIOSGameCenterInviteAcceptGUI(invite, &kMatchCallbacks), 1);
    // The match is current and its events reach the game.
    EXPECT_EQ(tovIOSGameCenterGetPlayerIDsInMatch(nullptr, 0), 1);
    ASSERT_TRUE(fake::changePlayerState("G:2", 1));
    settle();
    EXPECT_EQ(take(g_states), (std::vector<std::pair<std::string, int32_t>>{{"G:2", 1}}));
    EXPECT_EQ(tovIOSGameCenterReleaseInvite_wrap(invite), 0);
}

TEST_F(GameServiceMultiplayer, TheScreensTurnWithTheSurfacesOrientationLock) {
    g_keepInvite = 1;
    ASSERT_EQ(tovIOSGameCenterSetInviteHandler_wrap(onInvite), 0);
    fake::acceptInvite("G:2", false, {});
    settle();
    void *invite = take(g_invites).at(0).invite;
    // Four screens, each shown once for every lock.
    const std::pair<const char *, std::function<int32_t()>> screens[] = {
        {"leaderboard", [] { return tovIOSGameCenterLeaderboardShowGUI("weekly", 1); }},
        {"achievements", [] { return tovIOSGameCenterAchievementsShowGUI(); }},
        {"matchmaker",
         [] {
             auto r = request(2, 2);
             return tovIOSGameCenterMatchmakerGUI(&r, &kMatchCallbacks);
         }},
        {"invitation",
         [invite] { return tovIOSGameCenterInviteAcceptGUI(invite, &kMatchCallbacks); }},
    };
    // Masks of bit 1 << orientation: 1 portrait, 2 upside down, 3 and 4 landscape right and left.
    // Each lock answers differently from the one before, so that every screen is seen to ask.
    const struct {
        int32_t lock;
        uint32_t supported, turnsTo;
    } locks[] = {{1, 6, 6}, {2, 24, 24}, {3, 2, 2}, {4, 8, 8}, {0, 30, 30}};
    // Lock 1 allows portrait and upside down, 6 = 2 | 4; lock 2 allows both landscapes, 24 = 8 |
    // 16; lock 3 allows portrait alone, 2; lock 4 allows landscape right alone, 8; lock 0 allows
    // all four, 30.
    for (const auto &l : locks)
        for (const auto &[name, show] : screens) {
            SCOPED_TRACE(std::string(name) + " with lock " + std::to_string(l.lock));
            ASSERT_EQ(tovSurfaceSetInt(TOV_SURFACE_ORIENTATION_LOCK, l.lock), TOV_RESULT_SUCCESS);
            // The screens are not held, so each call returns once shown; its result is not
            // checked.
            show();
            const auto shown = fake::shownOrientation();
            EXPECT_EQ(shown.supported, l.supported);
            EXPECT_EQ(shown.turnsTo, l.turnsTo);
            EXPECT_TRUE(shown.turns);
            // Lets the answers of the screen just shown arrive before the next screen.
            settle();
        }
    tovSurfaceSetInt(TOV_SURFACE_ORIENTATION_LOCK, 0);
    EXPECT_EQ(tovIOSGameCenterReleaseInvite_wrap(invite), 0);
}

TEST_F(GameServiceMultiplayer, AVoiceChannelOverTheMatch) {
    // Allowed for the signed-in account; turning voiceChatAllowed off at the end makes this 0.
    EXPECT_EQ(tovGameCentreVoiceChatIsAllowed_wrap(), 1);
    // Without a match no channel opens: the result is null and the error 14.
    EXPECT_EQ(tovIOSGameCenterVoiceChatOpenChannel_wrap("team"), nullptr);
    EXPECT_EQ(tovIOSGameCenterGetError(), 14);
    makeMatch();
    // An empty channel name is refused with 1.
    EXPECT_EQ(tovIOSGameCenterVoiceChatOpenChannel_wrap(""), nullptr);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    // Service code 1 maps to 6.
    fake::scriptNext("voiceChat", 1);
    EXPECT_EQ(tovIOSGameCenterVoiceChatOpenChannel_wrap("team"), nullptr);
    EXPECT_EQ(tovIOSGameCenterGetError(), 6);

    // This handler receives the voice player state checked at the end.
    ASSERT_EQ(tovIOSGameCenterSetVoiceChatUpdateHandler(onVoiceState), 0);
    tovIOSGameCenterVoiceChat *chat = tovIOSGameCenterVoiceChatOpenChannel_wrap("team");
    ASSERT_NE(chat, nullptr);
    // A new channel starts stopped.
    EXPECT_EQ(tovIOSGameCenterVoiceChatGetInt_wrap(chat, TOV_GAMECENTER_VOICE_CHAT_STARTED), 0);

    // Starting and stopping reach the service only when the flag changes.
    const int32_t started[] = {1, 5, 0, 0, 1};
    // Any nonzero value counts as started: 1 starts, 5 keeps it running, 0 stops, 0 again does
    // nothing and 1 starts again, giving two starts and one stop.
    for (int32_t value : started)
        EXPECT_EQ(tovIOSGameCenterVoiceChatSetInt_wrap(chat, 0, value), 0);
    int32_t starts = 0, stops = 0;
    for (const auto &line : fake::journal()) {
        starts += line == "voiceStart team";
        stops += line == "voiceStop team";
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(tovIOSGameCenterVoiceChatGetInt_wrap(chat, 0), 1);

    // 255 becomes the full volume 1.0 at the service, and 0.5 set there reads back as 127, cut
    // from 127.5.
    EXPECT_EQ(tovIOSGameCenterVoiceChatSetInt_wrap(chat, TOV_GAMECENTER_VOICE_CHAT_VOLUME, 255), 0);
    fake::VoiceState state;
    ASSERT_TRUE(fake::voiceState("team", &state));
    EXPECT_EQ(state.volume, 1.0f);
    ASSERT_TRUE(fake::setVoiceVolume("team", 0.5f));
    EXPECT_EQ(tovIOSGameCenterVoiceChatGetInt_wrap(chat, TOV_GAMECENTER_VOICE_CHAT_VOLUME), 127);
    // Any nonzero active value reads back as 1.
    EXPECT_EQ(tovIOSGameCenterVoiceChatSetInt_wrap(chat, TOV_GAMECENTER_VOICE_CHAT_ACTIVE, 9), 0);
    EXPECT_EQ(tovIOSGameCenterVoiceChatGetInt_wrap(chat, TOV_GAMECENTER_VOICE_CHAT_ACTIVE), 1);
    // Muting G:2 puts it on the service's muted list.
    EXPECT_EQ(tovIOSGameCenterVoiceChatSetMute_wrap(chat, "G:2", 1), 0);
    ASSERT_TRUE(fake::voiceState("team", &state));
    EXPECT_EQ(state.muted, std::vector<std::string>{"G:2"});

    const struct {
        const char *call;
        std::function<int32_t()> run;
        int32_t result;
    } bad[] = {
        {"GetInt null", [] { return tovIOSGameCenterVoiceChatGetInt_wrap(nullptr, 0); }, 0},
        {"GetInt 3", [&] { return tovIOSGameCenterVoiceChatGetInt_wrap(chat, 3); }, -1},
        {"SetInt null", [] { return tovIOSGameCenterVoiceChatSetInt_wrap(nullptr, 2, 1); }, 1},
        {"SetInt 3", [&] { return tovIOSGameCenterVoiceChatSetInt_wrap(chat, 3, 1); }, 1},
        {"SetMute null handle",
         [] { return tovIOSGameCenterVoiceChatSetMute_wrap(nullptr, "a", 1); }, 1},
        {"SetMute null id", [&] { return tovIOSGameCenterVoiceChatSetMute_wrap(chat, nullptr, 1); },
         1},
        {"Close null", [] { return tovIOSGameCenterVoiceChatCloseChannel_wrap(nullptr); }, 1},
    };
    // A null handle, a null id and property 3 all record 1; a null GetInt reads 0, property 3
    // reads -1, and the other calls return 1.
    for (const auto &c : bad) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    }

    // State 4 for G:3 reaches the handler unchanged.
    ASSERT_TRUE(fake::changeVoicePlayerState("team", "G:3", 4));
    settle();
    EXPECT_EQ(take(g_voiceStates), (std::vector<std::pair<std::string, int32_t>>{{"G:3", 4}}));
    EXPECT_EQ(tovIOSGameCenterVoiceChatCloseChannel_wrap(chat), 0);
    // Closing the channel released it.
    EXPECT_EQ(fake::liveVoiceChats(), 0);
    fake::Account a = signedIn();
    a.voiceChatAllowed = false;
    fake::setAccount(a);
    EXPECT_EQ(tovGameCentreVoiceChatIsAllowed_wrap(), 0);
}

} // namespace
