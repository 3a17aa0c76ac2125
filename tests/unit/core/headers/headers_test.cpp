#include <gtest/gtest.h>

#include "tov/tov.h"

extern "C" int tov_headers_c_word_size(void);

// C and C++ builds of the public header must agree on tovWord's size.
TEST(PublicHeaders, CompileAsCWithTheSameLayout) {
    EXPECT_EQ(tov_headers_c_word_size(), static_cast<int>(sizeof(tovWord)));
}
