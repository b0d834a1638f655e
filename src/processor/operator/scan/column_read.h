#pragma once

// Reads of stored tables into Arrow columns, shared by every scan.
//
// A node table is read group by group straight from its column chunks: a
// group whose zone map rules out the pushed-down comparison is skipped
// whole, the rows the statement may not see are left out (never returned as
// rows of nulls), and each remaining column slice becomes one array of the
// column's declared physical type; the slices are then concatenated. The
// last column, `_id`, holds each returned row's number in the table.
//
// Which rows a statement sees:
//   - a row that a deletion record names, or that holds the stored form of a
//     deleted row (every value Null), is gone;
//   - with a read version R, a row that an insertion record names is seen
//     when its inserting transaction is the statement's own or is committed
//     at a version <= R in the snapshot;
//   - every other row is seen.
// Without a read version only the first rule applies. A row another running
// transaction the statement does not count as committed changed or deleted
// in place is read from its before-image instead (see UnseenRows): with
// the values it had, and there although deleted.
//
// Every value comes back as stored, of the column's declared type (see
// scan_physical_type); a value that type cannot hold is an error, never a
// null or a zero.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "catalog/logical_type.h"
#include "common/data_chunk.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/scan/scan_context.h"
#include "storage/table/node_group.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/table/table_column.h"

namespace ruvo::processor {

// The columns of a table as arrays of equal length.
struct TableArrays {
  std::vector<storage::TableColumn> column_defs;
  std::vector<TypedArray> columns;
  // The rows the table ever held (deleted ones included), or a relationship
  // table's edge counter.
  uint64_t row_count = 0;
  // The read was given a comparison and applied it exactly: every row it
  // dropped fails the comparison and every row it kept passes it.
  bool comparison_applied = false;

  int64_t num_rows() const { return columns.empty() ? 0 : columns.front().length(); }
};

// The physical type every scan gives a stored column of a logical type.
PhysicalType scan_physical_type(LogicalType type);

// The definition of the `_id` column.
storage::TableColumn row_id_column();

// Whether the statement counts `txn` as its own or as committed by its read
// version.
bool seen_by(const ScanContext& ctx, uint64_t txn);
// The same test from the reader's parts, for a reader without a context.
bool seen_by(std::optional<uint64_t> txn_id, std::optional<uint64_t> read_version,
             const CommitVersions* snapshot, uint64_t txn);

// Whether the statement sees the rows of one node group, the version
// records of a version chunk read once for all of its rows (positions asked
// in ascending order read each chunk's records once).
class GroupVisibility {
 public:
  GroupVisibility(const ScanContext& ctx, const storage::NodeGroup& group);

  // Whether a version record hides the row.
  bool hidden(uint64_t position) {
    if (!group_.has_version_chunks()) return false;
    const uint64_t chunk = position / group_.rows_per_version_chunk();
    if (chunk != loaded_) {
      if (chunk >= group_.version_chunks().size()) return false;
      load(chunk);
    }
    return any_hidden_ && hidden_[position % group_.rows_per_version_chunk()] != 0;
  }
  // Whether a version record hides some row of the version chunk holding
  // `position`.
  bool hides_any_near(uint64_t position) {
    if (!group_.has_version_chunks()) return false;
    const uint64_t chunk = position / group_.rows_per_version_chunk();
    if (chunk >= group_.version_chunks().size()) return false;
    if (chunk != loaded_) load(chunk);
    return any_hidden_;
  }
  // Not hidden, and not in the stored form of a deleted row.
  bool visible(uint64_t position);

 private:
  void load(uint64_t chunk);

  const ScanContext& ctx_;
  const storage::NodeGroup& group_;
  uint64_t loaded_ = UINT64_MAX;
  std::vector<uint8_t> hidden_;  // per row of the loaded chunk
  bool any_hidden_ = false;
};

// Whether row `row` of the table exists and is not deleted (the snapshot is
// not consulted).
bool node_row_live(const storage::NodeTable& table, uint64_t row);

// The rows of `rows`, in their order, that exist and that the statement sees
// (the rules above): what an index gives is read only through this.
std::vector<uint64_t> node_rows_seen(const ScanContext& ctx, const storage::NodeTable& table,
                                     std::span<const uint64_t> rows);

// Which stored columns of a node table to read, one flag per column of the
// table's definitions, then one for `_id` (read when the flag is missing);
// an empty list reads every column.
using ColumnChoice =
    std::function<std::vector<bool>(const std::vector<storage::TableColumn>& columns)>;

// The visible rows of a node table, with `_id` last (unless a choice leaves
// it out). None without a storage
// manager, without a node table of that name, or for a table that never held
// a row. Rows kept in spill files are an error (they are not readable under
// the table's read lock). With a choice, the columns it leaves out are
// neither read nor returned (their definitions neither). An equality on an
// Int64 primary key reads the groups without version records at the key
// map's row alone.
Result<std::optional<TableArrays>, ExecutionError> read_node_table(
    const ScanContext& ctx, std::string_view table_name,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice = {});

// The property columns of the live edges of a relationship table (no `_id`).
// None without storage, without such a table, or for a table with no edge.
Result<std::optional<TableArrays>, ExecutionError> read_rel_table(const ScanContext& ctx,
                                                                  std::string_view table_name);

// The values of one column at the given rows as an array of `type`.
ArrayResult rows_to_array(std::span<const Value> values, std::span<const uint32_t> rows,
                          PhysicalType type);
ArrayResult rows_to_array(const storage::PropertyColumn& values, std::span<const uint32_t> rows,
                          PhysicalType type);

// Concatenates slices of one column; a failure is an error.
ArrayResult concat_slices(std::vector<std::shared_ptr<arrow::Array>> slices, PhysicalType type);

// The before-images of the node table's rows that other running
// transactions changed or deleted in place (see UnseenRows); empty when the
// statement reads every row as stored.
UnseenRows::RowImages node_images(const UnseenRows* unseen, const storage::NodeTable& table);
// The same of a relationship table's edges (fields: source, destination,
// then the properties).
UnseenRows::RowImages edge_images(const UnseenRows* unseen, const storage::RelTable& table);
// Adjacency lists of the edges the images hold as deleted that the table no
// longer holds: by source into `forward`, by destination into `backward`
// (either may be null).
void deleted_edge_lists(const UnseenRows::RowImages& images, const storage::RelTable& table,
                        storage::AdjacencyMap* forward, storage::AdjacencyMap* backward);
// The before-image of an edge's property, or nullptr when it has none.
const Value* edge_image_value(const UnseenRows::RowImages& images, uint64_t edge, size_t property);

// The value of a cell as the statement reads it: from the row's before-image
// when it has one for the column, else as stored (none as get_value; as
// peek_value for a reader of a few cells, `few`).
storage::StoredValue node_value_as_read(const storage::NodeTable& table, uint64_t row,
                                        size_t column, const UnseenRows::RowImages* images,
                                        bool few = false);

// Bounds on a primary key; a missing bound is no bound.
struct KeyBounds {
  const std::optional<Value>& lower;
  bool lower_inclusive;
  const std::optional<Value>& upper;
  bool upper_inclusive;
};
// The rows an index gave for the bounds by the stored keys (`rows`, the ones
// the statement sees), corrected by the before-images: a row whose key has
// one is kept only when that key lies within the bounds, and so is a row
// deleted in place. Ascending by the key read.
std::vector<uint64_t> key_rows_as_read(const storage::NodeTable& table,
                                       const UnseenRows::RowImages& images,
                                       std::span<const uint64_t> rows, const KeyBounds& bounds);

// The rows of `rows`, in their order, that the statement reads (see
// node_rows_seen), and those among them another running transaction deleted
// in place (their images hold them as deleted): what a search of a vector
// or full-text index gives is read only through this.
std::vector<uint64_t> node_rows_as_read(const ScanContext& ctx, const storage::NodeTable& table,
                                        const UnseenRows::RowImages& images,
                                        std::span<const uint64_t> rows);

// A column of a table whose declared type holds maps (a MAP column, a list
// of maps, a struct with a map field, ...), with its maps built as Map
// arrays. A run of maps that share their keys is built as a struct column,
// which reads back as structs; this gives the column back its maps. Any
// other column is returned as it is.
ArrayResult as_declared_maps(TypedArray column, const storage::TableColumn& declared);

// One column of a node table at the given rows, read row by row (Null where
// a row holds no value), of the column's declared type; with images, as
// node_value_as_read reads them.
ArrayResult gather_node_column(const storage::NodeTable& table, size_t column,
                               std::span<const uint64_t> rows,
                               const UnseenRows::RowImages* images = nullptr);
// gather_node_column of an Int64 or Double column whose rows' groups hold it
// as plain arrays of numbers, without images (or with none for any row);
// none for any other.
std::optional<TypedArray> plain_node_column(const storage::NodeTable& table, size_t column,
                                            std::span<const int64_t> rows,
                                            const UnseenRows::RowImages* images);

// The choice's flags for the columns, then one for `_id`: every column
// without a choice (or with one of another length), `_id` when the choice
// has no flag for it or reads no other column.
std::vector<bool> chosen_columns(const ColumnChoice& choice,
                                 const std::vector<storage::TableColumn>& columns);

// The row numbers as the Int64 column `_id`.
TypedArray row_id_array(std::span<const uint64_t> rows);

// A chunk of the columns under the names.
DataChunk chunk_of(std::vector<TypedArray> columns, std::vector<std::string> names);

}  // namespace ruvo::processor
