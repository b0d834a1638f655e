/*
 * Checks decimal text read into integers and floats, with the exact error text for each refusal.
 * Integers out of range are errors, while floats out of range become infinity or zero.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ruvo {
namespace {

// Each width reports the first fault in reading order with its own bounds.
TEST(NumberTextTest, IntegersOfEachWidth) {
  EXPECT_EQ(*read_decimal_integer<uint8_t>("+255"), 255);
  EXPECT_EQ(read_decimal_integer<uint8_t>("256").error(), "number too large to fit in target type");
  // An unsigned type takes a plus sign but treats the minus as a bad digit, not as a value too
  // small.
  EXPECT_EQ(read_decimal_integer<uint8_t>("-1").error(), "invalid digit found in string");
  EXPECT_EQ(read_decimal_integer<uint8_t>("-").error(), "invalid digit found in string");
  EXPECT_EQ(read_decimal_integer<int32_t>("-2147483649").error(),
            "number too small to fit in target type");
  // The eleven digits overflow before the x is reached, so the overflow is reported; in the next
  // case the x comes first and wins.
  EXPECT_EQ(read_decimal_integer<int32_t>("99999999999x").error(),
            "number too large to fit in target type");
  EXPECT_EQ(read_decimal_integer<int64_t>("12x99999999999999999999").error(),
            "invalid digit found in string");
  EXPECT_EQ(*read_decimal_integer<uint64_t>("18446744073709551615"),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(read_decimal_integer<uint64_t>("").error(), "cannot parse integer from empty string");
}

TEST(NumberTextTest, FloatsRoundToTheirOwnWidth) {
  EXPECT_EQ(*read_decimal_f32("0.1"), 0.1f);
  EXPECT_EQ(*read_decimal_f64("0.1"), 0.1);
  EXPECT_TRUE(std::isinf(*read_decimal_f32("1e39")));
  EXPECT_EQ(*read_decimal_f32("-1e-50"), 0.0f);
  // Negative zero equals positive zero, so the sign left after the underflow needs a check of its
  // own.
  EXPECT_TRUE(std::signbit(*read_decimal_f32("-1e-50")));
  EXPECT_TRUE(std::isnan(*read_decimal_f64("NaN")));
  EXPECT_EQ(*read_decimal_f64("-INFINITY"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_decimal_f64("nan(1)").error(), "invalid float literal");
  EXPECT_EQ(read_decimal_f64("").error(), "cannot parse float from empty string");
}

}  // namespace
}  // namespace ruvo
