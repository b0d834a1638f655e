#pragma once

// ExportInput: the rows an export writes, as parts (chunks) of rows whose
// cells are read as values. A part may have fewer or more columns than the
// first; a cell out of a part's range reads as absent (Null). A part's column
// may also be lent whole as an Arrow array, so that a writer can take it
// without reading it cell by cell.

#include <arrow/array/array_base.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/value.h"
#include "common/data_chunk.h"

namespace ruvo::formats {

class ExportInput {
 public:
  virtual ~ExportInput() = default;
  virtual size_t num_parts() const = 0;
  virtual uint64_t num_rows(size_t part) const = 0;
  virtual size_t num_columns(size_t part) const = 0;
  virtual const std::vector<std::string>& field_names(size_t part) const = 0;
  // The cell's value, or nullptr for a Null or missing cell. The pointer is
  // into the input's own storage, or to `scratch` holding a value made for
  // the call; it is valid until the next call with the same scratch.
  virtual const Value* cell(size_t part, size_t column, uint64_t row, Value& scratch) const = 0;
  // The part's column as one array of num_rows(part) cells whose every cell
  // reads (by `cell`) as the value of the array's own type at that row,
  // Null where the array is null; nullptr when the part has no such array.
  virtual std::shared_ptr<arrow::Array> column_array(size_t /*part*/, size_t /*column*/) const {
    return nullptr;
  }

  uint64_t total_rows() const;
};

// The chunks of a query result.
class ChunkExportInput final : public ExportInput {
 public:
  explicit ChunkExportInput(std::span<const DataChunk> chunks) : chunks_(chunks) {}
  size_t num_parts() const override { return chunks_.size(); }
  uint64_t num_rows(size_t part) const override { return chunks_[part].num_rows(); }
  size_t num_columns(size_t part) const override { return chunks_[part].num_columns(); }
  const std::vector<std::string>& field_names(size_t part) const override {
    return chunks_[part].field_names();
  }
  const Value* cell(size_t part, size_t column, uint64_t row, Value& scratch) const override {
    std::optional<Value> v = chunks_[part].get_value(column, row);
    if (!v) return nullptr;
    scratch = std::move(*v);
    return &scratch;
  }
  std::shared_ptr<arrow::Array> column_array(size_t part, size_t column) const override {
    const DataChunk& chunk = chunks_[part];
    if (column >= chunk.num_columns()) return nullptr;
    const std::shared_ptr<arrow::Array>& array = chunk.column(column);
    if (array == nullptr || static_cast<uint64_t>(array->length()) != chunk.num_rows()) {
      return nullptr;
    }
    const std::vector<PhysicalType>& types = chunk.column_types();
    const PhysicalType type = column < types.size() ? types[column] : PhysicalType::Any;
    return reads_as_own_type(type, array->type_id()) ? array : nullptr;
  }

 private:
  // Whether DataChunk::get_value reads a cell of a column of `type` holding
  // an array of type `id` as the value of the array's own type (and not as
  // absent, nor as another kind).
  static bool reads_as_own_type(PhysicalType type, arrow::Type::type id) {
    switch (type) {
      case PhysicalType::Bool:
        return id == arrow::Type::BOOL;
      case PhysicalType::Int64:
        return id == arrow::Type::INT64 || id == arrow::Type::DATE32 ||
               id == arrow::Type::TIMESTAMP;
      case PhysicalType::Int32:
        return id == arrow::Type::INT32;
      case PhysicalType::UInt64:
        return id == arrow::Type::UINT64;
      case PhysicalType::Double:
        return id == arrow::Type::DOUBLE;
      case PhysicalType::Float:
        return id == arrow::Type::FLOAT;
      case PhysicalType::String:
        return id == arrow::Type::STRING;
      default:
        return true;
    }
  }

  std::span<const DataChunk> chunks_;
};

// Rows of values with their field names, as one part.
class RowExportInput final : public ExportInput {
 public:
  RowExportInput(std::span<const std::vector<Value>> rows, std::vector<std::string> names,
                 size_t num_columns)
      : rows_(rows), names_(std::move(names)), num_columns_(num_columns) {}
  size_t num_parts() const override { return 1; }
  uint64_t num_rows(size_t) const override { return rows_.size(); }
  size_t num_columns(size_t) const override { return num_columns_; }
  const std::vector<std::string>& field_names(size_t) const override { return names_; }
  const Value* cell(size_t, size_t column, uint64_t row, Value&) const override {
    const std::vector<Value>& r = rows_[row];
    if (column >= r.size() || r[column].is_null()) return nullptr;
    return &r[column];
  }

 private:
  std::span<const std::vector<Value>> rows_;
  std::vector<std::string> names_;
  size_t num_columns_;
};

}  // namespace ruvo::formats
