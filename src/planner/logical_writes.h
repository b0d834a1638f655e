#pragma once

// Writes: the records of the operators that create, change, delete and load
// rows. Fields in printed order (see logical_operator.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "planner/logical_kinds.h"

namespace ruvo::planner {

struct LogicalCopyFrom {
  std::string table_name{};
  uint64_t table_id = 0;
  std::string file_path{};
  OptionMap options{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, file_path, options, cardinality)
  std::string explain_label() const { return "CopyFrom(" + table_name + ")"; }
  bool operator==(const LogicalCopyFrom&) const = default;
};

struct LogicalBatchInsert {
  std::string table_name{};
  uint64_t table_id = 0;
  RowList rows{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, rows, cardinality)
  std::string explain_label() const {
    return "BatchInsert(" + table_name + ", " + std::to_string(rows.size()) + " rows)";
  }
  bool operator==(const LogicalBatchInsert&) const = default;
};

struct LogicalDelete {
  std::string table_name{};  // empty when the variable has no label
  uint64_t table_id = 0;
  std::string primary_key_column{};
  bool is_node = false;
  bool detach = false;
  uint64_t cardinality = 0;
  // The deleted variable: its rows are those of the input's "{variable}._id",
  // or of its bare "_id" when `bare_ids` is set: the input is then the output
  // of a write of the same variable (MERGE, SET), whose id column is "_id".
  // Both are left out of the printed form, which stays as it was.
  std::string variable{};
  bool bare_ids = false;
  RUVO_FIELDS(table_name, table_id, primary_key_column, is_node, detach, cardinality)
  std::string explain_label() const { return "Delete(" + table_name + ")"; }
  bool operator==(const LogicalDelete&) const = default;
};

struct LogicalSet {
  std::string table_name{};
  uint64_t table_id = 0;
  bool is_node = false;
  std::vector<SetItem> items{};
  bool emit_count = false;
  uint64_t cardinality = 0;
  // The variable whose rows are set: those of the input's "{variable}._id",
  // or of its bare "_id" when `bare_ids` is set, as for LogicalDelete. Both
  // are left out of the printed form, which stays as it was.
  std::string variable{};
  bool bare_ids = false;
  // The statement's other variables of the same table, whose properties the
  // items read as the earlier writes left them; left out of the printed
  // form too.
  std::vector<std::string> peers{};
  RUVO_FIELDS(table_name, table_id, is_node, items, emit_count, cardinality)
  std::string explain_label() const {
    return "Set(" + table_name + "." +
           (items.empty() ? std::string("?") : items.front().column_name) + ")";
  }
  bool operator==(const LogicalSet&) const = default;
};

// The sub-plans are not children.
struct LogicalForeach {
  std::string variable{};
  parser::Expression expression{};
  std::vector<Plan> sub_plans{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(variable, expression, sub_plans, cardinality)
  std::string explain_label() const { return "Foreach(" + variable + ")"; }
  bool operator==(const LogicalForeach&) const = default;
};

// The Set records are values, not children.
struct LogicalMerge {
  std::string table_name{};
  uint64_t table_id = 0;
  PropertyList properties{};
  std::vector<LogicalSet> on_match{};
  std::vector<LogicalSet> on_create{};
  uint64_t cardinality = 0;
  // The merged node's variable (empty when none), under which the output
  // carries its columns; left out of the printed form.
  std::string variable{};
  RUVO_FIELDS(table_name, table_id, properties, on_match, on_create, cardinality)
  std::string explain_label() const { return "Merge(" + table_name + ")"; }
  bool operator==(const LogicalMerge&) const = default;
};

struct LogicalMergeRel {
  std::string rel_table_name{};
  uint64_t rel_table_id = 0;
  std::string edge_var{};  // empty when none
  std::string src_node_var{};
  std::string dst_node_var{};
  PropertyList properties{};
  std::vector<LogicalSet> on_match{};
  std::vector<LogicalSet> on_create{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(rel_table_name, rel_table_id, edge_var, src_node_var, dst_node_var, properties,
              on_match, on_create, cardinality)
  std::string explain_label() const { return "MergeRel(" + rel_table_name + ")"; }
  bool operator==(const LogicalMergeRel&) const = default;
};

struct LogicalCreateNode {
  std::string table_name{};  // empty without a label
  uint64_t table_id = 0;
  std::string out_var_name{};
  PropertyList properties{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, out_var_name, properties, cardinality)
  std::string explain_label() const { return "CreateNode(" + table_name + ")"; }
  bool operator==(const LogicalCreateNode&) const = default;
};

struct LogicalCreateRel {
  std::string table_name{};
  uint64_t table_id = 0;
  std::string src_node_name{};
  std::string dst_node_name{};
  std::string out_var_name{};
  PropertyList properties{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, src_node_name, dst_node_name, out_var_name, properties,
              cardinality)
  std::string explain_label() const { return "CreateRel(" + table_name + ")"; }
  bool operator==(const LogicalCreateRel&) const = default;
};

struct LogicalInsert {
  std::string table_name{};
  uint64_t table_id = 0;
  std::vector<std::string> columns{};
  RowList values{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, columns, values, cardinality)
  bool operator==(const LogicalInsert&) const = default;
};

}  // namespace ruvo::planner
