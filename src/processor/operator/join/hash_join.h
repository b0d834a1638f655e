#pragma once

// The hash join: every pair of a build row and a probe row whose key cells
// are equal on every key pair, as one chunk of the build side's columns
// followed by the probe side's; rows in probe order, and for one probe row
// its build partners in build order. Int32 and Int64 keys compare by value,
// a NaN or null key matches nothing.
//
// One key pair whose columns hold Int64 or Int32 cells on both sides takes
// a flat table: the build keys chained by bucket in build order, the probe
// keys looked up in probe order (in pieces of rows on the data-parallel
// pool, the pieces' pairs laid end to end in order). Any other join hashes
// the key cells into a map of row lists; from kParallelBuildRows + 1 build
// rows on, that map is built per chunk on the data-parallel pool and merged
// in chunk order, which gives the same map as the serial build. Both give
// the same pairs in the same order.
//
// A join whose consumer reads only the count of its rows (rows_only) gives
// that many rows without columns. On one integer key pair it tables the
// smaller side; past one partition's keys it cuts both sides' keys into
// partitions by their hashes and counts them side by side on the pool, each
// partition's table within a core's cache.

#include <cstdint>
#include <optional>
#include <vector>

#include "processor/chunk_helpers.h"
#include "processor/operator/join/join_keys.h"

namespace ruvo::processor {

inline constexpr uint64_t kParallelBuildRows = 1000;

// The hash of a row's key cells; absent when a cell is missing, null or NaN
// (such a row never matches).
std::optional<uint64_t> key_hash(const DataChunk& chunk, const std::vector<size_t>& key_columns,
                                 uint64_t row);

ChunksResult hash_join(const PreparedJoin& prepared);

}  // namespace ruvo::processor
