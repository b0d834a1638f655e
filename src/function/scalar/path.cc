// Families 10 (Schema) and 12 (Path): identity, endpoints, label and cost of
// nodes and relationships, and the node and relationship lists of paths.
// Elements arrive as InternalID values or as Struct values whose reserved
// fields ("_id", "_label", "_src", "_dst", "_nodes", "_rels", ...) carry them;
// a field is the first one whose name matches byte for byte.

#include <algorithm>

#include "function/scalar_body.h"

namespace ruvo {
namespace {

using Fields = std::vector<StructField>;

// The first field named one of `names` whose value passes `accept`.
template <typename Accept>
const Value* find_field(const Fields& fields, std::initializer_list<std::string_view> names,
                        Accept accept) {
  // The struct's own field order decides, not the order of `names`: with {"cost", "_cost"}, a
  // struct that holds _cost before cost yields _cost. A matching name whose value `accept` refuses
  // does not end the scan, so a later field can still be taken. The pointer aims into `fields` and
  // lasts no longer than the struct value does.
  for (const StructField& f : fields) {
    if (std::find(names.begin(), names.end(), f.name) != names.end() && accept(f.value)) {
      return &f.value;
    }
  }
  return nullptr;
}

// Asks only that the field be there: a field holding Null still counts as found and is handed
// back.
bool any_value(const Value&) { return true; }
bool is_internal_id(const Value& v) { return v.kind() == ValueKind::InternalID; }

// Stands in for a label when only the id is at hand; table_id 3 gives "Table(3)".
std::string table_label(const InternalID& id) {
  return "Table(" + std::to_string(id.table_id) + ")";
}

std::string got(std::string_view prefix, const Value& v) {
  return std::string(prefix) + std::string(value_type_name(v));
}

FunctionResult offset_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::InternalID) {
    return Value::make_int64(static_cast<int64_t>(v.as_internal_id().offset));
  }
  if (v.kind() != ValueKind::Struct) return fail(got("OFFSET requires a node/rel value, got ", v));
  // An _id field that is not an InternalID is passed over here, so such a struct fails with the
  // same message as one with no _id at all.
  const Value* id = find_field(v.as_struct(), {"_id"}, is_internal_id);
  if (id == nullptr) return fail("OFFSET: argument struct has no _id field");
  return Value::make_int64(static_cast<int64_t>(id->as_internal_id().offset));
}

FunctionResult id_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::InternalID) return v;
  if (v.kind() != ValueKind::Struct) return fail(got("ID requires a node/rel value, got ", v));
  // Unlike OFFSET, takes _id whatever its kind, because the value is returned unread.
  const Value* id = find_field(v.as_struct(), {"_id"}, any_value);
  if (id == nullptr) return fail("ID: argument struct has no _id field");
  return *id;
}

// kStart fixes both the function name in the messages and the field that is read, so one body
// serves the START_NODE and END_NODE rows. A bare InternalID is refused, since it carries no
// endpoints.
template <bool kStart>
FunctionResult endpoint_body(Args args) {
  const Value& v = args[0];
  const std::string_view name = kStart ? "START_NODE" : "END_NODE";
  if (v.kind() != ValueKind::Struct) {
    return fail(got(std::string(name) + " requires a relationship value, got ", v));
  }
  const Value* end = find_field(v.as_struct(), {kStart ? "_src" : "_dst"}, any_value);
  if (end == nullptr) {
    return fail(std::string(name) + ": rel struct has no " + (kStart ? "_src" : "_dst") + " field");
  }
  return *end;
}

// Tries the most direct source first: a String is taken to be the label itself, an InternalID can
// only name its table, and a struct is asked for _label before its _id.
FunctionResult label_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::String:
      return v;
    case ValueKind::InternalID:
      return Value::make_string(table_label(v.as_internal_id()));
    case ValueKind::Struct: {
      // Presence alone decides, so a _label holding Null is returned as Null and the table name is
      // not tried. Only a struct without the field goes on to _id.
      if (const Value* label = find_field(v.as_struct(), {"_label"}, any_value)) return *label;
      if (const Value* id = find_field(v.as_struct(), {"_id"}, is_internal_id)) {
        return Value::make_string(table_label(id->as_internal_id()));
      }
      return fail("LABEL: argument struct has no _label field");
    }
    default:
      return fail(got("LABEL requires a node/rel/string value, got ", v));
  }
}

// Has no failing path: whatever carries no cost field counts as 0.0. A field that is found comes
// back with its own kind, so callers can't rely on a Double.
FunctionResult cost_body(Args args) {
  if (args[0].kind() == ValueKind::Struct) {
    if (const Value* c = find_field(args[0].as_struct(), {"cost", "_cost"}, any_value)) return *c;
  }
  return Value::make_double(0.0);
}

FunctionResult rowid_body(Args args) {
  const Value& v = args[0];
  const Value* id = nullptr;
  if (v.kind() == ValueKind::InternalID) id = &v;
  // Both names are tried, but only an InternalID is accepted: an ordinary property called id that
  // holds an integer is skipped and the scan goes on to _id.
  if (v.kind() == ValueKind::Struct) id = find_field(v.as_struct(), {"id", "_id"}, is_internal_id);
  // Arguments without an id yield 0 instead of an error, which is also the result for an element
  // at offset 0.
  return Value::make_uint64(id == nullptr ? 0 : id->as_internal_id().offset);
}

// "{FN}() requires {what}, got a value of type {kind}".
std::string refusal(std::string_view function, std::string_view what, const Value& v) {
  return std::string(function) + "() requires " + std::string(what) + ", got a value of type " +
         std::string(value_type_name(v));
}

constexpr std::string_view kWalk = "a path or a variable-length relationship";

FunctionResult nodes_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::List) return v;
  if (v.kind() != ValueKind::Struct) {
    return fail(refusal("NODES", kWalk, v));
  }
  const Fields& fields = v.as_struct();
  // Must come before the positional fallback below, which reads fields[0].
  if (fields.empty()) return Value::null();
  // The named field wins wherever it stands; a struct without it is read by position, nodes first
  // and relationships second. A struct {a, b} thus gives a to NODES and b to RELS.
  if (const Value* nodes = find_field(fields, {"_nodes"}, any_value)) return *nodes;
  return fields[0].value;
}

FunctionResult rels_body(Args args) {
  const Value& v = args[0];
  // A variable-length relationship is the list of its relationships.
  if (v.kind() == ValueKind::List) return v;
  if (v.kind() != ValueKind::Struct) return fail(refusal("RELS", kWalk, v));
  const Fields& fields = v.as_struct();
  if (const Value* rels = find_field(fields, {"_rels"}, any_value)) return *rels;
  // The size check guards fields[1]; a struct with one field or none, and no _rels, gives Null.
  if (fields.size() >= 2) return fields[1].value;
  return Value::null();
}

FunctionResult properties_body(Args args) {
  const Value& v = args[0];
  std::vector<MapEntry> out;
  if (v.kind() == ValueKind::Struct) {
    for (const StructField& f : v.as_struct()) {
      // Drops the endpoints and the element lists; everything else, _id and _label included,
      // becomes an entry in struct order.
      if (f.name == "_src" || f.name == "_dst" || f.name == "_rels" || f.name == "_nodes") continue;
      out.push_back({Value::make_string(f.name), f.value});
    }
  } else if (v.kind() == ValueKind::List) {
    const std::vector<Value>& items = v.as_list();
    for (size_t i = 0; i < items.size(); ++i) {
      // List elements are keyed by their position, counted from 0.
      out.push_back({Value::make_int64(static_cast<int64_t>(i)), items[i]});
    }
  } else {
    return fail(refusal("PROPERTIES", "a path", v));
  }
  return Value::make_map(std::move(out));
}

// No two elements equal; each pair of positions is compared once.
bool all_distinct(const std::vector<Value>& items) {
  // Quadratic in the worst case: 4 elements take up to 6 comparisons. Lists of no or one element
  // are distinct without any.
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (items[i].eq(items[j])) return false;
    }
  }
  return true;
}

// The field name is passed by reference because a string_view can't itself be a template argument;
// it therefore has to be a constant with static storage, as kRels and kNodes are.
template <const std::string_view& kField>
FunctionResult distinct_elements_body(Args args) {
  const Value& v = args[0];
  const Value* items = nullptr;
  if (v.kind() == ValueKind::List) items = &v;
  if (v.kind() == ValueKind::Struct) items = find_field(v.as_struct(), {kField}, any_value);
  // Only a list with a repeated element gives false. A missing field, a field that is no list and
  // an argument of another kind all give true.
  return Value::make_bool(items == nullptr || items->kind() != ValueKind::List ||
                          all_distinct(items->as_list()));
}

constexpr std::string_view kRels = "_rels";
constexpr std::string_view kNodes = "_nodes";

constexpr ScalarBody kSchemaBodies[] = {
    {0, "OFFSET", 1, "Schema function Offset requires an argument", offset_body},
    {1, "ID", 1, "Schema function Id requires an argument", id_body},
    {2, "START_NODE", 1, "Schema function StartNode requires an argument", endpoint_body<true>},
    {3, "END_NODE", 1, "Schema function EndNode requires an argument", endpoint_body<false>},
    {4, "LABEL", 1, "Schema function Label requires an argument", label_body},
    {5, "COST", 1, "Schema function Cost requires an argument", cost_body},
    {6, "ROWID", 1, "Schema function RowId requires an argument", rowid_body},
};
// Rows are told apart by their code, not their position: there is no row for code 2 here.
constexpr ScalarBody kPathBodies[] = {
    {0, "nodes", 1, {}, nodes_body},
    {1, "rels", 1, {}, rels_body},
    {3, "properties", 1, {}, properties_body},
    {4, "is_trail", 1, {}, distinct_elements_body<kRels>},
    {5, "is_acyclic", 1, {}, distinct_elements_body<kNodes>},
};

// The empty family message lets a call with no arguments fall through to the row's own arity
// message.
constexpr ScalarFamilyTable kSchemaTable = {ScalarFamily::Schema, {}, kSchemaBodies};
constexpr ScalarFamilyTable kPathTable = {ScalarFamily::Path, {}, kPathBodies};

}  // namespace

const ScalarFamilyTable& schema_family() { return kSchemaTable; }
const ScalarFamilyTable& path_family() { return kPathTable; }

}  // namespace ruvo
