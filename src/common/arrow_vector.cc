/*
 * Turns runs of Value into Arrow arrays and reads Arrow cells back as Value. Going out, infer
 * picks a column type for the run and build fills an array of it; lists, maps and structs gather
 * their children into new runs that take the same two steps. Where a MapPlaces marks maps to keep,
 * build_at and maps_at step in ahead of plain inference. Nesting is bounded by kMaxArrowNesting,
 * and a run that cannot be assembled becomes an Int64 column of nulls. Coming back, cell recurses
 * through an array's children down to single values.
 */
#include "common/arrow_vector.h"

#include <arrow/array/concatenate.h>
#include <arrow/extension/json.h>
#include <arrow/extension_type.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/allocation.h"
#include "base/json/json_doc.h"
#include "common/value_takers.h"

namespace ruvo::arrow_vector {
namespace {

using namespace takers;

// The kinds carried by extension types of this engine.
enum class Carrier : uint8_t { Int128, UInt128, Interval };

// An extension type over FixedSizeBinary(16) that tags which 16-byte kind the
// storage holds.
class Fixed16Type final : public arrow::ExtensionType {
 public:
  // The storage is the same for each carrier, so only the name and the carrier tell these types
  // apart.
  Fixed16Type(Carrier carrier, std::string name)
      : arrow::ExtensionType(arrow::fixed_size_binary(16)),
        carrier_(carrier),
        name_(std::move(name)) {}

  Carrier carrier() const { return carrier_; }
  std::string extension_name() const override { return name_; }
  // Names stand for carriers here: int128_type, uint128_type and interval_type each pair one name
  // with one carrier. A new carrier needs a name of its own, or its columns would compare equal to
  // those of another kind.
  bool ExtensionEquals(const arrow::ExtensionType& other) const override {
    return other.extension_name() == name_;
  }
  std::shared_ptr<arrow::Array> MakeArray(std::shared_ptr<arrow::ArrayData> data) const override {
    return std::make_shared<arrow::ExtensionArray>(data);
  }
  // Carrier and name come from the instance this is called on, and the serialized text is ignored.
  // The storage is checked because cell later casts it to a 16-byte array without looking again.
  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(
      std::shared_ptr<arrow::DataType> storage, const std::string&) const override {
    if (!storage->Equals(*arrow::fixed_size_binary(16))) {
      return arrow::Status::Invalid(name_, " needs FixedSizeBinary(16) storage");
    }
    return std::make_shared<Fixed16Type>(carrier_, name_);
  }
  std::string Serialize() const override { return {}; }

 private:
  Carrier carrier_;
  std::string name_;
};

using ArrayPtr = std::shared_ptr<arrow::Array>;
using TypePtr = std::shared_ptr<arrow::DataType>;

// The copy takes the bytes in host order and asks no alignment of `in`. Low byte first therefore
// holds on a little-endian host; store_le64 is the matching write.
uint64_t load_le64(const uint8_t* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  return v;
}

// Integers lie low word first: 2^64 + 5 is stored as the words 5 and 1 and read back as (1 << 64)
// | 5. An Interval has months in bytes 0 to 3, days in 4 to 7 and micros in 8 to 15. take_fixed16
// writes this same layout, so the two must change together.
std::optional<Value> fixed16_value(Carrier carrier, const uint8_t* bytes) {
  switch (carrier) {
    case Carrier::Int128:
    case Carrier::UInt128: {
      const uint128_t bits =
          (static_cast<uint128_t>(load_le64(bytes + 8)) << 64) | load_le64(bytes);
      // The cast makes the top bit the sign: sixteen 0xFF bytes are -1 here but 2^128 - 1 as a
      // UInt128.
      if (carrier == Carrier::Int128) return Value::make_int128(static_cast<int128_t>(bits));
      return Value::make_uint128(bits);
    }
    case Carrier::Interval: {
      Interval iv;
      std::memcpy(&iv.months, bytes, 4);
      std::memcpy(&iv.days, bytes + 4, 4);
      std::memcpy(&iv.micros, bytes + 8, 8);
      return Value::make_interval(iv);
    }
  }
  return std::nullopt;
}

// Nothing comes back for a null row, a row outside the array, a type without a branch and a
// container at the nesting limit alike, so a caller cannot tell these apart. `depth` counts the
// containers around the cell and is 0 for a top-level column.
std::optional<Value> cell(const arrow::Array& array, int64_t row, int depth) {
  if (row < 0 || row >= array.length() || array.IsNull(row)) return std::nullopt;
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      return Value::make_bool(static_cast<const arrow::BooleanArray&>(array).Value(row));
    case arrow::Type::INT8:
      return Value::make_int8(static_cast<const arrow::Int8Array&>(array).Value(row));
    case arrow::Type::INT16:
      return Value::make_int16(static_cast<const arrow::Int16Array&>(array).Value(row));
    case arrow::Type::INT32:
      return Value::make_int32(static_cast<const arrow::Int32Array&>(array).Value(row));
    case arrow::Type::INT64:
      return Value::make_int64(static_cast<const arrow::Int64Array&>(array).Value(row));
    case arrow::Type::UINT8:
      return Value::make_uint8(static_cast<const arrow::UInt8Array&>(array).Value(row));
    case arrow::Type::UINT16:
      return Value::make_uint16(static_cast<const arrow::UInt16Array&>(array).Value(row));
    case arrow::Type::UINT32:
      return Value::make_uint32(static_cast<const arrow::UInt32Array&>(array).Value(row));
    case arrow::Type::UINT64:
      return Value::make_uint64(static_cast<const arrow::UInt64Array&>(array).Value(row));
    case arrow::Type::FLOAT:
      return Value::make_float(static_cast<const arrow::FloatArray&>(array).Value(row));
    case arrow::Type::DOUBLE:
      return Value::make_double(static_cast<const arrow::DoubleArray&>(array).Value(row));
    case arrow::Type::STRING:
      // GetView points into the array's buffer; the copy lets the Value outlive the array.
      return Value::make_string(
          std::string(static_cast<const arrow::StringArray&>(array).GetView(row)));
    case arrow::Type::DATE32:
      return Value::make_date(static_cast<const arrow::Date32Array&>(array).Value(row));
    case arrow::Type::TIMESTAMP: {
      // The unit and time zone of the column choose the kind, and the stored count is passed on
      // without scaling.
      const std::optional<ValueKind> kind = temporal_kind_of(*array.type());
      if (!kind) return std::nullopt;
      return temporal_value(*kind, static_cast<const arrow::TimestampArray&>(array).Value(row));
    }
    case arrow::Type::BINARY: {
      const std::string_view bytes = static_cast<const arrow::BinaryArray&>(array).GetView(row);
      return Value::make_blob(Blob(bytes.begin(), bytes.end()));
    }
    case arrow::Type::LIST: {
      if (depth >= kMaxArrowNesting) return std::nullopt;
      const auto& list = static_cast<const arrow::ListArray&>(array);
      // values() is the whole child array and the row's offset is an index into it. With offsets
      // 0, 2, 5, row 1 reads children 2, 3 and 4.
      const arrow::Array& items = *list.values();
      const int64_t begin = list.value_offset(row);
      const int64_t length = list.value_length(row);
      std::vector<Value> out;
      out.reserve(static_cast<size_t>(length));
      for (int64_t i = 0; i < length; ++i) {
        // An element that reads as nothing becomes a Null in its place, so the list keeps its
        // length and the others keep their positions.
        std::optional<Value> item = cell(items, begin + i, depth + 1);
        out.push_back(item ? std::move(*item) : Value());
      }
      return Value::make_list(std::move(out));
    }
    case arrow::Type::MAP: {
      if (depth >= kMaxArrowNesting) return std::nullopt;
      const auto& map = static_cast<const arrow::MapArray&>(array);
      const int64_t begin = map.value_offset(row);
      const int64_t length = map.value_length(row);
      std::vector<MapEntry> entries;
      entries.reserve(static_cast<size_t>(length));
      // Keys and items are parallel arrays under the same offsets, so one index reads both halves
      // of an entry.
      for (int64_t i = begin; i < begin + length; ++i) {
        std::optional<Value> key = cell(*map.keys(), i, depth + 1);
        std::optional<Value> item = cell(*map.items(), i, depth + 1);
        entries.push_back({key ? std::move(*key) : Value(), item ? std::move(*item) : Value()});
      }
      return Value::make_map(std::move(entries));
    }
    case arrow::Type::STRUCT: {
      if (depth >= kMaxArrowNesting) return std::nullopt;
      const auto& st = static_cast<const arrow::StructArray&>(array);
      const auto& type = static_cast<const arrow::StructType&>(*st.type());
      std::vector<StructField> fields;
      fields.reserve(static_cast<size_t>(type.num_fields()));
      for (int i = 0; i < type.num_fields(); ++i) {
        // StructArray::field applies the parent's slice offset to the child, so the same row
        // number is right for both.
        std::optional<Value> v = cell(*st.field(i), row, depth + 1);
        fields.push_back(StructField{type.field(i)->name(), v ? std::move(*v) : Value()});
      }
      return Value::make_struct(std::move(fields));
    }
    case arrow::Type::EXTENSION: {
      const auto& ext = static_cast<const arrow::ExtensionArray&>(array);
      const auto& ext_type = static_cast<const arrow::ExtensionType&>(*array.type());
      // The engine's own types are recognised by their C++ class, since the carrier is needed to
      // read the bytes. An array that has one of the names but another class is not read here.
      if (const auto* fixed = dynamic_cast<const Fixed16Type*>(&ext_type)) {
        const auto& storage = static_cast<const arrow::FixedSizeBinaryArray&>(*ext.storage());
        return fixed16_value(fixed->carrier(), storage.GetValue(row));
      }
      // The storage type is checked as well as the name because the text is read through a cast to
      // StringArray. JSON over any other storage yields nothing.
      if (ext_type.extension_name() == "arrow.json" &&
          ext.storage()->type_id() == arrow::Type::STRING) {
        const std::string_view text =
            static_cast<const arrow::StringArray&>(*ext.storage()).GetView(row);
        auto doc = json::parse_document(text);
        // Text that is not JSON is still handed back, as a String.
        if (!doc.ok()) return Value::make_string(std::string(text));
        return Value::make_json(std::move(doc).value());
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::string map_field_name(const Value& key) {
  if (key.kind() == ValueKind::String) return key.as_string();
  return key.to_debug_string();
}

// The inferred type, or nullptr when the run nests deeper than
// kMaxArrowNesting.
TypePtr infer(std::span<const Value> values, int depth);

// Lends the value as a run of one without copying it.
TypePtr infer_one(const Value& value, int depth) {
  return infer(std::span<const Value>(&value, 1), depth);
}

// Every value of the run is `kind` or Null.
bool all_of_kind(std::span<const Value> values, ValueKind kind) {
  // Nulls fit any column type, so they do not count against a uniform run.
  for (const Value& v : values) {
    if (!v.is_null() && v.kind() != kind) return false;
  }
  return true;
}

// The struct type of a run of maps and structs: a field for every key any
// of them has, in the order the keys first appear, of the type of the
// key's first value that is not Null. A map or struct without a key reads
// Null there.
TypePtr record_type(std::span<const Value> values, int depth) {
  // Maps keyed by values other than texts (the positions properties gives
  // a list) are maps keyed by those values' type.
  const auto keyed_by_other = [](const Value& v) {
    // A single key that is not text, in any one map, sends the whole run down the map path.
    if (v.kind() != ValueKind::Map) return false;
    return std::any_of(v.as_map().begin(), v.as_map().end(),
                       [](const MapEntry& e) { return e.key.kind() != ValueKind::String; });
  };
  if (std::any_of(values.begin(), values.end(), keyed_by_other)) {
    std::vector<Value> keys;
    std::vector<Value> items;
    for (const Value& v : values) {
      if (v.kind() != ValueKind::Map) continue;
      for (const MapEntry& e : v.as_map()) {
        // Entries of all the maps are pooled into two runs, so the first key and the first item
        // that are not Null in the whole column lead the types. With Int64 keys, {1: Null} and {2:
        // 'x'} give a map from int64 to utf8.
        keys.push_back(e.key);
        items.push_back(e.value);
      }
    }
    TypePtr key_type = infer(keys, depth + 1);
    TypePtr item_type = infer(items, depth + 1);
    if (!key_type || !item_type) return nullptr;
    return arrow::map(std::move(key_type), std::move(item_type));
  }
  arrow::FieldVector fields;
  // Whether a value that is not Null typed the field at each place.
  std::vector<bool> typed;
  // The index of each field by name. A new name cannot match the field at its position, so it
  // always passes through the lookup below and is entered here.
  std::unordered_map<std::string, size_t> places;
  auto add = [&](size_t i, const std::string& name, const Value& value) {
    // Most runs repeat the keys in one order: a key at its field's place
    // is known without a lookup.
    size_t f = i;
    // With fields a and b known, a map written {b, a} misses at both positions and finds b at 1
    // and a at 0 by lookup. A name not yet known gets the next free index.
    if (i >= fields.size() || fields[i]->name() != name) {
      auto [place, added] = places.try_emplace(name, fields.size());
      f = place->second;
      if (added) {
        // The empty slot gets a real field before `add` returns true. If its type cannot be
        // inferred, record_type gives up altogether, so the name comparison above never meets an
        // empty slot.
        fields.push_back(nullptr);
        typed.push_back(false);
      }
    }
    // A field first met with a Null holds the Int64 that a run without values gets, and stays
    // open. In {a: Null}, {a: 'x'} the field a starts as int64, becomes utf8 at the second map and
    // is settled from then on.
    if (fields[f] && (typed[f] || value.is_null())) return true;
    TypePtr type = infer_one(value, depth + 1);
    if (!type) return false;
    fields[f] = arrow::field(name, std::move(type));
    typed[f] = !value.is_null();
    return true;
  };
  for (const Value& v : values) {
    if (v.kind() == ValueKind::Map) {
      const std::vector<MapEntry>& entries = v.as_map();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (!add(i, map_field_name(entries[i].key), entries[i].value)) return nullptr;
      }
    } else if (v.kind() == ValueKind::Struct) {
      const std::vector<StructField>& entries = v.as_struct();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (!add(i, entries[i].name, entries[i].value)) return nullptr;
      }
    }
  }
  // Maps of differing keys whose values are of one type stay maps: each
  // keeps its own keys.
  const auto same_keys = [&](const Value& v) {
    if (v.kind() == ValueKind::Map) {
      const std::vector<MapEntry>& entries = v.as_map();
      if (entries.size() != fields.size()) return false;
      for (size_t i = 0; i < entries.size(); ++i) {
        // Order counts as well as content: {a: 1, b: 2} beside {b: 3, a: 4} does not have the same
        // keys.
        if (map_field_name(entries[i].key) != fields[i]->name()) return false;
      }
    } else if (v.kind() == ValueKind::Struct) {
      const std::vector<StructField>& entries = v.as_struct();
      if (entries.size() != fields.size()) return false;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != fields[i]->name()) return false;
      }
    }
    // Null rows bring no keys and leave the answer as it is.
    return true;
  };
  // Maps without a key anywhere are a map column of empty maps.
  if (fields.empty() && std::any_of(values.begin(), values.end(),
                                    [](const Value& v) { return v.kind() == ValueKind::Map; })) {
    // Int64 is what infer gives a run without values, so these maps match what an empty item run
    // would be typed as.
    return arrow::map(arrow::utf8(), arrow::int64());
  }
  // Here {a: 1}, {b: 2} becomes a map from utf8 to int64, where a struct would show a Null b in
  // the first row and a Null a in the second. {a: 1}, {a: 2} repeats its keys and goes on to
  // become a struct.
  const bool one_type =
      !fields.empty() && std::all_of(fields.begin(), fields.end(), [&](const auto& f) {
        return f->type()->Equals(*fields.front()->type());
      });
  if (one_type && !std::all_of(values.begin(), values.end(), same_keys)) {
    return arrow::map(arrow::utf8(), fields.front()->type());
  }
  // So do maps alone of differing keys whose values are of one kind taken
  // together (some Null, or lists some of them empty).
  const bool maps_only = std::all_of(values.begin(), values.end(), [](const Value& v) {
    return v.is_null() || v.kind() == ValueKind::Map;
  });
  // The field types can differ only because of a Null: {a: 'x'}, {b: Null} has the fields utf8 and
  // int64 although 'x' is its one real item. Inferring over the pooled items instead gives a map
  // from utf8 to utf8.
  if (maps_only && !std::all_of(values.begin(), values.end(), same_keys)) {
    std::vector<Value> items;
    for (const Value& v : values) {
      if (v.is_null()) continue;
      for (const MapEntry& e : v.as_map()) {
        // Each item is compared with the first one that is not Null. A second kind, as in {a: 1},
        // {b: 'x'}, ends the attempt, and the run becomes a struct with the fields a and b.
        if (!e.value.is_null() && !items.empty() && items.front().kind() != e.value.kind()) {
          return arrow::struct_(std::move(fields));
        }
        if (!e.value.is_null()) items.push_back(e.value);
      }
    }
    // If the pooled items have no type, the struct of separately typed fields is still there to
    // return.
    if (TypePtr item_type = infer(items, depth + 1)) {
      return arrow::map(arrow::utf8(), std::move(item_type));
    }
  }
  return arrow::struct_(std::move(fields));
}

TypePtr infer(std::span<const Value> values, int depth) {
  // The first value that is not Null leads: its kind selects the branch below, and only some
  // branches look at the rest of the run.
  const Value* first = nullptr;
  for (const Value& v : values) {
    if (!v.is_null()) {
      first = &v;
      break;
    }
  }
  // An empty run ends here too, which is how the items of an empty list come to be Int64.
  if (first == nullptr) return arrow::int64();
  // The narrow integer kinds have no place in the shared column types (an
  // Int64 or Int32 column turns them into null rows), so a run made only of
  // one of them gets the Arrow type of that kind, which holds it exactly. A
  // mixed run keeps the shared type: Int64, or Int32 when a UInt32 leads.
  // Scanned only for the kinds that need it.
  const auto uniform_run = [&] { return all_of_kind(values, first->kind()); };
  switch (first->kind()) {
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::UInt8:
    case ValueKind::UInt16:
      // A run of Int8 and Null becomes an int8 column, while one Int64 among them makes it int64.
      return uniform_run() ? scalar_arrow_type(first->kind()) : arrow::int64();
    case ValueKind::UInt32:
      return uniform_run() ? scalar_arrow_type(first->kind()) : arrow::int32();
    // Intervals and 128-bit integers keep their kind in the 16-byte
    // extension types (a run led by a 128-bit integer takes the narrower
    // integers beside it); JSON documents travel as text.
    case ValueKind::Interval:
      return interval_type();
    case ValueKind::Int128:
      return int128_type();
    case ValueKind::UInt128:
      return uint128_type();
    case ValueKind::Bool:
    case ValueKind::Int32:
    case ValueKind::UInt64:
    case ValueKind::Double:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Blob:
    case ValueKind::Json:
      return scalar_arrow_type(first->kind());
    case ValueKind::Union:
      if (depth >= kMaxArrowNesting) return nullptr;
      // A union takes the type of the value it holds, and only the leading one is looked at. The
      // step inward counts as nesting, so unions inside unions also end at the limit.
      return infer_one(first->as_union().value, depth + 1);
    case ValueKind::List: {
      if (depth >= kMaxArrowNesting) return nullptr;
      TypePtr item = infer(first->as_list(), depth + 1);
      return item ? list_of(std::move(item)) : nullptr;
    }
    case ValueKind::Map:
    case ValueKind::Struct:
      if (depth >= kMaxArrowNesting) return nullptr;
      return record_type(values, depth);
    case ValueKind::Date:
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::TimestampNs:
      // Different temporal kinds count in different units, so a mixture has no temporal type in
      // common. Keeping such types for uniform runs also lets build read each value after testing
      // only for Null.
      return uniform_run() ? temporal_arrow_type(first->kind()) : arrow::int64();
    default:  // Null, Int64, InternalID
      return arrow::int64();
  }
}

void store_le64(uint64_t v, uint8_t* out) { std::memcpy(out, &v, 8); }

// The 16 bytes of a value in the extension type of `carrier` (the layout
// fixed16_value reads), or nothing for a null row: an Interval as itself;
// a 128-bit integer column takes the integers it holds exactly.
std::optional<std::array<uint8_t, 16>> take_fixed16(Carrier carrier, const Value& v) {
  std::array<uint8_t, 16> out{};
  if (carrier == Carrier::Interval) {
    // In an Interval column anything else becomes a null row, since no other kind has the three
    // parts.
    if (v.kind() != ValueKind::Interval) return std::nullopt;
    const Interval iv = v.as_interval();
    std::memcpy(out.data(), &iv.months, 4);
    std::memcpy(out.data() + 4, &iv.days, 4);
    std::memcpy(out.data() + 8, &iv.micros, 8);
    return out;
  }
  const ValueKindTraits& t = value_kind_traits(v.kind());
  // Temporal kinds are turned away before the payload is looked at, so a date or timestamp is not
  // taken for a plain integer.
  if (t.temporal) return std::nullopt;
  uint128_t bits = 0;
  switch (t.payload) {
    case ValuePayload::Int:
      // A negative number has no UInt128 form, and without this test the cast below would wrap it
      // to a huge one.
      if (carrier == Carrier::UInt128 && v.as_int64() < 0) return std::nullopt;
      // Going through int128_t extends the sign into the high word: -1 is stored as sixteen 0xFF
      // bytes, which fixed16_value reads back as -1.
      bits = static_cast<uint128_t>(static_cast<int128_t>(v.as_int64()));
      break;
    case ValuePayload::UInt:
      bits = v.as_uint64();
      break;
    case ValuePayload::Int128:
      if (carrier == Carrier::UInt128 && v.as_int128() < 0) return std::nullopt;
      bits = static_cast<uint128_t>(v.as_int128());
      break;
    case ValuePayload::UInt128:
      // A set top bit means 2^127 or more, which would read back as a negative Int128.
      if (carrier == Carrier::Int128 && (v.as_uint128() >> 127) != 0) return std::nullopt;
      bits = v.as_uint128();
      break;
    default:
      return std::nullopt;
  }
  store_le64(static_cast<uint64_t>(bits), out.data());
  store_le64(static_cast<uint64_t>(bits >> 64), out.data() + 8);
  return out;
}

ArrayPtr build_fixed16(std::span<const Value> values, const TypePtr& type) {
  // The cast is unchecked, so `type` must be a Fixed16Type; build tests that before calling.
  const Carrier carrier = static_cast<const Fixed16Type&>(*type).carrier();
  arrow::FixedSizeBinaryBuilder builder(arrow::fixed_size_binary(16));
  require_allocated(builder.Reserve(static_cast<int64_t>(values.size())));
  for (const Value& v : values) {
    const auto bytes = take_fixed16(carrier, v);
    if (bytes) {
      builder.UnsafeAppend(bytes->data());
    } else {
      builder.UnsafeAppendNull();
    }
  }
  ArrayPtr storage;
  require_allocated(builder.Finish(&storage));
  // The builder produced plain 16-byte storage; wrapping it gives the column its extension type
  // again, which is what cell looks for.
  return arrow::ExtensionType::WrapArray(type, storage);
}

template <typename BuilderT, typename Taker>
ArrayPtr fill_builder(BuilderT& builder, std::span<const Value> values, Taker take) {
  // Room for every row is reserved first and each pass appends exactly one slot, which is the
  // condition for using the unchecked UnsafeAppend calls.
  require_allocated(builder.Reserve(static_cast<int64_t>(values.size())));
  for (const Value& v : values) {
    auto payload = take(v);
    if (payload) {
      builder.UnsafeAppend(*payload);
    } else {
      builder.UnsafeAppendNull();
    }
  }
  ArrayPtr out;
  require_allocated(builder.Finish(&out));
  return out;
}

template <typename BuilderT, typename Taker>
ArrayPtr build_with(std::span<const Value> values, Taker take) {
  // Serves builders that can be made without a type. A timestamp builder needs its unit and zone,
  // so build calls fill_builder for it directly.
  BuilderT builder;
  return fill_builder(builder, values, take);
}

// A numeric array written straight into its buffers, without a builder's
// growth and final copy: the short columns of a lookup's result are built
// once per statement, so the builder's fixed cost is most of theirs. The
// validity bitmap is made only once a row turns out null.
template <typename ArrowT, typename Taker>
ArrayPtr build_numeric(std::span<const Value> values, Taker take) {
  using CType = typename ArrowT::c_type;
  const auto length = static_cast<int64_t>(values.size());
  auto data = arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(CType)));
  require_allocated(data);
  std::shared_ptr<arrow::Buffer> data_buffer = std::move(*data);
  auto* out = reinterpret_cast<CType*>(data_buffer->mutable_data());
  // AllocateBuffer does not clear its memory and may give more capacity than was asked for.
  // Zeroing the tail keeps leftover bytes out of the finished buffer; the loop writes all the
  // rest.
  std::memset(data_buffer->mutable_data() + data_buffer->size(), 0,
              static_cast<size_t>(data_buffer->capacity() - data_buffer->size()));
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  for (int64_t i = 0; i < length; ++i) {
    const auto payload = take(values[static_cast<size_t>(i)]);
    // A null slot gets zero, so no element of the buffer is left unwritten.
    out[i] = payload ? *payload : CType{};
    if (payload) {
      // Once a bitmap exists, its bits start at zero and each later valid row has to set its own.
      if (bitmap != nullptr) arrow::bit_util::SetBit(bitmap->mutable_data(), i);
      continue;
    }
    if (bitmap == nullptr) {
      auto made = arrow::AllocateBitmap(length);
      require_allocated(made);
      bitmap = std::move(*made);
      std::memset(bitmap->mutable_data(), 0, static_cast<size_t>(bitmap->capacity()));
      // The rows before the first null were valid but went unrecorded. If row 3 is the first null,
      // bits 0 to 2 are set now and bit 3 stays clear.
      arrow::bit_util::SetBitsTo(bitmap->mutable_data(), 0, i, true);
    }
    ++nulls;
  }
  // Without a null the bitmap is still nullptr, which Arrow reads as every row being valid.
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::TypeTraits<ArrowT>::type_singleton(), length,
                             {std::move(bitmap), std::move(data_buffer)}, nulls));
}

// Texts (Utf8) or bytes (Binary): `write` appends a row's bytes to the
// scratch text and says whether the row is valid.
template <typename BuilderT, typename Writer>
ArrayPtr build_bytes(std::span<const Value> values, Writer write) {
  BuilderT builder;
  // This reserves row slots, not room for the bytes themselves, so each append can still fail and
  // is checked below.
  require_allocated(builder.Reserve(static_cast<int64_t>(values.size())));
  std::string scratch;
  for (const Value& v : values) {
    // Clearing keeps the capacity, so one scratch string serves the whole column.
    scratch.clear();
    arrow::Status st = write(v, scratch) ? builder.Append(scratch) : builder.AppendNull();
    require_allocated(st);
  }
  ArrayPtr out;
  require_allocated(builder.Finish(&out));
  return out;
}

bool write_utf8(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::String:
      out = v.as_string();
      return true;
    case ValueKind::Interval:
      // Reached when a text or JSON value leads the run. A run led by an Interval gets the 16-byte
      // extension type instead.
      out = interval_text(v.as_interval());
      return true;
    case ValueKind::Json:
      v.as_json().write(out);
      return true;
    default:
      // Numbers are not turned into text: 'a' followed by 5 builds as 'a' and a null.
      return false;
  }
}

// A validity bitmap for `valid` (nullptr when every row is valid).
std::shared_ptr<arrow::Buffer> bitmap_of(const std::vector<bool>& valid, int64_t* null_count) {
  const int64_t n = static_cast<int64_t>(valid.size());
  *null_count = 0;
  for (bool b : valid) *null_count += b ? 0 : 1;
  if (*null_count == 0) return nullptr;
  // The bitmap starts zeroed, so only valid rows are touched. For valid, null, valid the count is
  // 1 and bits 0 and 2 are set, making the first byte 5.
  auto buffer = arrow::AllocateEmptyBitmap(n);
  require_allocated(buffer);
  uint8_t* bits = (*buffer)->mutable_data();
  for (int64_t i = 0; i < n; ++i) {
    if (valid[static_cast<size_t>(i)]) arrow::bit_util::SetBit(bits, i);
  }
  return std::move(buffer).ValueUnsafe();
}

ArrayPtr build(std::span<const Value> values, int depth);
ArrayPtr build_at(std::span<const Value> values, const MapPlaces* places, int depth);

// A child column is a run of its own: when it cannot be assembled it is an
// Int64 column of nulls, and its parent is built around that.
ArrayPtr build_child(std::span<const Value> values, int depth) {
  ArrayPtr child = build(values, depth);
  // There is always an array to return, so the builders of lists, maps and structs can use the
  // child's type without a check.
  return child ? child : null_int64_array(static_cast<int64_t>(values.size()));
}

ArrayPtr build_list(std::span<const Value> values, int depth, const MapPlaces* places = nullptr) {
  const size_t n = values.size();
  std::vector<Value> flat;
  std::vector<bool> valid(n, false);
  auto offsets = arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * sizeof(int32_t)));
  require_allocated(offsets);
  auto* off = reinterpret_cast<int32_t*>((*offsets)->mutable_data());
  off[0] = 0;
  if (depth >= kMaxArrowNesting) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = values[i];
    if (v.kind() == ValueKind::List) {
      valid[i] = true;
      const auto& items = v.as_list();
      // Offsets are 32-bit, so the total number of elements must fit int32_t. The test comes
      // before the insert, and a larger column is given up as a whole.
      if (flat.size() + items.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return nullptr;
      }
      flat.insert(flat.end(), items.begin(), items.end());
    }
    // A row that is not a list repeats the previous offset and so has no elements: [1, 2], Null,
    // [3] gives the offsets 0, 2, 2, 3.
    off[i + 1] = static_cast<int32_t>(flat.size());
  }
  // The elements of all the lists form one run, which settles the item type. For [] followed by
  // ['a'] the child is utf8, and the list type below is made from the child, not from the empty
  // first list.
  ArrayPtr child = build_at(flat, places != nullptr ? places->element.get() : nullptr, depth + 1);
  int64_t null_count = 0;
  auto bitmap = bitmap_of(valid, &null_count);
  auto data = arrow::ArrayData::Make(list_of(child->type()), static_cast<int64_t>(n),
                                     {std::move(bitmap), std::move(offsets).ValueUnsafe()},
                                     {child->data()}, null_count);
  return arrow::MakeArray(data);
}

// A map column of maps (and structs) to values of one type, from text keys
// or, for a key type other than text, from the maps' own keys.
ArrayPtr build_map(std::span<const Value> values, const TypePtr& type, int depth,
                   const MapPlaces* places = nullptr) {
  // Keys are written as text whenever the key type is utf8; otherwise they go into the key run as
  // they are.
  const bool text_keys =
      static_cast<const arrow::MapType&>(*type).key_type()->id() == arrow::Type::STRING;
  const size_t n = values.size();
  std::vector<Value> keys;
  std::vector<Value> items;
  std::vector<bool> valid(n, false);
  auto offsets = arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * sizeof(int32_t)));
  require_allocated(offsets);
  auto* off = reinterpret_cast<int32_t*>((*offsets)->mutable_data());
  off[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = values[i];
    if (v.kind() == ValueKind::Map) {
      valid[i] = true;
      for (const MapEntry& e : v.as_map()) {
        // Mixed keys led by a text also have key type utf8, so a key of another kind is stored as
        // its debug string there.
        keys.push_back(text_keys ? Value::make_string(map_field_name(e.key)) : e.key);
        items.push_back(e.value);
      }
    } else if (v.kind() == ValueKind::Struct) {
      valid[i] = true;
      for (const StructField& f : v.as_struct()) {
        keys.push_back(Value::make_string(f.name));
        items.push_back(f.value);
      }
    }
    // Checked before the narrowing cast below, as the offsets are 32-bit. Keys and items grow
    // together, so one count covers both.
    if (items.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    off[i + 1] = static_cast<int32_t>(items.size());
  }
  // Maps without entries keep the inferred type.
  const auto& map_type = static_cast<const arrow::MapType&>(*type);
  // An empty run passed to build would always come out as Int64, so childless maps take their
  // empty key and item arrays from the type given.
  const auto empty = [](const TypePtr& t) -> ArrayPtr {
    auto made = arrow::MakeEmptyArray(t);
    return made.ok() ? *made : nullptr;
  };
  ArrayPtr key_array = keys.empty() ? empty(map_type.key_type()) : build_child(keys, depth + 1);
  ArrayPtr item_array =
      items.empty()
          ? empty(map_type.item_type())
          : build_at(items, places != nullptr ? places->element.get() : nullptr, depth + 1);
  if (!key_array || !item_array) return nullptr;
  // The map type is made again from the arrays actually built, because a child's type can differ
  // from the one inferred, for example after falling back to nulls.
  const TypePtr made = arrow::map(key_array->type(), item_array->type());
  const auto& entries_type = static_cast<const arrow::MapType&>(*made).value_type();
  // Entries have no validity bitmap and a null count of 0: a missing map is marked on the map row,
  // and a Null item in the item array.
  auto entries = arrow::ArrayData::Make(entries_type, static_cast<int64_t>(items.size()), {nullptr},
                                        {key_array->data(), item_array->data()}, 0);
  int64_t null_count = 0;
  auto bitmap = bitmap_of(valid, &null_count);
  auto data = arrow::ArrayData::Make(made, static_cast<int64_t>(n),
                                     {std::move(bitmap), std::move(offsets).ValueUnsafe()},
                                     {std::move(entries)}, null_count);
  return arrow::MakeArray(data);
}

ArrayPtr build_struct(std::span<const Value> values, const TypePtr& type, int depth,
                      const MapPlaces* places = nullptr) {
  const auto& st = static_cast<const arrow::StructType&>(*type);
  // A run of structs without any field gets here. It has no child columns to build, so the caller
  // puts a column of nulls in its place.
  if (st.num_fields() == 0) return nullptr;
  const size_t n = values.size();
  std::vector<bool> valid(n, false);
  for (size_t i = 0; i < n; ++i) {
    // Values that are neither maps nor structs become null rows.
    valid[i] = values[i].kind() == ValueKind::Map || values[i].kind() == ValueKind::Struct;
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  arrow::FieldVector fields;
  std::vector<Value> run(n);
  for (int f = 0; f < st.num_fields(); ++f) {
    const std::string& name = st.field(f)->name();
    for (size_t i = 0; i < n; ++i) {
      // Each child needs a slot for every parent row, so a null parent adds a Null to keep the
      // rows aligned.
      run[i] = valid[i] ? values[i].get_by_key(name, static_cast<size_t>(f)) : Value();
    }
    // The child's own type, which all of its values decide, is the field's
    // (a field first met as [] or {a: NULL} is typed by later values).
    ArrayPtr child = build_at(run, places != nullptr ? places->field(name) : nullptr, depth + 1);
    fields.push_back(arrow::field(name, child->type()));
    children.push_back(child->data());
  }
  int64_t null_count = 0;
  auto bitmap = bitmap_of(valid, &null_count);
  auto data = arrow::ArrayData::Make(arrow::struct_(std::move(fields)), static_cast<int64_t>(n),
                                     {std::move(bitmap)}, children, null_count);
  return arrow::MakeArray(data);
}

// The array, or nullptr when it cannot be assembled.
ArrayPtr build(std::span<const Value> values, int depth) {
  // Containers are already refused by infer at depth kMaxArrowNesting itself, while scalars at
  // that depth can still be built; hence > here and >= there.
  if (depth > kMaxArrowNesting) return nullptr;
  // Child runs come through here as well, so every level infers its type from its own values and
  // does not take it from the parent's type.
  TypePtr type = infer(values, depth);
  if (type == nullptr) return nullptr;
  switch (type->id()) {
    case arrow::Type::BOOL:
      // Arrow packs booleans into bits, so build_numeric, which writes one whole element per row,
      // cannot be used.
      return build_with<arrow::BooleanBuilder>(values, take_bool);
    case arrow::Type::INT8:
      return build_numeric<arrow::Int8Type>(values, take_int8);
    case arrow::Type::INT16:
      return build_numeric<arrow::Int16Type>(values, take_int16);
    case arrow::Type::INT32:
      return build_numeric<arrow::Int32Type>(values, take_int32);
    case arrow::Type::INT64:
      return build_numeric<arrow::Int64Type>(values, take_int64);
    case arrow::Type::UINT8:
      return build_numeric<arrow::UInt8Type>(values, take_uint8);
    case arrow::Type::UINT16:
      return build_numeric<arrow::UInt16Type>(values, take_uint16);
    case arrow::Type::UINT32:
      return build_numeric<arrow::UInt32Type>(values, take_uint32);
    case arrow::Type::UINT64:
      return build_numeric<arrow::UInt64Type>(values, take_uint64);
    case arrow::Type::FLOAT:
      return build_numeric<arrow::FloatType>(values, take_float);
    case arrow::Type::DOUBLE:
      return build_numeric<arrow::DoubleType>(values, take_double);
    // A temporal array is built only for a run of its own kind (infer).
    case arrow::Type::DATE32:
      return build_with<arrow::Date32Builder>(values, [](const Value& v) {
        return v.is_null() ? std::nullopt : std::optional<int32_t>(v.as_date());
      });
    case arrow::Type::TIMESTAMP: {
      // Unit and time zone are part of the type, so the builder is given the inferred one. That
      // lets one branch serve all five timestamp kinds.
      arrow::TimestampBuilder builder(type, arrow::default_memory_pool());
      return fill_builder(builder, values, [](const Value& v) {
        return v.is_null() ? std::nullopt : std::optional<int64_t>(v.as_timestamp());
      });
    }
    case arrow::Type::STRING:
      return build_bytes<arrow::StringBuilder>(values, write_utf8);
    case arrow::Type::BINARY:
      return build_bytes<arrow::BinaryBuilder>(values, [](const Value& v, std::string& out) {
        if (v.kind() != ValueKind::Blob) return false;
        out.assign(v.as_blob().begin(), v.as_blob().end());
        return true;
      });
    case arrow::Type::LIST:
      return build_list(values, depth);
    case arrow::Type::STRUCT:
      return build_struct(values, type, depth);
    case arrow::Type::MAP:
      return build_map(values, type, depth);
    case arrow::Type::EXTENSION:
      // The extension types infer can return are all Fixed16Type, and build_fixed16 relies on
      // that.
      if (dynamic_cast<const Fixed16Type*>(type.get()) != nullptr) {
        return build_fixed16(values, type);
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// One Map array of a run of maps, structs and Nulls (see MapPlaces); none
// when the run holds another kind or values of several kinds.
ArrayPtr maps_at(std::span<const Value> values, const MapPlaces& places, int depth) {
  std::vector<Value> keys;
  std::vector<Value> items;
  // Stays true when no map has an entry, which makes the key type utf8. A struct's field names are
  // texts and leave it unchanged.
  bool text_keys = true;
  const auto add = [&](const Value& item) {
    if (item.is_null()) return true;
    // Nulls are skipped above, so `items` holds real values only and its front is a sound
    // reference. {a: 1}, {b: 'x'} stops here with no array, and build_at goes on to build a struct
    // with the fields a and b.
    if (!items.empty() && items.front().kind() != item.kind()) return false;
    items.push_back(item);
    return true;
  };
  for (const Value& v : values) {
    if (v.kind() == ValueKind::Map) {
      for (const MapEntry& e : v.as_map()) {
        text_keys = text_keys && e.key.kind() == ValueKind::String;
        keys.push_back(e.key);
        if (!add(e.value)) return nullptr;
      }
    } else if (v.kind() == ValueKind::Struct) {
      for (const StructField& f : v.as_struct()) {
        if (!add(f.value)) return nullptr;
      }
    } else if (!v.is_null()) {
      // A list or scalar in the run rules out a map column, whatever `places` asks for.
      return nullptr;
    }
  }
  // Text keys need no inference; other keys are inferred from all maps at once. With no items the
  // type is Int64, the same as record_type gives maps without keys.
  const TypePtr key_type = text_keys ? arrow::utf8() : infer(keys, depth + 1);
  const TypePtr item_type = items.empty() ? arrow::int64() : infer(items, depth + 1);
  if (!key_type || !item_type) return nullptr;
  // The marks are passed on so that build_map can apply those for its element to the map's items.
  return build_map(values, arrow::map(key_type, item_type), depth, &places);
}

// A run built as build_child builds it, with the maps `places` names kept
// maps (see MapPlaces).
ArrayPtr build_at(std::span<const Value> values, const MapPlaces* places, int depth) {
  // When nothing is marked here or further down, the plain path is taken for the whole subtree.
  if (places == nullptr || !places->any() || depth > kMaxArrowNesting) {
    return build_child(values, depth);
  }
  ArrayPtr out;
  // Maps with the same keys, such as {a: 1}, {a: 2}, would be inferred as a struct; a mark at this
  // place keeps them a map column.
  if (places->map) out = maps_at(values, *places, depth);
  // Either this place is not marked or the run cannot be one map. Inference then decides this
  // level, and the marks below it are still passed down.
  if (out == nullptr) {
    const TypePtr type = infer(values, depth);
    if (type == nullptr) return build_child(values, depth);
    switch (type->id()) {
      case arrow::Type::LIST:
        out = build_list(values, depth, places);
        break;
      case arrow::Type::STRUCT:
        out = build_struct(values, type, depth, places);
        break;
      case arrow::Type::MAP:
        out = build_map(values, type, depth, places);
        break;
      default:
        // A scalar column has no children to which a mark could apply.
        return build_child(values, depth);
    }
  }
  return out != nullptr ? out : null_int64_array(static_cast<int64_t>(values.size()));
}

}  // namespace

// The type is made once, on first use, and lives until the program ends, so callers may hold the
// reference. The same applies to the other accessors of this form below.
const std::shared_ptr<arrow::DataType>& int128_type() {
  static const TypePtr type = std::make_shared<Fixed16Type>(Carrier::Int128, "ruvo.int128");
  return type;
}

const std::shared_ptr<arrow::DataType>& uint128_type() {
  static const TypePtr type = std::make_shared<Fixed16Type>(Carrier::UInt128, "ruvo.uint128");
  return type;
}

const std::shared_ptr<arrow::DataType>& interval_type() {
  static const TypePtr type = std::make_shared<Fixed16Type>(Carrier::Interval, "ruvo.interval");
  return type;
}

const std::shared_ptr<arrow::DataType>& json_type() {
  // The storage is utf8, which is the one storage cell reads for this extension.
  static const TypePtr type = arrow::extension::json(arrow::utf8());
  return type;
}

std::shared_ptr<arrow::DataType> scalar_arrow_type(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool:
      return arrow::boolean();
    case ValueKind::Int64:
      return arrow::int64();
    case ValueKind::Int32:
      return arrow::int32();
    case ValueKind::Int16:
      return arrow::int16();
    case ValueKind::Int8:
      return arrow::int8();
    case ValueKind::UInt64:
      return arrow::uint64();
    case ValueKind::UInt32:
      return arrow::uint32();
    case ValueKind::UInt16:
      return arrow::uint16();
    case ValueKind::UInt8:
      return arrow::uint8();
    case ValueKind::Double:
      return arrow::float64();
    case ValueKind::Float:
      return arrow::float32();
    case ValueKind::String:
    // infer does not ask here about an Interval, as it picks the extension type itself. The text
    // form matches what write_utf8 produces.
    case ValueKind::Interval:
    case ValueKind::Json:
      return arrow::utf8();
    case ValueKind::Blob:
      return arrow::binary();
    default:
      // Kinds that are neither scalar nor temporal, such as List or Map, end as nullptr here, so a
      // caller passing any kind must check the result.
      return temporal_arrow_type(kind);
  }
}

std::shared_ptr<arrow::DataType> temporal_arrow_type(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date:
      return arrow::date32();
    case ValueKind::Timestamp:
      return arrow::timestamp(arrow::TimeUnit::MICRO);
    case ValueKind::TimestampTz:
      // The time zone is the only thing that separates this type from Timestamp, and
      // temporal_kind_of depends on it when reading back.
      return arrow::timestamp(arrow::TimeUnit::MICRO, "UTC");
    case ValueKind::TimestampMs:
      return arrow::timestamp(arrow::TimeUnit::MILLI);
    case ValueKind::TimestampSec:
      return arrow::timestamp(arrow::TimeUnit::SECOND);
    case ValueKind::TimestampNs:
      return arrow::timestamp(arrow::TimeUnit::NANO);
    default:
      return nullptr;
  }
}

std::optional<ValueKind> temporal_kind_of(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DATE32) return ValueKind::Date;
  if (type.id() != arrow::Type::TIMESTAMP) return std::nullopt;
  const auto& ts = static_cast<const arrow::TimestampType&>(type);
  switch (ts.unit()) {
    case arrow::TimeUnit::SECOND:
      return ValueKind::TimestampSec;
    case arrow::TimeUnit::MILLI:
      return ValueKind::TimestampMs;
    case arrow::TimeUnit::NANO:
      return ValueKind::TimestampNs;
    case arrow::TimeUnit::MICRO:
      // Any time zone at all makes it a TimestampTz, not just UTC. The zone's name is not kept,
      // and the other units ignore the zone.
      return ts.timezone().empty() ? ValueKind::Timestamp : ValueKind::TimestampTz;
  }
  return std::nullopt;
}

Value temporal_value(ValueKind kind, int64_t count) {
  switch (kind) {
    case ValueKind::Date:
      // Days are held in 32 bits, so the count must fit int32_t.
      return Value::make_date(static_cast<int32_t>(count));
    case ValueKind::TimestampTz:
      return Value::make_timestamp_tz(count);
    case ValueKind::TimestampMs:
      return Value::make_timestamp_ms(count);
    case ValueKind::TimestampSec:
      return Value::make_timestamp_sec(count);
    case ValueKind::TimestampNs:
      return Value::make_timestamp_ns(count);
    default:
      return Value::make_timestamp(count);
  }
}

std::shared_ptr<arrow::DataType> list_of(std::shared_ptr<arrow::DataType> item_type) {
  return arrow::list(arrow::field("item", std::move(item_type), /*nullable=*/true));
}

std::optional<Value> array_value(const arrow::Array& array, int64_t row) {
  return cell(array, row, 0);
}

std::shared_ptr<arrow::DataType> infer_data_type(std::span<const Value> values) {
  TypePtr type = infer(values, 0);
  // Too deep to build: the column falls back to Int64.
  return type ? type : arrow::int64();
}

std::shared_ptr<arrow::Array> values_to_arrow_array(std::span<const Value> values) {
  ArrayPtr out = build(values, 0);
  // The fallback has the Int64 type that infer_data_type also reports for a run nested too deep,
  // so the two agree in that case.
  if (out == nullptr) return null_int64_array(static_cast<int64_t>(values.size()));
  return out;
}

// Looks through the whole tree of marks, so a map wanted far below makes each of its ancestors
// answer true.
bool MapPlaces::any() const {
  if (map || (element != nullptr && element->any())) return true;
  return std::ranges::any_of(fields, [](const MapPlaces& f) { return f.any(); });
}

const MapPlaces* MapPlaces::field(std::string_view name) const {
  // The two vectors are parallel, and the loop ends with the shorter one. The pointer returned
  // points into this object and is valid only as long as `fields` is unchanged.
  for (size_t i = 0; i < fields.size() && i < field_names.size(); ++i) {
    if (field_names[i] == name) return &fields[i];
  }
  return nullptr;
}

std::shared_ptr<arrow::Array> values_to_arrow_array(std::span<const Value> values,
                                                    const MapPlaces& places) {
  // No test for nullptr is needed, as build_at replaces a failed build with a column of nulls
  // itself.
  return build_at(values, &places, 0);
}

arrow::Result<std::shared_ptr<arrow::Array>> concat_arrays(
    const std::vector<std::shared_ptr<arrow::Array>>& parts) {
  // With no parts the predicate never runs, so front() is not reached; Concatenate then reports
  // the empty input as an error.
  const bool same = std::ranges::all_of(
      parts, [&](const ArrayPtr& part) { return part->type()->Equals(*parts.front()->type()); });
  if (parts.empty() || same) return arrow::Concatenate(parts);
  // Parts of different types are read back to values and built again as one run, which chooses a
  // new type. An int64 part holding only a null, followed by a utf8 part with 'x', gives a utf8
  // column of null and 'x'.
  std::vector<Value> values;
  for (const ArrayPtr& part : parts) {
    for (int64_t row = 0; row < part->length(); ++row) {
      // Cells of a type that cell cannot read also arrive as Null, so they lose their content on
      // this path.
      std::optional<Value> v = array_value(*part, row);
      values.push_back(v ? std::move(*v) : Value());
    }
  }
  return values_to_arrow_array(values);
}

std::shared_ptr<arrow::Array> null_int64_array(int64_t length) {
  auto made = arrow::MakeArrayOfNull(arrow::int64(), length);
  require_allocated(made);
  return std::move(made).ValueUnsafe();
}

std::string interval_text(const Interval& interval) {
  // The units are always plural and zero parts are written out: one month and three microseconds
  // give "1 months 0 days 3 microseconds".
  std::string out = std::to_string(interval.months);
  out += " months ";
  out += std::to_string(interval.days);
  out += " days ";
  out += std::to_string(interval.micros);
  out += " microseconds";
  return out;
}

}  // namespace ruvo::arrow_vector
