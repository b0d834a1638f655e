/*
 * Evaluates built-in scalar functions by name and compares the outcome with an expected value or
 * error text. run_calls walks the table and call_function resolves the name. Both rest on one
 * const registry, filled on first use and then shared.
 */
#pragma once

// Calls of registered functions by name, checked against tables of cases.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "function/function_registry.h"
#include "test_values.h"

namespace ruvo::testing_values {

inline const FunctionRegistry& builtin_registry() {
  static const FunctionRegistry r = [] {
    FunctionRegistry reg;
    reg.register_builtins();
    return reg;
  }();
  return r;
}

inline FunctionResult call_function(std::string_view name, const std::vector<Value>& args) {
  const ScalarFunction* fn = builtin_registry().lookup_scalar(name);
  // An unknown name becomes an error result, so a misspelt case fails its expectation instead of
  // dereferencing null.
  if (fn == nullptr) return fail("no function " + std::string(name));
  return fn->evaluate(args);
}

struct CallCase {
  const char* name;
  std::vector<Value> args;
  Expect want;
};

inline void run_calls(const std::vector<CallCase>& cases) {
  for (const CallCase& c : cases) {
    std::string args;
    for (const Value& v : c.args) args += v.to_debug_string() + " ";
    EXPECT_TRUE(matches(call_function(c.name, c.args), c.want)) << c.name << "(" << args << ")";
  }
}

inline Value Strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (std::string& s : items) values.push_back(Value::make_string(std::move(s)));
  return Value::make_list(std::move(values));
}

}  // namespace ruvo::testing_values
