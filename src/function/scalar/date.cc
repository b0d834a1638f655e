// Family 4: date parts, truncation, differences, date arithmetic, the clock
// and epoch conversions. Every calendar value is UTC, proleptic Gregorian,
// years -9999 .. 9999; every result that would leave that range is an error.

#include <array>
#include <chrono>
#include <cmath>

#include "function/checked_int.h"
#include "function/scalar/calendar.h"
#include "function/scalar_body.h"
#include "function/timestamp.h"

namespace ruvo {
namespace {

constexpr int64_t kMicrosPerDay = 86400000000;

// The microseconds since 1970-01-01 of a timestamp of any unit, rounded down
// to a whole microsecond; a count beyond 64 bits of microseconds lies outside
// the calendar.
Result<int64_t, std::string> timestamp_micros(const Value& v) {
  constexpr int64_t kNanosPerMicro = 1000;
  const int64_t unit = temporal_unit_nanos(v.kind());
  // The product is taken in 128 bits because a 64-bit count of a coarse unit such as seconds can
  // exceed 64 bits once expressed in nanoseconds.
  const __int128 nanos = __int128{v.as_timestamp()} * unit;
  __int128 micros = nanos / kNanosPerMicro;
  // Division truncates toward zero, so a negative remainder needs one step down: -1500 ns gives -1
  // with remainder -500, and becomes -2.
  if (nanos % kNanosPerMicro < 0) --micros;
  if (micros > INT64_MAX || micros < INT64_MIN) {
    return fail("Timestamp error: timestamp was not in range");
  }
  return static_cast<int64_t>(micros);
}

// The date-time of a Date or of any timestamp kind, read in its own unit.
Result<DateTime, std::string> date_time_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Date: {
      const int64_t days = v.as_date();
      // The range test has to come before the multiplication: an arbitrary 32-bit day number times
      // kMicrosPerDay could overflow 64 bits, while days within the calendar fit.
      if (days < calendar::kMinDay || days > calendar::kMaxDay) return fail("Date overflow");
      return timestamp_to_datetime(days * kMicrosPerDay);
    }
    // All timestamp kinds share this path, since timestamp_micros brings their units to
    // microseconds; no zone offset is applied here for TimestampTz.
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: {
      RUVO_ASSIGN_OR_RETURN(const int64_t micros, timestamp_micros(v));
      return timestamp_to_datetime(micros);
    }
    default:
      return fail("Expected date/timestamp, got " + std::string(value_type_name(v)));
  }
}

int64_t day_number(const DateTime& dt) {
  return calendar::days_from_civil(dt.year, dt.month, dt.day);
}

// The lower-cased text of a part argument.
Result<std::string, std::string> part_text(const Value& v) {
  RUVO_ASSIGN_OR_RETURN(std::string part, argument_text(v));
  // Only ASCII letters are changed, independent of the locale; other bytes stay as they are and
  // simply match no part name.
  for (char& c : part) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return part;
}

// The seconds since 1970-01-01 of a value, floored.
int64_t epoch_seconds(const Value& v) {
  if (v.kind() == ValueKind::Date) return int64_t{v.as_date()} * 86400;
  constexpr int64_t kNanosPerSecond = 1000000000;
  const __int128 nanos = __int128{v.as_timestamp()} * temporal_unit_nanos(v.kind());
  const __int128 seconds = nanos / kNanosPerSecond - (nanos % kNanosPerSecond < 0 ? 1 : 0);
  return static_cast<int64_t>(seconds);
}

// The part text and the date are both read before the part name is matched, so an unusable date is
// reported ahead of an unknown part.
FunctionResult date_part_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string part, part_text(args[0]));
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[1]));
  int64_t r;
  if (part == "year") {
    r = dt.year;
  } else if (part == "month") {
    r = dt.month;
  } else if (part == "quarter") {
    // Integer division groups the months by three: August gives (8 - 1) / 3 + 1 = 3.
    r = (dt.month - 1) / 3 + 1;
  } else if (part == "day") {
    r = dt.day;
  } else if (part == "dayofyear") {
    r = dt.day_of_year;
  } else if (part == "dow" || part == "dayofweek" || part == "isodow") {
    // The three names are synonyms here, all counting Monday as 1 and Sunday as 7.
    r = calendar::iso_weekday(day_number(dt));
  } else if (part == "week" || part == "weekofyear") {
    // The week can belong to the neighbouring year: 2021-01-01, a Friday, is in week 53 because
    // that week's Thursday is 2020-12-31.
    r = calendar::iso_week(day_number(dt));
  } else if (part == "hour") {
    r = dt.hour;
  } else if (part == "minute") {
    r = dt.minute;
  } else if (part == "second") {
    r = dt.second;
  } else if (part == "millisecond") {
    r = dt.micros / 1000;
  } else if (part == "microsecond") {
    r = dt.micros;
  } else if (part == "epoch") {
    // Taken from the argument itself rather than from the split fields in dt.
    r = epoch_seconds(args[1]);
  } else {
    return fail("Unknown date_part: " + part);
  }
  return Value::make_int64(r);
}

// Finds the first day of the period as a day number and returns a Date, even for a timestamp
// argument; that is why no part shorter than a day is accepted.
FunctionResult date_trunc_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string part, part_text(args[0]));
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[1]));
  int64_t day;
  if (part == "day") {
    day = day_number(dt);
  } else if (part == "week") {
    // Steps back to the Monday of the week: 1970-01-01 is a Thursday, weekday 4, so 3 days are
    // subtracted and the result is 1969-12-29.
    day = day_number(dt) - (calendar::iso_weekday(day_number(dt)) - 1);
  } else if (part == "month") {
    day = calendar::days_from_civil(dt.year, dt.month, 1);
  } else if (part == "quarter") {
    // The division drops the position within the quarter: August gives 7 / 3 * 3 + 1 = 7, so July.
    day = calendar::days_from_civil(dt.year, (dt.month - 1) / 3 * 3 + 1, 1);
  } else if (part == "year") {
    day = calendar::days_from_civil(dt.year, 1, 1);
  } else {
    return fail("date_trunc not supported for: " + part);
  }
  return calendar::make_date_value(day);
}

// Works on calendar dates alone and ignores the time of day, for the short units too: from 23:00
// to 01:00 on the next day is 1 day, and also 24 hours. The result is negative when the end
// precedes the start.
FunctionResult date_diff_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string part, part_text(args[0]));
  RUVO_ASSIGN_OR_RETURN(const DateTime start, date_time_of(args[1]));
  RUVO_ASSIGN_OR_RETURN(const DateTime end, date_time_of(args[2]));
  // Both days lie within the calendar range, so no product below overflows.
  const int64_t d = day_number(end) - day_number(start);
  static constexpr std::pair<std::string_view, int64_t> kPerDay[] = {
      {"day", 1},
      {"hour", 24},
      {"minute", 1440},
      {"second", 86400},
      {"millisecond", 86400000},
      {"microsecond", kMicrosPerDay},
  };
  for (const auto& [name, factor] : kPerDay) {
    if (part == name) return Value::make_int64(d * factor);
  }
  // Whole weeks, truncated toward zero: 13 days give 1 and -13 days give -1.
  if (part == "week") return Value::make_int64(d / 7);
  // Counts year boundaries, not full years: 2023-12-31 to 2024-01-01 gives 1.
  if (part == "year") return Value::make_int64(int64_t{end.year} - start.year);
  if (part == "month") {
    // Counts month boundaries the same way: 2023-11 to 2024-02 is 12 + 2 - 11 = 3. The widening
    // keeps the subtraction signed when the end month is the smaller one.
    return Value::make_int64((int64_t{end.year} - start.year) * 12 + int64_t{end.month} -
                             int64_t{start.month});
  }
  return fail("date_diff not supported for: " + part);
}

// Returns a Date whatever kind the third argument has, so a time of day is dropped. The amount may
// be negative; it is checked before the date is read.
FunctionResult date_add_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string part, part_text(args[0]));
  const Value& amount_arg = args[1];
  if (amount_arg.kind() != ValueKind::Int64 && amount_arg.kind() != ValueKind::Int32) {
    return fail("Expected numeric value for date operation");
  }
  const int64_t amount =
      amount_arg.kind() == ValueKind::Int64 ? amount_arg.as_int64() : amount_arg.as_int32();
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[2]));
  const int64_t day = day_number(dt);
  if (part == "day" || part == "week") {
    // Amounts beyond any calendar span are out of range however they add.
    constexpr int64_t kSpan = int64_t{1} << 40;
    // With the amount held within 2^40, even seven times it fits easily in 64 bits, so the sum
    // below cannot overflow and make_date_value can apply the exact calendar limits.
    if (amount > kSpan || amount < -kSpan) return fail(calendar::kYearOutOfRange);
    return calendar::make_date_value(day + amount * (part == "week" ? 7 : 1));
  }
  if (part == "month" || part == "year") {
    const int64_t months = part == "year" ? amount : 0;
    const int64_t month_steps = part == "month" ? amount : 0;
    // Whole months since year 0, moved, then split back; year arithmetic in
    // 128 bits so that no amount overflows.
    const __int128 total = (__int128{dt.year} + months) * 12 + (dt.month - 1) + month_steps;
    // Rounds down so that the month left over is 0 to 11 for negative totals too: a total of -1
    // gives year -1 and remainder 11, which is December.
    const __int128 year = total >= 0 ? total / 12 : -((-total + 11) / 12);
    // Must precede the narrowing to 32 bits below, which would otherwise cut a huge year down to a
    // wrong one.
    if (year < calendar::kMinYear || year > calendar::kMaxYear) {
      return fail(calendar::kYearOutOfRange);
    }
    const auto month = static_cast<uint32_t>(total - year * 12) + 1;
    const auto y = static_cast<int32_t>(year);
    // A day the target month lacks becomes its last day: 2024-01-31 plus one month has total
    // 24289, so year 2024 and month 2, and the day is min(31, 29) = 29.
    const uint32_t d = std::min(dt.day, calendar::days_in_month(y, month));
    return Value::make_date(static_cast<int32_t>(calendar::days_from_civil(y, month, d)));
  }
  return fail("date_add not supported for: " + part);
}

// Each call reads the system clock anew, so two calls can return different values.
int64_t now_micros() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

FunctionResult current_date_body(Args) {
  const int64_t micros = now_micros();
  // Rounds down to the UTC day, so that a clock set before 1970 still gives the day it is in
  // rather than the next one.
  return Value::make_date(
      static_cast<int32_t>(micros / kMicrosPerDay - (micros % kMicrosPerDay < 0 ? 1 : 0)));
}

FunctionResult current_timestamp_body(Args) { return Value::make_timestamp(now_micros()); }

// The date-time fields read by the one-argument field codes.
enum class Field : uint8_t { Year, Month, Day, Hour, Minute, Second, Century };

// One body serves the seven field codes; kField is fixed at compile time, so each table entry
// points to its own instantiation.
template <Field kField>
FunctionResult field_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[0]));
  switch (kField) {
    case Field::Year:
      return Value::make_int64(dt.year);
    case Field::Month:
      return Value::make_int64(dt.month);
    case Field::Day:
      return Value::make_int64(dt.day);
    case Field::Hour:
      return Value::make_int64(dt.hour);
    case Field::Minute:
      return Value::make_int64(dt.minute);
    case Field::Second:
      return Value::make_int64(dt.second);
    case Field::Century: {
      const int64_t y = dt.year;
      // There is no century 0. Year 2000 gives 1999 / 100 + 1 = 20 and 2001 gives 21; years 0 down
      // to -99 give -1, and -100 gives -2.
      return Value::make_int64(y >= 1 ? (y - 1) / 100 + 1 : -(-y / 100) - 1);
    }
  }
  return Value::null();
}

// Starts with Monday because dayname_body indexes it with iso_weekday minus 1: day 0 has weekday
// 4, index 3, "Thursday".
constexpr std::array<std::string_view, 7> kDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

FunctionResult dayname_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[0]));
  return Value::make_string(std::string(kDayNames[calendar::iso_weekday(day_number(dt)) - 1]));
}

FunctionResult monthname_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[0]));
  return Value::make_string(std::string(kMonthNames[dt.month - 1]));
}

// Takes the first day of the following month and goes back one day, so leap years need no case of
// their own: any date in February 2024 leads to 2024-03-01 and then to the 29th.
FunctionResult last_day_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const DateTime dt, date_time_of(args[0]));
  const int32_t year = dt.month == 12 ? dt.year + 1 : dt.year;
  if (year > calendar::kMaxYear) return fail(calendar::kYearOutOfRange);
  const uint32_t month = dt.month == 12 ? 1 : dt.month + 1;
  return calendar::make_date_value(calendar::days_from_civil(year, month, 1) - 1);
}

FunctionResult make_date_body(Args args) {
  static constexpr std::string_view kNames[] = {"year", "month", "day"};
  // Checked in order, so the message names the first argument that is not an Int64; an Int32 is
  // refused as well.
  for (size_t i = 0; i < 3; ++i) {
    if (args[i].kind() != ValueKind::Int64) {
      return fail("make_date " + std::string(kNames[i]) + " must be integer");
    }
  }
  const auto year = static_cast<int32_t>(static_cast<uint32_t>(args[0].as_int64()));
  const auto month = static_cast<uint8_t>(args[1].as_int64());
  const auto day = static_cast<uint8_t>(args[2].as_int64());
  // The month is checked before the day because days_in_month is then called with it.
  if (month < 1 || month > 12) return fail("Invalid month: " + std::to_string(month));
  if (year < calendar::kMinYear || year > calendar::kMaxYear) {
    return fail("Invalid date: year was not in range");
  }
  if (day < 1 || day > calendar::days_in_month(year, month)) {
    return fail("Invalid date: day was not in range");
  }
  return Value::make_date(static_cast<int32_t>(calendar::days_from_civil(year, month, day)));
}

FunctionResult epoch_ms_body(Args args) {
  if (args[0].kind() != ValueKind::Int64) return fail("epoch_ms requires integer milliseconds");
  return Value::make_timestamp(checked::wrapping_mul(args[0].as_int64(), 1000));
}

// Both accepted kinds go through double and share one conversion to microseconds, so fractions of
// a second are kept: 1.5 becomes 1500000.
FunctionResult date_to_timestamp_body(Args args) {
  double seconds;
  if (args[0].kind() == ValueKind::Int64) {
    seconds = static_cast<double>(args[0].as_int64());
  } else if (args[0].kind() == ValueKind::Double) {
    seconds = args[0].as_double();
  } else {
    return fail("to_timestamp requires numeric seconds");
  }
  return Value::make_timestamp(checked::saturating_i64(seconds * 1000000.0));
}

// Goes through timestamp_micros, so every accepted unit gets the same rounding and 64-bit range
// check first. A Date is refused here, although the field functions accept one.
FunctionResult to_epoch_ms_body(Args args) {
  switch (args[0].kind()) {
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: {
      RUVO_ASSIGN_OR_RETURN(const int64_t micros, timestamp_micros(args[0]));
      return Value::make_int64(micros / 1000);
    }
    default:
      return fail("to_epoch_ms requires a timestamp argument");
  }
}

// The bodies index args without testing its size, so the argument count in each row must cover the
// highest index its body reads: date_add reads args[2] and is listed with 3.
constexpr ScalarBody kDateBodies[] = {
    {0, "date_part", 2, "date_part requires 2 arguments", date_part_body},
    {1, "date_trunc", 2, "date_trunc requires 2 arguments", date_trunc_body},
    {2, "date_diff", 3, "date_diff requires 3 arguments", date_diff_body},
    {3, "date_add", 3, "date_add requires 3 arguments", date_add_body},
    {4, "current_date", 0, {}, current_date_body},
    {5, "current_timestamp", 0, {}, current_timestamp_body},
    {6, "year", 1, {}, field_body<Field::Year>},
    {7, "month", 1, {}, field_body<Field::Month>},
    {8, "day", 1, {}, field_body<Field::Day>},
    {9, "hour", 1, {}, field_body<Field::Hour>},
    {10, "minute", 1, {}, field_body<Field::Minute>},
    {11, "second", 1, {}, field_body<Field::Second>},
    {12, "dayname", 1, {}, dayname_body},
    {13, "monthname", 1, {}, monthname_body},
    {14, "last_day", 1, {}, last_day_body},
    {15, "make_date", 3, "make_date requires 3 arguments (year, month, day)", make_date_body},
    {16, "century", 1, {}, field_body<Field::Century>},
    {17, "epoch_ms", 1, {}, epoch_ms_body},
    {18, "to_timestamp", 1, {}, date_to_timestamp_body},
    {19, "to_epoch_ms", 1, {}, to_epoch_ms_body},
};

constexpr ScalarFamilyTable kDateTable = {ScalarFamily::Date, {}, kDateBodies};

}  // namespace

const ScalarFamilyTable& date_family() { return kDateTable; }

}  // namespace ruvo
