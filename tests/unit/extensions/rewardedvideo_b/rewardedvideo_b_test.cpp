// The rewarded-video extension with modal and incentivised ads: events posted only while
// registered, the movie record's layout, user data, the threads the entries run on, options and
// refused inputs.
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extensions/rewardedvideo_b/rewardedvideo_b.h"
#include "unit/extensions/adkit/ad_fixture.h"

namespace {

namespace ad = tov::host::adnetwork;
namespace fake = tov::host::adnetwork::fake;
using Movies = tovtest::Recorder<tovVungleMoviePlayedData>;
using Statuses = tovtest::Recorder<tovVungleStatusData>;

// Callbacks without a payload: which ids arrived, in order (the user data is the id).
struct Bare {
    // The user data is the callback id cast to a pointer-sized integer; casting it back gives the
    // id.
    static int32_t callback(void *, void *userData) {
        // The lock keeps a callback's push_back and a take's swap from overlapping.
        std::lock_guard<std::mutex> lock(mutex());
        ids().push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(userData)));
        return 0;
    }
    // Swapping with an empty vector returns every id recorded so far and leaves the list empty;
    // SetUp uses this to start each test clean.
    static std::vector<int32_t> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<int32_t> result;
        result.swap(ids());
        return result;
    }
    // Function-local statics give one mutex and one list shared by every test, built on first use.
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<int32_t> &ids() {
        static std::vector<int32_t> v;
        return v;
    }
};

class VideoBExt : public tovtest::AdBridge {
  protected:
    void SetUp() override {
        AdBridge::SetUp();
        start(tovVungleRegisterExt, "tovVungle", table_);
        Movies::take();
        Statuses::take();
        Bare::take();
        tovEdkErrorGet(tov::rewardedvideo_b::kBridge.id); // an empty error slot
    }
    // Registers ids 2 to 5 with the id as user data, so the order of Bare::take shows which event
    // fired; a failed ASSERT here returns only from this helper.
    static void registerBare() {
        for (int32_t id = 2; id <= 5; ++id)
            ASSERT_EQ(tovVungleRegister(id, Bare::callback, reinterpret_cast<void *>(intptr_t{id})),
                      0);
    }
    // Twenty-two words, the length of the expected table.
    tovWord table_[22] = {};
};

TEST_F(VideoBExt, TheTableIsInItsInterfaceOrder) {
    using tov::bridge::entry;
    const tovWord expected[22] = {
        entry(tovVungleDefaultUserData),
        entry(tovVungleRegister),
        entry(tovVungleUnRegister),
        entry(tovVungleStart),
        entry(tovVungleStartWithUserData),
        entry(tovVungleGetCurrentStatusData),
        entry(tovVungleIsRunning),
        entry(tovVunglePrintCacheFiles),
        entry(tovVunglePrintDeviceSettings),
        entry(tovVungleGetVersionString),
        entry(tovVungleIsAdAvailable),
        entry(tovVunglePlayModalAd),
        entry(tovVunglePlayIncentivizedAd),
        entry(tovVungleGetCacheSize),
        entry(tovVungleSetCacheSize),
        entry(tovVungleSetLogToStdout),
        entry(tovVungleSetSoundEnabled),
        entry(tovVungleSetMuteIfMusicIsPlaying),
        entry(tovVungleSetCustomCountDownText),
        entry(tovVungleSetAlertBoxSettings),
        entry(tovVungleSetAllowAutoRotate),
        entry(tovVungleSetBackButtonEnabled),
    };
    EXPECT_EQ(std::memcmp(table_, expected, sizeof expected), 0);
}

// A status change with nobody registered is dropped at once; a later registration does not
// replay it. Id 7 is beyond the extension's seven callbacks.
TEST_F(VideoBExt, EventsArePostedOnlyWhileRegistered) {
    // Nobody is registered yet, so the status change from this start is dropped, and registering
    // at once after it brings nothing back.
    tovVungleStart("app");
    deliver();
    ASSERT_EQ(tovVungleRegister(1, Statuses::callback, nullptr), 0);
    deliver();
    EXPECT_TRUE(Statuses::take().empty());

    fake::scriptShows(ad::Network::VideoB, {fake::ShowOutcome::Failed});
    // A Failed show yields only one status event, with status 1 and one cached video.
    tovVunglePlayModalAd(1, 1); // nothing to play: only a status change
    deliver();
    const auto statuses = Statuses::take();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload.status, 1);
    EXPECT_EQ(statuses[0].payload.videoAdsCached, 1);

    // Id 7 is refused with 1 and also sets the extension's error slot to 1, which SetUp emptied
    // beforehand.
    EXPECT_EQ(tovVungleRegister(7, Statuses::callback, nullptr), 1);
    EXPECT_EQ(tovEdkErrorGet(tov::rewardedvideo_b::kBridge.id), 1);
    EXPECT_EQ(tovVungleRegister(6, Statuses::callback, nullptr), 0); // accepted, never raised
    ASSERT_EQ(tovVungleUnRegister(1, Statuses::callback), 0);
    // After unregistering id 1, a fresh start raises nothing.
    tovVungleStart("app");
    deliver();
    EXPECT_TRUE(Statuses::take().empty());
}

TEST_F(VideoBExt, AnAdReportsItsViewsAndTheMoviePlayed) {
    ASSERT_EQ(tovVungleRegister(0, Movies::callback, nullptr), 0);
    registerBare();
    fake::setMoviePlayed({1.5, 30.25, 30.25, true});
    fake::scriptShows(ad::Network::VideoB,
                      {fake::ShowOutcome::Clicked, fake::ShowOutcome::Dismissed});
    fake::scriptRewards(ad::Network::VideoB, {{false, 0}});
    tovVunglePlayModalAd(1, 0);
    tovVunglePlayIncentivizedAd(1, 0, "tag");
    deliver();
    // Ids in delivery order from both plays; the order is checked as well as the set.
    EXPECT_EQ(Bare::take(), (std::vector<int32_t>{3, 2, 5, 4, 3, 2}));
    const auto movies = Movies::take();
    ASSERT_EQ(movies.size(), 2u);
    EXPECT_DOUBLE_EQ(movies[0].payload.start, 1.5);
    EXPECT_DOUBLE_EQ(movies[0].payload.movieTotal, 30.25);
    EXPECT_DOUBLE_EQ(movies[0].payload.movieViewed, 30.25);
    EXPECT_EQ(movies[0].payload.playedFull, 1);
    // The dismissed ad overrides the scripted full view: played in full is 0 and the viewed time
    // is below the 30.25 total.
    EXPECT_EQ(movies[1].payload.playedFull, 0); // closed early
    EXPECT_LT(movies[1].payload.movieViewed, 30.25);
}

TEST_F(VideoBExt, TheDefaultUserDataStartsTheNetworkUnchanged) {
    fake::setDefaultUserData({30, 2, 1, false});
    tovVungleUserData data;
    // Filling with 0xAB shows up any field the call leaves unset as a wrong value.
    std::memset(&data, 0xAB, sizeof data);
    tovVungleDefaultUserData(&data);
    EXPECT_EQ(data.age, 30);
    EXPECT_EQ(data.gender, 2);
    EXPECT_EQ(data.adOrientation, 1);
    EXPECT_EQ(data.locationEnabled, 0);
    tovVungleStartWithUserData("app", &data);
    auto settings = fake::videoBSettings();
    ASSERT_TRUE(settings.startedWithUserData);
    EXPECT_EQ(settings.startedWith.age, 30);
    EXPECT_EQ(settings.startedWith.gender, 2);
    EXPECT_EQ(settings.startedWith.orientation, 1);
    EXPECT_FALSE(settings.startedWith.locationEnabled);
    EXPECT_EQ(fake::appId(ad::Network::VideoB), "app");

    // The second start records the new age and location, so each start with user data replaces the
    // previous settings.
    data.age = 41;
    data.locationEnabled = 1;
    tovVungleStartWithUserData("app", &data);
    settings = fake::videoBSettings();
    EXPECT_EQ(settings.startedWith.age, 41);
    EXPECT_TRUE(settings.startedWith.locationEnabled);

    // After a start the status reads 1, the network runs and an ad is available.
    tovVungleStatusData status{};
    tovVungleGetCurrentStatusData(&status);
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(tovVungleIsRunning(), 1);
    EXPECT_EQ(tovVungleIsAdAvailable(), 1);
}

// Only the two play entries go to the UI thread.
TEST_F(VideoBExt, PlayEntriesRunOnTheUiThreadAndTheRestOnTheCaller) {
    tovVungleStart("app");
    tovVunglePlayIncentivizedAd(1, 0, nullptr);
    tovVunglePlayModalAd(0, 1);
    tovVunglePrintCacheFiles();
    tovVunglePrintDeviceSettings();
    // Version text and cache size come from the network's values here: "local-1.0" and 50.
    EXPECT_STREQ(tovVungleGetVersionString(), "local-1.0");
    EXPECT_EQ(tovVungleGetCacheSize(), 50);
    // The journal records whether each call ran on the UI thread; only the two play verbs may have
    // it set.
    for (const auto &call : fake::journal()) {
        const bool play = call.verb == "playIncentivized" || call.verb == "playModal";
        EXPECT_EQ(call.onUiThread, play) << call.verb;
        if (call.verb == "playIncentivized") {
            // A null tag is recorded as "(null)"; animated and close come from the first and
            // second arguments.
            EXPECT_EQ(call.detail, "animated=1 close=0 tag=(null)");
        } else if (call.verb == "playModal") {
            EXPECT_EQ(call.detail, "animated=0 close=1");
        }
    }
    // Another thread's version text is its own.
    const char *mine = tovVungleGetVersionString();
    // The two pointers differ, so each thread gets its own version text and one thread's call
    // cannot overwrite another's.
    const char *theirs = nullptr;
    std::thread([&] { theirs = tovVungleGetVersionString(); }).join();
    EXPECT_NE(mine, theirs);
}

TEST_F(VideoBExt, OptionsReachTheNetwork) {
    tovVungleSetCacheSize(12);
    tovVungleSetLogToStdout(1);
    tovVungleSetSoundEnabled(0);
    tovVungleSetMuteIfMusicIsPlaying(1);
    tovVungleSetAllowAutoRotate(1);
    // 1 means the text was accepted; a null text returns 0 in the null-input test.
    EXPECT_EQ(tovVungleSetCustomCountDownText("wait %d"), 1);
    tovVungleSetAlertBoxSettings("T", "B", "L", "R");
    const auto settings = fake::videoBSettings();
    EXPECT_EQ(settings.cacheSize, 12);
    EXPECT_TRUE(settings.logToStdout);
    EXPECT_FALSE(settings.soundEnabled);
    EXPECT_TRUE(settings.muteIfMusicIsPlaying);
    EXPECT_TRUE(settings.allowAutoRotate);
    EXPECT_EQ(settings.countDownText, "wait %d");
    // Concatenating the four fields checks that each text reached its own field, in the order
    // title, body, left, right.
    EXPECT_EQ(settings.alertTitle + settings.alertBody + settings.alertLeft + settings.alertRight,
              "TBLR");
    EXPECT_EQ(tovVungleGetCacheSize(), 12);
}

// Every null input is refused before any network call, so the journal stays empty, and with no
// successful start the network is not running.
TEST_F(VideoBExt, NullInputsAreRefused) {
    tovVungleDefaultUserData(nullptr);
    tovVungleGetCurrentStatusData(nullptr);
    tovVungleStart(nullptr);
    tovVungleUserData data{};
    tovVungleStartWithUserData(nullptr, &data);
    tovVungleStartWithUserData("app", nullptr);
    EXPECT_EQ(tovVungleSetCustomCountDownText(nullptr), 0);
    tovVungleSetAlertBoxSettings("T", nullptr, "L", "R");
    tovVungleSetBackButtonEnabled(1); // does nothing at all
    EXPECT_TRUE(fake::journal().empty());
    EXPECT_EQ(tovVungleIsRunning(), 0);
}

// Terminate stops the network and drops the delegate; init makes one delegate again.
TEST_F(VideoBExt, TerminateStopsTheNetworkAndItsEvents) {
    ASSERT_EQ(tovVungleRegister(1, Statuses::callback, nullptr), 0);
    tovVungleStart("app");
    deliver();
    EXPECT_EQ(Statuses::take().size(), 1u);
    // Terminate sends "stop" last and leaves the network not running.
    tovVungleTerminate();
    EXPECT_EQ(verbs(ad::Network::VideoB).back(), "stop");
    EXPECT_EQ(tovVungleIsRunning(), 0);
    ad::Event status{};
    status.network = ad::Network::VideoB;
    status.kind = ad::EventKind::StatusChanged;
    // A status change raised after terminate finds no delegate, so no event is posted.
    fake::raise(status); // no delegate to hear it
    deliver();
    EXPECT_TRUE(Statuses::take().empty());
    // Init twice still leaves one delegate: the following start brings exactly one status event,
    // not two.
    ASSERT_EQ(tovVungleInit(), 0);
    ASSERT_EQ(tovVungleInit(), 0);
    tovVungleStart("app");
    deliver();
    EXPECT_EQ(Statuses::take().size(), 1u);
}

} // namespace
