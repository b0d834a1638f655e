#pragma once

// EvalContext: the services an expression evaluation may call. The operator
// that evaluates builds it and owns it; the evaluator only reads it. Every
// service is optional except the function registry; a call that needs an
// absent service fails with a message naming what is missing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "common/value_vector.h"
#include "function/function_registry.h"
#include "parser/expression.h"
#include "parser/query.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

struct EvalContext;

using EvalResult = Result<ValueVector, ExecutionError>;

// The rows a statement sees: its read version (none: the latest committed
// rows), its own transaction, whose writes it sees, and the commit versions
// of the transactions it counts as committed.
struct ReadView {
  std::optional<uint64_t> read_version;
  std::optional<uint64_t> txn_id;
  std::shared_ptr<const std::map<uint64_t, uint64_t>> snapshot;
};

// Runs an EXISTS subquery for one row of the outer chunk. `outer_row` is a
// one-row chunk with the outer chunk's columns and field names, so that the
// subquery sees the outer row's bindings; the subquery reads the rows the
// outer statement sees (`view`). The result is the subquery's chunks.
class SubqueryExecutor {
 public:
  virtual ~SubqueryExecutor() = default;
  virtual Result<std::vector<DataChunk>, ExecutionError> run(const parser::Query& query,
                                                             const DataChunk& outer_row,
                                                             const ReadView& view) const = 0;
};

// The operation asked of a sequence; the numbers are the callback's codes.
enum class SequenceOp : uint8_t { Current = 0, Next = 1 };

// nextval and currval: the sequence's name and the operation give the value.
using SequenceCallback =
    std::function<Result<int64_t, ExecutionError>(std::string_view name, SequenceOp op)>;

// The row-wise CASE and list-predicate evaluation, which the executor
// provides. Both take the whole chunk and give one slot per row.
class RowRoutines {
 public:
  virtual ~RowRoutines() = default;
  virtual EvalResult evaluate_case(const EvalContext& ctx, const parser::CaseExpr& expr,
                                   const DataChunk& chunk) const = 0;
  // A Bool vector: the quantifier over each row's list of `predicate`
  // evaluated with `var_name` bound to each element.
  virtual EvalResult evaluate_list_predicate(const EvalContext& ctx, parser::Quantifier quantifier,
                                             const parser::Expression& list,
                                             const std::string& var_name,
                                             const parser::Expression& predicate,
                                             const DataChunk& chunk) const = 0;
};

struct EvalContext {
  std::shared_ptr<const SharedFunctionRegistry> function_registry;
  std::shared_ptr<const SubqueryExecutor> subquery_executor;
  // What the statement reads, for its subqueries.
  ReadView read_view;
  std::shared_ptr<const SequenceCallback> sequence_callback;
  std::shared_ptr<const RowRoutines> row_routines;
};

}  // namespace ruvo::processor
