#pragma once

// ExportInput: the rows an export writes, as parts (chunks) of rows whose
// cells are read as values. A part may have fewer or more columns than the
// first; a cell out of a part's range reads as absent (Null).

#include <cstddef>
#include <cstdint>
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

 private:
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
