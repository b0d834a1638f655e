#pragma once

// The node scan: one node table as one chunk of its visible rows, every
// stored column named "{alias}.{column}" followed by "{alias}._id" (the alias
// is the node variable, or the table name without one).
//
// A Filter right after the scan that compares a scan column (on the left)
// with a constant (on the right) becomes the storage comparison used to skip
// node groups by their zone maps; the Filter still runs afterwards. The
// scan's own predicate is evaluated over the columns it names and keeps the
// rows it holds for.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/scan_context.h"
#include "storage/table/node_table.h"

namespace ruvo::processor {

// The storage comparison a following Filter gives the scan, if any.
std::optional<storage::ScanPredicate> pushed_down_predicate(const planner::LogicalScanNode& scan,
                                                            const planner::LogicalOperator* next);

// The comparison of a column of the scanned table with a constant that the
// scan's predicate is, or that the first conjunct of its AND chain is
// (`alias.column op constant`): a row it rules out fails the whole
// predicate.
std::optional<storage::ScanPredicate> own_comparison(const planner::LogicalScanNode& scan,
                                                     const ScanContext& ctx);

// The column names a predicate refers to, wherever they stand in it (list
// and map items, call arguments, CASE branches...): variables by their name,
// property accesses by their key; repeats allowed.
void collect_predicate_names(const parser::Expression& expr, std::vector<std::string>& names);

// One flag per column of the table, then one for `_id`: whether the scan
// reads it for operators reading `consumers`; an empty list reads them all.
// `_id` is read when they read it, for a full-text search, or when no other
// column is read (its rows are then the count). A column the predicate
// names is read for it unless it is `applied`, the column of the comparison
// the read applies itself: that one is read only for the consumers.
std::vector<bool> scan_columns_to_read(const planner::LogicalScanNode& scan,
                                       const std::vector<storage::TableColumn>& columns,
                                       const ExpressionReferences& consumers,
                                       std::optional<size_t> applied = std::nullopt);

Result<std::vector<DataChunk>, ExecutionError> execute_scan_node(
    const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
    const ScanContext& ctx);

}  // namespace ruvo::processor
