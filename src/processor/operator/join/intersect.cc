/*
 * Joins by index lookup after running all the input plans. run_intersect turns each build side
 * into rows plus an index from key to row numbers, then walks the probe chunks once and writes the
 * product of the matches for each key. The key's column is found by name: key_variable takes a
 * variable from the key expressions and intersect_key_column looks for it among the column names.
 * Joined rows are gathered in memory and become a single chunk at the end.
 */
#include "processor/operator/join/intersect.h"

#include <algorithm>

#include "processor/operator/join/join_keys.h"
#include "processor/operator/join/row_key_index.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

// Visits left before right, which fixes both the order of the output columns and which side varies
// fastest. The pointers borrow from the plan.
void collect_build_sides(const planner::LogicalOperator& op,
                         std::vector<const planner::LogicalOperator*>& out) {
  if (const auto* u = op.get_if<planner::LogicalUnion>()) {
    collect_build_sides(*u->left, out);
    collect_build_sides(*u->right, out);
    return;
  }
  out.push_back(&op);
}

// Only the first expression counts, and both a and a.x give "a". Any other shape gives an empty
// name, which intersect_key_column maps to column 0.
std::string key_variable(const std::vector<parser::Expression>& exprs) {
  if (exprs.empty()) return {};
  if (const auto* var = exprs.front().get_if<pe::Variable>()) return var->name;
  if (const auto* access = exprs.front().get_if<pe::PropertyAccess>()) {
    if (const auto* var = access->object->get_if<pe::Variable>()) return var->name;
  }
  return {};
}

// The index holds positions in rows, counted across chunks, so both must be built from the same
// chunks in the same order.
struct BuildSide {
  std::vector<Row> rows;
  RowKeyIndex index;
};

}  // namespace

size_t intersect_key_column(const std::vector<std::string>& names, const std::string& variable) {
  if (variable.empty()) return 0;
  // The order of the wanted names decides, not that of the columns: for variable a, the columns
  // {a.id, a._id} give 1.
  for (const std::string& wanted : {variable + "._id", variable + ".id", variable}) {
    const auto it = std::find(names.begin(), names.end(), wanted);
    if (it != names.end()) return static_cast<size_t>(it - names.begin());
  }
  return 0;
}

ChunksResult run_intersect(ExecutionContext& context, const planner::LogicalIntersect& intersect) {
  std::vector<const planner::LogicalOperator*> side_ops;
  collect_build_sides(*intersect.left, side_ops);
  std::vector<std::vector<DataChunk>> build_chunks;
  for (const planner::LogicalOperator* op : side_ops) {
    RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                          run_inner_plan(context, plan_child_ops(*op), false));
    build_chunks.push_back(std::move(chunks));
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> probe,
                        run_inner_plan(context, plan_child_ops(*intersect.right), false));
  if (probe.empty()) return std::vector<DataChunk>{};

  const std::string variable = key_variable(intersect.build_key_exprs);
  const std::vector<size_t> probe_key{intersect_key_column(first_names(probe), variable)};
  // The position comes from the first side's names and serves every side, so all sides must hold
  // the key in the same column.
  const std::vector<size_t> build_key{intersect_key_column(
      build_chunks.empty() ? std::vector<std::string>{} : first_names(build_chunks.front()),
      variable)};
  std::vector<BuildSide> sides;
  std::vector<std::string> names = probe.front().field_names();
  for (const std::vector<DataChunk>& chunks : build_chunks) {
    sides.push_back({chunks_to_rows(chunks), RowKeyIndex(chunks, build_key)});
    // A side without keys can match no probe row, so the whole result is empty.
    if (sides.back().index.empty()) return std::vector<DataChunk>{};
    const std::vector<std::string>& side_names = first_names(chunks);
    names.insert(names.end(), side_names.begin(), side_names.end());
  }

  const size_t probe_width = probe.front().num_columns();
  const std::vector<Row> probe_rows = chunks_to_rows(probe);
  std::vector<Row> out;
  std::vector<const std::vector<uint64_t>*> partners(sides.size());
  uint64_t position = 0;
  for (const DataChunk& chunk : probe) {
    // position counts rows across all chunks to address probe_rows, while row restarts with each
    // chunk. It advances in the loop header so that skipped rows count too.
    for (uint64_t row = 0; row < chunk.num_rows(); ++row, ++position) {
      const std::optional<RowKey> key = row_key(chunk, probe_key, row);
      if (!key) continue;
      bool all = true;
      for (size_t s = 0; s < sides.size() && all; ++s) {
        partners[s] = sides[s].index.find(*key);
        all = partners[s] != nullptr;
      }
      if (!all) continue;
      Row head = probe_rows[position];
      head.resize(probe_width);
      // Every combination, the last side varying fastest.
      std::vector<size_t> choice(sides.size(), 0);
      while (true) {
        Row combined = head;
        for (size_t s = 0; s < sides.size(); ++s) {
          const Row& chosen = sides[s].rows[(*partners[s])[choice[s]]];
          combined.insert(combined.end(), chosen.begin(), chosen.end());
        }
        out.push_back(std::move(combined));
        // Counts up like an odometer: with 2 and 3 partners, choice runs 00, 01, 02, 10, 11, 12.
        // After 02 the last digit wraps to 0 and the first steps up; s reaches 0 once every digit
        // has wrapped.
        size_t s = sides.size();
        while (s > 0 && ++choice[s - 1] == partners[s - 1]->size()) choice[--s] = 0;
        if (s == 0) break;
      }
    }
  }
  if (out.empty()) return std::vector<DataChunk>{};
  RUVO_ASSIGN_OR_RETURN(BuiltColumns built, rows_to_chunk(out));
  std::vector<DataChunk> result;
  result.push_back(DataChunk(std::move(built.columns), std::move(built.types), out.size())
                       .with_field_names(std::move(names)));
  return result;
}

}  // namespace ruvo::processor
