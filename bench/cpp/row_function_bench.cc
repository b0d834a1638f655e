// Row-by-row scalar functions of the function library over 1M values:
// date_trunc and date_part over timestamps, and list_sum, list_contains,
// list_len and list_extract over lists of 1 to 8 Int64 values. Each
// iteration evaluates the registered function once per row, as the executor
// does, and keeps the results.
//
// The data comes from the file named by RUVO_ROW_FUNCTION_DATA (written by
// bench/python/row_function_bench.py, which times Arrow's compute functions
// on the same data and prints both side by side) or, without it, from the
// same kind of generator seeded here.
//
// File layout (little-endian): int64 n, n int64 timestamps (microseconds),
// int64 m, m + 1 int32 list offsets, then offsets[m] int64 list values.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "function/function.h"

namespace {

using ruvo::Value;

struct Data {
  std::vector<Value> timestamps;
  std::vector<Value> lists;
};

template <typename T>
std::vector<T> read_n(std::ifstream& in, int64_t n) {
  std::vector<T> v(static_cast<size_t>(n));
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
  if (!in) throw std::runtime_error("RUVO_ROW_FUNCTION_DATA is shorter than expected");
  return v;
}

const Data& data() {
  static const Data d = [] {
    std::vector<int64_t> ts;
    std::vector<int32_t> offsets;
    std::vector<int64_t> values;
    if (const char* path = std::getenv("RUVO_ROW_FUNCTION_DATA")) {
      std::ifstream in(path, std::ios::binary);
      ts = read_n<int64_t>(in, read_n<int64_t>(in, 1)[0]);
      offsets = read_n<int32_t>(in, read_n<int64_t>(in, 1)[0] + 1);
      values = read_n<int64_t>(in, offsets.back());
    } else {
      std::mt19937_64 rng(7);
      std::uniform_int_distribution<int64_t> when(0, 4'102'444'800'000'000);  // 1970 .. 2100
      std::uniform_int_distribution<int32_t> len(1, 8);
      std::uniform_int_distribution<int64_t> item(0, 99);
      offsets.push_back(0);
      for (int i = 0; i < 1'000'000; ++i) {
        ts.push_back(when(rng));
        offsets.push_back(offsets.back() + len(rng));
      }
      for (int32_t i = 0; i < offsets.back(); ++i) values.push_back(item(rng));
    }
    Data out;
    for (int64_t t : ts) out.timestamps.push_back(Value::make_timestamp(t));
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
      std::vector<Value> items;
      for (int32_t k = offsets[i]; k < offsets[i + 1]; ++k)
        items.push_back(Value::make_int64(values[k]));
      out.lists.push_back(Value::make_list(std::move(items)));
    }
    return out;
  }();
  return d;
}

ruvo::ScalarFunction lookup(const char* name) {
  ruvo::FunctionRegistry r;
  r.register_builtins();
  return *r.lookup_scalar(name);
}

// Evaluates `name` on (other, row), (row, other) or, when `other` is Null,
// (row) for every row. The argument rows are laid out before timing.
void run(benchmark::State& state, const char* name, const std::vector<Value>& rows,
         const Value& other, bool row_first) {
  const ruvo::ScalarFunction fn = lookup(name);
  const size_t width = other.is_null() ? 1 : 2;
  std::vector<Value> args;
  args.reserve(rows.size() * width);
  for (const Value& row : rows) {
    if (width == 2 && !row_first) args.push_back(other);
    args.push_back(row);
    if (width == 2 && row_first) args.push_back(other);
  }
  std::vector<Value> out(rows.size());
  for (auto _ : state) {
    for (size_t i = 0; i < rows.size(); ++i) {
      auto r = fn.evaluate_row(std::span<const Value>(args.data() + i * width, width));
      if (!r.ok()) state.SkipWithError(r.error().c_str());
      out[i] = std::move(r).value();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}

void BM_DateTrunc_Month(benchmark::State& s) {
  run(s, "date_trunc", data().timestamps, Value::make_string("month"), false);
}
void BM_DatePart_Year(benchmark::State& s) {
  run(s, "date_part", data().timestamps, Value::make_string("year"), false);
}
void BM_DatePart_Day(benchmark::State& s) {
  run(s, "date_part", data().timestamps, Value::make_string("day"), false);
}
void BM_ListSum(benchmark::State& s) { run(s, "list_sum", data().lists, Value(), true); }
void BM_ListContains(benchmark::State& s) {
  run(s, "list_contains", data().lists, Value::make_int64(42), true);
}
void BM_ListLen(benchmark::State& s) { run(s, "list_len", data().lists, Value(), true); }
void BM_ListExtract(benchmark::State& s) {
  run(s, "list_extract", data().lists, Value::make_int64(1), true);
}

BENCHMARK(BM_DateTrunc_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatePart_Year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatePart_Day)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListContains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListExtract)->Unit(benchmark::kMillisecond);

}  // namespace
