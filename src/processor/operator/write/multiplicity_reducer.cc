/*
 * Drops rows whose key was already met. One SeenKeys set serves the whole call, so a key met in an
 * early chunk also removes its repeats from later ones; rows are tested in chunk and row order,
 * which is what makes the first one stay.
 */
#include "processor/operator/write/multiplicity_reducer.h"

#include <unordered_map>
#include <utility>

#include "processor/operator/write/skip.h"

namespace ruvo::processor {
namespace {

using Key = std::vector<Value>;

// The distinct keys met so far, found through their hash; keys compare
// value by value only with keys of the same hash.
class SeenKeys {
 public:
  // True when the key was not seen before (it is recorded).
  bool insert(Key key) {
    // The length seeds the hash, and each step multiplies after the xor, so the order of the
    // values counts. A collision costs only an extra comparison, since same() has the last word.
    uint64_t hash = key.size() * 0x9E3779B97F4A7C15ull;
    for (const Value& v : key) hash = (hash ^ v.hash64()) * 0x100000001B3ull;
    auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (same(keys_[it->second], key)) return false;
    }
    // keys_.size() is the index the key is about to get, so this has to come before the push_back.
    by_hash_.emplace(hash, keys_.size());
    keys_.push_back(std::move(key));
    return true;
  }

 private:
  static bool same(const Key& a, const Key& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!a[i].eq(b[i])) return false;
    }
    return true;
  }

  std::vector<Key> keys_;
  // Holds positions in keys_ instead of pointers, which a growing vector would invalidate.
  std::unordered_multimap<uint64_t, size_t> by_hash_;
};

}  // namespace

ChunksResult reduce_multiplicity(const std::vector<uint64_t>& key_columns,
                                 std::vector<DataChunk> chunks) {
  std::vector<DataChunk> out;
  SeenKeys seen;
  for (const DataChunk& chunk : chunks) {
    std::vector<uint64_t> kept;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      Key key;
      key.reserve(key_columns.size());
      for (uint64_t c : key_columns) {
        key.push_back(c < chunk.num_columns() ? chunk.get_value(c, r).value_or(Value()) : Value());
      }
      if (seen.insert(std::move(key))) kept.push_back(r);
    }
    if (kept.empty()) continue;
    RUVO_ASSIGN_OR_RETURN(DataChunk rebuilt, chunk_rows(chunk, kept));
    out.push_back(std::move(rebuilt));
  }
  return out;
}

ChunksResult run_multiplicity_reducer(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalMultiplicityReducer>();
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        child_or_input(run, p.children, std::move(input)));
  return reduce_multiplicity(p.key_columns, std::move(chunks));
}

}  // namespace ruvo::processor
