/*
 * Runs a table function named in a plan, after finding it in the function registry. The one
 * function carried out here is the vector similarity scan: its arguments are reduced to constants
 * and checked in turn, an index on the named table is chosen, and a request with the caller's
 * reading view goes to execute_vector_similarity_scan. A failed check ends the call with its own
 * message, and the store is looked at only after the arguments have passed.
 */
#include "processor/operator/ddl/table_function_call.h"

#include <utility>

#include "function/value_order.h"
#include "planner/plan_statement.h"
#include "processor/operator/scan/vector_scan.h"

namespace ruvo::processor {
namespace {

// Gives none both for an expression that has no constant value and for a constant of another kind,
// so the callers report the two alike.
std::optional<std::string> string_argument(const parser::Expression& expr) {
  std::optional<Value> value = expression_constant_value(expr);
  if (!value || value->kind() != ValueKind::String) return std::nullopt;
  return value->as_string();
}

// An element of a query vector as a 64-bit float; none for anything but
// Int64, Int32, Double and Float.
std::optional<double> vector_element(const Value& v) {
  const ValueKind kind = v.kind();
  const bool accepted = kind == ValueKind::Int64 || kind == ValueKind::Int32 ||
                        kind == ValueKind::Double || kind == ValueKind::Float;
  return accepted ? numeric_value(v) : std::nullopt;
}

}  // namespace

std::optional<Value> expression_constant_value(const parser::Expression& expr) {
  return planner::expression_to_value(expr);
}

ChunksResult execute_vector_similarity_table_function(const ExecutionContext& context,
                                                      const std::vector<parser::Expression>& args) {
  if (args.size() < 4) {
    return make_unexpected(
        failure("vector_similarity_scan requires 4 arguments: table_name, column_name, "
                "query_vector, top_k"));
  }
  const std::optional<std::string> table = string_argument(args[0]);
  if (!table) {
    return make_unexpected(
        failure("First argument to vector_similarity_scan must be a table name string"));
  }
  if (!string_argument(args[1])) {
    return make_unexpected(
        failure("Second argument to vector_similarity_scan must be a column name string"));
  }
  const std::optional<Value> list = expression_constant_value(args[2]);
  if (!list || list->kind() != ValueKind::List) {
    return make_unexpected(
        failure("Third argument to vector_similarity_scan must be a list of numbers"));
  }
  // One element of another kind fails the whole call; the accepted ones are widened, so an Int64 3
  // enters the query as 3.0.
  std::vector<double> query;
  for (const Value& item : list->as_list()) {
    const std::optional<double> element = vector_element(item);
    if (!element) return make_unexpected(failure("query_vector must be a list of numbers"));
    query.push_back(*element);
  }
  const std::optional<Value> top_k = expression_constant_value(args[3]);
  // Zero and negative counts are refused here, which is what lets the cast to uint64_t below keep
  // the value: a -1 would turn into a huge count.
  if (!top_k || top_k->kind() != ValueKind::Int64 || top_k->as_int64() <= 0) {
    return make_unexpected(
        failure("Fourth argument to vector_similarity_scan must be a positive integer"));
  }
  if (!context.storage) {
    return make_unexpected(failure("No table catalog available for vector_similarity_scan"));
  }
  // Of several indexes on the table, the oldest (lowest id) is searched.
  std::optional<std::string> index_name;
  {
    // chosen_id means nothing until index_name is set, which is why index_name is tested first.
    // With ids 7, 3 and 5 on the table, 7 is taken, 3 replaces it and 5 is passed over, so the
    // order of the walk does not matter.
    uint64_t chosen_id = 0;
    for (const auto& entry : context.storage->vector_indexes()) {
      if (entry.value->table_name != *table) continue;
      if (!index_name || *entry.key < chosen_id) {
        index_name = entry.value->name;
        chosen_id = *entry.key;
      }
    }
  }
  if (!index_name) {
    return make_unexpected(failure("No vector index found on table '" + *table + "'"));
  }
  VectorScanRequest request{std::move(*index_name),
                            std::move(query),
                            *table,
                            static_cast<uint64_t>(top_k->as_int64()),
                            context.storage,
                            {}};
  // The scan gets the version, transaction and snapshot of the surrounding execution. The view
  // starts out with default values, so whatever is not copied here does not reach the scan.
  request.view.read_version = context.read_version;
  request.view.txn_id = context.txn_id;
  request.view.snapshot = context.snapshot;
  request.view.unseen_rows = context.unseen_rows;
  request.view.storage = context.storage;
  return execute_vector_similarity_scan(request);
}

ChunksResult execute_table_function_call(const planner::LogicalTableFunctionCall& call,
                                         const ExecutionContext& context) {
  if (!context.function_registry) {
    return make_unexpected(failure("Cannot execute table function '" + call.function_name +
                                   "': no function registry available"));
  }
  const std::optional<TableFunction> function =
      context.function_registry->find_table_function(call.function_name);
  if (!function) {
    return make_unexpected(failure("Table function '" + call.function_name + "' not found"));
  }
  switch (function->kind) {
    case TableFunctionKind::ListTables:
      return make_unexpected(failure("Table function '" + call.function_name +
                                     "' cannot be executed dynamically (no callback)"));
    case TableFunctionKind::ExtensionTable:
      // The name compared is the one the registry holds, not the one written in the call.
      if (function->name == kVectorSimilarityScan) {
        return execute_vector_similarity_table_function(context, call.args);
      }
      return make_unexpected(
          failure("Custom table function '" + function->name + "' has no registered handler"));
  }
  // Reached only by a kind without a case above.
  return make_unexpected(failure("Table function '" + call.function_name + "' not found"));
}

}  // namespace ruvo::processor
