/*
 * Turns the key cells of a row into a hash and groups row positions under equal keys. The
 * constructor builds each key with row_key, picks a bucket by hash_of and settles the match with
 * keys_equal; find repeats the same two steps for a probe key. Hash and equality must therefore
 * agree: keys that compare equal need one hash, or a lookup misses them.
 */
#include "processor/operator/join/row_key_index.h"

#include <bit>
#include <cmath>

#include "function/value_order.h"

namespace ruvo::processor {
namespace {

uint64_t hash_of(const RowKey& key) {
  uint64_t h = 0;
  // Multiplying before the xor makes cell order count, so (1, 2) and (2, 1) normally hash apart.
  for (const Value& v : key) h = h * 0x100000001b3ULL ^ key_cell_hash(v);
  return h;
}

bool keys_equal(const RowKey& a, const RowKey& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!values_match(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

uint64_t number_key_hash(double number) {
  // 0.0 and -0.0 compare equal but differ in their sign bit, so both take the bits of 0.0.
  return std::bit_cast<uint64_t>(number == 0.0 ? 0.0 : number);
}

uint64_t key_cell_hash(const Value& v) {
  if (const std::optional<double> number = numeric_value(v)) return number_key_hash(*number);
  return v.hash64();
}

std::optional<RowKey> row_key(const DataChunk& chunk, const std::vector<size_t>& columns,
                              uint64_t row) {
  RowKey key;
  key.reserve(columns.size());
  for (size_t column : columns) {
    std::optional<Value> v = chunk.get_value(column, row);
    if (!v || v->is_null()) return std::nullopt;
    key.push_back(std::move(*v));
  }
  return key;
}

RowKeyIndex::RowKeyIndex(const std::vector<DataChunk>& chunks, const std::vector<size_t>& columns) {
  uint64_t offset = 0;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      std::optional<RowKey> key = row_key(chunk, columns, row);
      if (!key) continue;
      std::vector<Entry>& bucket = entries_[hash_of(*key)];
      auto it = bucket.begin();
      while (it != bucket.end() && !keys_equal(it->key, *key)) ++it;
      if (it == bucket.end()) {
        bucket.push_back({std::move(*key), {}});
        // push_back may reallocate the bucket, so the iterator is taken again.
        it = bucket.end() - 1;
      }
      it->positions.push_back(offset + row);
    }
    // Rows skipped for lack of a key still count: after a chunk of 3 rows, row 1 of the next is
    // position 4.
    offset += chunk.num_rows();
  }
}

const std::vector<uint64_t>* RowKeyIndex::find(const RowKey& key) const {
  const auto it = entries_.find(hash_of(key));
  if (it == entries_.end()) return nullptr;
  for (const Entry& entry : it->second) {
    if (keys_equal(entry.key, key)) return &entry.positions;
  }
  return nullptr;
}

}  // namespace ruvo::processor
