/*
 * Checks that numbers turn into settings text and back without loss, and that text which is not a
 * plain number is refused.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

TEST(NumberText, DecimalsAreShortestWithAFractionOnWholeValues) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {2.5, "2.5"},
        {0.08, "0.08"},
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {1000000.0, "1000000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1.5e-7, "1.5e-07"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(formatDecimal(value), text) << value;
        // The text must give back the very same double, which is why 0.1 + 0.2 needs 17 digits.
        EXPECT_EQ(parseDecimal(formatDecimal(value)), value) << text;
    }
    EXPECT_EQ(formatDecimal(NAN), "NaN");
    // NaN is unequal to itself, so it cannot go through the round-trip comparison above.
    EXPECT_TRUE(std::isnan(*parseDecimal("NaN")));
}

TEST(NumberText, ParsingRejectsAnythingButPlainNumbers) {
    EXPECT_EQ(parseWhole(" 7 "), 7);
    EXPECT_EQ(parseWhole("+3"), 3);
    EXPECT_EQ(parseWhole("-1"), -1);
    // The last text is too large for 64 bits and must be refused, not wrapped.
    for (const char* bad :
         {"", " ", "1.0", "0x10", "1e3", "+-1", "--1", "7a", "99999999999999999999"}) {
        EXPECT_FALSE(parseWhole(bad).has_value()) << bad;
    }
    EXPECT_EQ(parseDecimal(" 2.5 "), 2.5);
    EXPECT_EQ(parseDecimal("3"), 3.0);
    EXPECT_EQ(parseDecimal("-Infinity"), -INFINITY);
    for (const char* bad : {"", "abc", "1,5", "0x1p3", "1.5.2", "inf", "+-1"}) {
        EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace velmora
