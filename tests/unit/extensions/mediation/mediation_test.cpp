// The ad-mediation extension: the fixed banner and its placement, silent missing prerequisites,
// the banner, interstitial and currency events with their log lines.
#include <cstdint>
#include <cstring>
#include <string>

#include "extensions/mediation/mediation.h"
#include "unit/extensions/adkit/ad_fixture.h"

namespace {

namespace ad = tov::host::adnetwork;
namespace fake = tov::host::adnetwork::fake;
using Banners = tovtest::Recorder<tovSRBannerResult>;
using Interstitials = tovtest::Recorder<tovSRInterstitialResult>;
using Currency = tovtest::Recorder<tovSRCurrencyResult>;

// Fixture that starts the mediation bridge into a 16-word table, expects its single init log line,
// empties the three recorders and registers each recorder as the extension's callback, so every
// test begins with no pending events.
class MediationExt : public tovtest::AdBridge {
  protected:
    void SetUp() override {
        AdBridge::SetUp();
        start(tovSkyRocketRegisterExt, "tovSkyRocket", table_);
        EXPECT_EQ(takeLog(), std::vector<std::string>{"SkyRocket init"});
        Banners::take();
        Interstitials::take();
        Currency::take();
        // Each registration must answer 0; a failed one stops the test, because later checks would
        // otherwise read recorders that can never fill.
        ASSERT_EQ(tovSRBannerRegCB(Banners::callback), 0);
        ASSERT_EQ(tovSRInterstitialRegCB(Interstitials::callback), 0);
        ASSERT_EQ(tovSRCurrencyManagerRegCB(Currency::callback), 0);
    }
    // Drains the recorder for Payload and keeps only each event's code, in arrival order; a second
    // call returns an empty list until more events are delivered.
    template <typename Payload> static std::vector<int32_t> codes() {
        std::vector<int32_t> result;
        for (const auto &e : tovtest::Recorder<Payload>::take())
            result.push_back(e.payload.code);
        return result;
    }
    tovWord table_[16] = {};
};

TEST_F(MediationExt, TheTableIsInItsInterfaceOrder) {
    using tov::bridge::entry;
    const tovWord expected[16] = {
        entry(tovSRInit),
        entry(tovSRBannerInit),
        entry(tovSRBannerCreate),
        entry(tovSRBannerShow),
        entry(tovSRBannerHide),
        entry(tovSRBannerCache),
        entry(tovSRBannerRegCB),
        entry(tovSRInterstitialInit),
        entry(tovSRInterstitialShowAD),
        entry(tovSRInterstitialCacheAD),
        entry(tovSRInterstitialRegCB),
        entry(tovSRCurrencyManagerInit),
        entry(tovSRCurrencyManagerUpdate),
        entry(tovSRCurrencyManagerAdd),
        entry(tovSRCurrencyManagerSpend),
        entry(tovSRCurrencyManagerRegCB),
    };
    // Compared byte for byte, so both the count and the position of every entry in the table
    // filled by start must match.
    EXPECT_EQ(std::memcmp(table_, expected, sizeof expected), 0);
}

// Whatever the game asks for, the banner is 512 x 200, centred, refreshing every 30, at the top
// for position 0 and at the bottom otherwise; without a host view its frame counts from zero.
TEST_F(MediationExt, TheBannerIsFixedInSizeAndCentredOnAnEdge) {
    // Frame x is (view width - 512) / 2 and y is 0 at the top or view height - 200 at the bottom:
    // 1024 x 768 gives 256 and 568, 320 x 480 gives -96 and 280, and no view counts as 0 x 0,
    // giving -256 and -200.
    const ad::Rect wide{0, 0, 1024, 768}, tall{0, 0, 320, 480};
    const struct {
        const ad::Rect *view;
        int32_t position;
        float x, y;
    } cases[] = {
        {&wide, 0, 256, 0},   {&wide, 1, 256, 568},  {&wide, 2, 256, 568},     {&tall, 0, -96, 0},
        {&tall, 1, -96, 280}, {nullptr, 0, -256, 0}, {nullptr, 1, -256, -200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        // Each case resets the fake network and initialises again, so exactly one ad exists when
        // its frame is read.
        fake::reset();
        fake::setHostView(c.view);
        tovSRInit("app");
        tovSRBannerInit("zone-b");
        // The requested 320 x 50 size and the refresh of 60 are ignored, and the create still
        // answers 1.
        EXPECT_EQ(tovSRBannerCreate(320, 50, c.position, 60), 1);
        const auto ads = fake::ads();
        ASSERT_EQ(ads.size(), 1u);
        EXPECT_FLOAT_EQ(ads[0].frame.x, c.x);
        EXPECT_FLOAT_EQ(ads[0].frame.y, c.y);
        EXPECT_FLOAT_EQ(ads[0].frame.width, 512);
        EXPECT_FLOAT_EQ(ads[0].frame.height, 200);
        EXPECT_FLOAT_EQ(ads[0].refreshInterval, 30);
        EXPECT_EQ(ads[0].anchor, 1);
        EXPECT_EQ(ads[0].unit, "zone-b");
        // The banner is added to the host view only when one is set.
        EXPECT_EQ(ads[0].inHostView, c.view != nullptr);
    }
}

// A call whose prerequisite is missing does nothing, still answers its fixed result and raises
// no callback or error.
TEST_F(MediationExt, MissingPrerequisitesAreSilent) {
    const struct {
        const char *name;
        void (*setUp)();
    } cases[] = {
        {"nothing", [] {}},
        {"no app id",
         [] {
             tovSRBannerInit("z");
             tovSRInterstitialInit("z");
             tovSRCurrencyManagerInit("gold");
         }},
        {"no zones",
         [] {
             tovSRInit("app");
             tovSRBannerInit(nullptr);
             tovSRInterstitialInit(nullptr);
         }},
        {"app id unset again",
         [] {
             tovSRInit("app");
             // Setting the app id to null after a real one leaves it unset again.
             tovSRInit(nullptr);
             tovSRBannerInit("z");
             tovSRInterstitialInit("z");
             tovSRCurrencyManagerInit("gold");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Re-running the extension init clears the app id, zones and currency left by the previous
        // case before this case's own setup runs.
        ASSERT_EQ(tovSkyRocketInit(), 0); // every property unset
        fake::reset();
        c.setUp();
        EXPECT_EQ(tovSRBannerCreate(320, 50, 1, 60), 1);
        EXPECT_EQ(tovSRBannerShow(), 1);
        EXPECT_EQ(tovSRBannerHide(), 1);
        tovSRBannerCache();
        EXPECT_EQ(tovSRInterstitialShowAD(), 1);
        tovSRInterstitialCacheAD();
        tovSRCurrencyManagerAdd(5);
        tovSRCurrencyManagerSpend(5);
        tovSRCurrencyManagerUpdate();
        // Nothing reached the network: no journal entries and no ad objects were created.
        EXPECT_TRUE(fake::journal().empty());
        EXPECT_TRUE(fake::ads().empty());
        // Delivering after all the calls shows that nothing was queued, not merely that nothing
        // had been delivered yet.
        deliver();
        EXPECT_TRUE(Banners::take().empty());
        EXPECT_TRUE(Interstitials::take().empty());
        EXPECT_TRUE(Currency::take().empty());
        // The bridge's error slot must stay 0, so a missing prerequisite is not reported as an
        // error either.
        EXPECT_EQ(tovEdkErrorGet(tov::mediation::kBridge.id), 0);
    }
}

TEST_F(MediationExt, BannerEventsMapToTheirCodes) {
    tovSRInit("app");
    tovSRBannerInit("z");
    tovSRBannerCreate(0, 0, 0, 0);
    // Three load outcomes are scripted, the last an error; with the cache, show, hide, show and
    // click below, the recorder must receive exactly five banner codes in this order after
    // deliver.
    fake::scriptLoads(ad::Network::Mediation, {fake::LoadOutcome::Filled, fake::LoadOutcome::Filled,
                                               fake::LoadOutcome::Error});
    tovSRBannerCache();
    tovSRBannerShow();
    tovSRBannerHide();
    tovSRBannerShow();
    const ad::AdId banner = fake::ads()[0].id;
    ad::Event click{};
    click.network = ad::Network::Mediation;
    click.kind = ad::EventKind::Clicked;
    click.ad = banner;
    // Marked as a banner event of the mediation network so it is routed to the banner callback,
    // not the interstitial one.
    click.banner = true;
    fake::raise(click);
    deliver();
    EXPECT_EQ(codes<tovSRBannerResult>(), (std::vector<int32_t>{2, 1, 0, 4, 3}));
    fake::Ad view;
    ASSERT_TRUE(fake::ad(banner, &view));
    // After show, hide and show the banner is visible and running; the later hide both hides and
    // pauses it.
    EXPECT_FALSE(view.hidden);
    EXPECT_FALSE(view.paused);
    tovSRBannerHide();
    ASSERT_TRUE(fake::ad(banner, &view));
    EXPECT_TRUE(view.hidden);
    EXPECT_TRUE(view.paused);
}

// The did-load event is only logged; the others are posted and then logged.
TEST_F(MediationExt, InterstitialEventsMapToTheirCodesAndAreLogged) {
    tovSRInit("app-secret");
    tovSRInterstitialInit("zone-i");
    const auto ads = fake::ads();
    ASSERT_EQ(ads.size(), 1u);
    // Interstitial init creates one ad on the test network with identifier filtering off, passes
    // the app id to the network and logs only the zone.
    EXPECT_TRUE(ads[0].testNetwork);
    EXPECT_FALSE(ads[0].filterIdentifiers);
    EXPECT_EQ(fake::appId(ad::Network::Mediation), "app-secret");
    EXPECT_EQ(takeLog(), std::vector<std::string>{"zone-i"});

    fake::scriptLoads(ad::Network::Mediation, {fake::LoadOutcome::Filled});
    fake::scriptShows(ad::Network::Mediation,
                      {fake::ShowOutcome::Clicked, fake::ShowOutcome::Failed});
    tovSRInterstitialCacheAD();
    tovSRInterstitialShowAD();
    tovSRInterstitialShowAD();
    deliver();
    // The five codes pair in order with the log lines after didLoad: didCache 2,
    // willTakeOverFullScreen 1, wasClicked 3, willDismissFullScreen 0, didFail 4.
    EXPECT_EQ(codes<tovSRInterstitialResult>(), (std::vector<int32_t>{2, 1, 3, 0, 4}));
    const std::vector<std::string> lines{
        "didLoad", "didCache", "willTakeOverFullScreen", "wasClicked", "willDismissFullScreen",
        "didFail"};
    EXPECT_EQ(takeLog(), lines);
    // The app id must not appear in the detail of any call the fake network recorded.
    for (const auto &call : fake::journal())
        EXPECT_EQ(call.detail.find("app-secret"), std::string::npos);
}

TEST_F(MediationExt, BalanceUpdatesCarryTheConfiguredCurrencysBalance) {
    fake::setBalance("gold", 100);
    fake::setBalance("silver", 7);
    tovSRInit("app");
    tovSRCurrencyManagerInit("gold");
    takeLog();
    // One scripted result per balance change, in call order; the third, false, is the refused
    // spend.
    fake::scriptBalanceUpdates({true, true, false, true});
    tovSRCurrencyManagerAdd(5);
    tovSRCurrencyManagerSpend(30);
    tovSRCurrencyManagerSpend(1000); // refused by the service
    tovSRCurrencyManagerUpdate();
    deliver();
    const auto events = Currency::take();
    ASSERT_EQ(events.size(), 4u);
    // 100 + 5 = 105, then 105 - 30 = 75; the refused spend reports status 1 with balance -1 and
    // leaves 75, and the update reports 75 again.
    const struct { int32_t status, balance; } expected[] = {{0, 105}, {0, 75}, {1, -1}, {0, 75}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.status, expected[i].status);
        EXPECT_EQ(events[i].payload.balance, expected[i].balance);
    }
    // Only the configured currency changes.
    EXPECT_EQ(ad::balance("silver"), 7);
    // A failed update is not logged.
    EXPECT_EQ(takeLog(), (std::vector<std::string>(3, "didUpdateBalances")));
}

// The balance never wraps and never goes below zero: a change past either end fails, as a
// negative amount does, and leaves the balance as it was.
TEST_F(MediationExt, ABalanceChangePastItsEndsFailsAndLeavesTheBalance) {
    tovSRInit("app");
    tovSRCurrencyManagerInit("gold");
    takeLog();
    // Cases run in order on one gold balance that starts at 0, so each held value is the start of
    // the next case: adding INT32_MAX to INT32_MAX or adding 1 would pass the top and fails,
    // spending INT32_MAX reaches 0, and spending 5 from 0 fails; a negative amount fails for add
    // and spend alike, including INT32_MIN, whose negation does not fit in int32_t.
    const struct Case {
        const char *what;
        void (*change)(int32_t);
        int32_t amount;
        int32_t status, balance; // what callback 2 carries
        int32_t held;            // the balance afterwards
    } cases[] = {
        {"add the largest", tovSRCurrencyManagerAdd, INT32_MAX, 0, INT32_MAX, INT32_MAX},
        {"add the largest again", tovSRCurrencyManagerAdd, INT32_MAX, 1, -1, INT32_MAX},
        {"add one more", tovSRCurrencyManagerAdd, 1, 1, -1, INT32_MAX},
        {"spend it all", tovSRCurrencyManagerSpend, INT32_MAX, 0, 0, 0},
        {"spend from 0", tovSRCurrencyManagerSpend, 5, 1, -1, 0},
        {"add a negative amount", tovSRCurrencyManagerAdd, -5, 1, -1, 0},
        {"spend the most negative amount", tovSRCurrencyManagerSpend, INT32_MIN, 1, -1, 0},
        {"add 7", tovSRCurrencyManagerAdd, 7, 0, 7, 7},
        {"spend 7", tovSRCurrencyManagerSpend, 7, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change(c.amount);
        deliver();
        const auto events = Currency::take();
        // Every change, failed or not, raises exactly one currency callback.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload.status, c.status);
        EXPECT_EQ(events[0].payload.balance, c.balance);
        EXPECT_EQ(ad::balance("gold"), c.held);
    }
}

TEST_F(MediationExt, ASecondCreateReplacesTheBannerAndLeavesTheFirstInTheView) {
    tovSRInit("app");
    tovSRBannerInit("z");
    tovSRBannerCreate(0, 0, 0, 0);
    // Position 1 puts the second banner at the bottom, and the first banner is not removed.
    tovSRBannerCreate(0, 0, 1, 0);
    const auto ads = fake::ads();
    ASSERT_EQ(ads.size(), 2u);
    // Both ads stay in the host view, in creation order.
    EXPECT_EQ(fake::hostSubviews(), (std::vector<ad::AdId>{ads[0].id, ads[1].id}));
    // Hide acts only on the banner from the latest create.
    tovSRBannerHide();
    fake::Ad view;
    ASSERT_TRUE(fake::ad(ads[0].id, &view));
    EXPECT_FALSE(view.hidden);
    ASSERT_TRUE(fake::ad(ads[1].id, &view));
    EXPECT_TRUE(view.hidden);
}

} // namespace
