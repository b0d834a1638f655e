/*
 * Turns a run's plan node into one positional row of constants, inserts it straight into the node
 * table and answers with a one-cell text chunk. Table lookup, evaluation context and every
 * property expression are settled before the insert, so a failure in any of them leaves the table
 * untouched.
 */
#include "processor/operator/write/create_dml.h"

#include <optional>
#include <utility>

#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_value.h"

namespace ruvo::processor {
namespace {}  // namespace

ChunksResult message_chunks(const std::string& text) {
  const Value value = Value::make_string(text);
  auto array = values_to_array(std::span<const Value>(&value, 1), PhysicalType::String, 1);
  if (!array.ok()) return make_unexpected(failure(array.error().to_string()));
  std::vector<DataChunk> out;
  out.push_back(
      DataChunk({std::move(array->array)}, {PhysicalType::String}, 1).with_field_names({"result"}));
  return out;
}

ChunksResult run_create_dml(const OperatorRun& run, std::vector<DataChunk>) {
  const auto& p = run.op.as<planner::LogicalCreateDml>();
  if (!run.context.storage) return make_unexpected(failure("CREATE DML requires a table catalog"));
  auto table = run.context.storage->node_table_by_name_mut(p.table_name);
  if (!table) return make_unexpected(failure("Table '" + p.table_name + "' not found"));
  const std::vector<storage::TableColumn>& columns = (*table)->columns();
  // Slots follow table column order: with columns id and name, setting only name to 'a' gives
  // {Null, 'a'}.
  std::vector<Value> values(columns.size());
  const std::optional<EvalContext> eval = run.context.eval_context();
  if (!eval) return make_unexpected(failure("CREATE DML requires a function registry"));
  for (const auto& [name, expression] : p.properties) {
    std::optional<size_t> at;
    for (size_t c = 0; c < columns.size() && !at; ++c) {
      if (columns[c].name == name) at = c;
    }
    // Skipping comes before evaluation, so an expression under an unknown name is never run and
    // cannot fail the call.
    if (!at) continue;
    RUVO_ASSIGN_OR_RETURN(values[*at], evaluate_write_constant(*eval, expression));
  }
  // The result is checked only for failure; the answer does not carry it.
  auto row = (*table)->insert(std::move(values), false, 0);
  if (!row.ok()) return make_unexpected(failure("storage: " + row.error().to_string()));
  return message_chunks("Created node in '" + p.table_name + "'");
}

}  // namespace ruvo::processor
