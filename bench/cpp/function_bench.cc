// Aggregate accumulators of the function library and the column kernels of
// the expression evaluator.
//
// BM_Aggregate/*: SUM, AVG, MIN, MAX and COUNT over one column of 10M Int64
// or Float64 values, fed to an Accumulator as one Arrow array.
// BM_Binary/*: "+", "*" and "<" over two columns of 1M Int64 or Float64
// values (Int64 "+" and "*" are checked for overflow).
//
// The columns come from the file named by RUVO_FUNCTION_DATA (written by
// bench/python/function_bench.py, which runs this binary and Arrow's compute
// functions on the same data and prints them side by side), or, without it,
// from the same generator seeded here.

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "function/function.h"
#include "processor/expression/kernels.h"

namespace {

using ruvo::AggregateFunction;
using ruvo::AggregateKind;
using ruvo::PhysicalType;
namespace processor = ruvo::processor;

constexpr int64_t kAggregateRows = 10'000'000;
constexpr int64_t kBinaryRows = 1'000'000;

// The file layout: int64 column, float64 column (kAggregateRows each), then
// two int64 and two float64 columns of kBinaryRows, all little-endian.
struct Data {
  std::shared_ptr<arrow::Array> big_ints, big_doubles;
  std::shared_ptr<arrow::Array> ints_a, ints_b, doubles_a, doubles_b;
};

template <typename T>
std::shared_ptr<arrow::Array> make_column(const std::vector<T>& values) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(values.size() * sizeof(T))).ValueOrDie();
  std::memcpy(buffer->mutable_data(), values.data(), values.size() * sizeof(T));
  auto type = std::is_same_v<T, double> ? arrow::float64() : arrow::int64();
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<int64_t>(values.size()),
                                                 {nullptr, std::move(buffer)}, 0));
}

template <typename T>
std::vector<T> read_column(std::ifstream& in, int64_t n) {
  std::vector<T> v(static_cast<size_t>(n));
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
  if (!in) throw std::runtime_error("RUVO_FUNCTION_DATA is shorter than expected");
  return v;
}

template <typename T>
std::vector<T> generate(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(static_cast<size_t>(n));
  if constexpr (std::is_same_v<T, double>) {
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    for (auto& x : v) x = d(rng);
  } else {
    std::uniform_int_distribution<int64_t> d(-1'000'000'000, 1'000'000'000);
    for (auto& x : v) x = d(rng);
  }
  return v;
}

const Data& data() {
  static const Data d = [] {
    Data out;
    if (const char* path = std::getenv("RUVO_FUNCTION_DATA")) {
      std::ifstream in(path, std::ios::binary);
      out.big_ints = make_column(read_column<int64_t>(in, kAggregateRows));
      out.big_doubles = make_column(read_column<double>(in, kAggregateRows));
      out.ints_a = make_column(read_column<int64_t>(in, kBinaryRows));
      out.ints_b = make_column(read_column<int64_t>(in, kBinaryRows));
      out.doubles_a = make_column(read_column<double>(in, kBinaryRows));
      out.doubles_b = make_column(read_column<double>(in, kBinaryRows));
    } else {
      out.big_ints = make_column(generate<int64_t>(kAggregateRows, 1));
      out.big_doubles = make_column(generate<double>(kAggregateRows, 2));
      out.ints_a = make_column(generate<int64_t>(kBinaryRows, 3));
      out.ints_b = make_column(generate<int64_t>(kBinaryRows, 4));
      out.doubles_a = make_column(generate<double>(kBinaryRows, 5));
      out.doubles_b = make_column(generate<double>(kBinaryRows, 6));
    }
    return out;
  }();
  return d;
}

template <AggregateKind Kind, bool Doubles>
void BM_Aggregate(benchmark::State& state) {
  const arrow::Array& column = Doubles ? *data().big_doubles : *data().big_ints;
  for (auto _ : state) {
    ruvo::Accumulator acc(AggregateFunction::of(Kind));
    if (!acc.update_column(column).ok()) state.SkipWithError("update failed");
    auto result = acc.finalize();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * column.length());
}

#define RUVO_AGGREGATE_BENCH(kind)                    \
  BENCHMARK(BM_Aggregate<AggregateKind::kind, false>) \
      ->Name("BM_Aggregate/" #kind "/int64")          \
      ->Unit(benchmark::kMillisecond);                \
  BENCHMARK(BM_Aggregate<AggregateKind::kind, true>)  \
      ->Name("BM_Aggregate/" #kind "/double")         \
      ->Unit(benchmark::kMillisecond)

RUVO_AGGREGATE_BENCH(Sum);
RUVO_AGGREGATE_BENCH(Avg);
RUVO_AGGREGATE_BENCH(Min);
RUVO_AGGREGATE_BENCH(Max);
RUVO_AGGREGATE_BENCH(Count);

enum class Binary { Add, Multiply, Less };

// The expression evaluator's column kernels (processor/expression/kernels.h).
template <Binary Op, bool Doubles>
void BM_Binary(benchmark::State& state) {
  const PhysicalType type = Doubles ? PhysicalType::Double : PhysicalType::Int64;
  const processor::TypedArray a{Doubles ? data().doubles_a : data().ints_a, type};
  const processor::TypedArray b{Doubles ? data().doubles_b : data().ints_b, type};
  const char* kernel = Op == Binary::Add ? "add" : Op == Binary::Multiply ? "mul" : "lt";
  for (auto _ : state) {
    auto out = processor::apply_binary_kernel(kernel, a, b);
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * a.length());
}

#define RUVO_BINARY_BENCH(op, name)       \
  BENCHMARK(BM_Binary<Binary::op, false>) \
      ->Name("BM_Binary/" name "/int64")  \
      ->Unit(benchmark::kMillisecond);    \
  BENCHMARK(BM_Binary<Binary::op, true>)  \
      ->Name("BM_Binary/" name "/double") \
      ->Unit(benchmark::kMillisecond)

RUVO_BINARY_BENCH(Add, "add");
RUVO_BINARY_BENCH(Multiply, "multiply");
RUVO_BINARY_BENCH(Less, "less");

}  // namespace
