#pragma once

// Parsers of numbers, dates and timestamps written as text, for the casts
// and the date functions. Numbers follow base/number_text.h and give its
// reason texts as their messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ruvo {

Result<int64_t, std::string> parse_int64_text(std::string_view s);
Result<int32_t, std::string> parse_int32_text(std::string_view s);
// 0 .. 255, an optional "+" and no "-".
Result<uint8_t, std::string> parse_uint8_text(std::string_view s);
Result<double, std::string> parse_double_text(std::string_view s);
Result<float, std::string> parse_float_text(std::string_view s);

// Days since 1970-01-01 of "YYYY-MM-DD" (Unicode white space around it is
// dropped; the proleptic Gregorian calendar, years -9999 .. 9999).
Result<int32_t, std::string> parse_date_text(std::string_view text);
// Microseconds since 1970-01-01 00:00:00 of "YYYY-MM-DD[ HH:MM:SS[.ffffff]]";
// the date and the time may be apart by 'T' as well as by a space. A field
// that is not a number is refused with the form expected.
Result<int64_t, std::string> parse_timestamp_text(std::string_view text);

// Days since 1970-01-01 of a civil date (month 1 .. 12, day 1 .. 31).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);

}  // namespace ruvo
