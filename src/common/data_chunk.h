#pragma once

// DataChunk: the batch of rows operators pass to each other. Its columns are
// shared, immutable Arrow arrays; column_types says which array type each
// column holds (Bool: Boolean, Int64: Int64, Int32: Int32, UInt64: UInt64,
// Double: Float64, Float: Float32, String: Utf8; the other types: whatever
// array the column holds, read by its own type). An Int64 column of dates or
// timestamps holds a Date32 or Timestamp array and reads as those kinds.
// Copying a chunk shares the arrays and copies only the small lists, so
// chunks and their copies may be read from several threads at once.
//
// A column may be constant: one value that every row holds, kept as a
// one-row array (held_column) however many rows the chunk has, so that a
// large value used by many rows is stored once. The cell readers read it
// as it is; column() and columns() give it with a row per row, built at the
// first call and shared by the chunk's copies, for the readers that need
// per-row storage.
//
// Invariant kept by the makers of chunks (not enforced here): one column type
// per column, and every column has num_rows rows. Readers never trust it:
// a column or row out of range, or an array of a type the column's physical
// type does not name, reads as absent.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/physical_type.h"
#include "base/value.h"

namespace ruvo {

// Auxiliary data a chunk may carry between operators; nothing in this module
// sets or reads it.
struct ChunkAux {
  std::vector<uint32_t> items;
  uint64_t value = 0;
};

class DataChunk {
 public:
  DataChunk() = default;
  // num_rows is the length of the first column, 0 without columns.
  DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
            std::vector<PhysicalType> column_types);
  // A chunk of `num_rows` rows, which a chunk without columns needs (the
  // first operator of a plan runs on one such row).
  DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
            std::vector<PhysicalType> column_types, uint64_t num_rows);
  // A chunk of `num_rows` rows whose columns marked in `constant` hold one
  // row each, the value of every row (`constant` may be shorter than the
  // columns: the rest are not constant).
  DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns,
            std::vector<PhysicalType> column_types, uint64_t num_rows,
            const std::vector<bool>& constant);

  // The same chunk with its field names replaced (their number need not match
  // the number of columns).
  DataChunk with_field_names(std::vector<std::string> names) &&;

  // A copy that shares the arrays.
  DataChunk clone() const { return *this; }

  // The columns with a row per row (constant columns built out).
  const std::vector<std::shared_ptr<arrow::Array>>& columns() const;
  const std::shared_ptr<arrow::Array>& column(size_t i) const;
  // Whether column i is constant, and the array it is held as: for a
  // constant column its one row, else the column itself.
  bool is_constant(size_t i) const { return i < expanded_.size() && expanded_[i] != nullptr; }
  const std::shared_ptr<arrow::Array>& held_column(size_t i) const { return columns_[i]; }
  const std::vector<PhysicalType>& column_types() const { return column_types_; }
  const std::vector<std::string>& field_names() const { return field_names_; }
  const std::optional<ChunkAux>& aux() const { return aux_; }
  void set_aux(std::optional<ChunkAux> aux) { aux_ = std::move(aux); }
  size_t num_columns() const { return columns_.size(); }
  uint64_t num_rows() const { return num_rows_; }

  // One cell as a Value; absent for a null cell.
  std::optional<Value> get_value(size_t column, uint64_t row) const;

  // Typed cell readers for join and aggregation keys; absent for a null cell
  // or an array of another type (get_i64 also reads a Date32 or Timestamp
  // array, as its unit count). get_str's text lives as long as the array.
  std::optional<int64_t> get_i64(size_t column, uint64_t row) const;
  std::optional<int32_t> get_i32(size_t column, uint64_t row) const;
  std::optional<double> get_f64(size_t column, uint64_t row) const;
  std::optional<std::string_view> get_str(size_t column, uint64_t row) const;

 private:
  // The column's held array when the cell exists and is not null, else
  // nullptr; `index` is the cell's row in that array.
  const arrow::Array* live_cell(size_t column, uint64_t row, int64_t& index) const;

  // A constant column's rows, built once for the chunk and its copies.
  struct Expanded {
    std::once_flag once;
    std::shared_ptr<arrow::Array> array;
  };
  // Every column with a row per row, built once likewise.
  struct ExpandedColumns {
    std::once_flag once;
    std::vector<std::shared_ptr<arrow::Array>> columns;
  };

  std::vector<std::shared_ptr<arrow::Array>> columns_;
  // Per column, null for one that is not constant; empty when none is.
  std::vector<std::shared_ptr<Expanded>> expanded_;
  std::shared_ptr<ExpandedColumns> all_expanded_;
  std::vector<PhysicalType> column_types_;
  std::vector<std::string> field_names_;
  std::optional<ChunkAux> aux_;
  uint64_t num_rows_ = 0;
};

}  // namespace ruvo
