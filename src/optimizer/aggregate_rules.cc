/*
 * Moves aggregate calls out of projections into operators of their own, and adds flatten and
 * accumulate operators above the inputs of others. Detection scans a plan from left to right; for
 * a projection that calls an aggregate it collects the calls in an AggregateList, puts variables
 * naming the aggregate's columns in their place, settles where a neighbouring sort goes, and emits
 * the aggregate ahead of the projection. It then does the same in the plans held by the resulting
 * operators. The other two rules walk the operator tree from the children up and change it in
 * place.
 */
#include "optimizer/aggregate_rules.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "function/function_registry.h"
#include "function/utf8_text.h"
#include "optimizer/plan_rewriter.h"
#include "planner/left_spine.h"
#include "planner/projection_planner.h"
#include "planner/query_planner.h"

namespace ruvo::optimizer {

using parser::Expression;
using planner::LogicalOperator;
using planner::Plan;
namespace expr = parser::expr;
namespace lp = planner;

namespace {

// Marks the distinct form of an aggregate in its name: COUNT_DISTINCT is looked up as COUNT.
constexpr std::string_view kDistinct = "_DISTINCT";

// The aggregate's upper-cased name when `e` is an aggregate call.
std::optional<std::string> aggregate_call_name(const Expression& e) {
  const auto* f = e.get_if<expr::FunctionCall>();
  if (f == nullptr) return std::nullopt;
  std::string upper = utf8::to_upper(f->name);
  if (!is_aggregate_name(upper)) return std::nullopt;
  // The name goes out with its distinct suffix still on; only the lookup strips it, so the
  // aggregate list can tell the two forms apart.
  return upper;
}

parser::Box<Expression> replace_box(const parser::Box<Expression>& e, AggregateList& aggregates) {
  return parser::make_box(replace_aggregates(*e, aggregates));
}

std::optional<parser::Box<Expression>> replace_optional(
    const std::optional<parser::Box<Expression>>& e, AggregateList& aggregates) {
  if (!e) return std::nullopt;
  return replace_box(*e, aggregates);
}

// ---- Flatten wrapping, by kind ----

void wrap(LogicalOperator& slot) {
  // The operator is moved out before its slot is overwritten, so the Flatten takes its place and
  // whoever holds the slot needs no change.
  Plan inner;
  inner.push_back(std::move(slot));
  slot = lp::LogicalFlatten{.group_pos = 0, .children = std::move(inner), .cardinality = 0};
}

void wrap_first(Plan& children) {
  if (!children.empty()) wrap(children.front());
}

// Overload resolution picks the case: a plain overload for the exact record type beats this
// template, and the constrained template further down beats it for the types it names. A new
// operator kind therefore stays unwrapped until it gets an overload.
template <typename R>
void wrap_inputs(R&) {}  // kinds whose inputs stay unwrapped
void wrap_inputs(lp::LogicalFilter& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalLimit& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalSkip& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalProjection& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalOrderBy& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalTopK& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalMultiplicityReducer& r) { wrap_first(r.children); }
void wrap_inputs(lp::LogicalAggregate& r) { wrap_first(r.children); }
// Both sides must hold an operator, as the boxes are dereferenced without a check.
void wrap_inputs(lp::LogicalHashJoin& r) {
  wrap(*r.probe_side);
  wrap(*r.build_side);
}
template <typename R>
  requires std::is_same_v<R, lp::LogicalCrossProduct> || std::is_same_v<R, lp::LogicalUnion> ||
           std::is_same_v<R, lp::LogicalSemiJoin> || std::is_same_v<R, lp::LogicalAntiJoin>
void wrap_inputs(R& r) {
  wrap(*r.left);
  wrap(*r.right);
}
// Here each child gets its own Flatten, not just the first.
void wrap_inputs(lp::LogicalAccumulate& r) {
  for (auto& child : r.children) wrap(child);
}

}  // namespace

// Expects an upper-cased name and gives null when no builtin matches. The suffix is stripped as
// often as it occurs, so a name carrying it twice still finds its function.
const AggregateFunction* aggregate_of_name(std::string_view upper_name) {
  while (upper_name.size() >= kDistinct.size() && upper_name.ends_with(kDistinct)) {
    upper_name.remove_suffix(kDistinct.size());
  }
  return builtin_aggregate(upper_name);
}

bool is_aggregate_name(std::string_view upper_name) {
  return aggregate_of_name(upper_name) != nullptr;
}

// Searches the whole expression, including the arguments of ordinary functions. The kinds it
// descends into must match those of replace_aggregates: an aggregate found here but not replaced
// there would stay in the projection. Kinds without a branch count as free of aggregates.
bool contains_aggregate(const Expression& e) {
  auto any = [](const auto& items, auto each) { return std::ranges::any_of(items, each); };
  if (const auto* f = e.get_if<expr::FunctionCall>()) {
    return aggregate_call_name(e).has_value() ||
           any(f->args, [](const Expression& a) { return contains_aggregate(a); });
  }
  if (const auto* a = e.get_if<expr::PropertyAccess>()) return contains_aggregate(*a->object);
  if (const auto* u = e.get_if<expr::UnaryOp>()) return contains_aggregate(*u->operand);
  if (const auto* b = e.get_if<expr::BinaryOp>()) {
    // The fold starts at the leftmost operand and then takes each right operand outwards: for a +
    // b + c it looks at a, b, c. Once one is found, the remaining right operands are not searched.
    return planner::over_left_spine(
        *b, [](const Expression& leftmost) { return contains_aggregate(leftmost); },
        [](bool found, const expr::BinaryOp& op) {
          return found || contains_aggregate(*op.right);
        });
  }
  if (const auto* p = e.get_if<expr::ListPredicate>()) {
    return contains_aggregate(*p->list) || contains_aggregate(*p->predicate);
  }
  if (const auto* l = e.get_if<expr::List>()) {
    return any(l->items, [](const Expression& i) { return contains_aggregate(i); });
  }
  if (const auto* m = e.get_if<expr::Map>()) {
    return any(m->entries, [](const auto& entry) { return contains_aggregate(entry.second); });
  }
  if (const auto* c = e.get_if<expr::Case>()) {
    const auto& ce = c->case_expr;
    return (ce.subject && contains_aggregate(**ce.subject)) ||
           any(ce.alternatives,
               [](const auto& alt) {
                 return contains_aggregate(alt.when) || contains_aggregate(alt.then);
               }) ||
           (ce.else_expr && contains_aggregate(**ce.else_expr));
  }
  return false;
}

// Returns a copy in which each outermost aggregate call is a variable with the name that the
// list's add returned; sum(x) + 1 becomes that variable + 1. The call's arguments go to the list
// unchanged, so an aggregate nested inside them is not replaced.
Expression replace_aggregates(const Expression& e, AggregateList& aggregates) {
  if (auto upper = aggregate_call_name(e)) {
    return expr::Variable{aggregates.add(std::move(*upper), e.as<expr::FunctionCall>().args)};
  }
  if (const auto* f = e.get_if<expr::FunctionCall>()) {
    expr::FunctionCall call{f->name, {}};
    for (const auto& arg : f->args) call.args.push_back(replace_aggregates(arg, aggregates));
    return call;
  }
  if (const auto* a = e.get_if<expr::PropertyAccess>()) {
    return expr::PropertyAccess{replace_box(a->object, aggregates), a->key};
  }
  if (const auto* u = e.get_if<expr::UnaryOp>()) {
    return expr::UnaryOp{u->op, replace_box(u->operand, aggregates)};
  }
  if (const auto* b = e.get_if<expr::BinaryOp>()) {
    // Left before right: the aggregates are listed in written order.
    return planner::over_left_spine(
        *b, [&](const Expression& leftmost) { return replace_aggregates(leftmost, aggregates); },
        [&](Expression left, const expr::BinaryOp& op) {
          return Expression::binary(op.op, std::move(left),
                                    replace_aggregates(*op.right, aggregates));
        });
  }
  if (const auto* l = e.get_if<expr::List>()) {
    expr::List list;
    for (const auto& item : l->items) list.items.push_back(replace_aggregates(item, aggregates));
    return list;
  }
  if (const auto* m = e.get_if<expr::Map>()) {
    expr::Map map;
    for (const auto& [key, value] : m->entries) {
      map.entries.emplace_back(key, replace_aggregates(value, aggregates));
    }
    return map;
  }
  if (const auto* c = e.get_if<expr::Case>()) {
    // Subject, then each when before its then, and the else last, so that the calls reach the list
    // in written order here too.
    parser::CaseExpr out{replace_optional(c->case_expr.subject, aggregates), {}, std::nullopt};
    for (const auto& alt : c->case_expr.alternatives) {
      auto when = replace_aggregates(alt.when, aggregates);
      out.alternatives.push_back({std::move(when), replace_aggregates(alt.then, aggregates)});
    }
    out.else_expr = replace_optional(c->case_expr.else_expr, aggregates);
    return expr::Case{std::move(out)};
  }
  if (const auto* p = e.get_if<expr::ListPredicate>()) {
    auto list = replace_box(p->list, aggregates);
    return expr::ListPredicate{p->quantifier, std::move(list), p->var_name,
                               replace_box(p->predicate, aggregates)};
  }
  // The remaining kinds hold nothing that contains_aggregate would search, so they are copied as
  // they are.
  return e;
}

// Rewrites the keys of the sort of an aggregating projection (`items` as
// written, `grouped` as they read the aggregate's columns) so that a key
// repeating an item reads the item's column. An unnamed item the
// projection hands on under an empty name or computes from several columns
// cannot be read after it: the sort then goes between the aggregate and the
// projection, on the aggregate's columns, which it returns true for (as it
// does when `first`, the sort asked to read them).
bool sort_on_groups(lp::LogicalOrderBy& order, const std::vector<binder::BoundExpression>& items,
                    const std::vector<binder::BoundExpression>& grouped, bool first) {
  const auto names_alias = [&](const Expression& key, size_t i) {
    const auto* name = key.get_if<expr::Variable>();
    return items[i].alias && name != nullptr && name->name == *items[i].alias;
  };
  // The first matching item wins, whether the key names its alias or repeats its expression, so of
  // two equal items the earlier one is used.
  const auto item_of = [&](const Expression& key) -> std::optional<size_t> {
    for (size_t i = 0; i < items.size(); ++i) {
      if (names_alias(key, i) || key == items[i].expression) return i;
    }
    return std::nullopt;
  };
  // The place of the sort is decided over all keys before any is rewritten, because one key that
  // needs the aggregate's columns moves the whole sort and changes how the other keys must read.
  for (const auto& [key, ascending] : order.sort_keys) {
    const auto i = item_of(key);
    first = first || (i && !items[*i].alias &&
                      !planner::read_after_projection(grouped[*i].expression, grouped));
  }
  for (auto& [key, ascending] : order.sort_keys) {
    const auto i = item_of(key);
    // Keys matching no item stay as written, and so does a key that already names an alias when
    // the sort runs after the projection.
    if (!i || (!first && names_alias(key, *i))) continue;
    // For count(*) AS total, the key count(*) becomes total when the sort follows the projection.
    // When the sort goes before it, both count(*) and total become the aggregate's column, since
    // the alias does not exist yet.
    key = first || !items[*i].alias ? grouped[*i].expression : expr::Variable{*items[*i].alias};
  }
  return first;
}

// The projection `op` is when an item calls an aggregate, else null.
lp::LogicalProjection* aggregating(LogicalOperator* op) {
  // Null is accepted, so a peek past the end of the plan can be passed straight in.
  auto* projection = op != nullptr ? op->get_if<lp::LogicalProjection>() : nullptr;
  const auto calls = [](const binder::BoundExpression& item) {
    return contains_aggregate(item.expression);
  };
  return projection != nullptr && std::ranges::any_of(projection->expressions, calls) ? projection
                                                                                      : nullptr;
}

// The sort `op` is when a key calls an aggregate, else null.
lp::LogicalOrderBy* sort_on_aggregate(LogicalOperator* op) {
  auto* order = op != nullptr ? op->get_if<lp::LogicalOrderBy>() : nullptr;
  const auto calls = [](const auto& key) { return contains_aggregate(key.first); };
  return order != nullptr && std::ranges::any_of(order->sort_keys, calls) ? order : nullptr;
}

// The operator itself counts, as does any filter at any depth below it.
bool subtree_has_filter(const LogicalOperator& op) {
  if (op.kind() == planner::LogicalOperatorKind::Filter) return true;
  return std::ranges::any_of(
      op.children(), [](const LogicalOperator* child) { return subtree_has_filter(*child); });
}

namespace {

// Declared ahead because detect_in_children and detect_in_plan call each other.
Plan detect_in_plan(Plan plan);

// The aggregates of the plans an operator holds (a side of a join or a
// cross product, a holder's operators: the plan before a WITH that a later
// MATCH joins with), found as in the statement's own plan.
void detect_in_children(LogicalOperator& op) {
  std::visit(
      [](auto& record) {
        const auto detect = [](auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (std::is_same_v<F, Plan>) {
            field = detect_in_plan(std::move(field));
          } else if constexpr (std::is_same_v<F, planner::OperatorBox>) {
            // An empty box is left alone. A held operator is run through detection as a plan of
            // one, since a projection may come back as an aggregate and a projection, which are
            // then joined into one operator for the box.
            if (field.get() == nullptr) return;
            Plan one;
            one.push_back(std::move(*field));
            *field = planner::as_one_operator(detect_in_plan(std::move(one)));
          } else if constexpr (std::is_same_v<F, std::vector<Plan>>) {
            for (Plan& sub : field) sub = detect_in_plan(std::move(sub));
          }
        };
        // Records that name their child fields are visited through those, others through all their
        // fields; fields of types other than the three above are passed over.
        if constexpr (requires { record.child_fields(); }) {
          std::apply([&](auto&... field) { (detect(field), ...); }, record.child_fields());
        } else {
          std::apply([&](auto&... field) { (detect(field), ...); }, record.fields());
        }
      },
      op.record());
}

Plan detect_in_plan(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    auto* projection = aggregating(pass.peek());
    if (projection == nullptr) {
      pass.keep();
      continue;
    }
    std::vector<Expression> group_by;
    AggregateList aggregates;
    std::vector<binder::BoundExpression> items;
    for (const auto& item : projection->expressions) {
      if (!contains_aggregate(item.expression)) {
        // Items without an aggregate become the grouping keys: for n.city, count(*) the rows are
        // grouped by n.city. If every item has an aggregate, the list stays empty.
        group_by.push_back(item.expression);
        items.push_back(planner::grouped_item(item));
        continue;
      }
      // An item that is nothing but a call reads one column of the aggregate and is marked as not
      // constant; a larger expression around a call keeps the item's own flag.
      if (auto upper = aggregate_call_name(item.expression)) {
        const auto& call = item.expression.as<expr::FunctionCall>();
        items.push_back({.expression = expr::Variable{aggregates.add(std::move(*upper), call.args)},
                         .resolved_type = item.resolved_type,
                         .is_constant = false,
                         .alias = item.alias});
      } else {
        items.push_back({.expression = replace_aggregates(item.expression, aggregates),
                         .resolved_type = item.resolved_type,
                         .is_constant = item.is_constant,
                         .alias = item.alias});
      }
    }
    // Only the children are moved out of the projection. Its expressions are still compared with
    // the sort keys below, so it must not be dropped before that.
    LogicalOperator aggregate =
        planner::LogicalAggregate{.group_by = std::move(group_by),
                                  .aggregates = aggregates.take_calls(),
                                  .children = std::move(projection->children),
                                  .cardinality = projection->cardinality};
    // A sort on an aggregate found before the projection (its rows are not
    // grouped by any key) belongs after the aggregate.
    auto* before = sort_on_aggregate(pass.last_put());
    if (before != nullptr) {
      sort_on_groups(*before, projection->expressions, items, true);
      // After the swap the aggregate sits in the sort's slot and the local holds the sort, which
      // gives the order Aggregate, OrderBy, Projection.
      std::swap(*pass.last_put(), aggregate);
      pass.drop();
      pass.put(std::move(aggregate));
      pass.put(planner::LogicalProjection{.expressions = std::move(items)});
      continue;
    }
    // A sort on an aggregate just before another aggregating projection is
    // that projection's.
    auto* after = pass.peek(1) != nullptr ? pass.peek(1)->get_if<lp::LogicalOrderBy>() : nullptr;
    // The sort's keys are left untouched here. It is kept on the next turn and then found as the
    // last operator put when the following projection is reached.
    if (sort_on_aggregate(pass.peek(1)) != nullptr && aggregating(pass.peek(2)) != nullptr) {
      after = nullptr;
    }
    // Must run before the drop below, as it reads the projection's expressions. It rewrites the
    // keys in place even when the sort stays after the projection.
    const bool sort_first =
        after != nullptr && sort_on_groups(*after, projection->expressions, items, false);
    pass.drop();
    pass.put(std::move(aggregate));
    // With the projection dropped, the sort is next in line and can be taken. Otherwise it stays
    // unread and follows the new projection.
    if (sort_first) pass.put(pass.take());
    pass.put(planner::LogicalProjection{.expressions = std::move(items)});
  }
  Plan out = std::move(pass).finish();
  // Runs over the finished plan, so the new aggregates, which now hold the projections' children,
  // are looked into as well.
  for (LogicalOperator& op : out) detect_in_children(op);
  return out;
}

}  // namespace

Plan aggregate_detection(Plan plan) { return detect_in_plan(std::move(plan)); }

// Children come first, so the Flattens added for this operator are not walked again. No check is
// made for a Flatten already in place: each run adds a layer.
void factorization_rewriting(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) factorization_rewriting(*child, services);
  std::visit([](auto& record) { wrap_inputs(record); }, op.record());
}

// Puts an Accumulate on top of the probe side of a hash join when a filter occurs anywhere in that
// side; joins further down are handled first.
void acc_hash_join(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) acc_hash_join(*child, services);
  auto* join = op.get_if<planner::LogicalHashJoin>();
  if (join == nullptr || !subtree_has_filter(*join->probe_side)) return;
  // Read before the probe side is moved away, so that the Accumulate carries the same estimate as
  // the operator it covers.
  const uint64_t cardinality = join->probe_side->cardinality();
  Plan probe;
  probe.push_back(std::move(*join->probe_side));
  *join->probe_side =
      planner::LogicalAccumulate{.accumulate_type = planner::AccumulateType::Regular,
                                 .children = std::move(probe),
                                 .cardinality = cardinality};
}

}  // namespace ruvo::optimizer
