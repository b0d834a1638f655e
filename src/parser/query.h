#pragma once

// The query side of the parse tree: `Query`, `Clause` with its 11 kinds and
// their records, the pattern types and the full-text query of a MATCH.
// Plain owned data under the ownership rules of parser/expression.h; copy is
// deep and equality structural, field by field in declared order.
//
// A path is held as a list of `Pattern` elements, one per node pattern: an
// element's `edge` is the relationship written after its node, leading to
// the node of the next element, and is absent in the last element. No clause
// record holds a WHERE condition: a WHERE is a clause of its own placed right
// after the clause it follows.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "base/kinded_variant.h"
#include "parser/expression.h"

namespace ruvo::parser {

enum class Direction : uint8_t { LeftToRight, RightToLeft, Both };
inline constexpr auto kDirections = make_enum_table<Direction>({
    {Direction::LeftToRight, "LeftToRight"},
    {Direction::RightToLeft, "RightToLeft"},
    {Direction::Both, "Both"},
});
constexpr const auto& enum_table(Direction) { return kDirections; }
inline std::string_view direction_name(Direction d) { return kDirections.name(d); }

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  PropertyList properties;

  bool operator==(const NodePattern&) const = default;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;  // relationship types
  Direction direction = Direction::Both;
  PropertyList properties;
  // Hop bounds of a variable-length relationship.
  std::optional<uint64_t> lower_bound;
  std::optional<uint64_t> upper_bound;

  bool operator==(const EdgePattern&) const = default;
};

struct Pattern {
  std::optional<NodePattern> node;
  std::optional<EdgePattern> edge;

  bool operator==(const Pattern&) const = default;
};

// The full-text query of MATCH ... USING FTS INDEX name('text').
struct FtsQuery {
  std::string index_name;
  std::string query_string;

  bool operator==(const FtsQuery&) const = default;
};

struct MatchClause {
  std::vector<Pattern> patterns;
  std::optional<FtsQuery> fts_query;

  bool operator==(const MatchClause&) const = default;
};

struct OptionalMatchClause {
  std::vector<Pattern> patterns;

  bool operator==(const OptionalMatchClause&) const = default;
};

struct WhereClause {
  Expression expression;

  bool operator==(const WhereClause&) const = default;
};

struct CreateClause {
  std::vector<Pattern> patterns;

  bool operator==(const CreateClause&) const = default;
};

struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;

  bool operator==(const ReturnItem&) const = default;
};

struct OrderByItem {
  Expression expression;
  bool ascending = true;

  bool operator==(const OrderByItem&) const = default;
};

// The record of both RETURN and WITH.
struct ReturnClause {
  std::vector<ReturnItem> expressions;
  bool distinct = false;
  std::optional<std::vector<OrderByItem>> order_by;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> skip;
  std::optional<std::string> limit_param;
  std::optional<std::string> skip_param;

  bool operator==(const ReturnClause&) const = default;
};

struct SetItem {
  Expression property;  // the target, as a rule a property access
  Expression value;

  bool operator==(const SetItem&) const = default;
};

struct SetClause {
  std::vector<SetItem> items;

  bool operator==(const SetClause&) const = default;
};

struct DeleteClause {
  bool detach = false;
  std::vector<Expression> expressions;

  bool operator==(const DeleteClause&) const = default;
};

struct UnwindClause {
  Expression expression;
  std::string variable;

  bool operator==(const UnwindClause&) const = default;
};

class Clause;

struct ForeachClause {
  std::string variable;
  Expression expression;
  std::vector<Clause> clauses;  // the updating clauses of the body

  bool operator==(const ForeachClause& o) const;
};

struct MergeStatement {
  std::vector<Pattern> patterns;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;

  bool operator==(const MergeStatement&) const = default;
};

enum class ClauseKind : uint8_t {
  Match,
  Return,
  Where,
  Create,
  Delete,
  Set,
  OptionalMatch,
  With,
  Unwind,
  Foreach,
  Merge,
};
inline constexpr auto kClauseKinds = make_enum_table<ClauseKind>({
    {ClauseKind::Match, "Match"},
    {ClauseKind::Return, "Return"},
    {ClauseKind::Where, "Where"},
    {ClauseKind::Create, "Create"},
    {ClauseKind::Delete, "Delete"},
    {ClauseKind::Set, "Set"},
    {ClauseKind::OptionalMatch, "OptionalMatch"},
    {ClauseKind::With, "With"},
    {ClauseKind::Unwind, "Unwind"},
    {ClauseKind::Foreach, "Foreach"},
    {ClauseKind::Merge, "Merge"},
});
constexpr const auto& enum_table(ClauseKind) { return kClauseKinds; }
// Each kind in words, as a refusal names the clause it was given.
inline constexpr auto kClauseKindWords = make_enum_table<ClauseKind>({
    {ClauseKind::Match, "a MATCH clause"},
    {ClauseKind::Return, "a RETURN clause"},
    {ClauseKind::Where, "a WHERE clause"},
    {ClauseKind::Create, "a CREATE clause"},
    {ClauseKind::Delete, "a DELETE clause"},
    {ClauseKind::Set, "a SET clause"},
    {ClauseKind::OptionalMatch, "an OPTIONAL MATCH clause"},
    {ClauseKind::With, "a WITH clause"},
    {ClauseKind::Unwind, "an UNWIND clause"},
    {ClauseKind::Foreach, "a FOREACH clause"},
    {ClauseKind::Merge, "a MERGE clause"},
});
inline std::string_view clause_kind_name(ClauseKind k) { return kClauseKinds.name(k); }

// One clause: its kind is the index of the record it holds. Return and With
// hold the same record type, so records are placed by kind:
//   Clause::make<ClauseKind::With>(ReturnClause{...})
using ClauseRecord =
    std::variant<MatchClause, ReturnClause, WhereClause, CreateClause, DeleteClause, SetClause,
                 OptionalMatchClause, ReturnClause, UnwindClause, ForeachClause, MergeStatement>;
static_assert(kClauseKinds.codes_are_positions() &&
              kClauseKinds.size() == std::variant_size_v<ClauseRecord>);

class Clause : public KindedVariant<ClauseKind, ClauseRecord> {
 public:
  template <ClauseKind K>
  static Clause make(PayloadOf<K> record) {
    return Clause(Payload(std::in_place_index<static_cast<size_t>(K)>, std::move(record)));
  }

  bool operator==(const Clause&) const = default;

 private:
  using KindedVariant::KindedVariant;
};

inline bool ForeachClause::operator==(const ForeachClause& o) const {
  return variable == o.variable && expression == o.expression && clauses == o.clauses;
}

struct Query {
  std::vector<Clause> clauses;  // written order

  bool operator==(const Query&) const = default;
};

}  // namespace ruvo::parser
