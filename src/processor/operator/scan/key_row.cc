#include "processor/operator/scan/key_row.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "processor/operator/projection/projection_family.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/group_read.h"
#include "storage/index/index_key.h"

namespace ruvo::processor {

namespace {

namespace pe = parser::expr;

// Whether the scan may find the rows of one key: inclusive bounds, no list
// of keys.
bool point_form(const planner::LogicalArtIndexRangeScan& scan) {
  return !scan.keys && scan.lower_inclusive && scan.upper_inclusive && scan.alias;
}

// Whether the bounds of this run are one value (a kept plan's parameter
// already put in).
bool point_bounds(const planner::LogicalArtIndexRangeScan& scan) {
  if (scan.lower_parameter || scan.upper_parameter) return false;
  return scan.lower_bound && scan.upper_bound && !scan.lower_bound->is_null() &&
         *scan.lower_bound == *scan.upper_bound;
}

// The bytes of one fixed-width cell held in the buffer object itself: a
// one-row array costs one allocation for its data instead of two.
class CellBuffer final : public arrow::Buffer {
 public:
  template <typename T>
  explicit CellBuffer(T value) : arrow::Buffer(bytes_, sizeof(T)) {
    static_assert(sizeof(T) <= sizeof(bytes_));
    std::memcpy(bytes_, &value, sizeof(T));
  }

 private:
  alignas(8) uint8_t bytes_[8];
};

// A one-row array of `value`, of the arrow type of T.
template <typename ArrayType, typename T>
std::shared_ptr<arrow::Array> one_cell(const std::shared_ptr<arrow::DataType>& type, T value) {
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{nullptr, std::make_shared<CellBuffer>(value)};
  return std::make_shared<ArrayType>(arrow::ArrayData::Make(type, 1, std::move(buffers), 0));
}

// The one cell of an Int64 or Double column whose stored value is a number
// of the column's own kind, or Null, as gather_node_column reads it; none
// for any other cell.
std::optional<TypedArray> number_cell(const storage::NodeTable& table, size_t column,
                                      uint64_t row) {
  const LogicalType declared = table.columns()[column].logical_type;
  if (declared != LogicalType::Int64 && declared != LogicalType::Double) return std::nullopt;
  const PhysicalType type = scan_physical_type(declared);
  const storage::StoredValue value = table.peek_value(row, column);
  if (value == nullptr || value->is_null()) {
    arrow::Result<std::shared_ptr<arrow::Array>> null = arrow::MakeArrayOfNull(
        declared == LogicalType::Int64 ? arrow::int64() : arrow::float64(), 1);
    if (!null.ok()) return std::nullopt;
    return TypedArray{std::move(*null), type};
  }
  if (declared == LogicalType::Int64 && value->kind() == ValueKind::Int64) {
    static const std::shared_ptr<arrow::DataType> int64 = arrow::int64();
    return TypedArray{one_cell<arrow::Int64Array>(int64, value->as_int64()), type};
  }
  if (declared == LogicalType::Double && value->kind() == ValueKind::Double) {
    static const std::shared_ptr<arrow::DataType> float64 = arrow::float64();
    return TypedArray{one_cell<arrow::DoubleArray>(float64, value->as_double()), type};
  }
  return std::nullopt;
}

// Whether a version record hides the row at `position` of the group, as
// GroupVisibility::hidden tells it, read for that one row alone: a deletion
// record names it, or (with a read version) insertion records of
// transactions the statement does not see name it and none it sees does.
bool row_hidden(const KeyRowReader& reader, const storage::NodeGroup& group, uint64_t position) {
  if (!group.has_version_chunks()) return false;
  const uint64_t chunk = position / group.rows_per_version_chunk();
  if (chunk >= group.version_chunks().size()) return false;
  const storage::VersionChunk& records = group.version_chunks()[chunk];
  const auto offset = static_cast<uint32_t>(position % group.rows_per_version_chunk());
  const auto names = [offset](const std::vector<uint32_t>& offsets) {
    return std::ranges::find(offsets, offset) != offsets.end();
  };
  const bool deleted = records.with_deleted([&](const storage::VersionRecords& deletes) {
    return std::ranges::any_of(deletes, [&](const auto& record) { return names(record.second); });
  });
  if (deleted) return true;
  if (!reader.read_version) return false;
  return records.with_inserted([&](const storage::VersionRecords& inserts) {
    const auto named_by = [&](bool seen) {
      return std::ranges::any_of(inserts, [&](const auto& record) {
        return seen_by(reader.txn_id, reader.read_version, reader.snapshot, record.first) == seen &&
               names(record.second);
      });
    };
    return named_by(false) && !named_by(true);
  });
}

}  // namespace

std::optional<KeyRowShape> key_row_shape(std::span<const planner::LogicalOperator> plan) {
  if (plan.size() != 2) return std::nullopt;
  const auto* scan = plan[0].get_if<planner::LogicalArtIndexRangeScan>();
  const auto* projection = plan[1].get_if<planner::LogicalProjection>();
  if (scan == nullptr || projection == nullptr || !point_form(*scan)) return std::nullopt;
  if (!projection->children.empty() || projection->expressions.empty()) return std::nullopt;
  KeyRowShape shape{scan, projection, {}, projection_column_names(projection->expressions)};
  shape.keys.reserve(projection->expressions.size());
  for (const binder::BoundExpression& item : projection->expressions) {
    const auto* access = item.expression.get_if<pe::PropertyAccess>();
    const auto* object = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
    if (object == nullptr || object->name != *scan->alias) return std::nullopt;
    shape.keys.push_back(access->key);
  }
  return shape;
}

std::optional<Result<std::vector<DataChunk>, ExecutionError>> read_key_row(
    const KeyRowShape& shape, const KeyRowReader& reader) {
  const planner::LogicalArtIndexRangeScan& scan = *shape.scan;
  if (!point_bounds(scan)) return std::nullopt;
  auto table = reader.storage.node_table_by_name(scan.table_name);
  if (!table) return std::nullopt;
  const storage::NodeTable& t = **table;
  if (!t.has_art_index()) return std::nullopt;
  // Rows another transaction changed in place are read from their images,
  // and a key may have moved: the general road reads those.
  if (reader.unseen != nullptr && reader.unseen->changes_any(t.table_id())) return std::nullopt;
  const std::vector<storage::TableColumn>& defs = t.columns();
  std::vector<size_t> columns;
  columns.reserve(shape.keys.size());
  for (const std::string_view key : shape.keys) {
    const auto def = std::ranges::find(defs, key, &storage::TableColumn::name);
    if (def == defs.end()) return std::nullopt;
    columns.push_back(static_cast<size_t>(def - defs.begin()));
  }
  // The rows of the key, probed as art_range_scan probes a point: a value
  // without an index key bounds nothing there, and so is left to it.
  if (!storage::IndexKey::encode(*scan.lower_bound)) return std::nullopt;
  const std::vector<uint64_t> held =
      t.art_range_scan(scan.lower_bound, true, scan.lower_bound, true, 2);
  if (held.size() > 1) return std::nullopt;
  const size_t found = held.size();
  const uint64_t row = held.empty() ? 0 : held.front();
  std::vector<DataChunk> out;
  const auto no_row = [&] {
    out.push_back(empty_projection(*shape.projection));
    return std::move(out);
  };
  if (found == 0 || row >= t.num_rows()) return no_row();
  // Visibility as node_rows_seen checks it, its two tests apart: the
  // version records of the row first, the stored form of a deleted row (every value
  // Null) only when every cell read is Null.
  const storage::NodeGroup* group = storage::find_node_group(t.node_groups_for_rows({}), row);
  if (group == nullptr || row < group->start_row()) return no_row();
  const uint64_t position = row - group->start_row();
  if (row_hidden(reader, *group, position)) return no_row();
  const uint64_t rows[] = {row};
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  arrays.reserve(columns.size());
  types.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // A column returned twice is read once.
    const auto earlier =
        std::find(columns.begin(), columns.begin() + static_cast<ptrdiff_t>(i), columns[i]);
    if (earlier != columns.begin() + static_cast<ptrdiff_t>(i)) {
      const auto at = static_cast<size_t>(earlier - columns.begin());
      arrays.push_back(arrays[at]);
      types.push_back(types[at]);
      continue;
    }
    if (std::optional<TypedArray> cell = number_cell(t, columns[i], row)) {
      types.push_back(cell->physical_type);
      arrays.push_back(std::move(cell->array));
      continue;
    }
    ArrayResult column = gather_node_column(t, columns[i], rows);
    if (!column)
      return Result<std::vector<DataChunk>, ExecutionError>(make_unexpected(column.error()));
    types.push_back(column->physical_type);
    arrays.push_back(std::move(column->array));
  }
  const bool any_value = std::ranges::any_of(arrays, [](const std::shared_ptr<arrow::Array>& a) {
    return a->length() > 0 && !a->IsNull(0);
  });
  if (!any_value && stored_as_deleted(*group, position)) return no_row();
  out.push_back(DataChunk(std::move(arrays), std::move(types), 1).with_field_names(shape.names));
  return out;
}

}  // namespace ruvo::processor
