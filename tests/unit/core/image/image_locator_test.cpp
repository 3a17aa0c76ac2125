// Executables that hold an image's metadata but lack one of its other parts: the reader
// names the part it can't find.
#include <gtest/gtest.h>

#include "image/image.h"
#include "image_test_support.h"

namespace tov::image::test {
namespace {

TEST(ImageLocator, MissingPartIsReported) {
    Environment env;
    EXPECT_EQ(QaTOVRead(nullptr, nullptr, nullptr, 1), nullptr);
#ifdef TOV_TEST_WITHOUT_DATA
    EXPECT_EQ(env.allMessages(), "tovGetDataLoadAddress: Error reading tov_data section\n"
                                 "QaTOVLoadCode: Error calculating the run-time data address\n");
#else
    EXPECT_EQ(env.allMessages(), "tovCalculateLoadDisp: Error reading __symbolstub1 section\n"
                                 "tovGetDataLoadAddress: Error calculating the load displacement\n"
                                 "QaTOVLoadCode: Error calculating the run-time data address\n");
#endif
}

} // namespace
} // namespace tov::image::test
