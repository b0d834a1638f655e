#include "extension/extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::extension {
namespace {

Value L(std::vector<Value> items) { return Value::make_list(std::move(items)); }
Value I(int64_t v) { return Value::make_int64(v); }
Value D(double v) { return Value::make_double(v); }

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(load_builtin_extensions(*registry_).ok()); }

  // The debug form of the result, or "ERR:" and the message.
  std::string call(std::string_view name, std::vector<Value> args) {
    auto fn = registry_->find_scalar(name);
    if (!fn) return "MISSING";
    FunctionResult r = fn->evaluate(args);
    return r.ok() ? r->to_debug_string() : "ERR:" + r.error();
  }

  std::shared_ptr<SharedFunctionRegistry> registry_ = SharedFunctionRegistry::with_builtins();
};

TEST_F(ExtensionTest, VectorFunctions) {
  const struct {
    const char* name;
    std::vector<Value> args;
    std::string expected;
  } cases[] = {
      {"dot_product", {L({I(1), I(2), I(3)}), L({I(4), I(5), I(6)})}, "Double(32.0)"},
      {"DOT_PRODUCT",
       {L({D(1.5), Value::make_float(2)}), L({Value::make_int32(2), D(1)})},
       "Double(5.0)"},
      {"l2_distance", {L({I(0), I(0)}), L({I(3), I(4)})}, "Double(25.0)"},
      {"euclidean_distance", {L({I(0), I(0)}), L({I(3), I(4)})}, "Double(5.0)"},
      {"cosine_similarity", {L({I(0), I(0)}), L({I(1), I(1)})}, "Double(0.0)"},
      {"Cosine_Similarity", {L({I(1), I(0)}), L({I(2), I(0)})}, "Double(1.0)"},
      {"cosine_similarity", {L({I(1), I(2)}), L({I(1), I(2), I(3)})}, "Double(0.0)"},
      {"euclidean_distance", {L({I(1), I(2)}), L({I(1), I(2), I(3)})}, "Double(0.0)"},
      {"l2_distance", {L({}), L({})}, "Double(0.0)"},
      {"dot_product", {L({}), L({})}, "Double(0.0)"},
      // A third argument is ignored, whatever it is.
      {"dot_product", {L({I(2)}), L({I(3)}), Value::make_string("x")}, "Double(6.0)"},
      {"dot_product", {L({I(1), I(2)})}, "ERR:dot_product requires 2 arguments"},
      {"cosine_similarity", {}, "ERR:cosine_similarity requires 2 arguments"},
      {"euclidean_distance", {I(1)}, "ERR:euclidean_distance requires 2 arguments"},
      {"l2_distance", {L({})}, "ERR:l2_distance requires 2 arguments"},
      // The first argument is converted (and refused) before the second.
      {"dot_product",
       {Value::make_string("x"), Value()},
       "ERR:Expected List value for vector, got a value of type String"},
      {"dot_product", {Value(), L({})}, "ERR:Expected List value for vector, got NULL"},
      {"l2_distance",
       {L({I(1)}), L({Value()})},
       "ERR:Expected numeric value in vector list, got NULL"},
      {"l2_distance",
       {L({I(1)}), L({Value::make_string("a")})},
       "ERR:Expected numeric value in vector list, got a value of type String"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name;
}

TEST_F(ExtensionTest, FtsFunctionsAndTableEntry) {
  EXPECT_EQ(call("STEM", {Value::make_string("running")}), "String(\"run\")");
  EXPECT_EQ(call("tokenize", {Value::make_string("cats run")}),
            call("tokenize", {Value::make_string("Cat, RUNS")}));
  EXPECT_EQ(call("Fts_Highlight", {Value::make_string("a fox"), Value::make_string("fox")}),
            "String(\"a <b>fox</b>\")");
  EXPECT_EQ(call("stem", {}), "ERR:stem: expected 1 string argument");
  auto scan = registry_->find_table_function("VECTOR_SIMILARITY_SCAN");
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(*scan, (TableFunction{TableFunctionKind::ExtensionTable, "vector_similarity_scan"}));
  // Loading again replaces the entries without adding any.
  const size_t scalars = registry_->with_lock([](FunctionRegistry& r) { return r.num_scalar(); });
  ASSERT_TRUE(load_builtin_extensions(*registry_).ok());
  EXPECT_EQ(registry_->with_lock([](FunctionRegistry& r) { return r.num_scalar(); }), scalars);
}

}  // namespace
}  // namespace ruvo::extension
