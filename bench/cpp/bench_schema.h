#pragma once
// The small schema the planning and optimizing benchmarks bind their
// statements against: Person, City, KNOWS (Person to Person, since) and
// LIVES_IN (Person to City).

#include <memory>
#include <utility>

#include "binder/binder.h"
#include "parser/parse_statement.h"

namespace ruvo::bench {

inline binder::BinderContext person_city_context() {
  binder::BinderContext ctx{std::make_shared<SharedCatalog>(),
                            SharedFunctionRegistry::with_builtins()};
  for (const char* ddl : {
           "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
           "CREATE NODE TABLE City(id INT64, name STRING, population INT64, PRIMARY KEY(id))",
           "CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)",
           "CREATE REL TABLE LIVES_IN(FROM Person TO City)",
       }) {
    auto parsed = parser::parse_statement(ddl);
    if (parsed.ok()) (void)binder::bind_statement(ctx, std::move(parsed).value());
  }
  return ctx;
}

}  // namespace ruvo::bench
