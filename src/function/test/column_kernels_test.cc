#include "function/column_kernels.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "function/function_registry.h"
#include "test_values.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT
namespace ck = column_kernels;

std::shared_ptr<arrow::Array> kernel_column_of(const std::vector<Value>& values) {
  return arrow_vector::values_to_arrow_array(values);
}

// Each kernel row agrees with the registered scalar function of the same
// operator, row by row; a null input row gives a null output row.
void expect_rows_match(const char* name, const arrow::Array& out, const std::vector<Value>& left,
                       const std::vector<Value>& right) {
  FunctionRegistry r;
  r.register_builtins();
  const ScalarFunction* fn = r.lookup_scalar(name);
  ASSERT_NE(fn, nullptr);
  ASSERT_EQ(out.length(), static_cast<int64_t>(left.size()));
  for (size_t i = 0; i < left.size(); ++i) {
    auto cell = arrow_vector::array_value(out, static_cast<int64_t>(i));
    if (left[i].is_null() || right[i].is_null()) {
      EXPECT_FALSE(cell.has_value()) << name << " row " << i;
      continue;
    }
    ASSERT_TRUE(cell.has_value()) << name << " row " << i;
    EXPECT_TRUE(matches(fn->evaluate(std::vector<Value>{left[i], right[i]}), Expect(*cell)))
        << name << " row " << i;
  }
}

TEST(ColumnKernelsTest, KernelsAgreeWithTheRowFunctions) {
  struct Pair {
    std::vector<Value> left, right;
  };
  const Pair pairs[] = {
      {{I(1), I(-5), N(), I(kMax / 2), I(0), I(3)}, {I(2), I(5), I(1), I(-1), N(), I(3)}},
      {{D(1.5), D(kNaN), D(-0.0), N(), D(2), D(kNaN)}, {D(2.5), D(1), D(0.0), D(1), N(), D(kNaN)}},
  };
  const std::pair<const char*, ck::ArithmeticOp> arithmetic[] = {{"+", ck::ArithmeticOp::Add},
                                                                 {"-", ck::ArithmeticOp::Subtract},
                                                                 {"*", ck::ArithmeticOp::Multiply}};
  const std::pair<const char*, ck::CompareOp> comparisons[] = {
      {"=", ck::CompareOp::Equal},   {"<>", ck::CompareOp::NotEqual},
      {"<", ck::CompareOp::Less},    {"<=", ck::CompareOp::LessEqual},
      {">", ck::CompareOp::Greater}, {">=", ck::CompareOp::GreaterEqual}};
  for (const Pair& p : pairs) {
    const auto l = kernel_column_of(p.left);
    const auto r = kernel_column_of(p.right);
    for (const auto& [name, op] : arithmetic) {
      auto out = ck::arithmetic(op, *l, *r);
      ASSERT_TRUE(out.ok()) << name << ": " << out.error();
      expect_rows_match(name, **out, p.left, p.right);
    }
    for (const auto& [name, op] : comparisons) {
      auto out = ck::compare(op, *l, *r);
      ASSERT_TRUE(out.ok()) << name << ": " << out.error();
      expect_rows_match(name, **out, p.left, p.right);
    }
  }
}

TEST(ColumnKernelsTest, Int64OverflowRefusesTheColumnUnlessTheRowIsNull) {
  struct Case {
    ck::ArithmeticOp op;
    std::vector<Value> left, right;
    const char* error;  // null: the kernel succeeds
  };
  const Case cases[] = {
      {ck::ArithmeticOp::Add, {I(1), I(kMax)}, {I(1), I(1)}, "Int64 addition overflow"},
      {ck::ArithmeticOp::Subtract, {I(kMin), I(0)}, {I(1), I(0)}, "Int64 subtraction overflow"},
      {ck::ArithmeticOp::Multiply, {I(kMax), I(1)}, {I(2), I(1)}, "Int64 multiplication overflow"},
      // The overflowing payload sits under a null row.
      {ck::ArithmeticOp::Add, {I(1), N()}, {I(1), I(1)}, nullptr},
      {ck::ArithmeticOp::Multiply, {I(3), I(kMax)}, {I(2), N()}, nullptr},
  };
  for (const Case& c : cases) {
    auto l = kernel_column_of(c.left);
    auto r = kernel_column_of(c.right);
    // Put a large payload under the null rows, as real columns may hold.
    if (c.error == nullptr) {
      arrow::Int64Builder b;
      for (size_t i = 0; i < c.left.size(); ++i) {
        ASSERT_TRUE((c.left[i].is_null() ? b.AppendNull() : b.Append(c.left[i].as_int64())).ok());
      }
      l = *b.Finish();
      auto* values = const_cast<int64_t*>(static_cast<const arrow::Int64Array&>(*l).raw_values());
      for (size_t i = 0; i < c.left.size(); ++i) {
        if (c.left[i].is_null()) values[i] = kMax;
      }
    }
    auto out = ck::arithmetic(c.op, *l, *r);
    if (c.error != nullptr) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.error);
    } else {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ((*out)->null_count(), 1);
    }
  }
}

TEST(ColumnKernelsTest, MixedOrUnsupportedTypesAreRefused) {
  const auto ints = kernel_column_of({I(1)});
  const auto doubles = kernel_column_of({D(1)});
  const auto strings = kernel_column_of({S("a")});
  EXPECT_EQ(ck::arithmetic(ck::ArithmeticOp::Add, *ints, *doubles).error(),
            "arithmetic kernel does not take int64 and double");
  EXPECT_FALSE(ck::compare(ck::CompareOp::Less, *strings, *strings).ok());
  EXPECT_FALSE(ck::compare(ck::CompareOp::Less, *ints, *kernel_column_of({I(1), I(2)})).ok());
}

TEST(ColumnKernelsTest, SumsAndExtremes) {
  const auto ints = kernel_column_of({I(kMax), N(), I(kMax), I(-3)});
  EXPECT_TRUE(ck::sum_int64(static_cast<const arrow::Int64Array&>(*ints)) ==
              static_cast<__int128>(kMax) * 2 - 3);
  const auto e = ck::extremes_int64(static_cast<const arrow::Int64Array&>(*ints));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->min, -3);
  EXPECT_EQ(e->max, kMax);
  const auto empty = kernel_column_of({N(), N()});
  EXPECT_FALSE(ck::extremes_int64(static_cast<const arrow::Int64Array&>(*empty)).has_value());
  // Many rows cross the word boundaries of bitmaps. The large first value
  // absorbs each small one on its own, so any other order of additions
  // gives other bits than the row-by-row sum.
  std::vector<Value> many{D(1e16)};
  for (int i = 0; i < 1000; ++i) many.push_back(i % 7 == 3 ? N() : D(i * 0.5));
  const auto doubles = kernel_column_of(many);
  double expected = 0;
  for (const Value& v : many) expected += v.is_null() ? 0 : v.as_double();
  EXPECT_EQ(ck::sum_double(static_cast<const arrow::DoubleArray&>(*doubles)), expected);
  const auto nan_only = kernel_column_of({D(kNaN), N()});
  const auto ne = ck::extremes_double(static_cast<const arrow::DoubleArray&>(*nan_only));
  ASSERT_TRUE(ne.has_value());
  EXPECT_TRUE(std::isnan(ne->min) && std::isnan(ne->max));
}

}  // namespace
}  // namespace ruvo
