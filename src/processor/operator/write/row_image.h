#pragma once

// Row images: the chunks through which the operators that change existing
// rows (SET, DELETE, MERGE) find their rows and show them.
//
// Id columns: a chunk's rows are found through its first field named "_id"
// or ending in "._id", else through column 0; an Int64 cell is a node row
// number or an edge index, any other cell (Null included) names no row.
//
// A row image has one row per id: the table's columns under their bare
// names, then the input columns carried over by row position, then "_id".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "common/data_chunk.h"
#include "processor/execution_error.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/table/table_column.h"

namespace ruvo::processor {

// Where an id came from: (input chunk, row within it).
using RowPosition = std::pair<uint64_t, uint64_t>;

struct CollectedIds {
  std::vector<uint64_t> ids;
  std::vector<RowPosition> positions;
};

bool is_id_field(std::string_view name);
// The first field named "_id" or ending in "._id".
std::optional<size_t> id_field(const DataChunk& chunk);

// Every Int64 id of the input in chunk and row order, duplicates kept. With
// a variable, the ids are those of its "{variable}._id" column (of the bare
// "_id" column when `bare_ids`: the input is the output of a write of that
// variable), and a chunk without that column is an error: another
// variable's ids there would change the wrong rows. Without one, the first
// id field, else column 0.
Result<CollectedIds, ExecutionError> collect_ids(const std::vector<DataChunk>& input,
                                                 std::string_view variable = {},
                                                 bool bare_ids = false);

// The stored value of a table's cell for an id and a column; none when the
// table holds no such cell.
using ValueReader = std::function<storage::StoredValue(uint64_t id, size_t column)>;
// A reader of `rows` rows of a node table: of a few, cells of columns not
// read yet come from the files (NodeTable::peek_value).
ValueReader node_value_reader(const storage::NodeTable& table, size_t rows);
ValueReader rel_value_reader(const storage::RelTable& table);

// One column per table column (its bare name, the physical type of its
// declared type), one row per id.
Result<DataChunk, std::string> read_rows_chunk(const std::vector<storage::TableColumn>& columns,
                                               std::span<const uint64_t> ids,
                                               const ValueReader& reader);

// Appends to `target` the input fields that are neither id fields nor named
// like a target field (whole, or after their last '.'), each holding, for
// position j, its cell in the row positions[j] names. A field carried from
// an earlier chunk is not added again. With a variable, only "_id" and the
// variable's own "{variable}._id" count as id fields here: the ids of the
// row's other variables are carried.
Result<void, std::string> carry_input_columns(DataChunk& target,
                                              const std::vector<DataChunk>& input,
                                              std::span<const RowPosition> positions,
                                              std::string_view variable = {});

// The chunk without its fields named "{variable}.{column}" for the image's
// (bare) columns, then the image's columns under those names (their bare
// names without a variable).
DataChunk with_variable_columns(const DataChunk& chunk, const DataChunk& image,
                                const std::string& variable);

// What a write answers for its variable: per position, the input row it
// names (every field but the variable's ids), the variable's columns from
// the row image (bare names, one row per position) as
// "{variable}.{column}" in place of carried fields of those names, then
// the ids as "{variable}._id" (with a variable) and as "_id".
Result<DataChunk, std::string> rows_with_variable(const std::vector<DataChunk>& input,
                                                  std::span<const RowPosition> positions,
                                                  const std::string& variable,
                                                  const DataChunk& image,
                                                  std::span<const uint64_t> ids);

// One Int64 column "_id" holding the ids.
DataChunk id_chunk(std::span<const uint64_t> ids, std::string name = "_id");

// The chunk with one more column at the end.
DataChunk with_column(DataChunk chunk, std::shared_ptr<arrow::Array> column, PhysicalType type,
                      std::string name);

}  // namespace ruvo::processor
