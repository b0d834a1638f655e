/*
 * Builds the joined rows one side at a time and then sets the two sides next to each other. A side
 * is first cut down to its kept columns; each column then takes the cheapest way that fits it:
 * joined end to end when the positions are simply all rows in order, copied word by word from the
 * chunks for null-free 8-byte numbers, or joined and then picked by position. Sides whose chunks
 * are uneven or have no columns go through the general row gathering instead. Each side needs at
 * least one chunk.
 */
#include "processor/operator/join/join_output.h"

#include <algorithm>
#include <atomic>

#include "common/task_system.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

// Whether every chunk has the first chunk's columns, each array holding
// exactly the chunk's rows.
bool every_row_of_length(const std::vector<DataChunk>& chunks) {
  // The column-wise ways depend on this: they read column c of every chunk and take the chunk's
  // row count as the array's length without checking again.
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
  // A prefix is not enough: over 5 rows the positions {0, 1} are in order but leave rows out.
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
    // One chunk of another type or with a null rules out the whole column, since the output has a
    // single type and no validity bitmap.
    if (array->type_id() != type || array->null_count() != 0) return nullptr;
    const auto& fixed = static_cast<const arrow::PrimitiveArray&>(*array);
    // The raw buffer ignores slicing, so the array's offset is added by hand. Doubles are moved as
    // plain 64-bit words, which keeps their bits unchanged.
    words.push_back(reinterpret_cast<const uint64_t*>(fixed.values()->data()) + fixed.offset());
    starts.push_back(rows);
    rows += chunk.num_rows();
  }
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(positions.size() * sizeof(uint64_t)));
  if (!buffer.ok()) return nullptr;
  auto* out = reinterpret_cast<uint64_t*>((*buffer)->mutable_data());
  // The chunk of a position: the only one, by division when every chunk but
  // the last holds the first's rows, else by search.
  const uint64_t width = chunks.front().num_rows();
  // The last chunk may have any size. With chunks of 4, 4 and 6 rows, position 13 gives 13 / 4 =
  // 3, which the minimum below brings back to chunk 2, cell 13 - 8 = 5.
  const bool uniform =
      width > 0 && std::all_of(chunks.begin(), chunks.end() - 1,
                               [&](const DataChunk& chunk) { return chunk.num_rows() == width; });
  const auto cell = [&](uint64_t at) {
    if (words.size() == 1) return words[0] + at;
    size_t c = 0;
    if (uniform) {
      c = static_cast<size_t>(std::min<uint64_t>(at / width, words.size() - 1));
    } else {
      // The last chunk starting at or before the position is the right one even next to empty
      // chunks: for 3, 0 and 4 rows the starts are {0, 3, 3}, and position 3 lands in chunk 2, not
      // in the empty chunk 1.
      c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) -
          1;
    }
    return words[c] + (at - starts[c]);
  };
  // The cells lie at random: each is asked from memory a few pairs ahead.
  // Pieces of the output are gathered on the data-parallel pool.
  constexpr size_t kAhead = 16;
  constexpr size_t kPiece = size_t{1} << 16;
  // Atomic because several pieces may set it at the same time.
  std::atomic<bool> past_rows = false;
  const auto gather = [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      // The bound on the position is needed here too: `cell` computes an address without checking
      // it.
      if (k + kAhead < end && positions[k + kAhead] < rows) {
        __builtin_prefetch(cell(positions[k + kAhead]));
      }
      const uint64_t at = positions[k];
      if (at >= rows) {
        past_rows = true;
        return;
      }
      out[k] = *cell(at);
    }
  };
  // Up to 65536 positions are gathered on the calling thread. Each piece writes only its own range
  // of `out`, so no lock is needed, and if the parallel run fails the whole range is simply
  // gathered again here.
  if (positions.size() <= kPiece || !parallel_for(positions.size(), kPiece, gather).ok()) {
    gather(0, positions.size());
  }
  // The partly filled buffer is dropped, and the caller takes the column through `take_rows`
  // instead.
  if (past_rows) return nullptr;
  std::shared_ptr<arrow::Buffer> values(std::move(*buffer));
  return arrow::MakeArray(arrow::ArrayData::Make(chunks.front().column(column)->type(),
                                                 static_cast<int64_t>(positions.size()),
                                                 {nullptr, std::move(values)}, 0));
}

// The chunks with only the columns `kept` marks (all when it is empty).
std::vector<DataChunk> kept_columns(const std::vector<DataChunk>& chunks,
                                    const std::vector<bool>& kept) {
  if (kept.empty()) return chunks;
  std::vector<DataChunk> out;
  out.reserve(chunks.size());
  for (const DataChunk& chunk : chunks) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      // A mask shorter than the chunk keeps the columns beyond it: {true, false} over three
      // columns leaves 0 and 2.
      if (c < kept.size() && !kept[c]) continue;
      columns.push_back(chunk.column(c));
      if (c < chunk.column_types().size()) types.push_back(chunk.column_types()[c]);
      if (c < chunk.field_names().size()) names.push_back(chunk.field_names()[c]);
    }
    // The row count is passed on, so a chunk that loses every column still counts its rows.
    out.push_back(DataChunk(std::move(columns), std::move(types), chunk.num_rows())
                      .with_field_names(std::move(names)));
  }
  return out;
}

// One side's output columns, as a single chunk with one row per position. The mask is applied
// first, so a dropped column is neither checked nor gathered.
Result<DataChunk, std::string> side_rows(const std::vector<DataChunk>& all_columns,
                                         const std::vector<uint64_t>& positions,
                                         const std::vector<bool>& kept) {
  const std::vector<DataChunk> chunks = kept_columns(all_columns, kept);
  if (chunks.at(0).num_columns() == 0 || !every_row_of_length(chunks)) {
    return gather_rows(chunks, positions, chunks.at(0).field_names());
  }
  const bool in_order = every_row_in_order(chunks, positions);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types = chunks.front().column_types();
  for (size_t c = 0; c < chunks.front().num_columns(); ++c) {
    std::shared_ptr<arrow::Array> column =
        in_order ? nullptr : gathered_words(chunks, c, positions);
    // Reached when the rows are in order, where the joined column is already the output, or when
    // the word copy declined the column.
    if (column == nullptr) {
      RUVO_ASSIGN_OR_RETURN(TypedArray joined, concatenated_column(chunks, c));
      column = std::move(joined.array);
      // The joined column's type replaces the first chunk's, so that the type list agrees with the
      // array stored.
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

// Both position lists must have the same length, as entry k of each makes up row k. Masks shift
// the output: with 3 columns kept on the left, the right side's first kept column is output column
// 3, whatever its position was in its own chunks.
ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions,
                         const std::vector<bool>& left_kept, const std::vector<bool>& right_kept) {
  auto l = side_rows(left, left_positions, left_kept);
  if (!l) return make_unexpected(ExecutionError::other(l.error()));
  auto r = side_rows(right, right_positions, right_kept);
  if (!r) return make_unexpected(ExecutionError::other(r.error()));
  std::vector<std::shared_ptr<arrow::Array>> columns = l->columns();
  std::vector<PhysicalType> types = l->column_types();
  std::vector<std::string> names = l->field_names();
  columns.insert(columns.end(), r->columns().begin(), r->columns().end());
  types.insert(types.end(), r->column_types().begin(), r->column_types().end());
  names.insert(names.end(), r->field_names().begin(), r->field_names().end());
  std::vector<DataChunk> out;
  // The row count comes from the positions, not from the columns, so it is right even when neither
  // side keeps a column.
  out.push_back(DataChunk(std::move(columns), std::move(types), left_positions.size())
                    .with_field_names(std::move(names)));
  return out;
}

}  // namespace ruvo::processor
