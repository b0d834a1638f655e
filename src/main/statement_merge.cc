/*
 * Carries out a stand-alone MERGE by looking up each element of the pattern, then either applying
 * the ON MATCH assignments to it or inserting a new one with the ON CREATE assignments.
 * StatementWrites, shared through MergeRun, evaluates expressions, performs the writes and keeps
 * which row each node name stands for. Nodes are merged before relationships, since merge_rel
 * needs the rows of both endpoints. Each element is decided by itself, so two nodes can be found
 * while the edge between them is created. An error returns at once, before finish() is reached.
 */
#include "main/statement_merge.h"

#include <algorithm>
#include <utility>

#include "main/database.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/column_position.h"
#include "storage/table/column_value.h"

namespace ruvo::main {
namespace {

// The variable an assignment writes through (n of n.x), empty when none.
std::string_view assigned_variable(const binder::BoundSetItem& item) {
  // Accepts just a property of a plain variable: n.x gives n, while a deeper target such as n.x.y
  // gives an empty view. The view points into `item` and must not outlive it.
  const auto* access = item.target.get_if<parser::expr::PropertyAccess>();
  if (access == nullptr) return {};
  const auto* variable = access->object->get_if<parser::expr::Variable>();
  return variable != nullptr ? std::string_view(variable->name) : std::string_view();
}

bool assigns(const binder::BoundSetItem& item, const binder::CreateNodeSpec& node) {
  return item.is_node && item.table_id == node.table_id && node.variable &&
         assigned_variable(item) == *node.variable;
}

// The is_node test keeps node and edge assignments apart even where table id and variable agree.
bool assigns(const binder::BoundSetItem& item, const binder::CreateRelSpec& rel) {
  return !item.is_node && item.table_id == rel.table_id && rel.variable &&
         assigned_variable(item) == *rel.variable;
}

// State carried through one MERGE. `matched` is set by match_node for a node of the merge's own
// table, not by a matched edge, and serves only to choose the final message.
struct MergeRun {
  StatementWrites& w;
  const binder::BoundMerge& merge;
  bool matched = false;
};

// The element's values as one row under "{variable}.{column}": what an
// assignment reads of the element it changes.
EngineResult<DataChunk> element_row(const std::vector<storage::TableColumn>& columns,
                                    std::vector<Value> values,
                                    const std::optional<std::string>& variable) {
  // Names and values must line up by position, so `values` holds one value per column in column
  // order. For variable n and columns id and age the names are n.id and n.age.
  std::vector<std::string> names;
  for (const storage::TableColumn& column : columns) {
    names.push_back(variable.value_or(std::string()) + "." + column.name);
  }
  processor::Row cells(std::move(values));
  auto built = processor::rows_to_chunk(std::span<const processor::Row>(&cells, 1));
  if (!built.ok()) return engine_error(built.error().to_string());
  return DataChunk(std::move(built->columns), std::move(built->types), 1)
      .with_field_names(std::move(names));
}

// The assignments of `items` that `element` takes, put into the values of a
// new element one after the other: each reads the values the ones before it
// left.
template <typename Spec>
EngineResult<void> assign_new(MergeRun& run, const std::vector<binder::BoundSetItem>& items,
                              const Spec& element, const std::vector<storage::TableColumn>& columns,
                              std::vector<Value>& values) {
  for (const binder::BoundSetItem& item : items) {
    // An assignment for another element is passed over, and so is a column index beyond the
    // values, which keeps the write below in bounds.
    if (!assigns(item, element) || item.column_idx >= values.size()) continue;
    // The row is built anew for each assignment so that it shows earlier ones. Starting from age
    // 1, SET n.age = n.age + 1, n.x = n.age stores 2 in both; one row built before the loop would
    // give x the old 1.
    RUVO_ASSIGN_OR_RETURN(const DataChunk row, element_row(columns, values, element.variable));
    RUVO_ASSIGN_OR_RETURN(values[item.column_idx], run.w.evaluate(item.value, row));
  }
  return {};
}

EngineError conflict(const std::string& table, const TransactionError& e) {
  return EngineError("MERGE of '" + table + "' failed: " + e.to_string());
}

// Matches by primary key alone; other properties in the pattern are not compared. {id: 1, name:
// 'x'} finds the row with id 1 whatever its name. Without a key column, or with a pattern that
// does not give the key, the result is empty and the caller creates a node.
EngineResult<std::optional<uint64_t>> find_node(MergeRun& run, const storage::NodeTable& table,
                                                const binder::CreateNodeSpec& node) {
  const size_t key = table.primary_key_index();
  if (key == storage::NodeTable::kNoPrimaryKey) return std::optional<uint64_t>();
  const std::string& key_name = table.columns()[key].name;
  for (const auto& [name, expression] : node.properties) {
    if (name != key_name) continue;
    RUVO_ASSIGN_OR_RETURN(const Value value, run.w.evaluate(expression));
    // Without a writer the table is asked directly, and no transaction conflict can be reported.
    if (run.w.writer() == nullptr) return table.find_key(value);
    // As the statement reads it; a key another running transaction holds
    // fails (see TableWriter::find_key).
    auto found = run.w.writer()->find_key(table, value);
    if (!found.ok()) return make_unexpected(conflict(table.name(), found.error()));
    return *found;
  }
  return std::optional<uint64_t>();
}

std::vector<Value> node_cells(const storage::NodeTable& table, uint64_t row) {
  std::vector<Value> cells;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const storage::StoredValue cell = table.get_value(row, c);
    // A cell without a stored value becomes a default Value, so the result keeps one entry per
    // column, as element_row needs.
    cells.push_back(cell != nullptr ? *cell : Value());
  }
  return cells;
}

EngineResult<void> match_node(MergeRun& run, storage::NodeTable& table,
                              const binder::CreateNodeSpec& node, uint64_t row) {
  // Binding comes before the early return because a node of another table can still be an endpoint
  // that merge_rel looks up.
  run.w.bind(node.variable, row, node.table_id);
  // ON MATCH assignments and the `matched` flag concern nodes of the merge's own table only.
  if (node.table_id != run.merge.table_id) return {};
  // Each assignment reads the node as the ones before it left it.
  for (const binder::BoundSetItem& item : run.merge.on_match) {
    if (!assigns(item, node)) continue;
    // The cells are read again for each assignment; reading them once before the loop would hide
    // earlier updates.
    RUVO_ASSIGN_OR_RETURN(const DataChunk matched,
                          element_row(table.columns(), node_cells(table, row), node.variable));
    RUVO_ASSIGN_OR_RETURN(Value value, run.w.evaluate(item.value, matched));
    auto updated = run.w.writes().update_node(table, row, item.column_idx, std::move(value));
    if (!updated.ok()) return engine_error("MERGE ON MATCH SET: " + updated.error());
  }
  // Reached without assignments too: finding the node is what counts as a match.
  run.matched = true;
  return {};
}

// The order matters: the pattern's values come first, ON CREATE may overwrite them, fill_serials
// works on the outcome, and insert_node takes the vector over by move, so nothing may use it
// afterwards.
EngineResult<void> create_node(MergeRun& run, storage::NodeTable& table,
                               const binder::CreateNodeSpec& node) {
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, run.w.node_values(table, node.properties));
  if (node.table_id == run.merge.table_id) {
    RUVO_TRY(assign_new(run, run.merge.on_create, node, table.columns(), values));
  }
  RUVO_TRY(run.w.fill_serials(table, values));
  RUVO_TRY(run.w.insert_node(table, node, std::move(values)));
  return {};
}

// Leads to exactly one of match_node and create_node, by whether find_node gave a row. A missing
// storage table is an error; it is not created here.
EngineResult<void> merge_node(MergeRun& run, const binder::CreateNodeSpec& node) {
  auto table = run.w.db().storage().storage_manager().node_table_by_name_mut(node.table_name);
  if (!table) return engine_error("Table '" + node.table_name + "' not found in storage");
  RUVO_ASSIGN_OR_RETURN(const std::optional<uint64_t> row, find_node(run, **table, node));
  if (row) return match_node(run, **table, node, *row);
  return create_node(run, **table, node);
}

// The first live edge from `src` to `dst` that holds every property's
// value, as its column stores it (a value the column refuses matches none).
EngineResult<std::optional<uint64_t>> find_edge(MergeRun& run, const storage::RelTable& table,
                                                const binder::CreateRelSpec& rel, uint64_t src,
                                                uint64_t dst) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  // Column positions and values are worked out once, before the scan, so the expressions are not
  // evaluated again for each edge.
  std::vector<std::pair<size_t, Value>> wanted;
  for (const auto& [name, expression] : rel.properties) {
    const std::optional<size_t> at = processor::column_position(columns, name);
    // A property name without a column is left out of the comparison and does not narrow the
    // search.
    if (!at) continue;
    RUVO_ASSIGN_OR_RETURN(Value value, run.w.evaluate(expression));
    if (!storage::to_column_value(rel.table_name, columns[*at], value).ok()) {
      return std::optional<uint64_t>();
    }
    wanted.emplace_back(*at, std::move(value));
  }
  // Several edges may join the same two nodes; the first that fits is taken. Without properties
  // `wanted` is empty, all_of is true, and the first live edge to dst matches.
  for (const storage::AdjacentEdge& e : table.forward().of(src)) {
    // The adjacency list can still hold edges that are no longer live, so liveness is tested for
    // each.
    if (e.neighbour != dst || !table.is_live(e.edge)) continue;
    const std::vector<Value> stored = table.edge_properties(e.edge);
    if (std::ranges::all_of(wanted, [&](const auto& w) {
          // The length test guards the index: an edge with fewer stored values than the wanted
          // position does not match.
          return w.first < stored.size() && stored[w.first].eq(w.second);
        })) {
      return std::optional<uint64_t>(e.edge);
    }
  }
  return std::optional<uint64_t>();
}

// Unlike match_node it leaves run.matched alone. The properties are read again for each
// assignment, so a later one sees what an earlier one wrote.
EngineResult<void> match_edge(MergeRun& run, storage::RelTable& table,
                              const binder::CreateRelSpec& rel, uint64_t edge) {
  for (const binder::BoundSetItem& item : run.merge.on_match) {
    if (!assigns(item, rel)) continue;
    RUVO_ASSIGN_OR_RETURN(const DataChunk matched,
                          element_row(table.columns(), table.edge_properties(edge), rel.variable));
    RUVO_ASSIGN_OR_RETURN(Value value, run.w.evaluate(item.value, matched));
    auto updated = run.w.writes().update_edge(table, edge, item.column_idx, std::move(value));
    if (!updated.ok()) return engine_error("MERGE ON MATCH SET: " + updated.error());
  }
  return {};
}

// Both endpoints must already have a bound row, found by node name, so this must run after the
// node pass; an unknown name is an error and creates no node.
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
  // Checks the tables of the rows actually bound, before an edge is searched for or inserted.
  RUVO_TRY(StatementWrites::check_endpoints(**table, rel.table_name, src->table_id, dst->table_id));
  // With a writer, the pair of rows is checked before the search, so a conflict ends the MERGE
  // before it can match or create an edge.
  if (const transaction::TableWriter* writer = run.w.writer()) {
    if (auto free = writer->check_edges_between(**table, src->row, dst->row); !free.ok()) {
      return make_unexpected(conflict(rel.table_name, free.error()));
    }
  }
  RUVO_ASSIGN_OR_RETURN(const std::optional<uint64_t> edge,
                        find_edge(run, **table, rel, src->row, dst->row));
  if (edge) return match_edge(run, **table, rel, *edge);
  // Same order as for a new node, but without a serial step: pattern values, then ON CREATE on
  // top, then the insert.
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values,
                        run.w.edge_values((*table)->columns(), rel.properties));
  RUVO_TRY(assign_new(run, run.merge.on_create, rel, (*table)->columns(), values));
  return run.w.insert_edge(**table, src->row, dst->row, std::move(values));
}

}  // namespace

EngineResult<WriteAnswer> execute_merge_statement(Connection& connection,
                                                  const binder::BoundMerge& merge,
                                                  transaction::Transaction* txn) {
  StatementWrites w(connection, txn);
  MergeRun run{w, merge};
  // Two passes make the order of the items irrelevant: an edge listed before one of its nodes
  // still finds it bound. Nodes with an empty table_name are passed over and so are not bound by
  // this pass.
  for (const binder::CreateItem& item : merge.items) {
    if (item.node && !item.node->table_name.empty()) RUVO_TRY(merge_node(run, *item.node));
  }
  for (const binder::CreateItem& item : merge.items) {
    if (item.rel) RUVO_TRY(merge_rel(run, *item.rel));
  }
  // Comes after the last write and before the answer, so a failure here is reported in place of a
  // success message.
  RUVO_TRY(w.finish());
  // One matched node of the merge's table decides the wording, even if other elements were
  // created; the count appears only in the other message.
  std::string message = run.matched ? "Matched existing node in '" + merge.table_name + "'"
                                    : "Created new node in '" + merge.table_name + "' (" +
                                          std::to_string(w.created()) + " element(s) created)";
  // The executor copies the sequences flag into catalog_changed, which makes it save the catalog
  // when a sequence has moved on.
  return WriteAnswer{std::move(message), w.sequences_advanced()};
}

}  // namespace ruvo::main
