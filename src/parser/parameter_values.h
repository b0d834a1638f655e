#pragma once

// Parameter values put into a statement while it is built. A reference
// "$name" whose name the values hold is built as the expression its value's
// literal would parse to (an integer or a float below zero is a negation of
// its magnitude, except as a list item, where a plain number is built as
// the constant it is; a list a List, a struct or a map with text keys a Map),
// and a LIMIT or SKIP reference holding a non-negative Int64 as that
// count; so the built statement is the one the text with the literals
// written in would give. Values without such a form (the smallest Int64,
// NaN and infinities, blobs, temporal kinds and the like) and references
// the values do not hold are left as references.
//
// The builder counts the references it met and those it replaced; a caller
// that needs every reference replaced compares the two.
//
// One reference is left in place and still counted as replaced: the whole
// list of a top-level UNWIND ("UNWIND $rows AS r") whose value is a list
// whose literal is made of constants only (unwound_value gives it). The
// statement then runs with the values at hand, and UNWIND reads that list
// as the value its literal evaluates to, without the literal ever being
// built; kept() counts such references.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/value.h"
#include "parser/expression.h"

namespace ruvo::parser {

// Values by reference name; the caller keeps them alive while statements
// are built with them.
using ParameterMap = std::unordered_map<std::string, const Value*>;

// How deep lists, maps and structs may nest inside a parameter value: a
// value nested deeper has no literal.
inline constexpr size_t kMaxParameterNesting = 256;

// The refusal of a reference that has no value, wherever it is met.
inline std::string missing_parameter_message(std::string_view name) {
  return "Missing parameter $" + std::string(name) + " \u2014 provide it via params= dict";
}

class ParameterValues {
 public:
  // `values` null: references are only counted. `unwound`, when given,
  // holds those of `values` already known to be ones unwound_value reads
  // (the others are not); without it each list is checked when met.
  explicit ParameterValues(const ParameterMap* values, const ParameterMap* unwound = nullptr)
      : values_(values), unwound_(unwound) {}

  // The expression for a reference, or none when it stays one.
  std::optional<Expression> expression_for(std::string_view name);
  // The count for a LIMIT or SKIP reference, or none when it stays one.
  std::optional<uint64_t> count_for(std::string_view name);

  // The reference a top-level UNWIND's whole list is, when it is kept as a
  // reference (see above); none when it is built as any other.
  std::optional<Expression> unwound_list_for(std::string_view name);

  // Whether the UNWIND being built belongs to the statement's own query
  // (not to a subquery, a union or an EXPLAIN); set by the builder around
  // the top-level query's clauses.
  bool top_level_query() const { return top_level_ && query_depth_ == 1; }
  void set_top_level(bool on) { top_level_ = on; }
  void enter_query() { ++query_depth_; }
  void leave_query() { --query_depth_; }

  size_t references() const { return references_; }
  size_t replaced() const { return replaced_; }
  size_t kept() const { return kept_; }
  // The values of the references kept (each one unwound_value reads), by
  // name.
  const ParameterMap& kept_values() const { return kept_values_; }

 private:
  const Value* find(std::string_view name);
  bool known_unwound(const std::string& name, const Value& value) const;

  const ParameterMap* values_;
  const ParameterMap* unwound_;
  ParameterMap kept_values_;
  size_t references_ = 0;
  size_t replaced_ = 0;
  size_t kept_ = 0;
  bool top_level_ = false;
  size_t query_depth_ = 0;
};

// The expression a literal of `value` parses to; none for a value without
// such a literal.
std::optional<Expression> value_expression(const Value& value);

// The value UNWIND reads from the literal of `value` when that literal is
// made of constants only: numbers not below zero (and not -0.0), texts,
// booleans, Null, and lists and maps of them whose keys are plain
// identifiers; a struct reads as the map of its fields; no list, map or
// struct nested kMaxParameterNesting deep. None for any other value (every
// value it gives for has a literal).
std::optional<Value> unwound_value(const Value& value);
// Whether unwound_value gives a value for `value`, without making it.
bool has_unwound_value(const Value& value);

// The values the statement being built on this thread takes; null when none.
ParameterValues* building_parameter_values();

// Makes `values` the ones taken by statements built on this thread while it
// lives.
class ParameterValuesScope {
 public:
  explicit ParameterValuesScope(ParameterValues* values);
  ~ParameterValuesScope();
  ParameterValuesScope(const ParameterValuesScope&) = delete;
  ParameterValuesScope& operator=(const ParameterValuesScope&) = delete;

 private:
  ParameterValues* previous_;
};

}  // namespace ruvo::parser
