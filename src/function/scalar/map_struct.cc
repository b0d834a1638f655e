// Families 6 (Map), 7 (Struct) and 19 (Union): keyed values built and read
// as Struct values. A map is a Struct whose field names are its keys, and the
// map functions also read the maps of MAP columns as they are; a union
// is a Struct whose "tag" field (a UInt16 i) selects the field at position
// i + 1. Searches take the first field whose name matches byte for byte.

#include "function/scalar_body.h"

namespace ruvo {
namespace {

using Fields = std::vector<StructField>;

const StructField* find_field(const Fields& fields, std::string_view name) {
  for (const StructField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The messages of one keyed family: creation and lookup.
struct KeyedTexts {
  std::string_view odd_count;
  std::string_view key_kind;  // followed by the kind name
  std::string_view not_struct;
  std::string_view container;  // "Key '{}' not found in {container}"
};

constexpr KeyedTexts kMapTexts = {
    "Map creation requires an even number of arguments (key-value pairs)",
    "Map key must be a string, got ", "Expected map/struct", "map"};
constexpr KeyedTexts kStructTexts = {
    "Struct creation requires an even number of arguments (field-value pairs)",
    "Struct field name must be a string, got ", "Expected struct", "struct"};
constexpr KeyedTexts kUnionTexts = {{}, {}, "UNION_EXTRACT requires a union argument", "union"};

template <const KeyedTexts& kTexts>
FunctionResult creation_body(Args args) {
  if (args.size() % 2 != 0) return fail(kTexts.odd_count);
  Fields fields;
  fields.reserve(args.size() / 2);
  for (size_t i = 0; i < args.size(); i += 2) {
    if (args[i].kind() != ValueKind::String) {
      return fail(std::string(kTexts.key_kind) + std::string(value_type_name(args[i])));
    }
    fields.push_back({args[i].as_string(), args[i + 1]});
  }
  return Value::make_struct(std::move(fields));
}

// The value of the first entry of a map read from a MAP column whose key is
// the text `key`; keys of other kinds never match.
const Value* find_entry(const std::vector<MapEntry>& entries, std::string_view key) {
  for (const MapEntry& e : entries) {
    if (e.key.kind() == ValueKind::String && e.key.as_string() == key) return &e.value;
  }
  return nullptr;
}

template <const KeyedTexts& kTexts>
FunctionResult extract_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string key, argument_text(args[1]));
  const Value* found = nullptr;
  if (&kTexts == &kMapTexts && args[0].kind() == ValueKind::Map) {
    found = find_entry(args[0].as_map(), key);
  } else if (args[0].kind() != ValueKind::Struct) {
    return fail(kTexts.not_struct);
  } else if (const StructField* f = find_field(args[0].as_struct(), key)) {
    found = &f->value;
  }
  if (found == nullptr) {
    return fail("Key '" + key + "' not found in " + std::string(kTexts.container));
  }
  return *found;
}

// The last field of `entry` named `a` or `b`.
const StructField* last_field_named(const Fields& entry, std::string_view a, std::string_view b) {
  const StructField* found = nullptr;
  for (const StructField& f : entry) {
    if (f.name == a || f.name == b) found = &f;
  }
  return found;
}

FunctionResult from_entries_body(Args args) {
  constexpr std::string_view kMessage = "MapFromEntries requires a list of structs";
  if (args[0].kind() != ValueKind::List) return fail(kMessage);
  Fields out;
  for (const Value& e : args[0].as_list()) {
    if (e.kind() != ValueKind::Struct) return fail(kMessage);
    const Fields& entry = e.as_struct();
    if (entry.empty()) continue;
    const StructField* key = last_field_named(entry, "k", "key");
    const StructField* value = last_field_named(entry, "v", "value");
    if (key != nullptr && value != nullptr && key->value.kind() == ValueKind::String) {
      out.push_back({key->value.as_string(), value->value});
    } else if (entry.size() >= 2 && entry[0].value.kind() == ValueKind::String) {
      out.push_back({entry[0].value.as_string(), entry[1].value});
    }
  }
  return Value::make_struct(std::move(out));
}

template <bool kKeys>
FunctionResult keys_or_values_body(Args args) {
  std::vector<Value> out;
  if (args[0].kind() == ValueKind::Map) {
    // A map read from a MAP column keeps its keys as they are.
    for (const MapEntry& e : args[0].as_map()) out.push_back(kKeys ? e.key : e.value);
    return Value::make_list(std::move(out));
  }
  if (args[0].kind() != ValueKind::Struct) return fail("Expected map/struct");
  for (const StructField& f : args[0].as_struct()) {
    out.push_back(kKeys ? Value::make_string(f.name) : f.value);
  }
  return Value::make_list(std::move(out));
}

FunctionResult union_value_body(Args args) {
  return Value::make_struct({{"tag", Value::make_uint16(0)}, {"_value", args[0]}});
}

FunctionResult union_tag_body(Args args) {
  if (args[0].kind() != ValueKind::Struct) return fail("UNION_TAG requires a union argument");
  const Fields& fields = args[0].as_struct();
  const StructField* tag = find_field(fields, "tag");
  if (tag == nullptr) return fail("Union has no tag field");
  if (tag->value.kind() != ValueKind::UInt16) return fail("Invalid tag field type");
  const size_t i = tag->value.as_uint16();
  if (i + 1 >= fields.size()) {
    return fail("Union tag index " + std::to_string(i) + " out of range");
  }
  return Value::make_string(fields[i + 1].name);
}

constexpr ScalarBody kMapBodies[] = {
    {0, "map_creation", 0, {}, creation_body<kMapTexts>, false, kAnyMoreArgs},
    {1, "map_extract", 2, {}, extract_body<kMapTexts>},
    {2, "map_from_entries", 1, {}, from_entries_body},
    {3, "map_keys", 1, {}, keys_or_values_body<true>},
    {4, "map_values", 1, {}, keys_or_values_body<false>},
};
constexpr ScalarBody kStructBodies[] = {
    {0, "struct_creation", 0, {}, creation_body<kStructTexts>, false, kAnyMoreArgs},
    {1, "struct_extract", 2, {}, extract_body<kStructTexts>},
};
constexpr ScalarBody kUnionBodies[] = {
    {0, "union_value", 1, {}, union_value_body},
    {1, "union_tag", 1, {}, union_tag_body},
    {2, "union_extract", 2, {}, extract_body<kUnionTexts>},
};

constexpr ScalarFamilyTable kMapTable = {ScalarFamily::Map, {}, kMapBodies};
constexpr ScalarFamilyTable kStructTable = {ScalarFamily::Struct, {}, kStructBodies};
constexpr ScalarFamilyTable kUnionTable = {ScalarFamily::Union, {}, kUnionBodies};

}  // namespace

const ScalarFamilyTable& map_family() { return kMapTable; }
const ScalarFamilyTable& struct_family() { return kStructTable; }
const ScalarFamilyTable& union_family() { return kUnionTable; }

}  // namespace ruvo
