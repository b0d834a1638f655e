#include "planner/projection_planner.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "parser/structural_form.h"

namespace ruvo::planner {

namespace {

namespace expr = parser::expr;
using binder::BoundExpression;
using binder::BoundSortKey;

LogicalOrderBy order_by_of(const std::vector<BoundSortKey>& keys) {
  LogicalOrderBy order;
  order.sort_keys.reserve(keys.size());
  for (const BoundSortKey& key : keys) {
    order.sort_keys.emplace_back(key.expression.expression, key.ascending);
  }
  return order;
}

bool has_alias(const BoundExpression& item, const std::string& alias) {
  return item.alias && *item.alias == alias;
}

// A sort key as the rows before the projection read it: a bare alias of an
// item stands for the item's expression (null: the key as written).
const parser::Expression* key_before_projection(const parser::Expression& key,
                                                const std::vector<BoundExpression>& items) {
  if (const auto* v = key.get_if<expr::Variable>()) {
    for (const BoundExpression& item : items) {
      if (has_alias(item, v->name)) return &item.expression;
    }
  }
  return nullptr;
}

// The sort keys read before the projection (see key_before_projection).
LogicalOrderBy order_before_projection(const std::vector<BoundSortKey>& keys,
                                       const std::vector<BoundExpression>& items) {
  LogicalOrderBy order = order_by_of(keys);
  for (auto& [key, ascending] : order.sort_keys) {
    if (const parser::Expression* item = key_before_projection(key, items)) key = *item;
  }
  return order;
}

// The sort keys read after the projection: a key that is an aliased item's
// expression reads the item's column, named by the alias (the projection
// hands on no column of the expression's own name).
LogicalOrderBy order_after_projection(const std::vector<BoundSortKey>& keys,
                                      const std::vector<BoundExpression>& items) {
  LogicalOrderBy order = order_by_of(keys);
  for (auto& [key, ascending] : order.sort_keys) {
    for (const BoundExpression& item : items) {
      if (item.alias && !item.alias->empty() && item.expression == key) {
        key = expr::Variable{*item.alias};
        break;
      }
    }
  }
  return order;
}

std::vector<LogicalSet> set_records(const std::vector<binder::BoundSetItem>& items) {
  std::vector<LogicalSet> out;
  out.reserve(items.size());
  for (const binder::BoundSetItem& item : items) {
    LogicalSet set;
    set.table_name = item.table_name;
    set.table_id = item.table_id;
    set.is_node = item.is_node;
    set.items.push_back(SetItem{item.property, item.column_idx, item.value});
    set.emit_count = false;
    // The rows are the merged ones; the variable only names the columns the
    // values read the target's own cells under.
    if (const auto* access = item.target.get_if<parser::expr::PropertyAccess>()) {
      if (const auto* var = access->object->get_if<parser::expr::Variable>()) {
        set.variable = var->name;
      }
    }
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace

std::string group_key_name(const parser::Expression& key) {
  if (const auto* v = key.get_if<expr::Variable>()) return v->name;
  if (const auto* p = key.get_if<expr::PropertyAccess>()) {
    if (const auto* v = p->object->get_if<expr::Variable>()) return v->name + "." + p->key;
  }
  // Any other key is named by its whole text: keys differing anywhere, as
  // l[0].id and l[1].id do, get columns of their own.
  std::string out;
  parser::append_structural(out, key);
  return out;
}

bool read_as_named(const parser::Expression& e) {
  if (e.get_if<expr::Variable>() != nullptr) return true;
  const auto* access = e.get_if<expr::PropertyAccess>();
  return access != nullptr && access->object->get_if<expr::Variable>() != nullptr;
}

binder::BoundExpression grouped_item(const binder::BoundExpression& item) {
  const parser::Expression& e = item.expression;
  if (read_as_named(e)) return item;
  binder::BoundExpression out = item;
  out.expression = expr::Variable{group_key_name(e)};
  out.is_constant = false;
  // An unnamed expression keeps its empty name.
  if (!out.alias) out.alias = std::string();
  return out;
}

bool projection_contains_expression(const std::vector<BoundExpression>& items,
                                    const parser::Expression& e) {
  auto any_equal = [&](const parser::Expression& x) {
    for (const BoundExpression& item : items) {
      if (item.expression == x) return true;
    }
    return false;
  };
  if (const auto* v = e.get_if<expr::Variable>()) {
    for (const BoundExpression& item : items) {
      if (has_alias(item, v->name)) return true;
    }
    return any_equal(e);
  }
  if (const auto* access = e.get_if<expr::PropertyAccess>()) {
    if (any_equal(e)) return true;
    const auto* base = access->object->get_if<expr::Variable>();
    if (base == nullptr) return false;
    const std::string alias = base->name + "." + access->key;
    for (const BoundExpression& item : items) {
      if (has_alias(item, alias)) return true;
    }
    return any_equal(*access->object);
  }
  return any_equal(e);
}

bool read_after_projection(const parser::Expression& key,
                           const std::vector<BoundExpression>& items) {
  if (!read_as_named(key)) return false;
  // An item named by an empty alias hands on no name to read.
  std::vector<BoundExpression> named;
  for (const BoundExpression& item : items) {
    if (!item.alias || !item.alias->empty()) named.push_back(item);
  }
  return projection_contains_expression(named, key);
}

void plan_projection(Plan& plan, std::optional<LogicalProjection> projection,
                     std::optional<std::vector<BoundSortKey>> order_by, bool distinct,
                     std::optional<uint64_t> limit, std::optional<uint64_t> skip, bool aggregates) {
  bool order_done = false;
  const std::vector<BoundExpression> items_after =
      projection ? projection->expressions : std::vector<BoundExpression>{};
  if (projection && distinct && !aggregates) {
    // The distinct rows are grouped on the items' values, each computed
    // once into a key column; the projection then reads the key columns.
    LogicalAggregate keys;
    std::vector<BoundExpression> items;
    for (const BoundExpression& item : projection->expressions) {
      keys.group_by.push_back(item.expression);
      items.push_back(grouped_item(item));
    }
    plan.push_back(std::move(keys));
    const bool reads_computed_item =
        order_by && std::ranges::any_of(*order_by, [&](const BoundSortKey& key) {
          const parser::Expression& e = key.expression.expression;
          return projection_contains_expression(projection->expressions, e) &&
                 !read_after_projection(e, projection->expressions);
        });
    if (reads_computed_item) {
      // Sorted on the key columns: a key that is an item reads the item's
      // key column, named as the grouping names it.
      LogicalOrderBy order = order_before_projection(*order_by, projection->expressions);
      for (auto& [key, ascending] : order.sort_keys) {
        if (projection_contains_expression(projection->expressions, key) && !read_as_named(key)) {
          key = expr::Variable{group_key_name(key)};
        }
      }
      plan.push_back(std::move(order));
      order_done = true;
    }
    plan.push_back(projection_of(std::move(items)));
  } else if (projection) {
    // With aggregates the rows are distinct already: one per group, and
    // every item without an aggregate is a group key.
    if (order_by) {
      // A sort key the projection drops must be sorted on before it.
      for (const BoundSortKey& key : *order_by) {
        if (!aggregates ? !read_after_projection(key.expression.expression, projection->expressions)
                        : !projection_contains_expression(projection->expressions,
                                                          key.expression.expression)) {
          plan.push_back(aggregates ? order_by_of(*order_by)
                                    : order_before_projection(*order_by, projection->expressions));
          order_done = true;
          break;
        }
      }
    }
    plan.push_back(std::move(*projection));
  }
  if (order_by && !order_done) plan.push_back(order_after_projection(*order_by, items_after));
  if (limit || skip) {
    plan.push_back(LogicalLimit{.limit = limit.value_or(std::numeric_limits<uint64_t>::max()),
                                .offset = skip.value_or(0)});
  }
}

LogicalProjection projection_of(std::vector<BoundExpression> items) {
  return LogicalProjection{.expressions = std::move(items)};
}

void plan_projection_clause(Plan& plan, binder::BoundProjection clause) {
  const bool aggregates = !clause.grouping_keys.empty();
  plan_projection(plan, projection_of(std::move(clause.items)), std::move(clause.order_by),
                  clause.distinct, clause.limit, clause.skip, aggregates);
}

Plan plan_merge(const binder::BoundMerge& merge, const std::unordered_set<std::string>& bound) {
  std::vector<LogicalSet> on_match = set_records(merge.on_match);
  std::vector<LogicalSet> on_create = set_records(merge.on_create);
  Plan plan;
  for (const binder::CreateItem& item : merge.items) {
    if (!item.rel) continue;
    const binder::CreateRelSpec& rel = *item.rel;
    std::set<std::string> merged;
    for (const binder::CreateItem& end : merge.items) {
      if (!end.node || !end.node->variable || end.node->table_name.empty()) continue;
      const std::string& name = *end.node->variable;
      if (name != rel.src_node_name && name != rel.dst_node_name) continue;
      if (bound.contains(name) || !merged.insert(name).second) continue;
      plan.push_back(LogicalMerge{.table_name = end.node->table_name,
                                  .table_id = end.node->table_id,
                                  .properties = end.node->properties,
                                  .variable = name});
    }
    plan.push_back(LogicalMergeRel{.rel_table_name = rel.table_name,
                                   .rel_table_id = rel.table_id,
                                   .edge_var = rel.variable.value_or(""),
                                   .src_node_var = rel.src_node_name,
                                   .dst_node_var = rel.dst_node_name,
                                   .properties = rel.properties,
                                   .on_match = std::move(on_match),
                                   .on_create = std::move(on_create)});
    return plan;
  }
  std::string variable;
  for (const binder::CreateItem& item : merge.items) {
    if (item.node && item.node->variable) {
      variable = *item.node->variable;
      break;
    }
  }
  plan.push_back(LogicalMerge{.table_name = merge.table_name,
                              .table_id = merge.table_id,
                              .properties = merge.properties,
                              .on_match = std::move(on_match),
                              .on_create = std::move(on_create),
                              .variable = std::move(variable)});
  return plan;
}

void attach_fts_query(LogicalOperator& op, const LogicalFtsScan& query) {
  if (auto* scan = op.get_if<LogicalScanNode>()) {
    if (scan->table_name == query.table_name && !scan->fts_query) scan->fts_query = query;
    return;
  }
  if (auto* extend = op.get_if<LogicalExtend>()) {
    if (extend->dst_table_name == query.table_name && !extend->fts_query) {
      extend->fts_query = query;
    }
    return;
  }
  for (LogicalOperator* child : op.children()) attach_fts_query(*child, query);
}

}  // namespace ruvo::planner
