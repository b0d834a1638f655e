#pragma once

// ScalarFunction: what a registered scalar name means. Either a built-in
// function, a family and a one-byte code inside it, or a user-defined function,
// a name and a shared callable. evaluate() runs it on one row's arguments.
//
// Built-in entries own nothing and copy freely; a user-defined entry shares
// its callable with every copy (the callable must be safe to call from
// several threads at once). evaluate() holds no lock and keeps no state
// between calls, except the per-thread generator of rand and set_seed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/enum_table.h"
#include "function/function_result.h"

namespace ruvo {

// The refusal of a call of `name` that reads `least` to `most` arguments
// (kNoMostArguments: no upper bound) given `given` of them, or a star
// (`star`) where an argument is needed: "Too many arguments for round: it
// takes 1 argument, got 2", "Too few arguments for sum: it takes 1
// argument, got *". Empty when the count is taken.
inline constexpr size_t kNoMostArguments = SIZE_MAX;
std::string argument_count_error(std::string_view name, size_t least, size_t most, size_t given,
                                 bool star = false);

// The built-in families; the numbers are fixed. UserDefined is the family of
// user-defined entries and has no codes.
enum class ScalarFamily : uint8_t {
  Arithmetic = 0,
  Comparison = 1,
  String = 2,
  Cast = 3,
  Date = 4,
  List = 5,
  Map = 6,
  Struct = 7,
  Boolean = 8,
  Utility = 9,
  Schema = 10,
  Array = 11,
  Path = 12,
  GenRandomUuid = 13,
  UserDefined = 14,
  Sequence = 15,
  Hash = 16,
  Interval = 17,
  Blob = 18,
  Union = 19,
};

inline constexpr auto kScalarFamilies = make_enum_table<ScalarFamily>({
    {ScalarFamily::Arithmetic, "Arithmetic"},
    {ScalarFamily::Comparison, "Comparison"},
    {ScalarFamily::String, "String"},
    {ScalarFamily::Cast, "Cast"},
    {ScalarFamily::Date, "Date"},
    {ScalarFamily::List, "List"},
    {ScalarFamily::Map, "Map"},
    {ScalarFamily::Struct, "Struct"},
    {ScalarFamily::Boolean, "Boolean"},
    {ScalarFamily::Utility, "Utility"},
    {ScalarFamily::Schema, "Schema"},
    {ScalarFamily::Array, "Array"},
    {ScalarFamily::Path, "Path"},
    {ScalarFamily::GenRandomUuid, "GenRandomUuid"},
    {ScalarFamily::UserDefined, "UserDefined"},
    {ScalarFamily::Sequence, "Sequence"},
    {ScalarFamily::Hash, "Hash"},
    {ScalarFamily::Interval, "Interval"},
    {ScalarFamily::Blob, "Blob"},
    {ScalarFamily::Union, "Union"},
});
constexpr const auto& enum_table(ScalarFamily) { return kScalarFamilies; }
static_assert(kScalarFamilies.codes_are_positions());

inline constexpr size_t kNumScalarFamilies = kScalarFamilies.size();

inline std::string_view scalar_family_name(ScalarFamily family) {
  return kScalarFamilies.name(family);
}

// A user-defined function body: the whole argument slice in, a value or a
// message out.
using ScalarUdfFn = std::function<FunctionResult(Args)>;

class ScalarFunction {
 public:
  static ScalarFunction builtin(ScalarFamily family, uint8_t code = 0) {
    return ScalarFunction(family, code);
  }
  static ScalarFunction user_defined(std::string name, std::shared_ptr<const ScalarUdfFn> fn) {
    ScalarFunction f(ScalarFamily::UserDefined, 0);
    f.name_ = std::move(name);
    f.udf_ = std::move(fn);
    return f;
  }
  template <typename F>
  static ScalarFunction user_defined(std::string name, F&& fn) {
    return user_defined(std::move(name), std::make_shared<const ScalarUdfFn>(std::forward<F>(fn)));
  }
  // A built-in whose body its registrant supplies (the sequence functions of
  // an opened database). Query evaluation treats it by its family and code;
  // a direct call runs the body.
  static ScalarFunction builtin_with_body(ScalarFamily family, uint8_t code, std::string name,
                                          std::shared_ptr<const ScalarUdfFn> body) {
    ScalarFunction f(family, code);
    f.name_ = std::move(name);
    f.udf_ = std::move(body);
    return f;
  }

  ScalarFamily family() const { return family_; }
  uint8_t code() const { return code_; }
  bool is_user_defined() const { return family_ == ScalarFamily::UserDefined; }
  // The name a function with a supplied body was registered under; empty
  // otherwise.
  const std::string& name() const { return name_; }
  const std::shared_ptr<const ScalarUdfFn>& callable() const { return udf_; }

  // Runs the function on one row. A user-defined function gets the slice
  // unchanged and its result is passed on unchanged, as does a built-in with
  // a supplied body; another built-in first has its argument count checked,
  // then runs the body of its family and code.
  FunctionResult evaluate(Args args) const;

  // The row policy of query evaluation: a row with a Null argument gives
  // Null without running the function, except for the functions that
  // receive Nulls (coalesce, ifnull, IS NULL and IS NOT NULL).
  FunctionResult evaluate_row(Args args) const;

  // The refusal of a call under `name` with `given` arguments when a
  // built-in reads fewer than that; empty when the count is taken (always
  // for a user-defined function). Too few arguments are left to evaluate().
  std::string excess_arguments_error(std::string_view name, size_t given) const;
  // The refusal of a call whose argument is a star (`round(*)`): a star is
  // no value, only count(*) takes one.
  std::string star_argument_error(std::string_view name) const;
  bool receives_nulls() const;

  // Built-ins are equal by family and code; user-defined entries by name and
  // callable.
  friend bool operator==(const ScalarFunction& a, const ScalarFunction& b) {
    return a.family_ == b.family_ && a.code_ == b.code_ && a.name_ == b.name_ && a.udf_ == b.udf_;
  }

 private:
  ScalarFunction(ScalarFamily family, uint8_t code) : family_(family), code_(code) {}

  ScalarFamily family_;
  uint8_t code_;
  std::string name_;
  std::shared_ptr<const ScalarUdfFn> udf_;
};

// The comparison functions that aggregation uses to decide MIN and MAX.
inline ScalarFunction less_than_function() {
  return ScalarFunction::builtin(ScalarFamily::Comparison, 2);
}
inline ScalarFunction greater_than_function() {
  return ScalarFunction::builtin(ScalarFamily::Comparison, 4);
}

}  // namespace ruvo
