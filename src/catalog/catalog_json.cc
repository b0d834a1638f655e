#include "catalog/catalog_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog_record.h"
#include "catalog/compression_type.h"
#include "catalog/index_type.h"
#include "catalog/logical_type.h"
#include "base/json/record.h"

namespace ruvo::catalog_json {
namespace {

using json::JsonError;
using json::Reader;
using json::Token;
using json::Writer;

template <typename T>
using R = JsonResult<T>;

// --- record shapes -------------------------------------------------------------

using json::read_record;
using json::RecordShape;

constexpr std::array<std::string_view, 5> kColumnFields = {"name", "logical_type", "is_primary_key",
                                                           "compression", "default_value"};
constexpr std::array<std::string_view, 6> kNodeTableFields = {
    "table_id", "name", "columns", "primary_key_column", "index_type", "index_name"};
constexpr std::array<std::string_view, 5> kRelTableFields = {"table_id", "name", "src_table_id",
                                                             "dst_table_id", "columns"};
constexpr std::array<std::string_view, 6> kVectorIndexFields = {
    "index_id", "name", "table_name", "column_name", "metric", "dimensions"};
constexpr std::array<std::string_view, 9> kSequenceFields = {
    "sequence_id", "name",      "usage_count", "curr_val", "increment",
    "start_value", "min_value", "max_value",   "cycle"};
constexpr std::array<std::string_view, 4> kForeignFields = {"table_id", "name", "columns",
                                                            "source_type"};
constexpr std::array<std::string_view, 5> kMacroFields = {"macro_id", "name", "positional_args",
                                                          "default_args", "expression"};
constexpr std::array<std::string_view, 3> kGraphFields = {"name", "entry_type", "cypher_query"};
constexpr std::array<std::string_view, 3> kFtsFields = {"name", "table_name", "column_name"};
constexpr std::array<std::string_view, 3> kAliasFields = {"type_alias_id", "name", "type_name"};
constexpr std::array<std::string_view, 8> kCatalogFields = {
    "entries",          "name_to_id",  "next_id",      "version",
    "projected_graphs", "fts_indexes", "type_aliases", "table_comments"};

constexpr std::array<std::string_view, 6> kEntryKinds = {"NodeTable", "RelTable", "VectorIndex",
                                                         "Sequence",  "Foreign",  "Macro"};
constexpr std::array<std::string_view, 2> kIndexTypeNames = {"Hash", "Art"};

constexpr RecordShape kColumnShape{"struct CatalogColumn", "struct CatalogColumn with 5 elements",
                                   kColumnFields, 1u << 4, 0};
constexpr RecordShape kNodeTableShape{"struct NodeTableEntry",
                                      "struct NodeTableEntry with 6 elements", kNodeTableFields,
                                      (1u << 4) | (1u << 5), 0};
constexpr RecordShape kRelTableShape{"struct RelTableEntry", "struct RelTableEntry with 5 elements",
                                     kRelTableFields, 0, 0};
constexpr RecordShape kVectorIndexShape{
    "struct VectorIndexEntry", "struct VectorIndexEntry with 6 elements", kVectorIndexFields, 0, 0};
constexpr RecordShape kSequenceShape{"struct SequenceEntry", "struct SequenceEntry with 9 elements",
                                     kSequenceFields, 0, 0};
constexpr RecordShape kForeignShape{
    "struct ForeignTableEntry", "struct ForeignTableEntry with 4 elements", kForeignFields, 0, 0};
constexpr RecordShape kMacroShape{"struct ScalarMacroEntry",
                                  "struct ScalarMacroEntry with 5 elements", kMacroFields, 0, 0};
constexpr RecordShape kGraphShape{"struct ProjectedGraphInfo",
                                  "struct ProjectedGraphInfo with 3 elements", kGraphFields,
                                  1u << 2, 0};
constexpr RecordShape kFtsShape{"struct FtsIndexEntry", "struct FtsIndexEntry with 3 elements",
                                kFtsFields, 0, 0};
constexpr RecordShape kAliasShape{"struct TypeAliasEntry", "struct TypeAliasEntry with 3 elements",
                                  kAliasFields, 0, 0};
constexpr RecordShape kCatalogShape{"struct Catalog", "struct Catalog with 8 elements",
                                    kCatalogFields, 0, (1u << 5) | (1u << 6) | (1u << 7)};

// Stores a member's value read by `value` into `field`.
template <typename T, typename U>
R<void> assign(T& field, R<U> value) {
  if (!value.ok()) return make_unexpected(std::move(value).error());
  field = std::move(value).value();
  return {};
}

// --- member values -------------------------------------------------------------

R<std::string> read_text(Reader& r) { return r.read_string("a string"); }
R<uint64_t> read_u64(Reader& r) { return r.read_int<uint64_t>("u64"); }
R<int64_t> read_i64(Reader& r) { return r.read_int<int64_t>("i64"); }
R<bool> read_boolean(Reader& r) { return r.read_bool("a boolean"); }

R<std::optional<std::string>> read_optional_text(Reader& r) {
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("a string"));
    return std::optional<std::string>();
  }
  RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
  return std::optional<std::string>(std::move(s));
}

// A unit variant of an enumeration: "Name" or {"Name": null}.
R<size_t> read_kind_name(Reader& r, std::span<const std::string_view> names) {
  RUVO_ASSIGN_OR_RETURN(Reader::Variant v, r.begin_variant(names));
  if (!v.unit) {
    RUVO_TRY(r.read_null("unit"));
    RUVO_TRY(r.end_variant());
  }
  return v.index;
}

R<LogicalType> read_logical_type(Reader& r) {
  const auto& names = logical_type_names();
  RUVO_ASSIGN_OR_RETURN(size_t index, read_kind_name(r, names));
  return kAllLogicalTypes[index];
}

R<CompressionType> read_compression(Reader& r) {
  const auto& names = compression_type_names();
  RUVO_ASSIGN_OR_RETURN(size_t index, read_kind_name(r, names));
  return static_cast<CompressionType>(index);
}

R<std::optional<IndexType>> read_optional_index_type(Reader& r) {
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("option"));
    return std::optional<IndexType>();
  }
  RUVO_ASSIGN_OR_RETURN(size_t index, read_kind_name(r, kIndexTypeNames));
  return std::optional<IndexType>(static_cast<IndexType>(index));
}

R<std::optional<std::vector<uint8_t>>> read_default_value(Reader& r) {
  if (r.peek() == 'n') {
    RUVO_TRY(r.read_null("a sequence"));
    return std::optional<std::vector<uint8_t>>();
  }
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<uint8_t> bytes;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(uint8_t b, r.read_int<uint8_t>("u8"));
    bytes.push_back(b);
  }
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

R<std::vector<std::string>> read_text_list(Reader& r) {
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<std::string> out;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
    out.push_back(std::move(s));
  }
  return out;
}

R<std::vector<std::pair<std::string, std::string>>> read_text_pairs(Reader& r) {
  constexpr std::string_view kPair = "a tuple of size 2";
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_TRY(r.begin_array(kPair));
    std::pair<std::string, std::string> p;
    for (size_t i = 0; i < 2; ++i) {
      RUVO_ASSIGN_OR_RETURN(bool has, r.array_next(i == 0));
      if (!has) return make_unexpected(r.invalid_length(i, kPair));
      RUVO_ASSIGN_OR_RETURN(std::string s, read_text(r));
      (i == 0 ? p.first : p.second) = std::move(s);
    }
    RUVO_TRY(r.end_array());
    out.push_back(std::move(p));
  }
  return out;
}

// An object read as a map: read_member(key) reads the value of each member.
// A key given twice is not refused; the caller's insertion decides (the
// later member replaces the earlier one).
template <typename ReadMember>
R<void> read_map(Reader& r, ReadMember&& read_member) {
  RUVO_TRY(r.begin_object("a map"));
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, r.object_next_key(first));
    if (!key) break;
    RUVO_TRY(read_member(std::move(*key)));
  }
  return {};
}

// The key of a member of `entries`: the id's decimal digits inside the
// quotes, nothing before or after them.
R<uint64_t> parse_id_key(Reader& r, const std::string& key) {
  const auto not_a_number = [&] {
    return r.error("invalid value: expected key to be a number in quotes");
  };
  if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) {
    return make_unexpected(not_a_number());
  }
  Reader digits(key);
  auto id = digits.read_int<uint64_t>("u64");
  if (!id.ok()) return make_unexpected(r.error(std::move(id).error().message));
  if (digits.offset() != key.size()) return make_unexpected(not_a_number());
  return *id;
}

// --- writing helpers -------------------------------------------------------------

void write_optional_text(Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.string_value(*s);
  } else {
    w.null_value();
  }
}

template <typename Map>
std::vector<typename Map::const_pointer> sorted_members(const Map& map) {
  std::vector<typename Map::const_pointer> members;
  members.reserve(map.size());
  for (const auto& m : map) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return members;
}

void write_node_table(Writer& w, const NodeTableEntry& e) {
  w.key("table_id");
  w.u64_value(e.table_id);
  w.key("name");
  w.string_value(e.name);
  write_column_list(w, e.columns);
  w.key("primary_key_column");
  w.u64_value(e.primary_key_column);
  w.key("index_type");
  if (e.index_type) {
    w.string_value(index_type_name(*e.index_type));
  } else {
    w.null_value();
  }
  w.key("index_name");
  write_optional_text(w, e.index_name);
}

void write_rel_table(Writer& w, const RelTableEntry& e) {
  w.key("table_id");
  w.u64_value(e.table_id);
  w.key("name");
  w.string_value(e.name);
  w.key("src_table_id");
  w.u64_value(e.src_table_id);
  w.key("dst_table_id");
  w.u64_value(e.dst_table_id);
  write_column_list(w, e.columns);
}

void write_vector_index(Writer& w, const VectorIndexEntry& e) {
  w.key("index_id");
  w.u64_value(e.index_id);
  w.key("name");
  w.string_value(e.name);
  w.key("table_name");
  w.string_value(e.table_name);
  w.key("column_name");
  w.string_value(e.column_name);
  w.key("metric");
  w.string_value(e.metric);
  w.key("dimensions");
  w.u64_value(e.dimensions);
}

void write_sequence(Writer& w, const SequenceEntry& e) {
  w.key("sequence_id");
  w.u64_value(e.sequence_id);
  w.key("name");
  w.string_value(e.name);
  w.key("usage_count");
  w.u64_value(e.usage_count);
  w.key("curr_val");
  w.i64_value(e.curr_val);
  w.key("increment");
  w.i64_value(e.increment);
  w.key("start_value");
  w.i64_value(e.start_value);
  w.key("min_value");
  w.i64_value(e.min_value);
  w.key("max_value");
  w.i64_value(e.max_value);
  w.key("cycle");
  w.bool_value(e.cycle);
}

void write_foreign(Writer& w, const ForeignTableEntry& e) {
  w.key("table_id");
  w.u64_value(e.table_id);
  w.key("name");
  w.string_value(e.name);
  write_column_list(w, e.columns);
  w.key("source_type");
  w.string_value(e.source_type);
}

void write_macro(Writer& w, const ScalarMacroEntry& e) {
  w.key("macro_id");
  w.u64_value(e.macro_id);
  w.key("name");
  w.string_value(e.name);
  w.key("positional_args");
  w.begin_array();
  for (const auto& a : e.positional_args) w.string_value(a);
  w.end_array();
  w.key("default_args");
  w.begin_array();
  for (const auto& [param, value] : e.default_args) {
    w.begin_array();
    w.string_value(param);
    w.string_value(value);
    w.end_array();
  }
  w.end_array();
  w.key("expression");
  w.string_value(e.expression);
}

// --- reading entry records -------------------------------------------------------

R<NodeTableEntry> read_node_table(Reader& r) {
  NodeTableEntry e;
  RUVO_TRY(read_record(r, kNodeTableShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.table_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.columns, read_column_list(r));
      case 3:
        return assign(e.primary_key_column, read_u64(r));
      case 4:
        return assign(e.index_type, read_optional_index_type(r));
      default:
        return assign(e.index_name, read_optional_text(r));
    }
  }));
  return e;
}

R<RelTableEntry> read_rel_table(Reader& r) {
  RelTableEntry e;
  RUVO_TRY(read_record(r, kRelTableShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.table_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.src_table_id, read_u64(r));
      case 3:
        return assign(e.dst_table_id, read_u64(r));
      default:
        return assign(e.columns, read_column_list(r));
    }
  }));
  return e;
}

R<VectorIndexEntry> read_vector_index(Reader& r) {
  VectorIndexEntry e;
  RUVO_TRY(read_record(r, kVectorIndexShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.index_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.table_name, read_text(r));
      case 3:
        return assign(e.column_name, read_text(r));
      case 4:
        return assign(e.metric, read_text(r));
      default:
        return assign(e.dimensions, read_u64(r));
    }
  }));
  return e;
}

R<SequenceEntry> read_sequence(Reader& r) {
  SequenceEntry e;
  RUVO_TRY(read_record(r, kSequenceShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.sequence_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.usage_count, read_u64(r));
      case 3:
        return assign(e.curr_val, read_i64(r));
      case 4:
        return assign(e.increment, read_i64(r));
      case 5:
        return assign(e.start_value, read_i64(r));
      case 6:
        return assign(e.min_value, read_i64(r));
      case 7:
        return assign(e.max_value, read_i64(r));
      default:
        return assign(e.cycle, read_boolean(r));
    }
  }));
  return e;
}

R<ForeignTableEntry> read_foreign(Reader& r) {
  ForeignTableEntry e;
  RUVO_TRY(read_record(r, kForeignShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.table_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.columns, read_column_list(r));
      default:
        return assign(e.source_type, read_text(r));
    }
  }));
  return e;
}

R<ScalarMacroEntry> read_macro(Reader& r) {
  ScalarMacroEntry e;
  RUVO_TRY(read_record(r, kMacroShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(e.macro_id, read_u64(r));
      case 1:
        return assign(e.name, read_text(r));
      case 2:
        return assign(e.positional_args, read_text_list(r));
      case 3:
        return assign(e.default_args, read_text_pairs(r));
      default:
        return assign(e.expression, read_text(r));
    }
  }));
  return e;
}

// --- side-map records -----------------------------------------------------------------

R<ProjectedGraphInfo> read_graph(Reader& r) {
  ProjectedGraphInfo g;
  RUVO_TRY(read_record(r, kGraphShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(g.name, read_text(r));
      case 1:
        return assign(g.entry_type, read_text(r));
      default:
        return assign(g.cypher_query, read_optional_text(r));
    }
  }));
  return g;
}

R<FtsIndexEntry> read_fts(Reader& r) {
  FtsIndexEntry f;
  RUVO_TRY(read_record(r, kFtsShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(f.name, read_text(r));
      case 1:
        return assign(f.table_name, read_text(r));
      default:
        return assign(f.column_name, read_text(r));
    }
  }));
  return f;
}

R<TypeAliasEntry> read_alias(Reader& r) {
  TypeAliasEntry a;
  RUVO_TRY(read_record(r, kAliasShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(a.type_alias_id, read_u64(r));
      case 1:
        return assign(a.name, read_text(r));
      default:
        return assign(a.type_name, read_text(r));
    }
  }));
  return a;
}

}  // namespace

// --- columns ---------------------------------------------------------------------------

void write_column(Writer& w, const CatalogColumn& c) {
  w.begin_object();
  w.key("name");
  w.string_value(c.name);
  w.key("logical_type");
  w.string_value(logical_type_name(c.logical_type));
  w.key("is_primary_key");
  w.bool_value(c.is_primary_key);
  w.key("compression");
  w.string_value(compression_type_name(c.compression));
  w.key("default_value");
  if (c.default_value) {
    w.begin_array();
    for (uint8_t b : *c.default_value) w.u64_value(b);
    w.end_array();
  } else {
    w.null_value();
  }
  w.end_object();
}

void write_column_list(Writer& w, const std::vector<CatalogColumn>& columns) {
  w.key("columns");
  w.begin_array();
  for (const auto& c : columns) write_column(w, c);
  w.end_array();
}

JsonResult<CatalogColumn> read_column(Reader& r) {
  CatalogColumn c;
  RUVO_TRY(read_record(r, kColumnShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return assign(c.name, read_text(r));
      case 1:
        return assign(c.logical_type, read_logical_type(r));
      case 2:
        return assign(c.is_primary_key, read_boolean(r));
      case 3:
        return assign(c.compression, read_compression(r));
      default:
        return assign(c.default_value, read_default_value(r));
    }
  }));
  return c;
}

JsonResult<std::vector<CatalogColumn>> read_column_list(Reader& r) {
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<CatalogColumn> columns;
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(CatalogColumn c, read_column(r));
    columns.push_back(std::move(c));
  }
  return columns;
}

// --- entries ---------------------------------------------------------------------------

void write_entry(Writer& w, const CatalogEntry& entry) {
  w.begin_object();
  w.key(catalog_entry_kind_name(entry.kind()));
  w.begin_object();
  std::visit(
      [&](const auto& rec) {
        using T = std::decay_t<decltype(rec)>;
        if constexpr (std::is_same_v<T, NodeTableEntry>) {
          write_node_table(w, rec);
        } else if constexpr (std::is_same_v<T, RelTableEntry>) {
          write_rel_table(w, rec);
        } else if constexpr (std::is_same_v<T, VectorIndexEntry>) {
          write_vector_index(w, rec);
        } else if constexpr (std::is_same_v<T, SequenceEntry>) {
          write_sequence(w, rec);
        } else if constexpr (std::is_same_v<T, ForeignTableEntry>) {
          write_foreign(w, rec);
        } else {
          write_macro(w, rec);
        }
      },
      entry.record());
  w.end_object();
  w.end_object();
}

JsonResult<CatalogEntry> read_entry(Reader& r) {
  RUVO_ASSIGN_OR_RETURN(Reader::Variant v, r.begin_variant(kEntryKinds));
  if (v.unit)
    return make_unexpected(r.error("invalid type: unit variant, expected newtype variant"));
  CatalogEntry entry;
  R<void> read;
  switch (static_cast<CatalogEntryKind>(v.index)) {
    case CatalogEntryKind::NodeTable:
      read = assign(entry, read_node_table(r));
      break;
    case CatalogEntryKind::RelTable:
      read = assign(entry, read_rel_table(r));
      break;
    case CatalogEntryKind::VectorIndex:
      read = assign(entry, read_vector_index(r));
      break;
    case CatalogEntryKind::Sequence:
      read = assign(entry, read_sequence(r));
      break;
    case CatalogEntryKind::Foreign:
      read = assign(entry, read_foreign(r));
      break;
    case CatalogEntryKind::Macro:
      read = assign(entry, read_macro(r));
      break;
  }
  RUVO_TRY(read);
  RUVO_TRY(r.end_variant());
  return entry;
}

}  // namespace ruvo::catalog_json

namespace ruvo {

void CatalogEntry::write_json(json::Writer& w) const { catalog_json::write_entry(w, *this); }

Result<CatalogEntry, json::JsonError> CatalogEntry::read_json(json::Reader& r) {
  return catalog_json::read_entry(r);
}

using catalog_json::sorted_members;

// --- the document ----------------------------------------------------------------------

std::string Catalog::write_json() const {
  std::string out;
  out.reserve(256 + entries.size() * 512);
  json::Writer w(out, json::Writer::Layout::kIndented);
  w.begin_object();

  w.key("entries");
  w.begin_object();
  {
    std::vector<const std::pair<const uint64_t, CatalogEntry>*> members;
    members.reserve(entries.size());
    for (const auto& m : entries) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string key;
    for (const auto* m : members) {
      key.clear();
      json::append_json_u64(key, m->first);
      w.key(key);
      catalog_json::write_entry(w, m->second);
    }
  }
  w.end_object();

  w.key("name_to_id");
  w.begin_object();
  {
    std::vector<const std::pair<const std::string, uint64_t>*> members;
    members.reserve(name_to_id.size());
    for (const auto& m : name_to_id) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : members) {
      w.key(m->first);
      w.u64_value(m->second);
    }
  }
  w.end_object();

  w.key("next_id");
  w.u64_value(next_id);
  w.key("version");
  w.u64_value(version);

  w.key("projected_graphs");
  w.begin_object();
  for (const auto* m : sorted_members(projected_graphs)) {
    w.key(m->first);
    w.begin_object();
    w.key("name");
    w.string_value(m->second.name);
    w.key("entry_type");
    w.string_value(m->second.entry_type);
    w.key("cypher_query");
    catalog_json::write_optional_text(w, m->second.cypher_query);
    w.end_object();
  }
  w.end_object();

  w.key("fts_indexes");
  w.begin_object();
  for (const auto* m : sorted_members(fts_indexes)) {
    w.key(m->first);
    w.begin_object();
    w.key("name");
    w.string_value(m->second.name);
    w.key("table_name");
    w.string_value(m->second.table_name);
    w.key("column_name");
    w.string_value(m->second.column_name);
    w.end_object();
  }
  w.end_object();

  w.key("type_aliases");
  w.begin_object();
  for (const auto* m : sorted_members(type_aliases)) {
    w.key(m->first);
    w.begin_object();
    w.key("type_alias_id");
    w.u64_value(m->second.type_alias_id);
    w.key("name");
    w.string_value(m->second.name);
    w.key("type_name");
    w.string_value(m->second.type_name);
    w.end_object();
  }
  w.end_object();

  w.key("table_comments");
  w.begin_object();
  for (const auto* m : sorted_members(table_comments)) {
    w.key(m->first);
    w.string_value(m->second);
  }
  w.end_object();

  w.end_object();
  return out;
}

Result<Catalog, json::JsonError> Catalog::read_json(std::string_view text) {
  using catalog_json::R;
  json::Reader r(text);
  Catalog c;
  RUVO_TRY(catalog_json::read_record(r, catalog_json::kCatalogShape, [&](size_t i) -> R<void> {
    switch (i) {
      case 0:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(uint64_t id, catalog_json::parse_id_key(r, key));
          RUVO_ASSIGN_OR_RETURN(CatalogEntry entry, catalog_json::read_entry(r));
          c.entries.insert_or_assign(id, std::move(entry));
          return {};
        });
      case 1:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(uint64_t id, catalog_json::read_u64(r));
          c.name_to_id.insert(std::move(key), id);
          return {};
        });
      case 2: {
        RUVO_ASSIGN_OR_RETURN(c.next_id, catalog_json::read_u64(r));
        return {};
      }
      case 3: {
        RUVO_ASSIGN_OR_RETURN(c.version, catalog_json::read_u64(r));
        return {};
      }
      case 4:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(ProjectedGraphInfo g, catalog_json::read_graph(r));
          c.projected_graphs.insert_or_assign(std::move(key), std::move(g));
          return {};
        });
      case 5:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(FtsIndexEntry f, catalog_json::read_fts(r));
          c.fts_indexes.insert_or_assign(std::move(key), std::move(f));
          return {};
        });
      case 6:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(TypeAliasEntry a, catalog_json::read_alias(r));
          c.type_aliases.insert_or_assign(std::move(key), std::move(a));
          return {};
        });
      default:
        return catalog_json::read_map(r, [&](std::string key) -> R<void> {
          RUVO_ASSIGN_OR_RETURN(std::string comment, catalog_json::read_text(r));
          c.table_comments.insert_or_assign(std::move(key), std::move(comment));
          return {};
        });
    }
  }));
  RUVO_TRY(r.finish());
  return c;
}

}  // namespace ruvo
