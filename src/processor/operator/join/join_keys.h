#pragma once

// Join keys of the equality joins (hash, semi and anti join).
//
// A key is an equality of two operands, usually properties of variables. Each
// operand is found as a column of its side by name: "{variable}.{property}",
// then the bare property, then the variable itself, whose cells (maps or
// structs) then give the property through a temporary column
// "__join_extract_{column}_{property}" appended to every chunk of the side.
// An operand that is no name but computes a value from variables all bound
// on a side (`i + 1`, `a.id + 1`) is evaluated over each chunk of that side
// into a temporary column "__join_key_{position}".
// An operand found nowhere keys its side on column 0; with no equality key at
// all both sides join on column 0. The joins match on every key pair; after
// the join the temporary columns are removed again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/execution_error.h"
#include "processor/expression/eval_context.h"

namespace ruvo::processor {

// Both sides of an equality join with every key available as a column.
struct PreparedJoin {
  std::vector<DataChunk> build_chunks;
  std::vector<DataChunk> probe_chunks;
  // One position per key pair, on each side.
  std::vector<size_t> build_key_columns;
  std::vector<size_t> probe_key_columns;
  // Temporary columns appended to each side.
  size_t build_extracted = 0;
  size_t probe_extracted = 0;
  // The columns of each side the joined rows keep (the temporary ones
  // among them or not); empty keeps every column.
  std::vector<bool> build_kept;
  std::vector<bool> probe_kept;
  // Whether only the count of the joined rows is read: they then come as
  // chunks without columns.
  bool rows_only = false;
};

// Where one operand is found among a side's field names.
struct JoinKeyColumn {
  size_t column = 0;
  std::optional<std::string> property;  // present: pull it out of the cells
  bool found = false;
  // Present: the operand computed over the side's chunks.
  const parser::Expression* computed = nullptr;
};
JoinKeyColumn resolve_key_column(const parser::Expression& operand,
                                 const std::vector<std::string>& names);

// `eval` computes the operands that are no column; without it such an
// operand fails the join.
Result<PreparedJoin, ExecutionError> prepare_join_keys(
    const std::vector<parser::Expression>& join_keys, std::vector<DataChunk> build,
    std::vector<DataChunk> probe, const EvalContext* eval = nullptr);

// Removes the columns at `positions` (with their types and names) from every
// chunk; a position beyond a chunk's columns removes nothing there.
std::vector<DataChunk> remove_key_columns(std::vector<DataChunk> chunks,
                                          std::vector<size_t> positions);

// The field names of the first chunk; none without chunks.
const std::vector<std::string>& first_names(const std::vector<DataChunk>& chunks);

// Positions [begin, end).
std::vector<size_t> position_range(size_t begin, size_t end);

}  // namespace ruvo::processor
