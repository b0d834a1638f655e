#pragma once

// The catalog every binder test starts from, built once through the binder
// itself: node tables Person and City, relationship tables KNOWS
// (Person -> Person) and LIVES_IN (Person -> City), the type alias money
// (DOUBLE), the macro add_one and the sequence seq. Each test binds against
// its own copy, so catalog changes stay inside the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binder/binder.h"
#include "parser/parse_statement.h"

namespace ruvo::binder::testing {

inline BindResult<BoundStatement> bind_text(const BinderContext& ctx, std::string_view text) {
  auto parsed = parser::parse_statement(text);
  if (!parsed.ok()) {
    ADD_FAILURE() << "does not parse: " << text << ": " << parsed.error();
    return bind_error("parse error: " + parsed.error());
  }
  return bind_statement(ctx, std::move(parsed).value());
}

inline const Catalog& fixture_catalog() {
  static const Catalog catalog = [] {
    BinderContext ctx{std::make_shared<SharedCatalog>(), nullptr};
    for (std::string_view ddl : {
             "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
             "CREATE NODE TABLE City(id INT64, name STRING, population INT64, PRIMARY KEY(id))",
             "CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)",
             "CREATE REL TABLE LIVES_IN(FROM Person TO City)",
         }) {
      auto bound = bind_text(ctx, ddl);
      EXPECT_TRUE(bound.ok()) << ddl << ": " << bound.error().to_string();
    }
    auto guard = ctx.catalog->lock();
    EXPECT_TRUE(guard->create_type_alias("money", "DOUBLE").ok());
    guard->create_macro("add_one", {"x"}, {}, "x + 1");
    guard->create_sequence("seq", 1, 1, 1, 100, false);
    return *guard;
  }();
  return catalog;
}

// A context over a fresh copy of the fixture, with the built-in functions.
inline BinderContext fixture_context() {
  static const std::shared_ptr<const SharedFunctionRegistry> functions =
      SharedFunctionRegistry::with_builtins();
  return BinderContext{std::make_shared<SharedCatalog>(fixture_catalog()), functions};
}

// The bound form, or "error: " and the message.
inline std::string bind_or_error(const BinderContext& ctx, std::string_view text) {
  auto bound = bind_text(ctx, text);
  if (!bound.ok()) return "error: " + bound.error().to_string();
  return bound_form(*bound);
}

struct StatementCase {
  std::string statement;
  std::string expected;  // the bound form, or "error: " and the message
};

// Each statement binds against its own copy of the fixture.
inline void expect_bound_forms(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    EXPECT_EQ(bind_or_error(fixture_context(), c.statement), c.expected) << c.statement;
  }
}

}  // namespace ruvo::binder::testing
