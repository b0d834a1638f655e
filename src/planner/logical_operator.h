#pragma once

// LogicalOperator: the one plan-node type. A plan is an ordered list of
// operators; each consumes the whole output of the one before it. The
// planner builds plans, the optimizer rewrites them and the executor runs
// them as they are.
//
// Fifty-nine kinds, listed once in their declared order in logical_kinds.h
// (the tag is the position). Each kind holds one record named
// Logical{Kind}, declared with the others of its group (logical_scans.h,
// logical_rows.h, logical_joins.h, logical_writes.h, logical_schema.h); a
// record lists its fields once with RUVO_FIELDS, in printed order, and
// everything that walks records (printing, children, cardinality) is derived
// from that list. Adding a kind is one line in the kind list and its record.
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
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "planner/logical_joins.h"
#include "planner/logical_kinds.h"
#include "planner/logical_rows.h"
#include "planner/logical_scans.h"
#include "planner/logical_schema.h"
#include "planner/logical_writes.h"

namespace ruvo::planner {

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
