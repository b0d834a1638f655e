/*
 * Reads a type's text into a DeclaredType tree and writes such a tree back as text. Parsing is
 * recursive: each call recognises the outermost form, cuts out the text of its parts and parses
 * those one level deeper, so a failure in a part makes the whole type fail. Writing walks the same
 * tree and builds the text in one shared string. The cutting helpers return views into the
 * caller's text, which must outlive them; the tree itself owns its names.
 */
#include "catalog/declared_type.h"

#include <utility>

#include "catalog/case_mapping.h"

namespace ruvo {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The parts of a parameter list, cut at commas outside () and [] nesting.
std::vector<std::string_view> parameters(std::string_view text) {
  // With "a INT64, b MAP(STRING, INT64)" the second comma is at depth 1, so two parts result.
  // Empty text still gives one empty part, which is why "STRUCT()" is refused later by
  // parse_fields.
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(text.substr(start)));
  return parts;
}

// The body of "NAME( ... )" when `text` is written so.
std::optional<std::string_view> call_body(std::string_view text, std::string_view upper,
                                          std::string_view name) {
  // The name is matched in the upper-cased copy but the body is cut from `text`, so field names
  // inside keep their case.
  if (!upper.starts_with(name)) return std::nullopt;
  const std::string_view rest = trim(text.substr(name.size()));
  // The size test must come first: a bare "MAP" leaves `rest` empty, and front() on an empty view
  // is undefined. Other text before the parenthesis, as in "MAPS(...)", also fails here.
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  return trim(rest.substr(1, rest.size() - 2));
}

// The position of the '[' opening the last bracket pair of a list type.
std::optional<size_t> last_bracket(std::string_view text) {
  // Scanning from the right finds the outermost list level: "INT64[][3]" gives position 7, so the
  // type is a list of length 3 whose elements are INT64[].
  int depth = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == ']' || text[i] == ')') ++depth;
    if (text[i] == '[' || text[i] == '(') --depth;
    if (text[i] == '[' && depth == 0) return i;
  }
  return std::nullopt;
}

std::optional<DeclaredType> parse(std::string_view text, int depth);

// "name TYPE" parts of a struct or union.
bool parse_fields(std::string_view body, DeclaredType& out, int depth) {
  for (std::string_view part : parameters(body)) {
    // The parts arrive trimmed, so the first blank ends the name and the rest, with blanks of its
    // own, is the type. A part with no blank lacks one of the two and is refused.
    const size_t blank = part.find_first_of(" \t\r\n");
    if (blank == std::string_view::npos) return false;
    std::string_view name = part.substr(0, blank);
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') {
      name = name.substr(1, name.size() - 2);
    }
    std::optional<DeclaredType> field = parse(part.substr(blank), depth + 1);
    // An empty name can only come from a pair of backquotes with nothing between them.
    if (!field || name.empty()) return false;
    // Name and child are appended together, so names[i] belongs to children[i]; append_text relies
    // on this.
    out.names.emplace_back(name);
    out.children.push_back(std::move(*field));
  }
  return true;
}

std::optional<DeclaredType> parse(std::string_view text, int depth) {
  text = trim(text);
  // Types nest as deep as a statement writes them; a bound keeps the walk
  // off the stack's edge for a text made to be deep.
  if (text.empty() || depth > 64) return std::nullopt;
  const std::string upper = unicode_to_upper(text);
  DeclaredType out;
  if (text.back() == ']') {
    const std::optional<size_t> open = last_bracket(text);
    if (!open) return std::nullopt;
    // An empty length means any length and leaves array_length at 0.
    const std::string_view length = trim(text.substr(*open + 1, text.size() - *open - 2));
    std::optional<DeclaredType> element = parse(text.substr(0, *open), depth + 1);
    if (!element) return std::nullopt;
    out.type = LogicalType::List;
    out.children.push_back(std::move(*element));
    if (length.empty()) return out;
    // Eighteen digits stay below 10^18, so the sum built below cannot overflow uint64_t.
    if (length.size() > 18) return std::nullopt;
    for (char c : length) {
      if (c < '0' || c > '9') return std::nullopt;
      out.array_length = out.array_length * 10 + static_cast<uint64_t>(c - '0');
    }
    return out;
  }
  if (const auto body = call_body(text, upper, "MAP")) {
    const std::vector<std::string_view> parts = parameters(*body);
    if (parts.size() != 2) return std::nullopt;
    out.type = LogicalType::Map;
    for (std::string_view part : parts) {
      std::optional<DeclaredType> child = parse(part, depth + 1);
      if (!child) return std::nullopt;
      out.children.push_back(std::move(*child));
    }
    return out;
  }
  for (const auto& [name, type] : {std::pair{std::string_view("STRUCT"), LogicalType::Struct},
                                   std::pair{std::string_view("UNION"), LogicalType::Union}}) {
    if (const auto body = call_body(text, upper, name)) {
      out.type = type;
      if (!parse_fields(*body, out, depth)) return std::nullopt;
      return out;
    }
  }
  // Whatever is not a list, map, struct or union must be a scalar's whole name; a bare "STRUCT" is
  // not in that table and gives none.
  const std::optional<LogicalType> scalar = logical_type_of_written_name(upper);
  if (!scalar) return std::nullopt;
  out.type = *scalar;
  return out;
}

std::string_view written_name(LogicalType type) {
  // The first entry for a kind wins, so Bool is written BOOL, not BOOLEAN, and Time is TIME, not
  // DTIME. The order of kWrittenTypeNames therefore decides the spelling.
  for (const WrittenTypeName& name : kWrittenTypeNames) {
    if (name.type == type) return name.name;
  }
  return logical_type_name(type);
}

void append_text(std::string& out, const DeclaredType& type) {
  switch (type.type) {
    case LogicalType::List:
      // The element goes first because brackets follow it: a list of length 3 over INT64[] comes
      // out as INT64[][3], the form last_bracket takes apart.
      append_text(out, type.element());
      out.push_back('[');
      if (type.array_length > 0) out.append(std::to_string(type.array_length));
      out.push_back(']');
      return;
    case LogicalType::Map:
      out.append("MAP(");
      append_text(out, type.key());
      out.append(", ");
      append_text(out, type.item());
      out.push_back(')');
      return;
    case LogicalType::Struct:
    case LogicalType::Union:
      out.append(type.type == LogicalType::Struct ? "STRUCT(" : "UNION(");
      for (size_t i = 0; i < type.children.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(type.names[i]);
        out.push_back(' ');
        append_text(out, type.children[i]);
      }
      out.push_back(')');
      return;
    default:
      out.append(written_name(type.type));
      return;
  }
}

}  // namespace

std::optional<DeclaredType> parse_declared_type(std::string_view text) { return parse(text, 0); }

std::string declared_type_text(const DeclaredType& type) {
  std::string out;
  append_text(out, type);
  return out;
}

}  // namespace ruvo
