#pragma once

// The one-row road of a key lookup: a plan that finds a node by an equality
// on its primary key and returns properties of that node, nothing else
//
//   MATCH (n:T {id: $k}) RETURN n.a, n.b AS c
//
// is an ART point probe, one visibility check of the row found and a read
// of the returned cells, without the plan executor, operator contexts or a
// Projection. Its answer is the one the general road gives (the same
// columns, names, types and values); where the general road would do more
// than this one can (another transaction holds changed rows of the table,
// the probe finds more than one row, the table has no key index) it is left
// to the general road.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

// The lookup and the returned properties of a plan on the one-row road.
struct KeyRowShape {
  const planner::LogicalArtIndexRangeScan* scan = nullptr;
  const planner::LogicalProjection* projection = nullptr;
  // The property key of every returned column, in order.
  std::vector<std::string_view> keys;
  // The names of the returned columns.
  std::vector<std::string> names;
};

// The shape of `plan` when it is a lookup on the key (inclusive bounds,
// whose values each run checks: one value, not Null) followed only by a
// Projection of properties of the looked-up node; none otherwise. It
// points into the plan, and serves every run of it.
std::optional<KeyRowShape> key_row_shape(std::span<const planner::LogicalOperator> plan);

// What the road reads with: the statement's read version, transaction and
// snapshot, and the rows other transactions hold (null: none).
struct KeyRowReader {
  storage::StorageManager& storage;
  std::optional<uint64_t> read_version;
  std::optional<uint64_t> txn_id;
  const Snapshot* snapshot = nullptr;
  const UnseenRows* unseen = nullptr;
};

// The rows of the lookup as the Projection returns them (one chunk of one
// row, or of none); none when the general road must answer (the bounds of
// this run are not one value among them).
std::optional<Result<std::vector<DataChunk>, ExecutionError>> read_key_row(
    const KeyRowShape& shape, const KeyRowReader& reader);

}  // namespace ruvo::processor
