#pragma once

// Scans: the operators that start a plan from storage or from given rows, and
// the full-text query a scan may carry. Fields in printed order (see
// logical_operator.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "planner/logical_kinds.h"

namespace ruvo::planner {

struct LogicalFtsScan {
  std::string index_name{};
  std::string query_string{};
  std::string table_name{};
  std::string column_name{};
  uint64_t cardinality = 0;
  // The hits the statement can use at most, best first (set when only a
  // LIMIT follows the scan); none: every hit.
  std::optional<uint64_t> hit_limit{};
  // Whether the hits come best first (false when the statement reads
  // neither their order nor their scores: then they come in row order,
  // unweighted).
  bool ranked = true;
  RUVO_FIELDS(index_name, query_string, table_name, column_name, cardinality, hit_limit, ranked)
  std::string explain_label() const { return "FtsScan(" + index_name + ")"; }
  bool operator==(const LogicalFtsScan&) const = default;
};

struct LogicalScanNode {
  std::string table_name{};
  uint64_t table_id = 0;  // 0 when the pattern names no table
  std::optional<std::string> alias{};
  std::vector<std::string> columns{};
  uint64_t cardinality = 0;
  std::optional<LogicalFtsScan> fts_query{};
  // Conjuncts of the WHERE on this scan's variable alone.
  std::optional<parser::Expression> predicate{};
  // What the operators after it read (not part of the printed form).
  std::optional<ColumnReads> consumer_reads{};
  RUVO_FIELDS(table_name, table_id, alias, columns, cardinality, fts_query, predicate)
  std::string explain_label() const {
    return fts_query ? "ScanNode(" + table_name + ") FTS[" + fts_query->index_name + "(" +
                           fts_query->query_string + ")]"
                     : "ScanNode(" + table_name + ")";
  }
  bool operator==(const LogicalScanNode&) const = default;
};

struct LogicalScanRel {
  std::string table_name{};
  uint64_t table_id = 0;
  Direction direction = Direction::LeftToRight;
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, direction, cardinality)
  std::string explain_label() const { return "ScanRel(" + table_name + ")"; }
  bool operator==(const LogicalScanRel&) const = default;
};

struct LogicalVectorSimilarityScan {
  std::string table_name{};
  std::string column_name{};
  std::vector<double> query_vector{};
  uint64_t top_k = 0;
  std::optional<std::string> alias{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, column_name, query_vector, top_k, alias, cardinality)
  std::string explain_label() const {
    return "VectorSimilarityScan(k=" + std::to_string(top_k) + ")";
  }
  bool operator==(const LogicalVectorSimilarityScan&) const = default;
};

struct LogicalArtIndexRangeScan {
  std::string table_name{};
  uint64_t table_id = 0;
  std::optional<std::string> alias{};
  std::optional<Value> lower_bound{};
  std::optional<Value> upper_bound{};
  bool lower_inclusive = false;
  bool upper_inclusive = false;
  uint64_t cardinality = 0;
  // A bound taken from a parameter: its name until a run puts the value in
  // (the bound is absent meanwhile). Only plans kept for many parameter
  // values hold one; not part of the printed form.
  std::optional<std::string> lower_parameter{};
  std::optional<std::string> upper_parameter{};
  // With a list of keys the scan finds the nodes whose key is one of them,
  // each node once, in row order; the bounds are then unused.
  std::optional<std::vector<Value>> keys{};
  RUVO_FIELDS(table_name, table_id, alias, lower_bound, upper_bound, lower_inclusive,
              upper_inclusive, cardinality, keys)
  std::string explain_label() const { return "ArtIndexRangeScan(" + table_name + ")"; }
  bool operator==(const LogicalArtIndexRangeScan&) const = default;
};

struct LogicalIndexLookup {
  std::string table_name{};
  uint64_t table_id = 0;
  Value key_value{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, key_value, cardinality)
  std::string explain_label() const { return "IndexLookup(" + table_name + ")"; }
  bool operator==(const LogicalIndexLookup&) const = default;
};

struct LogicalExpressionsScan {
  std::vector<std::string> expressions{};
  std::optional<uint64_t> outer_accumulate_idx{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expressions, outer_accumulate_idx, cardinality)
  std::string explain_label() const {
    return "ExpressionsScan(" + std::to_string(expressions.size()) + " vars)";
  }
  bool operator==(const LogicalExpressionsScan&) const = default;
};

// No cardinality field: its cardinality is 1.
struct LogicalCountRelTable {
  std::string table_name{};
  uint64_t table_id = 0;
  RUVO_FIELDS(table_name, table_id)
  std::string explain_label() const { return "CountRelTable(" + table_name + ")"; }
  bool operator==(const LogicalCountRelTable&) const = default;
};

// Cardinality is printed second here.
struct LogicalPathPropertyProbe {
  Plan children{};
  uint64_t cardinality = 0;
  uint64_t node_ids_col_idx = 0;
  std::optional<uint64_t> edge_ids_col_idx{};
  std::vector<PathPropertyEntry> properties{};
  RUVO_FIELDS(children, cardinality, node_ids_col_idx, edge_ids_col_idx, properties)
  bool operator==(const LogicalPathPropertyProbe&) const = default;
};

}  // namespace ruvo::planner
