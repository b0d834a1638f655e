/*
 * Builds, searches, compares and prints JSON document trees. The factories place a value in a
 * numbered slot of the variant, and type() reads that slot number back as the Type, so the numbers
 * used here, the Storage list and the Type enum must keep one order. make_object sorts and merges
 * members, and both find and equality rely on the result. write and fmt_debug walk the tree
 * recursively and append to one string, while parse_document runs a Reader over a whole text.
 */
#include "base/json/json_doc.h"

#include <algorithm>
#include <ostream>

#include "base/debug_string.h"
#include "base/float_format.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace ruvo::json {

JsonDoc JsonDoc::make_bool(bool v) { return JsonDoc(std::in_place_index<1>, v); }
JsonDoc JsonDoc::make_uint(uint64_t v) { return JsonDoc(std::in_place_index<2>, v); }
// Zero and above go to the unsigned slot, so make_int(5) equals make_uint(5); in separate slots
// the two would compare unequal.
JsonDoc JsonDoc::make_int(int64_t v) {
  if (v >= 0) return JsonDoc(std::in_place_index<2>, static_cast<uint64_t>(v));
  return JsonDoc(std::in_place_index<3>, v);
}
JsonDoc JsonDoc::make_float(double v) { return JsonDoc(std::in_place_index<4>, v); }
JsonDoc JsonDoc::make_string(std::string v) {
  return JsonDoc(std::in_place_index<5>, std::move(v));
}
JsonDoc JsonDoc::make_array(Array items) {
  return JsonDoc(std::in_place_index<6>, std::move(items));
}

JsonDoc JsonDoc::make_object(Object members) {
  // Stable sort keeps repeated keys in input order; the last one wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Object unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    // Equal keys are neighbours after the sort, so a look at the last kept member is enough: a:1,
    // b:2, a:3 sorts to a:1, a:3, b:2 and ends as a:3, b:2.
    if (!unique.empty() && unique.back().first == m.first) {
      unique.back().second = std::move(m.second);
    } else {
      unique.push_back(std::move(m));
    }
  }
  return JsonDoc(std::in_place_index<7>, std::move(unique));
}

// The returned pointer leads into this document's own storage, so it must not be used after the
// document is changed or destroyed.
const JsonDoc* JsonDoc::find(std::string_view key) const {
  const auto* obj = std::get_if<Object>(&v_);
  if (obj == nullptr) return nullptr;
  auto it = std::lower_bound(obj->begin(), obj->end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  // The search stops at the first key not less than the wanted one, which may be a different key,
  // so the match has to be checked.
  if (it == obj->end() || it->first != key) return nullptr;
  return &it->second;
}

bool operator==(const JsonDoc& a, const JsonDoc& b) {
  // The accessors below use std::get, which throws on the wrong slot, so the slots must agree
  // first.
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.type()) {
    case JsonDoc::Type::Null:
      return true;
    case JsonDoc::Type::Bool:
      return a.as_bool() == b.as_bool();
    case JsonDoc::Type::UInt:
      return a.as_uint() == b.as_uint();
    case JsonDoc::Type::NegInt:
      return a.as_neg_int() == b.as_neg_int();
    case JsonDoc::Type::Float:
      // This is floating-point equality: -0.0 equals 0.0, and a document holding a NaN is not
      // equal even to itself.
      return a.as_float() == b.as_float();
    case JsonDoc::Type::String:
      return a.as_string() == b.as_string();
    case JsonDoc::Type::Array:
      return a.as_array() == b.as_array();
    case JsonDoc::Type::Object:
      // Comparing members pair by pair is enough because both sides are sorted by key; the input
      // order of the members plays no part.
      return a.as_object() == b.as_object();
  }
  return false;
}

void JsonDoc::write(std::string& out) const {
  switch (type()) {
    case Type::Null:
      out.append("null");
      break;
    case Type::Bool:
      out.append(as_bool() ? "true" : "false");
      break;
    case Type::UInt:
      append_json_u64(out, as_uint());
      break;
    case Type::NegInt:
      append_json_i64(out, as_neg_int());
      break;
    case Type::Float:
      append_json_f64(out, as_float());
      break;
    case Type::String:
      append_json_string(out, as_string());
      break;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : as_array()) {
        if (!first) out.push_back(',');
        first = false;
        e.write(out);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        v.write(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string JsonDoc::to_string() const {
  std::string s;
  write(s);
  return s;
}

void JsonDoc::fmt_debug(std::string& out) const {
  switch (type()) {
    case Type::Null:
      out.append("Null");
      break;
    case Type::Bool:
      out.append(as_bool() ? "Bool(true)" : "Bool(false)");
      break;
    case Type::UInt:
      out.append("Number(");
      out.append(std::to_string(as_uint()));
      out.push_back(')');
      break;
    case Type::NegInt:
      out.append("Number(");
      out.append(std::to_string(as_neg_int()));
      out.push_back(')');
      break;
    case Type::Float:
      out.append("Number(");
      append_f64_debug(out, as_float());
      out.push_back(')');
      break;
    case Type::String:
      out.append("String(");
      append_debug_quoted(out, as_string());
      out.push_back(')');
      break;
    case Type::Array: {
      out.append("Array [");
      bool first = true;
      for (const auto& e : as_array()) {
        if (!first) out.append(", ");
        first = false;
        e.fmt_debug(out);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.append("Object {");
      bool first = true;
      for (const auto& [k, v] : as_object()) {
        if (!first) out.append(", ");
        first = false;
        append_debug_quoted(out, k);
        out.append(": ");
        v.fmt_debug(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string JsonDoc::to_debug_string() const {
  std::string s;
  fmt_debug(s);
  return s;
}

std::ostream& operator<<(std::ostream& os, const JsonDoc& d) { return os << d.to_debug_string(); }

// Both steps are needed: for "1 2" read_document succeeds with 1, and finish then refuses the 2.
// The document owns copies of its strings, so the text need not outlive the call.
Result<JsonDoc, JsonError> parse_document(std::string_view text) {
  Reader r(text);
  RUVO_ASSIGN_OR_RETURN(JsonDoc doc, r.read_document());
  RUVO_TRY(r.finish());
  return doc;
}

}  // namespace ruvo::json
