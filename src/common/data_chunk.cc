#include "common/data_chunk.h"

#include <utility>

#include "common/arrow_vector.h"

namespace ruvo {

DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
                     std::vector<PhysicalType> column_types)
    : columns_(std::move(columns)), column_types_(std::move(column_types)) {
  if (!columns_.empty() && columns_[0] != nullptr) {
    num_rows_ = static_cast<uint64_t>(columns_[0]->length());
  }
}

DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
                     std::vector<PhysicalType> column_types, uint64_t num_rows)
    : columns_(std::move(columns)), column_types_(std::move(column_types)), num_rows_(num_rows) {}

DataChunk DataChunk::with_field_names(std::vector<std::string> names) && {
  field_names_ = std::move(names);
  return std::move(*this);
}

const arrow::Array* DataChunk::live_cell(size_t column, uint64_t row) const {
  if (column >= columns_.size() || columns_[column] == nullptr) return nullptr;
  const arrow::Array* array = columns_[column].get();
  if (row >= static_cast<uint64_t>(array->length())) return nullptr;
  if (array->IsNull(static_cast<int64_t>(row))) return nullptr;
  return array;
}

std::optional<Value> DataChunk::get_value(size_t column, uint64_t row) const {
  const arrow::Array* array = live_cell(column, row);
  if (array == nullptr) return std::nullopt;
  const int64_t i = static_cast<int64_t>(row);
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

std::optional<int64_t> DataChunk::get_i64(size_t column, uint64_t row) const {
  const arrow::Array* array = live_cell(column, row);
  if (array == nullptr) return std::nullopt;
  const auto i = static_cast<int64_t>(row);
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
  const arrow::Array* array = live_cell(column, row);
  if (array == nullptr || array->type_id() != arrow::Type::INT32) return std::nullopt;
  return static_cast<const arrow::Int32Array*>(array)->Value(static_cast<int64_t>(row));
}

std::optional<double> DataChunk::get_f64(size_t column, uint64_t row) const {
  const arrow::Array* array = live_cell(column, row);
  if (array == nullptr || array->type_id() != arrow::Type::DOUBLE) return std::nullopt;
  return static_cast<const arrow::DoubleArray*>(array)->Value(static_cast<int64_t>(row));
}

std::optional<std::string_view> DataChunk::get_str(size_t column, uint64_t row) const {
  const arrow::Array* array = live_cell(column, row);
  if (array == nullptr) return std::nullopt;
  if (array->type_id() == arrow::Type::EXTENSION) {
    // Text-backed extension arrays (JSON documents) read as their text.
    const auto& storage = *static_cast<const arrow::ExtensionArray*>(array)->storage();
    if (storage.type_id() != arrow::Type::STRING) return std::nullopt;
    array = &storage;
  }
  if (array->type_id() != arrow::Type::STRING) return std::nullopt;
  return static_cast<const arrow::StringArray*>(array)->GetView(static_cast<int64_t>(row));
}

}  // namespace ruvo
