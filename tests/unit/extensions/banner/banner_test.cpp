// The banner and interstitial extension: banner placement, keyed banners, the events of banner
// views and interstitial controllers, and the inputs it refuses.
#include <cstring>
#include <string>

#include "device/device.h"
#include "extensions/banner/banner.h"
#include "unit/extensions/adkit/ad_fixture.h"

namespace {

namespace ad = tov::host::adnetwork;
namespace fake = tov::host::adnetwork::fake;
using Events = tovtest::Recorder<tovMopubBannerResult>;

// The device orientation is a global that the placement test overwrites, so SetUp saves it and
// TearDown restores it.
class BannerExt : public tovtest::AdBridge {
  protected:
    void SetUp() override {
        AdBridge::SetUp();
        savedOrientation_ = g_tovDeviceGlobals.osOrientation;
        start(tovMopubRegisterExt, "tovMopub", table_);
        // Discards any events recorded before the test body starts.
        Events::take();
    }
    void TearDown() override {
        g_tovDeviceGlobals.osOrientation = savedOrientation_;
        AdBridge::TearDown();
    }
    // Expects exactly one ad; when there is none it returns a default Ad, so the checks fail
    // instead of reading past the end.
    static fake::Ad onlyAd() {
        const auto ads = fake::ads();
        EXPECT_EQ(ads.size(), 1u);
        return ads.empty() ? fake::Ad{} : ads.back();
    }
    tovWord table_[16] = {};
    int32_t savedOrientation_ = 0;
};

TEST_F(BannerExt, TheTableIsInItsInterfaceOrder) {
    const tovWord expected[16] = {
        tov::bridge::entry(tovMopubInitSDK),
        tov::bridge::entry(tovMopubCreateBanner),
        tov::bridge::entry(tovMopubIsCreateBanner),
        tov::bridge::entry(tovMopubBannerLoad),
        tov::bridge::entry(tovMopubBannerRefresh),
        tov::bridge::entry(tovMopubBannerForceRefresh),
        tov::bridge::entry(tovMopubBannerHide),
        tov::bridge::entry(tovMopubBannerShow),
        tov::bridge::entry(tovMopubBannerRegCB),
        tov::bridge::entry(tovMopubBannerUnRegCB),
        tov::bridge::entry(tovMopubInterstitialCreate),
        tov::bridge::entry(tovMopubIsInterstitialCreate),
        tov::bridge::entry(tovMopubInterstitialLoad),
        tov::bridge::entry(tovMopubInterstitialShow),
        tov::bridge::entry(tovMopubInterstitialRegCB),
        tov::bridge::entry(tovMopubInterstitialUnRegCB),
    };
    // Compares the raw words, so both the order and each entry must match.
    EXPECT_EQ(std::memcmp(table_, expected, sizeof expected), 0);
}

// Top and bottom banners are centred across the screen's horizontal extent, which in the
// sideways orientations is the application frame's height; other positions keep the frame the
// service gave.
TEST_F(BannerExt, BannersArePlacedOnTheScreenEdgeOfTheOrientation) {
    const ad::Rect app{0, 0, 320, 480};
    fake::setApplicationFrame(&app);
    // Worked case: orientation 1, size 0 (320x50), bottom: the horizontal extent is the frame
    // height 480, so x=(480-320)/2=80 and y=320-50=270; orientation 3, size 3 (160x600) gives
    // x=160 and y=320-600=-280; positions 7 and 2 keep the service's frame at 0,0.
    const struct {
        int32_t orientation, size, position;
        float x, y, width, height;
    } cases[] = {
        {0, 0, 0, 0, 0, 320, 50},       {0, 0, 1, 0, 430, 320, 50}, {2, 1, 1, 10, 230, 300, 250},
        {1, 0, 1, 80, 270, 320, 50},    {3, 0, 0, 80, 0, 320, 50},  {1, 2, 1, -124, 230, 728, 90},
        {3, 3, 1, 160, -280, 160, 600}, {0, 1, 7, 0, 0, 300, 250},  {1, 3, 2, 0, 0, 160, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " size " << c.size
                                        << " position " << c.position);
        // Each case starts from an empty fake, so onlyAd sees only this case's view; the frame is
        // set again after the reset.
        fake::reset();
        fake::setApplicationFrame(&app);
        g_tovDeviceGlobals.osOrientation = c.orientation;
        tovMopubCreateBanner("b", c.size, c.position);
        const fake::Ad view = onlyAd();
        // The view's unit is the fixed ad-unit id, whatever key the game passed.
        EXPECT_EQ(view.unit, tov::banner::kAdUnitId);
        EXPECT_FLOAT_EQ(view.frame.x, c.x);
        EXPECT_FLOAT_EQ(view.frame.y, c.y);
        EXPECT_FLOAT_EQ(view.frame.width, c.width);
        EXPECT_FLOAT_EQ(view.frame.height, c.height);
        EXPECT_TRUE(view.inHostView);
    }
}

TEST_F(BannerExt, KeyedBannersAreHandledIndependently) {
    ASSERT_EQ(tovMopubBannerRegCB(Events::callback), 0);
    EXPECT_EQ(tovMopubIsCreateBanner("top"), 0);
    tovMopubCreateBanner("top", 0, 0);
    tovMopubCreateBanner("bottom", 1, 1);
    EXPECT_EQ(tovMopubIsCreateBanner("top"), 1);
    EXPECT_EQ(tovMopubIsCreateBanner("bottom"), 1);
    EXPECT_EQ(tovMopubIsCreateBanner("other"), 0);
    const auto views = fake::ads();
    ASSERT_EQ(views.size(), 2u);
    // Views are listed in creation order.
    const ad::AdId top = views[0].id, bottom = views[1].id;

    // The three outcomes are used by the load, refresh and force refresh in order; hide and show
    // use none.
    fake::scriptLoads(ad::Network::Banner, {fake::LoadOutcome::Filled, fake::LoadOutcome::NoFill,
                                            fake::LoadOutcome::Error});
    tovMopubBannerLoad("top");
    tovMopubBannerRefresh("bottom");
    tovMopubBannerForceRefresh("top");
    tovMopubBannerHide("bottom");
    // An unknown key adds no journal entry and changes no view.
    tovMopubBannerLoad("never-created"); // ignored
    tovMopubBannerHide("never-created");
    fake::Ad a;
    ASSERT_TRUE(fake::ad(bottom, &a));
    EXPECT_TRUE(a.hidden);
    ASSERT_TRUE(fake::ad(top, &a));
    EXPECT_FALSE(a.hidden);
    tovMopubBannerShow("bottom");
    ASSERT_TRUE(fake::ad(bottom, &a));
    EXPECT_FALSE(a.hidden);

    // Only the request verbs are kept, dropping hide and show.
    std::vector<std::string> requests;
    for (const auto &call : fake::journal())
        if (call.verb == "load" || call.verb == "refresh" || call.verb == "forceRefresh")
            requests.push_back(call.verb + " " + call.detail);
    const std::vector<std::string> expected{"load ad=" + std::to_string(top),
                                            "refresh ad=" + std::to_string(bottom),
                                            "forceRefresh ad=" + std::to_string(top)};
    EXPECT_EQ(requests, expected);

    // Every banner event carries the fixed ad-unit id, not the game's key.
    deliver();
    const auto events = Events::take();
    ASSERT_EQ(events.size(), 3u);
    // Filled gives code 0; NoFill and Error both give code 1.
    const int32_t codes[] = {0, 1, 1};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.code, codes[i]);
        ASSERT_NE(events[i].payload.adUnitId, nullptr);
        EXPECT_STREQ(events[i].payload.adUnitId, tov::banner::kAdUnitId);
    }
}

TEST_F(BannerExt, ModalEventsOfABannerAreCodesTwoAndThree) {
    ASSERT_EQ(tovMopubBannerRegCB(Events::callback), 0);
    tovMopubCreateBanner("k", 0, 0);
    const ad::AdId view = onlyAd().id;
    // The events are raised on the fake directly, as if the network had sent them: WillPresent
    // gives code 2 and Dismissed gives code 3.
    for (auto kind : {ad::EventKind::WillPresent, ad::EventKind::Dismissed}) {
        ad::Event e{};
        e.network = ad::Network::Banner;
        e.kind = kind;
        e.ad = view;
        e.banner = true;
        e.unit = tov::banner::kAdUnitId;
        fake::raise(e);
    }
    deliver();
    const auto events = Events::take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.code, 2);
    EXPECT_EQ(events[1].payload.code, 3);
}

TEST_F(BannerExt, ASecondCreateUnderAKeyLeavesTheFirstViewOnScreen) {
    tovMopubCreateBanner("k", 0, 0);
    tovMopubCreateBanner("k", 2, 1);
    const auto views = fake::ads();
    ASSERT_EQ(views.size(), 2u);
    // Both views stay in the host view in creation order; the key now maps to the newer one.
    EXPECT_EQ(fake::hostSubviews(), (std::vector<ad::AdId>{views[0].id, views[1].id}));
    tovMopubBannerHide("k"); // reaches the newer view only
    fake::Ad a;
    ASSERT_TRUE(fake::ad(views[0].id, &a));
    EXPECT_FALSE(a.hidden);
    ASSERT_TRUE(fake::ad(views[1].id, &a));
    EXPECT_TRUE(a.hidden);
}

TEST_F(BannerExt, ANullKeyOrAnUnknownSizeCreatesNothing) {
    tovMopubCreateBanner(nullptr, 0, 0);
    // Sizes 0 to 3 are accepted elsewhere; 4 and -1 are refused.
    tovMopubCreateBanner("k", 4, 0);
    tovMopubCreateBanner("k", -1, 0);
    EXPECT_TRUE(fake::ads().empty());
    EXPECT_EQ(tovMopubIsCreateBanner("k"), 0);
    EXPECT_EQ(tovMopubIsCreateBanner(nullptr), 0);
    // A null key is ignored, leaving the journal empty.
    tovMopubBannerLoad(nullptr);
    EXPECT_TRUE(fake::journal().empty());
}

TEST_F(BannerExt, InterstitialEventsCarryTheGamesIdAndAreLogged) {
    EXPECT_EQ(tovMopubIsInterstitialCreate(nullptr), 1); // before any interstitial call
    ASSERT_EQ(tovMopubInterstitialRegCB(Events::callback), 0);
    tovMopubInterstitialCreate("unit-x");
    // The interstitial controller draws its load and show outcomes from the banner network's
    // scripts.
    fake::scriptLoads(ad::Network::Banner, {fake::LoadOutcome::NoFill, fake::LoadOutcome::Filled});
    fake::scriptShows(ad::Network::Banner, {fake::ShowOutcome::Clicked, fake::ShowOutcome::Failed});
    tovMopubInterstitialLoad("unit-x");
    tovMopubInterstitialLoad("unit-x");
    tovMopubInterstitialShow("unit-x");
    tovMopubInterstitialShow("unit-x");
    tovMopubInterstitialShow(nullptr); // names no controller
    deliver();
    const auto events = Events::take();
    // The two loads give 1 and then 0; the shows give the rest.
    const int32_t codes[] = {1, 0, 2, 3, 1};
    ASSERT_EQ(events.size(), std::size(codes));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.code, codes[i]);
        EXPECT_STREQ(events[i].payload.adUnitId, "unit-x");
        // Every event points at the same pooled copy of the id, so the pointers are equal.
        EXPECT_EQ(events[i].payload.adUnitId, events[0].payload.adUnitId); // one shared copy
    }
    // One controller per id.
    EXPECT_EQ(fake::ads().size(), 1u);
    // The two loads write one line each, the no-fill line first; the shows add no line.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"NE Zagruzilos", "Zagruzilos"}));
}

TEST_F(BannerExt, NothingArrivesAfterUnregistering) {
    ASSERT_EQ(tovMopubBannerRegCB(Events::callback), 0);
    ASSERT_EQ(tovMopubInterstitialRegCB(Events::callback), 0);
    // Only the banner registration is removed; the same function stays registered for
    // interstitials until later.
    ASSERT_EQ(tovMopubBannerUnRegCB(Events::callback), 0);
    tovMopubCreateBanner("k", 0, 0);
    tovMopubBannerLoad("k");
    deliver();
    EXPECT_TRUE(Events::take().empty());
    ASSERT_EQ(tovMopubInterstitialUnRegCB(Events::callback), 0);
    // No event reaches the game once the interstitial callback is also unregistered.
    tovMopubInterstitialLoad("u");
    deliver();
    EXPECT_TRUE(Events::take().empty());
}

} // namespace
