// The rewarded-video extension with zones: zones fixed at the start, zone status, play flags and
// the availability, reward and start-and-end events.
#include <cstring>
#include <string>

#include "extensions/rewardedvideo_a/rewardedvideo_a.h"
#include "unit/extensions/adkit/ad_fixture.h"

namespace {

namespace ad = tov::host::adnetwork;
namespace fake = tov::host::adnetwork::fake;
using Available = tovtest::Recorder<tovAdColonyAvailableResult>;
using Rewards = tovtest::Recorder<tovAdColonyRewardResult>;
using StartEnd = tovtest::Recorder<tovAdColonyStartEndResult>;

// SetUp registers the extension under "tovAdColony" into the 12-word table, then empties every
// recorder, so each test sees only the events it causes.
class VideoAExt : public tovtest::AdBridge {
  protected:
    void SetUp() override {
        AdBridge::SetUp();
        start(tovAdColonyRegisterExt, "tovAdColony", table_);
        Available::take();
        Rewards::take();
        StartEnd::take();
    }
    // Scans the whole journal and keeps the detail of the last call with that verb; it returns an
    // empty string both when the verb was never called and when its detail was empty.
    static std::string lastDetail(const char *verb) {
        std::string detail;
        for (const auto &call : fake::journal())
            if (call.verb == verb)
                detail = call.detail;
        return detail;
    }
    // Twelve words, the size the expected table in the order test compares against.
    tovWord table_[12] = {};
};

TEST_F(VideoAExt, TheTableIsInItsInterfaceOrder) {
    using tov::bridge::entry;
    const tovWord expected[12] = {
        entry(tovAdColonyAddZone),        entry(tovAdColonyStart),
        entry(tovAdColonyGetZoneStatus),  entry(tovAdColonyCancelAd),
        entry(tovAdColonyPlayVideo),      entry(tovAdColonyPlayVideoV4V),
        entry(tovAdColonyAvailableRegCB), entry(tovAdColonyRewardRegCB),
        entry(tovAdColonyStartEndRegCB),  entry(tovAdColonyAvailableUnRegCB),
        entry(tovAdColonyRewardUnRegCB),  entry(tovAdColonyStartEndUnRegCB),
    };
    // memcmp compares the raw words, so both the order and the number of entries must match.
    EXPECT_EQ(std::memcmp(table_, expected, sizeof expected), 0);
}

// The zones are copied at the start: a zone added later never reaches the network; a null zone
// is ignored. Each zone's availability comes back on callback 0.
TEST_F(VideoAExt, TheNetworkGetsTheZonesAddedBeforeTheStart) {
    ASSERT_EQ(tovAdColonyAvailableRegCB(Available::callback), 0);
    // Load outcomes are used in zone order: z1 is Filled and reports status 0, z2 gets NoFill and
    // reports status 1.
    fake::scriptLoads(ad::Network::VideoA, {fake::LoadOutcome::Filled, fake::LoadOutcome::NoFill});
    tovAdColonyAddZone("z1");
    // A null zone is skipped, so the configured list below has no gap for it.
    tovAdColonyAddZone(nullptr);
    tovAdColonyAddZone("z2");
    // The second argument does not show up in the configure detail, which always reads logging=1
    // here.
    tovAdColonyStart("app-secret", "ignored");
    tovAdColonyAddZone("z3");
    EXPECT_EQ(lastDetail("configure"), "zones=z1,z2 logging=1");
    EXPECT_EQ(fake::appId(ad::Network::VideoA), "app-secret");
    // The app id reaches the network, yet no journal detail contains it.
    for (const auto &call : fake::journal())
        EXPECT_EQ(call.detail.find("app-secret"), std::string::npos);
    deliver();
    const auto events = Available::take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.status, 0);
    EXPECT_STREQ(events[0].payload.zone, "z1");
    EXPECT_EQ(events[1].payload.status, 1);
    EXPECT_STREQ(events[1].payload.zone, "z2");
    EXPECT_EQ(tovAdColonyGetZoneStatus("z3"), 0); // unknown to the network
}

TEST_F(VideoAExt, ZoneStatusesBeyondTheKnownCodesAreReportedAsFour) {
    const struct {
        int32_t network, reported;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {100, 4}, {-1, 4}};
    for (const auto &c : cases) {
        fake::setZoneStatus("z", c.network);
        EXPECT_EQ(tovAdColonyGetZoneStatus("z"), c.reported) << c.network;
    }
}

// Only the byte value 1 switches a pop-up on.
TEST_F(VideoAExt, APopupIsOnOnlyForOne) {
    const struct {
        uint8_t pre, post;
        const char *detail;
    } cases[] = {
        {0, 0, "zone=z reward pre=0 post=0"},   {1, 1, "zone=z reward pre=1 post=1"},
        {2, 1, "zone=z reward pre=0 post=1"},   {1, 2, "zone=z reward pre=1 post=0"},
        {255, 0, "zone=z reward pre=0 post=0"},
    };
    // Each pair goes through the byte test on its own: pre=2 with post=1 gives "pre=0 post=1", and
    // 255 counts as off like 0.
    for (const auto &c : cases) {
        tovAdColonyPlayVideoV4V("z", c.pre, c.post);
        EXPECT_EQ(lastDetail("play"), c.detail);
    }
    tovAdColonyPlayVideo("z");
    EXPECT_EQ(lastDetail("play"), "zone=z");
    tovAdColonyCancelAd();
    // An empty detail could also mean cancelAd was never called, so the next check confirms it was
    // the last verb sent.
    EXPECT_EQ(lastDetail("cancelAd"), "");
    EXPECT_EQ(verbs(ad::Network::VideoA).back(), "cancelAd");
}

// An ad that starts and ends raises callback 2 twice; the interface is turned back to the
// device's orientation before the end is posted. A failed attempt only ends, with nothing shown.
TEST_F(VideoAExt, AnAdReportsItsStartAndItsEnd) {
    ASSERT_EQ(tovAdColonyStartEndRegCB(StartEnd::callback), 0);
    // z1 is shown and z2 fails; that gives three start-and-end events: z1 started, z1 ended after
    // showing, and z2 ended with nothing shown.
    fake::scriptShows(ad::Network::VideoA, {fake::ShowOutcome::Shown, fake::ShowOutcome::Failed});
    tovAdColonyPlayVideo("z1");
    tovAdColonyPlayVideo("z2");
    deliver();
    const auto events = StartEnd::take();
    ASSERT_EQ(events.size(), 3u);
    const struct {
        uint8_t started, shown;
        const char *zone;
    } expected[] = {{1, 1, "z1"}, {0, 1, "z1"}, {0, 0, "z2"}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.started, expected[i].started);
        EXPECT_EQ(events[i].payload.shown, expected[i].shown);
        EXPECT_STREQ(events[i].payload.zone, expected[i].zone);
    }
    // Two attempts, one for each end event, the failed z2 attempt included.
    EXPECT_EQ(fake::rotationAttempts(), 2);
}

TEST_F(VideoAExt, ARewardCarriesCurrencyZoneAndAmount) {
    ASSERT_EQ(tovAdColonyRewardRegCB(Rewards::callback), 0);
    fake::setRewardCurrency("gems");
    fake::scriptShows(ad::Network::VideoA, {fake::ShowOutcome::Shown, fake::ShowOutcome::Dismissed,
                                            fake::ShowOutcome::Shown});
    // Rewards pair with the three rewarded plays: the first is granted 25, the second's scripted
    // 25 is cancelled by the dismissal, and the third has no reward.
    fake::scriptRewards(ad::Network::VideoA, {{true, 25}, {true, 25}, {false, 0}});
    tovAdColonyPlayVideoV4V("z", 1, 1);
    tovAdColonyPlayVideoV4V("z", 1, 1);
    tovAdColonyPlayVideoV4V("z", 0, 0);
    tovAdColonyPlayVideo("z"); // a plain ad gives no reward
    deliver();
    const auto events = Rewards::take();
    ASSERT_EQ(events.size(), 3u);
    // Status 0 with its amount for a granted reward; status 1 with amount 0 otherwise, even when a
    // reward was scripted but the ad was dismissed.
    const struct { int32_t status, amount; } expected[] = {{0, 25}, {1, 0}, {1, 0}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.status, expected[i].status);
        EXPECT_STREQ(events[i].payload.currencyName, "gems");
        EXPECT_STREQ(events[i].payload.zone, "z");
        EXPECT_EQ(events[i].payload.amount, expected[i].amount);
    }
}

TEST_F(VideoAExt, NothingArrivesAfterUnregistering) {
    ASSERT_EQ(tovAdColonyAvailableRegCB(Available::callback), 0);
    ASSERT_EQ(tovAdColonyRewardRegCB(Rewards::callback), 0);
    ASSERT_EQ(tovAdColonyStartEndRegCB(StartEnd::callback), 0);
    // Unregistering with the same callback pointers removes all three, so the start, availability
    // and reward below reach no recorder.
    ASSERT_EQ(tovAdColonyAvailableUnRegCB(Available::callback), 0);
    ASSERT_EQ(tovAdColonyRewardUnRegCB(Rewards::callback), 0);
    ASSERT_EQ(tovAdColonyStartEndUnRegCB(StartEnd::callback), 0);
    tovAdColonyAddZone("z");
    // Start accepts a null second argument.
    tovAdColonyStart("app", nullptr);
    tovAdColonyPlayVideoV4V("z", 1, 1);
    deliver();
    EXPECT_TRUE(Available::take().empty());
    EXPECT_TRUE(Rewards::take().empty());
    EXPECT_TRUE(StartEnd::take().empty());
}

} // namespace
