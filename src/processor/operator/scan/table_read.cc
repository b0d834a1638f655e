// The whole-table reads of column_read.h: a node table, its rows changed
// in place by other transactions put back, and a relationship table.

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/arrow_vector.h"
#include "common/task_system.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/group_read.h"
#include "processor/operator/scan/row_prefilter.h"
#include "storage/column/column_chunk.h"
#include "storage/column/zone_map.h"
#include "storage/index/index_key.h"
#include "storage/table/version_chunk.h"

namespace ruvo::processor {

namespace {

// The rows the statement sees by the version records, read as stored.
Result<TableArrays, ExecutionError> read_stored_rows(
    const ScanContext& ctx, const storage::NodeTable& t,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice);

// The rows read as stored, with the rows other running transactions changed
// or deleted in place put back as they were: a changed row the read kept
// takes its before-image's values, and a row with an image the read left out
// (deleted in place, or ruled out by the comparison on its new value) is
// added in row order when the statement reads it. Only the rows with images
// are gathered; the stored columns are kept as slices around them. The
// comparison is then no longer applied exactly.
Result<TableArrays, ExecutionError> overlay_images(const ScanContext& ctx,
                                                   const storage::NodeTable& t,
                                                   const UnseenRows::RowImages& images,
                                                   TableArrays stored) {
  const auto& id_array = static_cast<const arrow::Int64Array&>(*stored.columns.back().array);
  const std::span<const int64_t> ids(id_array.raw_values(), static_cast<size_t>(id_array.length()));
  const auto position = [&](uint64_t row) {
    return std::lower_bound(ids.begin(), ids.end(), static_cast<int64_t>(row)) - ids.begin();
  };
  std::vector<uint64_t> kept;
  std::vector<uint64_t> left_out;
  for (const auto& [row, image] : images) {
    const auto at = position(row);
    (at < std::ssize(ids) && ids[at] == static_cast<int64_t>(row) ? kept : left_out).push_back(row);
  }
  std::ranges::sort(left_out);
  std::vector<uint64_t> rows = node_rows_as_read(ctx, t, images, left_out);
  if (rows.empty() && kept.empty()) return stored;
  rows.insert(rows.end(), kept.begin(), kept.end());
  std::ranges::sort(rows);
  // Runs of image rows with no stored row between them: the stored rows
  // [resume of the run before, first) come before each, and the read
  // resumes at `resume`.
  struct Run {
    int64_t first;
    int64_t resume;
    std::vector<uint64_t> rows;
  };
  std::vector<Run> runs;
  for (uint64_t row : rows) {
    const auto at = static_cast<int64_t>(position(row));
    const bool present = at < std::ssize(ids) && ids[at] == static_cast<int64_t>(row);
    if (runs.empty() || runs.back().resume != at) runs.push_back(Run{at, at, {}});
    runs.back().rows.push_back(row);
    runs.back().resume = present ? at + 1 : at;
  }
  // The table column of each column read (the last, `_id`, has none).
  std::vector<size_t> table_columns;
  for (size_t c = 0; c < t.columns().size(); ++c) {
    const size_t j = table_columns.size();
    if (j + 1 < stored.column_defs.size() && stored.column_defs[j].name == t.columns()[c].name) {
      table_columns.push_back(c);
    }
  }
  // The image rows' values of column j, for the rows given.
  const auto patch = [&](size_t j, std::span<const uint64_t> of) -> ArrayResult {
    if (j < table_columns.size()) return gather_node_column(t, table_columns[j], of, &images);
    return row_id_array(of);
  };
  // A few runs: the stored columns as slices around them. Many: the image
  // rows gathered once after the stored rows, and every row taken by its
  // position in the two.
  constexpr size_t kSlicedRuns = 32;
  std::vector<uint64_t> positions;
  if (runs.size() > kSlicedRuns) {
    const auto stored_rows = static_cast<uint64_t>(ids.size());
    positions.reserve(ids.size() + rows.size());
    uint64_t cursor = 0;
    uint64_t patched = 0;
    rows.clear();
    for (const Run& run : runs) {
      for (; cursor < static_cast<uint64_t>(run.first); ++cursor) positions.push_back(cursor);
      for (uint64_t row : run.rows) {
        positions.push_back(stored_rows + patched++);
        rows.push_back(row);
      }
      cursor = static_cast<uint64_t>(run.resume);
    }
    for (; cursor < stored_rows; ++cursor) positions.push_back(cursor);
  }
  for (size_t j = 0; j < stored.columns.size(); ++j) {
    const TypedArray& column = stored.columns[j];
    std::vector<std::shared_ptr<arrow::Array>> slices;
    if (!positions.empty()) {
      RUVO_ASSIGN_OR_RETURN(TypedArray values, patch(j, rows));
      RUVO_ASSIGN_OR_RETURN(TypedArray both, concat_slices({column.array, std::move(values.array)},
                                                           column.physical_type));
      auto taken = take_rows(*both.array, positions);
      if (!taken.ok()) {
        return make_unexpected(
            ExecutionError::other("Cannot gather scanned rows: " + taken.error()));
      }
      stored.columns[j] = TypedArray{std::move(taken).value(), column.physical_type};
      continue;
    }
    int64_t cursor = 0;
    for (const Run& run : runs) {
      if (run.first > cursor) slices.push_back(column.array->Slice(cursor, run.first - cursor));
      RUVO_ASSIGN_OR_RETURN(TypedArray values, patch(j, run.rows));
      slices.push_back(std::move(values.array));
      cursor = run.resume;
    }
    if (cursor < column.length()) slices.push_back(column.array->Slice(cursor));
    RUVO_ASSIGN_OR_RETURN(stored.columns[j],
                          concat_slices(std::move(slices), column.physical_type));
  }
  stored.comparison_applied = false;
  return stored;
}

}  // namespace

std::vector<bool> chosen_columns(const ColumnChoice& choice,
                                 const std::vector<storage::TableColumn>& columns) {
  std::vector<bool> chosen = choice ? choice(columns) : std::vector<bool>{};
  if (chosen.size() == columns.size()) chosen.push_back(true);
  if (chosen.size() != columns.size() + 1) chosen.assign(columns.size() + 1, true);
  if (std::ranges::none_of(chosen, std::identity{})) chosen.back() = true;
  return chosen;
}

Result<std::optional<TableArrays>, ExecutionError> read_node_table(
    const ScanContext& ctx, std::string_view table_name,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::NodeTableMap::ReadGuard> table =
      ctx.storage->node_table_by_name(table_name);
  if (!table || (*table)->num_rows() == 0) return std::optional<TableArrays>();
  const storage::NodeTable& t = **table;
  const UnseenRows::RowImages images = node_images(ctx.unseen_rows.get(), t);
  if (images.empty()) {
    RUVO_ASSIGN_OR_RETURN(TableArrays stored, read_stored_rows(ctx, t, predicate, choice));
    return std::optional<TableArrays>(std::move(stored));
  }
  // The overlay places the changed rows by `_id`: it is read, and left out
  // again afterwards when the choice has no use for it.
  const std::vector<bool> chosen = chosen_columns(choice, t.columns());
  const ColumnChoice with_id = [chosen](const std::vector<storage::TableColumn>&) {
    std::vector<bool> flags = chosen;
    flags.back() = true;
    return flags;
  };
  RUVO_ASSIGN_OR_RETURN(TableArrays stored, read_stored_rows(ctx, t, predicate, with_id));
  RUVO_ASSIGN_OR_RETURN(TableArrays read, overlay_images(ctx, t, images, std::move(stored)));
  if (!chosen.back()) {
    read.columns.pop_back();
    read.column_defs.pop_back();
  }
  return std::optional<TableArrays>(std::move(read));
}

namespace {

// The rows the statement sees by the version records, read as stored.
Result<TableArrays, ExecutionError> read_stored_rows(
    const ScanContext& ctx, const storage::NodeTable& t,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice) {
  const size_t width = t.columns().size();
  // First pass: the groups and rows to return.
  const std::optional<RowPrefilter> prefilter = RowPrefilter::of(predicate, width);
  // Whether every kept row's compared value is an Int64 (the comparison is
  // then applied exactly).
  bool compared_native =
      prefilter &&
      scan_physical_type(t.columns()[prefilter->column()].logical_type) == PhysicalType::Int64;
  // An equality on an Int64 primary key finds its one candidate row in the
  // key map. In a group without version records or spilled rows every row
  // holding a key is live, hence the map's row for that key: such a group
  // is read at that row alone (or not at all), the others in full.
  const bool by_key =
      compared_native && prefilter->is_equality() && prefilter->column() == t.primary_key_index();
  // The candidate row; past every row when no row holds the key.
  const uint64_t key_row =
      by_key ? t.find_key(Value::make_int64(prefilter->constant())).value_or(UINT64_MAX)
             : UINT64_MAX;
  // Only the columns returned, the compared one and those telling a
  // deleted row are read.
  const std::vector<bool> chosen = chosen_columns(choice, t.columns());
  std::vector<size_t> read;
  for (size_t c = 0; c < width; ++c) {
    if (chosen[c] || (predicate && predicate->column == c)) read.push_back(c);
  }
  const std::vector<size_t> deletion = deletion_columns(t);
  std::vector<size_t> checked = read;
  for (size_t c : deletion) {
    if (std::ranges::find(checked, c) == checked.end()) checked.push_back(c);
  }
  // Each group's rows are picked on its own (groups in parallel), then the
  // groups' picks are joined in table order.
  const std::vector<storage::NodeGroup>& groups = t.node_groups_for_rows(read);
  struct GroupPick {
    std::optional<GroupSelection> selection;
    bool native = true;
    std::optional<ExecutionError> error;
  };
  std::vector<GroupPick> picks(groups.size());
  const auto pick = [&](const storage::NodeGroup& group, GroupPick& out) {
    if (predicate && predicate->column < group.column_count() &&
        group.column(predicate->column).zone_map().can_skip(predicate->op, predicate->constant)) {
      return;
    }
    uint64_t first_row = 0;
    uint64_t end_row = group.row_count();
    if (by_key && !group.has_version_chunks() && group.spilled_row_count() == 0) {
      if (key_row < group.start_row() || key_row - group.start_row() >= end_row) return;
      first_row = key_row - group.start_row();
      end_row = first_row + 1;
    }
    if (auto readable = check_readable(t, group, checked); !readable.ok()) {
      out.error = readable.error();
      return;
    }
    GroupSelection s{&group, false, {}};
    const bool versioned = group.has_version_chunks();
    GroupVisibility visibility(ctx, group);
    // Without a row in its deleted form, without a comparison, and without
    // version records hiding a row, every row is returned unread.
    const bool none_deleted = none_stored_deleted(group, deletion);
    if (none_deleted && !prefilter && group.row_count() > 0) {
      bool all = true;
      for (uint64_t r = 0; all && versioned && r < group.row_count();
           r += group.rows_per_version_chunk()) {
        all = !visibility.hides_any_near(r);
      }
      if (all) {
        s.all = true;
        out.selection = std::move(s);
        return;
      }
    }
    // Without version records a row is only gone in its deleted form, which
    // a non-null value of a column telling it rules out at once.
    const storage::ColumnChunk* first =
        !deletion.empty() && !none_deleted ? &group.column(deletion.front()) : nullptr;
    const storage::ColumnChunk* compared = prefilter ? &group.column(prefilter->column()) : nullptr;
    const std::vector<Value>* compared_values =
        compared != nullptr ? compared->value_list() : nullptr;
    bool native = compared_native;
    // A column of Int64 values only is compared on its integers.
    const std::vector<int64_t>* ints =
        prefilter ? group.column(prefilter->column()).int64s() : nullptr;
    if (ints != nullptr) {
      // Version chunk by version chunk: where no record hides a row, every
      // row's place is written and the count moves on only past those that
      // pass (no branch on the comparison).
      s.rows.resize(end_row - first_row);
      uint32_t* to = s.rows.data();
      const uint64_t step = group.rows_per_version_chunk();
      for (uint64_t begin = first_row; begin < end_row;) {
        const uint64_t end = versioned ? std::min(end_row, (begin / step + 1) * step) : end_row;
        if (versioned && visibility.hides_any_near(begin)) {
          prefilter->each_passing(*ints, begin, end, [&](uint64_t r, int64_t) {
            if (!visibility.hidden(r)) *to++ = static_cast<uint32_t>(r);
          });
        } else {
          to = prefilter->write_passing(*ints, begin, end, to);
        }
        begin = end;
      }
      s.rows.resize(static_cast<size_t>(to - s.rows.data()));
    }
    for (uint64_t r = ints != nullptr ? end_row : first_row; r < end_row; ++r) {
      // A value the comparison lets through is not Null, so the row is not in
      // its deleted form either.
      if (compared != nullptr &&
          !(compared_values != nullptr ? prefilter->may_pass((*compared_values)[r])
                                       : prefilter->may_pass(compared->value(r)))) {
        continue;
      }
      // A row with a non-null value is not in its deleted form.
      const bool has_value =
          none_deleted || compared != nullptr || (first != nullptr && !first->null_at(r));
      if (versioned && visibility.hidden(r)) continue;
      if (!has_value && stored_as_deleted(group, r)) continue;
      s.rows.push_back(static_cast<uint32_t>(r));
      native =
          native && (compared_values != nullptr ? (*compared_values)[r].kind() == ValueKind::Int64
                                                : compared->int64s() != nullptr);
    }
    out.native = native;
    if (s.rows.empty()) return;
    if (s.rows.size() == group.row_count()) {
      s.all = true;
      s.rows = {};
    }
    out.selection = std::move(s);
  };
  RUVO_TRY(for_each_group(groups.size(), [&](size_t g) { pick(groups[g], picks[g]); }));
  std::vector<GroupSelection> selection;
  int64_t total = 0;
  for (GroupPick& p : picks) {
    if (p.error) return make_unexpected(std::move(*p.error));
    if (!p.native) compared_native = false;
    if (!p.selection) continue;
    total += static_cast<int64_t>(p.selection->count());
    selection.push_back(std::move(*p.selection));
  }

  TableArrays out;
  for (size_t c = 0; c < width; ++c) {
    if (chosen[c]) out.column_defs.push_back(t.columns()[c]);
  }
  if (chosen[width]) out.column_defs.push_back(row_id_column());
  out.row_count = t.num_rows();
  // Each kept row's compared value was an Int64 that passed; each dropped
  // one was Null or an Int64 that failed.
  out.comparison_applied = compared_native;
  out.columns.reserve(width + 1);
  for (size_t c = 0; c < width; ++c) {
    if (!chosen[c]) continue;
    const LogicalType declared = t.columns()[c].logical_type;
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          read_column(selection, c, total, scan_physical_type(declared)));
    RUVO_ASSIGN_OR_RETURN(column, as_declared_maps(std::move(column), t.columns()[c]));
    out.columns.push_back(std::move(column));
  }
  if (!chosen[width]) return out;
  arrow::Result<std::unique_ptr<arrow::Buffer>> id_buffer =
      arrow::AllocateBuffer(total * static_cast<int64_t>(sizeof(int64_t)));
  if (!id_buffer.ok()) {
    return make_unexpected(arrow_failure("Cannot build the row ids", id_buffer.status()));
  }
  auto* ids = reinterpret_cast<int64_t*>((*id_buffer)->mutable_data());
  const std::vector<int64_t> at = selection_offsets(selection);
  RUVO_TRY(for_each_group(selection.size(), [&](size_t g) {
    const GroupSelection& s = selection[g];
    const auto start = static_cast<int64_t>(s.group->start_row());
    int64_t* id = ids + at[g];
    if (s.all) {
      std::iota(id, id + s.group->row_count(), start);
    } else {
      for (uint32_t r : s.rows) *id++ = start + r;
    }
  }));
  out.columns.push_back(
      TypedArray{std::make_shared<arrow::Int64Array>(
                     total, std::shared_ptr<arrow::Buffer>(std::move(*id_buffer))),
                 PhysicalType::Int64});
  return out;
}

}  // namespace

Result<std::optional<TableArrays>, ExecutionError> read_rel_table(const ScanContext& ctx,
                                                                  std::string_view table_name) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::RelTableMap::ReadGuard> table = ctx.storage->rel_table_by_name(table_name);
  if (!table || (*table)->num_edges() == 0) return std::optional<TableArrays>();
  const storage::RelTable& t = **table;
  const UnseenRows* unseen =
      ctx.unseen_rows && ctx.unseen_rows->hides_any(t.table_id()) ? ctx.unseen_rows.get() : nullptr;
  const UnseenRows::RowImages images = edge_images(ctx.unseen_rows.get(), t);
  std::vector<uint32_t> live;
  for (uint64_t e = 0; e < t.edges().size(); ++e) {
    const bool seen = t.is_live(e) ? unseen == nullptr || !unseen->hides(t.table_id(), e)
                                   : images.contains(e) && images.at(e).deleted;
    if (seen) live.push_back(static_cast<uint32_t>(e));
  }
  TableArrays out;
  out.column_defs = t.columns();
  out.row_count = t.num_edges();
  for (size_t c = 0; c < t.columns().size(); ++c) {
    const PhysicalType type = scan_physical_type(t.columns()[c].logical_type);
    if (c >= t.properties().size() || t.properties()[c].size() < t.edges().size()) {
      std::string m = "Relationship table '";
      m += table_name;
      m += "' lacks values of column '" + t.columns()[c].name + "'";
      return make_unexpected(ExecutionError::other(m));
    }
    if (images.empty()) {
      RUVO_ASSIGN_OR_RETURN(TypedArray column, rows_to_array(t.properties()[c], live, type));
      RUVO_ASSIGN_OR_RETURN(column, as_declared_maps(std::move(column), t.columns()[c]));
      out.columns.push_back(std::move(column));
      continue;
    }
    std::vector<Value> values;
    values.reserve(live.size());
    for (uint32_t e : live) {
      const Value* image = edge_image_value(images, e, c);
      values.push_back(image != nullptr ? *image : t.properties()[c][e]);
    }
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          values_to_array(values, type, static_cast<int64_t>(values.size())));
    RUVO_ASSIGN_OR_RETURN(column, as_declared_maps(std::move(column), t.columns()[c]));
    out.columns.push_back(std::move(column));
  }
  return std::optional<TableArrays>(std::move(out));
}

}  // namespace ruvo::processor
