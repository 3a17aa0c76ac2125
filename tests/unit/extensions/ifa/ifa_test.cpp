// The advertising-identifier bridge follows the user's tracking choice.
#include <gtest/gtest.h>

#include <string>

#include "extensions/ifa/ifa.h"
#include "host/identity/identity.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace identity = tov::host::identity;
using GetValue = const char *(*)();

constexpr char kFirst[] = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
constexpr char kSecond[] = "0F3E5A41-21B7-4C1D-9E0A-3B2C4D5E6F70";

// Fixture over the extension runtime that turns tracking off again before the base teardown, so
// identity state set by one test never carries into the next.
class AdvertisingIdentifier : public tovtest::ExtRuntime {
  protected:
    void TearDown() override {
        identity::setAdvertising(false, "00000000-0000-0000-0000-000000000000");
        ExtRuntime::TearDown();
    }
};

TEST_F(AdvertisingIdentifier, TheIdentifierIsHandedOutOnlyWhileTrackingIsAllowed) {
    bool listed = false; // registered at start-up
    // Passes if any start-up registration in the static init array is the IFA register function;
    // the loop does not stop at the first match.
    for (tovExtStaticInit registration : g_StaticInitArray)
        listed = listed || registration == tovIOSIFARegisterExt;
    EXPECT_TRUE(listed);
    GetValue get = firstEntry<GetValue>("tovIOSIFA");
    const struct {
        bool tracking;
        const char *identifier;
        const char *expected;
    } steps[] = {
        {false, kFirst, ""},      // off from the start
        {true, kFirst, kFirst},   // allowed
        {true, kSecond, kSecond}, // the user reset the identifier
        {false, kSecond, ""},     // turned off: the earlier one is not handed out either
        {true, kFirst, kFirst},
    };
    // Each step changes the host identity and then reads through the same fetched function, so the
    // answer must follow the current setting rather than one captured earlier; a null result fails
    // the step outright.
    for (const auto &step : steps) {
        identity::setAdvertising(step.tracking, step.identifier);
        const char *value = get();
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, step.expected) << step.tracking << " " << step.identifier;
    }
}

TEST_F(AdvertisingIdentifier, EveryRunStartsWithTheEmptyText) {
    identity::setAdvertising(true, kFirst);
    EXPECT_STREQ(firstEntry<GetValue>("tovIOSIFA")(), kFirst);
    // After the restart the extension starts afresh, and with tracking off it must answer the
    // empty text even though kFirst was handed out in the previous run.
    restart();
    identity::setAdvertising(false, kFirst);
    EXPECT_STREQ(firstEntry<GetValue>("tovIOSIFA")(), "");
}

} // namespace
