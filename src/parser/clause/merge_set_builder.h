#pragma once

// The SET-item and MERGE builders: one assignment `target = value`, and a
// MERGE clause with its patterns and its ON CREATE SET and ON MATCH SET
// assignments.

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/query.h"

namespace ruvo::parser {

// A `set_item` pair: its first inner pair is the target, its second the
// value, both built as expressions whatever their rules.
BuildResult<SetItem> build_set_item(const Pair& set_item);

// The `set_item` inner pairs of `pair` (a SET clause or an ON ... SET part),
// in order.
BuildResult<std::vector<SetItem>> build_set_items(const Pair& pair);

// A `merge_clause` pair: the elements of its patterns in one list, then the
// assignments of ON CREATE SET and of ON MATCH SET in written order.
BuildResult<MergeStatement> build_merge(const Pair& merge_clause);

}  // namespace ruvo::parser
