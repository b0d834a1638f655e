/*
 * Turns an index schema into the text of its "meta.json" and back, and derives the term prefix of
 * each field. A field's position in the list is its identity: find returns it and field_prefix
 * builds on it, so encoding and decoding both keep the order of the fields. Decoding refuses the
 * whole text at the first thing it cannot accept, so no partly read schema gets out.
 */
#include "fts/index_schema.h"

#include "base/json/json_doc.h"
#include "base/json/writer.h"
#include "fts/analyzer.h"

namespace ruvo::fts {
namespace {

struct KindName {
  FtsFieldKind kind;
  std::string_view name;
};

// Read in both directions, by kind when encoding and by name when decoding; a kind missing here is
// written as "?", which decoding refuses.
constexpr KindName kKindNames[] = {
    {FtsFieldKind::I64, "i64"},   {FtsFieldKind::U64, "u64"},   {FtsFieldKind::F64, "f64"},
    {FtsFieldKind::Bool, "bool"}, {FtsFieldKind::Date, "date"}, {FtsFieldKind::Text, "text"},
};

std::string_view kind_name(FtsFieldKind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// Null for an absent member and for one of another type alike. The pointer leads into `doc` and is
// valid only while that document lives.
const std::string* string_member(const json::JsonDoc& doc, std::string_view key) {
  const json::JsonDoc* m = doc.find(key);
  return m && m->type() == json::JsonDoc::Type::String ? &m->as_string() : nullptr;
}

Unexpected<std::string> bad_meta(std::string_view why) {
  return make_unexpected("invalid meta.json: " + std::string(why));
}

}  // namespace

std::optional<size_t> FtsSchema::find(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

FtsSchema text_schema(const std::vector<std::string>& text_fields, std::string_view tokenizer) {
  FtsSchema schema;
  // The id field takes position 0, so text fields "title" and "body" get positions 1 and 2 and the
  // prefixes "XF1:" and "XF2:".
  schema.fields.push_back({std::string(kDocIdField), FtsFieldKind::I64, {}});
  for (const std::string& name : text_fields) {
    schema.fields.push_back({name, FtsFieldKind::Text, std::string(tokenizer)});
  }
  return schema;
}

std::string encode_meta_json(const FtsSchema& schema) {
  std::string out;
  json::Writer w(out, json::Writer::Layout::kIndented);
  w.begin_object();
  w.key("format");
  w.u64_value(kMetaFormat);
  w.key("fields");
  w.begin_array();
  for (const FtsField& f : schema.fields) {
    w.begin_object();
    w.key("name");
    w.string_value(f.name);
    w.key("kind");
    w.string_value(kind_name(f.kind));
    if (f.kind == FtsFieldKind::Text) {
      w.key("tokenizer");
      w.string_value(f.tokenizer);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  out += '\n';
  return out;
}

Result<FtsSchema, std::string> decode_meta_json(std::string_view text) {
  auto parsed = json::parse_document(text);
  if (!parsed.ok()) return bad_meta(parsed.error().to_string());
  const json::JsonDoc& doc = *parsed;
  const json::JsonDoc* format = doc.find("format");
  // The type is tested before as_uint, so a format given as a string counts as unsupported.
  if (!format || format->type() != json::JsonDoc::Type::UInt || format->as_uint() != kMetaFormat) {
    return bad_meta("unsupported format");
  }
  const json::JsonDoc* fields = doc.find("fields");
  if (!fields || fields->type() != json::JsonDoc::Type::Array) return bad_meta("no field list");
  FtsSchema schema;
  for (const json::JsonDoc& f : fields->as_array()) {
    const std::string* name = string_member(f, "name");
    const std::string* kind = string_member(f, "kind");
    if (!name || !kind) return bad_meta("a field without name or kind");
    FtsField field{*name, FtsFieldKind::Text, {}};
    const KindName* known = nullptr;
    for (const KindName& k : kKindNames) {
      if (k.name == *kind) known = &k;
    }
    if (!known) return bad_meta("unknown field kind '" + *kind + "'");
    field.kind = known->kind;
    if (field.kind == FtsFieldKind::Text) {
      const std::string* tokenizer = string_member(f, "tokenizer");
      // An unknown tokenizer is refused here, when the schema is loaded, rather than at the first
      // search.
      if (!tokenizer || !find_analyzer_definition(*tokenizer)) {
        return bad_meta("field '" + *name + "' names no known tokenizer");
      }
      field.tokenizer = *tokenizer;
    }
    schema.fields.push_back(std::move(field));
  }
  return schema;
}

// The closing colon keeps prefixes apart: without it, "XF1" would also begin the terms of field
// 12. Terms already stored carry the prefix, so changing its form or a field's position would stop
// searches from finding them.
std::string field_prefix(size_t index) { return "XF" + std::to_string(index) + ":"; }

}  // namespace ruvo::fts
