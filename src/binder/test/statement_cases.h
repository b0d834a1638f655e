#pragma once

// Helpers for tables of statement cases: the printed bound form of a
// statement, or "error: " and its message, for statements given as text or
// built by hand (for shapes the grammar cannot write).

#include <string>
#include <utility>

#include "binder_fixture.h"
#include "parser/structural_form.h"

namespace ruvo::binder::testing {

inline std::string form_or_error(const BindResult<BoundStatement>& bound) {
  if (!bound.ok()) return "error: " + bound.error().to_string();
  return bound_form(*bound);
}

inline std::string bind_built(const BinderContext& ctx, parser::Statement statement) {
  return form_or_error(bind_statement(ctx, std::move(statement)));
}

// The text case: a statement and what binding it gives.
struct TextCase {
  const char* text;
  std::string expected;
};

inline void run_text_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    const BinderContext ctx = fixture_context();
    EXPECT_EQ(bind_or_error(ctx, c.text), c.expected) << c.text;
  }
}

}  // namespace ruvo::binder::testing
