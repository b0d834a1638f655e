/*
 * Finds or creates the edges of a relationship pattern between two nodes already bound in each
 * input row, then runs the ON CREATE and ON MATCH assignments on them. The adjacency and columns
 * are copied once before any write; edges created later are kept in a separate list, and each row
 * searches both. Chunks are handled one after another and rewritten in place: ids are gathered per
 * row, the assignments run, and the edge's columns are read back. The planner entry point builds
 * the operation, runs it and then records the resulting edge ids in the context's write set.
 */
#include "processor/operator/write/merge_rel.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "processor/expression/typed_array.h"
#include "processor/operator/column_position.h"
#include "processor/operator/write/merge.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"
#include "processor/operator/write/skip.h"
#include "storage/table/column_value.h"

namespace ruvo::processor {
namespace {

// Formats the names for an error text: a._id and b._id give ["a._id", "b._id"], and no names give
// [].
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i > 0 ? ", \"" : "\"") + names[i] + "\"";
  }
  return out + "]";
}

// Position of the id column of a bound node: for the variable a it looks for "a._id", and the
// first such name wins. The index stays below both the name count and the column count, so the
// result can be used on the chunk directly.
Result<size_t, ExecutionError> bound_node_column(const DataChunk& chunk, const std::string& var) {
  const std::string wanted = var + "._id";
  const std::vector<std::string>& names = chunk.field_names();
  for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
    if (names[i] == wanted) return i;
  }
  return make_unexpected(
      failure("Bound node '" + var +
              "' not found in MERGE input. Available fields: " + quoted_names(names)));
}

// The table as the operation found it: its forward adjacency and columns.
struct StartCopy {
  storage::Adjacency forward;
  std::vector<storage::TableColumn> columns;
};

// True when the edge holds every property of the pattern for input row r. A pattern without
// properties matches any edge it is asked about, so the caller must already have checked both
// ends. The expressions are evaluated again for each candidate edge.
Result<bool, ExecutionError> edge_matches(const MergeRelOp& op, const StartCopy& start,
                                          uint64_t edge, const DataChunk& chunk, uint64_t r) {
  auto table = op.target.storage->rel_table_by_name(op.target.table_name);
  if (!table) return make_unexpected(failure("Rel table '" + op.target.table_name + "' not found"));
  const std::vector<Value> stored = (*table)->edge_properties(edge);
  for (const auto& [name, expression] : op.properties) {
    const auto column = column_position(start.columns, name);
    if (!column) return make_unexpected(failure("Rel column '" + name + "' not found"));
    RUVO_ASSIGN_OR_RETURN(Value value,
                          evaluate_write_value(op.target.evaluation(), expression, chunk, r));
    // Compared as the column stores it; a value it refuses matches nothing.
    if (!storage::to_column_value(op.target.table_name, start.columns[*column], value).ok()) {
      return false;
    }
    // Stored values may be fewer than the columns; a position past their end counts as Null.
    const Value held = *column < stored.size() ? stored[*column] : Value();
    if (!held.eq(value)) return false;
  }
  return true;
}

// An edge from src to dst another running transaction has written
// (appended, changed or deleted) fails the statement: whether the pattern
// exists hangs on that transaction's outcome, and the first writer wins.
Result<void, ExecutionError> check_held_edges(const MergeRelOp& op, uint64_t src, uint64_t dst) {
  // Without a writer there is nothing to ask, and the check passes.
  if (op.target.writer == nullptr) return {};
  auto table = op.target.storage->rel_table_by_name(op.target.table_name);
  if (!table) return make_unexpected(failure("Rel table '" + op.target.table_name + "' not found"));
  if (auto free = op.target.writer->check_edges_between(**table, src, dst); !free.ok()) {
    return make_unexpected(
        failure("MERGE of '" + op.target.table_name + "' failed: " + free.error().to_string()));
  }
  return {};
}

// An edge the operation created, between the rows it joins.
struct MadeEdge {
  uint64_t src;
  uint64_t dst;
  uint64_t edge;
};

// Adds one edge and returns its id. Values are laid out in the column order of the start copy, and
// columns that no property names stay Null.
Result<uint64_t, ExecutionError> create_edge(const MergeRelOp& op, const StartCopy& start,
                                             uint64_t src, uint64_t dst, const DataChunk& chunk,
                                             uint64_t r, RowWrites& writes) {
  std::vector<Value> values(start.columns.size());
  for (const auto& [name, expression] : op.properties) {
    const auto column = column_position(start.columns, name);
    if (!column) continue;
    RUVO_ASSIGN_OR_RETURN(values[*column],
                          evaluate_write_value(op.target.evaluation(), expression, chunk, r));
  }
  auto table = op.target.storage->rel_table_by_name_mut(op.target.table_name);
  if (!table) return make_unexpected(failure("Rel table '" + op.target.table_name + "' not found"));
  std::vector<storage::NewEdge> edge;
  edge.push_back(storage::NewEdge{src, dst, std::move(values)});
  auto first = writes.insert_edges(**table, std::move(edge));
  if (!first.ok()) return make_unexpected(failure("MERGE CREATE edge failed: " + first.error()));
  // The insert takes a list and returns the id of its first edge; with a list of one, that is the
  // new edge's id.
  return *first;
}

// Applies the assignments in order to the given edges. The ids and positions run in parallel:
// ids[i] is the edge merged by the row at at[i]. The input is built once, before the first
// assignment, and handed to each of them.
Result<void, ExecutionError> run_edge_sets(const std::vector<SetOp>& sets,
                                           const std::vector<DataChunk>& rows,
                                           const std::vector<uint64_t>& ids,
                                           const std::vector<RowPosition>& at,
                                           const std::string& edge_var) {
  if (sets.empty() || ids.empty()) return {};
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> input,
                        ids_with_input_rows(rows, ids, at, edge_var + "._id"));
  for (const SetOp& set : sets) RUVO_TRY(apply_set(set, input));
  return {};
}

}  // namespace

ChunksResult execute_merge_rel(const MergeRelOp& op, std::vector<DataChunk> input) {
  // Also true for no chunks at all. The input then goes back without an edge id column, and
  // neither the table nor the bound nodes are looked up, so a missing one raises no error here.
  if (std::all_of(input.begin(), input.end(),
                  [](const DataChunk& c) { return c.num_rows() == 0; })) {
    return input;
  }
  StartCopy start;
  {
    auto table = op.target.storage->rel_table_by_name(op.target.table_name);
    if (!table) {
      return make_unexpected(failure("Rel table '" + op.target.table_name + "' not found"));
    }
    start.forward = (*table)->forward();
    start.columns = (*table)->columns();
  }
  // The edges this operation created, found by the rows after the one that
  // created each.
  std::vector<MadeEdge> made;
  // An empty chunk beside filled ones still passes through the loop, so it must have both id
  // columns and gains the edge columns like the others.
  for (DataChunk& chunk : input) {
    RUVO_ASSIGN_OR_RETURN(const size_t src_column, bound_node_column(chunk, op.src_node_var));
    RUVO_ASSIGN_OR_RETURN(const size_t dst_column, bound_node_column(chunk, op.dst_node_var));
    // One row per merged edge: a pattern that matches several parallel
    // edges merges each of them.
    std::vector<Value> edge_ids;
    // The input row behind each output row, in step with edge_ids: every push to one goes with a
    // push to the other. If row 1 of three rows matches two edges and the others one each, this
    // becomes 0, 1, 1, 2.
    std::vector<uint64_t> out_rows;
    std::vector<uint64_t> matched;
    std::vector<uint64_t> created;
    std::vector<RowPosition> matched_rows;
    std::vector<RowPosition> created_rows;
    {
      // Shared by all creations of this chunk; its block closes before the assignments run.
      RowWrites writes(op.target);
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        const std::optional<int64_t> src = chunk.get_i64(src_column, r);
        const std::optional<int64_t> dst = chunk.get_i64(dst_column, r);
        // A row lacking a usable id at either end is kept with a Null edge id and neither matches
        // nor creates. Negative ids must stop here, because the casts below would turn -1 into
        // 18446744073709551615.
        if (!src || !dst || *src < 0 || *dst < 0) {
          out_rows.push_back(r);
          edge_ids.emplace_back();
          continue;
        }
        RUVO_TRY(check_held_edges(op, static_cast<uint64_t>(*src), static_cast<uint64_t>(*dst)));
        bool found = false;
        const auto match = [&](uint64_t edge) -> Result<void, ExecutionError> {
          RUVO_ASSIGN_OR_RETURN(const bool same, edge_matches(op, start, edge, chunk, r));
          if (!same) return {};
          found = true;
          matched.push_back(edge);
          // The position is the output row about to be pushed, so it must be taken before out_rows
          // grows. The chunk part is 0 because the assignments get a list holding just this chunk.
          matched_rows.emplace_back(0, out_rows.size());
          out_rows.push_back(r);
          edge_ids.push_back(Value::make_int64(static_cast<int64_t>(edge)));
          return {};
        };
        // Only edges leaving src are searched, so the direction counts: an edge from dst to src
        // does not match.
        for (const storage::AdjacentEdge& e : start.forward.of(static_cast<uint64_t>(*src))) {
          if (e.neighbour == static_cast<uint64_t>(*dst)) RUVO_TRY(match(e.edge));
        }
        // The start copy was taken before the first creation and does not follow later ones, so
        // edges from earlier rows and chunks are found only here. With no stored edge, two rows
        // joining 1 to 2 with equal properties make one edge: the first row creates it and the
        // second matches it.
        for (const MadeEdge& e : made) {
          if (e.src == static_cast<uint64_t>(*src) && e.dst == static_cast<uint64_t>(*dst)) {
            RUVO_TRY(match(e.edge));
          }
        }
        if (!found) {
          RUVO_ASSIGN_OR_RETURN(const uint64_t edge,
                                create_edge(op, start, static_cast<uint64_t>(*src),
                                            static_cast<uint64_t>(*dst), chunk, r, writes));
          made.push_back({static_cast<uint64_t>(*src), static_cast<uint64_t>(*dst), edge});
          created.push_back(edge);
          created_rows.emplace_back(0, out_rows.size());
          out_rows.push_back(r);
          edge_ids.push_back(Value::make_int64(static_cast<int64_t>(edge)));
        }
      }
    }
    // Each input row adds at least one output row, so equal counts mean exactly one each, in the
    // original order, and the chunk can stay as it is. Otherwise rows are repeated to line up with
    // edge_ids.
    if (out_rows.size() != chunk.num_rows()) {
      RUVO_ASSIGN_OR_RETURN(chunk, chunk_rows(chunk, out_rows));
    }
    auto column =
        values_to_array(edge_ids, PhysicalType::Int64, static_cast<int64_t>(chunk.num_rows()));
    if (!column.ok()) return make_unexpected(failure(column.error().to_string()));
    chunk = with_column(std::move(chunk), std::move(column->array), PhysicalType::Int64,
                        op.edge_var + "._id");
    // The assignments see the row that merged each edge.
    const std::vector<DataChunk> rows{chunk};
    // ON CREATE first: an edge created by one row and matched by a later one
    // takes its assignments in row order.
    RUVO_TRY(run_edge_sets(op.on_create, rows, created, created_rows, op.edge_var));
    RUVO_TRY(run_edge_sets(op.on_match, rows, matched, matched_rows, op.edge_var));
    // Without a variable the chunk keeps just the id column, named "._id", and no edge columns are
    // added.
    if (op.edge_var.empty()) continue;
    // The merged edges' columns after the assignments, for what follows.
    std::vector<uint64_t> ids(chunk.num_rows(), std::numeric_limits<uint64_t>::max());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      if (!edge_ids[r].is_null()) ids[r] = static_cast<uint64_t>(edge_ids[r].as_int64());
    }
    auto table = op.target.storage->rel_table_by_name(op.target.table_name);
    if (!table) {
      return make_unexpected(failure("Rel table '" + op.target.table_name + "' not found"));
    }
    auto image = read_rows_chunk((*table)->columns(), ids, rel_value_reader(**table));
    if (!image.ok()) return make_unexpected(failure(image.error()));
    chunk = with_variable_columns(chunk, *image, op.edge_var);
  }
  return input;
}

ChunksResult run_merge_rel(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalMergeRel>();
  // The fields are filled by position. Several neighbours share a type, the three names and the
  // two assignment lists, so a swapped pair would still compile.
  const MergeRelOp op{WriteTarget::of(run.context, p.rel_table_name, p.rel_table_id),
                      p.edge_var,
                      p.src_node_var,
                      p.dst_node_var,
                      p.properties,
                      merge_set_ops(run.context, p.on_match),
                      merge_set_ops(run.context, p.on_create)};
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> out, execute_merge_rel(op, std::move(input)));
  // The edges merged, under the relationship table (the node id columns the
  // chunks carry belong to other tables).
  const std::string edge_field = p.edge_var + "._id";
  for (const DataChunk& chunk : out) {
    const auto& names = chunk.field_names();
    const auto at = std::find(names.begin(), names.end(), edge_field);
    // Chunks returned early because the input had no rows have gained no such column.
    if (at == names.end()) continue;
    const size_t column = static_cast<size_t>(at - names.begin());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // Matched edges are recorded as well as created ones, and an edge merged by several rows is
      // added once per row. Null ids are skipped.
      if (const auto id = chunk.get_i64(column, r)) {
        run.context.write_set.emplace_back(p.rel_table_id, static_cast<uint64_t>(*id));
      }
    }
  }
  return out;
}

}  // namespace ruvo::processor
