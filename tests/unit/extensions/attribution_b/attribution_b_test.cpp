// The install and event attribution extension over the local event tracker: the start check,
// itemised actions, the settings and their trace lines (identifiers hidden), numbers and UUIDs
// from texts, and the delegate's reports.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/attribution_b/attribution_b.h"
#include "host/attribution/attribution.h"
#include "unit/extensions/bridge_fixture.h"
#include "unit/extensions/log_capture.h"

namespace {

namespace fake = tov::host::attribution::fake;
using tov::host::attribution::Service;
using Lines = std::vector<std::string>;

// SetUp captures the log, then registers and initialises the extension; checking that entry 33 of
// the 34 is MATSetAllowDuplicates pins the table's length and its last slot.
class AttributionB : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        tovtest::LogCapture::start();
        tovMATSDKRegisterExt();
        tovWord table[34];
        ASSERT_TRUE(lookUp("tovMATSDK", table));
        EXPECT_EQ(table[33], reinterpret_cast<tovWord>(MATSetAllowDuplicates));
    }
    void TearDown() override {
        // The delegate is removed before the queued UI work runs and before the extension is torn
        // down.
        MATSetDelegate(0);
        drainUi();
        tovtest::LogCapture::stop();
        BridgeRuntime::TearDown();
        fake::reset();
    }
    static Lines takeLog() { return tovtest::LogCapture::take(); }
    static Lines calls() {
        Lines out;
        for (const auto &call : fake::journal())
            out.push_back(call.detail.empty() ? call.verb : call.verb + " " + call.detail);
        return out;
    }
};

// The texts are copied with strcpy into fixed-size fields, so callers must pass texts shorter than
// each field; only attributes 1 and 5 are filled.
MATItem item(const char *name, const char *price, int32_t quantity, const char *revenue) {
    // Value-initialised, so every field not written below stays an empty text, shown as
    // "attribute2 = " in the log.
    MATItem it{};
    std::strcpy(it.name, name);
    std::strcpy(it.unitPrice, price);
    it.quantity = quantity;
    std::strcpy(it.revenue, revenue);
    std::strcpy(it.attributes[0], "a1");
    std::strcpy(it.attributes[4], "a5");
    return it;
}

TEST_F(AttributionB, TheTrackerStartsOnlyWithBothIdAndKey) {
    // With either text null, the log gets the start line and then the error line, and nothing is
    // journaled.
    MATStartMobileAppTracker("adv", nullptr);
    MATStartMobileAppTracker(nullptr, "key");
    const Lines error{"Native: Starting MAT",
                      "MAT Error! MAT Advertiser ID and MAT Conversion Key cannot be NULL."};
    Lines twice = error;
    twice.insert(twice.end(), error.begin(), error.end());
    EXPECT_EQ(takeLog(), twice);
    EXPECT_TRUE(calls().empty());
    // The journal shows only the advertiser id; the key can be read back only through fake::key.
    MATStartMobileAppTracker("adv", "secret-key");
    EXPECT_EQ(takeLog(), Lines{"Native: Starting MAT"});
    EXPECT_EQ(calls(), Lines{"start adv"}); // the key is kept out of the journal
    EXPECT_EQ(fake::key(Service::Event), "secret-key");
}

TEST_F(AttributionB, AnItemisedActionSendsItsItemsInOrderWithAFreshDelegate) {
    MATItem items[2] = {item("sword", "1.5", 2, "3"), item("shield", "abc", 1, " 4.25")};
    // memset also overwrites the terminator, so the name has no null; the log and the sent item
    // both show exactly TOV_MAT_TEXT_FIELD copies of 'n', so the extension reads no further than
    // the field.
    std::memset(items[1].name, 'n', sizeof items[1].name); // a name filling its whole field
    const MATArray list{items, 2};
    // The 0 after the event name makes it a name, as the journal's "purchase name" shows; the last
    // argument "unused" appears in neither the log nor the journal.
    MATTrackActionForEventIdOrNameItems("purchase", 0, &list, "ref1", "7.5", "EUR", 1,
                                        "receipt-data", "unused");
    // Running the UI queue delivers the delegate's success report, which is the last log line.
    drainUi();
    const std::string longName(TOV_MAT_TEXT_FIELD, 'n');
    const Lines expectedLog{
        "Native: trackActionForEventIdOrNameItems",
        "eventName        = purchase",
        "refId            = ref1",
        "revenueAmount    = 7.5",
        "transactionState = 1",
        "currCode         = EUR",
        "receipt          = (hidden)",
        "MATSDK events array: 2",
        "Item name = sword, unitPrice = 1.5, quantity = 2, revenue = 3, attribute1 = a1, "
        "attribute2 = , attribute3 = , attribute4 = , attribute5 = a5",
        "Item name = " + longName +
            ", unitPrice = abc, quantity = 1, revenue =  4.25, attribute1 = a1, attribute2 = , "
            "attribute3 = , attribute4 = , attribute5 = a5",
        "{\"success\":true}", // the delegate's report
    };
    EXPECT_EQ(takeLog(), expectedLog);
    const auto sent = fake::lastItems();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "sword");
    EXPECT_FLOAT_EQ(sent[0].unitPrice, 1.5f);
    EXPECT_EQ(sent[0].quantity, 2);
    EXPECT_FLOAT_EQ(sent[0].revenue, 3.0f);
    EXPECT_EQ(sent[0].attributes[4], "a5");
    EXPECT_EQ(sent[1].name, longName);
    // "abc" reads as 0, and " 4.25" skips its leading space to read 4.25.
    EXPECT_FLOAT_EQ(sent[1].unitPrice, 0.0f);
    EXPECT_FLOAT_EQ(sent[1].revenue, 4.25f);
    // A delegate is set before the tracking call even though the test never called MATSetDelegate.
    EXPECT_EQ(calls(), (Lines{"setDelegate set",
                              "trackActionWithItems purchase name items=2 ref=ref1 revenue=7.5 "
                              "EUR state=1 receipt=receipt-data"}));

    void *first = fake::delegateContext();
    ASSERT_NE(first, nullptr);
    const MATArray empty{items, 0};
    // An empty array and a null array both send no items, and the delegate stays set.
    MATTrackActionForEventIdOrNameItems("e", 1, &empty, nullptr, nullptr, nullptr, 0, nullptr,
                                        nullptr);
    MATTrackActionForEventIdOrNameItems("e", 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                        nullptr);
    EXPECT_TRUE(fake::lastItems().empty());
    EXPECT_NE(fake::delegateContext(), nullptr);
    // Drains the reports of these two calls before teardown.
    drainUi();
}

TEST_F(AttributionB, NumbersAreReadFromTextsWhateverTheLocale) {
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // The current numeric locale's name is saved so it can be restored; a null result falls back
    // to "C".
    const std::string saved = previous ? previous : "C";
    // The comma-decimal locale may not be installed, in which case the cases run under the current
    // locale only.
    const bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const struct {
        const char *text;
        float value;
    } cases[] = {{"1.5", 1.5f}, {" 2", 2.0f},      {"abc", 0.0f}, {"1.5abc", 1.5f},
                 {"", 0.0f},    {"-3e2", -300.0f}, {"1,5", 1.0f}, {nullptr, 0.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_FLOAT_EQ(tov::attribution_b::floatFromText(c.text), c.value);
    }
    // Restores the saved locale so later tests are not affected.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!commaLocale)
        GTEST_LOG_(INFO) << "no comma locale here: read under the C locale only";
}

TEST_F(AttributionB, SettersLogTheirValueButHideIdentifiers) {
    MATSetPackageName("com.example.game");
    MATSetUserId("player-42");
    MATSetUIID("uiid-1");
    MATSetOpenDeviceIdentifier("odid");
    MATSetMACAddress("00:11:22:33:44:55");
    MATSetODIN1("odin");
    MATSetAge(30);
    MATSetJailbroken(1);
    // "x" is journaled as longitude 0 and the null altitude as 0, while the log prints the texts
    // as given, with "(null)".
    MATSetLocation("1.5", "x", nullptr);
    // Neither the log nor the journal gets an entry for this call.
    MATSetRevenue("9.99"); // no effect
    MATSetAppleAdvertisingIdentifier("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The text that is not a UUID is logged but not journaled: the journal ends with the
    // advertising identifier.
    MATSetAppleVendorIdentifier("not-a-uuid");
    EXPECT_EQ(takeLog(), (Lines{
                             "Native: setPackageName = com.example.game",
                             "Native: setUserId = (hidden)",
                             "Native: setUIID = (hidden)",
                             "Native: setOpenDeviceIdentifier = (hidden)",
                             "Native: setMacAddress = (hidden)",
                             "Native: setODIN1: (hidden)",
                             "Native: setAge = 30",
                             "Native: setJailbroken: 1",
                             "Native: setLocation = 1.5, x, (null)",
                             "Native: setAppleAdvertisingIdentifier: (hidden)",
                             "Native: setAppleVendorIdentifier: (hidden)",
                         }));
    // The journal holds the raw identifiers that the log hides.
    EXPECT_EQ(calls(), (Lines{
                           "set packageName=com.example.game",
                           "set userId=player-42",
                           "set uiid=uiid-1",
                           "set openDeviceIdentifier=odid",
                           "set macAddress=00:11:22:33:44:55",
                           "set odin1=odin",
                           "set age=30",
                           "set jailbroken=1",
                           "set latitude=1.5",
                           "set longitude=0",
                           "set altitude=0",
                           "set advertisingIdentifier=6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                       }));
}

TEST_F(AttributionB, TheDelegateIsKeptReplacedAndRemoved) {
    MATSetDelegate(1);
    void *first = fake::delegateContext();
    ASSERT_NE(first, nullptr);
    // Setting 1 again keeps the same context rather than making a new one.
    MATSetDelegate(1); // kept
    EXPECT_EQ(fake::delegateContext(), first);
    MATSetDelegate(0);
    EXPECT_EQ(fake::delegateContext(), nullptr);
    fake::scriptTracks({fake::TrackOutcome::Tracked});
    // With the delegate removed, the install logs only its own line and no report follows.
    MATTrackInstall();
    drainUi();
    EXPECT_EQ(takeLog(), (Lines{"Native: setDelegate = 1", "Native: setDelegate = 1",
                                "Native: setDelegate = 0", "Native: trackInstall"}));
    // Setting it again after a removal makes a new context.
    MATSetDelegate(1);
    EXPECT_NE(fake::delegateContext(), nullptr);
}

TEST_F(AttributionB, FailuresAreLoggedAsOneLineOfJson) {
    MATSetDelegate(1);
    // The description holds quotes, which come out escaped in the JSON line.
    fake::setFailure({true, 404, "Not \"found\"", "https://example.com/x?a=1"});
    fake::scriptTracks({fake::TrackOutcome::Failed});
    MATTrackUpdate();
    drainUi();
    // With the first field false, the code is printed as an empty text rather than 0.
    fake::setFailure({false, 0, "", ""});
    fake::scriptTracks({fake::TrackOutcome::Failed});
    MATTrackAction("level", 0, "2.5", "USD");
    drainUi();
    EXPECT_EQ(
        takeLog(),
        (Lines{
            "Native: setDelegate = 1", "Native: trackUdpate",
            R"({"code":"404","localizedDescription":"Not \"found\"","failedURL":"https://example.com/x?a=1"})",
            "Native: MATTrackAction", R"({"code":"","localizedDescription":"","failedURL":""})"}));
    // The action is journaled with its revenue and currency after the failure.
    EXPECT_EQ(calls().back(), "trackAction level name revenue=2.5 USD");
}

} // namespace
