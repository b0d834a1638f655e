/*
 * Describes statements that act on the catalog, the database as a whole or a named function, as
 * plain values the planner can print and compare. Apart from EXPLAIN, which boxes the operator it
 * is about, the records declare no input operator and so stand as leaves of a plan. Tables,
 * columns and indexes are mostly given by name, and only the DML create also carries a table id.
 * Flags such as if_not_exists merely record what was asked; nothing here looks at the catalog.
 */
#pragma once

// Schema, utility and procedure operators: the records of DDL, EXPLAIN, CALL,
// table functions, export and import, and extensions. Fields in printed order
// (see logical_operator.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "planner/logical_kinds.h"

namespace ruvo::planner {

// Has the same fields as the standalone call but is a type of its own, so the two stay distinct
// even with equal names and arguments; only this one has a label.
struct LogicalTableFunctionCall {
  std::string function_name{};
  std::vector<parser::Expression> args{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(function_name, args, cardinality)
  std::string explain_label() const { return "TableFunctionCall(" + function_name + ")"; }
  bool operator==(const LogicalTableFunctionCall&) const = default;
};

struct LogicalStandaloneCall {
  // String equality is case-sensitive, so calls that differ only in the case of this name compare
  // unequal.
  std::string function_name{};  // as written
  std::vector<parser::Expression> args{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(function_name, args, cardinality)
  bool operator==(const LogicalStandaloneCall&) const = default;
};

struct LogicalExplain {
  // The operator being explained is held whole, so equality and the printed fields take it in,
  // while the label is just "Explain".
  OperatorBox inner{};
  ExplainType explain_type = ExplainType::PhysicalPlan;
  uint64_t cardinality = 0;
  RUVO_FIELDS(inner, explain_type, cardinality)
  std::string explain_label() const { return "Explain"; }
  bool operator==(const LogicalExplain&) const = default;
};

struct LogicalCreateNodeTable {
  std::string name{};
  std::vector<CatalogColumn> columns{};
  // Names the key column by its text, not by a position in columns, so reordering the columns
  // leaves it valid but renaming that column means changing both.
  std::string primary_key{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, columns, primary_key, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateNodeTable(" + name + ")"; }
  bool operator==(const LogicalCreateNodeTable&) const = default;
};

struct LogicalCreateRelTable {
  std::string name{};
  // The two end tables are held by name, with no ids beside them, so code that needs an id has to
  // look it up.
  std::string from{};
  std::string to{};
  std::vector<CatalogColumn> columns{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, from, to, columns, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateRelTable(" + name + ")"; }
  bool operator==(const LogicalCreateRelTable&) const = default;
};

// Has no if_exists flag, unlike the sequence drop, so the record cannot tell a conditional drop
// from a plain one.
struct LogicalDropTable {
  std::string name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, cardinality)
  std::string explain_label() const { return "DropTable(" + name + ")"; }
  bool operator==(const LogicalDropTable&) const = default;
};

struct LogicalAlterTable {
  std::string table_name{};
  // Missing from the label: adding and renaming a column of the same table, say, would both show
  // as "AlterTable(" and the table's name.
  AlterAction action{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, action, cardinality)
  std::string explain_label() const { return "AlterTable(" + table_name + ")"; }
  bool operator==(const LogicalAlterTable&) const = default;
};

struct LogicalCreateIndex {
  // Starts as Hash, so a builder that leaves it unset asks for that type; the label does not show
  // which type was chosen.
  IndexType index_type = IndexType::Hash;
  std::string index_name{};
  std::string table_name{};
  std::string column_name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_type, index_name, table_name, column_name, cardinality)
  std::string explain_label() const { return "CreateIndex(" + index_name + ")"; }
  bool operator==(const LogicalCreateIndex&) const = default;
};

struct LogicalDropIndex {
  std::string index_name{};
  // The label gives the index name alone, so drops of equally named indexes on two tables look the
  // same there but are unequal.
  std::string table_name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_name, table_name, cardinality)
  std::string explain_label() const { return "DropIndex(" + index_name + ")"; }
  bool operator==(const LogicalDropIndex&) const = default;
};

struct LogicalCreateVectorIndex {
  std::string index_name{};
  std::string table_name{};
  std::string column_name{};
  std::string metric{};
  // Stays 0 until set; the record itself does not tie it to the column named above.
  uint64_t dimensions = 0;
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_name, table_name, column_name, metric, dimensions, cardinality)
  std::string explain_label() const { return "CreateVectorIndex(" + index_name + ")"; }
  bool operator==(const LogicalCreateVectorIndex&) const = default;
};

// The defaults do not describe a usable range: minimum and maximum are both 0, which leaves room
// for the single value 0. The builder has to fill in the bounds, the start and the step together.
// The numbers are signed, so a sequence can count down, for example with increment -1 from 10 to
// 1.
struct LogicalCreateSequence {
  std::string name{};
  bool if_not_exists = false;
  // Separate from if_not_exists, and the type allows both to be set at once, so a reader has to
  // decide which it tests first.
  bool or_replace = false;
  int64_t start_with = 0;
  int64_t increment = 1;  // never zero
  int64_t min_value = 0;
  int64_t max_value = 0;
  bool cycle = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, if_not_exists, or_replace, start_with, increment, min_value, max_value, cycle,
              cardinality)
  std::string explain_label() const { return "CreateSequence(" + name + ")"; }
  bool operator==(const LogicalCreateSequence&) const = default;
};

struct LogicalDropSequence {
  std::string name{};
  bool if_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, if_exists, cardinality)
  std::string explain_label() const { return "DropSequence(" + name + ")"; }
  bool operator==(const LogicalDropSequence&) const = default;
};

struct LogicalCreateDml {
  std::string table_name{};
  uint64_t table_id = 0;
  // The values to store travel in the record itself, as there is no children field to draw rows
  // from.
  PropertyList properties{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, properties, cardinality)
  std::string explain_label() const { return "CreateDml(" + table_name + ")"; }
  bool operator==(const LogicalCreateDml&) const = default;
};

struct LogicalExportDatabase {
  std::string file_path{};
  // Kept as text, not as an enum like the index type, so the code that reads it must deal with
  // unknown names.
  std::string file_type{};
  bool schema_only = false;
  OptionMap options{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(file_path, file_type, schema_only, options, cardinality)
  std::string explain_label() const { return "ExportDatabase(" + file_path + ")"; }
  bool operator==(const LogicalExportDatabase&) const = default;
};

struct LogicalImportDatabase {
  std::string file_path{};
  // Kept apart from index_query so the two texts can be run separately; neither appears in the
  // label, which shows only the path.
  std::string query{};
  std::string index_query{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(file_path, query, index_query, cardinality)
  std::string explain_label() const { return "ImportDatabase(" + file_path + ")"; }
  bool operator==(const LogicalImportDatabase&) const = default;
};

struct LogicalCreateFtsIndex {
  std::string index_name{};
  std::string table_name{};
  std::string column_name{};
  // None means no tokenizer was named, which == treats as different from an empty name.
  std::optional<std::string> tokenizer{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_name, table_name, column_name, tokenizer, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateFtsIndex(" + index_name + ")"; }
  bool operator==(const LogicalCreateFtsIndex&) const = default;
};

// One record serves the different extension actions, told apart by action, which starts as
// Install; it has no explain_label.
struct LogicalExtensionClause {
  ExtensionAction action = ExtensionAction::Install;
  std::string extension_name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(action, extension_name, cardinality)
  bool operator==(const LogicalExtensionClause&) const = default;
};

}  // namespace ruvo::planner
