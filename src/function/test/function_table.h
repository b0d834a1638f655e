#pragma once

// The built-in registry and the table runner that the function tests share:
// each case names a function, its arguments and the expected result or
// error text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "function/function_registry.h"
#include "test_values.h"

namespace ruvo::testing_values {

struct Case {
  const char* name;
  std::vector<Value> args;
  Expect want;
};

inline const FunctionRegistry& builtins() {
  static const FunctionRegistry r = [] {
    FunctionRegistry reg;
    reg.register_builtins();
    return reg;
  }();
  return r;
}

inline FunctionResult call(std::string_view name, const std::vector<Value>& args) {
  const ScalarFunction* fn = builtins().lookup_scalar(name);
  if (fn == nullptr) return fail("no function " + std::string(name));
  return fn->evaluate(args);
}

inline void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string args;
    for (const Value& v : c.args) args += v.to_debug_string() + " ";
    EXPECT_TRUE(matches(call(c.name, c.args), c.want)) << c.name << "(" << args << ")";
  }
}

}  // namespace ruvo::testing_values
