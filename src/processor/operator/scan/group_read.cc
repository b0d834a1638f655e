#include "processor/operator/scan/group_read.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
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
template <typename ArrowT, typename At, typename Read>
std::optional<std::shared_ptr<arrow::Array>> dense_array(std::span<const uint64_t> rows,
                                                         const At& at, ValueKind kind, Read read) {
  using CType = typename ArrowT::c_type;
  std::vector<CType> out;
  out.reserve(rows.size());
  for (uint64_t row : rows) {
    const storage::StoredValue v = at(row);
    if (v == nullptr || v->kind() != kind) return std::nullopt;
    out.push_back(read(*v));
  }
  const auto n = static_cast<int64_t>(out.size());
  return std::make_shared<arrow::NumericArray<ArrowT>>(n,
                                                       arrow::Buffer::FromVector(std::move(out)));
}

template <typename At>
std::optional<std::shared_ptr<arrow::Array>> dense_column(std::span<const uint64_t> rows,
                                                          const At& at, PhysicalType type) {
  if (rows.empty()) return std::nullopt;
  switch (type) {
    case PhysicalType::Int64:
      return dense_array<arrow::Int64Type>(rows, at, ValueKind::Int64,
                                           [](const Value& v) { return v.as_int64(); });
    case PhysicalType::Double:
      return dense_array<arrow::DoubleType>(rows, at, ValueKind::Double,
                                            [](const Value& v) { return v.as_double(); });
    default:
      return std::nullopt;
  }
}
// The numbers of a group's column in its plain array of T, with the rows
// it holds as Null (their numbers are 0); none when the group holds the
// column otherwise or not in memory.
template <typename T>
struct PlainOf {
  std::span<const T> values;
  std::span<const uint64_t> nulls;  // row r is bit r % 64 of word r / 64
  bool null(uint64_t r) const {
    return r / 64 < nulls.size() && ((nulls[r / 64] >> (r % 64)) & 1U) != 0;
  }
};
template <typename T>
std::optional<PlainOf<T>> plain_of(const storage::NodeGroup& group, size_t column) {
  if (group.spilled_row_count() > 0 || column >= group.column_count()) return std::nullopt;
  const storage::ColumnChunk& chunk = group.column(column);
  const std::vector<T>* values = nullptr;
  if constexpr (std::is_same_v<T, int64_t>) {
    values = chunk.int64s_beside_nulls();
  } else {
    values = chunk.doubles_beside_nulls();
  }
  if (values == nullptr) return std::nullopt;
  return PlainOf<T>{*values, chunk.null_words()};
}

// The array of the numbers gathered, with a validity bitmap when some row
// is Null (`valid` holds one byte per row then, else nothing).
template <typename T>
std::shared_ptr<arrow::Array> numbers_array(std::vector<T> out, const std::vector<uint8_t>& valid) {
  const auto n = static_cast<int64_t>(out.size());
  using ArrowT = typename arrow::CTypeTraits<T>::ArrowType;
  if (valid.empty()) {
    return std::make_shared<arrow::NumericArray<ArrowT>>(n,
                                                         arrow::Buffer::FromVector(std::move(out)));
  }
  std::vector<uint8_t> bits(static_cast<size_t>(arrow::bit_util::BytesForBits(n)), 0);
  int64_t nulls = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (valid[static_cast<size_t>(i)] != 0) {
      arrow::bit_util::SetBit(bits.data(), i);
    } else {
      ++nulls;
    }
  }
  return std::make_shared<arrow::NumericArray<ArrowT>>(n, arrow::Buffer::FromVector(std::move(out)),
                                                       arrow::Buffer::FromVector(std::move(bits)),
                                                       nulls);
}

// Notes row i of `total` as Null in `valid` (made, every row valid, at the
// first Null).
inline void note_null(std::vector<uint8_t>& valid, size_t i, size_t total) {
  if (valid.empty()) valid.assign(total, 1);
  valid[i] = 0;
}

// plain_rows over groups that each hold kCapacity rows (the last fewer),
// their arrays looked up once: rows in no particular order (the far ends of
// a hop) then cost a load each. None when the groups are not laid out so.
template <typename T, typename Row>
std::optional<std::optional<std::shared_ptr<arrow::Array>>> plain_rows_by_group(
    std::span<const storage::NodeGroup> groups, size_t column, std::span<const Row> rows) {
  constexpr uint64_t kRows = storage::NodeGroup::kCapacity;
  if (groups.empty() || rows.size() < groups.size()) return std::nullopt;
  std::vector<PlainOf<T>> arrays(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].start_row() != g * kRows) return std::nullopt;
    if (std::optional<PlainOf<T>> plain = plain_of<T>(groups[g], column)) arrays[g] = *plain;
  }
  std::vector<T> out(rows.size());
  std::vector<uint8_t> valid;
  // The rows lie anywhere in the table: each one's number is asked for a
  // few rows ahead, so that the loads overlap.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + kAhead < rows.size()) {
      const auto ahead = static_cast<uint64_t>(rows[i + kAhead]);
      const uint64_t g = ahead / kRows;
      if (g < arrays.size() && ahead - g * kRows < arrays[g].values.size()) {
        __builtin_prefetch(&arrays[g].values[ahead - g * kRows]);
      }
    }
    const auto row = static_cast<uint64_t>(rows[i]);
    const uint64_t g = row / kRows;
    if (g >= arrays.size() || row - g * kRows >= arrays[g].values.size()) {
      return std::optional<std::shared_ptr<arrow::Array>>();
    }
    out[i] = arrays[g].values[row - g * kRows];
    if (!arrays[g].nulls.empty() && arrays[g].null(row - g * kRows)) {
      note_null(valid, i, rows.size());
    }
  }
  return numbers_array(std::move(out), valid);
}

template <typename T, typename Row>
std::optional<std::shared_ptr<arrow::Array>> plain_rows(const storage::NodeTable& table,
                                                        size_t column, std::span<const Row> rows) {
  // The one column read.
  const std::span<const storage::NodeGroup> groups = table.node_groups_of({&column, 1});
  if (auto by_group = plain_rows_by_group<T>(groups, column, rows)) return *by_group;
  std::vector<T> out(rows.size());
  std::vector<uint8_t> valid;
  std::optional<PlainOf<T>> plain;
  uint64_t start = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto row = static_cast<uint64_t>(rows[i]);
    if (!plain || row < start || row - start >= plain->values.size()) {
      const storage::NodeGroup* group = storage::find_node_group(groups, row);
      if (group == nullptr || row < group->start_row()) return std::nullopt;
      plain = plain_of<T>(*group, column);
      start = group->start_row();
      if (!plain || row - start >= plain->values.size()) return std::nullopt;
    }
    out[i] = plain->values[row - start];
    if (!plain->nulls.empty() && plain->null(row - start)) note_null(valid, i, rows.size());
  }
  return numbers_array(std::move(out), valid);
}

template <typename Row>
std::optional<TypedArray> plain_column(const storage::NodeTable& table, size_t column,
                                       std::span<const Row> rows,
                                       const UnseenRows::RowImages* images) {
  if (rows.empty() || (images != nullptr && !images->empty())) return std::nullopt;
  const PhysicalType type = scan_physical_type(table.columns()[column].logical_type);
  std::optional<std::shared_ptr<arrow::Array>> array;
  if (type == PhysicalType::Int64) array = plain_rows<int64_t>(table, column, rows);
  if (type == PhysicalType::Double) array = plain_rows<double>(table, column, rows);
  if (!array) return std::nullopt;
  return TypedArray{std::move(*array), type};
}

}  // namespace

std::optional<TypedArray> plain_node_column(const storage::NodeTable& table, size_t column,
                                            std::span<const int64_t> rows,
                                            const UnseenRows::RowImages* images) {
  return plain_column(table, column, rows, images);
}

namespace {

ArrayResult gather_any_column(const storage::NodeTable& table, size_t column,
                              std::span<const uint64_t> rows, const UnseenRows::RowImages* images) {
  // A few rows of a column not read yet are read from the files alone.
  const bool few = rows.size() <= storage::NodeTable::kFewCells && !table.column_in_memory(column);
  if (!few) {
    if (std::optional<TypedArray> plain = plain_column(table, column, rows, images)) return *plain;
  }
  const PhysicalType type = scan_physical_type(table.columns()[column].logical_type);
  const auto at = [&](uint64_t row) { return node_value_as_read(table, row, column, images, few); };
  if (auto dense = dense_column(rows, at, type)) return TypedArray{std::move(*dense), type};
  if (type == PhysicalType::List || type == PhysicalType::Array) {
    // Vectors of numbers go straight into one buffer of elements.
    const Value null;
    const auto each = [&](auto&& f) {
      for (uint64_t row : rows) {
        const storage::StoredValue v = at(row);
        if (!f(v != nullptr ? *v : null)) return false;
      }
      return true;
    };
    if (auto lists = float_list_array(each, static_cast<int64_t>(rows.size()))) {
      return TypedArray{std::move(*lists), type};
    }
  }
  std::vector<Value> values;
  values.reserve(rows.size());
  for (uint64_t row : rows) {
    const storage::StoredValue v = at(row);
    values.push_back(v != nullptr ? *v : Value::null());
  }
  return values_to_array(values, type, static_cast<int64_t>(values.size()));
}

}  // namespace

ArrayResult gather_node_column(const storage::NodeTable& table, size_t column,
                               std::span<const uint64_t> rows,
                               const UnseenRows::RowImages* images) {
  RUVO_ASSIGN_OR_RETURN(TypedArray gathered, gather_any_column(table, column, rows, images));
  return as_declared_maps(std::move(gathered), table.columns()[column]);
}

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

namespace {

// Whether every value of a column chunk is of `kind`: its zone map met no
// Null, and a value of another kind would have made it unusable.
bool of_one_kind(const storage::ColumnChunk& chunk, ValueKind kind) {
  const storage::ZoneMap& zone = chunk.zone_map();
  return zone.no_nulls() && zone.usable() && zone.min() && zone.min()->kind() == kind;
}

// A chunk's plain array of T for a column of `kind`: with
// `beside_nulls`, whatever rows are Null (their numbers are 0), else only
// when no row is.
template <typename T>
const std::vector<T>* plain_numbers(const storage::ColumnChunk& chunk, ValueKind kind,
                                    bool beside_nulls) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (kind == ValueKind::Int64)
      return beside_nulls ? chunk.int64s_beside_nulls() : chunk.int64s();
  } else if constexpr (std::is_same_v<T, double>) {
    if (kind == ValueKind::Double) {
      return beside_nulls ? chunk.doubles_beside_nulls() : chunk.doubles();
    }
  }
  return nullptr;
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
  const auto plain_of = [&](const storage::ColumnChunk& chunk) {
    return plain_numbers<T>(chunk, kind, false);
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
      if (const std::vector<Value>* values = chunk.value_list()) {
        if (s.all) {
          for (uint64_t r = 0; r < s.group->row_count(); ++r) to[r] = read((*values)[r]);
        } else {
          for (uint32_t r : s.rows) *to++ = read((*values)[r]);
        }
        return;
      }
      if (s.all) {
        for (uint64_t r = 0; r < s.group->row_count(); ++r) to[r] = read(chunk.value(r));
      } else {
        for (uint32_t r : s.rows) *to++ = read(chunk.value(r));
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
  // Row `at` of the array is Null.
  const auto null_at = [&](int64_t at) {
    if (bits == nullptr) {
      arrow::Result<std::shared_ptr<arrow::Buffer>> b = arrow::AllocateBitmap(total);
      if (!b.ok()) return false;
      bitmap = std::move(*b);
      bits = bitmap->mutable_data();
      std::memset(bits, 0xFF, static_cast<size_t>(bitmap->size()));
    }
    arrow::bit_util::ClearBit(bits, at);
    ++nulls;
    return true;
  };
  const auto put = [&](const Value& v) {
    if (v.kind() == kind) {
      out[i++] = read(v);
      return true;
    }
    if (!v.is_null() || !null_at(i)) return false;
    out[i++] = T{};
    return true;
  };
  const auto plain_beside_nulls = [&](const storage::ColumnChunk& chunk) {
    return plain_numbers<T>(chunk, kind, true);
  };
  for (const GroupSelection& s : selection) {
    const storage::ColumnChunk& chunk = s.group->column(column);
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
    // So are they beside Nulls, which the bitmap then marks.
    if (const std::vector<T>* plain = plain_beside_nulls(chunk);
        plain != nullptr && plain->size() >= s.group->row_count()) {
      const std::span<const uint64_t> words = chunk.null_words();
      const auto is_null = [&](uint64_t r) {
        return r / 64 < words.size() && ((words[r / 64] >> (r % 64)) & 1U) != 0;
      };
      if (s.all) {
        std::memcpy(out + i, plain->data(), s.group->row_count() * sizeof(T));
        for (size_t w = 0; w < words.size(); ++w) {
          for (uint64_t bits_left = words[w]; bits_left != 0; bits_left &= bits_left - 1) {
            const uint64_t r = w * 64 + static_cast<uint64_t>(std::countr_zero(bits_left));
            if (r < s.group->row_count() && !null_at(i + static_cast<int64_t>(r))) {
              return std::nullopt;
            }
          }
        }
        i += static_cast<int64_t>(s.group->row_count());
      } else {
        for (uint32_t r : s.rows) {
          if (is_null(r) && !null_at(i)) return std::nullopt;
          out[i++] = (*plain)[r];
        }
      }
      continue;
    }
    const std::vector<Value>* list = chunk.value_list();
    if (list == nullptr) {
      // A plain array of the other kind: a value each.
      if (s.all) {
        for (uint64_t r = 0; r < s.group->row_count(); ++r) {
          if (!put(chunk.value(r))) return std::nullopt;
        }
      } else {
        for (uint32_t r : s.rows) {
          if (!put(chunk.value(r))) return std::nullopt;
        }
      }
      continue;
    }
    const std::vector<Value>& values = *list;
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
    const storage::ColumnChunk& chunk = s.group->column(column);
    const std::vector<Value>* values = chunk.value_list();
    const auto visit = [&](uint64_t r) {
      return values != nullptr ? f((*values)[r]) : f(chunk.value(r));
    };
    if (s.all) {
      for (uint64_t r = 0; r < s.group->row_count(); ++r) {
        if (!visit(r)) return false;
      }
    } else {
      for (uint32_t r : s.rows) {
        if (!visit(r)) return false;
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
// are each written once into buffers of their final size. A group that keeps
// its texts in one buffer gives them from there, a whole group at once.
std::optional<std::shared_ptr<arrow::Array>> string_column(
    std::span<const GroupSelection> selection, size_t column, int64_t total) {
  if (first_kind(selected(selection, column)) != ValueKind::String) return std::nullopt;
  const auto plain_of = [column](const GroupSelection& s) {
    return s.group->column(column).strings();
  };
  int64_t bytes = 0;
  int64_t nulls = 0;
  for (const GroupSelection& s : selection) {
    if (const storage::ColumnChunk::PlainStrings* texts = plain_of(s)) {
      if (s.all) {
        bytes += s.count() == 0 ? 0 : texts->ends[s.count() - 1];
      } else {
        for (uint32_t r : s.rows) bytes += texts->ends[r] - texts->begin(r);
      }
      if (bytes > INT32_MAX) return std::nullopt;
      continue;
    }
    const bool strings = each_selected({&s, 1}, column, [&](const Value& v) {
      if (v.is_null()) {
        ++nulls;
        return true;
      }
      if (v.kind() != ValueKind::String) return false;
      bytes += static_cast<int64_t>(v.as_string().size());
      return bytes <= INT32_MAX;
    });
    if (!strings) return std::nullopt;
  }
  std::optional<VariableRows> rows = VariableRows::allocate(total, bytes, nulls);
  if (!rows) return std::nullopt;
  auto* offset = reinterpret_cast<int32_t*>(rows->offsets->mutable_data());
  uint8_t* out = rows->data->mutable_data();
  int64_t i = 0;
  int32_t at = 0;
  offset[0] = 0;
  const auto write = [&](std::string_view text) {
    if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
    at += static_cast<int32_t>(text.size());
    offset[++i] = at;
  };
  for (const GroupSelection& s : selection) {
    if (const storage::ColumnChunk::PlainStrings* texts = plain_of(s)) {
      if (s.all) {
        const size_t count = s.count();
        const size_t n = count == 0 ? 0 : texts->ends[count - 1];
        if (n > 0) std::memcpy(out + at, texts->chars.data(), n);
        for (size_t r = 0; r < count; ++r) offset[++i] = at + static_cast<int32_t>(texts->ends[r]);
        at += static_cast<int32_t>(n);
      } else {
        for (uint32_t r : s.rows) write(texts->text(r));
      }
      continue;
    }
    each_selected({&s, 1}, column, [&](const Value& v) {
      if (v.is_null()) {
        arrow::bit_util::ClearBit(rows->bitmap->mutable_data(), i);
        offset[++i] = at;
      } else {
        write(v.as_string());
      }
      return true;
    });
  }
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

}  // namespace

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
    const storage::ColumnChunk& chunk = s.group->column(column);
    const std::vector<Value>* list = chunk.value_list();
    const std::vector<Value> made = list != nullptr ? std::vector<Value>() : chunk.copy_values();
    RUVO_ASSIGN_OR_RETURN(TypedArray slice,
                          rows_to_array(list != nullptr ? *list : made, rows, type));
    slices.push_back(std::move(slice.array));
  }
  return concat_slices(std::move(slices), type);
}

// Fails when a group's rows cannot be read from its chunks: rows held in
// spill files, or a column chunk short of the group's rows.
Result<void, ExecutionError> check_readable(const storage::NodeTable& t,
                                            const storage::NodeGroup& group,
                                            std::span<const size_t> columns) {
  if (group.spilled_row_count() > 0) {
    return make_unexpected(ExecutionError::other(
        "Rows of table '" + t.name() + "' are held in spill files and cannot be scanned"));
  }
  for (size_t c : columns) {
    if (c < group.column_count() && group.column(c).size() >= group.row_count()) continue;
    std::string m = "Node group of table '";
    m += t.name();
    m += "' starting at row " + std::to_string(group.start_row()) + " lacks values of column '" +
         t.columns()[c].name + "'";
    return make_unexpected(ExecutionError::other(m));
  }
  return {};
}

std::vector<size_t> deletion_columns(const storage::NodeTable& t) {
  if (t.primary_key_index() < t.columns().size()) return {t.primary_key_index()};
  std::vector<size_t> all(t.columns().size());
  std::iota(all.begin(), all.end(), size_t{0});
  return all;
}

bool none_stored_deleted(const storage::NodeGroup& group, std::span<const size_t> deletion) {
  return std::ranges::any_of(deletion, [&](size_t c) {
    if (c >= group.column_count()) return false;
    const storage::ColumnChunk& chunk = group.column(c);
    return chunk.size() >= group.row_count() && chunk.zone_map().no_nulls();
  });
}

}  // namespace ruvo::processor
