// The game service extension over the service stand-in: the rule of one pending request per
// callback, sign-in with and without keep, the local player's properties, friends, players,
// leaderboards and scores, achievements, screens and the service's error codes.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device/device_facts.h"
#include "extensions/gameservice/gameservice.h"
#include "host/gameservice/gameservice.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace service = tov::host::gameservice;
namespace fake = tov::host::gameservice::fake;
using Errors = tovtest::Recorder<tovIOSGameCenterErrorInfo>;
// The recorder's callback, used wherever a test only needs the error code posted to the game.
const tovIOSGameCenterCallback kOnError = Errors::callback;

// What deeper payloads held while the game's callback ran.
std::mutex g_mutex;
// Filled by the callbacks below under the mutex, because answers arrive through the runtime while
// the test thread reads them with take.
std::vector<std::string> g_texts;
std::vector<int32_t> g_numbers;
std::vector<void *> g_players;

// Appends one answer's texts and numbers, copied from the payload during the callback so the test
// checks what the payload held at that time.
void keep(std::vector<std::string> texts, std::vector<int32_t> numbers) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_texts.insert(g_texts.end(), texts.begin(), texts.end());
    g_numbers.insert(g_numbers.end(), numbers.begin(), numbers.end());
}

// Keeps the player handles themselves rather than copies of their fields, because the test reads
// and releases those handles after the callback has returned.
int32_t onPlayers(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterPlayerInfo *>(payload);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_numbers.push_back(r.count);
    g_numbers.push_back(r.error);
    for (int32_t i = 0; i < r.count; ++i)
        g_players.push_back(r.players[i]);
    return 0;
}

int32_t onCategories(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterLoadCategoriesResult *>(payload);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < r.count; ++i) {
        texts.emplace_back(r.categories[i]);
        texts.emplace_back(r.titles[i]);
    }
    keep(texts, {r.count, r.error});
    return 0;
}

int32_t onScores(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterLoadScoresResult *>(payload);
    std::vector<std::string> texts;
    // Count, error and the payload's zero field lead the list, followed by three numbers per
    // score.
    std::vector<int32_t> numbers{r.count, r.error, static_cast<int32_t>(r.zero)};
    for (int32_t i = 0; i < r.count; ++i) {
        const tovIOSGameCenterScore &s = r.scores[i];
        texts.insert(texts.end(), {s.playerID, s.category, s.formattedValue});
        // The date is stored as an offset so it fits an int32_t; a date of 1700000042.9 becomes 42
        // after the cast.
        numbers.insert(numbers.end(), {static_cast<int32_t>(s.date - 1700000000),
                                       static_cast<int32_t>(s.value), s.rank});
    }
    keep(texts, numbers);
    return 0;
}

int32_t onAchievements(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterLoadAchievementsResult *>(payload);
    std::vector<std::string> texts;
    std::vector<int32_t> numbers{r.count, r.error};
    for (int32_t i = 0; i < r.count; ++i) {
        texts.emplace_back(r.achievements[i].identifier);
        numbers.push_back(r.achievements[i].percentComplete);
    }
    keep(texts, numbers);
    return 0;
}

int32_t onDescriptions(void *payload, void *) {
    const auto &r = *static_cast<tovIOSGameCenterLoadAchievementInfoResult *>(payload);
    std::vector<std::string> texts;
    std::vector<int32_t> numbers{r.count, r.error};
    for (int32_t i = 0; i < r.count; ++i) {
        const tovIOSGameCenterAchievementInfo &e = r.achievements[i];
        texts.insert(texts.end(),
                     {e.identifier, e.title, e.achievedDescription, e.unachievedDescription});
        numbers.push_back(e.maxPoints);
    }
    keep(texts, numbers);
    return 0;
}

// Swaps a record out under the mutex, leaving it empty for the next answer.
template <typename T> std::vector<T> take(std::vector<T> &list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<T> result;
    result.swap(list);
    return result;
}

// A signed-in account whose friends are G:2, G:3 and G:5; G:4 is a known player but not a friend,
// which the friend and player tests rely on.
fake::Account signedIn() {
    fake::Account a;
    a.authenticated = true;
    a.playerId = "G:1";
    a.alias = "Ada";
    a.players = {
        {"G:2", "Bob", true}, {"G:3", "Cy", true}, {"G:4", "Di", false}, {"G:5", "Ed", true}};
    return a;
}

class GameServiceExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        // Drops posted errors and recorded payloads left by an earlier test before the extension
        // is registered.
        Errors::take();
        take(g_texts);
        take(g_numbers);
        take(g_players);
        tovIOSGameCenterRegisterExt();
        // lookUp fills this entry table and runs the extension's init, so each test starts with an
        // initialised extension.
        tovWord table[tov::gameservice::kEntryCount];
        ASSERT_TRUE(lookUp("tovIOSGameCenter", table)); // runs init
        // Every test starts signed in as G:1 unless it replaces the account.
        fake::setAccount(signedIn());
    }
    void TearDown() override {
        drainUi();
        tovDeviceYield(0);
        // Restores the default device facts that the availability test overrides.
        tov::device::setDeviceFacts(nullptr);
        BridgeRuntime::TearDown();
        fake::reset();
    }
    // Lets the service's answers arrive and the game's callbacks run.
    void settle() {
        drainUi();
        tovDeviceYield(0);
    }
    // Returns the error code of each callback posted since the last call, in posting order; an
    // empty list means nothing reached the game.
    std::vector<int32_t> errorsPosted() {
        settle();
        std::vector<int32_t> codes;
        for (const auto &e : Errors::take())
            codes.push_back(e.payload.error);
        return codes;
    }
};

TEST_F(GameServiceExt, ServiceErrorsMapToTheExtensionsCodes) {
    // Indexed by the service's error code: for example, code 3 maps to 1008 and code 8 to 1011,
    // while codes 0, 1, 11, 12 and 16 all fall back to 6.
    const int32_t expected[] = {6,    6,    1009, 1008, 1010, 1003, 1001, 1002, 1011,
                                1012, 1013, 6,    6,    1014, 1004, 1000, 6};
    for (int32_t code = 0; code < 17; ++code)
        EXPECT_EQ(tov::gameservice::mapServiceError(code), expected[code]) << code;
    // A code outside the table also falls back to 6.
    EXPECT_EQ(tov::gameservice::mapServiceError(-5), 6);
}

TEST_F(GameServiceExt, OneRequestPerCallbackIdAndANullCallbackCancelsIt) {
    fake::scriptNext("loadFriends", -1); // the first request is never answered
    const struct {
        tovIOSGameCenterCallback callback;
        tovResult result;
        int32_t error;
    } steps[] = {
        {kOnError, 0, 0}, // idle: registered and started
        {kOnError, 1, 3}, // pending
        {nullptr, 0, 0},  // pending: cancelled
        {nullptr, 1, 1},  // idle: nothing to cancel
        {kOnError, 0, 0}, // idle again: a new request, answered
    };
    // Each step checks both the result and the recorded error, since a refused call reports its
    // reason only through GetError: 3 for an id already pending and 1 for cancelling an idle one.
    for (const auto &step : steps) {
        EXPECT_EQ(tovIOSGameCenterLoadFriends_wrap(step.callback, nullptr), step.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), step.error);
    }
    // The cancelled request posts nothing, so only the final request's 0 arrives.
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    // Answered and one-shot: the id is idle again.
    EXPECT_EQ(tovIOSGameCenterLoadFriends_wrap(nullptr, nullptr), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
}

TEST_F(GameServiceExt, WithKeepEveryChangeOfTheSignInReachesTheGame) {
    fake::Account a;
    a.signInScreen = true;
    fake::setAccount(a);
    int marker = 0;
    // Keep is 1, so this one request stays registered and posts on every sign-in change instead of
    // once.
    ASSERT_EQ(tovIOSGameCenterAuthenticate_wrap(kOnError, &marker, 1), 0);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0}); // the sign-in screen was handed over
    fake::changeSignIn(true);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    EXPECT_EQ(tovIOSGameCenterGetInt(TOV_GAMECENTER_LOCAL_PLAYER_IS_AUTHENTICATED), 1);
    fake::changeSignIn(false);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    EXPECT_EQ(tovIOSGameCenterGetInt(TOV_GAMECENTER_LOCAL_PLAYER_IS_AUTHENTICATED), 0);
    // While a kept request is registered, a second one is refused as pending with 3.
    EXPECT_EQ(tovIOSGameCenterAuthenticate_wrap(kOnError, nullptr, 1), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 3);

    // Cancelled, then without keep: one answer only.
    ASSERT_EQ(tovIOSGameCenterAuthenticate_wrap(nullptr, nullptr, 0), 0);
    // Service code 3 on the new handler maps to 1008, which is both posted and recorded.
    fake::scriptNext("setAuthenticateHandler", 3);
    ASSERT_EQ(tovIOSGameCenterAuthenticate_wrap(kOnError, nullptr, 0), 0);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{1008});
    EXPECT_EQ(tovIOSGameCenterGetError(), 1008);
    fake::changeSignIn(true);
    // Without keep, the request ended with its one answer, so a later sign-in change posts
    // nothing.
    EXPECT_TRUE(errorsPosted().empty());
}

TEST_F(GameServiceExt, EntriesNeedingASignedInPlayerFailWith1001) {
    // The same account signed out, so each listed entry meets the sign-in check.
    fake::Account out = signedIn();
    out.authenticated = false;
    fake::setAccount(out);
    char buffer[256];
    char *buffers[] = {buffer};
    const struct {
        const char *entry;
        std::function<int64_t()> call;
        int64_t result;
    } cases[] = {
        {"GetInt 3", [] { return tovIOSGameCenterGetInt(3); }, -1},
        {"GetString 1", [] { return int64_t{*tovIOSGameCenterGetString(1)}; }, 0},
        {"LoadFriends", [] { return tovIOSGameCenterLoadFriends_wrap(kOnError, nullptr); }, 1},
        {"GetFriendIDs", [&] { return tovIOSGameCenterGetFriendIDs(buffers, 1); }, -1},
        {"CreateLeaderboard",
         [] { return int64_t{tovIOSGameCenterCreateLeaderboard(nullptr, 0) != nullptr}; }, 0},
        {"LoadScores", [] { return tovIOSGameCenterLeaderboardLoadScores(nullptr, onScores); }, 1},
        {"ReportScore", [] { return tovIOSGameCenterReportScore(5, "c", kOnError); }, 1},
        {"LoadAchievementInfo", [] { return tovIOSGameCenterLoadAchievementInfo(onDescriptions); },
         1},
        {"LoadAchievements", [] { return tovIOSGameCenterLoadAchievements(onAchievements); }, 1},
        {"AchievementsReset", [] { return tovIOSGameCenterAchievementsReset(); }, 1},
        {"ReportAchievement", [] { return tovIOSGameCenterReportAchievement("a", 5, kOnError); },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        // Each entry fails with its own value: -1 for integer and count reads, an empty string, a
        // null leaderboard, and 1 for requests; all of them record 1001.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(tovIOSGameCenterGetError(), 1001);
    }
    EXPECT_EQ(tovIOSGameCenterGetInt(0), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 0); // the one property asked without the check
    // None of the refused requests posted anything to the game.
    EXPECT_TRUE(errorsPosted().empty());
}

TEST_F(GameServiceExt, TheLocalPlayersPropertiesAndFriends) {
    EXPECT_STREQ(tovIOSGameCenterGetString(TOV_GAMECENTER_LOCAL_PLAYER_ID), "G:1");
    EXPECT_STREQ(tovIOSGameCenterGetString(TOV_GAMECENTER_LOCAL_PLAYER_ALIAS), "Ada");
    // An unknown property reads as an empty string and records 1.
    EXPECT_STREQ(tovIOSGameCenterGetString(9), "");
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    EXPECT_EQ(tovIOSGameCenterGetInt(TOV_GAMECENTER_LOCAL_PLAYER_IS_UNDERAGE), 0);
    // GetInt refuses property 1 with -1 and error 1.
    EXPECT_EQ(tovIOSGameCenterGetInt(1), -1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);

    char a[256], b[256];
    char *buffers[] = {a, b};
    // Before any load, the friend list is refused with 1007.
    EXPECT_EQ(tovIOSGameCenterGetFriendIDs(buffers, 2), -1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1007);
    ASSERT_EQ(tovIOSGameCenterLoadFriends_wrap(kOnError, nullptr), 0);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    EXPECT_EQ(tovIOSGameCenterGetInt(TOV_GAMECENTER_LOCAL_PLAYER_FRIENDS_LOADED), 1);
    // Returns the full friend count, 3 for G:2, G:3 and G:5, though only the two given buffers are
    // filled, in list order.
    EXPECT_EQ(tovIOSGameCenterGetFriendIDs(buffers, 2), 3);
    EXPECT_STREQ(a, "G:2");
    EXPECT_STREQ(b, "G:3");
    // With no buffers the call still returns the count, so the count can be asked for before any
    // buffers exist.
    EXPECT_EQ(tovIOSGameCenterGetFriendIDs(nullptr, 0), 3);

    // A failed load forgets the friends.
    fake::scriptNext("loadFriends", 3);
    ASSERT_EQ(tovIOSGameCenterLoadFriends_wrap(kOnError, nullptr), 0);
    // Service code 3 posts 1008.
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{1008});
    EXPECT_EQ(tovIOSGameCenterGetInt(TOV_GAMECENTER_LOCAL_PLAYER_FRIENDS_LOADED), 0);
}

TEST_F(GameServiceExt, PlayersAreKeptForTheGameUntilReleased) {
    const char *ids[] = {"G:2", "G:4"};
    // G:2 is a friend and G:4 is not, so the IS_FRIEND reads below differ.
    ASSERT_EQ(tovIOSGameCenterGetPlayers_wrap(ids, 2, onPlayers), 0);
    settle();
    // Count 2 and error 0, as the callback recorded them.
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{2, 0}));
    auto players = take(g_players);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_STREQ(tovIOSGameCenterPlayerGetString(players[0], TOV_GAMECENTER_PLAYER_ID), "G:2");
    EXPECT_STREQ(tovIOSGameCenterPlayerGetString(players[1], TOV_GAMECENTER_PLAYER_ALIAS), "Di");
    EXPECT_EQ(tovIOSGameCenterPlayerGetInt(players[0], TOV_GAMECENTER_PLAYER_IS_FRIEND), 1);
    EXPECT_EQ(tovIOSGameCenterPlayerGetInt(players[1], TOV_GAMECENTER_PLAYER_IS_FRIEND), 0);
    // Player property 2 is refused with a null string and error 1.
    EXPECT_EQ(tovIOSGameCenterPlayerGetString(players[0], 2), nullptr);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    EXPECT_EQ(fake::livePlayers(), 2);
    // Release skips the null entry and frees the two handles, leaving no live players.
    void *withNull[] = {players[0], nullptr, players[1]};
    tovIOSGameCenterReleasePlayers(withNull, 3);
    EXPECT_EQ(fake::livePlayers(), 0);

    const char *unknown[] = {"G:99"};
    ASSERT_EQ(tovIOSGameCenterGetPlayers_wrap(unknown, 1, onPlayers), 0);
    settle();
    // An unknown id yields no players and error 1011.
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{0, 1011}));
    // A zero count is refused at once with error 1.
    EXPECT_EQ(tovIOSGameCenterGetPlayers_wrap(ids, 0, onPlayers), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
}

TEST_F(GameServiceExt, LeaderboardPropertiesReadBackAndRefuseBadValues) {
    void *board = tovIOSGameCenterCreateLeaderboard(nullptr, 0);
    ASSERT_NE(board, nullptr);
    const struct {
        int32_t property, value;
        tovResult set;
        int32_t read;
    } cases[] = {
        {1, 1, 0, 1}, {1, 0, 0, 0}, {1, 2, 1, 0}, {2, 5, 0, 5}, {3, 25, 0, 25},
        {4, 0, 0, 0}, {4, 1, 0, 1}, {4, 2, 0, 2}, {4, 3, 1, 2}, {4, -1, 1, 2},
    };
    // Property 1 takes only 0 or 1, properties 2 and 3 took 5 and 25 unchanged, and property 4
    // takes 0 to 2; a refused set returns 1, records 1 and keeps the earlier value, so property 4
    // still reads 2 after 3 and -1.
    for (const auto &c : cases) {
        // Traced as property times 100 plus value, so 403 is property 4 set to 3.
        SCOPED_TRACE(c.property * 100 + c.value);
        EXPECT_EQ(tovIOSGameCenterLeaderboardSetInt(board, c.property, c.value), c.set);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.set ? 1 : 0);
        EXPECT_EQ(tovIOSGameCenterLeaderboardGetInt(board, c.property), c.read);
    }
    EXPECT_EQ(tovIOSGameCenterLeaderboardGetInt(board, 0), 0);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    EXPECT_EQ(tovIOSGameCenterLeaderboardSetString(board, 0, "weekly"), 0);
    EXPECT_STREQ(tovIOSGameCenterLeaderboardGetString(board, 0), "weekly");
    EXPECT_EQ(tovIOSGameCenterLeaderboardSetString(board, 5, "x"), 1); // the title is read-only
    // A null text clears the string, which then reads as empty.
    EXPECT_EQ(tovIOSGameCenterLeaderboardSetString(board, 0, nullptr), 0);
    EXPECT_STREQ(tovIOSGameCenterLeaderboardGetString(board, 0), "");
    EXPECT_EQ(tovIOSGameCenterLeaderboardRelease(board), 0);
    // Releasing null is refused with 1.
    EXPECT_EQ(tovIOSGameCenterLeaderboardRelease(nullptr), 1);
    // A null board reads 1 here, with error 1.
    EXPECT_EQ(tovIOSGameCenterLeaderboardGetInt(nullptr, 2), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
}

TEST_F(GameServiceExt, ScoresArriveInFixedEntriesWithLongTextsCut) {
    fake::Account a = signedIn();
    const std::string longId(300, 'p');
    // Two scores: one with a 300-character id in weekly and one in daily; only the weekly one
    // matches the category the board is given below.
    a.scores = {{longId, "weekly", 1700000042.9, 1234, "1,234", 1},
                {"G:2", "daily", 1700000000, 5, "5", 9}};
    fake::setAccount(a);
    void *board = tovIOSGameCenterCreateLeaderboard(nullptr, 0);
    ASSERT_EQ(tovIOSGameCenterLeaderboardSetString(board, 0, "weekly"), 0);
    ASSERT_EQ(tovIOSGameCenterLeaderboardLoadScores(board, onScores), 0);
    // A second load on the same board while the first is pending is refused with 3.
    EXPECT_EQ(tovIOSGameCenterLeaderboardLoadScores(board, onScores), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 3);
    settle();
    // The id is cut to 255 characters, and the daily score is absent.
    EXPECT_EQ(take(g_texts), (std::vector<std::string>{std::string(255, 'p'), "weekly", "1,234"}));
    // Count 1, error 0, zero field 0, date offset 42 from 1700000042.9, value 1234 and rank 1.
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{1, 0, 0, 42, 1234, 1}));

    ASSERT_EQ(tovIOSGameCenterReportScore(77, "weekly", kOnError), 0);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    // The score and its category reach the service as given.
    EXPECT_EQ(fake::journal().back(), "reportScore weekly 77");
    // A null category is refused with 1.
    EXPECT_EQ(tovIOSGameCenterReportScore(77, nullptr, kOnError), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);
    tovIOSGameCenterLeaderboardRelease(board);
}

TEST_F(GameServiceExt, CategoriesAreCutToTheShorterList) {
    fake::Account a = signedIn();
    // Three categories but only two titles, so only two pairs are delivered.
    a.categories = {"c1", "c2", "c3"};
    a.titles = {"Daily", "Weekly"};
    fake::setAccount(a);
    ASSERT_EQ(tovIOSGameCenterLeaderboardLoadCategories_wrap(onCategories), 0);
    settle();
    EXPECT_EQ(take(g_texts), (std::vector<std::string>{"c1", "Daily", "c2", "Weekly"}));
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{2, 0}));
    // Service code 15 maps to 1000: the answer has no categories, and the error is also recorded.
    fake::scriptNext("loadCategories", 15);
    ASSERT_EQ(tovIOSGameCenterLeaderboardLoadCategories_wrap(onCategories), 0);
    settle();
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{0, 1000}));
    EXPECT_EQ(tovIOSGameCenterGetError(), 1000);
}

TEST_F(GameServiceExt, AchievementsAreReportedLoadedDescribedAndReset) {
    fake::Account a = signedIn();
    a.achievements = {{"first", 33.9}};
    a.descriptions = {{"first", "First!", "Done it", "Do it", 10}};
    fake::setAccount(a);
    // Reporting a new achievement adds it to the account, so the load below returns both
    // achievements.
    ASSERT_EQ(tovIOSGameCenterReportAchievement("second", 100, kOnError), 0);
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{0});
    ASSERT_EQ(tovIOSGameCenterLoadAchievements(onAchievements), 0);
    settle();
    EXPECT_EQ(take(g_texts), (std::vector<std::string>{"first", "second"}));
    // Count 2, error 0, then the percentages 33, cut from 33.9, and 100.
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{2, 0, 33, 100}));
    ASSERT_EQ(tovIOSGameCenterLoadAchievementInfo(onDescriptions), 0);
    settle();
    EXPECT_EQ(take(g_texts), (std::vector<std::string>{"first", "First!", "Done it", "Do it"}));
    EXPECT_EQ(take(g_numbers), (std::vector<int32_t>{1, 0, 10}));

    // Errors of these answers are not recorded.
    fake::scriptNext("reportAchievement", 4);
    ASSERT_EQ(tovIOSGameCenterReportAchievement("x", 1, kOnError), 0);
    // Service code 4 posts 1010.
    EXPECT_EQ(errorsPosted(), std::vector<int32_t>{1010});
    EXPECT_EQ(tovIOSGameCenterGetError(), 0);

    EXPECT_EQ(tovIOSGameCenterAchievementsReset(), 0);
    settle();
    // Reset empties the account's achievements.
    EXPECT_TRUE(fake::account().achievements.empty());
    EXPECT_TRUE(errorsPosted().empty()); // no callback for a reset
}

TEST_F(GameServiceExt, AScreenBlocksItsCallerAndASecondOneIsRefused) {
    EXPECT_EQ(tovIOSGameCenterAchievementsShowGUI(), 0); // dismissed at once
    // A null leaderboard category is refused with 1.
    EXPECT_EQ(tovIOSGameCenterLeaderboardShowGUI(nullptr, 0), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1);

    // Holds the next screen open, so the first caller blocks on its own thread.
    fake::setScreens(true, false);
    auto first = std::async(std::launch::async,
                            [] { return tovIOSGameCenterLeaderboardShowGUI("weekly", 1); });
    // Waits until the extension has claimed the screen, so the second call below meets it.
    while (!tov::gameservice::screenShowing())
        std::this_thread::yield();
    // A second screen while one is showing is refused with 1015.
    EXPECT_EQ(tovIOSGameCenterAchievementsShowGUI(), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 1015);
    while (!fake::closeScreen()) // the screen may still be on its way up
        std::this_thread::yield();
    EXPECT_EQ(first.get(), 0);
    // The journal records the category, and time scope 1 appears as week.
    EXPECT_EQ(fake::journal().back(), "showLeaderboard weekly week");

    fake::setScreens(false, true);
    EXPECT_EQ(tovIOSGameCenterAchievementsShowGUI(), 1);
    EXPECT_EQ(tovIOSGameCenterGetError(), 6);
    EXPECT_FALSE(tov::gameservice::screenShowing());
}

TEST_F(GameServiceExt, TheServiceIsUnavailableOnOldSystemsAndModels) {
    const struct {
        const char *model;
        uint32_t version;
        int32_t init;
    } cases[] = {
        {"x86_64", 9u << 16, 0}, {"iPod2,1", 9u << 16, 1},      {"iPhone1,2", 9u << 16, 1},
        {"x86_64", 4u << 16, 1}, {"x86_64", (4u << 16) | 1, 0},
    };
    // A model in the refused list fails whatever its version, and a version of exactly 4 << 16
    // fails while (4 << 16) | 1 passes; a failed init returns 1 and records 7.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        tov::device::DeviceFacts facts = tov::device::defaultDeviceFacts();
        facts.model = c.model;
        facts.osVersion = c.version;
        tov::device::setDeviceFacts(&facts);
        EXPECT_EQ(tovIOSGameCenterInit(), c.init);
        EXPECT_EQ(tovIOSGameCenterGetError(), c.init ? 7 : 0);
        // Each case restores the default facts before the next one is set.
        tov::device::setDeviceFacts(nullptr);
    }
}

} // namespace
