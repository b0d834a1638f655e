#include "processor/operator/projection/projection_family.h"

#include <algorithm>

#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/operator/order/order_by.h"
#include "processor/operator/projection/predicate_mask.h"
#include "processor/plan_executor.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::ExpressionKind;
using planner::LogicalOperatorKind;

// The items a projection always evaluates: every kind but variables,
// stars, lambdas and property accesses of a variable (a property of any
// other value, a map literal say, is no input column).
bool always_evaluated(const parser::Expression& expr) {
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    return access->object->kind() != ExpressionKind::Variable;
  }
  switch (expr.kind()) {
    case ExpressionKind::Variable:
    case ExpressionKind::Star:
    case ExpressionKind::Lambda:
      return false;
    default:
      return true;
  }
}

std::vector<DataChunk> select_columns(const std::vector<size_t>& positions,
                                      const std::vector<DataChunk>& input) {
  std::vector<DataChunk> out;
  if (input.empty()) {
    out.push_back(empty_chunk());
    return out;
  }
  for (const DataChunk& chunk : input) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t p : positions) {
      if (p < chunk.num_columns()) columns.push_back(chunk.column(p));
      if (p < chunk.column_types().size()) types.push_back(chunk.column_types()[p]);
      if (p < chunk.field_names().size()) names.push_back(chunk.field_names()[p]);
    }
    const uint64_t rows =
        columns.empty() ? chunk.num_rows() : static_cast<uint64_t>(columns.front()->length());
    out.push_back(
        DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names)));
  }
  return out;
}

std::vector<std::string> projection_column_names(
    const std::vector<binder::BoundExpression>& expressions) {
  std::vector<std::string> names;
  names.reserve(expressions.size());
  for (const auto& item : expressions) {
    names.push_back(projection_column_name(item.alias, item.expression));
  }
  return names;
}

// The "{var}.{col}" columns of a variable item that is spread over them
// (a node or relationship: it has "{var}._id"); none for any other item.
std::vector<size_t> spread_columns(const parser::Expression& e,
                                   const std::vector<std::string>& field_names) {
  const auto* var = e.get_if<pe::Variable>();
  if (var == nullptr) return {};
  const std::string prefix = var->name + ".";
  if (std::ranges::find(field_names, prefix + "_id") == field_names.end()) return {};
  std::vector<size_t> out;
  for (size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i].starts_with(prefix)) out.push_back(i);
  }
  return out;
}

ChunksResult evaluate_projection(const planner::LogicalProjection& projection,
                                 std::vector<DataChunk> input, OperatorContext& context) {
  const std::optional<EvalContext> ctx = context.eval_context();
  if (!ctx) {
    return make_unexpected(
        ExecutionError::other("No function registry available for expression projection"));
  }
  const std::vector<std::string> item_names = projection_column_names(projection.expressions);
  std::vector<DataChunk> out;
  out.reserve(input.size());
  for (const DataChunk& chunk : input) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t i = 0; i < projection.expressions.size(); ++i) {
      const parser::Expression& e = projection.expressions[i].expression;
      // A node or relationship is handed on as its columns, renamed after
      // the item.
      if (std::vector<size_t> spread = spread_columns(e, chunk.field_names()); !spread.empty()) {
        const std::string& var = e.as<pe::Variable>().name;
        for (const size_t p : spread) {
          columns.push_back(chunk.column(p));
          types.push_back(chunk.column_types()[p]);
          names.push_back(item_names[i] + chunk.field_names()[p].substr(var.size()));
        }
        continue;
      }
      RUVO_ASSIGN_OR_RETURN(TypedArray column, evaluate(*ctx, e, chunk));
      columns.push_back(std::move(column.array));
      types.push_back(column.physical_type);
      names.push_back(item_names[i]);
    }
    out.push_back(DataChunk(std::move(columns), std::move(types)).with_field_names(names));
  }
  return out;
}

std::optional<uint64_t> decimal_variable(const parser::Expression& expr) {
  const auto* var = expr.get_if<pe::Variable>();
  return var ? detail::column_position(var->name) : std::nullopt;
}

}  // namespace

std::string projection_column_name(const std::optional<std::string>& alias,
                                   const parser::Expression& expr) {
  if (alias) return *alias;
  if (const auto* var = expr.get_if<pe::Variable>()) return var->name;
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    if (const auto* object = access->object->get_if<pe::Variable>()) {
      return object->name + "." + access->key;
    }
    return access->key;
  }
  return "";
}

std::optional<std::vector<size_t>> resolve_expression_columns(
    const parser::Expression& expr, const std::vector<std::string>& field_names) {
  if (const auto* var = expr.get_if<pe::Variable>()) {
    if (auto position = detail::column_position(var->name)) {
      return std::vector<size_t>{static_cast<size_t>(*position)};
    }
    if (field_names.empty()) return std::nullopt;
    // A node that also has a column of its own name (the end of a
    // variable-length traversal holds its id there) is still its
    // "{var}.{col}" columns, so that a WITH hands on its properties.
    if (std::vector<size_t> spread = spread_columns(expr, field_names); !spread.empty()) {
      return spread;
    }
    for (size_t i = 0; i < field_names.size(); ++i) {
      if (field_names[i] == var->name) return std::vector<size_t>{i};
    }
    const std::string prefix = var->name + ".";
    std::vector<size_t> positions;
    for (size_t i = 0; i < field_names.size(); ++i) {
      if (field_names[i].starts_with(prefix)) positions.push_back(i);
    }
    if (positions.empty()) return std::nullopt;
    return positions;
  }
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    const auto* object = access->object->get_if<pe::Variable>();
    const std::string key = object ? object->name + "." + access->key : access->key;
    for (size_t i = 0; i < field_names.size(); ++i) {
      if (field_names[i] == key || field_names[i] == access->key) return std::vector<size_t>{i};
    }
    if (auto position = decimal_variable(*access->object)) {
      return std::vector<size_t>{static_cast<size_t>(*position)};
    }
  }
  return std::nullopt;
}

bool needs_property_evaluation(const std::vector<binder::BoundExpression>& expressions,
                               const std::vector<std::string>& field_names) {
  if (field_names.empty()) return false;
  for (const auto& item : expressions) {
    const auto* access = item.expression.get_if<pe::PropertyAccess>();
    if (access == nullptr) continue;
    const auto* object = access->object->get_if<pe::Variable>();
    if (object == nullptr || resolve_expression_columns(item.expression, field_names)) continue;
    for (const std::string& name : field_names) {
      if (name == object->name) return true;
    }
  }
  return false;
}

ChunksResult execute_filter(const planner::LogicalFilter& filter, std::vector<DataChunk> input,
                            OperatorContext& context) {
  const std::optional<EvalContext> ctx = context.eval_context();
  std::vector<DataChunk> out;
  out.reserve(input.size());
  for (DataChunk& chunk : input) {
    RUVO_ASSIGN_OR_RETURN(std::vector<bool> mask,
                          evaluate_predicate_mask(filter.expression, chunk, ctx ? &*ctx : nullptr));
    std::vector<uint64_t> kept;
    kept.reserve(static_cast<size_t>(std::count(mask.begin(), mask.end(), true)));
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) kept.push_back(i);
    }
    if (kept.size() == chunk.num_rows() && !kept.empty()) {
      out.push_back(std::move(chunk));
      continue;
    }
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& column : chunk.columns()) {
      if (kept.empty()) {
        columns.push_back(column->Slice(0, 0));
        continue;
      }
      auto taken = take_rows(*column, kept);
      if (!taken.ok()) return make_unexpected(ExecutionError::other(taken.error()));
      columns.push_back(std::move(taken).value());
    }
    out.push_back(DataChunk(std::move(columns), chunk.column_types(), kept.size())
                      .with_field_names(chunk.field_names()));
  }
  return out;
}

ChunksResult execute_projection(const planner::LogicalProjection& projection,
                                std::vector<DataChunk> input, OperatorContext& context) {
  if (!projection.children.empty()) {
    RUVO_ASSIGN_OR_RETURN(input,
                          execute_plan(context.execution_context, projection.children, false));
  }
  const auto& items = projection.expressions;
  if (items.empty()) return input;
  bool select = true;
  for (const auto& item : items) select = select && !always_evaluated(item.expression);
  std::vector<size_t> positions;
  // The name of each selected column: the item's own, or for a variable
  // spread over "{var}.{col}" columns, "{name}.{col}", so that `WITH n AS m`
  // hands on m's properties as "m.{col}".
  std::vector<std::string> selected_names;
  if (select && !input.empty()) {
    const std::vector<std::string>& names = input.front().field_names();
    if (needs_property_evaluation(items, names)) {
      select = false;
    } else {
      for (const auto& item : items) {
        auto resolved = resolve_expression_columns(item.expression, names);
        if (!resolved) {
          positions.clear();
          selected_names.clear();
          break;
        }
        const std::string name = projection_column_name(item.alias, item.expression);
        const auto* var = item.expression.get_if<pe::Variable>();
        for (const size_t p : *resolved) {
          positions.push_back(p);
          const bool spread = var != nullptr && p < names.size() &&
                              names[p].size() > var->name.size() &&
                              names[p].starts_with(var->name + ".");
          selected_names.push_back(spread ? name + names[p].substr(var->name.size()) : name);
        }
      }
    }
  }
  if (!select) return evaluate_projection(projection, std::move(input), context);
  if (positions.empty()) {
    for (size_t i = 0; i < items.size(); ++i) positions.push_back(i);
  }
  std::vector<DataChunk> out = select_columns(positions, input);
  if (selected_names.size() == positions.size()) {
    for (DataChunk& chunk : out) {
      if (chunk.num_columns() == positions.size()) {
        chunk = std::move(chunk).with_field_names(selected_names);
      }
    }
  } else if (positions.size() == items.size()) {
    const std::vector<std::string> names = projection_column_names(items);
    for (DataChunk& chunk : out) {
      if (chunk.num_columns() == items.size()) chunk = std::move(chunk).with_field_names(names);
    }
  }
  return out;
}

ChunksResult execute_projection_family(const planner::LogicalOperator& op,
                                       std::vector<DataChunk> input, OperatorContext& context) {
  switch (op.kind()) {
    case LogicalOperatorKind::Filter:
      return execute_filter(op.as<planner::LogicalFilter>(), std::move(input), context);
    case LogicalOperatorKind::Projection:
      return execute_projection(op.as<planner::LogicalProjection>(), std::move(input), context);
    case LogicalOperatorKind::OrderBy:
      return execute_order_by(op.as<planner::LogicalOrderBy>(), std::move(input), context);
    case LogicalOperatorKind::TopK:
      return execute_top_k(op.as<planner::LogicalTopK>(), std::move(input), context);
    case LogicalOperatorKind::Limit:
      return execute_limit(op.as<planner::LogicalLimit>(), std::move(input));
    case LogicalOperatorKind::Flatten:
      return execute_flatten(op.as<planner::LogicalFlatten>(), std::move(input), context);
    case LogicalOperatorKind::Unwind:
      return execute_unwind(op.as<planner::LogicalUnwind>(), std::move(input), context);
    case LogicalOperatorKind::Partitioner:
      return execute_partitioner(op.as<planner::LogicalPartitioner>(), std::move(input), context);
    default:
      return make_unexpected(
          ExecutionError::other("Not a projection/filter operator: " + op.to_debug_string()));
  }
}

}  // namespace ruvo::processor
