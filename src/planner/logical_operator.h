#pragma once

// LogicalOperator: the one plan-node type. A plan is an ordered list of
// operators; each consumes the whole output of the one before it. The
// planner builds plans, the optimizer rewrites them and the executor runs
// them as they are.
//
// Fifty-nine kinds, listed once below in their declared order (the tag is
// the position). Each kind holds one record named Logical{Kind}; a record
// lists its fields once with RUVO_FIELDS, in printed order, and everything
// that walks records (printing, children, cardinality) is derived from that
// list. Adding a kind is one line in the kind list and its record.
//
// Ownership is tree-shaped: a record owns every field, nested operators sit
// in sub-plans (`Plan`) or in boxes (`OperatorBox`, never shared, never
// null); copy is deep and equality structural.
//
// Children, in order: every operator of a Plan field, and the operator of
// every OperatorBox field, in field order; HashJoin gives its probe side
// before its build side. Nothing else counts: not Foreach's sub-plans, not
// the Set lists of Merge and MergeRel, not an embedded full-text query.
//
// EXPLAIN label: a record with a short label gives it from explain_label()
// (name, then the few fields that identify it); a record without one is
// labelled by its whole printed form.
//
// Printed form (executor messages, the extend trace, labels of records
// without a short one):
//   Limit(LogicalLimit { limit: 10, offset: 0, children: [], cardinality: 0 })
// texts quoted and escaped, optionals as None / Some(v), lists in brackets,
// pairs in parentheses, maps as {"k": "v"}, enums by name, expressions and
// values in their own printed forms. The multi-line form breaks after every
// opening bracket that is not closed at once, one field or element a line,
// four spaces deeper, each followed by a comma.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "base/value.h"
#include "binder/bound_expression.h"
#include "catalog/catalog_column.h"
#include "catalog/index_type.h"
#include "parser/box.h"
#include "parser/expression.h"
#include "parser/parse_entry.h"
#include "parser/query.h"
#include "parser/statement.h"
#include "planner/record_fields.h"

namespace ruvo::planner {

// The kinds in declared order.
#define RUVO_LOGICAL_OPERATOR_KINDS(X) \
  X(ScanNode)                          \
  X(ScanRel)                           \
  X(VectorSimilarityScan)              \
  X(ArtIndexRangeScan)                 \
  X(Filter)                            \
  X(Projection)                        \
  X(HashJoin)                          \
  X(CrossProduct)                      \
  X(OrderBy)                           \
  X(Limit)                             \
  X(TopK)                              \
  X(Aggregate)                         \
  X(Union)                             \
  X(Flatten)                           \
  X(TableFunctionCall)                 \
  X(StandaloneCall)                    \
  X(CopyFrom)                          \
  X(BatchInsert)                       \
  X(IndexLookup)                       \
  X(Delete)                            \
  X(Set)                               \
  X(OptionalMatch)                     \
  X(OptionalExtend)                    \
  X(Unwind)                            \
  X(Foreach)                           \
  X(Merge)                             \
  X(MergeRel)                          \
  X(SemiJoin)                          \
  X(AntiJoin)                          \
  X(Intersect)                         \
  X(Explain)                           \
  X(RecursiveExtend)                   \
  X(Accumulate)                        \
  X(ExpressionsScan)                   \
  X(CountRelTable)                     \
  X(Partitioner)                       \
  X(PathPropertyProbe)                 \
  X(CreateNodeTable)                   \
  X(CreateRelTable)                    \
  X(DropTable)                         \
  X(AlterTable)                        \
  X(CreateIndex)                       \
  X(DropIndex)                         \
  X(CreateVectorIndex)                 \
  X(CreateSequence)                    \
  X(DropSequence)                      \
  X(CreateDml)                         \
  X(CreateNode)                        \
  X(CreateRel)                         \
  X(Extend)                            \
  X(ExportDatabase)                    \
  X(ImportDatabase)                    \
  X(CreateFtsIndex)                    \
  X(FtsScan)                           \
  X(EmptyResult)                       \
  X(MultiplicityReducer)               \
  X(Skip)                              \
  X(Insert)                            \
  X(ExtensionClause)

enum class LogicalOperatorKind : uint8_t {
#define RUVO_KIND_MEMBER(name) name,
  RUVO_LOGICAL_OPERATOR_KINDS(RUVO_KIND_MEMBER)
#undef RUVO_KIND_MEMBER
};

inline constexpr auto kLogicalOperatorKinds = make_enum_table<LogicalOperatorKind>({
#define RUVO_KIND_NAME(name) {LogicalOperatorKind::name, #name},
    RUVO_LOGICAL_OPERATOR_KINDS(RUVO_KIND_NAME)
#undef RUVO_KIND_NAME
});
constexpr const auto& enum_table(LogicalOperatorKind) { return kLogicalOperatorKinds; }
inline constexpr size_t kNumLogicalOperatorKinds = kLogicalOperatorKinds.size();

// ---- Small types held by records ----

// Direction of a hop, as in an edge pattern: LeftToRight, RightToLeft, Both.
using parser::Direction;
// Which EXPLAIN was asked for: PhysicalPlan, LogicalPlan, Profile.
using parser::ExplainType;
// Install, Load, Uninstall.
using parser::ExtensionAction;
// AddColumn, DropColumn, RenameColumn, RenameTable, each printed as a record.
using parser::AlterAction;
// A property name and its value expression, in written order.
using parser::PropertyList;

enum class ExtendDirection : uint8_t { Fwd = 0, Bwd = 1, Both = 2 };
inline constexpr auto kExtendDirections =
    make_enum_table<ExtendDirection>({{ExtendDirection::Fwd, "Fwd"},
                                      {ExtendDirection::Bwd, "Bwd"},
                                      {ExtendDirection::Both, "Both"}});
constexpr const auto& enum_table(ExtendDirection) { return kExtendDirections; }

enum class PathSemantic : uint8_t { Walk = 0, Trail = 1, Acyclic = 2 };
inline constexpr auto kPathSemantics =
    make_enum_table<PathSemantic>({{PathSemantic::Walk, "Walk"},
                                   {PathSemantic::Trail, "Trail"},
                                   {PathSemantic::Acyclic, "Acyclic"}});
constexpr const auto& enum_table(PathSemantic) { return kPathSemantics; }

enum class AccumulateType : uint8_t { Regular = 0, Optional = 1 };
inline constexpr auto kAccumulateTypes = make_enum_table<AccumulateType>(
    {{AccumulateType::Regular, "Regular"}, {AccumulateType::Optional, "Optional"}});
constexpr const auto& enum_table(AccumulateType) { return kAccumulateTypes; }

class LogicalOperator;
// A sub-plan: operators in run order. A vector whose special members are
// defined below LogicalOperator, where the element type is complete: a
// record's `Plan children{}` then needs nothing of the vector's own
// (constexpr, so instantiated at once by some compilers) constructors and
// destructor while the records are still being declared.
struct Plan : std::vector<LogicalOperator> {
  using std::vector<LogicalOperator>::vector;
  Plan();
  Plan(std::vector<LogicalOperator> ops) noexcept;
  Plan(const Plan&);
  Plan(Plan&&) noexcept;
  Plan& operator=(const Plan&);
  Plan& operator=(Plan&&) noexcept;
  ~Plan();
};
// One owned operator (a side of a join or union, Explain's inner operator).
using OperatorBox = parser::Box<LogicalOperator>;
// An expression and its ascending flag.
using SortKey = std::pair<parser::Expression, bool>;
// An aggregate function's name and its arguments.
using AggregateCall = std::pair<std::string, std::vector<parser::Expression>>;
// A table, whether it is a node table, and the properties fetched from it.
using PathPropertyEntry = std::tuple<std::string, bool, std::vector<std::string>>;
// Rows of values.
using RowList = std::vector<std::vector<Value>>;
// Options by name; printed in key order.
using OptionMap = std::map<std::string, std::string>;

// What the operators after a scan, traversal or join read of its output:
// property fields by their column names ("n.name", or a column's exact name)
// and variables read whole ("m"). Worked out by the optimizer's projection
// push-down on the plan's final shape; an operator without it produces
// every column.
struct ColumnReads {
  std::set<std::string> fields{};
  std::set<std::string> vars{};
  bool operator==(const ColumnReads&) const = default;
};

// One assignment of a SET.
struct SetItem {
  std::string column_name{};
  uint64_t column_idx = 0;
  parser::Expression value{};
  RUVO_FIELDS(column_name, column_idx, value)
  bool operator==(const SetItem&) const = default;
};

// ---- Records, fields in printed order ----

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

struct LogicalFilter {
  parser::Expression expression{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expression, children, cardinality)
  std::string explain_label() const { return "Filter"; }
  bool operator==(const LogicalFilter&) const = default;
};

// With no expressions: the wrapper of a sub-plan held where one operator is.
struct LogicalProjection {
  std::vector<binder::BoundExpression> expressions{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expressions, children, cardinality)
  std::string explain_label() const {
    return "Projection(" + std::to_string(expressions.size()) + " cols)";
  }
  bool operator==(const LogicalProjection&) const = default;
};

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

struct LogicalOrderBy {
  std::vector<SortKey> sort_keys{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(sort_keys, children, cardinality)
  std::string explain_label() const {
    return "OrderBy(" + std::to_string(sort_keys.size()) + " keys)";
  }
  bool operator==(const LogicalOrderBy&) const = default;
};

struct LogicalLimit {
  uint64_t limit = 0;  // the largest u64 without a LIMIT
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(limit, offset, children, cardinality)
  std::string explain_label() const { return "Limit(" + std::to_string(limit) + ")"; }
  bool operator==(const LogicalLimit&) const = default;
};

struct LogicalTopK {
  std::vector<SortKey> sort_keys{};
  uint64_t limit = 0;
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(sort_keys, limit, offset, children, cardinality)
  std::string explain_label() const {
    return "TopK(limit=" + std::to_string(limit) + ", offset=" + std::to_string(offset) + ", " +
           std::to_string(sort_keys.size()) + " keys)";
  }
  bool operator==(const LogicalTopK&) const = default;
};

// Without aggregate calls: removes duplicate rows (DISTINCT).
struct LogicalAggregate {
  std::vector<parser::Expression> group_by{};
  std::vector<AggregateCall> aggregates{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(group_by, aggregates, children, cardinality)
  std::string explain_label() const {
    return "Aggregate(" + std::to_string(aggregates.size()) + " aggs, " +
           std::to_string(group_by.size()) + " group_by)";
  }
  bool operator==(const LogicalAggregate&) const = default;
};

struct LogicalUnion {
  OperatorBox left{};
  OperatorBox right{};
  bool all = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(left, right, all, cardinality)
  std::string explain_label() const {
    return std::string("Union(") + (all ? "ALL" : "DISTINCT") + ")";
  }
  bool operator==(const LogicalUnion&) const = default;
};

struct LogicalFlatten {
  uint64_t group_pos = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(group_pos, children, cardinality)
  std::string explain_label() const { return "Flatten"; }
  bool operator==(const LogicalFlatten&) const = default;
};

struct LogicalTableFunctionCall {
  std::string function_name{};
  std::vector<parser::Expression> args{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(function_name, args, cardinality)
  std::string explain_label() const { return "TableFunctionCall(" + function_name + ")"; }
  bool operator==(const LogicalTableFunctionCall&) const = default;
};

struct LogicalStandaloneCall {
  std::string function_name{};  // as written
  std::vector<parser::Expression> args{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(function_name, args, cardinality)
  bool operator==(const LogicalStandaloneCall&) const = default;
};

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

struct LogicalIndexLookup {
  std::string table_name{};
  uint64_t table_id = 0;
  Value key_value{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, key_value, cardinality)
  std::string explain_label() const { return "IndexLookup(" + table_name + ")"; }
  bool operator==(const LogicalIndexLookup&) const = default;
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
  RUVO_FIELDS(children, rel_table_name, rel_table_id, rel_var, src_node_var, dst_node_var,
              direction, cardinality)
  std::string explain_label() const {
    return "OptionalExtend(" + rel_var + " via " + rel_table_name + ")";
  }
  bool operator==(const LogicalOptionalExtend&) const = default;
};

struct LogicalUnwind {
  parser::Expression expression{};
  std::string variable{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expression, variable, cardinality)
  std::string explain_label() const { return "Unwind(" + variable + ")"; }
  bool operator==(const LogicalUnwind&) const = default;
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

struct LogicalExplain {
  OperatorBox inner{};
  ExplainType explain_type = ExplainType::PhysicalPlan;
  uint64_t cardinality = 0;
  RUVO_FIELDS(inner, explain_type, cardinality)
  std::string explain_label() const { return "Explain"; }
  bool operator==(const LogicalExplain&) const = default;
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
  RUVO_FIELDS(source_var, source_table_id, edge_var, target_var, rel_table_ids, rel_labels,
              lower_bound, upper_bound, direction, semantic, weight_property, cost_output_name,
              to_source, cardinality)
  std::string explain_label() const {
    return "RecursiveExtend(" + std::to_string(lower_bound) + ".." + std::to_string(upper_bound) +
           (end_key ? ", end key " + target_var + "." + *end_key : "") + ")";
  }
  bool operator==(const LogicalRecursiveExtend&) const = default;
};

struct LogicalAccumulate {
  AccumulateType accumulate_type = AccumulateType::Regular;
  std::vector<parser::Expression> flat_exprs{};
  std::optional<parser::Expression> mark{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(accumulate_type, flat_exprs, mark, children, cardinality)
  std::string explain_label() const {
    return "Accumulate(" + std::string(kAccumulateTypes.name(accumulate_type)) + ")";
  }
  bool operator==(const LogicalAccumulate&) const = default;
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

struct LogicalPartitioner {
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(children, cardinality)
  bool operator==(const LogicalPartitioner&) const = default;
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

struct LogicalCreateNodeTable {
  std::string name{};
  std::vector<CatalogColumn> columns{};
  std::string primary_key{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, columns, primary_key, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateNodeTable(" + name + ")"; }
  bool operator==(const LogicalCreateNodeTable&) const = default;
};

struct LogicalCreateRelTable {
  std::string name{};
  std::string from{};
  std::string to{};
  std::vector<CatalogColumn> columns{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, from, to, columns, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateRelTable(" + name + ")"; }
  bool operator==(const LogicalCreateRelTable&) const = default;
};

struct LogicalDropTable {
  std::string name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(name, cardinality)
  std::string explain_label() const { return "DropTable(" + name + ")"; }
  bool operator==(const LogicalDropTable&) const = default;
};

struct LogicalAlterTable {
  std::string table_name{};
  AlterAction action{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, action, cardinality)
  std::string explain_label() const { return "AlterTable(" + table_name + ")"; }
  bool operator==(const LogicalAlterTable&) const = default;
};

struct LogicalCreateIndex {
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
  uint64_t dimensions = 0;
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_name, table_name, column_name, metric, dimensions, cardinality)
  std::string explain_label() const { return "CreateVectorIndex(" + index_name + ")"; }
  bool operator==(const LogicalCreateVectorIndex&) const = default;
};

struct LogicalCreateSequence {
  std::string name{};
  bool if_not_exists = false;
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
  PropertyList properties{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(table_name, table_id, properties, cardinality)
  std::string explain_label() const { return "CreateDml(" + table_name + ")"; }
  bool operator==(const LogicalCreateDml&) const = default;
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

struct LogicalExportDatabase {
  std::string file_path{};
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
  std::optional<std::string> tokenizer{};
  bool if_not_exists = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(index_name, table_name, column_name, tokenizer, if_not_exists, cardinality)
  std::string explain_label() const { return "CreateFtsIndex(" + index_name + ")"; }
  bool operator==(const LogicalCreateFtsIndex&) const = default;
};

struct LogicalEmptyResult {
  uint64_t cardinality = 0;
  RUVO_FIELDS(cardinality)
  bool operator==(const LogicalEmptyResult&) const = default;
};

struct LogicalMultiplicityReducer {
  std::vector<uint64_t> key_columns{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(key_columns, children, cardinality)
  bool operator==(const LogicalMultiplicityReducer&) const = default;
};

struct LogicalSkip {
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(offset, children, cardinality)
  bool operator==(const LogicalSkip&) const = default;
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

struct LogicalExtensionClause {
  ExtensionAction action = ExtensionAction::Install;
  std::string extension_name{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(action, extension_name, cardinality)
  bool operator==(const LogicalExtensionClause&) const = default;
};

// ---- The operator ----

namespace detail {
template <typename First, typename... Rest>
struct VariantOfRest {
  using type = std::variant<Rest...>;
};
}  // namespace detail

class LogicalOperator {
 public:
  // The records, in kind order: the variant index is the kind's tag.
#define RUVO_KIND_RECORD(name) , Logical##name
  using Record = detail::VariantOfRest<void RUVO_LOGICAL_OPERATOR_KINDS(RUVO_KIND_RECORD)>::type;
#undef RUVO_KIND_RECORD
  static_assert(std::variant_size_v<Record> == kNumLogicalOperatorKinds);

  template <typename R>
  static constexpr bool is_record = std::is_constructible_v<Record, std::in_place_type_t<R>, R>;

  // The record of a kind.
  template <LogicalOperatorKind K>
  using RecordOf = std::variant_alternative_t<static_cast<size_t>(K), Record>;

  // An empty scan.
  LogicalOperator() = default;
  template <typename R, typename = std::enable_if_t<is_record<std::decay_t<R>>>>
  LogicalOperator(R&& record)  // NOLINT: every record is an operator
      : record_(std::forward<R>(record)) {}

  LogicalOperatorKind kind() const { return static_cast<LogicalOperatorKind>(record_.index()); }
  std::string_view kind_name() const { return kLogicalOperatorKinds.names()[record_.index()]; }
  const Record& record() const { return record_; }
  Record& record() { return record_; }
  template <typename R>
  const R* get_if() const {
    return std::get_if<R>(&record_);
  }
  template <typename R>
  R* get_if() {
    return std::get_if<R>(&record_);
  }
  template <typename R>
  const R& as() const {
    return std::get<R>(record_);
  }
  template <typename R>
  R& as() {
    return std::get<R>(record_);
  }

  // The record's cardinality field; 1 for CountRelTable, which has none.
  uint64_t cardinality() const;
  // Overwrites the cardinality field; CountRelTable keeps its constant 1.
  void set_cardinality(uint64_t value);

  // The nested operators, in the order the header comment gives; the
  // pointers stay valid while this operator is unchanged.
  std::vector<const LogicalOperator*> children() const;
  std::vector<LogicalOperator*> children();

  // The short EXPLAIN label of the record, or its one-line printed form when
  // the record has none.
  std::string explain_label() const;

  // The one-line printed form, and the multi-line one.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;
  std::string to_pretty_string() const;

  bool operator==(const LogicalOperator&) const = default;

 private:
  Record record_{};
};

inline Plan::Plan() = default;
inline Plan::Plan(std::vector<LogicalOperator> ops) noexcept
    : std::vector<LogicalOperator>(std::move(ops)) {}
inline Plan::Plan(const Plan&) = default;
inline Plan::Plan(Plan&&) noexcept = default;
inline Plan& Plan::operator=(const Plan&) = default;
inline Plan& Plan::operator=(Plan&&) noexcept = default;
inline Plan::~Plan() = default;

// The name a record prints under: Logical{Kind}.
std::string record_name(LogicalOperatorKind kind);

// The printed forms of a whole plan: its operators in a list.
std::string plan_debug_string(const Plan& plan);

// The one-line printed form of a nested record (a Set of a Merge, the
// full-text query of a scan).
void fmt_debug(std::string& out, const LogicalSet& set);
void fmt_debug(std::string& out, const LogicalFtsScan& scan);

}  // namespace ruvo::planner
