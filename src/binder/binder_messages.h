#pragma once

// Building the binder's refusal texts.

#include <initializer_list>
#include <string>
#include <string_view>

#include "binder/binder_context.h"
#include "parser/expression.h"
#include "parser/query.h"

namespace ruvo::binder {

// The parts joined into one BinderError::Other.
inline Unexpected<BinderError> message(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) text += p;
  return bind_error(text);
}

// `prefix` followed by what kind of expression or clause was given, in
// words ("a function call").
inline Unexpected<BinderError> given_error(std::string_view prefix,
                                           const parser::Expression& given) {
  return message({prefix, parser::kExpressionKindWords.name(given.kind())});
}
inline Unexpected<BinderError> given_error(std::string_view prefix, const parser::Clause& given) {
  return message({prefix, parser::kClauseKindWords.name(given.kind())});
}

}  // namespace ruvo::binder
