#include "extension/json_extension.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/json/json_doc.h"
#include "extension/extension.h"

namespace ruvo::extension {
namespace {

using json::JsonDoc;
using Type = JsonDoc::Type;

// Deeper than any document the reader builds (it stops at 127 levels).
constexpr int kMaxWalkDepth = 256;

// The string arguments of a call: the count first, then each kind in order.
Result<std::vector<std::string_view>, std::string> string_args(Args args, size_t n,
                                                               std::string_view arity) {
  if (args.size() < n) return fail(arity);
  std::vector<std::string_view> out;
  for (size_t i = 0; i < n; ++i) {
    if (args[i].kind() != ValueKind::String) {
      return fail("arg " + std::to_string(i + 1) + " must be string");
    }
    out.push_back(args[i].as_string());
  }
  return out;
}

Result<JsonDoc, std::string> parse(std::string_view text, std::string_view prefix) {
  auto doc = json::parse_document(text);
  if (!doc.ok()) return fail(std::string(prefix) + doc.error().to_string());
  return std::move(doc).value();
}

Result<JsonDoc, std::string> parse_text(std::string_view text) {
  return parse(text, "Invalid JSON: ");
}

// An optional single "+" and one or more decimal digits within 64 bits.
std::optional<uint64_t> unsigned_index(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const JsonDoc* element_at(const JsonDoc* doc, uint64_t i) {
  if (doc == nullptr || doc->type() != Type::Array || i >= doc->as_array().size()) return nullptr;
  return &doc->as_array()[i];
}

// One step of a path walk: the element reached, null for a miss, or the
// message of a malformed index.
Result<const JsonDoc*, std::string> step(const JsonDoc& at, std::string_view segment) {
  const size_t bracket = segment.find('[');
  if (bracket == 0 && segment.size() >= 2 && segment.back() == ']') {
    const auto i = unsigned_index(segment.substr(1, segment.size() - 2));
    if (!i) return fail("Invalid array index: " + std::string(segment));
    return element_at(&at, *i);
  }
  if (bracket != std::string_view::npos) {
    const std::string_view written = segment.substr(bracket + 1);
    std::string_view index = written;
    while (!index.empty() && index.back() == ']') index.remove_suffix(1);
    const auto i = unsigned_index(index);
    if (!i) return fail("Invalid array index: " + std::string(written));
    return element_at(at.find(segment.substr(0, bracket)), *i);
  }
  if (const JsonDoc* member = at.find(segment)) return member;
  const auto i = unsigned_index(segment);
  return i ? element_at(&at, *i) : nullptr;
}

bool contains_document(const JsonDoc& h, const JsonDoc& n, int depth) {
  if (depth > kMaxWalkDepth) return false;
  if (h == n) return true;
  if (h.type() == Type::Array) {
    for (const JsonDoc& e : h.as_array()) {
      if (contains_document(e, n, depth + 1)) return true;
    }
    return false;
  }
  if (h.type() != Type::Object) return false;
  if (n.type() != Type::Object) {
    for (const auto& [key, value] : h.as_object()) {
      if (contains_document(value, n, depth + 1)) return true;
    }
    return false;
  }
  for (const auto& [key, value] : n.as_object()) {
    const JsonDoc* mine = h.find(key);
    if (mine == nullptr || !contains_document(*mine, value, depth + 1)) return false;
  }
  return true;
}

std::string_view type_name(const JsonDoc& d) {
  switch (d.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::UInt:
    case Type::NegInt:
    case Type::Float:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "null";
}

Result<std::string, std::string> structure_text(const JsonDoc& d, size_t indent, int depth) {
  if (depth > kMaxWalkDepth) return fail("JSON nesting too deep");
  const std::string pad(indent, ' ');
  if (d.type() == Type::Array) {
    if (d.as_array().empty()) return std::string("[]");
    std::vector<std::string> kept;
    for (const JsonDoc& e : d.as_array()) {
      RUVO_ASSIGN_OR_RETURN(std::string s, structure_text(e, indent + 2, depth + 1));
      if (std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(std::move(s));
    }
    std::string out = "[";
    for (const std::string& s : kept) out += "\n" + pad + "  " + s;
    return out + "\n" + pad + "]";
  }
  if (d.type() == Type::Object) {
    std::string out = "{";
    for (const auto& [key, value] : d.as_object()) {
      RUVO_ASSIGN_OR_RETURN(const std::string s, structure_text(value, indent + 2, depth + 1));
      out += "\n" + pad + "  " + key + ": " + s;
    }
    return out + "\n" + pad + "}";
  }
  return std::string(type_name(d));
}

}  // namespace

FunctionResult json_extract(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 2, "json_extract requires 2 args"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  std::string_view path = a[1];
  if (path.starts_with("$.")) {
    path.remove_prefix(2);
  } else if (path.starts_with("$")) {
    path.remove_prefix(1);
  }
  if (path.empty()) return Value::make_string(std::string(a[0]));
  const JsonDoc* at = &doc;
  while (true) {
    const size_t dot = path.find('.');
    RUVO_ASSIGN_OR_RETURN(at, step(*at, path.substr(0, dot)));
    if (at == nullptr) return Value::null();
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  if (at->is_null()) return Value::null();
  return Value::make_string(at->to_string());
}

FunctionResult json_array_length(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 1, "json_array_length requires 1 arg"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  if (doc.type() != Type::Array) return fail("Expected JSON array");
  return Value::make_int64(static_cast<int64_t>(doc.as_array().size()));
}

FunctionResult json_valid(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 1, "json_valid requires 1 arg"));
  return Value::make_bool(json::parse_document(a[0]).ok());
}

FunctionResult json_contains(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 2, "json_contains requires 2 args"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc needle, parse(a[1], "Invalid needle JSON: "));
  return Value::make_bool(contains_document(doc, needle, 0));
}

FunctionResult json_keys(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 1, "json_keys requires 1 arg"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  if (doc.type() != Type::Object) return fail("Expected JSON object");
  std::vector<Value> keys;
  for (const auto& [key, value] : doc.as_object()) keys.push_back(Value::make_string(key));
  return Value::make_list(std::move(keys));
}

FunctionResult json_structure(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 1, "json_structure requires 1 arg"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  RUVO_ASSIGN_OR_RETURN(std::string text, structure_text(doc, 0, 0));
  return Value::make_string(std::move(text));
}

FunctionResult json_type(Args args) {
  RUVO_ASSIGN_OR_RETURN(const auto a, string_args(args, 1, "json_type requires 1 arg"));
  RUVO_ASSIGN_OR_RETURN(const JsonDoc doc, parse_text(a[0]));
  return Value::make_string(std::string(type_name(doc)));
}

Result<void, ExtensionError> load_json_extension(SharedFunctionRegistry& registry) {
  static constexpr std::pair<std::string_view, FunctionResult (*)(Args)> kFunctions[] = {
      {"json_extract", json_extract}, {"json_array_length", json_array_length},
      {"json_valid", json_valid},     {"json_contains", json_contains},
      {"json_keys", json_keys},       {"json_structure", json_structure},
      {"json_type", json_type},
  };
  for (const auto& [name, body] : kFunctions) {
    registry.register_scalar_udf(name, ScalarFunction::user_defined(std::string(name), body));
  }
  return {};
}

}  // namespace ruvo::extension
