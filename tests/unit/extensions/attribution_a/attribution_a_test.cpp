// The install-attribution extension over the local attribution service: starting the session
// from arguments and configuration, the options and events handed to the tracker, the device
// identifier, conversion data posted as callback 0, and the launch reported on becoming active.
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "extensions/attribution_a/attribution_a.h"
#include "host/attribution/attribution.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace fake = tov::host::attribution::fake;
using tov::host::attribution::Pairs;
using tov::host::attribution::Service;

// What the game's callback saw, read while the texts are still the extension's.
struct Seen {
    // Copies of each key and value, kept as strings so the test can compare them after the
    // extension has freed the record.
    Pairs pairs;
    // True only when both arrays are null; the failed conversion outcome in the posting test
    // produces this.
    bool nullArrays;
};
// Cleared in SetUp, so each test starts with no sightings.
std::vector<Seen> g_seen;

int32_t onConversion(void *systemData, void *) {
    const auto *data = static_cast<const tovAppsFlyerConversionData *>(systemData);
    // The flag is set before the loop, so null arrays with a count of 0 are recorded and never
    // dereferenced.
    Seen seen{{}, data->keys == nullptr && data->values == nullptr};
    // Reads count entries from each array, so keys and values must each hold at least count
    // entries.
    for (int32_t i = 0; i < data->count; ++i)
        seen.pairs.emplace_back(data->keys[i], data->values[i]);
    g_seen.push_back(seen);
    return 0;
}

// The extension is registered in SetUp but not yet initialised; its init runs on the first lookUp
// inside start(), so tests can set configuration first.
class AttributionA : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        // Configuration comes up before the extension is registered, so settings written by
        // configure() are in place when init reads them.
        ASSERT_EQ(tovConfigInit(), 0);
        fake::reset();
        g_seen.clear();
        tovAppsFlyerRegisterExt();
    }
    void TearDown() override {
        // Queued UI work runs while the extension is still alive, before the runtime's teardown
        // terminates it.
        drainUi();
        BridgeRuntime::TearDown(); // terminates the extension
        // Configuration goes after the extension, the reverse of the SetUp order.
        tovConfigTerminate();
        fake::reset();
    }
    void configure(const char *key, const char *value) {
        // A failing ASSERT in this void helper returns only from the helper; the calling test goes
        // on.
        ASSERT_EQ(tovConfigSetString("APPSFLYER", key, value, 1), TOV_RESULT_SUCCESS);
    }
    // The first lookup runs init.
    void start() {
        // Eleven entries; checking that index 9 is getAppsFlyerUID pins part of the table's order.
        tovWord table[11];
        ASSERT_TRUE(lookUp("tovAppsFlyer", table));
        EXPECT_EQ(table[9], reinterpret_cast<tovWord>(getAppsFlyerUID));
    }
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto &call : fake::journal())
            out.push_back(call.detail.empty() ? call.verb : call.verb + " " + call.detail);
        return out;
    }
    void becomeActive() {
        // The lifecycle notification is sent from the UI runner; with no listener registered,
        // before init or after terminate, it reaches nothing.
        ui_->run([] {
            tovEvent event(TOV_DEVICE_ID_LIFECYCLE, 101);
            tovCallbacksNotifyEvent(&event, nullptr);
        });
    }
};

using Calls = std::vector<std::string>;

TEST_F(AttributionA, StartingTheSessionTakesArgumentsBeforeConfiguredValues) {
    const struct {
        const char *name;
        const char *appId, *devKey, *https; // configured; null: absent
        const char *argAppId, *argDevKey, *currency;
        uint8_t argHttps;
        const char *customer;
        tovResult result;
        Calls calls;
        // The key the fake holds for the install service afterwards; it stays empty when the start
        // is refused.
        const char *key;
    } cases[] = {
        {"arguments only",
         nullptr,
         nullptr,
         nullptr,
         "111",
         "dk",
         nullptr,
         0,
         nullptr,
         0,
         {"setDevKey", "setAppId 111", "trackAppLaunch"},
         "dk"},
        {"all options",
         nullptr,
         nullptr,
         nullptr,
         "111",
         "dk",
         "EUR",
         1,
         "player",
         0,
         {"setDevKey", "setAppId 111", "setHttps 1", "setCurrencyCode EUR",
          "setCustomerUserId player", "trackAppLaunch"},
         "dk"},
        {"configuration fills in",
         "222",
         "cdk",
         "true",
         nullptr,
         nullptr,
         nullptr,
         0,
         nullptr,
         0,
         {"setDevKey", "setAppId 222", "setHttps 1", "trackAppLaunch"},
         "cdk"},
        {"arguments win",
         "222",
         "cdk",
         "yes",
         "333",
         "adk",
         nullptr,
         0,
         nullptr,
         0,
         {"setDevKey", "setAppId 333", "trackAppLaunch"},
         "adk"},
        {"no app id", nullptr, "cdk", nullptr, nullptr, "adk", nullptr, 1, nullptr, 1, {}, ""},
        {"no dev key", "222", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 1, {}, ""},
    };
    // Init runs once here; each case then rebuilds only the configuration.
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Configuration is terminated and brought up again so the settings of one case cannot leak
        // into the next.
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        if (c.appId)
            configure("appleAppId", c.appId);
        if (c.devKey)
            configure("devKey", c.devKey);
        if (c.https)
            configure("isHTTPS", c.https);
        // The reset comes after configuring, so the journal holds only what this start call does.
        fake::reset();
        // In "arguments win" the arguments 333 and adk replace the configured 222 and cdk, and a
        // configured "yes" gives no setHttps, while "true" in "configuration fills in" gives
        // setHttps 1.
        EXPECT_EQ(
            tovAppsFlyerStartSession(c.argAppId, c.argDevKey, c.currency, c.argHttps, c.customer),
            c.result);
        // A refused start journals nothing at all, not even a setDevKey issued before the missing
        // value is found.
        EXPECT_EQ(calls(), c.calls);
        // In "no app id" the argument key "adk" is never stored, because the start is refused
        // before any key is set.
        EXPECT_EQ(fake::key(Service::Install), c.key);
        // A missing setting leaves no error behind for the caller.
        EXPECT_EQ(tovConfigGetError(), 0);
    }
}

TEST_F(AttributionA, InitStartsTheSessionOnlyWhenAutoStartIsExactlyTrue) {
    const struct {
        const char *autoStart;
        bool started;
    } cases[] = {{nullptr, false}, {"TRUE", false}, {"1", false}, {"true", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.autoStart ? c.autoStart : "(absent)");
        // The extension registry is rebuilt, so the next start() runs init again for this case.
        tovExtTerminate();
        ASSERT_EQ(tovExtInit(), 0);
        tovAppsFlyerRegisterExt();
        // Every case configures the same valid app id and key, so autoStart alone decides whether
        // the session starts.
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        configure("appleAppId", "222");
        configure("devKey", "cdk");
        if (c.autoStart)
            configure("autoStart", c.autoStart);
        fake::reset();
        // Init succeeds whether or not the session starts; only the journal shows the difference.
        start(); // init succeeds either way
        const Calls started{"setDevKey", "setAppId 222", "trackAppLaunch"};
        EXPECT_EQ(calls(), c.started ? started : Calls{});
    }
}

TEST_F(AttributionA, OptionsAndEventsReachTheTracker) {
    start();
    // The value 2 is journaled as 1.
    tovAppsFlyerSetHTTPS(2);
    tovAppsFlyerSetTrackingDisable(1);
    tovAppsFlyerSetIsDebug(0);
    // A null currency and a null customer id are dropped without any journal entry; the next call
    // with a text is recorded.
    tovAppsFlyerSetCurrencyCode(nullptr);
    tovAppsFlyerSetCurrencyCode("USD");
    tovAppsFlyerSetCustomerUserID(nullptr);
    tovAppsFlyerSetCustomerUserID("u1");
    tovAppsFlyerTrackEvent("level", "3");
    // A null value is sent as an empty text, giving "tutorial=".
    tovAppsFlyerTrackEvent("tutorial", nullptr);
    // A null event name sends nothing.
    tovAppsFlyerTrackEvent(nullptr, "x");
    EXPECT_EQ(calls(),
              (Calls{"setHttps 1", "setTrackingDisabled 1", "setDebug 0", "setCurrencyCode USD",
                     "setCustomerUserId u1", "trackEvent level=3", "trackEvent tutorial="}));
}

TEST_F(AttributionA, TheIdentifierIsANewCopyEachTime) {
    start();
    const char *first = getAppsFlyerUID();
    ASSERT_NE(first, nullptr);
    const std::string kept = first;
    // The identifier is 36 characters long.
    EXPECT_EQ(kept.size(), 36u);
    const char *second = getAppsFlyerUID(); // the first copy is freed (checked under ASan)
    ASSERT_NE(second, nullptr);
    // The text is the same each time; only the buffer holding it is new.
    EXPECT_EQ(kept, second);
}

TEST_F(AttributionA, OnlyCallbackZeroCanBeRegistered) {
    start();
    // Index 1 is refused; the next line shows index 0 is accepted.
    EXPECT_EQ(tovAppsFlyerRegister(1, onConversion, nullptr), TOV_RESULT_ERROR);
    EXPECT_EQ(tovAppsFlyerRegister(0, onConversion, nullptr), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovAppsFlyerUnRegister(0, onConversion), TOV_RESULT_SUCCESS);
    // The second unregister fails because the callback is no longer registered.
    EXPECT_EQ(tovAppsFlyerUnRegister(0, onConversion), TOV_RESULT_ERROR);
}

TEST_F(AttributionA, ConversionResultsArePostedAsKeyValuePairs) {
    start();
    ASSERT_EQ(tovAppsFlyerRegister(0, onConversion, nullptr), TOV_RESULT_SUCCESS);
    const Pairs data{{"media_source", "ads"}, {"campaign", "spring"}, {"is_first_launch", "1"}};
    fake::setConversionData(data);
    // The scripted outcomes are used in order, one per load: the first load yields data, the
    // second fails.
    fake::scriptConversion({fake::ConversionOutcome::Data, fake::ConversionOutcome::Failed});
    tovAppsFlyerLoadConversionData();
    tovAppsFlyerLoadConversionData();
    // Running the UI queue lets the fake answer; the answers become records, but the game's
    // callback waits for the next yield.
    drainUi();
    // The third load comes after the scripted outcomes are used up; its record carries no pairs.
    fake::setConversionData({});
    tovAppsFlyerLoadConversionData();
    drainUi();
    // All three results arrived before the game yielded: none of them may be freed yet.
    EXPECT_EQ(tov::attribution_a::recordsHeld(), 3);
    // One yield delivers all three records, in the order they arrived.
    tovDeviceYield(0);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].pairs, data);
    EXPECT_TRUE(g_seen[1].pairs.empty());
    EXPECT_TRUE(g_seen[1].nullArrays);
    EXPECT_TRUE(g_seen[2].pairs.empty());
    // Delivered and replaced records go; the latest stays for the game.
    EXPECT_EQ(tov::attribution_a::recordsHeld(), 1);
}

TEST_F(AttributionA, ResultsNobodyReceivesGoAsSoonAsANewerOneReplacesThem) {
    // No callback is registered in this test.
    start();
    fake::setConversionData({{"media_source", "ads"}});
    fake::scriptConversion({fake::ConversionOutcome::Data, fake::ConversionOutcome::Failed,
                            fake::ConversionOutcome::Data});
    // Each answer replaces the previous undelivered record, which is freed at once.
    for (int i = 0; i < 3; ++i)
        tovAppsFlyerLoadConversionData();
    drainUi();
    EXPECT_EQ(tov::attribution_a::recordsHeld(), 1); // the latest, for a game that asks later
    tovDeviceYield(0);
    // With no callback registered, the yield delivers nothing, and the latest record stays held.
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(AttributionA, AnUnansweredRequestRaisesNothing) {
    start();
    ASSERT_EQ(tovAppsFlyerRegister(0, onConversion, nullptr), TOV_RESULT_SUCCESS);
    // NoAnswer means the fake never answers, so no record is made and no event is raised.
    fake::scriptConversion({fake::ConversionOutcome::NoAnswer});
    tovAppsFlyerLoadConversionData();
    drainUi();
    tovDeviceYield(0);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(AttributionA, BecomingActiveReportsALaunchUntilTerminate) {
    becomeActive(); // before init: nobody listens
    EXPECT_TRUE(calls().empty());
    start();
    becomeActive();
    becomeActive();
    EXPECT_EQ(calls(), (Calls{"trackAppLaunch", "trackAppLaunch"}));
    // Terminate removes the lifecycle listener; the reset empties the journal, so any later launch
    // would show up.
    tovAppsFlyerTerminate();
    fake::reset();
    becomeActive();
    EXPECT_TRUE(calls().empty());
}

} // namespace
