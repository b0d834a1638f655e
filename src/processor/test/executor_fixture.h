#pragma once

// Helpers for the executor's tests: an execution context with the built-in
// functions, operator records from query text, and chunks read back as
// text rows.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eval_fixture.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/plan_executor.h"

namespace ruvo::processor::testing {

inline ExecutionContext make_context(bool with_registry = true) {
  return ExecutionContext(with_registry ? std::shared_ptr<const SharedFunctionRegistry>(
                                              SharedFunctionRegistry::with_builtins())
                                        : nullptr,
                          nullptr, nullptr);
}

// The expression of the text; "#name" is a variable of that exact name and
// "#name.key" a property of it (names the query syntax cannot spell).
inline parser::Expression expr_of(std::string_view text) {
  if (!text.starts_with('#')) return parse_expression(text);
  const std::string rest(text.substr(1));
  const size_t dot = rest.find('.', 1);
  if (dot == std::string::npos) return parser::expr::Variable{rest};
  return parser::expr::PropertyAccess{
      parser::make_box(parser::Expression(parser::expr::Variable{rest.substr(0, dot)})),
      rest.substr(dot + 1)};
}

inline planner::LogicalOperator filter_op(std::string_view predicate) {
  planner::LogicalFilter f;
  f.expression = expr_of(predicate);
  return f;
}

// A projection of the items, each "expr" or "expr AS alias".
inline planner::LogicalOperator projection_op(std::vector<std::string> items) {
  planner::LogicalProjection p;
  for (const std::string& item : items) {
    binder::BoundExpression bound;
    const size_t as = item.find(" AS ");
    bound.expression = expr_of(item.substr(0, as));
    if (as != std::string::npos) bound.alias = item.substr(as + 4);
    p.expressions.push_back(std::move(bound));
  }
  return p;
}

inline planner::LogicalOperator limit_op(uint64_t limit, uint64_t offset) {
  planner::LogicalLimit l;
  l.limit = limit;
  l.offset = offset;
  return l;
}

// Sort keys "expr" or "expr DESC".
inline std::vector<planner::SortKey> sort_keys(std::vector<std::string> keys) {
  std::vector<planner::SortKey> out;
  for (const std::string& key : keys) {
    const bool desc = key.ends_with(" DESC");
    out.emplace_back(expr_of(desc ? key.substr(0, key.size() - 5) : key), !desc);
  }
  return out;
}

// Every row of the chunks as "a|b|c" (null cells "null"); with `debug`,
// each cell in its debug print, which shows its kind (null cells "Null").
inline std::vector<std::string> row_texts(const std::vector<DataChunk>& chunks,
                                          bool debug = false) {
  std::vector<std::string> out;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::string row;
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        if (c > 0) row += '|';
        const std::optional<Value> v = chunk.get_value(c, r);
        if (debug) {
          row += v ? v->to_debug_string() : "Null";
        } else if (!v || v->is_null()) {
          row += "null";
        } else {
          v->append_display(row);
        }
      }
      out.push_back(row);
    }
  }
  return out;
}

inline std::vector<uint64_t> chunk_sizes(const std::vector<DataChunk>& chunks) {
  std::vector<uint64_t> out;
  for (const DataChunk& c : chunks) out.push_back(c.num_rows());
  return out;
}

// A chunk of one Int64 column "x" holding first..first+rows-1.
inline DataChunk int_chunk(int64_t first, int64_t rows, std::string name = "x") {
  std::vector<Value> values;
  for (int64_t i = 0; i < rows; ++i) values.push_back(I(first + i));
  return chunk_of({{std::move(name), column_of(values)}});
}

// Runs the plan on `input` (the unit chunk when absent) with the context.
inline ChunksResult run_plan(ExecutionContext& ctx, std::vector<planner::LogicalOperator> plan,
                             std::optional<std::vector<DataChunk>> input = std::nullopt) {
  if (!input) return execute_plan(ctx, plan, true);
  return execute_plan_on(ctx, plan, true, std::move(*input));
}

}  // namespace ruvo::processor::testing
