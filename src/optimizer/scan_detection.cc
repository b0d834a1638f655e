#include "optimizer/scan_detection.h"

#include <limits>

#include "catalog/case_mapping.h"

namespace ruvo::optimizer {

using parser::BinaryOperator;
using parser::Expression;
using parser::Literal;
using planner::LogicalOperator;
using planner::Plan;
namespace expr = parser::expr;

namespace {

// "v.p" of a property access directly on a variable.
std::optional<std::string> variable_property(const Expression& e) {
  const auto* access = e.get_if<expr::PropertyAccess>();
  if (access == nullptr) return std::nullopt;
  const auto* var = access->object->get_if<expr::Variable>();
  if (var == nullptr) return std::nullopt;
  return var->name + "." + access->key;
}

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

std::optional<KeyRange> comparison_range(const expr::BinaryOp& b) {
  const std::optional<BinaryOperator> flipped = mirrored(b.op);
  if (!flipped) return std::nullopt;
  std::optional<std::string> column = variable_property(*b.left);
  std::optional<Value> x;
  BinaryOperator op = b.op;
  if (column) {
    x = constant_value(*b.right);
  } else if ((column = variable_property(*b.right))) {
    x = constant_value(*b.left);
    op = *flipped;
  }
  if (!column || !x) return std::nullopt;
  KeyRange r{.column = std::move(*column)};
  switch (op) {
    case BinaryOperator::Equal:
      r.lower = *x;
      r.upper = std::move(x);
      break;
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
      r.upper = std::move(x);
      r.upper_inclusive = op == BinaryOperator::LessThanOrEqual;
      break;
    default:
      r.lower = std::move(x);
      r.lower_inclusive = op == BinaryOperator::GreaterThanOrEqual;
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
  if (access == nullptr || access->object->get_if<expr::Variable>() == nullptr ||
      list == nullptr) {
    return std::nullopt;
  }
  std::vector<double> vector;
  vector.reserve(list->items.size());
  for (const Expression& item : list->items) {
    const auto* c = item.get_if<expr::Constant>();
    if (c == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&c->literal.value)) {
      vector.push_back(static_cast<double>(*i));
    } else if (const auto* d = std::get_if<double>(&c->literal.value)) {
      vector.push_back(*d);
    } else {
      return std::nullopt;
    }
  }
  return std::pair{access->key, std::move(vector)};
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
  if ((first.lower && second.lower) || (first.upper && second.upper)) return std::nullopt;
  const KeyRange& low = first.lower ? first : second;
  const KeyRange& high = first.upper ? first : second;
  return KeyRange{.lower = low.lower,
                  .upper = high.upper,
                  .column = first.column,
                  .lower_inclusive = low.lower_inclusive,
                  .upper_inclusive = high.upper_inclusive};
}

Plan vector_similarity_detection(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t j = 0; j < n; ++j) {
    const auto* scan = plan[j].get_if<planner::LogicalScanNode>();
    const auto* order = j + 3 < n ? plan[j + 1].get_if<planner::LogicalOrderBy>() : nullptr;
    const auto* limit = j + 3 < n ? plan[j + 3].get_if<planner::LogicalLimit>() : nullptr;
    std::optional<std::pair<std::string, std::vector<double>>> shape;
    if (scan != nullptr && order != nullptr && limit != nullptr &&
        plan[j + 2].kind() == planner::LogicalOperatorKind::Projection) {
      shape = similarity_shape(*scan, *order);
    }
    if (!shape) {
      out.push_back(plan[j]);
      continue;
    }
    const uint64_t wanted = saturating_add(limit->limit, limit->offset);
    out.push_back(planner::LogicalVectorSimilarityScan{
        .table_name = scan->table_name,
        .column_name = std::move(shape->first),
        .query_vector = std::move(shape->second),
        .top_k = wanted == 0 ? 1 : wanted,
        .alias = scan->alias,
        .cardinality = scan->cardinality == 0 ? 1 : scan->cardinality});
    out.push_back(planner::LogicalFilter{.expression = *scan->predicate});
  }
  return out;
}

Plan art_range_scan_detection(const Plan& plan, const RuleServices& services) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t j = 0; j < n; ++j) {
    const auto* scan = plan[j].get_if<planner::LogicalScanNode>();
    const auto* filter = j + 1 < n ? plan[j + 1].get_if<planner::LogicalFilter>() : nullptr;
    std::optional<KeyRange> range;
    if (scan != nullptr && filter != nullptr && !scan->predicate && scan->alias &&
        !scan->fts_query && services.catalog) {
      const auto key = services.catalog->range_keys.find(scan->table_id);
      if (key != services.catalog->range_keys.end()) {
        range = extract_key_range(filter->expression);
        if (range && range->column != *scan->alias + "." + key->second) range.reset();
      }
    }
    if (!range) {
      out.push_back(plan[j]);
      continue;
    }
    out.push_back(planner::LogicalArtIndexRangeScan{
        .table_name = scan->table_name,
        .table_id = scan->table_id,
        .alias = scan->alias,
        .lower_bound = std::move(range->lower),
        .upper_bound = std::move(range->upper),
        .lower_inclusive = range->lower_inclusive,
        .upper_inclusive = range->upper_inclusive,
        .cardinality = scan->cardinality == 0 ? 1 : scan->cardinality});
    ++j;  // the filter is consumed
  }
  return out;
}

}  // namespace ruvo::optimizer
