// Text functions of the function library over 1M-row String columns, in
// their whole-column forms (string_kernels::evaluate):
//
// BM_Text/<function>/<data>: lower, upper, substring(s, 2, 5), contains(s,
// 'ab'), starts_with(s, 'a') and regexp_matches(s, '[0-9]{2}[a-z]') over
// words that are all ASCII ("ascii") or of which about one in ten holds
// é, ß or an emoji ("mixed"); BM_Text/cast_int64/digits: the Int64 cast of
// decimal texts.
//
// The columns come from the file named by RUVO_STRING_DATA (written by
// bench/python/string_function_bench.py, which runs this binary and Arrow's
// compute functions on the same data and prints them side by side), or,
// without it, from a generator seeded here. File layout, three columns one
// after another: row count (int64), then row count + 1 int32 offsets, then
// the bytes, all little-endian.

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

#include "function/function.h"

namespace {

constexpr int64_t kRows = 1'000'000;

struct Data {
  std::shared_ptr<arrow::Array> ascii, mixed, digits;
};

std::shared_ptr<arrow::Array> read_column(std::ifstream& in) {
  int64_t n = 0;
  in.read(reinterpret_cast<char*>(&n), sizeof n);
  std::vector<int32_t> offsets(static_cast<size_t>(n + 1));
  in.read(reinterpret_cast<char*>(offsets.data()),
          static_cast<std::streamsize>(offsets.size() * 4));
  std::string bytes(static_cast<size_t>(offsets.back()), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("RUVO_STRING_DATA is shorter than expected");
  arrow::StringBuilder b;
  if (!b.Reserve(n).ok() || !b.ReserveData(offsets.back()).ok()) throw std::bad_alloc();
  for (int64_t i = 0; i < n; ++i) {
    b.UnsafeAppend(bytes.data() + offsets[static_cast<size_t>(i)],
                   offsets[static_cast<size_t>(i + 1)] - offsets[static_cast<size_t>(i)]);
  }
  return b.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> generate(bool mixed, bool digits, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const char* extras[] = {"\xC3\xA9", "\xC3\x9F", "\xF0\x9F\x98\x80"};
  arrow::StringBuilder b;
  for (int64_t i = 0; i < kRows; ++i) {
    std::string s;
    if (digits) {
      s = std::to_string(static_cast<int64_t>(rng() % 2'000'000'000) - 1'000'000'000);
    } else {
      const size_t len = 5 + rng() % 26;
      for (size_t k = 0; k < len; ++k) {
        const uint64_t r = rng() % 40;
        s += r < 26 ? static_cast<char>('a' + r) : r < 36 ? static_cast<char>('0' + r - 26) : 'A';
      }
      if (mixed && rng() % 10 == 0) s.insert(rng() % s.size(), extras[rng() % 3]);
    }
    if (!b.Append(s).ok()) throw std::bad_alloc();
  }
  return b.Finish().ValueOrDie();
}

const Data& data() {
  static const Data d = [] {
    Data out;
    if (const char* path = std::getenv("RUVO_STRING_DATA")) {
      std::ifstream in(path, std::ios::binary);
      out.ascii = read_column(in);
      out.mixed = read_column(in);
      out.digits = read_column(in);
    } else {
      out.ascii = generate(false, false, 1);
      out.mixed = generate(true, false, 2);
      out.digits = generate(false, true, 3);
    }
    return out;
  }();
  return d;
}

enum class Column { Ascii, Mixed, Digits };

void BM_Text(benchmark::State& state, const char* name, std::vector<ruvo::Value> constants,
             Column which) {
  const arrow::Array& column = which == Column::Ascii   ? *data().ascii
                               : which == Column::Mixed ? *data().mixed
                                                        : *data().digits;
  static const ruvo::FunctionRegistry registry = [] {
    ruvo::FunctionRegistry r;
    r.register_builtins();
    return r;
  }();
  const ruvo::ScalarFunction fn = *registry.lookup_scalar(name);
  for (auto _ : state) {
    auto out = ruvo::string_kernels::evaluate(fn, column, constants);
    if (!out.ok()) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * column.length());
}

using V = std::vector<ruvo::Value>;
ruvo::Value S(const char* s) { return ruvo::Value::make_string(s); }
ruvo::Value I(int64_t v) { return ruvo::Value::make_int64(v); }

#define RUVO_TEXT_BENCH(label, name, constants)                             \
  BENCHMARK_CAPTURE(BM_Text, label##_ascii, name, constants, Column::Ascii) \
      ->Name("BM_Text/" #label "/ascii")                                    \
      ->Unit(benchmark::kMillisecond);                                      \
  BENCHMARK_CAPTURE(BM_Text, label##_mixed, name, constants, Column::Mixed) \
      ->Name("BM_Text/" #label "/mixed")                                    \
      ->Unit(benchmark::kMillisecond)

RUVO_TEXT_BENCH(lower, "lower", V{});
RUVO_TEXT_BENCH(upper, "upper", V{});
RUVO_TEXT_BENCH(substring, "substring", (V{I(2), I(5)}));
RUVO_TEXT_BENCH(contains, "contains", V{S("ab")});
RUVO_TEXT_BENCH(starts_with, "starts_with", V{S("a")});
RUVO_TEXT_BENCH(regexp_matches, "regex_matches", V{S("[0-9]{2}[a-z]")});
BENCHMARK_CAPTURE(BM_Text, cast_int64, "cast_int64", V{}, Column::Digits)
    ->Name("BM_Text/cast_int64/digits")
    ->Unit(benchmark::kMillisecond);

}  // namespace
