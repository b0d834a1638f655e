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
#include "processor/operator/scan/row_prefilter.h"
#include "storage/column/column_chunk.h"
#include "storage/column/zone_map.h"
#include "storage/index/index_key.h"
#include "storage/table/version_chunk.h"

namespace ruvo::processor {

namespace {

ExecutionError arrow_failure(std::string_view what, const arrow::Status& status) {
  std::string m(what);
  m += ": ";
  m += status.ToString();
  return ExecutionError::other(m);
}

// Runs f(g) for every group index in [0, groups), the groups spread over
// the data-parallel pool when there are several.
template <typename F>
Result<void, ExecutionError> for_each_group(size_t groups, F&& f) {
  if (groups <= 1) {
    for (size_t g = 0; g < groups; ++g) f(g);
    return {};
  }
  auto done = parallel_for(groups, 1, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) f(g);
  });
  if (!done)
    return make_unexpected(ExecutionError::other("Cannot read node groups: " + done.error()));
  return {};
}

// Whether the statement counts `txn` as its own or as committed by its read
// version.
bool seen_by(const ScanContext& ctx, uint64_t txn) {
  if (ctx.txn_id && *ctx.txn_id == txn) return true;
  if (!ctx.read_version || !ctx.snapshot) return false;
  auto committed = ctx.snapshot->find(txn);
  return committed != ctx.snapshot->end() && committed->second <= *ctx.read_version;
}

// The stored form of a deleted row: every value Null.
bool stored_as_deleted(const storage::NodeGroup& group, uint64_t position) {
  for (size_t c = 0; c < group.column_count(); ++c) {
    const Value* v = group.value(position, c);
    if (v != nullptr && !v->is_null()) return false;
  }
  return true;
}

// Fixed-width columns whose values are all of the column's own kind are
// written straight into the array's buffer, without a Value per row.
// `Values` is a span of values or a relationship table's PropertyColumn.
template <typename Builder, typename Values, typename Read>
std::optional<std::shared_ptr<arrow::Array>> build_native(const Values& values,
                                                          std::span<const uint32_t> rows,
                                                          ValueKind kind, Read read) {
  Builder builder;
  if (!builder.Reserve(static_cast<int64_t>(rows.size())).ok()) return std::nullopt;
  for (uint32_t r : rows) {
    const Value& v = values[r];
    if (v.is_null()) {
      builder.UnsafeAppendNull();
    } else if (v.kind() == kind) {
      builder.UnsafeAppend(read(v));
    } else {
      return std::nullopt;
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) return std::nullopt;
  return out;
}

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

storage::TableColumn row_id_column() {
  return storage::TableColumn{"_id", false, CompressionType::Uncompressed, LogicalType::Int64};
}

GroupVisibility::GroupVisibility(const ScanContext& ctx, const storage::NodeGroup& group)
    : ctx_(ctx), group_(group) {}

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
  any_hidden_ = false;
  const auto hide = [&](uint32_t offset) {
    if (offset >= rows) return;
    if (!any_hidden_) {
      hidden_.assign(rows, 0);
      any_hidden_ = true;
    }
    hidden_[offset] = 1;
  };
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
  for (uint64_t row : rows) {
    if (row >= table.num_rows()) continue;
    const storage::NodeGroup* group = storage::find_node_group(table.node_groups(), row);
    if (group == nullptr || row < group->start_row()) continue;
    if (first_group == nullptr) {
      first_group = group;
      first.emplace(ctx, *group);
    }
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

UnseenRows::RowImages node_images(const UnseenRows* unseen, const storage::NodeTable& table) {
  if (unseen == nullptr || !unseen->changes_any(table.table_id())) return {};
  return unseen->images(table.table_id(), table.columns().size(), 0);
}

UnseenRows::RowImages edge_images(const UnseenRows* unseen, const storage::RelTable& table) {
  if (unseen == nullptr || !unseen->changes_any(table.table_id())) return {};
  return unseen->images(table.table_id(), table.columns().size() + 2, 2);
}

namespace {

std::optional<uint64_t> image_endpoint(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == ValueKind::UInt64) return v->as_uint64();
  if (v->kind() == ValueKind::Int64 && v->as_int64() >= 0) {
    return static_cast<uint64_t>(v->as_int64());
  }
  return std::nullopt;
}

}  // namespace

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

const Value* edge_image_value(const UnseenRows::RowImages& images, uint64_t edge, size_t property) {
  if (images.empty()) return nullptr;
  const auto it = images.find(edge);
  if (it == images.end() || property + 2 >= it->second.values.size()) return nullptr;
  const std::optional<Value>& value = it->second.values[property + 2];
  return value ? &*value : nullptr;
}

const Value* node_value_as_read(const storage::NodeTable& table, uint64_t row, size_t column,
                                const UnseenRows::RowImages* images) {
  if (images != nullptr) {
    const auto it = images->find(row);
    if (it != images->end() && column < it->second.values.size() && it->second.values[column]) {
      return &*it->second.values[column];
    }
  }
  return table.get_value(row, column);
}

std::vector<uint64_t> key_rows_as_read(const storage::NodeTable& table,
                                       const UnseenRows::RowImages& images,
                                       std::span<const uint64_t> rows, const KeyBounds& bounds) {
  const size_t key = table.primary_key_index();
  if (key >= table.columns().size()) return {rows.begin(), rows.end()};
  const std::optional<std::string> low =
      bounds.lower ? storage::IndexKey::encode(*bounds.lower) : std::nullopt;
  const std::optional<std::string> high =
      bounds.upper ? storage::IndexKey::encode(*bounds.upper) : std::nullopt;
  const auto within = [&](const std::string& k) {
    if (low && (k < *low || (k == *low && !bounds.lower_inclusive))) return false;
    return !high || k < *high || (k == *high && bounds.upper_inclusive);
  };
  // (key bytes, row) of every row returned, to order them by key.
  std::vector<std::pair<std::string, uint64_t>> found;
  for (uint64_t row : rows) {
    const auto it = images.find(row);
    if (it != images.end() && it->second.values[key]) continue;
    const Value* stored = table.get_value(row, key);
    std::optional<std::string> k = stored ? storage::IndexKey::encode(*stored) : std::nullopt;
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

// A column of lists, each of Doubles only or of Floats only (one kind for
// all, Nulls aside, at least one element in all), as one List array of that
// element type built from the walk's values (see first_kind); none for any
// other column.
namespace {
template <typename Each>
std::optional<std::shared_ptr<arrow::Array>> float_list_array(Each&& each, int64_t total);

// A column of Int64 or Double values without a Null, written from the
// stored values into one buffer; none for any other column, which
// values_to_array builds (into the same array for these).
template <typename ArrowT, typename Read>
std::optional<std::shared_ptr<arrow::Array>> dense_array(std::span<const Value* const> found,
                                                         ValueKind kind, Read read) {
  using CType = typename ArrowT::c_type;
  std::vector<CType> out;
  out.reserve(found.size());
  for (const Value* v : found) {
    if (v == nullptr || v->kind() != kind) return std::nullopt;
    out.push_back(read(*v));
  }
  const auto n = static_cast<int64_t>(out.size());
  return std::make_shared<arrow::NumericArray<ArrowT>>(n,
                                                       arrow::Buffer::FromVector(std::move(out)));
}

std::optional<std::shared_ptr<arrow::Array>> dense_column(std::span<const Value* const> found,
                                                          PhysicalType type) {
  if (found.empty()) return std::nullopt;
  switch (type) {
    case PhysicalType::Int64:
      return dense_array<arrow::Int64Type>(found, ValueKind::Int64,
                                           [](const Value& v) { return v.as_int64(); });
    case PhysicalType::Double:
      return dense_array<arrow::DoubleType>(found, ValueKind::Double,
                                            [](const Value& v) { return v.as_double(); });
    default:
      return std::nullopt;
  }
}
}  // namespace

ArrayResult gather_node_column(const storage::NodeTable& table, size_t column,
                               std::span<const uint64_t> rows,
                               const UnseenRows::RowImages* images) {
  const PhysicalType type = scan_physical_type(table.columns()[column].logical_type);
  std::vector<const Value*> found;
  found.reserve(rows.size());
  for (uint64_t row : rows) found.push_back(node_value_as_read(table, row, column, images));
  if (auto dense = dense_column(found, type)) return TypedArray{std::move(*dense), type};
  if (type == PhysicalType::List || type == PhysicalType::Array) {
    // Vectors of numbers go straight into one buffer of elements.
    const Value null;
    const auto each = [&](auto&& f) {
      for (const Value* v : found) {
        if (!f(v != nullptr ? *v : null)) return false;
      }
      return true;
    };
    if (auto lists = float_list_array(each, static_cast<int64_t>(found.size()))) {
      return TypedArray{std::move(*lists), type};
    }
  }
  std::vector<Value> values;
  values.reserve(found.size());
  for (const Value* v : found) values.push_back(v != nullptr ? *v : Value::null());
  return values_to_array(values, type, static_cast<int64_t>(values.size()));
}

TypedArray row_id_array(std::span<const uint64_t> rows) {
  std::vector<int64_t> ids(rows.begin(), rows.end());
  const auto n = static_cast<int64_t>(ids.size());
  return TypedArray{
      std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(ids))),
      PhysicalType::Int64};
}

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

namespace {

// An allocator whose elements a resize leaves unset: a list of positions
// is sized for every row of a group, then written row by row and cut to
// what was written, so setting it first would only cost a pass per row.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  explicit UnsetAllocator(const UnsetAllocator<U>&) {}
  template <typename U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(*this, at, std::forward<Args>(args)...);
  }
};

// The rows of one node group that a read returns: every row the group holds
// in memory, or the listed positions.
struct GroupSelection {
  const storage::NodeGroup* group;
  bool all = false;
  std::vector<uint32_t, UnsetAllocator<uint32_t>> rows;

  size_t count() const { return all ? group->row_count() : rows.size(); }
  std::vector<uint32_t> positions() const {
    if (!all) return {rows.begin(), rows.end()};
    std::vector<uint32_t> out(group->row_count());
    std::iota(out.begin(), out.end(), 0u);
    return out;
  }
};

// The place of each selected group's first row among the selected rows.
std::vector<int64_t> selection_offsets(std::span<const GroupSelection> selection) {
  std::vector<int64_t> at(selection.size());
  int64_t next = 0;
  for (size_t g = 0; g < selection.size(); ++g) {
    at[g] = next;
    next += static_cast<int64_t>(selection[g].count());
  }
  return at;
}

// Whether every value of a column chunk is of `kind`: its zone map met no
// Null, and a value of another kind would have made it unusable.
bool of_one_kind(const storage::ColumnChunk& chunk, ValueKind kind) {
  const storage::ZoneMap& zone = chunk.zone_map();
  return zone.no_nulls() && zone.usable() && zone.min() && zone.min()->kind() == kind;
}

// One fixed-width column over every selected row, written straight into the
// array's buffers; none when a value is not of the column's own kind (the
// general path then converts or refuses it).
template <typename T, typename Read>
std::optional<std::shared_ptr<arrow::Array>> fill_fixed(std::span<const GroupSelection> selection,
                                                        size_t column, int64_t total,
                                                        ValueKind kind,
                                                        std::shared_ptr<arrow::DataType> type,
                                                        Read read) {
  arrow::Result<std::unique_ptr<arrow::Buffer>> data =
      arrow::AllocateBuffer(total * static_cast<int64_t>(sizeof(T)));
  if (!data.ok()) return std::nullopt;
  T* out = reinterpret_cast<T*>((*data)->mutable_data());
  // Every value of every group of the column's own kind: each group is
  // written at its place in parallel.
  const auto plain_of = [&](const storage::ColumnChunk& chunk) -> const std::vector<T>* {
    if constexpr (std::is_same_v<T, int64_t>) {
      if (kind == ValueKind::Int64) return chunk.int64s();
    } else if constexpr (std::is_same_v<T, double>) {
      if (kind == ValueKind::Double) return chunk.doubles();
    }
    return nullptr;
  };
  if (selection.size() > 1 && std::ranges::all_of(selection, [&](const GroupSelection& s) {
        const storage::ColumnChunk& chunk = s.group->column(column);
        return plain_of(chunk) != nullptr || of_one_kind(chunk, kind);
      })) {
    const std::vector<int64_t> at = selection_offsets(selection);
    auto filled = for_each_group(selection.size(), [&](size_t g) {
      const GroupSelection& s = selection[g];
      const storage::ColumnChunk& chunk = s.group->column(column);
      T* to = out + at[g];
      if (const std::vector<T>* plain = plain_of(chunk)) {
        if (s.all) {
          std::memcpy(to, plain->data(), s.group->row_count() * sizeof(T));
        } else {
          for (uint32_t r : s.rows) *to++ = (*plain)[r];
        }
        return;
      }
      const std::vector<Value>& values = chunk.values();
      if (s.all) {
        for (uint64_t r = 0; r < s.group->row_count(); ++r) to[r] = read(values[r]);
      } else {
        for (uint32_t r : s.rows) *to++ = read(values[r]);
      }
    });
    if (!filled) return std::nullopt;
    return arrow::MakeArray(arrow::ArrayData::Make(
        std::move(type), total, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(*data))}, 0));
  }
  std::shared_ptr<arrow::Buffer> bitmap;
  uint8_t* bits = nullptr;
  int64_t nulls = 0;
  int64_t i = 0;
  const auto put = [&](const Value& v) {
    if (v.kind() == kind) {
      out[i++] = read(v);
      return true;
    }
    if (!v.is_null()) return false;
    if (bits == nullptr) {
      arrow::Result<std::shared_ptr<arrow::Buffer>> b = arrow::AllocateBitmap(total);
      if (!b.ok()) return false;
      bitmap = std::move(*b);
      bits = bitmap->mutable_data();
      std::memset(bits, 0xFF, static_cast<size_t>(bitmap->size()));
    }
    arrow::bit_util::ClearBit(bits, i);
    out[i++] = T{};
    ++nulls;
    return true;
  };
  for (const GroupSelection& s : selection) {
    const storage::ColumnChunk& chunk = s.group->column(column);
    const std::vector<Value>& values = chunk.values();
    // Int64 and Double values are copied from the chunk's plain array.
    if (const std::vector<T>* plain = plain_of(chunk)) {
      if (s.all) {
        std::memcpy(out + i, plain->data(), s.group->row_count() * sizeof(T));
        i += static_cast<int64_t>(s.group->row_count());
      } else {
        for (uint32_t r : s.rows) out[i++] = (*plain)[r];
      }
      continue;
    }
    if (s.all && of_one_kind(chunk, kind)) {
      // The values are read in order; asking for those a few lines ahead
      // keeps several loads in flight.
      constexpr uint64_t kAhead = 16;
      const uint64_t rows = s.group->row_count();
      T* to = out + i;
      for (uint64_t r = 0; r < rows; ++r) {
        if (r + kAhead < rows) __builtin_prefetch(&values[r + kAhead]);
        to[r] = read(values[r]);
      }
      i += static_cast<int64_t>(rows);
      continue;
    }
    if (s.all) {
      for (uint64_t r = 0; r < s.group->row_count(); ++r) {
        if (!put(values[r])) return std::nullopt;
      }
    } else {
      for (uint32_t r : s.rows) {
        if (!put(values[r])) return std::nullopt;
      }
    }
  }
  return arrow::MakeArray(arrow::ArrayData::Make(
      std::move(type), total, {std::move(bitmap), std::shared_ptr<arrow::Buffer>(std::move(*data))},
      nulls));
}

// Calls f(value) for the value of the column at every selected row, in
// order, until f returns false; whether every call returned true.
template <typename F>
bool each_selected(std::span<const GroupSelection> selection, size_t column, F&& f) {
  for (const GroupSelection& s : selection) {
    const std::vector<Value>& values = s.group->column(column).values();
    if (s.all) {
      for (uint64_t r = 0; r < s.group->row_count(); ++r) {
        if (!f(values[r])) return false;
      }
    } else {
      for (uint32_t r : s.rows) {
        if (!f(values[r])) return false;
      }
    }
  }
  return true;
}

// The values of the column at the selected rows as a walk: each(f) calls
// f(value) for each in order until f returns false; whether every call
// returned true.
auto selected(std::span<const GroupSelection> selection, size_t column) {
  return [selection, column](auto&& f) { return each_selected(selection, column, f); };
}

// The kind of the first value of a walk that is not Null; Null when there
// is none.
template <typename Each>
ValueKind first_kind(Each&& each) {
  ValueKind kind = ValueKind::Null;
  each([&](const Value& v) {
    kind = v.kind();
    return v.is_null();
  });
  return kind;
}

// The buffers of a column of variable-length rows (texts, lists): the
// row offsets, the data and, when some rows are null, the validity bitmap.
struct VariableRows {
  std::shared_ptr<arrow::Buffer> offsets;
  std::shared_ptr<arrow::Buffer> data;
  std::shared_ptr<arrow::Buffer> bitmap;

  static std::optional<VariableRows> allocate(int64_t total, int64_t data_bytes, int64_t nulls) {
    arrow::Result<std::unique_ptr<arrow::Buffer>> offsets =
        arrow::AllocateBuffer((total + 1) * static_cast<int64_t>(sizeof(int32_t)));
    arrow::Result<std::unique_ptr<arrow::Buffer>> data = arrow::AllocateBuffer(data_bytes);
    if (!offsets.ok() || !data.ok()) return std::nullopt;
    VariableRows out{std::move(*offsets), std::move(*data), nullptr};
    if (nulls > 0) {
      arrow::Result<std::shared_ptr<arrow::Buffer>> b = arrow::AllocateBitmap(total);
      if (!b.ok()) return std::nullopt;
      out.bitmap = std::move(*b);
      std::memset(out.bitmap->mutable_data(), 0xFF, static_cast<size_t>(out.bitmap->size()));
    }
    return out;
  }

  // The offsets and bitmap of the selected rows; `write(value, at)` puts a
  // row's data in from unit `at` (a byte, an element) and says how many
  // units it took.
  template <typename Each, typename Write>
  void fill(Each&& each, Write&& write) {
    auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
    int64_t i = 0;
    int32_t at = 0;
    offset[0] = 0;
    each([&](const Value& v) {
      if (v.is_null()) {
        arrow::bit_util::ClearBit(bitmap->mutable_data(), i);
      } else {
        at += write(v, at);
      }
      offset[++i] = at;
      return true;
    });
  }
};

// A String column whose values are all Strings or Nulls, with at least one
// String, as the Utf8 array the general path makes of it; none otherwise.
// The texts' total length is summed first, so that the offsets and the bytes
// are each written once into buffers of their final size.
std::optional<std::shared_ptr<arrow::Array>> string_column(
    std::span<const GroupSelection> selection, size_t column, int64_t total) {
  if (first_kind(selected(selection, column)) != ValueKind::String) return std::nullopt;
  int64_t bytes = 0;
  int64_t nulls = 0;
  const bool strings = each_selected(selection, column, [&](const Value& v) {
    if (v.is_null()) {
      ++nulls;
      return true;
    }
    if (v.kind() != ValueKind::String) return false;
    bytes += static_cast<int64_t>(v.as_string().size());
    return bytes <= INT32_MAX;
  });
  if (!strings) return std::nullopt;
  std::optional<VariableRows> rows = VariableRows::allocate(total, bytes, nulls);
  if (!rows) return std::nullopt;
  uint8_t* out = rows->data->mutable_data();
  rows->fill(selected(selection, column), [&](const Value& v, int32_t at) {
    const std::string& text = v.as_string();
    if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
    return static_cast<int32_t>(text.size());
  });
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::utf8(), total,
      {std::move(rows->bitmap), std::move(rows->offsets), std::move(rows->data)}, nulls));
}

// A list column whose lists (at least one) all hold Doubles only, or Floats
// only, as the List array of that element type the general path makes of
// it; none otherwise. The elements are written straight into one buffer.
// The List array of a column whose selected groups all keep their lists'
// elements in a plain array of one element kind: the elements are copied as
// numbers, a whole group at once; none when a group keeps none.
std::optional<std::shared_ptr<arrow::Array>> plain_list_column(
    std::span<const GroupSelection> selection, size_t column, int64_t total) {
  ValueKind element = ValueKind::Null;
  int64_t elements = 0;
  for (const GroupSelection& s : selection) {
    const storage::ColumnChunk::PlainLists* lists = s.group->column(column).float_lists();
    if (lists == nullptr || (element != ValueKind::Null && lists->element != element)) {
      return std::nullopt;
    }
    element = lists->element;
    if (s.all) {
      elements += s.count() == 0 ? 0 : lists->ends[s.count() - 1];
    } else {
      for (uint32_t r : s.rows) elements += lists->ends[r] - lists->begin(r);
    }
    if (elements > INT32_MAX) return std::nullopt;
  }
  if (element == ValueKind::Null) return std::nullopt;
  const bool doubles = element == ValueKind::Double;
  const size_t width = doubles ? sizeof(double) : sizeof(float);
  std::optional<VariableRows> rows = VariableRows::allocate(total, elements * width, 0);
  if (!rows) return std::nullopt;
  auto* offset = reinterpret_cast<int32_t*>(rows->offsets->mutable_data());
  uint8_t* out = rows->data->mutable_data();
  int64_t i = 0;
  int32_t at = 0;
  offset[0] = 0;
  for (const GroupSelection& s : selection) {
    const storage::ColumnChunk::PlainLists& lists = *s.group->column(column).float_lists();
    const auto* from = doubles ? reinterpret_cast<const uint8_t*>(lists.doubles.data())
                               : reinterpret_cast<const uint8_t*>(lists.floats.data());
    if (s.all) {
      const size_t count = s.count();
      const size_t n = count == 0 ? 0 : lists.ends[count - 1];
      if (n > 0) std::memcpy(out + static_cast<size_t>(at) * width, from, n * width);
      for (size_t r = 0; r < count; ++r) offset[++i] = at + static_cast<int32_t>(lists.ends[r]);
      at += static_cast<int32_t>(n);
      continue;
    }
    for (uint32_t r : s.rows) {
      const size_t begin = lists.begin(r);
      const size_t n = lists.ends[r] - begin;
      std::memcpy(out + static_cast<size_t>(at) * width, from + begin * width, n * width);
      at += static_cast<int32_t>(n);
      offset[++i] = at;
    }
  }
  std::shared_ptr<arrow::DataType> item = doubles ? arrow::float64() : arrow::float32();
  std::shared_ptr<arrow::ArrayData> child =
      arrow::ArrayData::Make(item, elements, {nullptr, std::move(rows->data)}, 0);
  return arrow::MakeArray(arrow::ArrayData::Make(arrow_vector::list_of(item), total,
                                                 {nullptr, std::move(rows->offsets)},
                                                 {std::move(child)}, 0));
}

template <typename Each>
std::optional<std::shared_ptr<arrow::Array>> float_list_array(Each&& each, int64_t total) {
  if (first_kind(each) != ValueKind::List) return std::nullopt;
  std::optional<ValueKind> element;
  int64_t elements = 0;
  int64_t nulls = 0;
  const bool floats = each([&](const Value& v) {
    if (v.is_null()) {
      ++nulls;
      return true;
    }
    if (v.kind() != ValueKind::List) return false;
    for (const Value& e : v.as_list()) {
      if (!element) element = e.kind();
      if (e.kind() != *element) return false;
    }
    elements += static_cast<int64_t>(v.as_list().size());
    return elements <= INT32_MAX;
  });
  if (!floats || !element || (*element != ValueKind::Double && *element != ValueKind::Float)) {
    return std::nullopt;
  }
  const bool doubles = *element == ValueKind::Double;
  const int64_t width = doubles ? sizeof(double) : sizeof(float);
  std::optional<VariableRows> rows = VariableRows::allocate(total, elements * width, nulls);
  if (!rows) return std::nullopt;
  auto* as_doubles = reinterpret_cast<double*>(rows->data->mutable_data());
  auto* as_floats = reinterpret_cast<float*>(rows->data->mutable_data());
  rows->fill(each, [&](const Value& v, int32_t at) {
    for (const Value& e : v.as_list()) {
      if (doubles) {
        as_doubles[at++] = e.as_double();
      } else {
        as_floats[at++] = e.as_float();
      }
    }
    return static_cast<int32_t>(v.as_list().size());
  });
  std::shared_ptr<arrow::DataType> item = doubles ? arrow::float64() : arrow::float32();
  std::shared_ptr<arrow::ArrayData> child =
      arrow::ArrayData::Make(item, elements, {nullptr, std::move(rows->data)}, 0);
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow_vector::list_of(item), total, {std::move(rows->bitmap), std::move(rows->offsets)},
      {std::move(child)}, nulls));
}

std::optional<std::shared_ptr<arrow::Array>> float_list_column(
    std::span<const GroupSelection> selection, size_t column, int64_t total) {
  if (auto plain = plain_list_column(selection, column, total)) return plain;
  return float_list_array(selected(selection, column), total);
}

std::optional<std::shared_ptr<arrow::Array>> fixed_column(std::span<const GroupSelection> selection,
                                                          size_t column, int64_t total,
                                                          PhysicalType type) {
  switch (type) {
    case PhysicalType::Int64: {
      // Dates and timestamps of one kind (and Nulls) make an array of their
      // own temporal type, as the general path does.
      const ValueKind kind = first_kind(selected(selection, column));
      if (kind == ValueKind::Date) {
        return fill_fixed<int32_t>(selection, column, total, kind, arrow::date32(),
                                   [](const Value& v) { return v.as_date(); });
      }
      if (value_kind_traits(kind).temporal) {
        return fill_fixed<int64_t>(selection, column, total, kind,
                                   arrow_vector::temporal_arrow_type(kind),
                                   [](const Value& v) { return v.as_timestamp(); });
      }
      return fill_fixed<int64_t>(selection, column, total, ValueKind::Int64, arrow::int64(),
                                 [](const Value& v) { return v.as_int64(); });
    }
    case PhysicalType::Int32:
      return fill_fixed<int32_t>(selection, column, total, ValueKind::Int32, arrow::int32(),
                                 [](const Value& v) { return v.as_int32(); });
    case PhysicalType::Double:
      return fill_fixed<double>(selection, column, total, ValueKind::Double, arrow::float64(),
                                [](const Value& v) { return v.as_double(); });
    case PhysicalType::Float:
      return fill_fixed<float>(selection, column, total, ValueKind::Float, arrow::float32(),
                               [](const Value& v) { return v.as_float(); });
    case PhysicalType::String:
      return string_column(selection, column, total);
    case PhysicalType::List:
    case PhysicalType::Array:
      return float_list_column(selection, column, total);
    default:
      return std::nullopt;
  }
}

// One column over every selected row, of the column's declared type.
ArrayResult read_column(std::span<const GroupSelection> selection, size_t column, int64_t total,
                        PhysicalType type) {
  if (std::optional<std::shared_ptr<arrow::Array>> fixed =
          fixed_column(selection, column, total, type)) {
    return TypedArray{std::move(*fixed), type};
  }
  std::vector<std::shared_ptr<arrow::Array>> slices;
  slices.reserve(selection.size());
  for (const GroupSelection& s : selection) {
    const std::vector<uint32_t> rows = s.positions();
    RUVO_ASSIGN_OR_RETURN(TypedArray slice,
                          rows_to_array(s.group->column(column).values(), rows, type));
    slices.push_back(std::move(slice.array));
  }
  return concat_slices(std::move(slices), type);
}

// Fails when a group's rows cannot be read from its chunks: rows held in
// spill files, or a column chunk short of the group's rows.
Result<void, ExecutionError> check_readable(const storage::NodeTable& t,
                                            const storage::NodeGroup& group) {
  if (group.spilled_row_count() > 0) {
    return make_unexpected(ExecutionError::other(
        "Rows of table '" + t.name() + "' are held in spill files and cannot be scanned"));
  }
  for (size_t c = 0; c < t.columns().size(); ++c) {
    if (c < group.column_count() && group.column(c).size() >= group.row_count()) continue;
    std::string m = "Node group of table '";
    m += t.name();
    m += "' starting at row " + std::to_string(group.start_row()) + " lacks values of column '" +
         t.columns()[c].name + "'";
    return make_unexpected(ExecutionError::other(m));
  }
  return {};
}

// The rows the statement sees by the version records, read as stored.
Result<TableArrays, ExecutionError> read_stored_rows(
    const ScanContext& ctx, const storage::NodeTable& t,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice);

// The rows read as stored, with the rows other running transactions changed
// or deleted in place put back as they were: a changed row the read kept
// takes its before-image's values, and a row with an image the read left out
// (deleted in place, or ruled out by the comparison on its new value) is
// added in row order when the statement reads it. Only the rows with images
// are gathered; the stored columns are kept as slices around them. The
// comparison is then no longer applied exactly.
Result<TableArrays, ExecutionError> overlay_images(const ScanContext& ctx,
                                                   const storage::NodeTable& t,
                                                   const UnseenRows::RowImages& images,
                                                   TableArrays stored) {
  const auto& id_array = static_cast<const arrow::Int64Array&>(*stored.columns.back().array);
  const std::span<const int64_t> ids(id_array.raw_values(), static_cast<size_t>(id_array.length()));
  const auto position = [&](uint64_t row) {
    return std::lower_bound(ids.begin(), ids.end(), static_cast<int64_t>(row)) - ids.begin();
  };
  std::vector<uint64_t> kept;
  std::vector<uint64_t> left_out;
  for (const auto& [row, image] : images) {
    const auto at = position(row);
    (at < std::ssize(ids) && ids[at] == static_cast<int64_t>(row) ? kept : left_out).push_back(row);
  }
  std::ranges::sort(left_out);
  std::vector<uint64_t> rows = node_rows_as_read(ctx, t, images, left_out);
  if (rows.empty() && kept.empty()) return stored;
  rows.insert(rows.end(), kept.begin(), kept.end());
  std::ranges::sort(rows);
  // Runs of image rows with no stored row between them: the stored rows
  // [resume of the run before, first) come before each, and the read
  // resumes at `resume`.
  struct Run {
    int64_t first;
    int64_t resume;
    std::vector<uint64_t> rows;
  };
  std::vector<Run> runs;
  for (uint64_t row : rows) {
    const auto at = static_cast<int64_t>(position(row));
    const bool present = at < std::ssize(ids) && ids[at] == static_cast<int64_t>(row);
    if (runs.empty() || runs.back().resume != at) runs.push_back(Run{at, at, {}});
    runs.back().rows.push_back(row);
    runs.back().resume = present ? at + 1 : at;
  }
  // The table column of each column read (the last, `_id`, has none).
  std::vector<size_t> table_columns;
  for (size_t c = 0; c < t.columns().size(); ++c) {
    const size_t j = table_columns.size();
    if (j + 1 < stored.column_defs.size() && stored.column_defs[j].name == t.columns()[c].name) {
      table_columns.push_back(c);
    }
  }
  // The image rows' values of column j, for the rows given.
  const auto patch = [&](size_t j, std::span<const uint64_t> of) -> ArrayResult {
    if (j < table_columns.size()) return gather_node_column(t, table_columns[j], of, &images);
    return row_id_array(of);
  };
  // A few runs: the stored columns as slices around them. Many: the image
  // rows gathered once after the stored rows, and every row taken by its
  // position in the two.
  constexpr size_t kSlicedRuns = 32;
  std::vector<uint64_t> positions;
  if (runs.size() > kSlicedRuns) {
    const auto stored_rows = static_cast<uint64_t>(ids.size());
    positions.reserve(ids.size() + rows.size());
    uint64_t cursor = 0;
    uint64_t patched = 0;
    rows.clear();
    for (const Run& run : runs) {
      for (; cursor < static_cast<uint64_t>(run.first); ++cursor) positions.push_back(cursor);
      for (uint64_t row : run.rows) {
        positions.push_back(stored_rows + patched++);
        rows.push_back(row);
      }
      cursor = static_cast<uint64_t>(run.resume);
    }
    for (; cursor < stored_rows; ++cursor) positions.push_back(cursor);
  }
  for (size_t j = 0; j < stored.columns.size(); ++j) {
    const TypedArray& column = stored.columns[j];
    std::vector<std::shared_ptr<arrow::Array>> slices;
    if (!positions.empty()) {
      RUVO_ASSIGN_OR_RETURN(TypedArray values, patch(j, rows));
      RUVO_ASSIGN_OR_RETURN(TypedArray both, concat_slices({column.array, std::move(values.array)},
                                                           column.physical_type));
      auto taken = take_rows(*both.array, positions);
      if (!taken.ok()) {
        return make_unexpected(
            ExecutionError::other("Cannot gather scanned rows: " + taken.error()));
      }
      stored.columns[j] = TypedArray{std::move(taken).value(), column.physical_type};
      continue;
    }
    int64_t cursor = 0;
    for (const Run& run : runs) {
      if (run.first > cursor) slices.push_back(column.array->Slice(cursor, run.first - cursor));
      RUVO_ASSIGN_OR_RETURN(TypedArray values, patch(j, run.rows));
      slices.push_back(std::move(values.array));
      cursor = run.resume;
    }
    if (cursor < column.length()) slices.push_back(column.array->Slice(cursor));
    RUVO_ASSIGN_OR_RETURN(stored.columns[j],
                          concat_slices(std::move(slices), column.physical_type));
  }
  stored.comparison_applied = false;
  return stored;
}

}  // namespace

std::vector<bool> chosen_columns(const ColumnChoice& choice,
                                 const std::vector<storage::TableColumn>& columns) {
  std::vector<bool> chosen = choice ? choice(columns) : std::vector<bool>{};
  if (chosen.size() == columns.size()) chosen.push_back(true);
  if (chosen.size() != columns.size() + 1) chosen.assign(columns.size() + 1, true);
  if (std::ranges::none_of(chosen, std::identity{})) chosen.back() = true;
  return chosen;
}

Result<std::optional<TableArrays>, ExecutionError> read_node_table(
    const ScanContext& ctx, std::string_view table_name,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::NodeTableMap::ReadGuard> table =
      ctx.storage->node_table_by_name(table_name);
  if (!table || (*table)->num_rows() == 0) return std::optional<TableArrays>();
  const storage::NodeTable& t = **table;
  const UnseenRows::RowImages images = node_images(ctx.unseen_rows.get(), t);
  if (images.empty()) {
    RUVO_ASSIGN_OR_RETURN(TableArrays stored, read_stored_rows(ctx, t, predicate, choice));
    return std::optional<TableArrays>(std::move(stored));
  }
  // The overlay places the changed rows by `_id`: it is read, and left out
  // again afterwards when the choice has no use for it.
  const std::vector<bool> chosen = chosen_columns(choice, t.columns());
  const ColumnChoice with_id = [chosen](const std::vector<storage::TableColumn>&) {
    std::vector<bool> flags = chosen;
    flags.back() = true;
    return flags;
  };
  RUVO_ASSIGN_OR_RETURN(TableArrays stored, read_stored_rows(ctx, t, predicate, with_id));
  RUVO_ASSIGN_OR_RETURN(TableArrays read, overlay_images(ctx, t, images, std::move(stored)));
  if (!chosen.back()) {
    read.columns.pop_back();
    read.column_defs.pop_back();
  }
  return std::optional<TableArrays>(std::move(read));
}

namespace {

// The rows the statement sees by the version records, read as stored.
Result<TableArrays, ExecutionError> read_stored_rows(
    const ScanContext& ctx, const storage::NodeTable& t,
    const std::optional<storage::ScanPredicate>& predicate, const ColumnChoice& choice) {
  const size_t width = t.columns().size();
  // First pass: the groups and rows to return.
  const std::optional<RowPrefilter> prefilter = RowPrefilter::of(predicate, width);
  // Whether every kept row's compared value is an Int64 (the comparison is
  // then applied exactly).
  bool compared_native =
      prefilter &&
      scan_physical_type(t.columns()[prefilter->column()].logical_type) == PhysicalType::Int64;
  // An equality on an Int64 primary key finds its one candidate row in the
  // key map. In a group without version records or spilled rows every row
  // holding a key is live, hence the map's row for that key: such a group
  // is read at that row alone (or not at all), the others in full.
  const bool by_key =
      compared_native && prefilter->is_equality() && prefilter->column() == t.primary_key_index();
  // The candidate row; past every row when no row holds the key.
  const uint64_t key_row =
      by_key ? t.find_key(Value::make_int64(prefilter->constant())).value_or(UINT64_MAX)
             : UINT64_MAX;
  // Each group's rows are picked on its own (groups in parallel), then the
  // groups' picks are joined in table order.
  const std::vector<storage::NodeGroup>& groups = t.node_groups();
  struct GroupPick {
    std::optional<GroupSelection> selection;
    bool native = true;
    std::optional<ExecutionError> error;
  };
  std::vector<GroupPick> picks(groups.size());
  const auto pick = [&](const storage::NodeGroup& group, GroupPick& out) {
    if (predicate && predicate->column < group.column_count() &&
        group.column(predicate->column).zone_map().can_skip(predicate->op, predicate->constant)) {
      return;
    }
    uint64_t first_row = 0;
    uint64_t end_row = group.row_count();
    if (by_key && !group.has_version_chunks() && group.spilled_row_count() == 0) {
      if (key_row < group.start_row() || key_row - group.start_row() >= end_row) return;
      first_row = key_row - group.start_row();
      end_row = first_row + 1;
    }
    if (auto readable = check_readable(t, group); !readable.ok()) {
      out.error = readable.error();
      return;
    }
    GroupSelection s{&group, false, {}};
    const bool versioned = group.has_version_chunks();
    GroupVisibility visibility(ctx, group);
    // A column whose zone map never met a Null leaves no row in its deleted
    // form: without a comparison, and without version records hiding a row,
    // every row is returned unread.
    const bool none_deleted = std::ranges::any_of(
        group.columns(), [](const storage::ColumnChunk& c) { return c.zone_map().no_nulls(); });
    if (none_deleted && !prefilter && group.row_count() > 0) {
      bool all = true;
      for (uint64_t r = 0; all && versioned && r < group.row_count();
           r += group.rows_per_version_chunk()) {
        all = !visibility.hides_any_near(r);
      }
      if (all) {
        s.all = true;
        out.selection = std::move(s);
        return;
      }
    }
    // Without version records a row is only gone in its deleted form, which
    // a non-null first value rules out at once.
    const std::vector<Value>* first =
        width > 0 && !none_deleted ? &group.column(0).values() : nullptr;
    const std::vector<Value>* compared =
        prefilter ? &group.column(prefilter->column()).values() : nullptr;
    bool native = compared_native;
    // A column of Int64 values only is compared on its integers.
    const std::vector<int64_t>* ints =
        prefilter ? group.column(prefilter->column()).int64s() : nullptr;
    if (ints != nullptr) {
      // Version chunk by version chunk: where no record hides a row, every
      // row's place is written and the count moves on only past those that
      // pass (no branch on the comparison).
      s.rows.resize(end_row - first_row);
      uint32_t* to = s.rows.data();
      const uint64_t step = group.rows_per_version_chunk();
      for (uint64_t begin = first_row; begin < end_row;) {
        const uint64_t end = versioned ? std::min(end_row, (begin / step + 1) * step) : end_row;
        if (versioned && visibility.hides_any_near(begin)) {
          prefilter->each_passing(*ints, begin, end, [&](uint64_t r, int64_t) {
            if (!visibility.hidden(r)) *to++ = static_cast<uint32_t>(r);
          });
        } else {
          to = prefilter->write_passing(*ints, begin, end, to);
        }
        begin = end;
      }
      s.rows.resize(static_cast<size_t>(to - s.rows.data()));
    }
    for (uint64_t r = ints != nullptr ? end_row : first_row; r < end_row; ++r) {
      // A value the comparison lets through is not Null, so the row is not in
      // its deleted form either.
      if (compared != nullptr && !prefilter->may_pass((*compared)[r])) continue;
      // A row with a non-null value is not in its deleted form.
      const bool has_value =
          none_deleted || compared != nullptr || (first != nullptr && !(*first)[r].is_null());
      if (versioned && visibility.hidden(r)) continue;
      if (!has_value && stored_as_deleted(group, r)) continue;
      s.rows.push_back(static_cast<uint32_t>(r));
      native = native && (*compared)[r].kind() == ValueKind::Int64;
    }
    out.native = native;
    if (s.rows.empty()) return;
    if (s.rows.size() == group.row_count()) {
      s.all = true;
      s.rows = {};
    }
    out.selection = std::move(s);
  };
  RUVO_TRY(for_each_group(groups.size(), [&](size_t g) { pick(groups[g], picks[g]); }));
  std::vector<GroupSelection> selection;
  int64_t total = 0;
  for (GroupPick& p : picks) {
    if (p.error) return make_unexpected(std::move(*p.error));
    if (!p.native) compared_native = false;
    if (!p.selection) continue;
    total += static_cast<int64_t>(p.selection->count());
    selection.push_back(std::move(*p.selection));
  }

  const std::vector<bool> chosen = chosen_columns(choice, t.columns());
  TableArrays out;
  for (size_t c = 0; c < width; ++c) {
    if (chosen[c]) out.column_defs.push_back(t.columns()[c]);
  }
  if (chosen[width]) out.column_defs.push_back(row_id_column());
  out.row_count = t.num_rows();
  // Each kept row's compared value was an Int64 that passed; each dropped
  // one was Null or an Int64 that failed.
  out.comparison_applied = compared_native;
  out.columns.reserve(width + 1);
  for (size_t c = 0; c < width; ++c) {
    if (!chosen[c]) continue;
    RUVO_ASSIGN_OR_RETURN(
        TypedArray column,
        read_column(selection, c, total, scan_physical_type(t.columns()[c].logical_type)));
    out.columns.push_back(std::move(column));
  }
  if (!chosen[width]) return out;
  arrow::Result<std::unique_ptr<arrow::Buffer>> id_buffer =
      arrow::AllocateBuffer(total * static_cast<int64_t>(sizeof(int64_t)));
  if (!id_buffer.ok()) {
    return make_unexpected(arrow_failure("Cannot build the row ids", id_buffer.status()));
  }
  auto* ids = reinterpret_cast<int64_t*>((*id_buffer)->mutable_data());
  const std::vector<int64_t> at = selection_offsets(selection);
  RUVO_TRY(for_each_group(selection.size(), [&](size_t g) {
    const GroupSelection& s = selection[g];
    const auto start = static_cast<int64_t>(s.group->start_row());
    int64_t* id = ids + at[g];
    if (s.all) {
      std::iota(id, id + s.group->row_count(), start);
    } else {
      for (uint32_t r : s.rows) *id++ = start + r;
    }
  }));
  out.columns.push_back(
      TypedArray{std::make_shared<arrow::Int64Array>(
                     total, std::shared_ptr<arrow::Buffer>(std::move(*id_buffer))),
                 PhysicalType::Int64});
  return out;
}

}  // namespace

Result<std::optional<TableArrays>, ExecutionError> read_rel_table(const ScanContext& ctx,
                                                                  std::string_view table_name) {
  if (!ctx.storage) return std::optional<TableArrays>();
  std::optional<storage::RelTableMap::ReadGuard> table = ctx.storage->rel_table_by_name(table_name);
  if (!table || (*table)->num_edges() == 0) return std::optional<TableArrays>();
  const storage::RelTable& t = **table;
  const UnseenRows* unseen =
      ctx.unseen_rows && ctx.unseen_rows->hides_any(t.table_id()) ? ctx.unseen_rows.get() : nullptr;
  const UnseenRows::RowImages images = edge_images(ctx.unseen_rows.get(), t);
  std::vector<uint32_t> live;
  for (uint64_t e = 0; e < t.edges().size(); ++e) {
    const bool seen = t.is_live(e) ? unseen == nullptr || !unseen->hides(t.table_id(), e)
                                   : images.contains(e) && images.at(e).deleted;
    if (seen) live.push_back(static_cast<uint32_t>(e));
  }
  TableArrays out;
  out.column_defs = t.columns();
  out.row_count = t.num_edges();
  for (size_t c = 0; c < t.columns().size(); ++c) {
    const PhysicalType type = scan_physical_type(t.columns()[c].logical_type);
    if (c >= t.properties().size() || t.properties()[c].size() < t.edges().size()) {
      std::string m = "Relationship table '";
      m += table_name;
      m += "' lacks values of column '" + t.columns()[c].name + "'";
      return make_unexpected(ExecutionError::other(m));
    }
    if (images.empty()) {
      RUVO_ASSIGN_OR_RETURN(TypedArray column, rows_to_array(t.properties()[c], live, type));
      out.columns.push_back(std::move(column));
      continue;
    }
    std::vector<Value> values;
    values.reserve(live.size());
    for (uint32_t e : live) {
      const Value* image = edge_image_value(images, e, c);
      values.push_back(image != nullptr ? *image : t.properties()[c][e]);
    }
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          values_to_array(values, type, static_cast<int64_t>(values.size())));
    out.columns.push_back(std::move(column));
  }
  return std::optional<TableArrays>(std::move(out));
}

}  // namespace ruvo::processor
