/*
 * Runs the plan operators that filter, reshape or reorder chunks. execute_projection_family picks
 * the executor by operator kind; filtering and projecting are done here, the other kinds are
 * handed on. A filter turns its predicate into a mask and gathers the rows that pass. A projection
 * goes chunk by chunk and tries each item first as a choice of input columns, which are handed on
 * as they are, and evaluates it only if that fails. Both steps rest on field names of the form
 * "{var}.{col}", which tie a variable to its properties from one operator to the next.
 */
#include "processor/operator/projection/projection_family.h"

#include <algorithm>

#include "base/allocation.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/operator/order/order_by.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator_run.h"
#include "processor/spread_fields.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::ExpressionKind;
using planner::LogicalOperatorKind;

// The items a projection always evaluates: every kind but variables,
// stars, lambdas and property accesses of a variable (a property of any
// other value, a map literal say, is no input column).
bool always_evaluated(const parser::Expression& expr) {
  // Handled ahead of the switch because the answer depends on the object: n.age may be an input
  // column, while {a: 1}.a has to be computed.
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

// The "{var}.{col}" columns of a variable item that is spread over them
// (see `spread_fields`); none for any other item.
std::vector<size_t> spread_columns(const parser::Expression& e,
                                   const std::vector<std::string>& field_names) {
  const auto* var = e.get_if<pe::Variable>();
  return var != nullptr ? spread_fields(var->name, field_names) : std::vector<size_t>{};
}

// A projection's column of one chunk: taken from the input by name, or
// evaluated.
struct ProjectedColumn {
  std::shared_ptr<arrow::Array> array;
  PhysicalType type = PhysicalType::Any;
  std::string name;
  // The array is one row, the value of every row.
  bool constant = false;
};

// The item's input columns when the item only names them (a variable,
// spread over its "{var}.{col}" columns or not, or a property column), each
// under the item's output name: a spread variable's "{var}.{col}" becomes
// "{name}.{col}", so that `WITH n AS m` hands on m's properties as
// "m.{col}".
std::optional<std::vector<ProjectedColumn>> selected_columns(const binder::BoundExpression& item,
                                                             const DataChunk& chunk) {
  // None tells project_chunk to evaluate the item instead; it is not an error.
  if (always_evaluated(item.expression)) return std::nullopt;
  const std::vector<std::string>& names = chunk.field_names();
  if (needs_property_evaluation(std::span(&item, 1), names)) return std::nullopt;
  auto resolved = resolve_expression_columns(item.expression, names);
  if (!resolved) return std::nullopt;
  const std::string name = projection_column_name(item.alias, item.expression);
  const auto* var = item.expression.get_if<pe::Variable>();
  std::vector<ProjectedColumn> out;
  for (const size_t p : *resolved) {
    // A decimal name can resolve to a position past the last column. One such position gives up
    // the selection as a whole, so no partial list is returned.
    if (p >= chunk.num_columns()) return std::nullopt;
    // The dot in the prefix keeps n from claiming "name". The test on p is needed because a chunk
    // may have fewer field names than columns.
    const bool spread = var != nullptr && p < names.size() && names[p].size() > var->name.size() &&
                        names[p].starts_with(var->name + ".");
    // For n AS m and the field "n.age", substr(1) leaves ".age" and the output is "m.age". A
    // column that is not spread takes the item's name alone.
    out.push_back({chunk.held_column(p), chunk.column_types()[p],
                   spread ? name + names[p].substr(var->name.size()) : name, chunk.is_constant(p)});
  }
  return out;
}

// The rows of one chunk: each item's columns found by name in the chunk,
// else evaluated against it.
Result<DataChunk, ExecutionError> project_chunk(const planner::LogicalProjection& projection,
                                                const DataChunk& chunk,
                                                const std::optional<EvalContext>& ctx) {
  // These four lists run in parallel, one entry per output column, and each branch below must
  // append to all of them. One item can add several columns, so an index here is not an item
  // index.
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  std::vector<bool> constant;
  for (const auto& item : projection.expressions) {
    // RETURN * over rows no binder named (a procedure's): all their columns.
    if (item.expression.kind() == ExpressionKind::Star) {
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        columns.push_back(chunk.held_column(c));
        types.push_back(chunk.column_types()[c]);
        // Columns beyond the field names get a name from their position, such as "col_2" for the
        // third.
        names.push_back(c < chunk.field_names().size() ? chunk.field_names()[c]
                                                       : "col_" + std::to_string(c));
        constant.push_back(chunk.is_constant(c));
      }
      continue;
    }
    // Selection comes before the context check, so a projection that only picks columns works
    // without a function registry.
    if (auto selected = selected_columns(item, chunk)) {
      for (ProjectedColumn& column : *selected) {
        columns.push_back(std::move(column.array));
        types.push_back(column.type);
        names.push_back(std::move(column.name));
        constant.push_back(column.constant);
      }
      continue;
    }
    if (!ctx) {
      return make_unexpected(
          ExecutionError::other("No function registry available for expression projection"));
    }
    // A literal (a parameter's value among them) is one value the rows
    // share: it is evaluated once, as a one-row constant column.
    const bool shared = item.expression.kind() == ExpressionKind::Constant && chunk.num_rows() > 1;
    // The stand-alone chunk has no columns and one row, which makes the literal evaluate to
    // exactly one value; a literal reads no input, so nothing is lost.
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          evaluate(*ctx, item.expression, shared ? DataChunk({}, {}, 1) : chunk));
    columns.push_back(std::move(column.array));
    types.push_back(column.physical_type);
    names.push_back(projection_column_name(item.alias, item.expression));
    constant.push_back(shared);
  }
  // A constant column's array holds one row whatever the chunk's size, so its length cannot serve
  // as the row count: a literal first item over 1000 rows must still report 1000. The count is
  // taken before the columns are moved away, and the test for empty guards the call to front.
  const uint64_t rows = columns.empty() || constant.front()
                            ? chunk.num_rows()
                            : static_cast<uint64_t>(columns.front()->length());
  return DataChunk(std::move(columns), std::move(types), rows, constant)
      .with_field_names(std::move(names));
}

std::optional<uint64_t> decimal_variable(const parser::Expression& expr) {
  const auto* var = expr.get_if<pe::Variable>();
  return var ? detail::column_position(var->name) : std::nullopt;
}

}  // namespace

// Gives one name per item, in item order. project_chunk can give more columns than this, since it
// expands stars and spread variables against a real chunk.
std::vector<std::string> projection_column_names(
    const std::vector<binder::BoundExpression>& expressions) {
  std::vector<std::string> names;
  names.reserve(expressions.size());
  for (const auto& item : expressions) {
    names.push_back(projection_column_name(item.alias, item.expression));
  }
  return names;
}

// The projection's result when there are no rows: one zero-length column per item, so that the
// output names still reach the consumer. With no input chunk to look at, the columns have Arrow's
// null type and the physical type Any.
DataChunk empty_projection(const planner::LogicalProjection& projection) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (size_t i = 0; i < projection.expressions.size(); ++i) {
    columns.push_back(allocated(arrow::MakeArrayOfNull(arrow::null(), 0)));
    types.push_back(PhysicalType::Any);
  }
  return DataChunk(std::move(columns), std::move(types), 0)
      .with_field_names(projection_column_names(projection.expressions));
}

// An alias wins over everything. Without one, n.age is named "n.age", the very form
// resolve_expression_columns searches for, so a later operator finds the property again. A
// property of something other than a variable keeps only its key, and any other expression has an
// empty name.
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

// Finds the input columns an item merely names, or none if it has to be evaluated. A variable is
// tried as a decimal position, then as a spread variable, then as a field of exactly that name,
// then as a prefix. Positions from decimal names are not checked against the column count, so
// callers must do that, as selected_columns does.
std::optional<std::vector<size_t>> resolve_expression_columns(
    const parser::Expression& expr, const std::vector<std::string>& field_names) {
  if (const auto* var = expr.get_if<pe::Variable>()) {
    if (auto position = detail::column_position(var->name)) {
      return std::vector<size_t>{static_cast<size_t>(*position)};
    }
    // Without field names only decimal positions can be resolved, and those have been dealt with
    // above.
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
    // Reached only when no field has the variable's own name. With the fields "n.id", "nm.id" and
    // "n.age", the variable n gives positions 0 and 2.
    const std::string prefix = var->name + ".";
    std::vector<size_t> positions;
    for (size_t i = 0; i < field_names.size(); ++i) {
      if (field_names[i].starts_with(prefix)) positions.push_back(i);
    }
    if (positions.empty()) return std::nullopt;
    return positions;
  }
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    // Only its own variable's "{var}.{key}" column is the property; an
    // alias named like the key is not.
    if (const auto* object = access->object->get_if<pe::Variable>()) {
      const std::string key = object->name + "." + access->key;
      for (size_t i = 0; i < field_names.size(); ++i) {
        if (field_names[i] == key) return std::vector<size_t>{i};
      }
    }
    // The named column has been tried first, so the position of a decimal variable is only a
    // fallback.
    if (auto position = decimal_variable(*access->object)) {
      return std::vector<size_t>{static_cast<size_t>(*position)};
    }
  }
  return std::nullopt;
}

// True when a property has no column of its own but its variable does, so the value must be
// computed from the variable. For n.age, the fields {"n"} give true, {"n", "n.age"} give false
// because the column is there, and {"m"} give false because there is nothing to read from.
bool needs_property_evaluation(std::span<const binder::BoundExpression> expressions,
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

// Gives one output chunk for each input chunk, in the same order, even where no row passes. An
// error in one chunk ends the whole filter and discards the chunks already done.
ChunksResult execute_filter(const planner::LogicalFilter& filter, std::vector<DataChunk> input,
                            OperatorContext& context) {
  const std::optional<EvalContext> ctx = context.eval_context();
  std::vector<DataChunk> out;
  out.reserve(input.size());
  for (DataChunk& chunk : input) {
    RUVO_ASSIGN_OR_RETURN(std::vector<bool> mask,
                          evaluate_predicate_mask(filter.expression, chunk, ctx ? &*ctx : nullptr));
    std::vector<uint64_t> kept;
    // Counting first lets the list of row indices be filled without growing.
    kept.reserve(static_cast<size_t>(std::count(mask.begin(), mask.end(), true)));
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) kept.push_back(i);
    }
    // When each row passes, the chunk is moved on whole and nothing is copied. A chunk that had no
    // rows also has equal counts, and the second test sends it to the rebuild below.
    if (kept.size() == chunk.num_rows() && !kept.empty()) {
      out.push_back(std::move(chunk));
      continue;
    }
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& column : chunk.columns()) {
      if (kept.empty()) {
        // An empty slice keeps the column's Arrow type, so the chunk still describes its columns
        // when no row is left.
        columns.push_back(column->Slice(0, 0));
        continue;
      }
      auto taken = take_rows(*column, kept);
      if (!taken.ok()) return make_unexpected(ExecutionError::other(taken.error()));
      columns.push_back(std::move(taken).value());
    }
    // No constant flags are passed to the rebuilt chunk, so each column must really hold
    // kept.size() rows.
    out.push_back(DataChunk(std::move(columns), chunk.column_types(), kept.size())
                      .with_field_names(chunk.field_names()));
  }
  return out;
}

ChunksResult execute_projection(const planner::LogicalProjection& projection,
                                std::vector<DataChunk> input, OperatorContext& context) {
  // With children, the projection gets its rows by running them as an inner plan, and the input
  // passed in is replaced.
  if (!projection.children.empty()) {
    RUVO_ASSIGN_OR_RETURN(input, run_inner_plan(context.execution_context, projection.children,
                                                /*top_level=*/false));
  }
  // A projection without items hands its rows on unchanged, including chunks that are empty.
  if (projection.expressions.empty()) return input;
  const std::optional<EvalContext> ctx = context.eval_context();
  std::vector<DataChunk> out;
  out.reserve(input.size());
  for (const DataChunk& chunk : input) {
    // Empty chunks, such as execute_filter leaves when nothing passes, are dropped before any
    // evaluation.
    if (chunk.num_rows() == 0) continue;
    RUVO_ASSIGN_OR_RETURN(DataChunk projected, project_chunk(projection, chunk, ctx));
    out.push_back(std::move(projected));
  }
  // The result thus has at least one chunk: inputs of 0 and 5 rows give one chunk of 5, inputs of
  // 0 and 0 rows give one empty chunk with the output names.
  if (out.empty()) out.push_back(empty_projection(projection));
  return out;
}

// Takes over the input and passes it to the executor for the operator's kind. Each case must pair
// the kind with its own plan type in the cast. A kind outside this family is returned as an error
// that carries the operator's debug text.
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
