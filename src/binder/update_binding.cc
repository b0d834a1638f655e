#include "binder/update_binding.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "binder/binder_messages.h"
#include "binder/table_lookup.h"

namespace ruvo::binder {
namespace {

namespace expr = parser::expr;
using parser::Expression;

// The DELETE scope index pays off only for long clauses over large scopes;
// it keeps the first record of each name, as the linear scan does.
constexpr size_t kIndexedDeleteExpressions = 8;
constexpr size_t kIndexedDeleteScope = 256;

// A resolved table: its name, id and kind.
struct TableRef {
  std::string name;
  uint64_t id = 0;
  bool is_node = false;
};

// The position of the column named `property` (exactly) in the table named
// `table`, or none when the table is gone or has no such column. A SET must
// never fall back to another table's column or to a default position: the
// executor writes an unknown name to the position it is given.
std::optional<uint64_t> column_position(const Catalog& catalog, std::string_view table,
                                        std::string_view property) {
  const CatalogEntry* entry = catalog.find_entry(table);
  const auto* columns = entry ? entry->columns() : nullptr;
  for (size_t i = 0; columns && i < columns->size(); ++i) {
    if ((*columns)[i].name == property) return i;
  }
  return std::nullopt;
}

// A property the table a write targets has no column for.
Unexpected<BinderError> missing_property(std::string_view property, std::string_view table) {
  return message({"Property '", property, "' not found on table '", table, "'"});
}

// A CREATE writes only columns its tables have: the executor would drop any
// other property without a word. (A node's key is left to the table, which
// refuses a missing one when the row is inserted.)
BindResult<void> check_properties(const Catalog& catalog, const std::string& table,
                                  const parser::PropertyList& properties) {
  for (const parser::PropertyEntry& p : properties) {
    if (!column_position(catalog, table, p.first)) return missing_property(p.first, table);
  }
  return {};
}

BindResult<void> check_created_properties(const Catalog& catalog,
                                          const std::vector<CreateItem>& items) {
  // (A MERGE's node without a table is one in scope, whose table is unknown.)
  for (const CreateItem& item : items) {
    if (item.node && !item.node->table_name.empty()) {
      RUVO_TRY(check_properties(catalog, item.node->table_name, item.node->properties));
    }
    if (item.rel) RUVO_TRY(check_properties(catalog, item.rel->table_name, item.rel->properties));
  }
  return {};
}

// How the node of an element finds its table when it has no label: CREATE
// takes a variable a labelled node of the statement names as that node,
// MERGE looks for a node variable in scope. No table name is a node named
// before, which the element does not create.
using UnlabelledNode =
    std::function<BindResult<std::optional<std::string>>(const parser::NodePattern& node)>;

BindResult<std::vector<CreateItem>> bind_items(const BinderContext& ctx,
                                               const std::vector<parser::Pattern>& patterns,
                                               const UnlabelledNode& unlabelled) {
  std::vector<CreateItem> items;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const parser::Pattern& p = patterns[i];
    CreateItem item;
    if (p.node) {
      std::optional<std::string> table;
      if (!p.node->labels.empty()) {
        table = p.node->labels.front();
      } else {
        RUVO_ASSIGN_OR_RETURN(table, unlabelled(*p.node));
      }
      uint64_t id = 0;
      if (table) {
        RUVO_ASSIGN_OR_RETURN(id, resolve_label(ctx, *table, LabelKind::Node));
      }
      item.node =
          CreateNodeSpec{std::move(table).value_or(""), p.node->properties, p.node->variable, id};
    }
    if (p.edge) {
      if (p.edge->labels.empty()) return bind_error("Edge requires a label (rel table name)");
      const std::string& table = p.edge->labels.front();
      RUVO_ASSIGN_OR_RETURN(const uint64_t id, resolve_label(ctx, table, LabelKind::Rel));
      const parser::Pattern* next = i + 1 < patterns.size() ? &patterns[i + 1] : nullptr;
      if (!p.node || !p.node->variable || !next || !next->node || !next->node->variable) {
        return bind_error("Edge endpoints must be named node variables");
      }
      std::string here = *p.node->variable;
      std::string there = *next->node->variable;
      if (p.edge->direction == parser::Direction::RightToLeft) std::swap(here, there);
      item.rel = CreateRelSpec{
          table, std::move(here), std::move(there), p.edge->properties, p.edge->variable, id};
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The table an ON CREATE / ON MATCH assignment writes: that of the variable
// it names, found first among the MERGE's own items, then among the
// variables in scope that range over a table.
std::optional<TableRef> assignment_table(const std::string& variable,
                                         const std::vector<CreateItem>& items, const Scope& scope) {
  for (const CreateItem& item : items) {
    if (item.node && item.node->variable == variable) {
      return TableRef{item.node->table_name, item.node->table_id, true};
    }
    if (item.rel && item.rel->variable == variable) {
      return TableRef{item.rel->table_name, item.rel->table_id, false};
    }
  }
  for (const BoundVariable& v : scope) {
    if (v.name == variable && v.table_name) return TableRef{*v.table_name, v.table_id, v.is_node};
  }
  return std::nullopt;
}

BindResult<std::vector<BoundSetItem>> bind_merge_set_items(
    const Catalog& catalog, const std::vector<parser::SetItem>& assignments,
    const std::vector<CreateItem>& items, const Scope& scope) {
  std::vector<BoundSetItem> out;
  for (const parser::SetItem& a : assignments) {
    const auto* access = a.property.get_if<expr::PropertyAccess>();
    if (access == nullptr)
      return given_error("SET assigns to a property such as n.name, got ", a.property);
    const auto* variable = access->object->get_if<expr::Variable>();
    if (variable == nullptr)
      return given_error("SET assigns to a property of a variable, got a property of ",
                         *access->object);
    const auto table = assignment_table(variable->name, items, scope);
    if (!table) return message({"Variable '", variable->name, "' not in scope for SET"});
    const auto column_idx = column_position(catalog, table->name, access->key);
    if (!column_idx) return missing_property(access->key, table->name);
    out.push_back(BoundSetItem{access->key, table->name, a.property, a.value, *column_idx,
                               table->id, table->is_node});
  }
  return out;
}

}  // namespace

BindResult<BoundDelete> bind_delete(const parser::DeleteClause& clause, const Scope& scope) {
  if (clause.expressions.empty()) return bind_error("DELETE requires at least one expression");
  std::unordered_map<std::string_view, const BoundVariable*> index;
  const bool indexed =
      clause.expressions.size() >= kIndexedDeleteExpressions && scope.size() >= kIndexedDeleteScope;
  if (indexed) {
    for (const BoundVariable& v : scope) index.emplace(v.name, &v);
  }
  BoundDelete out{{}, clause.detach};
  for (const Expression& e : clause.expressions) {
    const auto* variable = e.get_if<expr::Variable>();
    if (variable == nullptr)
      return given_error("DELETE takes node and relationship variables, got ", e);
    const BoundVariable* v = nullptr;
    if (indexed) {
      const auto it = index.find(variable->name);
      v = it == index.end() ? nullptr : it->second;
    } else {
      v = find_variable(scope, variable->name);
    }
    if (v == nullptr)
      return message({"Variable '", variable->name, "' not found in scope for DELETE"});
    out.targets.push_back(
        BoundDeleteTarget{v->table_name.value_or(""), "", e, v->table_id, v->is_node});
  }
  return out;
}

BindResult<std::vector<BoundSetItem>> bind_set(const BinderContext& ctx,
                                               const std::vector<parser::SetItem>& items,
                                               const Scope& scope) {
  std::vector<BoundSetItem> out;
  for (const parser::SetItem& item : items) {
    const auto* access = item.property.get_if<expr::PropertyAccess>();
    if (access == nullptr)
      return bind_error("SET requires property access expression (e.g., n.age)");
    const auto* variable = access->object->get_if<expr::Variable>();
    if (variable == nullptr) return bind_error("SET property must be on a variable");
    const BoundVariable* v = find_variable(scope, variable->name);
    if (v == nullptr) return message({"Variable '", variable->name, "' not in scope for SET"});
    out.push_back(BoundSetItem{access->key, v->table_name.value_or(""), item.property, item.value,
                               0, v->table_id, v->is_node});
  }
  // A variable that ranges over a table takes only that table's properties.
  const bool any_table = std::any_of(out.begin(), out.end(),
                                     [](const BoundSetItem& i) { return !i.table_name.empty(); });
  if (any_table) {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    for (const BoundSetItem& i : out) {
      if (!i.table_name.empty() && !column_position(*guard, i.table_name, i.property)) {
        return missing_property(i.property, i.table_name);
      }
    }
  }
  return out;
}

BindResult<std::vector<CreateItem>> bind_create_dml(const BinderContext& ctx,
                                                    const std::vector<parser::Pattern>& patterns) {
  std::set<std::string> labelled;
  for (const parser::Pattern& p : patterns) {
    if (p.node && p.node->variable && !p.node->labels.empty()) labelled.insert(*p.node->variable);
  }
  RUVO_ASSIGN_OR_RETURN(
      auto items,
      bind_items(ctx, patterns,
                 [&](const parser::NodePattern& node) -> BindResult<std::optional<std::string>> {
                   if (node.variable && labelled.contains(*node.variable)) return std::nullopt;
                   return bind_error("CREATE/MERGE requires a label (table name)");
                 }));
  const bool has_node = std::any_of(items.begin(), items.end(),
                                    [](const CreateItem& item) { return item.node.has_value(); });
  if (!has_node) return bind_error("CREATE DML requires a node pattern");
  RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
  RUVO_TRY(check_created_properties(*guard, items));
  return items;
}

BindResult<void> check_created_properties(const BinderContext& ctx,
                                          const std::vector<BoundPattern>& patterns) {
  RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
  for (const BoundPattern& p : patterns) {
    if (p.node_label) RUVO_TRY(check_properties(*guard, *p.node_label, p.node_properties));
    if (p.edge && p.edge->label) {
      RUVO_TRY(check_properties(*guard, *p.edge->label, p.edge->properties));
    }
  }
  return {};
}

BindResult<MergeBinding> bind_merge(const BinderContext& ctx, const parser::MergeStatement& merge,
                                    const Scope& scope) {
  auto from_scope = [&](const parser::NodePattern& node) -> BindResult<std::optional<std::string>> {
    if (!node.variable) return bind_error("MERGE node requires a label or a variable");
    for (const BoundVariable& v : scope) {
      if (v.name == *node.variable && v.is_node) {
        return std::optional<std::string>(v.table_name.value_or(""));
      }
    }
    return message(
        {"MERGE references unknown variable '", *node.variable, "' (no label to resolve table)"});
  };
  RUVO_ASSIGN_OR_RETURN(auto items, bind_items(ctx, merge.patterns, from_scope));
  const CreateItem* target = nullptr;
  for (const CreateItem& item : items) {
    if (item.node) {
      target = &item;
      break;
    }
  }
  if (target == nullptr) return bind_error("MERGE requires at least one node pattern");
  MergeBinding out;
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    RUVO_TRY(check_created_properties(*guard, items));
    RUVO_ASSIGN_OR_RETURN(out.merge.on_create,
                          bind_merge_set_items(*guard, merge.on_create, items, scope));
    RUVO_ASSIGN_OR_RETURN(out.merge.on_match,
                          bind_merge_set_items(*guard, merge.on_match, items, scope));
  }
  for (const CreateItem& item : items) {
    if (item.node && item.node->variable) {
      const std::string& name = *item.node->variable;
      bool in_scope = false;
      for (const BoundVariable& v : scope) in_scope = in_scope || (v.name == name && v.is_node);
      if (!in_scope) {
        out.introduced.push_back(
            BoundVariable{name, item.node->table_name, item.node->table_id, true});
      }
    }
    if (item.rel && item.rel->variable) {
      out.introduced.push_back(
          BoundVariable{*item.rel->variable, item.rel->table_name, item.rel->table_id, false});
    }
  }
  out.merge.table_name = target->node->table_name;
  out.merge.properties = target->node->properties;
  out.merge.table_id = target->node->table_id;
  out.merge.items = std::move(items);
  return out;
}

}  // namespace ruvo::binder
