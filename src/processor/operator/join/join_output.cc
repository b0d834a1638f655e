#include "processor/operator/join/join_output.h"

#include <algorithm>

#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

// Whether every chunk has the first chunk's columns, each array holding
// exactly the chunk's rows.
bool every_row_of_length(const std::vector<DataChunk>& chunks) {
  for (const DataChunk& chunk : chunks) {
    if (chunk.num_columns() != chunks.front().num_columns()) return false;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      const std::shared_ptr<arrow::Array>& column = chunk.column(c);
      if (!column || static_cast<uint64_t>(column->length()) != chunk.num_rows()) return false;
    }
  }
  return true;
}

// Whether the positions name every row of the chunks once, in order: the
// side's columns are then the output's as they stand.
bool every_row_in_order(const std::vector<DataChunk>& chunks,
                        const std::vector<uint64_t>& positions) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();
  if (positions.size() != rows) return false;
  for (uint64_t i = 0; i < rows; ++i) {
    if (positions[i] != i) return false;
  }
  return true;
}

// The cells at `positions` of an 8-byte column without nulls (Int64 or
// Double in every chunk), read from the chunks in place; none for any
// other column or a position past the rows.
std::shared_ptr<arrow::Array> gathered_words(const std::vector<DataChunk>& chunks, size_t column,
                                             const std::vector<uint64_t>& positions) {
  const arrow::Type::type type = chunks.front().column(column)->type_id();
  if (type != arrow::Type::INT64 && type != arrow::Type::DOUBLE) return nullptr;
  std::vector<const uint64_t*> words;
  std::vector<uint64_t> starts;
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) {
    const std::shared_ptr<arrow::Array>& array = chunk.column(column);
    if (array->type_id() != type || array->null_count() != 0) return nullptr;
    const auto& fixed = static_cast<const arrow::PrimitiveArray&>(*array);
    words.push_back(reinterpret_cast<const uint64_t*>(fixed.values()->data()) + fixed.offset());
    starts.push_back(rows);
    rows += chunk.num_rows();
  }
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(positions.size() * sizeof(uint64_t)));
  if (!buffer.ok()) return nullptr;
  auto* out = reinterpret_cast<uint64_t*>((*buffer)->mutable_data());
  // The chunk of a position: by division when every chunk but the last
  // holds the first's rows, else by search.
  const uint64_t width = chunks.front().num_rows();
  const bool uniform =
      width > 0 && std::all_of(chunks.begin(), chunks.end() - 1,
                               [&](const DataChunk& chunk) { return chunk.num_rows() == width; });
  const auto cell = [&](uint64_t at) {
    size_t c = 0;
    if (uniform) {
      c = static_cast<size_t>(std::min<uint64_t>(at / width, words.size() - 1));
    } else {
      c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) -
          1;
    }
    return words[c] + (at - starts[c]);
  };
  // The cells lie at random: each is asked from memory a few pairs ahead.
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < positions.size(); ++k) {
    if (k + kAhead < positions.size() && positions[k + kAhead] < rows) {
      __builtin_prefetch(cell(positions[k + kAhead]));
    }
    const uint64_t at = positions[k];
    if (at >= rows) return nullptr;
    out[k] = *cell(at);
  }
  std::shared_ptr<arrow::Buffer> values(std::move(*buffer));
  return arrow::MakeArray(arrow::ArrayData::Make(chunks.front().column(column)->type(),
                                                 static_cast<int64_t>(positions.size()),
                                                 {nullptr, std::move(values)}, 0));
}

Result<DataChunk, std::string> side_rows(const std::vector<DataChunk>& chunks,
                                         const std::vector<uint64_t>& positions) {
  if (chunks.at(0).num_columns() == 0 || !every_row_of_length(chunks)) {
    return gather_rows(chunks, positions, chunks.at(0).field_names());
  }
  const bool in_order = every_row_in_order(chunks, positions);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types = chunks.front().column_types();
  for (size_t c = 0; c < chunks.front().num_columns(); ++c) {
    std::shared_ptr<arrow::Array> column =
        in_order ? nullptr : gathered_words(chunks, c, positions);
    if (column == nullptr) {
      RUVO_ASSIGN_OR_RETURN(TypedArray joined, concatenated_column(chunks, c));
      column = std::move(joined.array);
      if (c < types.size()) types[c] = joined.physical_type;
      if (!in_order) {
        RUVO_ASSIGN_OR_RETURN(column, take_rows(*column, positions));
      }
    }
    columns.push_back(std::move(column));
  }
  return DataChunk(std::move(columns), std::move(types), positions.size())
      .with_field_names(chunks.front().field_names());
}

}  // namespace

ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions) {
  auto l = side_rows(left, left_positions);
  if (!l) return make_unexpected(ExecutionError::other(l.error()));
  auto r = side_rows(right, right_positions);
  if (!r) return make_unexpected(ExecutionError::other(r.error()));
  std::vector<std::shared_ptr<arrow::Array>> columns = l->columns();
  std::vector<PhysicalType> types = l->column_types();
  std::vector<std::string> names = left[0].field_names();
  columns.insert(columns.end(), r->columns().begin(), r->columns().end());
  types.insert(types.end(), r->column_types().begin(), r->column_types().end());
  names.insert(names.end(), right[0].field_names().begin(), right[0].field_names().end());
  std::vector<DataChunk> out;
  out.push_back(DataChunk(std::move(columns), std::move(types), left_positions.size())
                    .with_field_names(std::move(names)));
  return out;
}

}  // namespace ruvo::processor
