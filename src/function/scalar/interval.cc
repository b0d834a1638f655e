// Family 17: Interval values from an Int64 count. Months and days keep the
// low 32 bits of their product and micros wraps in 64 bits: these functions
// have no overflow error.

#include <cstdint>

#include "function/checked_int.h"
#include "function/scalar_body.h"

namespace ruvo {
namespace {

enum class Field : uint8_t { Months, Days, Micros };

template <Field kField, int64_t kFactor>
FunctionResult interval_body(Args args) {
  if (args[0].kind() != ValueKind::Int64)
    return fail("Interval functions require integer argument");
  const int64_t n = checked::wrapping_mul(args[0].as_int64(), kFactor);
  Interval iv;
  switch (kField) {
    case Field::Months:
      iv.months = static_cast<int32_t>(n);
      break;
    case Field::Days:
      iv.days = static_cast<int32_t>(n);
      break;
    case Field::Micros:
      iv.micros = n;
      break;
  }
  return Value::make_interval(iv);
}

constexpr ScalarBody kIntervalBodies[] = {
    {0, "to_years", 1, {}, interval_body<Field::Months, 12>},
    {1, "to_months", 1, {}, interval_body<Field::Months, 1>},
    {2, "to_days", 1, {}, interval_body<Field::Days, 1>},
    {3, "to_hours", 1, {}, interval_body<Field::Micros, 3600000000>},
    {4, "to_minutes", 1, {}, interval_body<Field::Micros, 60000000>},
    {5, "to_seconds", 1, {}, interval_body<Field::Micros, 1000000>},
    {6, "to_milliseconds", 1, {}, interval_body<Field::Micros, 1000>},
    {7, "to_microseconds", 1, {}, interval_body<Field::Micros, 1>},
};

constexpr ScalarFamilyTable kIntervalTable = {ScalarFamily::Interval, {}, kIntervalBodies};

}  // namespace

const ScalarFamilyTable& interval_family() { return kIntervalTable; }

}  // namespace ruvo
