#include "processor/operator/aggregate/scan_aggregate.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/task_system.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/group_read.h"
#include "processor/operator/scan/node_scan.h"
#include "processor/operator/scan/row_prefilter.h"
#include "processor/operator/scan/scan_family.h"

namespace ruvo::processor {

namespace {

// What one morsel of node groups gives the Aggregate.
struct Morsel {
  uint64_t rows = 0;
  // Its groups' rows as chunk columns, a chunk per group (none when no
  // column is read).
  std::vector<DataChunk> chunks;
  // Some group cannot be read exactly on this road.
  bool refused = false;
  std::optional<std::string> error;
};

// The rows of `group` the statement sees and the comparison (if any) keeps:
// their number, and their positions into `positions` when it is given and
// some row is left out. False when the group cannot be read on this road.
bool pick_rows(const ScanContext& ctx, const storage::NodeGroup& group,
               std::span<const size_t> deletion, const std::optional<RowPrefilter>& filter,
               bool values_read, std::vector<uint32_t>* positions, uint64_t& rows) {
  const uint64_t n = group.row_count();
  const std::vector<int64_t>* xs = nullptr;
  // The compared column's Nulls, which no comparison keeps (their stored
  // numbers, 0, are passed over).
  std::span<const uint64_t> nulls;
  if (filter) {
    if (filter->column() >= group.column_count()) return false;
    const storage::ColumnChunk& compared = group.column(filter->column());
    xs = compared.int64s_beside_nulls();
    if (xs == nullptr || xs->size() < n) return false;
    nulls = compared.null_words();
  }
  const auto null = [&](uint64_t r) {
    return r / 64 < nulls.size() && ((nulls[r / 64] >> (r % 64)) & 1U) != 0;
  };
  // The Nulls of rows [begin, end) whose stored numbers pass the comparison.
  const auto nulls_passing = [&](uint64_t begin, uint64_t end) {
    uint64_t count = 0;
    for (size_t w = begin / 64; w < nulls.size() && w * 64 < end; ++w) {
      for (uint64_t bits = nulls[w]; bits != 0; bits &= bits - 1) {
        const uint64_t r = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
        if (r >= begin && r < end) count += filter->count_passing(*xs, r, r + 1);
      }
    }
    return count;
  };
  // The stored form of a deleted row holds no value: a row with an Int64 is
  // not in it, nor is any row of a group whose deletion columns rule it out.
  const bool none_deleted = filter || values_read || none_stored_deleted(group, deletion);
  const bool versioned = group.has_version_chunks();
  GroupVisibility visibility(ctx, group);
  const uint64_t step = versioned ? group.rows_per_version_chunk() : n;
  if (!filter && none_deleted) {
    bool all = true;
    for (uint64_t r = 0; all && versioned && r < n; r += step) all = !visibility.hides_any_near(r);
    if (all) {
      rows = n;
      return true;
    }
  }
  for (uint64_t begin = 0; begin < n;) {
    const uint64_t end = std::min(n, begin + step);
    if (none_deleted && !(versioned && visibility.hides_any_near(begin))) {
      if (!filter) {
        rows += end - begin;
        if (positions != nullptr) {
          const size_t at = positions->size();
          positions->resize(at + (end - begin));
          std::iota(positions->begin() + static_cast<ptrdiff_t>(at), positions->end(),
                    static_cast<uint32_t>(begin));
        }
      } else if (positions != nullptr) {
        const size_t at = positions->size();
        positions->resize(at + (end - begin));
        const uint32_t* to = filter->write_passing(*xs, begin, end, positions->data() + at);
        positions->resize(static_cast<size_t>(to - positions->data()));
        if (!nulls.empty()) {
          positions->erase(std::remove_if(positions->begin() + static_cast<ptrdiff_t>(at),
                                          positions->end(), [&](uint32_t r) { return null(r); }),
                           positions->end());
        }
        rows = positions->size();
      } else {
        rows += filter->count_passing(*xs, begin, end) - nulls_passing(begin, end);
      }
    } else {
      for (uint64_t r = begin; r < end; ++r) {
        if (none_deleted ? visibility.hidden(r) : !visibility.visible(r)) continue;
        if (null(r)) continue;
        bool kept = !filter;
        if (filter) filter->each_passing(*xs, r, r + 1, [&](uint64_t, int64_t) { kept = true; });
        if (!kept) continue;
        ++rows;
        if (positions != nullptr) positions->push_back(static_cast<uint32_t>(r));
      }
    }
    begin = end;
  }
  return true;
}

// Node groups per morsel of work on the pool.
constexpr size_t kGroupsPerMorsel = 16;

// The integers of one stored column at the `rows` picked rows of its
// group: the stored integers themselves when every row is picked (they stay
// put while the table's read lock is held), else a copy of the ones at
// `positions`; the rows `nulls` marks (row r is bit r % 64 of word r / 64)
// are Null in it.
std::shared_ptr<arrow::Array> int64_rows(const std::vector<int64_t>& values,
                                         std::span<const uint64_t> nulls, uint64_t group_rows,
                                         uint64_t rows, const std::vector<uint32_t>& positions,
                                         std::string& error) {
  const auto is_null = [&](uint64_t r) {
    return r / 64 < nulls.size() && ((nulls[r / 64] >> (r % 64)) & 1U) != 0;
  };
  // The validity bitmap of the array's `count` rows, the i-th at row
  // row_of(i) of the group; none without a Null among them.
  int64_t null_count = 0;
  const auto validity = [&](uint64_t count, const auto& row_of) -> std::shared_ptr<arrow::Buffer> {
    if (nulls.empty()) return nullptr;
    arrow::Result<std::shared_ptr<arrow::Buffer>> bitmap =
        arrow::AllocateBitmap(static_cast<int64_t>(count));
    if (!bitmap.ok()) {
      error = "Cannot gather scanned rows: " + bitmap.status().ToString();
      return nullptr;
    }
    uint8_t* bits = (*bitmap)->mutable_data();
    std::memset(bits, 0xFF, static_cast<size_t>((*bitmap)->size()));
    for (uint64_t i = 0; i < count; ++i) {
      if (!is_null(row_of(i))) continue;
      arrow::bit_util::ClearBit(bits, static_cast<int64_t>(i));
      ++null_count;
    }
    return null_count > 0 ? *bitmap : nullptr;
  };
  if (rows == group_rows) {
    auto stored =
        std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(values.data()),
                                        static_cast<int64_t>(group_rows * sizeof(int64_t)));
    std::shared_ptr<arrow::Buffer> valid = validity(group_rows, [](uint64_t i) { return i; });
    if (!error.empty()) return nullptr;
    return std::make_shared<arrow::Int64Array>(static_cast<int64_t>(group_rows), std::move(stored),
                                               std::move(valid), null_count);
  }
  arrow::Result<std::unique_ptr<arrow::Buffer>> buffer =
      arrow::AllocateBuffer(static_cast<int64_t>(positions.size() * sizeof(int64_t)));
  if (!buffer.ok()) {
    error = "Cannot gather scanned rows: " + buffer.status().ToString();
    return nullptr;
  }
  auto* out = reinterpret_cast<int64_t*>((*buffer)->mutable_data());
  for (uint32_t r : positions) *out++ = values[r];
  std::shared_ptr<arrow::Buffer> valid =
      validity(positions.size(), [&](uint64_t i) { return uint64_t{positions[i]}; });
  if (!error.empty()) return nullptr;
  return std::make_shared<arrow::Int64Array>(static_cast<int64_t>(positions.size()),
                                             std::shared_ptr<arrow::Buffer>(std::move(*buffer)),
                                             std::move(valid), null_count);
}

// Per read column, the bounds its groups' zone maps give its values (a
// zone map only ever widens, so they hold every value the groups keep): none
// for a column whose zone map in some group with rows has no Int64 bounds.
std::vector<ColumnBounds> zone_bounds(const std::vector<storage::NodeGroup>& groups,
                                      const std::vector<size_t>& columns,
                                      const std::vector<std::string>& names) {
  std::vector<ColumnBounds> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    ColumnBounds bounds{names[i], std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<int64_t>::min()};
    const bool known = std::ranges::all_of(groups, [&](const storage::NodeGroup& group) {
      if (group.row_count() == 0) return true;
      const storage::ZoneMap& zone = group.column(columns[i]).zone_map();
      const std::optional<Value>& lo = zone.min();
      const std::optional<Value>& hi = zone.max();
      if (!zone.usable() || !lo || !hi || lo->kind() != ValueKind::Int64 ||
          hi->kind() != ValueKind::Int64) {
        return false;
      }
      bounds.lo = std::min(bounds.lo, lo->as_int64());
      bounds.hi = std::max(bounds.hi, hi->as_int64());
      return true;
    });
    if (known && bounds.lo <= bounds.hi) out.push_back(std::move(bounds));
  }
  return out;
}

}  // namespace

std::optional<ChunksResult> scan_into_aggregate(const planner::LogicalOperator& scan_op,
                                                const planner::LogicalOperator& next,
                                                const OperatorContext& context) {
  const auto* scan = scan_op.get_if<planner::LogicalScanNode>();
  const auto* agg = next.get_if<planner::LogicalAggregate>();
  if (scan == nullptr || agg == nullptr || !agg->children.empty() || scan->fts_query ||
      !context.prune_references) {
    return std::nullopt;
  }
  ScanContext ctx = scan_context(context);
  if (!ctx.storage || (scan->predicate && !ctx.predicate_mask)) return std::nullopt;
  // The predicate, if any, is one comparison the integers decide alone.
  std::optional<storage::ScanPredicate> comparison;
  if (scan->predicate) {
    const auto* binary = scan->predicate->get_if<parser::expr::BinaryOp>();
    if (binary == nullptr || binary->op == parser::BinaryOperator::And) return std::nullopt;
    comparison = own_comparison(*scan, ctx);
    if (!comparison) return std::nullopt;
  }
  std::optional<storage::NodeTableMap::ReadGuard> table =
      ctx.storage->node_table_by_name(scan->table_name);
  if (!table || (**table).num_rows() == 0) return std::nullopt;
  const storage::NodeTable& t = **table;
  if (!node_images(ctx.unseen_rows.get(), t).empty()) return std::nullopt;
  const std::vector<storage::TableColumn>& defs = t.columns();
  const auto is_int64 = [&](size_t c) {
    return scan_physical_type(defs[c].logical_type) == PhysicalType::Int64;
  };
  const std::optional<RowPrefilter> filter = RowPrefilter::of(comparison, defs.size());
  if (comparison && (!filter || !is_int64(filter->column()))) return std::nullopt;

  const ExpressionReferences& consumers = *context.prune_references;
  const std::string& alias = scan->alias ? *scan->alias : scan->table_name;
  const std::vector<bool> read = scan_columns_to_read(
      *scan, defs, consumers, filter ? std::optional<size_t>(filter->column()) : std::nullopt);
  if (read.size() != defs.size() + 1 || consumers.fields.contains(alias + "._id") ||
      consumers.vars.contains(alias + "._id")) {
    return std::nullopt;
  }
  std::vector<size_t> columns;
  std::vector<std::string> names;
  for (size_t c = 0; c < defs.size(); ++c) {
    if (!read[c]) continue;
    if (!is_int64(c)) return std::nullopt;
    columns.push_back(c);
    names.push_back(alias + "." + defs[c].name);
  }

  // Only the columns read, the compared one and those telling a deleted
  // row are read from the files.
  const std::vector<size_t> deletion = deletion_columns(t);
  std::vector<size_t> needed = columns;
  if (filter) needed.push_back(filter->column());
  const std::vector<storage::NodeGroup>& groups = t.node_groups_for_rows(needed);
  needed.insert(needed.end(), deletion.begin(), deletion.end());
  std::vector<Morsel> morsels((groups.size() + kGroupsPerMorsel - 1) / kGroupsPerMorsel);
  // Whether the morsel can read the group on this road: no spilled rows, a
  // value of every column it needs for each row (the scan's own road
  // reports a group short of them), and only Int64 values in the columns
  // read, Nulls aside.
  const auto readable = [&](const storage::NodeGroup& group) {
    if (group.spilled_row_count() > 0 || group.column_count() < defs.size()) return false;
    for (size_t c : needed) {
      if (group.column(c).size() < group.row_count()) return false;
    }
    return std::ranges::all_of(columns, [&](size_t c) {
      return c < group.column_count() && group.column(c).int64s_beside_nulls() != nullptr &&
             group.column(c).int64s_beside_nulls()->size() >= group.row_count();
    });
  };
  // Whether a column read holds a Null in the group: its rows may then
  // include one in its deleted form.
  const auto any_null = [&](const storage::NodeGroup& group) {
    return std::ranges::any_of(columns, [&](size_t c) { return group.column(c).null_rows() > 0; });
  };
  const auto morsel = [&](size_t i) {
    Morsel& m = morsels[i];
    const size_t last = std::min(groups.size(), (i + 1) * kGroupsPerMorsel);
    for (size_t g = i * kGroupsPerMorsel; g < last; ++g) {
      const storage::NodeGroup& group = groups[g];
      if (group.row_count() == 0) continue;
      if (!readable(group)) {
        m.refused = true;
        return;
      }
      if (comparison && comparison->column < group.column_count() &&
          group.column(comparison->column)
              .zone_map()
              .can_skip(comparison->op, comparison->constant)) {
        continue;
      }
      std::vector<uint32_t> positions;
      uint64_t rows = 0;
      if (!pick_rows(ctx, group, deletion, filter, !columns.empty() && !any_null(group),
                     columns.empty() ? nullptr : &positions, rows)) {
        m.refused = true;
        return;
      }
      m.rows += rows;
      if (rows == 0 || columns.empty()) continue;
      std::vector<std::shared_ptr<arrow::Array>> arrays;
      std::string error;
      for (size_t c : columns) {
        const storage::ColumnChunk& chunk = group.column(c);
        arrays.push_back(int64_rows(*chunk.int64s_beside_nulls(), chunk.null_words(),
                                    group.row_count(), rows, positions, error));
        if (arrays.back() == nullptr) {
          m.error = std::move(error);
          return;
        }
      }
      m.chunks.push_back(DataChunk(std::move(arrays),
                                   std::vector<PhysicalType>(columns.size(), PhysicalType::Int64))
                             .with_field_names(names));
    }
  };
  const Result<void, std::string> done =
      parallel_for(morsels.size(), 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) morsel(i);
      });
  if (!done) return std::nullopt;

  std::vector<DataChunk> chunks;
  uint64_t total = 0;
  for (Morsel& m : morsels) {
    if (m.refused) return std::nullopt;
    if (m.error) return ChunksResult(make_unexpected(ExecutionError::other(*m.error)));
    total += m.rows;
    std::ranges::move(m.chunks, std::back_inserter(chunks));
  }
  // No row: the scan's own chunk of no rows says what the Aggregate meets.
  if (total == 0) return std::nullopt;
  if (columns.empty()) chunks.push_back(DataChunk({}, {}, total));

  const std::optional<EvalContext> eval = context.eval_context();
  const AggregateRun run{ctx.storage.get(),
                         eval ? &*eval : nullptr,
                         {},
                         ctx.unseen_rows.get(),
                         zone_bounds(groups, columns, names)};
  return execute_aggregate(next, std::move(chunks), run);
}

}  // namespace ruvo::processor
