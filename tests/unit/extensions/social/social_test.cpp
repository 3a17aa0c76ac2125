// The social network extension's session and dialogs over the stand-in service: what reaches
// the service, the callbacks each outcome gives, and the objects' lifetimes.
#include <cstring>
#include <string>

#include "callbacks/callbacks.h"
#include "unit/extensions/social/social_fixture.h"

namespace {

using namespace socialtest;
using Strings = std::vector<std::string>;

// Restarting the extension system and reading the configuration runs the start-up list again, so
// the table under "tovfacebook" is registered afresh. Four slots are spot-checked against their
// functions. A lookup under a differently capitalised name, with a buffer one slot larger than the
// table, is expected to find nothing.
TEST_F(SocialExt, TheStartUpListRegistersTheWholeTable) {
    tovExtTerminate();
    ASSERT_EQ(tovExtInit(), 0);
    tovExtReadConfig();
    tovWord table[TOV_FB_TABLE_SIZE] = {};
    ASSERT_TRUE(lookUp("tovfacebook", table));
    EXPECT_EQ(table[2], reinterpret_cast<tovWord>(tovFBInit));
    EXPECT_EQ(table[19], reinterpret_cast<tovWord>(tovFBDialog_DidNotCompleteWithUrl));
    EXPECT_EQ(table[38], reinterpret_cast<tovWord>(tovFBSLComposeViewController_IsAvailable));
    EXPECT_EQ(table[48], reinterpret_cast<tovWord>(tovFBRequest_WithURL));
    tovWord tooLong[TOV_FB_TABLE_SIZE + 1];
    EXPECT_FALSE(lookUp("tovFacebook", tooLong));
}

TEST_F(SocialExt, InitReportsTheInstallAndNeedsAnAppId) {
    tovFBSession *session = tovFBInit("123");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(calls("publishInstall").size(), 1u);
    EXPECT_EQ(calls("publishInstall")[0].target, "123");
    EXPECT_EQ(tovFBSession_AccessToken(session), nullptr); // before any login
    EXPECT_EQ(tovFBSession_LoggedIn(session), 0);
    // A null app id gives no session and leaves error 1 behind, which the next line reads.
    EXPECT_EQ(tovFBInit(nullptr), nullptr);
    EXPECT_EQ(tovFacebookGetError(), 1);
    EXPECT_EQ(tovFBTerminate(session), 0);
}

TEST_F(SocialExt, LoginAsksForThePermissionsAndBehaviourGiven) {
    const char *two[] = {"public_profile", "user_friends"};
    // Each row pairs a login request with what the service should receive. A null list, or a
    // negative count, asks for "email". A list with count 0 asks for nothing. A count of 1 takes
    // only the first entry. Behaviours 0 to 3 pass through unchanged, while 4 and -1 arrive as 0.
    const struct {
        const char **permissions;
        int32_t count;
        int32_t behaviour;
        Strings asked;
        int32_t behaviourPassed;
    } cases[] = {
        {nullptr, 0, 0, {"email"}, 0}, {two, 0, 1, {}, 1},
        {two, -1, 2, {"email"}, 2},    {two, 2, 3, {"public_profile", "user_friends"}, 3},
        {nullptr, 5, 4, {"email"}, 0}, {two, 1, -1, {"public_profile"}, 0},
    };
    tovFBSession *session = tovFBInit("123");
    // One session is reused for every row, so each row checks only the newest openSession entry in
    // the journal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(
            tovFBSession_Login(session, nullptr, nullptr, c.permissions, c.count, c.behaviour), 0);
        settle();
        const auto opened = calls("openSession");
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back().list, c.asked);
        EXPECT_EQ(opened.back().number, c.behaviourPassed);
    }
    tovFBTerminate(session);
    // A count of zero after terminating shows that the earlier logins did not leave service
    // sessions alive.
    EXPECT_EQ(fake::liveObjects(), 0); // each login replaced the service session before
}

TEST_F(SocialExt, EachLoginOutcomeReachesTheGameOnce) {
    const struct {
        fake::Outcome outcome;
        tovResult result;
        bool closesActiveSession;
    } cases[] = {
        {fake::Outcome::Granted, 0, false},
        {fake::Outcome::Cancelled, 1, false},
        {fake::Outcome::Denied, 1, true},
        {fake::Outcome::Failed, 1, true},
    };
    tovFBSession *session = tovFBInit("123");
    int marker = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        // The journal is cleared for each row, so the closeSession count below belongs to this
        // row's login alone.
        fake::reset();
        fake::Answer answer{c.outcome, "secret-token", {190, "Session expired.", true}};
        fake::scriptLogins({answer});
        ASSERT_EQ(tovFBSession_Login(session, kOnLogin, &marker, nullptr, 0, 0), 0);
        // Whatever the outcome, exactly one login callback arrives, carrying this session and the
        // marker address. Granted gives result 0 with the token stored. Cancelled, Denied and
        // Failed give 1 with no token. Only Denied and Failed also close the active service
        // session.
        const auto got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callbackId, 1);
        EXPECT_EQ(got[0].handle, session);
        EXPECT_EQ(got[0].result, c.result);
        EXPECT_EQ(got[0].userData, &marker);
        EXPECT_EQ(tovFBSession_LoggedIn(session), c.result == 0 ? 1 : 0);
        EXPECT_EQ(calls("closeSession").size(), c.closesActiveSession ? 1u : 0u);
        const char *token = tovFBSession_AccessToken(session);
        if (c.result == 0)
            EXPECT_STREQ(token, "secret-token");
        else
            EXPECT_EQ(token, nullptr);
    }
    tovFBTerminate(session);
}

// A 300-character token is cut to its first 255 characters when read back.
TEST_F(SocialExt, AccessTokenKeepsAtMost255Characters) {
    const std::string longToken(300, 'k');
    tovFBSession *session = loggedIn(longToken.c_str());
    const char *token = tovFBSession_AccessToken(session);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::string(token), longToken.substr(0, 255));
    tovFBTerminate(session);
}

// Logging out drops the token at once, before any settling. It sends one closeSession to the
// service.
TEST_F(SocialExt, LogoutEndsTheSessionAndLoggedInFollows) {
    tovFBSession *session = loggedIn();
    EXPECT_EQ(tovFBSession_Logout(session), 0);
    EXPECT_EQ(tovFBSession_AccessToken(session), nullptr);
    EXPECT_TRUE(settle().empty()); // the login's registration was used up
    EXPECT_EQ(tovFBSession_LoggedIn(session), 0);
    EXPECT_EQ(calls("closeSession").size(), 1u);
    tovFBTerminate(session);
}

// Posts the URL-opened notice as the application shell does, on the UI thread.
void openUrl(tovtest::UiThread &ui, const char *url) {
    // The URL pointer is captured by value, so the caller's string must still be alive when the
    // lambda runs on the UI thread.
    ui.run([url] {
        tovEvent event(tov::bridge::kLifecycleGroup, TOV_LIFECYCLE_URL_OPENED);
        event.systemData = const_cast<char *>(url);
        tovCallbacksNotifyEvent(&event, nullptr);
    });
}

// A login through another application reports nothing while the session is only opening, and
// ends when the application is opened with the service's URL; only the newest session gets it.
TEST_F(SocialExt, ALoginElsewhereEndsWithTheOpenedUrl) {
    // The External answer leaves the login open with no callback and no logged-in state. An
    // unrelated URL still produces nothing. Only the URL built from the fake's scheme for "123"
    // ends the login, with result 0. Both URLs reach handleOpenURL. The older session never
    // receives them.
    tovFBSession *older = tovFBInit("999");
    tovFBSession *session = tovFBInit("123");
    fake::scriptLogins({{fake::Outcome::External, "", {}}, {fake::Outcome::Granted, "t", {}}});
    ASSERT_EQ(tovFBSession_Login(session, kOnLogin, nullptr, nullptr, 0, 0), 0);
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(tovFBSession_LoggedIn(session), 0);

    openUrl(*ui_, "https://example.org/other");
    EXPECT_TRUE(settle().empty());
    const std::string url = fake::urlScheme("123") + "authorize#granted";
    openUrl(*ui_, url.c_str());
    const auto got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(tovFBSession_LoggedIn(session), 1);
    EXPECT_EQ(calls("handleOpenURL").size(), 2u);

    // Without a current session the URL goes nowhere.
    tovFBTerminate(session);
    // With the newest session terminated, the URL is not passed on, even though the older session
    // is still alive.
    openUrl(*ui_, url.c_str());
    EXPECT_EQ(calls("handleOpenURL").size(), 2u);
    tovFBTerminate(older);
}

// A re-authorisation before any login answers at once with result 1 and never reaches the service.
TEST_F(SocialExt, ReauthorisationAsksForTheGivenPermissionsAndAnswersOnce) {
    const char *publish[] = {"publish_actions"};
    tovFBSession *session = tovFBInit("123");
    // Before a login there is nothing to re-authorise: refused, not left unanswered.
    ASSERT_EQ(
        tovFBSession_ReauthorizeWithReadPermissions(session, publish, 1, kOnReauthorize, nullptr),
        0);
    auto got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_TRUE(calls("reauthorizeRead").empty());
    tovFBTerminate(session);

    session = loggedIn();
    // Each row scripts one answer and expects exactly one callback with id 2. A read request with
    // a null list, or with count -1, asks for an empty list. Publish requests pass the single
    // permission. Audience 20 reaches the service as given, while 15 arrives as 0. Granted maps to
    // result 0; Denied and Failed map to 1.
    const struct {
        bool publish;
        const char **permissions;
        int32_t count;
        int32_t audience;
        fake::Outcome outcome;
        Strings asked;
        int32_t audiencePassed;
        tovResult result;
    } cases[] = {
        {false, nullptr, 3, 0, fake::Outcome::Granted, {}, 0, 0},
        {false, publish, -1, 0, fake::Outcome::Denied, {}, 0, 1},
        {true, publish, 1, 20, fake::Outcome::Granted, {"publish_actions"}, 20, 0},
        {true, publish, 1, 15, fake::Outcome::Failed, {"publish_actions"}, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.audience);
        fake::scriptReauthorizations({{c.outcome, "", {}}});
        if (c.publish)
            tovFBSession_ReauthorizeWithPublishPermissions(session, c.permissions, c.count,
                                                           c.audience, kOnReauthorize, nullptr);
        else
            tovFBSession_ReauthorizeWithReadPermissions(session, c.permissions, c.count,
                                                        kOnReauthorize, nullptr);
        got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callbackId, 2);
        EXPECT_EQ(got[0].result, c.result);
        const auto asked = calls(c.publish ? "reauthorizePublish" : "reauthorizeRead");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().list, c.asked);
        EXPECT_EQ(asked.back().number, c.audiencePassed);
    }
    tovFBTerminate(session);
}

TEST_F(SocialExt, DialogOutcomesStayInTheDialog) {
    tovFBSession *session = loggedIn();
    // Each row uses a fresh dialog and reads the outcome back through the dialog's accessors after
    // the callback. Completed sets only the completion flag. NotCompleted sets nothing.
    // NotCompletedWithUrl keeps the URL. Failed sets the error flag, code 102 and its text.
    const struct {
        fake::DialogAnswer answer;
        tovResult result;
        uint8_t complete, error;
        uint32_t code;
        const char *errorString, *url;
    } cases[] = {
        {{fake::DialogOutcome::Completed, "", {}}, 0, 1, 0, 0, nullptr, nullptr},
        {{fake::DialogOutcome::NotCompleted, "", {}}, 1, 0, 0, 0, nullptr, nullptr},
        {{fake::DialogOutcome::NotCompletedWithUrl, "sn://cancel?x=1", {}},
         1,
         0,
         0,
         0,
         nullptr,
         "sn://cancel?x=1"},
        {{fake::DialogOutcome::Failed, "", {102, "No network.", true}},
         1,
         0,
         1,
         102,
         "No network.",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        tovFBDialog *dialog = tovFBDialog_WithAction(session, "feed");
        fake::scriptDialogs({c.answer});
        ASSERT_EQ(tovFBDialog_Show(dialog, kOnDialog, nullptr), 0);
        const auto got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].handle, dialog);
        EXPECT_EQ(got[0].result, c.result);
        EXPECT_EQ(tovFBDialog_Complete(dialog), c.complete);
        EXPECT_EQ(tovFBDialog_Error(dialog), c.error);
        EXPECT_EQ(tovFBDialog_ErrorCode(dialog), c.code);
        if (c.errorString)
            EXPECT_STREQ(tovFBDialog_ErrorString(dialog), c.errorString);
        else
            EXPECT_EQ(tovFBDialog_ErrorString(dialog), nullptr);
        if (c.url)
            EXPECT_STREQ(tovFBDialog_DidNotCompleteWithUrl(dialog), c.url);
        else
            EXPECT_EQ(tovFBDialog_DidNotCompleteWithUrl(dialog), nullptr);
        // Deleting a dialog whose callback has already run returns 0.
        EXPECT_EQ(tovFBDialog_Delete(dialog), 0);
    }
    tovFBTerminate(session);
}

// The dialog created before the login is sent with an empty token, and the one created after it is
// sent with "token-after". So the token is taken when the dialog is created, not when it is shown.
TEST_F(SocialExt, ADialogSendsItsParametersAndTheTokenOfItsCreation) {
    tovFBSession *session = tovFBInit("123");
    tovFBDialog *early = tovFBDialog_WithAction(session, "apprequests");
    fake::scriptLogins({{fake::Outcome::Granted, "token-after", {}}});
    tovFBSession_Login(session, nullptr, nullptr, nullptr, 0, 0);
    settle();
    tovFBDialog *late = tovFBDialog_WithAction(session, "feed");

    // Adding a key that already exists replaces its value. The number -42 is sent as the text
    // "-42". A null value is rejected with 1 and sets the error.
    EXPECT_EQ(tovFBDialog_AddParamString(late, "name", "first"), 0);
    EXPECT_EQ(tovFBDialog_AddParamString(late, "name", "second"), 0); // replaces
    EXPECT_EQ(tovFBDialog_AddParamNumber(late, "score", -42), 0);
    EXPECT_EQ(tovFBDialog_AddParamString(late, "missing", nullptr), 1);
    EXPECT_EQ(tovFacebookGetError(), 1);
    tovFBDialog_Show(early, nullptr, nullptr);
    tovFBDialog_Show(late, nullptr, nullptr);
    EXPECT_TRUE(settle().empty()); // shown without callbacks

    // Both dialogs reach the service in the order they were shown, even though no callbacks were
    // given.
    const auto shown = calls("showDialog");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].target, "apprequests");
    EXPECT_EQ(shown[0].token, "");
    EXPECT_EQ(shown[1].target, "feed");
    EXPECT_EQ(shown[1].token, "token-after");
    EXPECT_EQ(shown[1].params,
              (tov::host::socialnet::Params{{"name", "second"}, {"score", "-42"}}));
    tovFBDialog_Delete(early);
    tovFBDialog_Delete(late);
    tovFBTerminate(session);
}

TEST_F(SocialExt, DialogsOpenTogetherEachGetTheirOwnAnswer) {
    tovFBSession *session = loggedIn();
    tovFBDialog *first = tovFBDialog_WithAction(session, "feed");
    tovFBDialog *second = tovFBDialog_WithAction(session, "feed");
    int one = 1, two = 2;
    // Held answers are not delivered until releaseHeld. Scripted answers are used in show order:
    // the first dialog gets NotCompleted (result 1) and the second gets Completed (result 0). Each
    // keeps its own user data.
    fake::holdAnswers(true);
    fake::scriptDialogs(
        {{fake::DialogOutcome::NotCompleted, "", {}}, {fake::DialogOutcome::Completed, "", {}}});
    tovFBDialog_Show(first, kOnDialog, &one);
    tovFBDialog_Show(second, kOnDialog, &two);
    EXPECT_TRUE(settle().empty());
    fake::releaseHeld();
    const auto got = settle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].handle, first);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_EQ(got[0].userData, &one);
    EXPECT_EQ(got[1].handle, second);
    EXPECT_EQ(got[1].result, 0);
    EXPECT_EQ(got[1].userData, &two);
    tovFBDialog_Delete(first);
    tovFBDialog_Delete(second);
    tovFBTerminate(session);
}

// The game may give up on a dialog before it ends: its answer is then dropped, not delivered to
// a freed object or a dead handle.
TEST_F(SocialExt, ADialogDeletedBeforeItsAnswerHearsNothing) {
    tovFBSession *session = loggedIn();
    tovFBDialog *dialog = tovFBDialog_WithAction(session, "feed");
    fake::holdAnswers(true);
    fake::scriptDialogs({{fake::DialogOutcome::Failed, "", {1, "x", true}}});
    tovFBDialog_Show(dialog, kOnDialog, nullptr);
    // Deletion happens while the Failed answer is still held. Releasing it afterwards delivers no
    // event.
    EXPECT_EQ(tovFBDialog_Delete(dialog), 0);
    fake::releaseHeld();
    EXPECT_TRUE(settle().empty());
    tovFBTerminate(session);
}

TEST_F(SocialExt, NullHandlesAndTextsAreBadArguments) {
    tovFBSession *session = tovFBInit("123");
    tovFBDialog *dialog = tovFBDialog_WithAction(session, "feed");
    // Braced initialisers run left to right, so every call below runs once, in order, while the
    // table is built. Each row records whether that call returned its failure value.
    const struct {
        const char *name;
        bool failed;
    } cases[] = {
        {"Terminate", tovFBTerminate(nullptr) == 1},
        {"Login", tovFBSession_Login(nullptr, kOnLogin, nullptr, nullptr, 0, 0) == 1},
        {"Read",
         tovFBSession_ReauthorizeWithReadPermissions(nullptr, nullptr, 0, nullptr, nullptr) == 1},
        {"Publish", tovFBSession_ReauthorizeWithPublishPermissions(nullptr, nullptr, 0, 0, nullptr,
                                                                   nullptr) == 1},
        {"Logout", tovFBSession_Logout(nullptr) == 1},
        {"LoggedIn", tovFBSession_LoggedIn(nullptr) == 0},
        {"AccessToken", tovFBSession_AccessToken(nullptr) == nullptr},
        {"WithAction", tovFBDialog_WithAction(session, nullptr) == nullptr},
        {"WithAction session", tovFBDialog_WithAction(nullptr, "feed") == nullptr},
        {"AddParamString key", tovFBDialog_AddParamString(dialog, nullptr, "v") == 1},
        {"AddParamNumber", tovFBDialog_AddParamNumber(nullptr, "k", 1) == 1},
        {"Show", tovFBDialog_Show(nullptr, nullptr, nullptr) == 1},
        {"Delete", tovFBDialog_Delete(nullptr) == 1},
        {"ErrorString", tovFBDialog_ErrorString(nullptr) == nullptr},
        {"Url", tovFBDialog_DidNotCompleteWithUrl(nullptr) == nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.failed);
    }
    // Reading the error returns 1 and clears it, so a second read returns 0.
    EXPECT_EQ(tovFacebookGetError(), 1);
    EXPECT_EQ(tovFacebookGetError(), 0);
    // The null-handle Show never reached the service.
    EXPECT_TRUE(calls("showDialog").empty());
    tovFBDialog_Delete(dialog);
    tovFBTerminate(session);
}

} // namespace
