#pragma once

// Parameter values put into a statement while it is built. A reference
// "$name" whose name the values hold is built as the expression its value's
// literal would parse to (an integer or a float below zero is a negation of
// its magnitude, a list a List, a struct or a map with text keys a Map),
// and a LIMIT or SKIP reference holding a non-negative Int64 as that
// count; so the built statement is the one the text with the literals
// written in would give. Values without such a form (the smallest Int64,
// NaN and infinities, blobs, temporal kinds and the like) and references
// the values do not hold are left as references.
//
// The builder counts the references it met and those it replaced; a caller
// that needs every reference replaced compares the two.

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

class ParameterValues {
 public:
  // `values` null: references are only counted.
  explicit ParameterValues(const ParameterMap* values) : values_(values) {}

  // The expression for a reference, or none when it stays one.
  std::optional<Expression> expression_for(std::string_view name);
  // The count for a LIMIT or SKIP reference, or none when it stays one.
  std::optional<uint64_t> count_for(std::string_view name);

  size_t references() const { return references_; }
  size_t replaced() const { return replaced_; }

 private:
  const Value* find(std::string_view name);

  const ParameterMap* values_;
  size_t references_ = 0;
  size_t replaced_ = 0;
};

// The expression a literal of `value` parses to; none for a value without
// such a literal.
std::optional<Expression> value_expression(const Value& value);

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
