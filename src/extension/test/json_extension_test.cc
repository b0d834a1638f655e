// The JSON extension's seven functions over JSON text, with their error
// texts.

#include "extension/json_extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function/test/test_values.h"

namespace ruvo::extension {
namespace {

using namespace ruvo::testing_values;  // NOLINT

struct JsonCase {
  FunctionResult (*fn)(Args);
  std::vector<Value> args;
  Expect want;
};

TEST(JsonExtensionTest, ExtractPaths) {
  const Value doc = S(R"({"b": [1, 2.5, "x"], "a": {"c": null, "s": "t"}, "0": 9, "": 4,
                          "items": [10, 20]})");
  const Value arr = S("[5, [6, 7]]");
  const std::vector<JsonCase> cases = {
      {json_extract, {S("  {\"a\": 1}  "), S("$")}, S("  {\"a\": 1}  ")},
      {json_extract, {S(" [1] "), S("$.")}, S(" [1] ")},
      {json_extract, {S(" [1] "), S("")}, S(" [1] ")},
      {json_extract, {doc, S("$.b")}, S("[1,2.5,\"x\"]")},
      {json_extract, {doc, S("$.a")}, S("{\"c\":null,\"s\":\"t\"}")},
      {json_extract, {doc, S("$.a.s")}, S("\"t\"")},
      {json_extract, {doc, S("a.s")}, S("\"t\"")},
      {json_extract, {doc, S("$.a.c")}, N()},
      {json_extract, {doc, S("$.missing")}, N()},
      {json_extract, {doc, S("$.0")}, S("9")},
      {json_extract, {doc, S(".a")}, N()},
      {json_extract, {S("{\"\": {\"a\": 3}}"), S(".a")}, S("3")},
      {json_extract, {arr, S("$[0]")}, S("5")},
      {json_extract, {arr, S("$.0")}, S("5")},
      {json_extract, {arr, S("$[1].1")}, S("7")},
      {json_extract, {arr, S("$[+1]")}, S("[6,7]")},
      // One segment: the text between its first "[" and last "]" is no index.
      {json_extract, {arr, S("$[1][0]")}, Err("Invalid array index: [1][0]")},
      {json_extract, {S("[0,1,2,3,4,5,6,7]"), S("$[007]")}, S("7")},
      {json_extract, {doc, S("$.items[1]")}, S("20")},
      {json_extract, {doc, S("$.items[5]")}, N()},
      {json_extract, {doc, S("$.b[1]")}, S("2.5")},
      {json_extract, {doc, S("$.items[x]")}, Err("Invalid array index: x]")},
      {json_extract, {doc, S("$.items[]")}, Err("Invalid array index: ]")},
      {json_extract, {arr, S("$[-1]")}, Err("Invalid array index: [-1]")},
      {json_extract,
       {arr, S("$[18446744073709551616]")},
       Err("Invalid array index: [18446744073709551616]")},
      {json_extract, {arr, S("$.-1")}, N()},
      {json_extract, {doc, S("$.missing.[x]")}, N()},
      {json_extract, {doc, S("$.[x].missing")}, Err("Invalid array index: [x]")},
      {json_extract,
       {S("[1] x"), S("$")},
       Err("Invalid JSON: trailing characters at line 1 column 5")},
      {json_extract, {doc}, Err("json_extract requires 2 args")},
      {json_extract, {I(1), S("$")}, Err("arg 1 must be string")},
      {json_extract, {doc, N()}, Err("arg 2 must be string")},
  };
  for (const JsonCase& c : cases) {
    std::string args;
    for (const Value& v : c.args) args += v.to_debug_string() + " ";
    EXPECT_TRUE(matches(c.fn(c.args), c.want)) << args;
  }
}

TEST(JsonExtensionTest, TypeKeysLengthContainsValid) {
  std::string nested127, nested128;
  for (int i = 0; i < 127; ++i) nested127 = "[" + nested127 + "]";
  nested128 = "[" + nested127 + "]";
  const std::vector<JsonCase> cases = {
      {json_type, {S(" true "), S("ignored")}, S("boolean")},
      {json_type, {S("null")}, S("null")},
      {json_type, {S("-1.5e3")}, S("number")},
      {json_type, {S("\"s\"")}, S("string")},
      {json_type, {S("{}")}, S("object")},
      {json_type, {S("[1] a")}, Err("Invalid JSON: trailing characters at line 1 column 5")},
      {json_type, {Value::make_json(json::JsonDoc::make_array({}))}, Err("arg 1 must be string")},
      {json_type, {}, Err("json_type requires 1 arg")},
      {json_keys, {S(R"({"b": 1, "a": 2, "c": 3, "a": 4})")}, L({S("a"), S("b"), S("c")})},
      {json_keys, {S("{}")}, L({})},
      {json_keys, {S("[]")}, Err("Expected JSON object")},
      {json_keys, {}, Err("json_keys requires 1 arg")},
      {json_array_length, {S("[]")}, I(0)},
      {json_array_length, {S("[1, [2, 3]]")}, I(2)},
      {json_array_length, {S("{}")}, Err("Expected JSON array")},
      {json_array_length, {}, Err("json_array_length requires 1 arg")},
      {json_valid, {S("")}, B(false)},
      {json_valid, {S(nested127)}, B(true)},
      {json_valid, {S(nested128)}, B(false)},
      {json_valid, {N()}, Err("arg 1 must be string")},
      {json_valid, {}, Err("json_valid requires 1 arg")},
      {json_contains, {S(R"({"a": 1, "b": 2})"), S(R"({"a": 1})")}, B(true)},
      {json_contains, {S("[1, 2, 3]"), S("[1, 2]")}, B(false)},
      {json_contains, {S("[0, [1, 2]]"), S("[1, 2]")}, B(true)},
      {json_contains, {S("1"), S("1.0")}, B(false)},
      {json_contains, {S(R"({"x": {"b": 1}})"), S(R"({"b": 1})")}, B(false)},
      {json_contains, {S(R"({"x": {"b": 1}})"), S("1")}, B(true)},
      {json_contains, {S(R"({"x": {"b": 1, "c": 2}})"), S(R"({"x": {"c": 2}})")}, B(true)},
      {json_contains, {S(R"({"a": 1})"), S("{}")}, B(true)},
      {json_contains, {S(R"(["abc"])"), S("\"b\"")}, B(false)},
      {json_contains,
       {S("[1"), S("1")},
       Err("Invalid JSON: EOF while parsing a list at line 1 column 2")},
      {json_contains,
       {S("[1]"), S("")},
       Err("Invalid needle JSON: EOF while parsing a value at line 1 column 0")},
      {json_contains, {S("[1]"), I(1)}, Err("arg 2 must be string")},
      {json_contains, {S("[1]")}, Err("json_contains requires 2 args")},
  };
  for (const JsonCase& c : cases) {
    std::string args;
    for (const Value& v : c.args) args += v.to_debug_string().substr(0, 60) + " ";
    EXPECT_TRUE(matches(c.fn(c.args), c.want)) << args;
  }
}

TEST(JsonExtensionTest, StructureLines) {
  const std::vector<JsonCase> cases = {
      {json_structure,
       {S(R"({"b": [1, 2, "x"], "a": {"c": null}})")},
       S("{\n  a: {\n    c: null\n  }\n  b: [\n    number\n    string\n  ]\n}")},
      {json_structure, {S("[1, 2.5, \"s\"]")}, S("[\n  number\n  string\n]")},
      {json_structure, {S("[[1], [2], {}]")}, S("[\n  [\n    number\n  ]\n  {\n  }\n]")},
      {json_structure, {S("[]")}, S("[]")},
      {json_structure, {S("{}")}, S("{\n}")},
      {json_structure, {S("7")}, S("number")},
      {json_structure,
       {S("nul")},
       Err("Invalid JSON: EOF while parsing a value at line 1 column 3")},
      {json_structure, {}, Err("json_structure requires 1 arg")},
  };
  for (const JsonCase& c : cases) EXPECT_TRUE(matches(c.fn(c.args), c.want));
}

}  // namespace
}  // namespace ruvo::extension
