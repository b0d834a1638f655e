#pragma once

// BoundVariable: one record of a query's scope, the ordered list of the
// variables the clauses so far made visible. Order is definition order;
// lookups take the first record whose name matches byte for byte, and names
// may repeat (anonymous parts, UNWIND, WITH).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/logical_type.h"

namespace ruvo::binder {

// The scope names of anonymous pattern parts.
inline constexpr std::string_view kAnonymousNode = "_anon_";
inline constexpr std::string_view kAnonymousEdge = "_anon_edge_";

struct BoundVariable {
  // As written, or one of the anonymous names.
  std::string name;
  // The first label of the defining pattern: the table the variable ranges
  // over. None for unlabelled parts and value variables.
  std::optional<std::string> table_name;
  // The id of that table; 0 without a table.
  uint64_t table_id = 0;
  // True for node pattern variables only.
  bool is_node = false;
  // True for the relationship variable of a variable-length pattern: the
  // list of the relationships of each path, which has no properties.
  bool is_rel_list = false;
  // Set for value variables, which hold no node or relationship: the type of
  // the value (Any where binding cannot tell).
  std::optional<LogicalType> value_type = std::nullopt;

  bool operator==(const BoundVariable&) const = default;
};

using Scope = std::vector<BoundVariable>;

// A value variable (UNWIND, FOREACH, a list predicate's element, an aliased
// WITH value): no table, not a node.
inline BoundVariable value_variable(std::string name, LogicalType type = LogicalType::Any) {
  return BoundVariable{std::move(name), std::nullopt, 0, false, false, type};
}

// The type an expression naming the variable has.
inline LogicalType variable_logical_type(const BoundVariable& v) {
  if (v.value_type) return *v.value_type;
  return v.is_node ? LogicalType::Node : LogicalType::Rel;
}

// The first record named `name`, or null.
inline const BoundVariable* find_variable(const Scope& scope, std::string_view name) {
  for (const BoundVariable& v : scope) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

}  // namespace ruvo::binder
