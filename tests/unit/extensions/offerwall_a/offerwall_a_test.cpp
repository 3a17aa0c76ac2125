// The offer-wall and rewarded-engagement extension over the local engagement service: the
// engagement events and their codes, the offer wall's views, coin requests, and the state kept
// by the listener.
#include <string>
#include <vector>

#include "debug/debug_module.h"
#include "extensions/offerwall_a/offerwall_a.h"
#include "host/offerwall/offerwall.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace fake = tov::host::offerwall::fake;
namespace engagement = tov::host::offerwall::engagement;
using tov::host::offerwall::Service;
using AdEvents = tovtest::Recorder<tovSponsorPayAdResult>;
using CoinEvents = tovtest::Recorder<tovSponsorPayNewCoinsResult>;
using Lines = std::vector<std::string>;

class OfferWallA : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        // The log sink is replaced with one that drops every line, so the extension's logging
        // stays quiet during the test.
        tov::debug::setLogSink([](const char *, size_t) {});
        tovSponsorPayRegisterExt();
        tovWord table[10];
        ASSERT_TRUE(lookUp("tovSponsorPay", table));
        // Events go to the Recorder instances. Their take calls below discard anything recorded
        // during registration.
        ASSERT_EQ(tovSponsorPayAdRegCB(AdEvents::callback), TOV_RESULT_SUCCESS);
        ASSERT_EQ(tovSponsorPayRegisterNewCoinsCallback(CoinEvents::callback), TOV_RESULT_SUCCESS);
        AdEvents::take();
        CoinEvents::take();
    }
    // The log sink is restored only after BridgeRuntime::TearDown, so logging during termination
    // is also dropped.
    void TearDown() override {
        drainUi();
        BridgeRuntime::TearDown();
        tov::debug::setLogSink(nullptr);
        fake::reset();
    }
    // Drains the UI side, yields so the ad callback runs, and keeps only each event's code.
    std::vector<int32_t> adCodes() {
        drainUi();
        tovDeviceYield(0);
        std::vector<int32_t> codes;
        for (const auto &e : AdEvents::take())
            codes.push_back(e.payload.code);
        return codes;
    }
    static Lines calls() {
        Lines out;
        // The publisher joins the root view controller once a run, whichever test comes first.
        for (const auto &call : fake::journal())
            if (call.verb != "attachChildViewController")
                out.push_back(call.detail.empty() ? call.verb : call.verb + " " + call.detail);
        return out;
    }
};

// Before any report, the listener holds no offers and a current status of 3.
TEST_F(OfferWallA, EngagementReportsBecomeEventCodes) {
    EXPECT_EQ(tov::offerwall_a::listenerState().offersAvailable, 0);
    EXPECT_EQ(tov::offerwall_a::listenerState().currentStatus, 3);
    tovSponsorPayStart("app", "token", "ignored", nullptr);
    // Scripts the two cache requests below: the first finds no offers, the second finds some.
    fake::scriptOffers({false, true});
    tovSponsorPayChacheAd();
    EXPECT_EQ(adCodes(), std::vector<int32_t>{TOV_SPONSORPAY_FAILED});
    EXPECT_EQ(tov::offerwall_a::listenerState().offersAvailable, 0);
    tovSponsorPayChacheAd();
    EXPECT_EQ(adCodes(), std::vector<int32_t>{TOV_SPONSORPAY_OFFERS_AVAILABLE});
    EXPECT_EQ(tov::offerwall_a::listenerState().offersAvailable, 1);

    // Engagement statuses 0 to 3 map to their own codes, and the listener keeps the status. Any
    // other value, such as 7 or -1, reports FAILED and is kept as 3.
    const struct {
        int32_t status;
        int32_t code;
        int32_t kept;
    } cases[] = {{0, TOV_SPONSORPAY_SHOWN, 0},     {1, TOV_SPONSORPAY_HIDDEN, 1},
                 {2, TOV_SPONSORPAY_CANCELLED, 2}, {3, TOV_SPONSORPAY_FAILED, 3},
                 {7, TOV_SPONSORPAY_FAILED, 3},    {-1, TOV_SPONSORPAY_FAILED, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        fake::scriptEngagements({{c.status}});
        tovSponsorPayShowAd();
        EXPECT_EQ(adCodes(), std::vector<int32_t>{c.code});
        EXPECT_EQ(tov::offerwall_a::listenerState().currentStatus, c.kept);
    }
    // The credentials of the started user ask for offers; the token is kept out of the journal.
    EXPECT_EQ(calls()[0], "start app");
    // Entry 3 is the offers request, made with the credentials of the user started at entry 0.
    EXPECT_EQ(calls()[3], "requestOffers credentials-1");
    EXPECT_EQ(fake::key(Service::Engagement), "token");
}

TEST_F(OfferWallA, OpeningTheWallAgainReplacesTheFirstOne) {
    // Keeps the first wall open, so the second show has to replace it.
    fake::setWallStaysOpen(true);
    tovSponsorPayShowOfferWall();
    tovSponsorPayShowOfferWall();
    auto walls = fake::walls();
    ASSERT_EQ(walls.size(), 2u);
    EXPECT_FALSE(walls[0].inView);
    EXPECT_TRUE(walls[1].inView);
    EXPECT_TRUE(walls[1].finishOnRedirect);
    // The first wall's view is removed before the second wall is created. Both walls are shown
    // with finish-on-redirect set.
    EXPECT_EQ(calls(), (Lines{"createOfferWall 1", "setFinishOnRedirect 1 1",
                              "showOfferWall 1 parent", "removeWallView 1", "createOfferWall 2",
                              "setFinishOnRedirect 2 1", "showOfferWall 2 parent"}));
    // Closing raises exactly one OFFER_WALL_CLOSED code, and the second wall is no longer in view.
    fake::closeWall(0);
    EXPECT_EQ(adCodes(), std::vector<int32_t>{TOV_SPONSORPAY_OFFER_WALL_CLOSED});
    EXPECT_FALSE(fake::walls()[1].inView);
}

TEST_F(OfferWallA, CoinRequestsReportTheDeltaAndFailuresRaiseNothing) {
    tovSponsorPayStart("app", "token", nullptr, nullptr);
    // The earned coins are what the first fetch reports as its delta.
    fake::earnCoins(12.5);
    tovSponsorPayRequestNewCoins();
    // The second fetch is scripted to fail. It raises no coin event, so only one event is taken
    // below.
    fake::scriptFetchFailures({true});
    tovSponsorPayRequestNewCoins();
    drainUi();
    tovDeviceYield(0);
    auto coins = CoinEvents::take();
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_DOUBLE_EQ(coins[0].payload.delta, 12.5);
    // The reserved field of the coin payload stays 0.
    EXPECT_EQ(coins[0].payload.reserved, 0);
    // The first request makes the connector; the next hands it the token before fetching.
    const Lines expected{"start app",         "setCoinNotification 0", "connectCurrency",
                         "fetchDeltaOfCoins", "setSecretToken",        "fetchDeltaOfCoins"};
    EXPECT_EQ(calls(), expected);
    // The secret token handed to the connector is the token passed to tovSponsorPayStart.
    EXPECT_EQ(fake::secretToken(), "token");
    EXPECT_TRUE(adCodes().empty());
}

TEST_F(OfferWallA, RegistrationsAreOnePerFunction) {
    // A callback already registered in SetUp is refused a second registration. Unregistering
    // succeeds only once.
    EXPECT_EQ(tovSponsorPayAdRegCB(AdEvents::callback), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSponsorPayAdUnRegCB(AdEvents::callback), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovSponsorPayAdUnRegCB(AdEvents::callback), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSponsorPayUnregisterNewCoinsCallback(CoinEvents::callback), TOV_RESULT_SUCCESS);
    // With both callbacks unregistered, the offers found by this cache request reach no one.
    fake::scriptOffers({true});
    tovSponsorPayStart("app", "token", nullptr, nullptr);
    tovSponsorPayChacheAd();
    EXPECT_TRUE(adCodes().empty());
}

TEST_F(OfferWallA, AWallClosingAfterTerminateReachesNobody) {
    fake::setWallStaysOpen(true);
    tovSponsorPayShowOfferWall();
    // Terminating before the wall closes means the close event has no listener left.
    tovSponsorPayTerminate();
    fake::closeWall(0);
    EXPECT_TRUE(adCodes().empty());
    tovSponsorPayInit(); // the registry terminates it once more at the end
}

} // namespace
