/*
 * Converts between chunks, rows and Arrow arrays, and picks rows out of chunk lists. gather_rows
 * joins each column with concatenated_column and then picks positions with take_rows, which has
 * direct copies for common types and a builder or slices for the rest. execute_accumulate goes the
 * other way round, through chunks_to_rows and rows_to_chunk, so its column types are decided anew
 * from the values. Failures come back as results and not as partly filled columns.
 */
#include "processor/chunk_helpers.h"

#include <arrow/extension_type.h>

#include <algorithm>
#include <cstring>

#include "base/allocation.h"
#include "common/arrow_vector.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"

namespace ruvo::processor {

// The row count is passed explicitly because a chunk without columns has nothing to derive it
// from.
DataChunk unit_chunk() { return DataChunk({}, {}, 1); }
DataChunk empty_chunk() { return DataChunk({}, {}, 0); }

std::vector<Row> chunks_to_rows(const std::vector<DataChunk>& chunks) {
  std::vector<Row> rows;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      Row row;
      row.reserve(chunk.num_columns());
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        std::optional<Value> cell = chunk.get_value(c, r);
        // A cell without a value becomes a Null Value, so each row keeps one cell per column and
        // positions stay aligned.
        row.push_back(cell ? std::move(*cell) : Value());
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Transposes the rows one column at a time. No rows give no columns; rows without cells also give
// no columns, so the caller has to carry the row count itself.
Result<BuiltColumns, ExecutionError> rows_to_chunk(std::span<const Row> rows) {
  BuiltColumns out;
  if (rows.empty()) return out;
  const size_t width = rows.front().size();
  // One buffer serves all columns; each pass overwrites every cell of it, so nothing of the
  // previous column remains.
  std::vector<Value> cells(rows.size());
  for (size_t c = 0; c < width; ++c) {
    // The first row sets the width. With a width of 2, a row holding only 7 gives 7 and Null, and
    // the third cell of a longer row is not read.
    for (size_t r = 0; r < rows.size(); ++r) cells[r] = c < rows[r].size() ? rows[r][c] : Value();
    RUVO_ASSIGN_OR_RETURN(TypedArray column, values_to_column(cells));
    out.columns.push_back(std::move(column.array));
    out.types.push_back(column.physical_type);
  }
  return out;
}

namespace {

// Fixed-width primitive arrays: the values copied directly, validity as a
// bitmap only when some taken row is null.
template <typename ArrowType>
std::shared_ptr<arrow::Array> take_primitive(const arrow::Array& array,
                                             std::span<const uint64_t> indices) {
  using C = typename ArrowType::c_type;
  // The cast is unchecked: the caller must choose ArrowType from the array's type id and have
  // checked the indices, as take_rows does. raw_values already accounts for a slice's offset, so
  // indices count from the start of the slice.
  const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(array);
  const C* values = typed.raw_values();
  const int64_t n = static_cast<int64_t>(indices.size());
  std::shared_ptr<arrow::Buffer> data = allocated(arrow::AllocateBuffer(n * sizeof(C)));
  C* out = reinterpret_cast<C*>(data->mutable_data());
  // Slots of null rows are copied too; their content does not matter because the bitmap built
  // below marks them null.
  for (int64_t i = 0; i < n; ++i) out[i] = values[indices[i]];
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (array.null_count() > 0) {
    bitmap = allocated(arrow::AllocateBitmap(n));
    uint8_t* bits = bitmap->mutable_data();
    // The bitmap must start cleared, since the loop only sets the bits of valid rows and never
    // clears one.
    std::memset(bits, 0, static_cast<size_t>(bitmap->size()));
    for (int64_t i = 0; i < n; ++i) {
      if (array.IsValid(static_cast<int64_t>(indices[i]))) {
        arrow::bit_util::SetBit(bits, i);
      } else {
        ++nulls;
      }
    }
    // The source may hold nulls while none of the taken rows is null. Taking rows 0 and 2 of [5,
    // null, 8] needs no bitmap.
    if (nulls == 0) bitmap = nullptr;
  }
  return std::make_shared<arrow::NumericArray<ArrowType>>(array.type(), n, std::move(data),
                                                          std::move(bitmap), nulls);
}

// Utf8 arrays: offsets and bytes copied directly.
std::shared_ptr<arrow::Array> take_strings(const arrow::Array& array,
                                           std::span<const uint64_t> indices) {
  const auto& strings = static_cast<const arrow::StringArray&>(array);
  const int64_t n = static_cast<int64_t>(indices.size());
  int64_t bytes = 0;
  for (uint64_t i : indices) bytes += strings.value_length(static_cast<int64_t>(i));
  // Offsets are 32-bit, so the total is summed in 64 bits before anything is allocated. Repeated
  // indices count each time: a text of 1,073,741,824 bytes taken twice needs 2,147,483,648, one
  // more than INT32_MAX. The null pointer tells take_rows to try the builder instead.
  if (bytes > INT32_MAX) return nullptr;
  std::shared_ptr<arrow::Buffer> offsets =
      allocated(arrow::AllocateBuffer((n + 1) * sizeof(int32_t)));
  std::shared_ptr<arrow::Buffer> data = allocated(arrow::AllocateBuffer(bytes));
  auto* out_offsets = reinterpret_cast<int32_t*>(offsets->mutable_data());
  uint8_t* out = data->mutable_data();
  int32_t at = 0;
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (array.null_count() > 0) {
    bitmap = allocated(arrow::AllocateBitmap(n));
    std::memset(bitmap->mutable_data(), 0, static_cast<size_t>(bitmap->size()));
  }
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = static_cast<int64_t>(indices[k]);
    // Each offset is the end of the text before it. Taking "ab", "" and "c" writes 0, 2 and 2
    // here, and the closing offset after the loop is 3.
    out_offsets[k] = at;
    if (bitmap) {
      if (strings.IsValid(i)) {
        arrow::bit_util::SetBit(bitmap->mutable_data(), k);
      } else {
        ++nulls;
      }
    }
    const std::string_view text = strings.GetView(i);
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
    at += static_cast<int32_t>(text.size());
  }
  out_offsets[n] = at;
  if (nulls == 0) bitmap = nullptr;
  return std::make_shared<arrow::StringArray>(n, std::move(offsets), std::move(data),
                                              std::move(bitmap), nulls);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>, std::string> take_rows(const arrow::Array& array,
                                                             std::span<const uint64_t> indices) {
  const uint64_t length = static_cast<uint64_t>(array.length());
  // The whole index list is checked before a row is copied, because the direct copies read raw
  // memory without a bounds check of their own.
  for (uint64_t i : indices) {
    if (i >= length) {
      return make_unexpected("index " + std::to_string(i) + " out of bounds for an array of " +
                             std::to_string(length) + " rows");
    }
  }
  switch (array.type_id()) {
    case arrow::Type::INT64:
      return take_primitive<arrow::Int64Type>(array, indices);
    case arrow::Type::DOUBLE:
      return take_primitive<arrow::DoubleType>(array, indices);
    case arrow::Type::INT32:
      return take_primitive<arrow::Int32Type>(array, indices);
    case arrow::Type::UINT64:
      return take_primitive<arrow::UInt64Type>(array, indices);
    case arrow::Type::STRING:
      if (auto taken = take_strings(array, indices)) return taken;
      break;
    case arrow::Type::EXTENSION: {
      const auto& extension = static_cast<const arrow::ExtensionArray&>(array);
      // The storage array is taken by a recursive call and wrapped again, so the result keeps the
      // extension type and the storage can use the direct copies.
      RUVO_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> storage,
                            take_rows(*extension.storage(), indices));
      return arrow::ExtensionType::WrapArray(array.type(), storage);
    }
    default:
      break;
  }
  // Every other type through a builder of the array's type, consecutive
  // indices appended as one slice.
  std::unique_ptr<arrow::ArrayBuilder> builder;
  arrow::Status status = arrow::MakeBuilder(arrow::default_memory_pool(), array.type(), &builder);
  if (!status.ok()) {
    // No builder for the type (a list of intervals): the runs as slices,
    // joined.
    arrow::ArrayVector slices;
    // Each run of consecutive indices becomes one slice: 4, 5, 6, 2, 2 gives a slice of three rows
    // from 4 and two slices of one row from 2.
    for (size_t i = 0; i < indices.size();) {
      size_t j = i + 1;
      while (j < indices.size() && indices[j] == indices[j - 1] + 1) ++j;
      slices.push_back(array.Slice(static_cast<int64_t>(indices[i]), static_cast<int64_t>(j - i)));
      i = j;
    }
    // Concatenate refuses an empty list; a slice of length zero yields an empty array of the right
    // type.
    if (slices.empty()) slices.push_back(array.Slice(0, 0));
    auto joined = arrow::Concatenate(slices);
    if (!joined.ok()) return make_unexpected(joined.status().ToString());
    return *std::move(joined);
  }
  const arrow::ArraySpan span(*array.data());
  // The status is part of the loop condition, so a failed append stops the loop and is reported
  // below before Finish is called.
  for (size_t i = 0; i < indices.size() && status.ok();) {
    size_t j = i + 1;
    while (j < indices.size() && indices[j] == indices[j - 1] + 1) ++j;
    status = builder->AppendArraySlice(span, static_cast<int64_t>(indices[i]),
                                       static_cast<int64_t>(j - i));
    i = j;
  }
  if (!status.ok()) return make_unexpected(status.ToString());
  auto built = builder->Finish();
  if (!built.ok()) return make_unexpected(built.status().ToString());
  return *built;
}

Result<TypedArray, std::string> concatenated_column(const std::vector<DataChunk>& chunks,
                                                    size_t column) {
  // Both the column and its type entry are checked in each chunk, since the code below indexes
  // them without checking.
  for (const DataChunk& chunk : chunks) {
    if (column >= chunk.num_columns() || column >= chunk.column_types().size()) {
      return make_unexpected("column " + std::to_string(column) + " is missing from a chunk");
    }
  }
  if (chunks.empty()) return make_unexpected(std::string("no chunk to take a column from"));
  if (chunks.size() == 1)
    return TypedArray{chunks.front().column(column), chunks.front().column_types()[column]};
  // A column evaluated over a chunk of nulls only may have come out in
  // another type than over the other chunks: its nulls take the type of
  // the first chunk that holds a value.
  const auto holds_value = [column](const DataChunk& chunk) {
    // A chunk without rows has 0 nulls in a length of 0 and so holds no value; it cannot decide
    // the type either.
    return chunk.column(column)->null_count() < chunk.column(column)->length();
  };
  // If the first chunk holds only nulls typed as integers and the second holds texts, the second
  // becomes the model. When no chunk holds a value, the first one serves.
  const auto typed = std::ranges::find_if(chunks, holds_value);
  const DataChunk& model = typed == chunks.end() ? chunks.front() : *typed;
  const PhysicalType type = model.column_types()[column];
  const std::shared_ptr<arrow::DataType>& arrow_type = model.column(column)->type();
  arrow::ArrayVector parts;
  bool one_type = true;
  for (const DataChunk& chunk : chunks) {
    const std::shared_ptr<arrow::Array>& part = chunk.column(column);
    if (chunk.column_types()[column] == type && part->type()->Equals(*arrow_type)) {
      parts.push_back(part);
    } else if (!holds_value(chunk)) {
      // The replacement has the same length as the part it stands for, so rows stay aligned with
      // the other columns.
      auto nulls = arrow::MakeArrayOfNull(arrow_type, part->length());
      if (!nulls.ok()) return make_unexpected(nulls.status().ToString());
      parts.push_back(*std::move(nulls));
    } else {
      // Real values in another type cannot be joined as arrays; the collected parts are left aside
      // and the column is rebuilt from values.
      one_type = false;
      break;
    }
  }
  if (one_type) {
    auto joined = arrow::Concatenate(parts);
    if (!joined.ok()) return make_unexpected(joined.status().ToString());
    return TypedArray{*std::move(joined), type};
  }
  // Values of several types: a column of their common type.
  std::vector<Value> values;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::optional<Value> v = chunk.get_value(column, r);
      values.push_back(v ? std::move(*v) : Value());
    }
  }
  ArrayResult built = values_to_column(values);
  if (!built) return make_unexpected(built.error().message());
  return *std::move(built);
}

Result<DataChunk, std::string> gather_rows(const std::vector<DataChunk>& chunks,
                                           std::span<const uint64_t> positions,
                                           std::vector<std::string> names) {
  const size_t width = chunks.empty() ? 0 : chunks.front().num_columns();
  if (width == 0) return DataChunk({}, {}, 0).with_field_names(std::move(names));
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < width; ++c) {
    // Joining first makes global positions plain array indices: with chunks of 3 and 2 rows,
    // position 4 is row 1 of the second chunk. The same positions are applied to each column,
    // which keeps rows together.
    RUVO_ASSIGN_OR_RETURN(TypedArray source, concatenated_column(chunks, c));
    RUVO_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> taken, take_rows(*source.array, positions));
    columns.push_back(std::move(taken));
    types.push_back(source.physical_type);
  }
  const uint64_t rows = positions.size();
  return DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names));
}

ChunksResult execute_accumulate(std::vector<DataChunk> input) {
  if (input.empty()) return input;
  const std::vector<Row> rows = chunks_to_rows(input);
  std::vector<DataChunk> out;
  if (rows.empty()) {
    out.push_back(empty_chunk());
    return out;
  }
  RUVO_ASSIGN_OR_RETURN(BuiltColumns built, rows_to_chunk(rows));
  // The row count comes from the rows, not the columns: two unit chunks become one chunk without
  // columns that still has two rows.
  out.push_back(DataChunk(std::move(built.columns), std::move(built.types), rows.size())
                    .with_field_names(input.front().field_names()));
  return out;
}

}  // namespace ruvo::processor
