#pragma once

// The binary operators that compare two values: =, <>, <, <=, > and >=.

#include "parser/expression.h"

namespace ruvo::parser {

constexpr bool is_comparison(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Equal:
    case BinaryOperator::NotEqual:
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanOrEqual:
      return true;
    default:
      return false;
  }
}

}  // namespace ruvo::parser
