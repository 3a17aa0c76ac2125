// The ad bridges' shared pieces: payload texts that outlive their events, and banner placement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extensions/adkit/adkit.h"

namespace {

TEST(AdKit, PayloadTextsAreSharedCopiesThatStay) {
    std::string id = "unit-1";
    const char *first = tov::adkit::payloadText(id);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, id.c_str());
    id[5] = '2';
    EXPECT_STREQ(first, "unit-1"); // a copy, not the caller's text
    const char *second = tov::adkit::payloadText(id);
    EXPECT_STREQ(second, "unit-2");
    EXPECT_EQ(tov::adkit::payloadText("unit-1"), first); // equal texts share one copy
    EXPECT_EQ(tov::adkit::payloadText(""), nullptr);
    // Many distinct texts keep every earlier copy valid while the pool grows.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(tov::adkit::payloadText("zone-" + std::to_string(i)), nullptr);
    EXPECT_STREQ(first, "unit-1");
    EXPECT_EQ(tov::adkit::payloadText("zone-42"), tov::adkit::payloadText("zone-42"));
}

TEST(AdKit, BannersAreCentredOnTheChosenEdge) {
    const struct {
        float horizontal, vertical, width, height;
        bool bottom;
        float x, y;
    } cases[] = {
        {320, 480, 320, 50, false, 0, 0},      {320, 480, 320, 50, true, 0, 430},
        {1024, 768, 512, 200, true, 256, 568}, {480, 320, 728, 90, false, -124, 0},
        {0, 0, 512, 200, true, -256, -200},
    };
    for (const auto &c : cases) {
        const auto place =
            tov::adkit::placeBanner(c.horizontal, c.vertical, c.width, c.height, c.bottom);
        EXPECT_FLOAT_EQ(place.x, c.x);
        EXPECT_FLOAT_EQ(place.y, c.y);
    }
}

} // namespace
