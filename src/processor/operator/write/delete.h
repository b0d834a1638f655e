#pragma once

// DELETE: removes the nodes or relationships whose ids the input rows
// carry (the ids of `row_ids` first).
//
// A node with a relationship in either direction is refused without DETACH
// ("Cannot delete node {} because it has incident edges (use DETACH
// DELETE)", the first such id in input order) before anything changes. With
// DETACH the attached relationships are logged (every listing in the
// forward, then the backward adjacency, so a self-loop twice) and then
// deleted (once), before the nodes.
//
// A deleted row keeps its slot. An id the table does not hold is skipped
// without a count; a refusal of a row it holds (a write conflict) fails the
// statement. The result holds, per input row that named an id, an unnamed
// Int64 column with the count of deletions, then the row's fields (Nulls
// in those of the deleted variable); ids given only in `row_ids` give that
// column alone, one row per deletion; no ids give the input chunks emptied.

#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/operator/write/write_target.h"

namespace ruvo::processor {

struct DeleteOp {
  WriteTarget target;
  std::string primary_key_column;
  std::vector<uint64_t> row_ids;
  bool is_node = true;
  bool detach = false;
  // The deleted variable (see collect_ids); empty: the first id field.
  std::string variable{};
  // The variable's ids are in the input's bare "_id" (see collect_ids).
  bool bare_ids = false;
};

// `deleted` receives (table id, id) for every row deleted.
ChunksResult execute_delete(const DeleteOp& op, std::vector<DataChunk> input, WriteSet& deleted);

}  // namespace ruvo::processor
