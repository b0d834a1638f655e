/*
 * Turns the text of a field into a typed Value: the text is trimmed, tested for null, and read by
 * the conversion that a table gives for the column type. coerce_plain_field is a quick path for a
 * few types; when it returns false, the caller goes on to coerce_field_into, which handles every
 * type and reports errors. Nested literals are first split into Strings and Nulls, and the conform
 * functions then convert those Strings in place by calling coerce_field. For a fully declared
 * type, read_declared_text builds the shape and conform_declared types the leaves, in that order.
 * Errors carry the field's position, and the code keeps no mutable state between calls.
 */
#include "formats/csv_coercion.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/number_text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "catalog/case_mapping.h"
#include "formats/temporal_text.h"
#include "storage/column/disk_column.h"
#include "storage/table/column_batch.h"

namespace ruvo::formats {
namespace {

// The way a text is read, kept apart from the kind it produces because several types share one:
// INT8 to INT64 and Serial are all Signed and differ in the range that the kind's width allows.
enum class Conversion : uint8_t {
  Bool,
  Signed,
  Unsigned,
  Unsigned128,
  Floating,
  Date,
  Timestamp,
  Interval,
  Text,
  Blob,
  List,
  Map,
  Struct,
};

struct CoercionRule {
  LogicalType type;
  Conversion conversion;
  // The kind produced.
  ValueKind kind;
  // The name that errors and coercion_type_name show. It follows the kind produced rather than the
  // column type, so Serial reports INT64 and Node reports STRUCT.
  std::string_view type_name;
};

// Every column type with its conversion; a type without a row reads the
// trimmed text as a String.
constexpr CoercionRule kRules[] = {
    {LogicalType::Bool, Conversion::Bool, ValueKind::Bool, "BOOL"},
    {LogicalType::Int64, Conversion::Signed, ValueKind::Int64, "INT64"},
    {LogicalType::Serial, Conversion::Signed, ValueKind::Int64, "INT64"},
    {LogicalType::Int32, Conversion::Signed, ValueKind::Int32, "INT32"},
    {LogicalType::Int16, Conversion::Signed, ValueKind::Int16, "INT16"},
    {LogicalType::Int8, Conversion::Signed, ValueKind::Int8, "INT8"},
    {LogicalType::UInt64, Conversion::Unsigned, ValueKind::UInt64, "UINT64"},
    {LogicalType::UInt32, Conversion::Unsigned, ValueKind::UInt32, "UINT32"},
    {LogicalType::UInt16, Conversion::Unsigned, ValueKind::UInt16, "UINT16"},
    {LogicalType::UInt8, Conversion::Unsigned, ValueKind::UInt8, "UINT8"},
    {LogicalType::UInt128, Conversion::Unsigned128, ValueKind::UInt128, "UINT128"},
    {LogicalType::Double, Conversion::Floating, ValueKind::Double, "DOUBLE"},
    {LogicalType::Float, Conversion::Floating, ValueKind::Float, "FLOAT"},
    {LogicalType::Date, Conversion::Date, ValueKind::Date, "DATE"},
    {LogicalType::Timestamp, Conversion::Timestamp, ValueKind::Timestamp, "TIMESTAMP"},
    {LogicalType::TimestampMs, Conversion::Timestamp, ValueKind::TimestampMs, "TIMESTAMP_MS"},
    {LogicalType::TimestampSec, Conversion::Timestamp, ValueKind::TimestampSec, "TIMESTAMP_SEC"},
    {LogicalType::TimestampNs, Conversion::Timestamp, ValueKind::TimestampNs, "TIMESTAMP_NS"},
    {LogicalType::TimestampTz, Conversion::Timestamp, ValueKind::TimestampTz, "TIMESTAMP_TZ"},
    {LogicalType::Interval, Conversion::Interval, ValueKind::Interval, "INTERVAL"},
    {LogicalType::String, Conversion::Text, ValueKind::String, "STRING"},
    {LogicalType::Blob, Conversion::Blob, ValueKind::Blob, "BLOB"},
    {LogicalType::List, Conversion::List, ValueKind::List, "LIST"},
    {LogicalType::Map, Conversion::Map, ValueKind::Map, "MAP"},
    {LogicalType::Struct, Conversion::Struct, ValueKind::Struct, "STRUCT"},
    {LogicalType::Node, Conversion::Struct, ValueKind::Struct, "STRUCT"},
    {LogicalType::Rel, Conversion::Struct, ValueKind::Struct, "STRUCT"},
};
// Stands in for a type without a row. Its own type member is not used for lookup, since the index
// is built from kRules alone.
constexpr CoercionRule kTextRule{LogicalType::Any, Conversion::Text, ValueKind::String, "STRING"};

// Runs at compile time and turns the row list into a direct lookup by type id. Slots without a row
// stay null, which rule_of relies on. Two rows for one type would leave the later one in force,
// and a row whose id is above 255 would not compile.
constexpr std::array<const CoercionRule*, 256> make_rule_index() {
  std::array<const CoercionRule*, 256> index{};
  for (const CoercionRule& rule : kRules) index[logical_type_id(rule.type)] = &rule;
  return index;
}
constexpr std::array<const CoercionRule*, 256> kRuleIndex = make_rule_index();

const CoercionRule& rule_of(LogicalType type) {
  const CoercionRule* rule = kRuleIndex[logical_type_id(type)];
  return rule != nullptr ? *rule : kTextRule;
}

// Matches null_string exactly, or the word null in any letter case whatever null_string is.
// Setting bit 0x20 folds an ASCII capital to its small letter: 'N' is 0x4E and becomes 0x6E. The
// text must already be trimmed, as " null" has five characters and fails the size test.
bool is_null_text(std::string_view trimmed, std::string_view null_string) {
  if (trimmed == null_string) return true;
  return trimmed.size() == 4 && (trimmed[0] | 0x20) == 'n' && (trimmed[1] | 0x20) == 'u' &&
         (trimmed[2] | 0x20) == 'l' && (trimmed[3] | 0x20) == 'l';
}

// An item of a list, map or struct literal as written, trimmed: its text
// with the double quotes taken out (a doubled quote inside quotes stands
// for one), and whether any part of it was quoted.
struct ItemText {
  std::string text;
  // Lets callers tell a quoted "null", which is text, from a bare null, which is Null.
  bool quoted = false;
};

// Quotes may surround just a part of the item: ab"c d" gives abc d with quoted set. "a""b" gives
// a"b, and "" gives an empty text that still counts as quoted. A quote left open is dropped and
// the rest of the text is kept.
ItemText unquote_item(std::string_view raw) {
  ItemText out;
  out.text.reserve(raw.size());
  bool inside = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '"') {
      out.text.push_back(c);
    } else if (inside && i + 1 < raw.size() && raw[i + 1] == '"') {
      out.text.push_back('"');
      // Steps over the second quote of the pair, which would otherwise close the quoted part.
      ++i;
    } else {
      inside = !inside;
      out.quoted = true;
    }
  }
  return out;
}

// A quoted item is the String of its text; an unquoted one is Null by the
// null test, else the String of its text.
Value item_value(std::string_view raw, std::string_view null_string) {
  // Trimming comes before the quotes are removed, so blanks inside quotes survive: " a " in quotes
  // keeps both of its spaces.
  ItemText item = unquote_item(trim_white_space(raw));
  if (!item.quoted && is_null_text(item.text, null_string)) return Value();
  return Value::make_string(std::move(item.text));
}

// The position of the first `c` of `part` outside double quotes.
size_t find_unquoted(std::string_view part, char c) {
  // A doubled quote flips the state twice and leaves it as it was, so no special case is needed.
  // In "a=b"=c the search for '=' skips index 2 and returns 5.
  bool inside = false;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '"') {
      inside = !inside;
    } else if (part[i] == c && !inside) {
      return i;
    }
  }
  return std::string_view::npos;
}

// ASCII text is folded byte by byte; anything else goes through the Unicode mapping, which may
// change the length.
std::string lower_case(std::string_view text) {
  if (is_ascii(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return unicode_to_lower(text);
}

// Expects text that is already lower case and compares whole words, so "y" or "on" gives none.
std::optional<bool> read_bool(std::string_view lower) {
  for (std::string_view word : {"true", "yes", "1", "t"}) {
    if (lower == word) return true;
  }
  for (std::string_view word : {"false", "no", "0", "f"}) {
    if (lower == word) return false;
  }
  return std::nullopt;
}

// Parses at 64 bits and then narrows by the kind's width in bytes. INT8 has 8 bits, so max is 127:
// 127 and -128 pass, 128 and -129 give none. At 64 bits the parser's own range applies, and
// computing max there would overflow.
std::optional<int64_t> read_signed(std::string_view text, ValueKind kind) {
  auto v = read_decimal_integer<int64_t>(text);
  if (!v.ok()) return std::nullopt;
  const int bits = value_kind_traits(kind).width * 8;
  if (bits < 64) {
    const int64_t max = (int64_t{1} << (bits - 1)) - 1;
    if (*v > max || *v < -max - 1) return std::nullopt;
  }
  return *v;
}

std::optional<uint64_t> read_unsigned(std::string_view text, ValueKind kind) {
  auto v = read_decimal_integer<uint64_t>(text);
  if (!v.ok()) return std::nullopt;
  const int bits = value_kind_traits(kind).width * 8;
  // The test for bits below 64 must come first, since shifting a 64-bit value by 64 is undefined.
  // UINT8 accepts 255 and refuses 256.
  if (bits < 64 && *v > (uint64_t{1} << bits) - 1) return std::nullopt;
  return *v;
}

// The value of the text appended to out; false (nothing appended) when the
// text is no number.
bool read_floating(std::string_view text, ValueKind kind, std::vector<Value>& out) {
  // A Float is parsed straight to 32 bits. Going through a double would round twice and could end
  // on a neighbouring float.
  if (kind == ValueKind::Float) {
    auto v = read_decimal_f32(text);
    if (!v.ok()) return false;
    storage::emplace_made(out, [&] { return Value::make_float(*v); });
    return true;
  }
  auto v = read_decimal_f64(text);
  if (!v.ok()) return false;
  storage::emplace_made(out, [&] { return Value::make_double(*v); });
  return true;
}

// The microsecond count in the kind's unit; none when it does not fit.
std::optional<int64_t> timestamp_of(int64_t micros, ValueKind kind) {
  switch (kind) {
    case ValueKind::TimestampSec:
      return micros / 1'000'000;
    // Division truncates toward zero, so a negative remainder needs one more step down: -1
    // microsecond gives 0 - 1 = -1 millisecond, while 1500 gives 1.
    case ValueKind::TimestampMs:
      // The millisecond the instant falls in, before 1970 too.
      return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    case ValueKind::TimestampNs: {
      int64_t nanos = 0;
      // Nanoseconds in 64 bits reach about 292 years either side of 1970, so an instant in the
      // year 2300 parses as microseconds and overflows here.
      if (__builtin_mul_overflow(micros, int64_t{1000}, &nanos)) return std::nullopt;
      return nanos;
    }
    default:
      return micros;
  }
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex. Digits sort below the letters in ASCII, and the 0x20 bit
// folds capitals: 'F' becomes 'f', which gives 15.
uint8_t hex_value(char c) {
  if (c <= '9') return static_cast<uint8_t>(c - '0');
  return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
}

// Judges by the lead byte alone and does not check the bytes that follow. A stray continuation
// byte counts as one, and the length is cut at the end of the text, so a truncated character
// cannot run past it. pos must lie inside the text.
size_t char_length(std::string_view text, size_t pos) {
  const auto b = static_cast<uint8_t>(text[pos]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, text.size() - pos);
}

// Copies bytes as they are and decodes the \x escapes: a\x42c gives the three bytes 0x61, 0x42,
// 0x43 + 0x20. The escaped form is longer than the byte it stands for, so reserving text.size() is
// enough.
Blob read_blob(std::string_view text) {
  Blob out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out.push_back(static_cast<uint8_t>(text[i++]));
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != 'x') {
      // The backslash stands for itself; the next character is read as usual.
      out.push_back('\\');
      ++i;
      continue;
    }
    // "\x" and the next two characters.
    size_t end = i + 2;
    // Advances by whole characters, so a multi-byte character after \x is not cut in two. Such a
    // character makes taken longer than two bytes, and the escape then fails the size test below.
    for (int k = 0; k < 2 && end < text.size(); ++k) end += char_length(text, end);
    const std::string_view taken = text.substr(i + 2, end - (i + 2));
    // A '+' in first place counts as a high digit of zero, so \x+f gives the byte 15. It is not
    // accepted in second place.
    if (taken.size() == 2 && is_hex(taken[1]) && (is_hex(taken[0]) || taken[0] == '+')) {
      const uint8_t high = taken[0] == '+' ? 0 : hex_value(taken[0]);
      out.push_back(static_cast<uint8_t>(high * 16 + hex_value(taken[1])));
    } else {
      // An escape that does not decode is kept verbatim, with its backslash and x.
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                 text.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Reading resumes after the characters taken in both cases, so a backslash among them does not
    // start an escape: \x\x41 is copied through unchanged.
    i = end;
  }
  return out;
}

// The body of a bracketed literal: the text without its `open` and `close`
// characters when it has both, trimmed.
std::string_view literal_body(std::string_view text, char open, char close) {
  // Both ends must match or nothing is removed: "1,2" without brackets still reads as a list of
  // two, and "[1,2" keeps its bracket in the first item. The size test comes first because front()
  // and back() need a non-empty text.
  if (text.size() >= 2 && text.front() == open && text.back() == close) {
    text = text.substr(1, text.size() - 2);
  }
  return trim_white_space(text);
}

// Calls `take(item)` with each item of a list literal as written (quotes
// kept, trimmed), in order: items end at commas outside double quotes. The
// first failure ends the walk.
template <typename Take>
Result<void, CsvReadError> for_each_list_item(std::string_view text, Take&& take) {
  // Brackets do not shield commas here, unlike in split_top_level: [[1,2],3] is handed out as
  // "[1", "2]" and "3".
  const std::string_view body = literal_body(text, '[', ']');
  // An empty body has no items, whereas "[1,]" has two, the second of them empty.
  if (body.empty()) return {};
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') {
      quoted = !quoted;
    } else if (body[i] == ',' && !quoted) {
      RUVO_TRY(take(trim_white_space(body.substr(start, i - start))));
      start = i + 1;
    }
  }
  // The last item has no comma after it, so it is taken here, and its result becomes the result of
  // the walk.
  return take(trim_white_space(body.substr(start)));
}

// Yields Strings and Nulls whatever the items look like, so the callback cannot fail and the
// result of the walk is dropped. conform_list can give the items their element type later.
Value read_list(std::string_view text, std::string_view null_string) {
  std::vector<Value> items;
  (void)for_each_list_item(text, [&](std::string_view item) -> Result<void, CsvReadError> {
    items.push_back(item_value(item, null_string));
    return {};
  });
  return Value::make_list(std::move(items));
}

// Commas inside nested brackets do not split entries. Empty parts, as after a trailing comma,
// yield no entry, and repeated keys are all kept in the order written.
Value read_map(std::string_view text, std::string_view null_string) {
  std::vector<MapEntry> entries;
  for (std::string_view part : split_top_level(literal_body(text, '{', '}'))) {
    if (auto entry = parse_map_entry(part, null_string)) entries.push_back(std::move(*entry));
  }
  return Value::make_map(std::move(entries));
}

Value read_struct(std::string_view text, std::string_view null_string) {
  std::vector<StructField> fields;
  for (std::string_view part : split_top_level(literal_body(text, '{', '}'))) {
    // A blank part gives no field, so {a: 1,} has one field and {} has none.
    if (auto field = parse_struct_field(part, null_string)) fields.push_back(std::move(*field));
  }
  return Value::make_struct(std::move(fields));
}

}  // namespace

std::string_view coercion_type_name(LogicalType type) { return rule_of(type).type_name; }

// Converts the String items of a list in place. Nulls and items of another kind are left alone, as
// is the whole value when it is no list or the element type is STRING or has no stored kind. The
// first item that fails ends the call, with the items before it already converted.
Result<void, CsvReadError> conform_list(Value& value, LogicalType element,
                                        const FieldPosition& position) {
  if (value.kind() != ValueKind::List || element == LogicalType::String ||
      !storage::stored_kind(element)) {
    return {};
  }
  for (Value& item : value.mutable_list()) {
    if (item.kind() != ValueKind::String) continue;
    // The null test runs again on the item's text, so an item written as "null" in quotes, a
    // String until now, becomes Null when the element type is not STRING. With the empty null
    // string passed here, an empty item does too.
    RUVO_ASSIGN_OR_RETURN(item, coerce_field(item.as_string(), element, position, {}));
  }
  return {};
}

namespace {

// The type a written type name inside a nested type names, when a String
// read from a file converts to it: a scalar stored type other than STRING.
std::optional<LogicalType> converted_scalar(std::string_view written) {
  // The written name is trimmed and raised to upper case before the lookup, so " int64 " is found
  // as INT64. A result of none tells the callers to leave the text as it is.
  const std::optional<LogicalType> type =
      logical_type_of_written_name(unicode_to_upper(trim_white_space(written)));
  if (!type || *type == LogicalType::String || !storage::stored_kind(*type)) return std::nullopt;
  return type;
}

// Reads `v` as a field of `type` when it is a String and there is a type.
Result<void, CsvReadError> convert_text(Value& v, const std::optional<LogicalType>& type,
                                        const FieldPosition& position) {
  if (!type || v.kind() != ValueKind::String) return {};
  RUVO_ASSIGN_OR_RETURN(v, coerce_field(v.as_string(), *type, position, {}));
  return {};
}

}  // namespace

// Types the keys and values of a map that was read as text. With MAP(STRING, INT64) the entry a=1
// keeps its key as a String, and its value becomes the integer 1. A value or type name that is no
// map is left unchanged and is no error.
Result<void, CsvReadError> conform_map(Value& value, std::string_view nested_type,
                                       const FieldPosition& position) {
  if (value.kind() != ValueKind::Map) return {};
  const std::string upper = unicode_to_upper(nested_type);
  if (!upper.starts_with("MAP(")) return {};
  // The parts are cut from the name as given, because raising it to upper case can change byte
  // offsets; the upper-case copy serves for the prefix test alone. substr(3) keeps the opening
  // parenthesis, which literal_body needs to find in order to strip the pair.
  const std::vector<std::string_view> parts =
      split_top_level(literal_body(nested_type.substr(3), '(', ')'));
  if (parts.size() != 2) return {};
  const std::optional<LogicalType> key = converted_scalar(parts[0]);
  const std::optional<LogicalType> item = converted_scalar(parts[1]);
  for (MapEntry& entry : value.mutable_map()) {
    RUVO_TRY(convert_text(entry.key, key, position));
    RUVO_TRY(convert_text(entry.value, item, position));
  }
  return {};
}

// Types the fields of a struct that was read as text, matching them by name to the declared ones.
// Fields without a declaration, and declarations without a field, are passed over.
Result<void, CsvReadError> conform_struct(Value& value, std::string_view nested_type,
                                          const FieldPosition& position) {
  if (value.kind() != ValueKind::Struct) return {};
  const std::string upper = unicode_to_upper(nested_type);
  if (!upper.starts_with("STRUCT(")) return {};
  const std::string_view declared = literal_body(nested_type.substr(6), '(', ')');
  for (std::string_view item : split_top_level(declared)) {
    // The name ends at the first blank: "a INT64" gives the name a and the type INT64. An item
    // without a blank names no type and is skipped.
    const size_t blank = item.find_first_of(" \t\r\n");
    if (blank == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, blank);
    const std::optional<LogicalType> type = converted_scalar(item.substr(blank));
    if (!type) continue;
    // Goes through all fields rather than stopping at the first match, so repeated names are all
    // converted. The comparison is exact, including letter case.
    for (StructField& field : value.mutable_struct()) {
      if (field.name != name || field.value.kind() != ValueKind::String) continue;
      // Works on a copy, so an error names the struct field while the line and column stay those
      // of the whole field.
      FieldPosition at = position;
      at.column_name = field.name;
      RUVO_ASSIGN_OR_RETURN(field.value, coerce_field(field.value.as_string(), *type, at, {}));
    }
  }
  return {};
}

// Splits at commas that are outside double quotes and outside every kind of bracket: "a: [1,2], b:
// 3" gives "a: [1,2]" and "b: 3". Empty text gives no parts, but "a," gives "a" and an empty part,
// which callers must expect. The parts are views into text, so text must outlive them.
std::vector<std::string_view> split_top_level(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  bool quoted = false;
  // Each bracket kind has its own count, and all must be zero for a comma to split. A closer
  // without an opener drives its count below zero, and later commas then do not split until an
  // opener of that kind restores it.
  int brackets = 0, braces = 0, parens = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      switch (c) {
        case '[':
          ++brackets;
          break;
        case ']':
          --brackets;
          break;
        case '{':
          ++braces;
          break;
        case '}':
          --braces;
          break;
        case '(':
          ++parens;
          break;
        case ')':
          --parens;
          break;
        case ',':
          if (brackets == 0 && braces == 0 && parens == 0) {
            parts.push_back(trim_white_space(text.substr(start, i - start)));
            start = i + 1;
          }
          break;
        default:
          break;
      }
    }
  }
  parts.push_back(trim_white_space(text.substr(start)));
  return parts;
}

// Without an unquoted '=' the whole part becomes a String key with a Null value, and its quotes
// are kept. Otherwise the first '=' divides it, so a=b=c gives the key a and the value b=c.
std::optional<MapEntry> parse_map_entry(std::string_view part, std::string_view null_string) {
  part = trim_white_space(part);
  if (part.empty()) return std::nullopt;
  const size_t eq = find_unquoted(part, '=');
  if (eq == std::string_view::npos) return MapEntry{Value::make_string(std::string(part)), Value()};
  return MapEntry{item_value(trim_white_space(part.substr(0, eq)), null_string),
                  item_value(trim_white_space(part.substr(eq + 1)), null_string)};
}

// The first unquoted ':' ends the name, so "t: 10:30" gives the value 10:30. The name is trimmed
// but not unquoted, whereas the value goes through item_value.
std::optional<StructField> parse_struct_field(std::string_view part, std::string_view null_string) {
  part = trim_white_space(part);
  if (part.empty()) return std::nullopt;
  const size_t colon = find_unquoted(part, ':');
  if (colon == std::string_view::npos) return StructField{std::string(part), Value()};
  return StructField{std::string(trim_white_space(part.substr(0, colon))),
                     item_value(trim_white_space(part.substr(colon + 1)), null_string)};
}

// Appends exactly one value on success and nothing on failure, which keeps out in step with the
// rows and is what coerce_field relies on. element applies to lists alone; Any leaves their items
// as Strings and Nulls.
Result<void, CsvReadError> coerce_field_into(std::string_view text, LogicalType type,
                                             const FieldPosition& position,
                                             std::string_view null_string, std::vector<Value>& out,
                                             LogicalType element) {
  const std::string_view trimmed = trim_white_space(text);
  // The null test comes before the type is looked at, so the bare word NULL is Null in a STRING
  // column as well.
  if (is_null_text(trimmed, null_string)) {
    out.emplace_back();
    return {};
  }
  const CoercionRule& rule = rule_of(type);
  auto put = [&](auto&& make) -> Result<void, CsvReadError> {
    storage::emplace_made(out, make);
    return {};
  };
  // The error owns copies of the column name and the text, so it can outlive the position and the
  // input.
  auto fail = [&](std::string value, std::string reason) {
    return make_unexpected(CsvReadError(CsvReadError::TypeCoercion{
        position.line, position.column, std::string(position.column_name), std::move(value),
        std::string(rule.type_name), std::move(reason)}));
  };
  auto numeric_fail = [&] {
    return fail(std::string(trimmed),
                "cannot parse '" + std::string(trimmed) + "' as " + std::string(rule.type_name));
  };
  switch (rule.conversion) {
    case Conversion::Bool: {
      // The error for a boolean shows this lower-case form, while the other conversions show the
      // trimmed text as written.
      std::string lower = lower_case(trimmed);
      if (auto b = read_bool(lower)) return put([&] { return Value::make_bool(*b); });
      return fail(std::move(lower), "expected true/false, 1/0, yes/no, or t/f");
    }
    case Conversion::Signed:
      // The range is checked before the payload is built, so 300 in an INT8 column ends in
      // numeric_fail instead of being cut to eight bits.
      if (auto v = read_signed(trimmed, rule.kind)) {
        return put([&] { return Value::from_int_payload(rule.kind, *v); });
      }
      return numeric_fail();
    case Conversion::Unsigned:
      if (auto v = read_unsigned(trimmed, rule.kind)) {
        return put([&] { return Value::from_uint_payload(rule.kind, *v); });
      }
      return numeric_fail();
    case Conversion::Unsigned128:
      if (auto v = read_decimal_integer<uint128_t>(trimmed); v.ok()) {
        return put([&] { return Value::make_uint128(*v); });
      }
      return numeric_fail();
    case Conversion::Floating:
      // read_floating appends the value itself, so there is no put here.
      if (read_floating(trimmed, rule.kind, out)) return {};
      return numeric_fail();
    case Conversion::Date: {
      auto days = parse_date_days(trimmed);
      if (!days.ok()) return fail(std::string(trimmed), std::string(days.error()));
      return put([&] { return Value::make_date(*days); });
    }
    case Conversion::Timestamp: {
      auto micros = parse_timestamp_micros(trimmed);
      if (micros.ok()) {
        // An instant that parses but does not fit the kind's unit falls through to the same error
        // as unreadable text.
        if (auto v = timestamp_of(*micros, rule.kind)) {
          return put([&] { return Value::from_int_payload(rule.kind, *v); });
        }
      }
      return fail(std::string(trimmed), std::string(kTimestampReason));
    }
    case Conversion::Interval: {
      auto interval = parse_interval(trimmed);
      if (!interval.ok()) return fail(std::string(trimmed), std::string(interval.error()));
      return put([&] { return Value::make_interval(*interval); });
    }
    case Conversion::Text:
      // Leaves the switch for the shared String return at the end, which also serves the types
      // that fall back to kTextRule.
      break;
    case Conversion::Blob:
      return put([&] { return Value::make_blob(read_blob(trimmed)); });
    case Conversion::List: {
      if (element == LogicalType::Any) return put([&] { return read_list(trimmed, null_string); });
      // Items are collected apart from out, so a bad item fails the field without leaving a
      // partial list behind. For INT64 elements, [1, "2", x] reads 1 and 2 and then fails at x.
      std::vector<Value> items;
      RUVO_TRY(for_each_list_item(trimmed, [&](std::string_view raw) -> Result<void, CsvReadError> {
        ItemText item = unquote_item(raw);
        if (!item.quoted) return coerce_field_into(raw, element, position, null_string, items);
        // A quoted item is text as it stands: a String element takes it
        // whole, any other type reads it as its field.
        if (rule_of(element).conversion == Conversion::Text) {
          items.push_back(Value::make_string(std::move(item.text)));
          return {};
        }
        // The null test still applies on this path, so a quoted "null" among INT64 elements
        // becomes Null, while among STRING elements it stays text.
        return coerce_field_into(item.text, element, position, null_string, items);
      }));
      return put([&] { return Value::make_list(std::move(items)); });
    }
    case Conversion::Map:
      return put([&] { return read_map(trimmed, null_string); });
    case Conversion::Struct:
      return put([&] { return read_struct(trimmed, null_string); });
  }
  return put([&] { return Value::make_string(std::string(trimmed)); });
}

// The value of a decimal of at most 15 digits with an optional sign and
// fraction ("-12.25"), or none for any other text. The digits make an
// integer below 2^53 and the fraction's power of ten is exact, so their
// quotient is rounded once: the double nearest the decimal, which is what
// read_decimal_f64 gives.
std::optional<double> read_short_decimal(std::string_view text) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  // Reads the first character unchecked, so text must not be empty; coerce_plain_field has already
  // turned empty text away.
  const bool negative = text[0] == '-';
  if (negative || text[0] == '+') ++i;
  uint64_t mantissa = 0;
  size_t digits = 0;
  size_t fraction = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // A long run of digits may wrap here, which is defined for unsigned arithmetic and harmless,
      // since more than 15 digits are refused below.
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      fraction += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // "1." and ".5" are left to the full reader.
  if (digits == 0 || digits > 15 || (point && (fraction == 0 || fraction == digits))) {
    return std::nullopt;
  }
  // For -12.25 the loop ends with mantissa 1225 and fraction 2, so this is 1225 / 100 = 12.25. The
  // sign is applied to the double afterwards, so "-0" gives negative zero.
  const double value = static_cast<double>(mantissa) / kPowers[fraction];
  return negative ? -value : value;
}

// False means that this path does not handle the text, not that the text is bad, and nothing has
// been appended then. The caller must go on to coerce_field_into, which trims, yields Null, or
// builds the error.
bool coerce_plain_field(std::string_view text, LogicalType type, std::string_view null_string,
                        std::vector<Value>& out) {
  // Printable ASCII at both ends: nothing to trim.
  const auto plain = [](char c) { return static_cast<uint8_t>(c) - 0x21u < 0x5Eu; };
  // The unsigned subtraction makes one comparison test both bounds: 0x21 to 0x7E pass, and a space
  // wraps to a huge number and fails. Bytes from 0x80 up fail too, so text with such an end takes
  // the full path.
  if (text.empty() || !plain(text.front()) || !plain(text.back())) return false;
  if (is_null_text(text, null_string)) return false;
  switch (type) {
    case LogicalType::Int64:
    case LogicalType::Serial: {
      const auto v = read_decimal_integer<int64_t>(text);
      if (!v.ok()) return false;
      storage::emplace_made(out, [&] { return Value::from_int_payload(ValueKind::Int64, *v); });
      return true;
    }
    case LogicalType::Double: {
      double value = 0;
      // Exponents, more than 15 digits and other forms that the short reader declines go to the
      // full reader, so the short one affects speed and not which texts are accepted.
      if (const auto short_decimal = read_short_decimal(text)) {
        value = *short_decimal;
      } else {
        const auto v = read_decimal_f64(text);
        if (!v.ok()) return false;
        value = *v;
      }
      storage::emplace_made(out, [&] { return Value::make_double(value); });
      return true;
    }
    case LogicalType::Date: {
      const auto days = parse_date_days(text);
      if (!days.ok()) return false;
      storage::emplace_made(out, [&] { return Value::make_date(*days); });
      return true;
    }
    case LogicalType::String:
      storage::emplace_made(out, [&] { return Value::make_string(std::string(text)); });
      return true;
    default:
      return false;
  }
}

Result<Value, CsvReadError> coerce_field(std::string_view text, LogicalType type,
                                         const FieldPosition& position,
                                         std::string_view null_string) {
  std::vector<Value> out;
  RUVO_TRY(coerce_field_into(text, type, position, null_string, out));
  // back() is valid because success means that one value was appended, Null included.
  return std::move(out.back());
}

namespace {

// The item of a nested literal at `raw` (trimmed) read by its declared
// type: a nested item by read_declared_text, an empty or null-word one as
// Null, any other one as item_value gives it.
Value declared_item(std::string_view raw, const DeclaredType& type, std::string_view null_string) {
  raw = trim_white_space(raw);
  // A quoted item stays a String even where a nested type is declared; conform_declared later
  // reads that String as a nested literal. The empty test must come before front().
  if (!type.is_nested() || raw.empty() || raw.front() == '"') return item_value(raw, null_string);
  // Tested here because read_declared_text has no null test of its own for a nested type.
  if (is_null_text(raw, null_string)) return Value();
  return read_declared_text(raw, type, null_string);
}

// Reads `v` by its declared scalar type when it is a String and the type
// stores another kind.
Result<void, CsvReadError> read_leaf(Value& v, LogicalType type, const FieldPosition& position) {
  if (v.kind() != ValueKind::String || type == LogicalType::String) return {};
  const std::optional<ValueKind> kind = storage::stored_kind(type);
  // Kinds that are nested or are text already are left as they are, so that just scalar kinds
  // reach coerce_field.
  if (!kind || *kind == ValueKind::String || *kind == ValueKind::List || *kind == ValueKind::Map ||
      *kind == ValueKind::Struct || *kind == ValueKind::Union) {
    return {};
  }
  RUVO_ASSIGN_OR_RETURN(v, coerce_field(v.as_string(), type, position, {}));
  return {};
}

}  // namespace

// Builds the shape and leaves the leaves as Strings or Nulls, so it cannot fail; conform_declared
// converts them afterwards, when a position is at hand for errors. For a list of lists of INT64,
// [[1,2],[3]] is split into [1,2] and [3], and each is read by the inner list type into the
// Strings 1, 2 and 3.
Value read_declared_text(std::string_view text, const DeclaredType& type,
                         std::string_view null_string) {
  text = trim_white_space(text);
  switch (type.type) {
    case LogicalType::List: {
      std::vector<Value> items;
      // Empty parts are kept as items here, so [1,,2] has three items, whereas the map and struct
      // cases skip them.
      for (std::string_view part : split_top_level(literal_body(text, '[', ']'))) {
        items.push_back(declared_item(part, type.element(), null_string));
      }
      return Value::make_list(std::move(items));
    }
    case LogicalType::Map: {
      std::vector<MapEntry> entries;
      for (std::string_view part : split_top_level(literal_body(text, '{', '}'))) {
        if (part.empty()) continue;
        // '=' is looked for first, so a ':' inside a key does not divide the entry: in {10:30=x}
        // the key is 10:30.
        size_t eq = find_unquoted(part, '=');
        // A map of text keys written as the struct of its keys: "k: v".
        if (eq == std::string_view::npos) eq = find_unquoted(part, ':');
        if (eq == std::string_view::npos) {
          entries.push_back({declared_item(part, type.key(), null_string), Value()});
          continue;
        }
        entries.push_back({declared_item(part.substr(0, eq), type.key(), null_string),
                           declared_item(part.substr(eq + 1), type.item(), null_string)});
      }
      return Value::make_map(std::move(entries));
    }
    case LogicalType::Struct: {
      std::vector<StructField> fields;
      for (std::string_view part : split_top_level(literal_body(text, '{', '}'))) {
        if (part.empty()) continue;
        const size_t colon = find_unquoted(part, ':');
        // Without a colon, substr(0, npos) takes the whole part, so the name is right for both
        // branches below.
        std::string name(trim_white_space(part.substr(0, colon)));
        if (colon == std::string_view::npos) {
          fields.push_back({std::move(name), Value()});
          continue;
        }
        const std::string_view raw = part.substr(colon + 1);
        const auto& names = type.names;
        // names and children run in parallel, so the index of the name picks the field's type. The
        // lookup must be done before name is moved into the field. An undeclared field is kept,
        // with its value as a String or Null.
        const auto at = std::find(names.begin(), names.end(), name);
        fields.push_back(
            {std::move(name),
             at == names.end()
                 ? item_value(raw, null_string)
                 : declared_item(raw, type.children[static_cast<size_t>(at - names.begin())],
                                 null_string)});
      }
      return Value::make_struct(std::move(fields));
    }
    default:
      return item_value(text, null_string);
  }
}

// Walks the value and its declared type together and converts leaves in place. Where the two do
// not match in kind, the value is left as it is; errors come from leaves whose text cannot be
// read.
Result<void, CsvReadError> conform_declared(Value& value, const DeclaredType& type,
                                            const FieldPosition& position) {
  if (value.is_null()) return {};
  // Runs before the switch, so that a value just built from text has its String leaves converted
  // by the same walk. This also applies to inner items, because each level of the recursion passes
  // through here.
  if (type.is_nested() && type.type != LogicalType::Union && value.kind() == ValueKind::String) {
    // A file that held the nested value as its text.
    value = read_declared_text(value.as_string(), type, {});
  }
  switch (type.type) {
    case LogicalType::List:
      if (value.kind() != ValueKind::List) return {};
      for (Value& item : value.mutable_list()) {
        RUVO_TRY(conform_declared(item, type.element(), position));
      }
      return {};
    case LogicalType::Map:
      if (value.kind() == ValueKind::Struct) {
        // A map of text keys written as the struct of its keys.
        std::vector<MapEntry> entries;
        // Names and values can be moved out because the struct is replaced by the map right after.
        // The new keys are Strings, which the loop below converts to the declared key type.
        for (StructField& field : value.mutable_struct()) {
          entries.push_back({Value::make_string(std::move(field.name)), std::move(field.value)});
        }
        value = Value::make_map(std::move(entries));
      }
      if (value.kind() != ValueKind::Map) return {};
      for (MapEntry& entry : value.mutable_map()) {
        RUVO_TRY(conform_declared(entry.key, type.key(), position));
        RUVO_TRY(conform_declared(entry.value, type.item(), position));
      }
      return {};
    case LogicalType::Struct:
      if (value.kind() != ValueKind::Struct) return {};
      for (StructField& field : value.mutable_struct()) {
        const auto at = std::find(type.names.begin(), type.names.end(), field.name);
        if (at == type.names.end()) continue;
        // The copy makes an error name the innermost struct field, while the line and column stay
        // those of the outer field.
        FieldPosition here = position;
        here.column_name = field.name;
        RUVO_TRY(conform_declared(
            field.value, type.children[static_cast<size_t>(at - type.names.begin())], here));
      }
      return {};
    default:
      return read_leaf(value, type.type, position);
  }
}

// Appends exactly one value and has no error to report. The leaves are still Strings, so
// conform_declared must follow before they have their declared types.
void read_declared_into(std::string_view text, const DeclaredType& type,
                        std::string_view null_string, std::vector<Value>& out) {
  const std::string_view trimmed = trim_white_space(text);
  if (is_null_text(trimmed, null_string)) {
    out.emplace_back();
    return;
  }
  out.push_back(read_declared_text(trimmed, type, null_string));
}

}  // namespace ruvo::formats
