// The offer-wall and rewards extension over the local rewards service: the one-shot connection
// callback, the points requests, video ads, the offer wall, the notifications and their log
// lines, and the currency multiplier.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/offerwall_b/offerwall_b.h"
#include "host/offerwall/offerwall.h"
#include "unit/extensions/bridge_fixture.h"
#include "unit/extensions/log_capture.h"

namespace {

namespace fake = tov::host::offerwall::fake;
using tov::host::offerwall::Service;
using tov::host::offerwall::rewards::Notice;
using Lines = std::vector<std::string>;

// One delivered event: its callback id (the registration's user data) and its payload words.
struct Delivered {
    // Taken from the registration's user data, which the tests set through tag. recordWord stores
    // -1 instead.
    intptr_t id;
    // record does not read the payload. It only notes whether one was passed.
    bool hasPayload;
    // Large enough for the 16-byte points payload. Shorter payloads leave the remaining words
    // zeroed.
    int32_t words[4];
};
std::vector<Delivered> g_events;

// Used where only the callback id matters, such as the notification and video tests.
int32_t record(void *systemData, void *userData) {
    Delivered d{reinterpret_cast<intptr_t>(userData), systemData != nullptr, {}};
    g_events.push_back(d);
    return 0;
}
// Points payloads are 16 bytes, the others 4.
int32_t recordPoints(void *systemData, void *userData) {
    Delivered d{reinterpret_cast<intptr_t>(userData), true, {}};
    std::memcpy(d.words, systemData, sizeof(TapjoyTapPointsResult));
    g_events.push_back(d);
    return 0;
}
int32_t recordWord(void *systemData, void *) {
    // The callbacks given to recordWord are registered without user data, so -1 marks them.
    Delivered d{-1, true, {}};
    std::memcpy(d.words, systemData, sizeof(int32_t));
    g_events.push_back(d);
    return 0;
}

class OfferWallB : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        g_events.clear();
        // Capture starts before registration so that the three lines init logs can be checked.
        tovtest::LogCapture::start();
        tovTapjoyRegisterExt();
        tovWord table[18];
        ASSERT_TRUE(lookUp("tovTapjoy", table));
        EXPECT_EQ(takeLog(), (Lines{"Tapjoy tovTapjoyInit_platform",
                                    "Tapjoy create sessiondelegate", "Login been"}));
    }
    void TearDown() override {
        drainUi();
        BridgeRuntime::TearDown();
        // Capture stops only after the runtime teardown, which may still log.
        tovtest::LogCapture::stop();
        fake::reset();
    }
    static Lines takeLog() { return tovtest::LogCapture::take(); }
    std::vector<Delivered> deliver() {
        drainUi();
        tovDeviceYield(0);
        std::vector<Delivered> out;
        out.swap(g_events);
        return out;
    }
    // Packs a small id into a user-data pointer, which record turns back into Delivered::id.
    static void *tag(intptr_t id) { return reinterpret_cast<void *>(id); }
};

TEST_F(OfferWallB, TheConnectionCallbackRunsOncePerRequest) {
    // Scripts the two connects below: the first succeeds (word 0), the second fails (word 1).
    fake::scriptConnects({true, false});
    EXPECT_EQ(TapjoyRequestConnect("app", "secret", recordWord), 0);
    drainUi();
    EXPECT_EQ(takeLog(), (Lines{"Try Connect", "After registered callback",
                                "Aftar call login request", "tjcConnectSucces"}));
    // The registration lasts for one event only, so a repeated success notice is delivered to no
    // one.
    fake::raise(Notice::ConnectSucceeded, 0); // a second event finds no registration
    auto events = deliver();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].words[0], 0);
    EXPECT_EQ(TapjoyRequestConnect("app", "secret", recordWord), 0);
    events = deliver();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].words[0], 1);
    EXPECT_EQ(fake::journal()[0].detail, "app transition=10 logging"); // no secret in it
    EXPECT_EQ(fake::key(Service::Rewards), "secret");
}

TEST_F(OfferWallB, PointsRequestsAreSentEvenWhenTheRegistrationIsRefused) {
    fake::setBalance(100);
    // A points callback stays registered after use. The second Get is refused as a registration,
    // yet still delivers 100 to id 1.
    EXPECT_EQ(TapjoyGetTapPoints(recordPoints, tag(1)), TOV_RESULT_SUCCESS);
    EXPECT_EQ(TapjoyGetTapPoints(recordPoints, tag(1)), TOV_RESULT_ERROR); // already registered
    EXPECT_EQ(TapjoySpendTapPoints(30, recordPoints, tag(2)), TOV_RESULT_SUCCESS);
    // The spend registration is refused, and 500 exceeds the balance of 70. No event and no log
    // line follow.
    EXPECT_EQ(TapjoySpendTapPoints(500, recordPoints, tag(2)), TOV_RESULT_ERROR); // fails silently
    EXPECT_EQ(TapjoyAwardTapPoints(5, recordPoints, tag(3)), TOV_RESULT_SUCCESS);
    const auto events = deliver();
    const struct {
        intptr_t id;
        int32_t points;
    } expected[] = {{1, 100}, {1, 100}, {2, 70}, {3, 75}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].id, expected[i].id);
        const int32_t words[4] = {0, 0, 0, expected[i].points};
        EXPECT_EQ(std::memcmp(events[i].words, words, sizeof words), 0);
    }
    EXPECT_EQ(takeLog(),
              (Lines{"Tap Points: 100", "Tap Points: 100", "Tap Points: 70", "Tap Points: 75"}));
    // An award past the largest balance fails and leaves it.
    TapjoyAwardTapPoints(INT32_MAX, recordPoints, tag(3));
    EXPECT_TRUE(deliver().empty());
    EXPECT_EQ(fake::balance(), 75);
}

TEST_F(OfferWallB, NotificationsRaiseTheirCallbacksAndLogLines) {
    // Every callback id from 1 up to the count gets record, with its own id as user data.
    for (intptr_t id = 1; id < TOV_TAPJOY_CALLBACK_COUNT; ++id)
        ASSERT_EQ(tovTapjoyRegister(static_cast<int32_t>(id), record, tag(id)), 0);
    const struct {
        Notice notice;
        intptr_t id; // -1: none
        const char *line;
    } cases[] = {
        {Notice::AdReady, TOV_TAPJOY_CALLBACK_AD_READY, "Tapjoy getFullScreenAd"},
        {Notice::AdFailed, TOV_TAPJOY_CALLBACK_AD_FAILED, "Tapjoy getFullScreenAdError"},
        {Notice::ViewClosed, TOV_TAPJOY_CALLBACK_VIEW_CLOSED, "Tapjoy viewClose"},
        {Notice::OffersFailed, TOV_TAPJOY_CALLBACK_OFFER_WALL_FAILED, "Error on Oferwallshow"},
        {Notice::PointsEarned, -1, "Tapjoy tapPointsEarned"},
        {Notice::PointsFailed, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line ? c.line : "points failed");
        fake::raise(c.notice, 7);
        const auto events = deliver();
        if (c.id < 0) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].id, c.id);
        }
        EXPECT_EQ(takeLog(), c.line ? Lines{c.line} : Lines{});
    }
}

TEST_F(OfferWallB, TheOfferWallReportsItsCloseOrItsFailure) {
    // Both registrations write a single "CallBack REGISTRED" line, shown in the log below.
    ASSERT_EQ(TapjoyRegisterCloseViewCallback(recordWord), 0);
    ASSERT_EQ(TapjoyRegisterOfferWallCallback(recordWord), 0);
    // The first wall closes, raising viewClose. The second fails to show, raising the offer-wall
    // failure. Each raises one event.
    fake::scriptOfferWalls({true, false});
    EXPECT_EQ(TapjoyShowOffers(), 0);
    EXPECT_EQ(TapjoyShowOffers(), 0);
    EXPECT_EQ(deliver().size(), 2u);
    EXPECT_EQ(takeLog(),
              (Lines{"CallBack REGISTRED", "Tapjoy viewClose", "Error on Oferwallshow"}));
}

TEST_F(OfferWallB, ACompletedVideoRaisesSevenThenElevenAndDropsTheDelegate) {
    // Only the ids from 7 up are registered, so only the video-related events are recorded.
    for (intptr_t id = 7; id < TOV_TAPJOY_CALLBACK_COUNT; ++id)
        ASSERT_EQ(tovTapjoyRegister(static_cast<int32_t>(id), record, tag(id)), 0);
    TapjoyShowVideoAd();
    std::vector<intptr_t> ids;
    for (const auto &e : deliver())
        ids.push_back(e.id);
    // A completed video delivers id 10 first, while "videoAdBegan" is logged, then 7 and 11. The
    // delegate is released afterwards.
    EXPECT_EQ(ids, (std::vector<intptr_t>{10, 7, 11}));
    EXPECT_FALSE(tov::host::offerwall::rewards::hasVideoDelegate());
    EXPECT_EQ(takeLog(), (Lines{"Tapjoy TapjoyShowVideoAd_platform", "Tapjoy sessiondelegate good",
                                "Tapjoy videoAdBegan", "Tapjoy videoAdCompleted"}));
    // A failed video delivers a single event and logs the platform's error message.
    fake::scriptVideos({false});
    TapjoyShowVideoAd();
    ASSERT_EQ(deliver().size(), 1u);
    EXPECT_EQ(takeLog().back(), "Tapjoy videoAdError The video could not be played.");

    // After termination, showing a video finds no delegate and delivers nothing. The notice below
    // finds no observer.
    tovTapjoyTerminate(); // before init: only logged
    TapjoyShowVideoAd();
    EXPECT_EQ(takeLog(),
              (Lines{"Tapjoy TapjoyShowVideoAd_platform", "Tapjoy sessiondelegate bad"}));
    fake::raise(Notice::AdReady, 0); // no observer any more
    EXPECT_TRUE(deliver().empty());
    // Init runs again so the registry's terminate at the end of the test finds the extension set
    // up.
    tovTapjoyInit();
}

TEST_F(OfferWallB, TheCurrencyMultiplierRoundTrips) {
    EXPECT_EQ(TapjoySetCurrencyMultiplier(1.5f), 0);
    EXPECT_EQ(TapjoyGetCurrencyMultiplier(), 1.5f);
    // Neither the banner nor the earned-currency alert writes to the journal. Only the multiplier,
    // the completed action and the cache call do.
    TapjoyShowBanner();
    TapjoyShowDefaultEarnedCurrencyAlert();
    TapjoyActionComplete("action-1");
    TapjoyCacheVideoAd();
    Lines calls;
    for (const auto &call : fake::journal())
        calls.push_back(call.verb + " " + call.detail);
    EXPECT_EQ(calls, (Lines{"setCurrencyMultiplier 1.5", "actionComplete action-1",
                            "cacheFullScreenAd "}));
    EXPECT_EQ(tovTapjoyGetErrorString(), nullptr);
    // Callback id 12 is refused. The error code is then 1, with no error string.
    EXPECT_EQ(tovTapjoyRegister(12, record, nullptr), TOV_RESULT_ERROR);
    EXPECT_EQ(tovTapjoyGetError(), 1);
}

} // namespace
