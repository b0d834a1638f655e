#include "optimizer/scan_detection.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "catalog/case_mapping.h"
#include "optimizer/catalog_facts.h"
#include "optimizer/plan_rewriter.h"
#include "optimizer/push_down_pruning.h"
#include "planner/expression_reads.h"
#include "planner/join_tree.h"
#include "planner/match_planner.h"
#include "planner/plan_statement.h"
#include "planner/query_planner.h"

namespace ruvo::optimizer {

using parser::BinaryOperator;
using parser::Expression;
using parser::Literal;
using planner::fitting_keys;
using planner::key_value_fits;
using planner::key_values;
using planner::KeyValues;
using planner::LogicalOperator;
using planner::Plan;
using planner::variable_property;
namespace expr = parser::expr;

namespace {

std::optional<Value> constant_value(const Expression& e) {
  const auto* c = e.get_if<expr::Constant>();
  if (c == nullptr) return std::nullopt;
  const Literal::Value& v = c->literal.value;
  switch (c->literal.kind()) {
    case Literal::Kind::Bool:
      return Value::make_bool(std::get<bool>(v));
    case Literal::Kind::Integer:
      return Value::make_int64(std::get<int64_t>(v));
    case Literal::Kind::Float:
      return Value::make_double(std::get<double>(v));
    case Literal::Kind::String:
      return Value::make_string(std::get<std::string>(v));
    case Literal::Kind::Null:
      break;
  }
  return std::nullopt;
}

// The comparison seen from the property's side: x < p is p > x.
std::optional<BinaryOperator> mirrored(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Equal:
      return op;
    case BinaryOperator::LessThan:
      return BinaryOperator::GreaterThan;
    case BinaryOperator::LessThanOrEqual:
      return BinaryOperator::GreaterThanOrEqual;
    case BinaryOperator::GreaterThan:
      return BinaryOperator::LessThan;
    case BinaryOperator::GreaterThanOrEqual:
      return BinaryOperator::LessThanOrEqual;
    default:
      return std::nullopt;
  }
}

// A bound the comparison sets: a constant's value or a parameter's name.
struct Bound {
  std::optional<Value> value;
  std::optional<std::string> parameter;
};

std::optional<Bound> bound_of(const Expression& e) {
  if (const auto* parameter = e.get_if<expr::Parameter>()) return Bound{{}, parameter->name};
  std::optional<Value> value = constant_value(e);
  if (!value) return std::nullopt;
  return Bound{std::move(value), {}};
}

std::optional<KeyRange> comparison_range(const expr::BinaryOp& b) {
  const std::optional<BinaryOperator> flipped = mirrored(b.op);
  if (!flipped) return std::nullopt;
  std::optional<std::string> column = variable_property(*b.left);
  std::optional<Bound> x;
  BinaryOperator op = b.op;
  if (column) {
    x = bound_of(*b.right);
  } else if ((column = variable_property(*b.right))) {
    x = bound_of(*b.left);
    op = *flipped;
  }
  if (!column || !x) return std::nullopt;
  KeyRange r{.column = std::move(*column)};
  auto set_lower = [&](bool inclusive) {
    r.lower = x->value;
    r.lower_parameter = x->parameter;
    r.lower_inclusive = inclusive;
  };
  auto set_upper = [&](bool inclusive) {
    r.upper = x->value;
    r.upper_parameter = x->parameter;
    r.upper_inclusive = inclusive;
  };
  switch (op) {
    case BinaryOperator::Equal:
      set_lower(true);
      set_upper(true);
      break;
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
      set_upper(op == BinaryOperator::LessThanOrEqual);
      break;
    default:
      set_lower(op == BinaryOperator::GreaterThanOrEqual);
      break;
  }
  return r;
}

bool is_threshold(const Expression& e) {
  const auto* c = e.get_if<expr::Constant>();
  return c != nullptr &&
         (c->literal.kind() == Literal::Kind::Integer || c->literal.kind() == Literal::Kind::Float);
}

// The column and vector of the scan's similarity threshold, when the sort
// that follows orders by the same similarity, descending, alone.
std::optional<std::pair<std::string, std::vector<double>>> similarity_shape(
    const planner::LogicalScanNode& scan, const planner::LogicalOrderBy& order) {
  if (!scan.predicate || scan.fts_query) return std::nullopt;
  const auto* cmp = scan.predicate->get_if<expr::BinaryOp>();
  if (cmp == nullptr ||
      (cmp->op != BinaryOperator::GreaterThan && cmp->op != BinaryOperator::GreaterThanOrEqual) ||
      !is_threshold(*cmp->right)) {
    return std::nullopt;
  }
  auto by_predicate = extract_cosine_similarity(*cmp->left);
  if (!by_predicate || order.sort_keys.size() != 1 || order.sort_keys.front().second) {
    return std::nullopt;
  }
  const auto by_sort = extract_cosine_similarity(order.sort_keys.front().first);
  if (!by_sort || by_sort->first != by_predicate->first ||
      by_sort->second != by_predicate->second) {
    return std::nullopt;
  }
  return by_predicate;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

}  // namespace

std::optional<std::pair<std::string, std::vector<double>>> extract_cosine_similarity(
    const Expression& e) {
  const auto* call = e.get_if<expr::FunctionCall>();
  if (call == nullptr || !ascii_iequals(call->name, "cosine_similarity") ||
      call->args.size() != 2) {
    return std::nullopt;
  }
  const auto* access = call->args[0].get_if<expr::PropertyAccess>();
  const auto* list = call->args[1].get_if<expr::List>();
  if (access == nullptr || access->object->get_if<expr::Variable>() == nullptr || list == nullptr) {
    return std::nullopt;
  }
  const std::optional<Value> value = planner::expression_to_value(call->args[1]);
  if (!value) return std::nullopt;
  auto vector = value->to_f64_vec();
  if (!vector.ok()) return std::nullopt;
  return std::pair{access->key, std::move(vector).value()};
}

std::optional<KeyRange> extract_key_range(const Expression& e) {
  const auto* b = e.get_if<expr::BinaryOp>();
  if (b == nullptr) return std::nullopt;
  if (b->op != BinaryOperator::And) return comparison_range(*b);
  const std::optional<KeyRange> first = extract_key_range(*b->left);
  const std::optional<KeyRange> second = extract_key_range(*b->right);
  if (!first || !second || first->column != second->column) return std::nullopt;
  return merge_key_ranges(*first, *second);
}

std::optional<KeyRange> merge_key_ranges(const KeyRange& first, const KeyRange& second) {
  if ((first.has_lower() && second.has_lower()) || (first.has_upper() && second.has_upper())) {
    return std::nullopt;
  }
  const KeyRange& low = first.has_lower() ? first : second;
  const KeyRange& high = first.has_upper() ? first : second;
  return KeyRange{.lower = low.lower,
                  .upper = high.upper,
                  .column = first.column,
                  .lower_inclusive = low.lower_inclusive,
                  .upper_inclusive = high.upper_inclusive,
                  .lower_parameter = low.lower_parameter,
                  .upper_parameter = high.upper_parameter};
}

namespace {

// Whether some node table's primary key of that name carries a range index.
bool is_range_key(const std::string& property, const RuleServices& services) {
  if (!services.catalog) return false;
  const auto& keys = services.catalog->range_keys;
  return std::any_of(keys.begin(), keys.end(),
                     [&](const auto& entry) { return entry.second == property; });
}

// The property of `var` a condition holds to constants (key_values), or
// to a parameter by an equality (a kept plan's reference, the value put in
// before the plan runs).
std::optional<std::string> held_key(const Expression& condition, const std::string& var) {
  if (std::optional<KeyValues> keys = key_values(condition, var)) return std::move(keys->property);
  const auto* b = condition.get_if<expr::BinaryOp>();
  if (b == nullptr || b->op != BinaryOperator::Equal) return std::nullopt;
  for (const auto& [property, held] : {std::pair{&*b->left, &*b->right}, {&*b->right, &*b->left}}) {
    const auto* access = property->get_if<expr::PropertyAccess>();
    const auto* v = access ? access->object->get_if<expr::Variable>() : nullptr;
    if (v != nullptr && v->name == var && held->get_if<expr::Parameter>() != nullptr) {
      return access->key;
    }
  }
  return std::nullopt;
}

// The one key an index scan of `var` earlier in `plan` looks its node up
// by: a value, or a parameter's name.
using PinnedKey = std::variant<Value, std::string>;
std::optional<PinnedKey> pinned_key(std::span<const LogicalOperator> plan, const std::string& var,
                                    uint64_t table_id) {
  for (const LogicalOperator& op : plan) {
    const auto* scan = op.get_if<planner::LogicalArtIndexRangeScan>();
    if (scan == nullptr || scan->alias != var) continue;
    if (scan->table_id != table_id) return std::nullopt;
    if (scan->keys) {
      if (scan->keys->size() != 1) return std::nullopt;
      return scan->keys->front();
    }
    if (!scan->lower_inclusive || !scan->upper_inclusive) return std::nullopt;
    if (scan->lower_bound && scan->upper_bound && *scan->lower_bound == *scan->upper_bound) {
      return *scan->lower_bound;
    }
    if (scan->lower_parameter && scan->lower_parameter == scan->upper_parameter) {
      return *scan->lower_parameter;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether `condition` holds the property of `var` to exactly `key`.
bool holds_to(const Expression& condition, const std::string& var, const PinnedKey& key) {
  if (const auto* value = std::get_if<Value>(&key)) {
    const std::optional<KeyValues> keys = key_values(condition, var);
    return keys && keys->values.size() == 1 && keys->values.front() == *value;
  }
  const auto* b = condition.get_if<expr::BinaryOp>();
  if (b == nullptr || b->op != BinaryOperator::Equal) return false;
  const auto* parameter = b->right->get_if<expr::Parameter>();
  if (parameter == nullptr) parameter = b->left->get_if<expr::Parameter>();
  return parameter != nullptr && parameter->name == std::get<std::string>(key);
}

}  // namespace

void record_end_keys(Plan& plan, const RuleServices& services) {
  for (size_t k = 0; k < plan.size(); ++k) {
    LogicalOperator& op = plan[k];
    if (auto* recursive = op.get_if<planner::LogicalRecursiveExtend>()) {
      recursive->end_key.reset();
      recursive->end_at_source = false;
      const auto* filter =
          k + 1 < plan.size() ? plan[k + 1].get_if<planner::LogicalFilter>() : nullptr;
      const std::string& end = recursive->target_var;
      if (filter == nullptr || end.empty() || end == recursive->source_var ||
          end == recursive->edge_var) {
        continue;
      }
      for (const Expression& c : planner::split_conjuncts(filter->expression)) {
        std::optional<std::string> key = held_key(c, end);
        if (key && is_range_key(*key, services)) {
          const auto source_key = services.catalog->range_keys.find(recursive->source_table_id);
          const std::optional<PinnedKey> pinned =
              source_key != services.catalog->range_keys.end() && source_key->second == *key
                  ? pinned_key(std::span(plan).first(k), recursive->source_var,
                               recursive->source_table_id)
                  : std::nullopt;
          recursive->end_at_source = pinned && holds_to(c, end, *pinned);
          recursive->end_key = std::move(key);
          break;
        }
      }
    } else if (auto* projection = op.get_if<planner::LogicalProjection>()) {
      record_end_keys(projection->children, services);
    } else if (auto* flatten = op.get_if<planner::LogicalFlatten>()) {
      record_end_keys(flatten->children, services);
    } else if (auto* filter = op.get_if<planner::LogicalFilter>()) {
      record_end_keys(filter->children, services);
    } else {
      // The sides of joins: a Projection holding the side's operators.
      for (LogicalOperator* child : op.children()) {
        auto* held = child->get_if<planner::LogicalProjection>();
        if (held != nullptr && held->expressions.empty()) record_end_keys(held->children, services);
      }
    }
  }
}

Plan vector_similarity_detection(Plan plan, const RuleServices& services) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const std::span<LogicalOperator> rest = pass.rest();
    const bool long_enough = rest.size() > 3;
    const auto* scan = rest[0].get_if<planner::LogicalScanNode>();
    const auto* order = long_enough ? rest[1].get_if<planner::LogicalOrderBy>() : nullptr;
    const auto* limit = long_enough ? rest[3].get_if<planner::LogicalLimit>() : nullptr;
    std::optional<std::pair<std::string, std::vector<double>>> shape;
    if (scan != nullptr && order != nullptr && limit != nullptr &&
        rest[2].kind() == planner::LogicalOperatorKind::Projection) {
      shape = similarity_shape(*scan, *order);
    }
    // The scan searches an index: without one on the column the sort
    // stays, and answers as it is.
    if (shape && (!services.catalog ||
                  !services.catalog->vector_columns.contains({scan->table_name, shape->first}))) {
      shape.reset();
    }
    if (!shape) {
      pass.keep();
      continue;
    }
    const uint64_t wanted = saturating_add(limit->limit, limit->offset);
    LogicalOperator search = planner::LogicalVectorSimilarityScan{
        .table_name = scan->table_name,
        .column_name = std::move(shape->first),
        .query_vector = std::move(shape->second),
        .top_k = wanted == 0 ? 1 : wanted,
        .alias = scan->alias,
        .cardinality = scan->cardinality == 0 ? 1 : scan->cardinality};
    LogicalOperator filter = planner::LogicalFilter{.expression = *scan->predicate};
    pass.drop();
    pass.put(std::move(search));
    pass.put(std::move(filter));
  }
  return std::move(pass).finish();
}

namespace {

// The node scan at `op`: the operator itself, or the one operator of a
// sub-plan without expressions wrapped around it (a pattern's segment).
const planner::LogicalScanNode* segment_scan(const LogicalOperator& op) {
  if (const auto* scan = op.get_if<planner::LogicalScanNode>()) return scan;
  const auto* wrapper = op.get_if<planner::LogicalProjection>();
  if (wrapper == nullptr || !wrapper->expressions.empty() || wrapper->children.size() != 1) {
    return nullptr;
  }
  return wrapper->children.front().get_if<planner::LogicalScanNode>();
}

// The key range `condition` sets on the scan's primary key, when it sets one.
std::optional<KeyRange> scan_key_range(const planner::LogicalScanNode& scan,
                                       const Expression& condition, const RuleServices& services) {
  if (!scan.alias || scan.fts_query || !services.catalog) return std::nullopt;
  const CatalogFacts& facts = *services.catalog;
  const auto key = facts.range_keys.find(scan.table_id);
  if (key == facts.range_keys.end()) return std::nullopt;
  std::optional<KeyRange> range = extract_key_range(condition);
  if (!range || range->column != *scan.alias + "." + key->second) return std::nullopt;
  if (const auto type = facts.range_key_types.find(scan.table_id);
      type != facts.range_key_types.end() &&
      !(key_value_fits(range->lower, type->second) && key_value_fits(range->upper, type->second))) {
    return std::nullopt;
  }
  return range;
}

// The values of an IN list on the scan's primary key, when `condition` is
// that list and nothing else and each value is of the key's kind or null
// (which matches no node): the key index then finds the nodes as the
// condition would. A value of another kind leaves the condition as it is.
std::optional<std::vector<Value>> scan_key_list(const planner::LogicalScanNode& scan,
                                                const Expression& condition,
                                                const RuleServices& services) {
  if (!scan.alias || scan.fts_query || !services.catalog) return std::nullopt;
  const CatalogFacts& facts = *services.catalog;
  const auto key = facts.range_keys.find(scan.table_id);
  const auto type = facts.range_key_types.find(scan.table_id);
  if (key == facts.range_keys.end() || type == facts.range_key_types.end()) return std::nullopt;
  const auto* in = condition.get_if<expr::BinaryOp>();
  if (in == nullptr || in->op != BinaryOperator::In) return std::nullopt;
  std::optional<KeyValues> listed = key_values(condition, *scan.alias);
  if (!listed || listed->property != key->second) return std::nullopt;
  return fitting_keys(std::move(listed->values), type->second);
}

// How many rows a condition on a key lets through, roughly: an equality
// one, an IN list a few, a range more.
enum class KeySelectivity : uint8_t { Equality, List, Range };

// The selectivity of `conjunct` on the primary key of a node of `table`
// named `var`; none when it does not bound that key.
std::optional<KeySelectivity> key_selectivity(const Expression& conjunct, const std::string& var,
                                              uint64_t table, const RuleServices& services) {
  if (!services.catalog) return std::nullopt;
  const auto key = services.catalog->range_keys.find(table);
  if (key == services.catalog->range_keys.end()) return std::nullopt;
  const std::string column = var + "." + key->second;
  if (const auto* b = conjunct.get_if<expr::BinaryOp>();
      b != nullptr && b->op == BinaryOperator::In) {
    const bool constant_list = b->right->get_if<expr::Parameter>() != nullptr ||
                               (b->right->get_if<expr::List>() != nullptr &&
                                planner::expression_to_value(*b->right).has_value());
    if (variable_property(*b->left) == column && constant_list) return KeySelectivity::List;
    return std::nullopt;
  }
  planner::LogicalScanNode probe{.table_id = table, .alias = var};
  const std::optional<KeyRange> range = scan_key_range(probe, conjunct, services);
  if (!range) return std::nullopt;
  const bool point = range->lower_inclusive && range->upper_inclusive && range->has_lower() &&
                     range->has_upper() && range->lower == range->upper &&
                     range->lower_parameter == range->upper_parameter;
  return point ? KeySelectivity::Equality : KeySelectivity::Range;
}

// A node scan with a run of single-step traversals after it, each from a
// node bound before it to a new one, then filters: the shape a pattern that
// is a chain or a tree takes.
struct TraversalTree {
  const planner::LogicalScanNode* scan = nullptr;
  std::vector<const planner::LogicalExtend*> extends;
  std::vector<const planner::LogicalFilter*> filters;
  size_t end = 0;  // the plan index after the filters
};

std::optional<TraversalTree> traversal_tree_at(std::span<const LogicalOperator> plan, size_t at) {
  TraversalTree tree;
  tree.scan = plan[at].get_if<planner::LogicalScanNode>();
  if (tree.scan == nullptr || !tree.scan->alias || tree.scan->fts_query ||
      tree.scan->table_name.empty()) {
    return std::nullopt;
  }
  // Without a condition (the scan's predicate or a filter after the
  // traversals) there is no tree to seed, and the traversals need no look.
  if (!tree.scan->predicate) {
    size_t after = at + 1;
    while (after < plan.size() && plan[after].get_if<planner::LogicalExtend>() != nullptr) ++after;
    const auto* filter =
        after < plan.size() ? plan[after].get_if<planner::LogicalFilter>() : nullptr;
    if (filter == nullptr || !filter->children.empty()) return std::nullopt;
  }
  std::set<std::string> names{*tree.scan->alias};
  size_t j = at + 1;
  for (; j < plan.size(); ++j) {
    const auto* extend = plan[j].get_if<planner::LogicalExtend>();
    if (extend == nullptr) break;
    if (extend->fts_query || names.count(extend->bound_node_var) == 0 ||
        extend->dst_node_var.empty() || names.count(extend->dst_node_var) != 0 ||
        names.count(extend->rel_var) != 0) {
      return std::nullopt;
    }
    names.insert(extend->dst_node_var);
    if (!extend->rel_var.empty()) names.insert(extend->rel_var);
    tree.extends.push_back(extend);
  }
  for (; j < plan.size(); ++j) {
    const auto* filter = plan[j].get_if<planner::LogicalFilter>();
    if (filter == nullptr || !filter->children.empty()) break;
    tree.filters.push_back(filter);
  }
  if (tree.extends.empty() || (tree.filters.empty() && !tree.scan->predicate)) {
    return std::nullopt;
  }
  tree.end = j;
  return tree;
}

// The tree re-rooted at the end of the extend `root_index`, which the
// conjuncts `seeds` (each on that node's key) bound: a scan of that node
// with them as its predicate, then every extend once, each from a node
// already reached (reversed where the pattern runs the other way), then
// the other conjuncts.
Plan rerooted(const TraversalTree& tree, size_t root_index, std::vector<Expression> seeds,
              std::vector<Expression> rest) {
  const planner::LogicalExtend& root = *tree.extends[root_index];
  std::unordered_map<std::string_view, std::pair<std::string, uint64_t>> tables{
      {*tree.scan->alias, {tree.scan->table_name, tree.scan->table_id}}};
  tables.reserve(tree.extends.size() + 1);
  for (const planner::LogicalExtend* e : tree.extends) {
    tables.emplace(e->dst_node_var, std::pair{e->dst_table_name, e->dst_table_id});
  }
  Plan out;
  out.reserve(tree.extends.size() + 2);
  out.push_back(planner::LogicalScanNode{.table_name = root.dst_table_name,
                                         .table_id = root.dst_table_id,
                                         .alias = root.dst_node_var,
                                         .cardinality = tree.scan->cardinality,
                                         .predicate = planner::and_all(std::move(seeds))});
  // The order is that of rounds over the extends in written order, each
  // round placing every extend from or to a node reached so far. Each
  // extend is looked at only when a node of it is reached: one reached
  // behind the round's position waits for the next round.
  std::unordered_map<std::string_view, std::vector<size_t>> at_node;
  at_node.reserve(tree.extends.size() + 1);
  for (size_t k = 0; k < tree.extends.size(); ++k) {
    at_node[tree.extends[k]->bound_node_var].push_back(k);
    at_node[tree.extends[k]->dst_node_var].push_back(k);
  }
  using Round = std::priority_queue<size_t, std::vector<size_t>, std::greater<>>;
  Round round;
  Round next_round;
  std::unordered_set<std::string_view> reached;
  reached.reserve(tree.extends.size() + 1);
  std::vector<bool> placed(tree.extends.size(), false);
  // `from`: the position the round goes on from.
  const auto reach = [&](const std::string& node, size_t from) {
    if (!reached.insert(node).second) return;
    const auto incident = at_node.find(node);
    if (incident == at_node.end()) return;
    for (size_t k : incident->second) {
      if (!placed[k]) (k >= from ? round : next_round).push(k);
    }
  };
  reach(root.dst_node_var, 0);
  for (;;) {
    if (round.empty()) {
      if (next_round.empty()) break;
      std::swap(round, next_round);
    }
    const size_t k = round.top();
    round.pop();
    if (placed[k]) continue;
    const planner::LogicalExtend& e = *tree.extends[k];
    if (reached.contains(e.bound_node_var)) {
      out.push_back(e);
    } else {
      planner::LogicalExtend back = e;
      back.bound_node_var = e.dst_node_var;
      back.dst_node_var = e.bound_node_var;
      back.direction = planner::reversed(e.direction);
      std::tie(back.dst_table_name, back.dst_table_id) = tables[e.bound_node_var];
      out.push_back(std::move(back));
    }
    placed[k] = true;
    reach(e.bound_node_var, k + 1);
    reach(e.dst_node_var, k + 1);
  }
  if (!rest.empty())
    out.push_back(planner::LogicalFilter{.expression = planner::and_all(std::move(rest))});
  return out;
}

// A traversal tree whose root is scanned whole while a filter after it
// bounds the key of a node it reaches starts at that node instead: the
// most selective such bound (an equality before an IN list before a
// range, the first written among equals) picks it.
std::optional<Plan> seeded_tree(const TraversalTree& tree, const RuleServices& services) {
  // The root's own predicate, if any, becomes a filter after the tree.
  std::vector<Expression> conjuncts;
  if (tree.scan->predicate) conjuncts = planner::split_conjuncts(*tree.scan->predicate);
  for (const planner::LogicalFilter* f : tree.filters) {
    for (Expression& c : planner::split_conjuncts(f->expression)) conjuncts.push_back(std::move(c));
  }
  std::optional<size_t> best;
  std::optional<KeySelectivity> best_selectivity;
  for (size_t k = 0; k < tree.extends.size(); ++k) {
    const planner::LogicalExtend& e = *tree.extends[k];
    if (e.dst_table_name.empty()) continue;
    for (const Expression& c : conjuncts) {
      const auto selectivity = key_selectivity(c, e.dst_node_var, e.dst_table_id, services);
      if (selectivity && (!best_selectivity || *selectivity < *best_selectivity)) {
        best = k;
        best_selectivity = selectivity;
      }
    }
  }
  if (!best) return std::nullopt;
  for (const Expression& c : conjuncts) {
    if (key_selectivity(c, *tree.scan->alias, tree.scan->table_id, services)) return std::nullopt;
  }
  const std::string& var = tree.extends[*best]->dst_node_var;
  std::vector<Expression> seeds;
  std::vector<Expression> rest;
  for (Expression& c : conjuncts) {
    std::unordered_set<std::string> names;
    collect_referenced_variables(c, names);
    const bool on_root = names.size() == 1 && names.count(var) != 0 &&
                         key_selectivity(c, var, tree.extends[*best]->dst_table_id, services);
    (on_root ? seeds : rest).push_back(std::move(c));
  }
  return rerooted(tree, *best, std::move(seeds), std::move(rest));
}

// The plan with each traversal tree seeded at its most selective keyed
// node.
Plan seed_traversal_trees(Plan plan, const RuleServices& services) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const std::optional<TraversalTree> tree = traversal_tree_at(pass.rest(), 0);
    std::optional<Plan> seeded;
    if (tree) seeded = seeded_tree(*tree, services);
    if (!seeded) {
      pass.keep();
      continue;
    }
    pass.drop(tree->end);
    for (LogicalOperator& op : *seeded) pass.put(std::move(op));
  }
  return std::move(pass).finish();
}

// The operators of an OptionalMatch side: the plan a holder without
// expressions wraps, or the one operator.
Plan side_plan(const LogicalOperator& side) {
  if (const auto* holder = side.get_if<planner::LogicalProjection>();
      holder != nullptr && holder->expressions.empty() && !holder->children.empty()) {
    return holder->children;
  }
  return Plan{side};
}

// Gathers the scanned variables (with their tables) and the conditions of
// the filters and scan predicates of `plan`, when the plan is a pattern
// search (scans, traversals, filters, and first the required side of an
// OptionalMatch, whose rows it keeps) that never binds a variable of
// `shared` anew; false for any other plan.
bool gather_conditions(const Plan& plan, const std::set<std::string>& shared,
                       std::map<std::string, std::pair<std::string, uint64_t>>& scanned,
                       std::vector<Expression>& out) {
  for (const LogicalOperator& op : plan) {
    if (const auto* scan = op.get_if<planner::LogicalScanNode>()) {
      if (!scan->alias || scan->fts_query) return false;
      if (!scanned.emplace(*scan->alias, std::pair{scan->table_name, scan->table_id}).second) {
        return false;
      }
      if (scan->predicate) {
        for (Expression& c : planner::split_conjuncts(*scan->predicate))
          out.push_back(std::move(c));
      }
    } else if (const auto* extend = op.get_if<planner::LogicalExtend>()) {
      if (shared.count(extend->dst_node_var) != 0 || shared.count(extend->rel_var) != 0) {
        return false;
      }
    } else if (const auto* recursive = op.get_if<planner::LogicalRecursiveExtend>()) {
      if (shared.count(recursive->target_var) != 0 ||
          (recursive->edge_var && shared.count(*recursive->edge_var) != 0)) {
        return false;
      }
    } else if (const auto* filter = op.get_if<planner::LogicalFilter>()) {
      if (!filter->children.empty()) return false;
      for (Expression& c : planner::split_conjuncts(filter->expression))
        out.push_back(std::move(c));
    } else if (const auto* optional = op.get_if<planner::LogicalOptionalMatch>()) {
      if (&op != &plan.front() ||
          !gather_conditions(side_plan(*optional->left), shared, scanned, out)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// The key conditions every row of the required side `left` meets on a
// variable the optional side shares with it (a variable of `shared`).
std::vector<Expression> shared_key_conditions(
    const Plan& left, const std::set<std::string>& shared,
    std::map<std::string, std::pair<std::string, uint64_t>>& scanned,
    const RuleServices& services) {
  std::vector<Expression> conjuncts;
  if (!gather_conditions(left, shared, scanned, conjuncts)) return {};
  std::vector<Expression> out;
  for (Expression& c : conjuncts) {
    std::unordered_set<std::string> names;
    collect_referenced_variables(c, names);
    if (names.size() != 1 || shared.count(*names.begin()) == 0) continue;
    const auto table = scanned.find(*names.begin());
    if (table == scanned.end()) continue;
    if (key_selectivity(c, table->first, table->second.second, services)) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The optional side with the key conditions `keys` of the rows it is
// matched to: the rows of its own that no required row could join are
// dropped where they are found. A condition on the variable the side
// scans first goes right after that scan (the key index then reads it);
// any other after the side's last operator, where the traversal seeding
// starts the side at that variable; a traversal that reaches such a
// variable without naming its table takes the table of the required side.
Plan keyed_optional_side(Plan side, std::vector<Expression> keys,
                         const std::map<std::string, std::pair<std::string, uint64_t>>& tables) {
  const auto* root = side.front().get_if<planner::LogicalScanNode>();
  std::vector<Expression> on_root;
  std::vector<Expression> rest;
  for (Expression& c : keys) {
    std::unordered_set<std::string> names;
    collect_referenced_variables(c, names);
    const bool at_root = root != nullptr && root->alias && names.count(*root->alias) != 0;
    (at_root ? on_root : rest).push_back(std::move(c));
  }
  if (!on_root.empty()) {
    auto& scan = side.front().as<planner::LogicalScanNode>();
    if (scan.predicate) {
      on_root.insert(on_root.begin(), *scan.predicate);
      scan.predicate = planner::and_all(std::move(on_root));
    } else {
      side.insert(side.begin() + 1,
                  planner::LogicalFilter{.expression = planner::and_all(std::move(on_root))});
    }
  }
  for (const Expression& c : rest) {
    std::unordered_set<std::string> names;
    collect_referenced_variables(c, names);
    for (LogicalOperator& op : side) {
      auto* extend = op.get_if<planner::LogicalExtend>();
      if (extend == nullptr || !extend->dst_table_name.empty() ||
          names.count(extend->dst_node_var) == 0) {
        continue;
      }
      std::tie(extend->dst_table_name, extend->dst_table_id) = tables.at(extend->dst_node_var);
    }
  }
  if (!rest.empty()) {
    side.push_back(planner::LogicalFilter{.expression = planner::and_all(std::move(rest))});
  }
  return side;
}

Plan detect_in_plan(Plan given, const RuleServices& services);

// An OptionalMatch with both sides read through the key index where they
// can be: the required side's key conditions on the shared variables
// are applied to the optional side too.
LogicalOperator keyed_optional_match(const planner::LogicalOptionalMatch& optional,
                                     const RuleServices& services) {
  const Plan left = side_plan(*optional.left);
  Plan right = side_plan(*optional.right);
  std::set<std::string> shared;
  for (const Expression& key : optional.join_keys) {
    if (const auto* access = key.get_if<expr::PropertyAccess>()) {
      if (const auto* var = access->object->get_if<expr::Variable>()) shared.insert(var->name);
    }
  }
  std::map<std::string, std::pair<std::string, uint64_t>> tables;
  std::vector<Expression> keys = shared_key_conditions(left, shared, tables, services);
  std::set<std::string> keyed;
  for (const Expression& c : keys) {
    std::unordered_set<std::string> names;
    collect_referenced_variables(c, names);
    keyed.insert(names.begin(), names.end());
  }
  const Plan given_right = right;
  if (!keys.empty()) right = keyed_optional_side(std::move(right), std::move(keys), tables);
  planner::LogicalOptionalMatch out = optional;
  out.left = planner::OperatorBox(planner::as_one_operator(detect_in_plan(left, services)));
  // The optional side is read through the key index only from the nodes
  // the required side holds: such a scan finds a row for each required
  // row, while one from the side's own condition may find none at all, and
  // a scan that finds nothing names no columns for the nulls. The same for
  // a traversal after one that finds nothing: the side stays as planned.
  // A traversal that gets no row from the one before it names its columns
  // all the same (the first always gets the scan's rows).
  Plan detected = detect_in_plan(right, services);
  for (LogicalOperator& op : detected) {
    if (auto* extend = op.get_if<planner::LogicalExtend>()) extend->names_without_rows = true;
  }
  const bool from_required_keys = std::ranges::all_of(detected, [&](const LogicalOperator& op) {
    const LogicalOperator* scan = &op;
    if (const auto* holder = op.get_if<planner::LogicalProjection>();
        holder != nullptr && holder->expressions.empty() && holder->children.size() == 1) {
      scan = &holder->children.front();
    }
    const auto* range = scan->get_if<planner::LogicalArtIndexRangeScan>();
    return range == nullptr || (range->alias && keyed.count(*range->alias) != 0);
  });
  out.right = planner::OperatorBox(
      planner::as_one_operator(from_required_keys ? std::move(detected) : given_right));
  return out;
}

}  // namespace

// A scan is read through its key index when a key range bounds it: that of
// the filter right after a scan without a predicate (the filter is then
// consumed), or that of the scan's own predicate when the predicate is that
// range and nothing else (filters pushed into the scan).
Plan art_range_scan_detection(Plan given, const RuleServices& services) {
  return detect_in_plan(std::move(given), services);
}

namespace {

Plan detect_in_plan(Plan given, const RuleServices& services) {
  PlanRewriter pass(seed_traversal_trees(std::move(given), services));
  while (!pass.done()) {
    LogicalOperator& op = *pass.peek();
    if (const auto* optional = op.get_if<planner::LogicalOptionalMatch>()) {
      LogicalOperator keyed = keyed_optional_match(*optional, services);
      pass.drop();
      pass.put(std::move(keyed));
      continue;
    }
    if (auto* hop = op.get_if<planner::LogicalOptionalExtend>()) {
      // The required side an optional hop runs first is a plan of its own.
      hop->children = detect_in_plan(std::move(hop->children), services);
      pass.keep();
      continue;
    }
    const planner::LogicalScanNode* scan = segment_scan(op);
    const LogicalOperator* next = pass.peek(1);
    const auto* filter = next != nullptr ? next->get_if<planner::LogicalFilter>() : nullptr;
    std::optional<KeyRange> range;
    std::optional<std::vector<Value>> keys;
    bool consumes_filter = false;
    if (scan != nullptr && (scan->predicate || filter != nullptr)) {
      const Expression& condition = scan->predicate ? *scan->predicate : filter->expression;
      range = scan_key_range(*scan, condition, services);
      if (!range && (keys = scan_key_list(*scan, condition, services))) range = KeyRange{};
      consumes_filter = range.has_value() && !scan->predicate;
    }
    if (!range) {
      pass.keep();
      continue;
    }
    LogicalOperator range_scan = planner::LogicalArtIndexRangeScan{
        .table_name = scan->table_name,
        .table_id = scan->table_id,
        .alias = scan->alias,
        .lower_bound = std::move(range->lower),
        .upper_bound = std::move(range->upper),
        .lower_inclusive = range->lower_inclusive,
        .upper_inclusive = range->upper_inclusive,
        .cardinality = scan->cardinality == 0 ? 1 : scan->cardinality,
        .lower_parameter = std::move(range->lower_parameter),
        .upper_parameter = std::move(range->upper_parameter),
        .keys = std::move(keys)};
    LogicalOperator replaced = pass.take();
    if (replaced.get_if<planner::LogicalScanNode>() != nullptr) {
      pass.put(std::move(range_scan));
    } else {
      replaced.as<planner::LogicalProjection>().children.front() = std::move(range_scan);
      pass.put(std::move(replaced));
    }
    if (consumes_filter) pass.drop();
  }
  return std::move(pass).finish();
}

}  // namespace

}  // namespace ruvo::optimizer
