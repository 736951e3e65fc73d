#include <gtest/gtest.h>

#include <string>

#include "console/screen_helpers.h"

namespace {

// Values whose text no screen shows whole, but that must still come out in full and right.
TEST(fixed_text, longer_than_any_buffer_and_at_the_edges) {
    const std::string huge = screen::fixed_text(1e600L, 2);
    EXPECT_EQ(huge.size(), 601u + 3u);
    EXPECT_EQ(huge.substr(0, 1), "1");
    EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
    EXPECT_EQ(screen::fixed_text(-1e600L, 0).substr(0, 2), "-1");
    EXPECT_EQ(screen::fixed_text(-0.5, 0), "0");  // rounds to even: a zero, so no sign
    EXPECT_EQ(screen::fixed_text(-1.5, 0), "-2");
    EXPECT_EQ(screen::fixed_text(-0.0L, 14), "0.00000000000000");
}

}  // namespace
