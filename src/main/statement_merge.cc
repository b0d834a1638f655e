#include "main/statement_merge.h"

#include <algorithm>
#include <utility>

#include "main/database.h"
#include "processor/chunk_helpers.h"

namespace ruvo::main {
namespace {

// The variable an assignment writes through (n of n.x), empty when none.
std::string_view assigned_variable(const binder::BoundSetItem& item) {
  const auto* access = item.target.get_if<parser::expr::PropertyAccess>();
  if (access == nullptr) return {};
  const auto* variable = access->object->get_if<parser::expr::Variable>();
  return variable != nullptr ? std::string_view(variable->name) : std::string_view();
}

bool assigns(const binder::BoundSetItem& item, const binder::CreateNodeSpec& node) {
  return item.is_node && item.table_id == node.table_id && node.variable &&
         assigned_variable(item) == *node.variable;
}

struct MergeRun {
  StatementWrites& w;
  const binder::BoundMerge& merge;
  bool matched = false;
};

EngineResult<std::optional<uint64_t>> find_node(MergeRun& run, const storage::NodeTable& table,
                                                const binder::CreateNodeSpec& node) {
  const size_t key = table.primary_key_index();
  if (key == storage::NodeTable::kNoPrimaryKey) return std::optional<uint64_t>();
  const std::string& key_name = table.columns()[key].name;
  for (const auto& [name, expression] : node.properties) {
    if (name != key_name) continue;
    RUVO_ASSIGN_OR_RETURN(const Value value, run.w.evaluate(expression));
    return table.find_key(value);
  }
  return std::optional<uint64_t>();
}

EngineResult<void> match_node(MergeRun& run, storage::NodeTable& table,
                              const binder::CreateNodeSpec& node, uint64_t row) {
  run.w.bind(node.variable, row, node.table_id);
  if (node.table_id != run.merge.table_id) return {};
  // Every assignment reads the node as it was matched, under
  // "{variable}.{column}".
  processor::Row cells;
  std::vector<std::string> names;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const Value* cell = table.get_value(row, c);
    cells.push_back(cell != nullptr ? *cell : Value());
    names.push_back(node.variable.value_or(std::string()) + "." + table.columns()[c].name);
  }
  auto built = processor::rows_to_chunk(std::span<const processor::Row>(&cells, 1));
  if (!built.ok()) return engine_error(built.error().to_string());
  const DataChunk matched =
      DataChunk(std::move(built->columns), std::move(built->types), 1).with_field_names(names);
  for (const binder::BoundSetItem& item : run.merge.on_match) {
    if (!assigns(item, node)) continue;
    RUVO_ASSIGN_OR_RETURN(Value value, run.w.evaluate(item.value, matched));
    auto updated = run.w.writes().update_node(table, row, item.column_idx, std::move(value));
    if (!updated.ok()) return engine_error("MERGE ON MATCH SET: " + updated.error());
  }
  run.matched = true;
  return {};
}

EngineResult<void> create_node(MergeRun& run, storage::NodeTable& table,
                               const binder::CreateNodeSpec& node) {
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, run.w.node_values(table, node.properties));
  if (node.table_id == run.merge.table_id) {
    for (const binder::BoundSetItem& item : run.merge.on_create) {
      if (!assigns(item, node) || item.column_idx >= values.size()) continue;
      RUVO_ASSIGN_OR_RETURN(values[item.column_idx], run.w.evaluate(item.value));
    }
  }
  RUVO_TRY(run.w.fill_serials(table, values));
  RUVO_TRY(run.w.insert_node(table, node, std::move(values)));
  return {};
}

EngineResult<void> merge_node(MergeRun& run, const binder::CreateNodeSpec& node) {
  auto table = run.w.db().storage().storage_manager().node_table_by_name_mut(node.table_name);
  if (!table) return engine_error("Table '" + node.table_name + "' not found in storage");
  RUVO_ASSIGN_OR_RETURN(const std::optional<uint64_t> row, find_node(run, **table, node));
  if (row) return match_node(run, **table, node, *row);
  return create_node(run, **table, node);
}

bool has_edge(const storage::RelTable& table, uint64_t src, uint64_t dst) {
  return std::ranges::any_of(table.forward().of(src), [&](const storage::AdjacentEdge& e) {
    return e.neighbour == dst && table.is_live(e.edge);
  });
}

EngineResult<void> merge_rel(MergeRun& run, const binder::CreateRelSpec& rel) {
  const auto src = run.w.bound(rel.src_node_name);
  if (!src) {
    return engine_error("MERGE relationship '" + rel.table_name + "': source node '" +
                        rel.src_node_name + "' has no row id");
  }
  const auto dst = run.w.bound(rel.dst_node_name);
  if (!dst) {
    return engine_error("MERGE relationship '" + rel.table_name + "': destination node '" +
                        rel.dst_node_name + "' has no row id");
  }
  auto table = run.w.db().storage().storage_manager().rel_table_by_name_mut(rel.table_name);
  if (!table) return engine_error("Rel table '" + rel.table_name + "' not found in storage");
  RUVO_TRY(StatementWrites::check_endpoints(**table, rel.table_name, src->table_id, dst->table_id));
  if (has_edge(**table, src->row, dst->row)) return {};
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values,
                        run.w.edge_values((*table)->columns(), rel.properties));
  return run.w.insert_edge(**table, src->row, dst->row, std::move(values));
}

}  // namespace

EngineResult<WriteAnswer> execute_merge_statement(Connection& connection,
                                                  const binder::BoundMerge& merge,
                                                  transaction::Transaction* txn) {
  StatementWrites w(connection, txn);
  MergeRun run{w, merge};
  for (const binder::CreateItem& item : merge.items) {
    if (item.node && !item.node->table_name.empty()) RUVO_TRY(merge_node(run, *item.node));
  }
  for (const binder::CreateItem& item : merge.items) {
    if (item.rel) RUVO_TRY(merge_rel(run, *item.rel));
  }
  RUVO_TRY(w.finish());
  std::string message = run.matched ? "Matched existing node in '" + merge.table_name + "'"
                                    : "Created new node in '" + merge.table_name + "' (" +
                                          std::to_string(w.created()) + " element(s) created)";
  return WriteAnswer{std::move(message), w.sequences_advanced()};
}

}  // namespace ruvo::main
