#pragma once

// Joins and traversals: the records of the operators that join two row sources
// or extend rows along relationships. Fields in printed order (see
// logical_operator.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "planner/logical_kinds.h"
#include "planner/logical_scans.h"

namespace ruvo::planner {

struct LogicalHashJoin {
  std::vector<parser::Expression> join_keys{};
  OperatorBox build_side{};
  OperatorBox probe_side{};
  uint64_t cardinality = 0;
  bool push_down_eligible = false;
  // What the operators after it read (not part of the printed form).
  std::optional<ColumnReads> consumer_reads{};
  RUVO_FIELDS(join_keys, build_side, probe_side, cardinality, push_down_eligible)
  std::string explain_label() const {
    return "HashJoin(" + std::to_string(join_keys.size()) + " keys)";
  }
  // The probe side runs second but is the first child.
  auto child_fields() const { return std::tie(probe_side, build_side); }
  auto child_fields() { return std::tie(probe_side, build_side); }
  bool operator==(const LogicalHashJoin&) const = default;
};

struct LogicalCrossProduct {
  OperatorBox left{};
  OperatorBox right{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(left, right, cardinality)
  std::string explain_label() const { return "CrossProduct"; }
  bool operator==(const LogicalCrossProduct&) const = default;
};

// Every left row joined with the right rows whose join keys (the ids of the
// variables the sides share, evaluated on both sides) equal its own and that
// meet `condition` with it; a left row without such a row is kept once, with
// nulls for the right side's columns. No keys: every pairing.
struct LogicalOptionalMatch {
  OperatorBox left{};
  OperatorBox right{};
  std::vector<parser::Expression> join_keys{};
  uint64_t cardinality = 0;
  std::optional<parser::Expression> condition{};
  RUVO_FIELDS(left, right, join_keys, cardinality, condition)
  std::string explain_label() const { return "OptionalMatch"; }
  bool operator==(const LogicalOptionalMatch&) const = default;
};

struct LogicalOptionalExtend {
  Plan children{};
  std::string rel_table_name{};
  uint64_t rel_table_id = 0;
  std::string rel_var{};
  std::string src_node_var{};
  std::string dst_node_var{};
  Direction direction = Direction::LeftToRight;
  uint64_t cardinality = 0;
  // The far node's table when the hop binds dst_node_var itself (a far node
  // the pattern names for the first time): its properties are gathered by
  // row number. Empty when dst_node_var is bound before or is empty.
  std::string dst_table_name{};
  uint64_t dst_table_id = 0;
  // The WHERE of the optional pattern (with its inline maps), over the
  // relationship's and the far node's columns of each match: a row whose
  // every match fails keeps one row of nulls.
  std::optional<parser::Expression> condition{};
  // What the operators after it read (not part of the printed form): the
  // relationship's and the far node's properties they do not read are not
  // gathered.
  std::optional<ColumnReads> consumer_reads{};
  // What the condition reads (not part of the printed form): the columns
  // the matches are tested on; none gathers every one.
  std::optional<ColumnReads> condition_reads{};
  RUVO_FIELDS(children, rel_table_name, rel_table_id, rel_var, src_node_var, dst_node_var,
              direction, cardinality, dst_table_name, dst_table_id, condition)
  std::string explain_label() const {
    return "OptionalExtend(" + rel_var + " via " + rel_table_name + ")";
  }
  bool operator==(const LogicalOptionalExtend&) const = default;
};

struct LogicalSemiJoin {
  std::vector<parser::Expression> join_keys{};
  OperatorBox left{};
  OperatorBox right{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(join_keys, left, right, cardinality)
  std::string explain_label() const { return "SemiJoin"; }
  bool operator==(const LogicalSemiJoin&) const = default;
};

struct LogicalAntiJoin {
  std::vector<parser::Expression> join_keys{};
  OperatorBox left{};
  OperatorBox right{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(join_keys, left, right, cardinality)
  std::string explain_label() const { return "AntiJoin"; }
  bool operator==(const LogicalAntiJoin&) const = default;
};

struct LogicalIntersect {
  uint32_t num_build_sides = 0;
  std::vector<parser::Expression> build_key_exprs{};
  OperatorBox left{};
  OperatorBox right{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(num_build_sides, build_key_exprs, left, right, cardinality)
  std::string explain_label() const { return "Intersect"; }
  bool operator==(const LogicalIntersect&) const = default;
};

// Runs over the rows of the plan before it: the node in each row's
// `{source_var}._id` is a source; each reached node within the bounds gives
// a row extended by the columns target_var and, when set, edge_var (the
// relationships on the path). With `to_source` the pattern ends on its own
// source, (a)-[*]->(a): the only row of a source is its least return to
// itself within the bounds.
struct LogicalRecursiveExtend {
  std::string source_var{};
  uint64_t source_table_id = 0;
  std::optional<std::string> edge_var{};
  std::string target_var{};
  std::vector<uint64_t> rel_table_ids{};
  std::vector<std::string> rel_labels{};
  uint64_t lower_bound = 0;
  uint64_t upper_bound = 0;
  ExtendDirection direction = ExtendDirection::Fwd;
  PathSemantic semantic = PathSemantic::Walk;
  std::optional<std::string> weight_property{};
  std::optional<std::string> cost_output_name{};
  bool to_source = false;
  uint64_t cardinality = 0;
  // What the operators after it read (not part of the printed form).
  std::optional<ColumnReads> consumer_reads{};
  // The property of the end node that the Filter right after it holds to
  // constants (an equality or an IN list): the search reports only the
  // paths to those nodes, reading the values from the filter (shown in the
  // label, not part of the printed form).
  std::optional<std::string> end_key{};
  // Set where that filter holds the end node to the very key the source
  // was looked up by, (a {id: 1})-[*]->(b {id: 1}): the pattern then ends
  // on its own source, as with `to_source`, when the paths end in the
  // source's table (not part of the printed form).
  bool end_at_source = false;
  // The node table the rows' end nodes lie in, when the pattern fixes one
  // (a labelled far end, or a walk that can end in one table only): the
  // walks that end in another are no rows. None: a walk that may end in
  // several, each row's end node of the table it reached (not part of the
  // printed form).
  std::optional<uint64_t> target_table_id{};
  RUVO_FIELDS(source_var, source_table_id, edge_var, target_var, rel_table_ids, rel_labels,
              lower_bound, upper_bound, direction, semantic, weight_property, cost_output_name,
              to_source, cardinality)
  std::string explain_label() const {
    return "RecursiveExtend(" + std::to_string(lower_bound) + ".." + std::to_string(upper_bound) +
           (end_key ? ", end key " + target_var + "." + *end_key : "") + ")";
  }
  bool operator==(const LogicalRecursiveExtend&) const = default;
};

struct LogicalExtend {
  std::string rel_table_name{};
  uint64_t rel_table_id = 0;
  std::string rel_var{};
  std::string bound_node_var{};
  Direction direction = Direction::LeftToRight;
  std::string dst_node_var{};
  std::string dst_table_name{};
  uint64_t dst_table_id = 0;
  std::optional<LogicalFtsScan> fts_query{};
  uint64_t cardinality = 0;
  // What the operators after it read (not part of the printed form).
  std::optional<ColumnReads> consumer_reads{};
  // Given chunks of no rows that name their columns, the traversal still
  // names the columns it adds: so does each traversal of an optional side
  // searched from the required side's keys, whose nulls the columns name.
  // Elsewhere input without rows passes on as it is, at no cost however
  // long the pattern.
  bool names_without_rows = false;
  RUVO_FIELDS(rel_table_name, rel_table_id, rel_var, bound_node_var, direction, dst_node_var,
              dst_table_name, dst_table_id, fts_query, cardinality, names_without_rows)
  std::string explain_label() const {
    return "Extend(" + bound_node_var + "->" + dst_node_var + " via " + rel_table_name + ")" +
           (fts_query ? " FTS[" + fts_query->index_name + "(" + fts_query->query_string + ")]"
                      : std::string());
  }
  bool operator==(const LogicalExtend&) const = default;
};

}  // namespace ruvo::planner
