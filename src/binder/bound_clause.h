#pragma once

// BoundClause: one clause of a bound query. Eleven kinds whose numbers are
// fixed (the planner and the write-lock collection switch on them); they are
// not the parse tree's clause order. A MATCH whose named parts carry property
// maps is followed by a Where made from those maps.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "binder/bound_expression.h"
#include "binder/bound_pattern.h"
#include "binder/bound_variable.h"
#include "base/kinded_variant.h"
#include "parser/query.h"

namespace ruvo::binder {

// Complete in bound_statement.h, which users of clauses include.
class BoundStatement;

// RETURN and WITH.
struct BoundProjection {
  // In order, `*` expanded in place into one item per scope record.
  std::vector<BoundExpression> items;
  bool distinct = false;
  std::optional<std::vector<BoundSortKey>> order_by;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> skip;
  std::optional<std::string> limit_param;
  std::optional<std::string> skip_param;
  // When an item calls an aggregate: the positions of the items that call
  // none, the grouping keys. Empty otherwise (and without a registry).
  std::vector<uint64_t> grouping_keys;

  bool operator==(const BoundProjection&) const = default;
};

struct BoundFtsQuery {
  std::string index_name;
  std::string query_string;
  // From the catalog's index of that name; empty when there is none.
  std::string table_name;
  std::string column_name;

  bool operator==(const BoundFtsQuery&) const = default;
};

// MATCH, OPTIONAL MATCH and CREATE.
struct BoundPatternClause {
  std::vector<BoundPattern> patterns;
  // The variables the clause defined, in definition order.
  std::vector<BoundVariable> variables;
  std::optional<BoundFtsQuery> fts_query;  // MATCH only

  bool operator==(const BoundPatternClause&) const = default;
};

struct BoundUnwind {
  std::string variable;
  parser::Expression expression;  // unbound

  bool operator==(const BoundUnwind&) const = default;
};

struct BoundForeach {
  std::string variable;
  parser::Expression expression;  // unbound
  // One statement per nested clause, in order.
  std::vector<BoundStatement> body;

  bool operator==(const BoundForeach& o) const;
};

struct BoundDeleteTarget {
  std::string table_name;  // empty without a table
  std::string primary_key_column;
  parser::Expression expression;  // the Variable
  uint64_t table_id = 0;
  bool is_node = false;

  bool operator==(const BoundDeleteTarget&) const = default;
};

struct BoundDelete {
  std::vector<BoundDeleteTarget> targets;
  bool detach = false;

  bool operator==(const BoundDelete&) const = default;
};

struct BoundSetItem {
  std::string property;
  std::string table_name;
  parser::Expression target;  // the property access
  parser::Expression value;   // unbound
  // The property's column in the table (MERGE assignments); 0 otherwise.
  uint64_t column_idx = 0;
  uint64_t table_id = 0;
  bool is_node = false;

  bool operator==(const BoundSetItem&) const = default;
};

struct CreateNodeSpec {
  std::string table_name;
  parser::PropertyList properties;
  std::optional<std::string> variable;
  uint64_t table_id = 0;

  bool operator==(const CreateNodeSpec&) const = default;
};

struct CreateRelSpec {
  std::string table_name;
  std::string src_node_name;
  std::string dst_node_name;
  parser::PropertyList properties;
  std::optional<std::string> variable;
  uint64_t table_id = 0;

  bool operator==(const CreateRelSpec&) const = default;
};

// One pattern element to insert.
struct CreateItem {
  std::optional<CreateNodeSpec> node;
  std::optional<CreateRelSpec> rel;

  bool operator==(const CreateItem&) const = default;
};

struct BoundMerge {
  // The node to merge: the first item with a node.
  std::string table_name;
  parser::PropertyList properties;
  std::vector<CreateItem> items;
  std::vector<BoundSetItem> on_create;
  std::vector<BoundSetItem> on_match;
  uint64_t table_id = 0;

  bool operator==(const BoundMerge&) const = default;
};

enum class BoundClauseKind : uint8_t {
  Match = 0,
  Return = 1,
  Where = 2,
  Delete = 3,
  Set = 4,
  OptionalMatch = 5,
  With = 6,
  Unwind = 7,
  Foreach = 8,
  Create = 9,
  Merge = 10,
};
inline constexpr auto kBoundClauseKinds = make_enum_table<BoundClauseKind>({
    {BoundClauseKind::Match, "Match"},
    {BoundClauseKind::Return, "Return"},
    {BoundClauseKind::Where, "Where"},
    {BoundClauseKind::Delete, "Delete"},
    {BoundClauseKind::Set, "Set"},
    {BoundClauseKind::OptionalMatch, "OptionalMatch"},
    {BoundClauseKind::With, "With"},
    {BoundClauseKind::Unwind, "Unwind"},
    {BoundClauseKind::Foreach, "Foreach"},
    {BoundClauseKind::Create, "Create"},
    {BoundClauseKind::Merge, "Merge"},
});
constexpr const auto& enum_table(BoundClauseKind) { return kBoundClauseKinds; }
inline std::string_view bound_clause_kind_name(BoundClauseKind kind) {
  return kBoundClauseKinds.name(kind);
}

using BoundClauseRecord =
    std::variant<BoundPatternClause, BoundProjection, BoundExpression, BoundDelete,
                 std::vector<BoundSetItem>, BoundPatternClause, BoundProjection, BoundUnwind,
                 BoundForeach, BoundPatternClause, BoundMerge>;
static_assert(kBoundClauseKinds.codes_are_positions() &&
              kBoundClauseKinds.size() == std::variant_size_v<BoundClauseRecord>);

class BoundClause : public KindedVariant<BoundClauseKind, BoundClauseRecord> {
 public:
  template <BoundClauseKind K>
  static BoundClause make(PayloadOf<K> record) {
    return BoundClause(Payload(std::in_place_index<static_cast<size_t>(K)>, std::move(record)));
  }

  bool operator==(const BoundClause&) const = default;

 private:
  using KindedVariant::KindedVariant;
};

// The Query kind of a bound statement.
struct BoundQuery {
  std::vector<BoundClause> clauses;
  // The scope after the last clause.
  Scope variables;

  bool operator==(const BoundQuery&) const = default;
};

}  // namespace ruvo::binder
