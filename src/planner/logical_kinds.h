#pragma once

// The kinds of logical operator, listed once in their declared order (the
// tag is the position), and the small types their records hold: the
// direction and path enums, sub-plans (`Plan`), boxed operators, sort keys,
// aggregate calls, column reads and SET items.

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

}  // namespace ruvo::planner
