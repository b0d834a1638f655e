#pragma once

// Building the binder's refusal texts.

#include <initializer_list>
#include <string>
#include <string_view>

#include "binder/binder_context.h"
#include "parser/structural_form.h"

namespace ruvo::binder {

// The parts joined into one BinderError::Other.
inline Unexpected<BinderError> message(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) text += p;
  return bind_error(text);
}

// `prefix` followed by the structural form of a parse-tree value.
template <typename T>
Unexpected<BinderError> shown_error(std::string prefix, const T& value) {
  parser::append_structural(prefix, value);
  return bind_error(prefix);
}

}  // namespace ruvo::binder
