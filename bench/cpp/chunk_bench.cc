// Filling value vectors and turning them into Arrow arrays.
//
// BM_ValueVector{Int64,String}: rows/s of ValueVector::set_value over 1M
// prepared Values followed by ValueVector::to_arrow_array.
// BM_ArrowBuilder{Int64,String}: the same arrays built with Arrow's own
// builders from the same Values (the peer a user would write by hand).
// BM_ValuesToArrowArray{Int64,String}: arrow_vector::values_to_arrow_array
// over the same run, type inference included.
// BM_ToArrowOnly{Int64,String}: the conversion of an already filled vector.

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/value.h"
#include "common/arrow_vector.h"
#include "common/value_vector.h"

namespace {

using ruvo::PhysicalType;
using ruvo::Value;
using ruvo::ValueVector;

// Times several routes from a run of Values to an Arrow array, all fed from the same two cached
// inputs so that their figures compare. The inputs are built on first use, before a timed loop
// starts, and are only read afterwards. The shared helpers take the physical type and the values,
// and the small benchmark functions choose between Int64 and String. The row count is 1,048,576,
// of which every 16th, 65,536 in all, is null.
constexpr size_t kRows = 1 << 20;

const std::vector<Value>& int64_values() {
  static const std::vector<Value> values = [] {
    // The fixed seed gives the same values in every run, so results of different runs compare.
    std::mt19937_64 rng(42);
    std::vector<Value> out;
    out.reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      // Rows 0, 16, 32 and so on are null, so the null path is measured too. The others use all 64
      // random bits and may be negative.
      out.push_back(i % 16 == 0 ? Value() : Value::make_int64(static_cast<int64_t>(rng())));
    }
    return out;
  }();
  return values;
}

// Texts of 4 to 31 ASCII bytes.
const std::vector<Value>& string_values() {
  static const std::vector<Value> values = [] {
    std::mt19937_64 rng(7);
    std::vector<Value> out;
    out.reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      // String nulls sit at the same rows as the Int64 ones and draw nothing from the generator.
      if (i % 16 == 0) {
        out.push_back(Value());
        continue;
      }
      std::string s(4 + rng() % 28, 'a');
      for (char& c : s) c = static_cast<char>('a' + rng() % 26);
      out.push_back(Value::make_string(std::move(s)));
    }
    return out;
  }();
  return values;
}

void fill_and_convert(benchmark::State& state, PhysicalType type,
                      const std::vector<Value>& values) {
  for (auto _ : state) {
    // A new vector for each pass puts its allocation and release inside the timing, as the builder
    // benchmarks do with their builder.
    ValueVector vector(type, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (!vector.set_value(i, values[i]).ok()) state.SkipWithError("store failed");
    }
    auto column = vector.to_arrow_array();
    benchmark::DoNotOptimize(column.first);
  }
  // Nulls count as items, so 10 iterations report 10,485,760.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ValueVectorInt64(benchmark::State& state) {
  fill_and_convert(state, PhysicalType::Int64, int64_values());
}
void BM_ValueVectorString(benchmark::State& state) {
  fill_and_convert(state, PhysicalType::String, string_values());
}

void BM_ArrowBuilderInt64(benchmark::State& state) {
  const auto& values = int64_values();
  for (auto _ : state) {
    arrow::Int64Builder builder;
    // UnsafeAppend and UnsafeAppendNull do not check capacity, so room for all rows must be
    // reserved first; without it they would write past the buffer.
    if (!builder.Reserve(static_cast<int64_t>(values.size())).ok()) state.SkipWithError("reserve");
    for (const Value& v : values) {
      if (v.is_null()) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(v.as_int64());
      }
    }
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) state.SkipWithError("finish");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ArrowBuilderString(benchmark::State& state) {
  const auto& values = string_values();
  for (auto _ : state) {
    arrow::StringBuilder builder;
    if (!builder.Reserve(static_cast<int64_t>(values.size())).ok()) state.SkipWithError("reserve");
    for (const Value& v : values) {
      // Reserve makes room for the rows but not for the characters, whose total length is unknown
      // here. The checked Append grows that buffer as needed and can fail, hence the status test
      // for each row.
      const arrow::Status st = v.is_null() ? builder.AppendNull() : builder.Append(v.as_string());
      if (!st.ok()) state.SkipWithError("append");
    }
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) state.SkipWithError("finish");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// No type is passed in, unlike in the other helpers. Both inputs start with a null, so the first
// Value alone does not reveal the type.
void values_to_array(benchmark::State& state, const std::vector<Value>& values) {
  for (auto _ : state) {
    auto out = ruvo::arrow_vector::values_to_arrow_array(values);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
void BM_ValuesToArrowArrayInt64(benchmark::State& state) { values_to_array(state, int64_values()); }
void BM_ValuesToArrowArrayString(benchmark::State& state) {
  values_to_array(state, string_values());
}

void convert_only(benchmark::State& state, PhysicalType type, const std::vector<Value>& values) {
  // Filled once, outside the timing, and converted again in every pass. This relies on
  // to_arrow_array leaving the vector's contents usable for the next conversion.
  ValueVector vector(type, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (!vector.set_value(i, values[i]).ok()) state.SkipWithError("store failed");
  }
  for (auto _ : state) {
    auto column = vector.to_arrow_array();
    benchmark::DoNotOptimize(column.first);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
void BM_ToArrowOnlyInt64(benchmark::State& state) {
  convert_only(state, PhysicalType::Int64, int64_values());
}
void BM_ToArrowOnlyString(benchmark::State& state) {
  convert_only(state, PhysicalType::String, string_values());
}

// Registered type by type, so the routes for one type appear next to each other in the output.
BENCHMARK(BM_ValueVectorInt64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrowBuilderInt64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuesToArrowArrayInt64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToArrowOnlyInt64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueVectorString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrowBuilderString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuesToArrowArrayString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToArrowOnlyString)->Unit(benchmark::kMillisecond);

}  // namespace
