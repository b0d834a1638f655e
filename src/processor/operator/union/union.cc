#include "processor/operator/union/union.h"

#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

bool is_blank(const DataChunk& chunk) { return chunk.num_columns() == 0 && chunk.num_rows() == 0; }

const DataChunk* first_shaped(const std::vector<DataChunk>& chunks) {
  for (const DataChunk& chunk : chunks) {
    if (!is_blank(chunk)) return &chunk;
  }
  return nullptr;
}

uint64_t row_hash(const Row& row) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (size_t i = 0; i < row.size(); ++i) {
    h ^= row[i].hash64() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2) + i;
  }
  return h;
}

bool rows_equal(const Row& a, const Row& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Whether the rows would change in being made one column type each: a
// column holds values of two kinds, or nested values (whose items may).
bool kinds_differ(const std::vector<Row>& rows) {
  std::vector<std::optional<ValueKind>> kinds;
  for (const Row& row : rows) {
    if (row.size() > kinds.size()) kinds.resize(row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      const ValueKind kind = row[c].kind();
      if (kind == ValueKind::Null) continue;
      if (kind == ValueKind::List || kind == ValueKind::Map || kind == ValueKind::Struct) {
        return true;
      }
      if (!kinds[c]) {
        kinds[c] = kind;
      } else if (*kinds[c] != kind) {
        return true;
      }
    }
  }
  return false;
}

// The rows as columns of one type each; a column whose sides hold values
// that no one type takes (an Int64 and a String) is refused as the union's.
Result<BuiltColumns, ExecutionError> one_type_a_column(std::span<const Row> rows) {
  auto built = rows_to_chunk(rows);
  if (!built.ok()) {
    return fail("UNION sides return values of different types: " + built.error().to_string());
  }
  return built;
}

}  // namespace

ChunksResult union_results(std::vector<DataChunk> left, std::vector<DataChunk> right, bool all) {
  if (all && left.empty()) return right;
  if (all && right.empty()) return left;
  const DataChunk* left_shape = first_shaped(left);
  if (left_shape != nullptr) {
    const size_t width = left_shape->num_columns();
    for (const DataChunk& chunk : right) {
      if (is_blank(chunk) || chunk.num_columns() == width) continue;
      return make_unexpected(ExecutionError::other(
          "UNION column count mismatch: left has " + std::to_string(width) +
          " columns, right has " + std::to_string(chunk.num_columns()) + " columns"));
    }
  }
  const DataChunk* named = left_shape != nullptr ? left_shape : first_shaped(right);
  std::vector<std::string> names;
  if (named != nullptr) {
    names = named->field_names();
  } else if (!left.empty()) {
    names = left.front().field_names();
  } else if (!right.empty()) {
    names = right.front().field_names();
  }
  std::vector<Row> rows = chunks_to_rows(left);
  {
    std::vector<Row> more = chunks_to_rows(right);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  std::vector<Row> kept;
  if (all) {
    kept = std::move(rows);
  } else {
    // Rows compare in the form they are returned in: a column whose sides
    // hold Int64 and Double values returns Doubles, so 1 and 1.0 are one row.
    if (kinds_differ(rows)) {
      RUVO_ASSIGN_OR_RETURN(BuiltColumns unified, one_type_a_column(rows));
      const size_t count = rows.size();
      std::vector<DataChunk> whole;
      whole.push_back(DataChunk(std::move(unified.columns), std::move(unified.types), count));
      rows = chunks_to_rows(whole);
    }
    std::unordered_map<uint64_t, std::vector<size_t>> seen;
    for (Row& row : rows) {
      std::vector<size_t>& same_hash = seen[row_hash(row)];
      bool duplicate = false;
      for (size_t k : same_hash) {
        if (rows_equal(kept[k], row)) {
          duplicate = true;
          break;
        }
      }
      if (duplicate) continue;
      same_hash.push_back(kept.size());
      kept.push_back(std::move(row));
    }
  }
  std::vector<DataChunk> out;
  if (kept.empty()) {
    out.push_back(empty_chunk());
    return out;
  }
  RUVO_ASSIGN_OR_RETURN(BuiltColumns built, one_type_a_column(kept));
  out.push_back(DataChunk(std::move(built.columns), std::move(built.types), kept.size())
                    .with_field_names(std::move(names)));
  return out;
}

}  // namespace ruvo::processor
