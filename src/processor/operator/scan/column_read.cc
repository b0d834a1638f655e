// What a statement sees of stored rows (version records, the before-images
// of rows changed in place) and the rows read one by one by position.

#include "processor/operator/scan/column_read.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/arrow_vector.h"
#include "common/task_system.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/group_read.h"
#include "processor/operator/scan/row_prefilter.h"
#include "storage/column/column_chunk.h"
#include "storage/column/zone_map.h"
#include "storage/index/index_key.h"
#include "storage/table/version_chunk.h"

namespace ruvo::processor {

// Decides which stored rows a statement may read and with which values, and turns picked rows into
// Arrow columns. GroupVisibility answers from the version records of one version chunk at a time,
// with seen_by judging the transactions that inserted rows, and node_rows_seen runs row numbers
// through it. Because changes are made in place, the row images taken from UnseenRows are then
// laid over the result: they replace values, bring back rows whose deletion the statement does not
// see, and re-place rows whose key changed. The array helpers build the columns and chunk_of binds
// them into one DataChunk.
ExecutionError arrow_failure(std::string_view what, const arrow::Status& status) {
  std::string m(what);
  m += ": ";
  m += status.ToString();
  return ExecutionError::other(m);
}

// The stored form of a deleted row: every value Null.
bool stored_as_deleted(const storage::NodeGroup& group, uint64_t position) {
  for (size_t c = 0; c < group.column_count(); ++c) {
    // A missing value counts the same as a stored Null here, and the first real value ends the
    // search.
    const storage::StoredValue v = group.value(position, c);
    if (v != nullptr && !v->is_null()) return false;
  }
  return true;
}

bool seen_by(const ScanContext& ctx, uint64_t txn) {
  return seen_by(ctx.txn_id, ctx.read_version, ctx.snapshot.get(), txn);
}

// A transaction sees its own work before it commits, so that test comes first and needs no
// snapshot. Otherwise the snapshot must hold a commit version no later than the read version: with
// read version 7, a commit at 7 is seen and one at 8 is not. A transaction absent from the
// snapshot is unseen.
bool seen_by(std::optional<uint64_t> txn_id, std::optional<uint64_t> read_version,
             const CommitVersions* snapshot, uint64_t txn) {
  if (txn_id && *txn_id == txn) return true;
  if (!read_version || snapshot == nullptr) return false;
  auto committed = snapshot->find(txn);
  return committed != snapshot->end() && committed->second <= *read_version;
}

namespace {

// Fixed-width columns whose values are all of the column's own kind are
// written straight into the array's buffer, without a Value per row.
// `Values` is a span of values or a relationship table's PropertyColumn.
template <typename Builder, typename Values, typename Read>
std::optional<std::shared_ptr<arrow::Array>> build_native(const Values& values,
                                                          std::span<const uint32_t> rows,
                                                          ValueKind kind, Read read) {
  Builder builder;
  // UnsafeAppend does not check capacity, so room for every picked row has to be reserved before
  // the loop.
  if (!builder.Reserve(static_cast<int64_t>(rows.size())).ok()) return std::nullopt;
  for (uint32_t r : rows) {
    const Value& v = values[r];
    if (v.is_null()) {
      builder.UnsafeAppendNull();
    } else if (v.kind() == kind) {
      builder.UnsafeAppend(read(v));
    } else {
      // One value of another kind abandons the partly filled builder; picked_array then starts
      // again from the first row on the general path.
      return std::nullopt;
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) return std::nullopt;
  return out;
}

// Pairs each fixed-width type with the one value kind it accepts. There is no widening: an Int32
// value in an Int64 column gives none here, and so does a type without a case, such as a text.
template <typename Values>
std::optional<std::shared_ptr<arrow::Array>> native_array(const Values& values,
                                                          std::span<const uint32_t> rows,
                                                          PhysicalType type) {
  switch (type) {
    case PhysicalType::Int64:
      return build_native<arrow::Int64Builder>(values, rows, ValueKind::Int64,
                                               [](const Value& v) { return v.as_int64(); });
    case PhysicalType::Int32:
      return build_native<arrow::Int32Builder>(values, rows, ValueKind::Int32,
                                               [](const Value& v) { return v.as_int32(); });
    case PhysicalType::Double:
      return build_native<arrow::DoubleBuilder>(values, rows, ValueKind::Double,
                                                [](const Value& v) { return v.as_double(); });
    case PhysicalType::Float:
      return build_native<arrow::FloatBuilder>(values, rows, ValueKind::Float,
                                               [](const Value& v) { return v.as_float(); });
    case PhysicalType::Bool:
      return build_native<arrow::BooleanBuilder>(values, rows, ValueKind::Bool,
                                                 [](const Value& v) { return v.as_bool(); });
    default:
      return std::nullopt;
  }
}

// Cell i of the result is values[rows[i]], so rows 3, 0, 3 give three cells, the first and last
// equal. The indexes are not checked against the length of values. When the native path declines,
// the picked values are copied and values_to_array settles the conversion or the error.
template <typename Values>
ArrayResult picked_array(const Values& values, std::span<const uint32_t> rows, PhysicalType type) {
  if (std::optional<std::shared_ptr<arrow::Array>> native = native_array(values, rows, type)) {
    return TypedArray{std::move(*native), type};
  }
  std::vector<Value> picked;
  picked.reserve(rows.size());
  for (uint32_t r : rows) picked.push_back(values[r]);
  return values_to_array(picked, type, static_cast<int64_t>(picked.size()));
}

}  // namespace

PhysicalType scan_physical_type(LogicalType type) {
  const PhysicalType physical = physical_type_of_logical(type);
  // A column declared Any holds whatever was stored; it is read as Int64
  // when every value is one, and refused otherwise.
  return physical == PhysicalType::Any ? PhysicalType::Int64 : physical;
}

namespace {

// Mirrors the declared type as a tree that marks where maps occur, at any depth. A list must have
// one child and a map two for its element to be followed; a struct is followed field by field as
// far as both its children and its names reach.
arrow_vector::MapPlaces map_places(const DeclaredType& type) {
  arrow_vector::MapPlaces out;
  out.map = type.type == LogicalType::Map;
  const bool has_element = (type.type == LogicalType::List && type.children.size() == 1) ||
                           (out.map && type.children.size() == 2);
  if (has_element) {
    out.element = std::make_shared<const arrow_vector::MapPlaces>(map_places(type.item()));
  } else if (type.type == LogicalType::Struct) {
    for (size_t i = 0; i < type.children.size() && i < type.names.size(); ++i) {
      out.field_names.push_back(type.names[i]);
      out.fields.push_back(map_places(type.children[i]));
    }
  }
  return out;
}

}  // namespace

// Rebuilds a column whose declared type holds a map somewhere; any other column, and a constant
// one, is returned untouched. The rebuild reads every cell into a Value and back, and a cell that
// cannot be read becomes Null. The physical type of the column is left as it was.
ArrayResult as_declared_maps(TypedArray column, const storage::TableColumn& declared) {
  arrow_vector::MapPlaces places;
  if (declared.declared != nullptr) {
    places = map_places(*declared.declared);
  } else {
    // Without a full declared type only the outermost type is known, so maps nested inside a list
    // or struct are not marked.
    places.map = declared.logical_type == LogicalType::Map;
  }
  if (!places.any() || column.is_constant()) return column;
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(column.array->length()));
  for (int64_t r = 0; r < column.array->length(); ++r) {
    values.push_back(arrow_vector::array_value(*column.array, r).value_or(Value()));
  }
  column.array = arrow_vector::values_to_arrow_array(values, places);
  return column;
}

storage::TableColumn row_id_column() {
  return storage::TableColumn{"_id", false, CompressionType::Uncompressed, LogicalType::Int64};
}

GroupVisibility::GroupVisibility(const ScanContext& ctx, const storage::NodeGroup& group)
    : ctx_(ctx), group_(group) {}

// The version records are asked first, which spares reading the row's values when they already
// hide it. The position counts from the start of the group, not of the table.
bool GroupVisibility::visible(uint64_t position) {
  return !hidden(position) && !stored_as_deleted(group_, position);
}

// A deletion record hides a row whoever made it (the delete has already
// replaced the row's values in place). With a read version, a row that
// insertion records name is hidden unless one of them is by a transaction
// the statement sees.
void GroupVisibility::load(uint64_t chunk) {
  const storage::VersionChunk& records = group_.version_chunks()[chunk];
  const uint32_t rows = group_.rows_per_version_chunk();
  loaded_ = chunk;
  // The flags in hidden_ are not cleared here: they may still belong to the chunk loaded before
  // until the first hide() resets them. They mean something only while any_hidden_ is true.
  any_hidden_ = false;
  const auto hide = [&](uint32_t offset) {
    if (offset >= rows) return;
    if (!any_hidden_) {
      hidden_.assign(rows, 0);
      any_hidden_ = true;
    }
    hidden_[offset] = 1;
  };
  // Deletions are applied before the read version is looked at, so they hide rows for a context
  // without one too.
  records.with_deleted([&](const storage::VersionRecords& deletes) {
    for (const auto& [txn, offsets] : deletes) {
      for (uint32_t offset : offsets) hide(offset);
    }
  });
  if (!ctx_.read_version) return;
  records.with_inserted([&](const storage::VersionRecords& inserts) {
    std::vector<const std::vector<uint32_t>*> seen;
    std::vector<const std::vector<uint32_t>*> unseen;
    for (const auto& [txn, offsets] : inserts)
      (seen_by(ctx_, txn) ? seen : unseen).push_back(&offsets);
    // Every record seen: every row they name is seen.
    if (unseen.empty()) return;
    // A row may be named by several insertion records, and one seen record is enough to keep it.
    // If a seen transaction names offsets 0 and 1 and an unseen one names 1 and 2, only offset 2
    // is hidden.
    std::vector<uint8_t> named_by_seen(rows, 0);
    for (const std::vector<uint32_t>* offsets : seen) {
      for (uint32_t offset : *offsets) {
        if (offset < rows) named_by_seen[offset] = 1;
      }
    }
    for (const std::vector<uint32_t>* offsets : unseen) {
      for (uint32_t offset : *offsets) {
        if (offset < rows && named_by_seen[offset] == 0) hide(offset);
      }
    }
  });
}

// Asks for the single row under a default context; a row number past the end of the table gives
// false as well.
bool node_row_live(const storage::NodeTable& table, uint64_t row) {
  const uint64_t rows[] = {row};
  return !node_rows_seen(ScanContext{}, table, rows).empty();
}

// Each group's version records are read once for all of its rows asked
// (per version chunk, while the rows stay within it).
std::vector<uint64_t> node_rows_seen(const ScanContext& ctx, const storage::NodeTable& table,
                                     std::span<const uint64_t> rows) {
  std::vector<uint64_t> out;
  out.reserve(rows.size());
  // The first group met is kept apart: a lookup of one key, or of keys in
  // one group, needs no map.
  const storage::NodeGroup* first_group = nullptr;
  std::optional<GroupVisibility> first;
  std::unordered_map<const storage::NodeGroup*, GroupVisibility> others;
  // Whether a row is live needs only what tells it from a deleted one.
  const std::vector<storage::NodeGroup>& groups = table.node_groups_for_rows({});
  for (uint64_t row : rows) {
    if (row >= table.num_rows()) continue;
    const storage::NodeGroup* group = storage::find_node_group(groups, row);
    // The check against start_row keeps the unsigned subtraction below from wrapping around. In a
    // group starting at 2048, row 2050 becomes position 2.
    if (group == nullptr || row < group->start_row()) continue;
    if (first_group == nullptr) {
      first_group = group;
      first.emplace(ctx, *group);
    }
    // The same GroupVisibility serves all rows of its group, so the chunk it has loaded can be
    // used again for the next row.
    GroupVisibility& visibility =
        group == first_group ? *first : others.try_emplace(group, ctx, *group).first->second;
    if (visibility.visible(row - group->start_row())) out.push_back(row);
  }
  return out;
}

ArrayResult rows_to_array(std::span<const Value> values, std::span<const uint32_t> rows,
                          PhysicalType type) {
  return picked_array(values, rows, type);
}

ArrayResult rows_to_array(const storage::PropertyColumn& values, std::span<const uint32_t> rows,
                          PhysicalType type) {
  return picked_array(values, rows, type);
}

// Joins slices in their given order. A single slice is passed on without a copy, and no slices
// give an empty column that still has the requested type.
ArrayResult concat_slices(std::vector<std::shared_ptr<arrow::Array>> slices, PhysicalType type) {
  if (slices.size() == 1) return TypedArray{std::move(slices.front()), type};
  if (slices.empty()) {
    ArrayResult empty = values_to_array({}, type, 0);
    return empty;
  }
  arrow::Result<std::shared_ptr<arrow::Array>> joined = arrow_vector::concat_arrays(slices);
  if (!joined.ok())
    return make_unexpected(arrow_failure("Cannot join column slices", joined.status()));
  return TypedArray{std::move(*joined), type};
}

// An empty result means there is nothing to lay over the stored rows, which lets callers take
// their short paths.
UnseenRows::RowImages node_images(const UnseenRows* unseen, const storage::NodeTable& table) {
  if (unseen == nullptr || !unseen->changes_any(table.table_id())) return {};
  return unseen->images(table.table_id(), table.columns().size(), 0);
}

// An edge image has two values ahead of its properties, the source and the destination, so it is
// two wider than the table's columns and property p sits at index p + 2.
UnseenRows::RowImages edge_images(const UnseenRows* unseen, const storage::RelTable& table) {
  if (unseen == nullptr || !unseen->changes_any(table.table_id())) return {};
  return unseen->images(table.table_id(), table.columns().size() + 2, 2);
}

namespace {

// Accepts a row number held as UInt64 or as a non-negative Int64: Int64 5 gives 5, while -1, a
// Null or an absent value gives none.
std::optional<uint64_t> image_endpoint(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == ValueKind::UInt64) return v->as_uint64();
  if (v->kind() == ValueKind::Int64 && v->as_int64() >= 0) {
    return static_cast<uint64_t>(v->as_int64());
  }
  return std::nullopt;
}

}  // namespace

// Adds to the adjacency maps the edges that are gone from the table but still exist for the
// statement. Either map may be null when that direction is not wanted, and existing entries are
// kept. Edge 9 from node 3 to node 5 adds {5, 9} under 3 in forward and {3, 9} under 5 in
// backward.
void deleted_edge_lists(const UnseenRows::RowImages& images, const storage::RelTable& table,
                        storage::AdjacencyMap* forward, storage::AdjacencyMap* backward) {
  for (const auto& [edge, image] : images) {
    if (!image.deleted || table.is_live(edge) || image.values.size() < 2) continue;
    const std::optional<uint64_t> src = image_endpoint(image.values[0]);
    const std::optional<uint64_t> dst = image_endpoint(image.values[1]);
    if (!src || !dst) continue;
    if (forward != nullptr) (*forward)[*src].push_back({*dst, edge});
    if (backward != nullptr) (*backward)[*dst].push_back({*src, edge});
  }
}

// A null pointer means the image says nothing about this property, which differs from a pointer to
// a Null value. With four image values, property 1 is at index 3 and property 2 is out of range.
// The pointer leads into images, so it must not outlive them.
const Value* edge_image_value(const UnseenRows::RowImages& images, uint64_t edge, size_t property) {
  if (images.empty()) return nullptr;
  const auto it = images.find(edge);
  if (it == images.end() || property + 2 >= it->second.values.size()) return nullptr;
  const std::optional<Value>& value = it->second.values[property + 2];
  return value ? &*value : nullptr;
}

// An image value wins whenever it is present, even if it is Null; a column the image leaves unset
// is read from the table.
storage::StoredValue node_value_as_read(const storage::NodeTable& table, uint64_t row,
                                        size_t column, const UnseenRows::RowImages* images,
                                        bool few) {
  if (images != nullptr) {
    const auto it = images->find(row);
    if (it != images->end() && column < it->second.values.size() && it->second.values[column]) {
      return storage::StoredValue(&*it->second.values[column]);
    }
  }
  return few ? table.peek_value(row, column) : table.get_value(row, column);
}

// Corrects rows found by their stored key for keys changed in place. The rows passed in are taken
// to lie within the bounds already; only image keys are tested. For keys from 10 up to but
// excluding 20, a row stored as 15 with image key 25 drops out, and a row stored as 30 with image
// key 12 is added though rows does not name it. Each image must have a slot for the key column, as
// node_images requests.
std::vector<uint64_t> key_rows_as_read(const storage::NodeTable& table,
                                       const UnseenRows::RowImages& images,
                                       std::span<const uint64_t> rows, const KeyBounds& bounds) {
  const size_t key = table.primary_key_index();
  if (key >= table.columns().size()) return {rows.begin(), rows.end()};
  const std::optional<std::string> low =
      bounds.lower ? storage::IndexKey::encode(*bounds.lower) : std::nullopt;
  const std::optional<std::string> high =
      bounds.upper ? storage::IndexKey::encode(*bounds.upper) : std::nullopt;
  // Compares encoded key bytes, the same order the final sort uses. An absent bound leaves its
  // side open.
  const auto within = [&](const std::string& k) {
    if (low && (k < *low || (k == *low && !bounds.lower_inclusive))) return false;
    return !high || k < *high || (k == *high && bounds.upper_inclusive);
  };
  // (key bytes, row) of every row returned, to order them by key.
  std::vector<std::pair<std::string, uint64_t>> found;
  for (uint64_t row : rows) {
    const auto it = images.find(row);
    // The stored key is not the one the statement sees, so the row is left to the loop over the
    // images, which keeps it from being returned twice.
    if (it != images.end() && it->second.values[key]) continue;
    const storage::StoredValue stored = table.get_value(row, key);
    std::optional<std::string> k = stored ? storage::IndexKey::encode(*stored) : std::nullopt;
    // A stored key without an encoding is kept under the empty string and so sorts to the front,
    // whereas an image key without one is dropped below.
    found.emplace_back(k.value_or(std::string()), row);
  }
  for (const auto& [row, image] : images) {
    if (!image.values[key]) continue;
    std::optional<std::string> k = storage::IndexKey::encode(*image.values[key]);
    if (k && within(*k)) found.emplace_back(std::move(*k), row);
  }
  std::ranges::stable_sort(found, {}, &std::pair<std::string, uint64_t>::first);
  std::vector<uint64_t> out;
  out.reserve(found.size());
  for (const auto& [k, row] : found) out.push_back(row);
  return out;
}

// Version records hide a deleted row from everyone, so a row whose image is marked deleted is put
// back here: its deletion is one the statement does not see. The order of rows is kept.
std::vector<uint64_t> node_rows_as_read(const ScanContext& ctx, const storage::NodeTable& table,
                                        const UnseenRows::RowImages& images,
                                        std::span<const uint64_t> rows) {
  const std::vector<uint64_t> seen = node_rows_seen(ctx, table, rows);
  if (images.empty()) return seen;
  const std::unordered_set<uint64_t> seen_rows(seen.begin(), seen.end());
  std::vector<uint64_t> out;
  out.reserve(rows.size());
  for (uint64_t row : rows) {
    const auto image = images.find(row);
    if (seen_rows.contains(row) || (image != images.end() && image->second.deleted)) {
      out.push_back(row);
    }
  }
  return out;
}

TypedArray row_id_array(std::span<const uint64_t> rows) {
  std::vector<int64_t> ids(rows.begin(), rows.end());
  // The length is taken before the vector is moved into the buffer, which then owns the ids.
  const auto n = static_cast<int64_t>(ids.size());
  return TypedArray{
      std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(ids))),
      PhysicalType::Int64};
}

// Columns and names are matched by position, and the arrays are moved out of the columns rather
// than copied.
DataChunk chunk_of(std::vector<TypedArray> columns, std::vector<std::string> names) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  arrays.reserve(columns.size());
  types.reserve(columns.size());
  for (TypedArray& c : columns) {
    arrays.push_back(std::move(c.array));
    types.push_back(c.physical_type);
  }
  return DataChunk(std::move(arrays), std::move(types)).with_field_names(std::move(names));
}

}  // namespace ruvo::processor
