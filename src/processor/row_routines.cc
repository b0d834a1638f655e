#include "processor/row_routines.h"

#include <numeric>

#include "function/value_order.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"

namespace ruvo::processor {
namespace {

// The rows of `chunk` at `rows` as a chunk of their own (the chunk itself
// when every row is taken in order).
Result<DataChunk, ExecutionError> rows_of(const DataChunk& chunk,
                                          const std::vector<uint64_t>& rows) {
  if (rows.size() == chunk.num_rows()) return chunk;
  if (chunk.num_columns() == 0) {
    return DataChunk({}, {}, rows.size()).with_field_names(chunk.field_names());
  }
  auto taken = gather_rows({chunk}, rows, chunk.field_names());
  if (!taken.ok()) return make_unexpected(ExecutionError::other(taken.error()));
  return std::move(taken).value();
}

// Evaluates `expr` over the rows and writes its values into `results` at
// those rows; gives the evaluated vector's type.
Result<PhysicalType, ExecutionError> evaluate_into(const EvalContext& ctx,
                                                   const parser::Expression& expr,
                                                   const DataChunk& chunk,
                                                   const std::vector<uint64_t>& rows,
                                                   std::vector<Value>& results) {
  RUVO_ASSIGN_OR_RETURN(DataChunk part, rows_of(chunk, rows));
  RUVO_ASSIGN_OR_RETURN(ValueVector values, evaluate_to_vector(ctx, expr, part));
  for (size_t i = 0; i < rows.size(); ++i) results[rows[i]] = cell_or_null(values, i);
  return values.physical_type();
}

bool quantifier_holds(parser::Quantifier quantifier, size_t count, size_t n) {
  switch (quantifier) {
    case parser::Quantifier::Any:
      return count > 0;
    case parser::Quantifier::All:
      // Every element of an empty list holds it: true, as in logic.
      return count == n;
    case parser::Quantifier::None:
      return count == 0;
    case parser::Quantifier::Single:
      return count == 1;
  }
  return false;
}

// The predicate over some elements of a row: the elements' column named
// `var_name`, then the row's columns repeated once per element.
Result<size_t, ExecutionError> count_matches(const EvalContext& ctx,
                                             const parser::Expression& predicate,
                                             const std::string& var_name,
                                             std::span<const Value> elements,
                                             const DataChunk& chunk, uint64_t row) {
  RUVO_ASSIGN_OR_RETURN(TypedArray element_column, values_to_column(elements));
  std::vector<std::shared_ptr<arrow::Array>> columns{element_column.array};
  std::vector<PhysicalType> types{element_column.physical_type};
  std::vector<std::string> names{var_name};
  const std::vector<uint64_t> repeated(elements.size(), row);
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    auto column = take_rows(*chunk.column(c), repeated);
    if (!column.ok()) return make_unexpected(ExecutionError::other(column.error()));
    columns.push_back(std::move(column).value());
    types.push_back(c < chunk.column_types().size() ? chunk.column_types()[c] : PhysicalType::Any);
    names.push_back(c < chunk.field_names().size() ? chunk.field_names()[c] : std::string());
  }
  const DataChunk element_chunk = DataChunk(std::move(columns), std::move(types), elements.size())
                                      .with_field_names(std::move(names));
  RUVO_ASSIGN_OR_RETURN(ValueVector verdicts, evaluate_to_vector(ctx, predicate, element_chunk));
  size_t count = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const Value v = cell_or_null(verdicts, i);
    count += v.kind() == ValueKind::Bool && v.as_bool() ? 1 : 0;
  }
  return count;
}

}  // namespace

EvalResult ExecutorRowRoutines::evaluate_case(const EvalContext& ctx, const parser::CaseExpr& expr,
                                              const DataChunk& chunk) const {
  const uint64_t n = chunk.num_rows();
  std::optional<ValueVector> operand;
  if (expr.subject) {
    RUVO_ASSIGN_OR_RETURN(ValueVector v, evaluate_to_vector(ctx, **expr.subject, chunk));
    operand = std::move(v);
  }
  std::vector<Value> results(n);
  std::vector<uint64_t> pending(n);
  std::iota(pending.begin(), pending.end(), uint64_t{0});
  // The first THEN's type types a CASE no row reaches a branch of; the
  // branches that give rows decide otherwise.
  std::optional<PhysicalType> type;
  std::optional<PhysicalType> given;
  bool mixed = false;
  size_t giving = 0;  // branches that give rows
  const auto note = [&](PhysicalType branch, size_t rows) {
    if (!type) type = branch;
    if (rows == 0) return;
    ++giving;
    if (given && *given != branch) mixed = true;
    given = branch;
  };
  for (const parser::CaseAlternative& alternative : expr.alternatives) {
    if (pending.empty() && type) break;
    std::vector<uint64_t> matched;
    std::vector<uint64_t> rest;
    if (!pending.empty()) {
      RUVO_ASSIGN_OR_RETURN(DataChunk part, rows_of(chunk, pending));
      RUVO_ASSIGN_OR_RETURN(ValueVector when, evaluate_to_vector(ctx, alternative.when, part));
      for (size_t i = 0; i < pending.size(); ++i) {
        const Value w = cell_or_null(when, i);
        bool match;
        if (operand) {
          const Value subject = cell_or_null(*operand, pending[i]);
          match = !subject.is_null() && !w.is_null() && values_match(w, subject);
        } else if (w.is_null() || w.kind() == ValueKind::Bool) {
          match = !w.is_null() && w.as_bool();
        } else {
          // A condition that is no boolean is refused, as in WHERE, where
          // it was read as false.
          return fail("CASE WHEN condition must be boolean, got " +
                      std::string(value_kind_name(w.kind())));
        }
        (match ? matched : rest).push_back(pending[i]);
      }
    }
    RUVO_ASSIGN_OR_RETURN(PhysicalType then_type,
                          evaluate_into(ctx, alternative.then, chunk, matched, results));
    note(then_type, matched.size());
    pending = std::move(rest);
  }
  if (expr.else_expr && !pending.empty()) {
    RUVO_ASSIGN_OR_RETURN(PhysicalType else_type,
                          evaluate_into(ctx, **expr.else_expr, chunk, pending, results));
    note(else_type, pending.size());
  }
  PhysicalType result_type = given.value_or(type.value_or(PhysicalType::Any));
  if (mixed || result_type == PhysicalType::Any) result_type = common_physical_type(results);
  if (giving > 1 && is_nested_type(result_type)) {
    // Nested results of several branches must fit one column: [1] and
    // ['a'] do not, and are refused rather than read as [NULL].
    RUVO_ASSIGN_OR_RETURN(TypedArray fits,
                          values_to_array(results, result_type, static_cast<int64_t>(n)));
    (void)fits;
  }
  auto vector = values_to_vector(results, result_type);
  if (vector.ok() || !mixed) return vector;
  // Branches of different types meet in their common type where the
  // numbers have one; other values no one type holds are refused as such.
  for (const Value& v : results) {
    const PhysicalType other = v.is_null() ? result_type : physical_type_of_value(v.kind());
    if (other == result_type) continue;
    return make_unexpected(ExecutionError::other(
        "CASE results have different types: " + std::string(physical_type_name(result_type)) +
        " and " + std::string(physical_type_name(other))));
  }
  return vector;
}

EvalResult ExecutorRowRoutines::evaluate_list_predicate(const EvalContext& ctx,
                                                        parser::Quantifier quantifier,
                                                        const parser::Expression& list,
                                                        const std::string& var_name,
                                                        const parser::Expression& predicate,
                                                        const DataChunk& chunk) const {
  RUVO_ASSIGN_OR_RETURN(ValueVector lists, evaluate_to_vector(ctx, list, chunk));
  const uint64_t n = chunk.num_rows();
  ValueVector out(PhysicalType::Bool, n);
  for (uint64_t r = 0; r < n; ++r) {
    const Value v = cell_or_null(lists, r);
    bool holds = false;
    if (v.kind() == ValueKind::List) {
      const std::vector<Value>& elements = v.as_list();
      size_t count = 0;
      if (!elements.empty()) {
        auto together = count_matches(ctx, predicate, var_name, elements, chunk, r);
        if (together.ok()) {
          count = *together;
        } else {
          // Elements of kinds no one column holds: one at a time.
          for (const Value& element : elements) {
            RUVO_ASSIGN_OR_RETURN(size_t one, count_matches(ctx, predicate, var_name,
                                                            std::span(&element, 1), chunk, r));
            count += one;
          }
        }
      }
      holds = quantifier_holds(quantifier, count, elements.size());
    }
    if (!out.set_value(r, Value::make_bool(holds)).ok()) {
      return make_unexpected(ExecutionError::other("list predicate result not stored"));
    }
  }
  out.set_size(n);
  return out;
}

}  // namespace ruvo::processor
