// Value hashing and equality (values/s), and the value JSON form of mixed
// 8-column rows (rows/s, bytes/s) beside simdjson parsing the same text.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "base/value.h"
#include "base/value_json.h"

#ifdef RUVO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using ruvo::Value;

// Batch size shared by every fixture here. One benchmark iteration walks the whole batch, so the
// reported time is for 1024 values or rows, and the per-item rate comes from SetItemsProcessed.
constexpr size_t kValues = 1024;

std::vector<Value> int64_values() {
  std::vector<Value> v;
  // Distinct values from 0 to 1023 * 7919 = 8101137. BM_StdHashInt64 repeats this formula, so
  // change both together or the two no longer hash the same numbers.
  for (size_t i = 0; i < kValues; ++i)
    v.push_back(Value::make_int64(static_cast<int64_t>(i * 7919)));
  return v;
}

// Builds a distinct key of exactly 16 characters: i = 0 gives "key-0" and eleven x's. The largest
// index gives 1023 * 104729 = 107137767, 13 characters with the prefix, so resize only pads. A
// product of more than 12 digits would be cut and keys could collide.
std::string string16(size_t i) {
  std::string s = "key-" + std::to_string(i * 104729);
  s.resize(16, 'x');
  return s;
}

std::vector<Value> string_values() {
  std::vector<Value> v;
  for (size_t i = 0; i < kValues; ++i) v.push_back(Value::make_string(string16(i)));
  return v;
}

// Lists of four Int64 items.
std::vector<Value> list_values() {
  std::vector<Value> v;
  for (size_t i = 0; i < kValues; ++i) {
    std::vector<Value> items;
    // Consecutive lists overlap: i = 5 holds 5, 6, 7, 8 and i = 6 holds 6, 7, 8, 9.
    for (int k = 0; k < 4; ++k) items.push_back(Value::make_int64(static_cast<int64_t>(i + k)));
    v.push_back(Value::make_list(std::move(items)));
  }
  return v;
}

// The caller builds the values before the timed loop starts. XOR folds each hash into one result,
// which DoNotOptimize keeps alive so that the compiler cannot drop the hashing.
void run_hash(benchmark::State& state, const std::vector<Value>& values) {
  for (auto _ : state) {
    uint64_t acc = 0;
    for (const Value& v : values) acc ^= v.hash64();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void run_eq(benchmark::State& state, const std::vector<Value>& values) {
  // Comparing with a copy measures the equal case, where no early mismatch can end a comparison.
  // The copy is made outside the timed loop.
  const std::vector<Value> copies = values;
  for (auto _ : state) {
    size_t equal = 0;
    // Each comparison adds 0 or 1, so the sum depends on all of them.
    for (size_t i = 0; i < values.size(); ++i) equal += values[i] == copies[i];
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_HashInt64(benchmark::State& state) { run_hash(state, int64_values()); }
void BM_HashString16(benchmark::State& state) { run_hash(state, string_values()); }
void BM_HashList4(benchmark::State& state) { run_hash(state, list_values()); }
void BM_EqInt64(benchmark::State& state) { run_eq(state, int64_values()); }
void BM_EqString16(benchmark::State& state) { run_eq(state, string_values()); }
void BM_EqList4(benchmark::State& state) { run_eq(state, list_values()); }
BENCHMARK(BM_HashInt64);
BENCHMARK(BM_HashString16);
BENCHMARK(BM_HashList4);
BENCHMARK(BM_EqInt64);
BENCHMARK(BM_EqString16);
BENCHMARK(BM_EqList4);

// Peers: the standard library's hashes of the bare payloads.
void BM_StdHashInt64(benchmark::State& state) {
  std::vector<int64_t> v;
  for (size_t i = 0; i < kValues; ++i) v.push_back(static_cast<int64_t>(i * 7919));
  for (auto _ : state) {
    size_t acc = 0;
    // Common standard libraries return the integer itself as its hash, so this peer costs little
    // more than the loop and the XOR.
    for (int64_t x : v) acc ^= std::hash<int64_t>{}(x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
void BM_StdHashString16(benchmark::State& state) {
  std::vector<std::string> v;
  // The same keys as string_values, without the Value around them.
  for (size_t i = 0; i < kValues; ++i) v.push_back(string16(i));
  for (auto _ : state) {
    size_t acc = 0;
    for (const auto& s : v) acc ^= std::hash<std::string>{}(s);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_StdHashInt64);
BENCHMARK(BM_StdHashString16);

// Mixed rows: Int64, String, Double, Bool, Null, List of two Int32, Date,
// Interval.
std::vector<std::vector<Value>> mixed_rows() {
  // Rows depend only on i, so separate calls give the encoder and both parsers the same data.
  std::vector<std::vector<Value>> rows;
  for (size_t i = 0; i < kValues; ++i) {
    std::vector<Value> row;
    row.push_back(Value::make_int64(static_cast<int64_t>(i * 7919)));
    // The quotes and the tab need escapes in JSON, so string encoding cannot be a plain copy.
    row.push_back(Value::make_string("name \"" + std::to_string(i) + "\"\tend"));
    // Mostly fractions with long decimal forms; multiples of 7 come out whole, as 14 / 7.0 = 2.
    row.push_back(Value::make_double(static_cast<double>(i) / 7.0));
    row.push_back(Value::make_bool(i % 2 == 0));
    row.push_back(Value::null());
    row.push_back(
        Value::make_list({Value::make_int32(static_cast<int32_t>(i)), Value::make_int32(-2)}));
    row.push_back(Value::make_date(static_cast<int32_t>(19000 + i)));
    row.push_back(Value::make_interval({1, static_cast<int32_t>(i % 30), 500}));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> encoded_rows() {
  std::vector<std::string> lines;
  for (const auto& row : mixed_rows()) {
    std::string line;
    ruvo::value_json::encode_row(row, line);
    lines.push_back(std::move(line));
  }
  return lines;
}

int64_t total_bytes(const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const auto& l : lines) n += static_cast<int64_t>(l.size());
  return n;
}

void BM_JsonEncodeRow(benchmark::State& state) {
  const auto rows = mixed_rows();
  // Encodes everything once before timing, to learn how much text an iteration produces.
  const int64_t bytes = total_bytes(encoded_rows());
  std::string buf;
  for (auto _ : state) {
    for (const auto& row : rows) {
      // Clearing normally keeps the capacity, so after the longest row the buffer need not grow
      // again.
      buf.clear();
      ruvo::value_json::encode_row(row, buf);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_JsonEncodeRow);

void BM_JsonDecodeRow(benchmark::State& state) {
  const auto lines = encoded_rows();
  for (auto _ : state) {
    for (const auto& line : lines) {
      // The result lives for one pass of the inner loop, so building and destroying it are both
      // timed.
      auto row = ruvo::value_json::decode_row(line);
      benchmark::DoNotOptimize(row.ok());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_JsonDecodeRow);

#ifdef RUVO_HAVE_SIMDJSON
// simdjson building its DOM for the same lines (syntax only: no values are
// built and no refusal texts exist).
void BM_SimdjsonParseRow(benchmark::State& state) {
  const auto lines = encoded_rows();
  // simdjson may read past the end of its input and needs spare bytes there. The padded copies are
  // made before the loop, so copying is not timed.
  std::vector<simdjson::padded_string> padded;
  for (const auto& l : lines) padded.emplace_back(l);
  // One parser serves all lines and reuses its buffers. Each parse invalidates the previous
  // document, so a result must be used before the next call.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& p : padded) {
      auto doc = parser.parse(p);
      benchmark::DoNotOptimize(doc.error());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  // Counts the text without padding, as BM_JsonDecodeRow does, so the two byte rates compare.
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_SimdjsonParseRow);
#endif

}  // namespace
