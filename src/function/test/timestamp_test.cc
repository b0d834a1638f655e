/*
 * Checks the conversion of microsecond counts since 1970-01-01 to calendar fields, including the
 * day of the year, at leap days, before the epoch and at both ends of the accepted range. Counts
 * beyond those ends must give one fixed error.
 */
#include "function/timestamp.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

TEST(TimestampTest, MicrosecondCountsToCalendar) {
  struct Case {
    int64_t micros;
    DateTime want;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 365, 23, 59, 59, 999999}},
      {951782400000000, {2000, 2, 29, 60, 0, 0, 0, 0}},
      {1704067199123456, {2023, 12, 31, 365, 23, 59, 59, 123456}},
      {253402300799999999, {9999, 12, 31, 365, 23, 59, 59, 999999}},
      {-377705116800000000, {-9999, 1, 1, 1, 0, 0, 0, 0}},
      {-62167219200000000, {0, 1, 1, 1, 0, 0, 0, 0}},  // year 0 is a leap year
      {-62162121600000000, {0, 2, 29, 60, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto got = timestamp_to_datetime(c.micros);
    ASSERT_TRUE(got.ok()) << c.micros << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.micros;
  }
  // The first two values lie exactly one microsecond outside the limits accepted in the table
  // above.
  for (int64_t out : {int64_t{253402300800000000}, int64_t{-377705116800000001},
                      std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    auto got = timestamp_to_datetime(out);
    ASSERT_FALSE(got.ok()) << out;
    EXPECT_EQ(got.error(), "Timestamp error: timestamp was not in range");
  }
}

}  // namespace
}  // namespace ruvo
