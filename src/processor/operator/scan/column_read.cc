#include "processor/operator/scan/column_read.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "storage/table/version_chunk.h"

namespace ruvo::processor {

namespace {

ExecutionError arrow_failure(std::string_view what, const arrow::Status& status) {
  std::string m(what);
  m += ": ";
  m += status.ToString();
  return ExecutionError::other(m);
}

// Whether a transaction the statement counts as its own or as committed by
// its read version recorded `offset`; `named` reports whether any did.
bool recorded_by_seen(const ScanContext& ctx, const storage::VersionRecords& records,
                      uint32_t offset, bool& named) {
  for (const auto& [txn, offsets] : records) {
    if (std::ranges::find(offsets, offset) == offsets.end()) continue;
    named = true;
    if (ctx.txn_id && *ctx.txn_id == txn) return true;
    if (!ctx.read_version || !ctx.snapshot) continue;
    auto committed = ctx.snapshot->find(txn);
    if (committed != ctx.snapshot->end() && committed->second <= *ctx.read_version) return true;
  }
  return false;
}

// The stored form of a deleted row: every value Null.
bool stored_as_deleted(const storage::NodeGroup& group, uint64_t position) {
  for (size_t c = 0; c < group.column_count(); ++c) {
    const Value* v = group.value(position, c);
    if (v != nullptr && !v->is_null()) return false;
  }
  return true;
}

// Fixed-width columns whose values are all of the column's own kind are
// written straight into the array's buffer, without a Value per row.
template <typename Builder, typename Read>
std::optional<std::shared_ptr<arrow::Array>> build_native(std::span<const Value> values,
                                                          std::span<const uint32_t> rows,
                                                          ValueKind kind, Read read) {
  Builder builder;
  if (!builder.Reserve(static_cast<int64_t>(rows.size())).ok()) return std::nullopt;
  for (uint32_t r : rows) {
    const Value& v = values[r];
    if (v.is_null()) {
      builder.UnsafeAppendNull();
    } else if (v.kind() == kind) {
      builder.UnsafeAppend(read(v));
    } else {
      return std::nullopt;
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) return std::nullopt;
  return out;
}

std::optional<std::shared_ptr<arrow::Array>> native_array(std::span<const Value> values,
                                                          std::span<const uint32_t> rows,
                                                          PhysicalType type) {
  switch (type) {
    case PhysicalType::Int64:
      return build_native<arrow::Int64Builder>(values, rows, ValueKind::Int64,
                                               [](const Value& v) { return v.as_int64(); });
    case PhysicalType::Int32:
      return build_native<arrow::Int32Builder>(values, rows, ValueKind::Int32,
                                               [](const Value& v) { return v.as_int32(); });
    case PhysicalType::Double:
      return build_native<arrow::DoubleBuilder>(values, rows, ValueKind::Double,
                                                [](const Value& v) { return v.as_double(); });
    case PhysicalType::Float:
      return build_native<arrow::FloatBuilder>(values, rows, ValueKind::Float,
                                               [](const Value& v) { return v.as_float(); });
    case PhysicalType::Bool:
      return build_native<arrow::BooleanBuilder>(values, rows, ValueKind::Bool,
                                                 [](const Value& v) { return v.as_bool(); });
    default:
      return std::nullopt;
  }
}

// The table's definitions with `_id` appended.
std::vector<storage::TableColumn> with_row_id(std::vector<storage::TableColumn> defs) {
  defs.push_back(row_id_column());
  return defs;
}

}  // namespace

PhysicalType scan_physical_type(LogicalType type) {
  const PhysicalType physical = physical_type_of_logical(type);
  // A column declared Any holds whatever was stored; it is read as Int64
  // when every value is one, and refused otherwise.
  return physical == PhysicalType::Any ? PhysicalType::Int64 : physical;
}

storage::TableColumn row_id_column() {
  return storage::TableColumn{"_id", false, CompressionType::Uncompressed, LogicalType::Int64};
}

bool row_visible_to(const ScanContext& ctx, const storage::NodeGroup& group, uint64_t position) {
  if (group.has_version_chunks()) {
    const uint64_t chunk = position / group.rows_per_version_chunk();
    if (chunk < group.version_chunks().size()) {
      const storage::VersionChunk& records = group.version_chunks()[chunk];
      const auto offset = static_cast<uint32_t>(position % group.rows_per_version_chunk());
      // A deletion record hides the row whoever made it: the delete has
      // already replaced the row's values in place.
      const bool deleted = records.with_deleted([&](const storage::VersionRecords& deletes) {
        return std::ranges::any_of(deletes, [&](const auto& entry) {
          return std::ranges::find(entry.second, offset) != entry.second.end();
        });
      });
      if (deleted) return false;
      if (ctx.read_version) {
        bool named = false;
        const bool seen = records.with_inserted([&](const storage::VersionRecords& inserts) {
          return recorded_by_seen(ctx, inserts, offset, named);
        });
        if (named && !seen) return false;
      }
    }
  }
  return !stored_as_deleted(group, position);
}

ArrayResult rows_to_array(std::span<const Value> values, std::span<const uint32_t> rows,
                          PhysicalType type) {
  if (std::optional<std::shared_ptr<arrow::Array>> native = native_array(values, rows, type)) {
    return TypedArray{std::move(*native), type};
  }
  std::vector<Value> picked;
  picked.reserve(rows.size());
  for (uint32_t r : rows) picked.push_back(values[r]);
  return values_to_array(picked, type, static_cast<int64_t>(picked.size()));
}

ArrayResult concat_slices(std::vector<std::shared_ptr<arrow::Array>> slices, PhysicalType type) {
  if (slices.size() == 1) return TypedArray{std::move(slices.front()), type};
  if (slices.empty()) {
    ArrayResult empty = values_to_array({}, type, 0);
    return empty;
  }
  arrow::Result<std::shared_ptr<arrow::Array>> joined = arrow::Concatenate(slices);
  if (!joined.ok()) return make_unexpected(arrow_failure("Cannot join column slices", joined.status()));
  return TypedArray{std::move(*joined), type};
}

Result<std::optional<TableArrays>, ExecutionError> read_node_table(
    const ScanContext& ctx, std::string_view table_name,
    const std::optional<storage::ScanPredicate>& predicate) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::NodeTableMap::ReadGuard> table = ctx.storage->node_table_by_name(table_name);
  if (!table || (*table)->num_rows() == 0) return std::optional<TableArrays>();
  const storage::NodeTable& t = **table;
  const size_t width = t.columns().size();
  std::vector<PhysicalType> types;
  types.reserve(width);
  for (const storage::TableColumn& c : t.columns()) types.push_back(scan_physical_type(c.logical_type));

  std::vector<std::vector<std::shared_ptr<arrow::Array>>> slices(width);
  std::vector<int64_t> row_ids;
  std::vector<uint32_t> rows;
  for (const storage::NodeGroup& group : t.node_groups()) {
    if (predicate && predicate->column < group.column_count() &&
        group.column(predicate->column).zone_map().can_skip(predicate->op, predicate->constant)) {
      continue;
    }
    if (group.spilled_row_count() > 0) {
      std::string m = "Rows of table '";
      m += table_name;
      m += "' are held in spill files and cannot be scanned";
      return make_unexpected(ExecutionError::other(m));
    }
    rows.clear();
    for (uint64_t r = 0; r < group.row_count(); ++r) {
      if (row_visible_to(ctx, group, r)) {
        rows.push_back(static_cast<uint32_t>(r));
        row_ids.push_back(static_cast<int64_t>(group.start_row() + r));
      }
    }
    if (rows.empty()) continue;
    for (size_t c = 0; c < width; ++c) {
      if (c >= group.column_count() || group.column(c).size() < group.row_count()) {
        std::string m = "Node group of table '";
        m += table_name;
        m += "' starting at row " + std::to_string(group.start_row()) + " lacks values of column '";
        m += t.columns()[c].name;
        m += "'";
        return make_unexpected(ExecutionError::other(m));
      }
      RUVO_ASSIGN_OR_RETURN(TypedArray slice, rows_to_array(group.column(c).values(), rows, types[c]));
      slices[c].push_back(std::move(slice.array));
    }
  }

  TableArrays out;
  out.column_defs = with_row_id(t.columns());
  out.row_count = t.num_rows();
  out.columns.reserve(width + 1);
  for (size_t c = 0; c < width; ++c) {
    RUVO_ASSIGN_OR_RETURN(TypedArray column, concat_slices(std::move(slices[c]), types[c]));
    out.columns.push_back(std::move(column));
  }
  arrow::Int64Builder ids;
  if (arrow::Status s = ids.AppendValues(row_ids); !s.ok()) {
    return make_unexpected(arrow_failure("Cannot build the row ids", s));
  }
  std::shared_ptr<arrow::Array> id_array;
  if (arrow::Status s = ids.Finish(&id_array); !s.ok()) {
    return make_unexpected(arrow_failure("Cannot build the row ids", s));
  }
  out.columns.push_back(TypedArray{std::move(id_array), PhysicalType::Int64});
  return std::optional<TableArrays>(std::move(out));
}

Result<std::optional<TableArrays>, ExecutionError> read_rel_table(const ScanContext& ctx,
                                                                  std::string_view table_name) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::RelTableMap::ReadGuard> table = ctx.storage->rel_table_by_name(table_name);
  if (!table || (*table)->num_edges() == 0) return std::optional<TableArrays>();
  const storage::RelTable& t = **table;
  std::vector<uint32_t> live;
  for (uint64_t e = 0; e < t.edges().size(); ++e) {
    if (t.is_live(e)) live.push_back(static_cast<uint32_t>(e));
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
    RUVO_ASSIGN_OR_RETURN(TypedArray column, rows_to_array(t.properties()[c], live, type));
    out.columns.push_back(std::move(column));
  }
  return std::optional<TableArrays>(std::move(out));
}

}  // namespace ruvo::processor
