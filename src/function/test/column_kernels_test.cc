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
