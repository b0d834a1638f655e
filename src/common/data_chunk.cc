/*
 * Builds row batches and reads their cells by column and row. Single-cell reads go through
 * live_cell, which settles range, nulls and constant columns in one place and leaves its callers
 * only the array's type to check. Whole-column reads go through column() and columns(), which
 * build a constant column's rows at the first call and keep them in state that the chunk's copies
 * share. The constructor taking constant flags sets up that state.
 */
#include "common/data_chunk.h"

#include <utility>

#include "base/allocation.h"
#include "common/arrow_vector.h"

namespace ruvo {

DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
                     std::vector<PhysicalType> column_types)
    : columns_(std::move(columns)), column_types_(std::move(column_types)) {
  // Reads the member because the parameter has been moved from by now. A null first column leaves
  // 0 rows, even if later columns have some.
  if (!columns_.empty() && columns_[0] != nullptr) {
    num_rows_ = static_cast<uint64_t>(columns_[0]->length());
  }
}

DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
                     std::vector<PhysicalType> column_types, uint64_t num_rows)
    : columns_(std::move(columns)), column_types_(std::move(column_types)), num_rows_(num_rows) {}

DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
                     std::vector<PhysicalType> column_types, uint64_t num_rows,
                     const std::vector<bool>& constant)
    : DataChunk(std::move(columns), std::move(column_types), num_rows) {
  for (size_t i = 0; i < constant.size() && i < columns_.size(); ++i) {
    if (!constant[i] || columns_[i] == nullptr) continue;
    // Sized at the first constant column found and unchanged after that, so expanded_ stays empty
    // when there is none. A null column was skipped above and stays non-constant even if marked.
    expanded_.resize(columns_.size());
    expanded_[i] = std::make_shared<Expanded>();
  }
  if (!expanded_.empty()) all_expanded_ = std::make_shared<ExpandedColumns>();
}

const std::shared_ptr<arrow::Array>& DataChunk::column(size_t i) const {
  if (!is_constant(i)) return columns_[i];
  Expanded& expanded = *expanded_[i];
  // Concurrent callers wait for the one that builds. If the build throws, the flag stays unset and
  // the next call tries again.
  std::call_once(expanded.once, [&] {
    const arrow::Array& one = *columns_[i];
    // An empty held array stands for null. In a chunk of 3 rows, a held [7] expands to [7, 7, 7]
    // and an empty one to three nulls of its type.
    auto scalar = one.length() > 0 ? one.GetScalar(0) : arrow::MakeNullScalar(one.type());
    require_allocated(scalar.status());
    auto array = arrow::MakeArrayFromScalar(**scalar, static_cast<int64_t>(num_rows_));
    require_allocated(array.status());
    expanded.array = std::move(array).ValueUnsafe();
  });
  return expanded.array;
}

const std::vector<std::shared_ptr<arrow::Array>>& DataChunk::columns() const {
  if (all_expanded_ == nullptr) return columns_;
  std::call_once(all_expanded_->once, [&] {
    std::vector<std::shared_ptr<arrow::Array>> out;
    out.reserve(columns_.size());
    // column() may take a constant column's own flag inside this one but never takes this one, so
    // the two cannot wait on each other. A column already built is reused.
    for (size_t i = 0; i < columns_.size(); ++i) out.push_back(column(i));
    all_expanded_->columns = std::move(out);
  });
  return all_expanded_->columns;
}

DataChunk DataChunk::with_field_names(std::vector<std::string> names) && {
  field_names_ = std::move(names);
  return std::move(*this);
}

const arrow::Array* DataChunk::live_cell(size_t column, uint64_t row, int64_t& index) const {
  if (column >= columns_.size() || columns_[column] == nullptr) return nullptr;
  const arrow::Array* array = columns_[column].get();
  if (is_constant(column)) {
    // Checked before row becomes 0, as the held array's length says nothing of the chunk's. With 5
    // rows, row 4 reads index 0 and row 5 is absent.
    if (row >= num_rows_) return nullptr;
    row = 0;
  }
  // Compared unsigned, so that a huge row is refused before the cast to a signed index. This also
  // catches a constant column whose held array is empty.
  if (row >= static_cast<uint64_t>(array->length())) return nullptr;
  index = static_cast<int64_t>(row);
  if (array->IsNull(index)) return nullptr;
  return array;
}

std::optional<Value> DataChunk::get_value(size_t column, uint64_t row) const {
  int64_t i = 0;
  const arrow::Array* array = live_cell(column, row, i);
  if (array == nullptr) return std::nullopt;
  // The declared type picks the case, and the array's own type id must then agree, since the
  // static casts below check nothing. A column past the end of column_types_ reads as Any.
  const PhysicalType type =
      column < column_types_.size() ? column_types_[column] : PhysicalType::Any;
  const arrow::Type::type id = array->type_id();
  switch (type) {
    case PhysicalType::Bool:
      if (id != arrow::Type::BOOL) return std::nullopt;
      return Value::make_bool(static_cast<const arrow::BooleanArray*>(array)->Value(i));
    case PhysicalType::Int64:
      // Dates and timestamps are Int64 columns whose arrays carry the
      // temporal type, and read back as their own kinds.
      if (id == arrow::Type::DATE32 || id == arrow::Type::TIMESTAMP) {
        return arrow_vector::array_value(*array, i);
      }
      if (id != arrow::Type::INT64) return std::nullopt;
      return Value::make_int64(static_cast<const arrow::Int64Array*>(array)->Value(i));
    case PhysicalType::Int32:
      if (id != arrow::Type::INT32) return std::nullopt;
      return Value::make_int32(static_cast<const arrow::Int32Array*>(array)->Value(i));
    case PhysicalType::UInt64:
      if (id != arrow::Type::UINT64) return std::nullopt;
      return Value::make_uint64(static_cast<const arrow::UInt64Array*>(array)->Value(i));
    case PhysicalType::Double:
      if (id != arrow::Type::DOUBLE) return std::nullopt;
      return Value::make_double(static_cast<const arrow::DoubleArray*>(array)->Value(i));
    case PhysicalType::Float:
      if (id != arrow::Type::FLOAT) return std::nullopt;
      return Value::make_float(static_cast<const arrow::FloatArray*>(array)->Value(i));
    case PhysicalType::String:
      if (id == arrow::Type::STRING) {
        return Value::make_string(
            std::string(static_cast<const arrow::StringArray*>(array)->GetView(i)));
      }
      // A String column may hold JSON documents (the arrow.json extension):
      // they read back as Json. Any other array reads as absent.
      if (id != arrow::Type::EXTENSION) return std::nullopt;
      return arrow_vector::array_value(*array, i);
    // Every other physical type reads the cell by the array's own type, so
    // that narrow integers, 128-bit integers, intervals and blobs come back
    // as the values they were.
    case PhysicalType::Any:
    case PhysicalType::Int16:
    case PhysicalType::Int8:
    case PhysicalType::UInt32:
    case PhysicalType::UInt16:
    case PhysicalType::UInt8:
    case PhysicalType::Int128:
    case PhysicalType::Interval:
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array:
    case PhysicalType::Blob:
      return arrow_vector::array_value(*array, i);
  }
  return std::nullopt;
}

// Goes by the array's type alone and ignores column_types_, unlike get_value. Timestamps are not
// brought to a common unit: one second reads as 1 from an array in seconds and as 1000 from one in
// milliseconds.
std::optional<int64_t> DataChunk::get_i64(size_t column, uint64_t row) const {
  int64_t i = 0;
  const arrow::Array* array = live_cell(column, row, i);
  if (array == nullptr) return std::nullopt;
  switch (array->type_id()) {
    case arrow::Type::INT64:
      return static_cast<const arrow::Int64Array*>(array)->Value(i);
    case arrow::Type::TIMESTAMP:
      return static_cast<const arrow::TimestampArray*>(array)->Value(i);
    case arrow::Type::DATE32:
      return static_cast<const arrow::Date32Array*>(array)->Value(i);
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> DataChunk::get_i32(size_t column, uint64_t row) const {
  int64_t i = 0;
  const arrow::Array* array = live_cell(column, row, i);
  // A Date32 array also stores 32-bit values but reads as absent here; get_i64 takes it.
  if (array == nullptr || array->type_id() != arrow::Type::INT32) return std::nullopt;
  return static_cast<const arrow::Int32Array*>(array)->Value(i);
}

std::optional<double> DataChunk::get_f64(size_t column, uint64_t row) const {
  int64_t i = 0;
  const arrow::Array* array = live_cell(column, row, i);
  if (array == nullptr || array->type_id() != arrow::Type::DOUBLE) return std::nullopt;
  return static_cast<const arrow::DoubleArray*>(array)->Value(i);
}

std::optional<std::string_view> DataChunk::get_str(size_t column, uint64_t row) const {
  int64_t i = 0;
  const arrow::Array* array = live_cell(column, row, i);
  if (array == nullptr) return std::nullopt;
  if (array->type_id() == arrow::Type::EXTENSION) {
    // Text-backed extension arrays (JSON documents) read as their text.
    const auto& storage = *static_cast<const arrow::ExtensionArray*>(array)->storage();
    if (storage.type_id() != arrow::Type::STRING) return std::nullopt;
    // The storage array has the same rows as the extension array, so i stays valid and the null
    // check already made covers it.
    array = &storage;
  }
  if (array->type_id() != arrow::Type::STRING) return std::nullopt;
  return static_cast<const arrow::StringArray*>(array)->GetView(i);
}

}  // namespace ruvo
