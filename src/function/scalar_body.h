#pragma once

// The tables that give built-in (family, code) pairs their bodies. Each family
// module defines one ScalarFamilyTable; adding a function is one ScalarBody
// row plus its body function (its names go into builtin_names.cc).
//
// The dispatcher checks the argument count before a body runs, so a body may
// read args[0] .. args[min_args - 1] without checking:
//   - a call with no arguments to a body that needs some fails with the
//     family's empty_call message when the family has one;
//   - otherwise a call with fewer than min_args fails with the row's
//     arity_message, or "{label} requires {n} argument(s)" when it has none.
// A body reads at most min_args + optional_args arguments; binding refuses a
// call with more (kAnyMoreArgs: no upper bound).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "function/function_result.h"
#include "function/scalar_function.h"

namespace ruvo {

using ScalarBodyFn = FunctionResult (*)(Args args);

struct ScalarBody {
  uint8_t code;
  std::string_view label;  // the function's name in the default arity message
  uint8_t min_args;
  std::string_view arity_message;  // empty: the default message
  ScalarBodyFn fn;
  // Runs on Null arguments under the row policy too (coalesce, ifnull,
  // nullif and the null tests); every other body is skipped for a row with
  // a Null.
  bool receives_nulls = false;
  // How many arguments past min_args the body reads.
  uint8_t optional_args = 0;
};

inline constexpr uint8_t kAnyMoreArgs = 255;

struct ScalarFamilyTable {
  ScalarFamily family;
  std::string_view empty_call_message;  // empty: none
  std::span<const ScalarBody> bodies;
};

// The family tables, one per family module.
const ScalarFamilyTable& arithmetic_family();
const ScalarFamilyTable& comparison_family();
const ScalarFamilyTable& boolean_family();
const ScalarFamilyTable& utility_family();
const ScalarFamilyTable& interval_family();
const ScalarFamilyTable& sequence_family();
const ScalarFamilyTable& date_family();
const ScalarFamilyTable& list_family();
const ScalarFamilyTable& map_family();
const ScalarFamilyTable& struct_family();
const ScalarFamilyTable& union_family();
const ScalarFamilyTable& schema_family();
const ScalarFamilyTable& path_family();
const ScalarFamilyTable& array_family();
const ScalarFamilyTable& hash_family();
const ScalarFamilyTable& blob_family();
const ScalarFamilyTable& uuid_family();
const ScalarFamilyTable& string_family();
const ScalarFamilyTable& cast_family();

// The arity message a call with `given` arguments gets, or empty when the
// call may run.
std::string arity_error(const ScalarFamilyTable& family, const ScalarBody& body, size_t given);

}  // namespace ruvo
