// The expression evaluator over 1M-row chunks.
//
// BM_Expr/<name>: one expression evaluated over a chunk of seven columns
// (a_i, b_i: Int64; a_d, b_d: Float64; a_b, b_b: Boolean; x: Int64 in
// 0..99): "a + b" and "a < b" over Int64 and over Float64 columns and
// "a AND b" over Boolean columns (the column kernels), "a_i + b_d" (Int64 +
// Float64, which the kernels refuse, computed row by row), and
// "x IN [10 items]".
//
// The columns come from the file named by RUVO_EXPRESSION_DATA (written by
// bench/python/expression_bench.py, which times pyarrow.compute on the same
// data and prints the two side by side), or, without it, from a generator
// seeded here.

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "parser/parse_statement.h"
#include "processor/expression/expression_evaluator.h"

namespace {

namespace rp = ruvo::processor;

constexpr int64_t kRows = 1'000'000;

// The file layout: a_i, b_i (int64), a_d, b_d (float64), a_b, b_b (one byte
// per row, 0 or 1), x (int64), each kRows long, little-endian.
template <typename T>
std::vector<T> read_column(std::ifstream& in) {
  std::vector<T> v(static_cast<size_t>(kRows));
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(kRows * sizeof(T)));
  if (!in) throw std::runtime_error("RUVO_EXPRESSION_DATA is shorter than expected");
  return v;
}

template <typename T>
std::shared_ptr<arrow::Array> numbers(const std::vector<T>& values) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(values.size() * sizeof(T))).ValueOrDie();
  std::memcpy(buffer->mutable_data(), values.data(), values.size() * sizeof(T));
  auto type = std::is_same_v<T, double> ? arrow::float64() : arrow::int64();
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<int64_t>(values.size()),
                                                 {nullptr, std::move(buffer)}, 0));
}

std::shared_ptr<arrow::Array> booleans_of(const std::vector<uint8_t>& values) {
  arrow::BooleanBuilder builder;
  if (!builder.Reserve(static_cast<int64_t>(values.size())).ok()) std::abort();
  for (uint8_t v : values) builder.UnsafeAppend(v != 0);
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) std::abort();
  return out;
}

const ruvo::DataChunk& chunk() {
  static const ruvo::DataChunk c = [] {
    std::vector<int64_t> ai, bi, x;
    std::vector<double> ad, bd;
    std::vector<uint8_t> ab, bb;
    if (const char* path = std::getenv("RUVO_EXPRESSION_DATA")) {
      std::ifstream in(path, std::ios::binary);
      ai = read_column<int64_t>(in);
      bi = read_column<int64_t>(in);
      ad = read_column<double>(in);
      bd = read_column<double>(in);
      ab = read_column<uint8_t>(in);
      bb = read_column<uint8_t>(in);
      x = read_column<int64_t>(in);
    } else {
      std::mt19937_64 rng(5);
      std::uniform_int_distribution<int64_t> ints(-1'000'000'000, 1'000'000'000);
      std::uniform_real_distribution<double> reals(-1e6, 1e6);
      for (int64_t i = 0; i < kRows; ++i) {
        ai.push_back(ints(rng));
        bi.push_back(ints(rng));
        ad.push_back(reals(rng));
        bd.push_back(reals(rng));
        ab.push_back(static_cast<uint8_t>(rng() & 1));
        bb.push_back(static_cast<uint8_t>(rng() & 1));
        x.push_back(static_cast<int64_t>(rng() % 100));
      }
    }
    using PT = ruvo::PhysicalType;
    return ruvo::DataChunk({numbers(ai), numbers(bi), numbers(ad), numbers(bd), booleans_of(ab),
                            booleans_of(bb), numbers(x)},
                           {PT::Int64, PT::Int64, PT::Double, PT::Double, PT::Bool, PT::Bool,
                            PT::Int64})
        .with_field_names({"a_i", "b_i", "a_d", "b_d", "a_b", "b_b", "x"});
  }();
  return c;
}

ruvo::parser::Expression parse(const std::string& text) {
  auto statement = ruvo::parser::parse_statement("RETURN " + text);
  if (!statement.ok()) throw std::runtime_error(statement.error());
  const auto& query = std::get<ruvo::parser::Query>(statement->payload());
  const auto& ret = query.clauses.front().as<ruvo::parser::ClauseKind::Return>();
  return ret.expressions.front().expression;
}

void BM_Expr(benchmark::State& state, const std::string& text) {
  rp::EvalContext ctx;
  ctx.function_registry = ruvo::SharedFunctionRegistry::with_builtins();
  const ruvo::parser::Expression expr = parse(text);
  const ruvo::DataChunk& c = chunk();
  for (auto _ : state) {
    auto out = rp::evaluate(ctx, expr, c);
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK_CAPTURE(BM_Expr, add_int64, std::string("a_i + b_i"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, add_double, std::string("a_d + b_d"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, less_int64, std::string("a_i < b_i"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, less_double, std::string("a_d < b_d"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, and_bool, std::string("a_b AND b_b"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, add_int64_double, std::string("a_i + b_d"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Expr, in_10, std::string("x IN [3, 14, 15, 92, 65, 35, 89, 79, 32, 38]"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
