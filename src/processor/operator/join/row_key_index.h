#pragma once

// Row keys compared value by value as "=" compares them (Int32 5, Int64 5
// and Double 5.0 are one key; NaN equals nothing), and an index from keys to
// the rows holding them.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "common/data_chunk.h"

namespace ruvo::processor {

using RowKey = std::vector<Value>;

// The hash word of a number of any kind, by its binary64 form (-0.0 as
// 0.0): numbers that "=" finds equal have one word.
uint64_t number_key_hash(double number);
// The hash word of one key cell: a number's by number_key_hash, any other
// value's its own hash.
uint64_t key_cell_hash(const Value& v);

// The row's cells at `columns`; absent when one is missing or null.
std::optional<RowKey> row_key(const DataChunk& chunk, const std::vector<size_t>& columns,
                              uint64_t row);

// Keys to the positions (counted across the chunks, ascending) of the rows
// holding them; rows without a key are not entered.
class RowKeyIndex {
 public:
  RowKeyIndex(const std::vector<DataChunk>& chunks, const std::vector<size_t>& columns);
  // The positions of the rows whose key equals `key`, or null.
  const std::vector<uint64_t>* find(const RowKey& key) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    RowKey key;
    std::vector<uint64_t> positions;
  };
  std::unordered_map<uint64_t, std::vector<Entry>> entries_;
};

}  // namespace ruvo::processor
