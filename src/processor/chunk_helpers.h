#pragma once

// Rows and chunks: the row form of a chunk list, columns rebuilt from rows,
// rows gathered by global position, and the Accumulate operator.
//
// A row is one Value a column (a null cell is the Value Null). Columns built
// from rows take the type of their values (the first non-Null value
// decides, widened where a numeric widening exists); a value the column
// cannot hold exactly fails the build with a message and is never stored as
// a zero, an empty text or a null. Texts of any length are kept.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "common/data_chunk.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"

namespace ruvo::processor {

using Row = std::vector<Value>;
using ChunksResult = Result<std::vector<DataChunk>, ExecutionError>;

// One chunk without columns: the unit chunk (one row) or the empty chunk.
DataChunk unit_chunk();
DataChunk empty_chunk();

// Every row of the chunks, chunk by chunk; a row has one cell per column of
// its chunk.
std::vector<Row> chunks_to_rows(const std::vector<DataChunk>& chunks);

// The columns of the rows (as many as the first row has cells; longer rows
// give only their first cells, a shorter row fills with Null).
struct BuiltColumns {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
};
Result<BuiltColumns, ExecutionError> rows_to_chunk(std::span<const Row> rows);

// The rows at global positions of the concatenated chunks (row r of chunk i
// is at the row count of chunks 0..i-1 plus r), in position order, under
// `names`. Chunks without columns give a chunk of zero rows.
Result<DataChunk, std::string> gather_rows(const std::vector<DataChunk>& chunks,
                                           std::span<const uint64_t> positions,
                                           std::vector<std::string> names);

// The rows of `array` at `indices`, in index order (an index may repeat),
// with the array's own type; an index beyond the array fails.
Result<std::shared_ptr<arrow::Array>, std::string> take_rows(const arrow::Array& array,
                                                             std::span<const uint64_t> indices);

// Column i of every chunk, concatenated (the chunk's own array when there is
// one chunk), with its physical type: that of the chunks that hold a value
// in it (a chunk of nulls only may carry its column in any type), or, where
// those disagree, the common type of the values (common_physical_type).
Result<TypedArray, std::string> concatenated_column(const std::vector<DataChunk>& chunks,
                                                    size_t column);

// Accumulate: every row of the input in one chunk under the first chunk's
// names; no chunks stay no chunks, chunks without rows give the empty chunk.
ChunksResult execute_accumulate(std::vector<DataChunk> input);

}  // namespace ruvo::processor
