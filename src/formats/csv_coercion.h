#pragma once

// Coercion of one CSV field's text to a value of its column's type.
//
// The text is trimmed of Unicode White_Space first. A trimmed text equal to
// the null string (byte for byte) or to "null" in any ASCII letter case is
// Null for every type. Otherwise the column type decides (the type name is
// the one errors print):
//   Bool "BOOL": true/yes/1/t and false/no/0/f after full lower-casing;
//   integers "INT64" (also Serial) ... "UINT8": optional sign ('-' only for
//     signed types) and digits, within range;
//   Double "DOUBLE", Float "FLOAT": decimal or inf/infinity/nan, rounded to
//     the type directly, beyond-range values becoming an infinity;
//   Date "DATE", Timestamp and TimestampMs "TIMESTAMP" (a microsecond
//     Timestamp), TimestampSec, TimestampNs, TimestampTz, Interval: the
//     grammars of temporal_text.h;
//   String: the trimmed text; Blob: the text with \xHH escapes;
//   List "[a, b]": each item read by these rules as a field of the list's
//     element type, when one is given; else, as for Map "{k=v, ...}" and
//     Struct (also Node, Rel) "{f: v, ...}", items are String values or
//     Null, never typed further;
//   every other type: the trimmed text as a String.
// A column of a declared nested type (a list of lists, a struct or map
// holding lists, ...) is read by read_declared_text instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "catalog/declared_type.h"
#include "catalog/logical_type.h"
#include "formats/import_error.h"

namespace ruvo::formats {

// Where a field sits, for its error.
struct FieldPosition {
  uint64_t line = 0;
  uint64_t column = 0;
  std::string_view column_name;
};

// The field's value appended to `out`, or a TypeCoercion error (nothing
// appended). `element`: the element type of a List column (Any: none).
Result<void, CsvReadError> coerce_field_into(std::string_view text, LogicalType type,
                                             const FieldPosition& position,
                                             std::string_view null_string, std::vector<Value>& out,
                                             LogicalType element = LogicalType::Any);
// The value of a field of Int64, Serial, Double, Date or String column
// whose text is neither Null nor has White_Space to trim and reads without
// failure, appended to `out`: the value coerce_field_into appends for it.
// False, with nothing appended, for every other field, which
// coerce_field_into then reads (the common fields take no error object).
bool coerce_plain_field(std::string_view text, LogicalType type, std::string_view null_string,
                        std::vector<Value>& out);

// The field's value, or a TypeCoercion error.
Result<Value, CsvReadError> coerce_field(std::string_view text, LogicalType type,
                                         const FieldPosition& position,
                                         std::string_view null_string);

// A Struct value read from a file given the field types of its column's
// declared type (`nested_type`, "STRUCT(a INT64, b STRING)"): each String
// field whose declared type is a scalar type other than STRING is read as a
// field of that type; other fields, and values of other kinds, stay as they
// are. Fails as that field's coercion would.
Result<void, CsvReadError> conform_struct(Value& value, std::string_view nested_type,
                                          const FieldPosition& position);

// A Map value read from a file given its column's declared type
// (`nested_type`, "MAP(STRING, INT64)"): files hold a map's keys and values
// as text, and each String key or value whose declared type is a scalar
// type other than STRING is read as one of that type. Fails as that key's
// or value's coercion would.
Result<void, CsvReadError> conform_map(Value& value, std::string_view nested_type,
                                       const FieldPosition& position);

// A nested column's value read from its text (a CSV field, or a Parquet
// cell an older export wrote as text) by its declared type: list items at
// commas outside quotes and brackets, "{k=v, ...}" maps (also "{k: v,
// ...}", a map of text keys written as the struct of its keys) and "{f: v,
// ...}" structs, each item as an item of the literal readers (a quoted item is
// the String of its text, an unquoted empty item or null word is Null)
// unless its declared type is nested itself, when it is read so in turn.
// Scalar items stay String; conform_declared reads them by their types.
Value read_declared_text(std::string_view text, const DeclaredType& type,
                         std::string_view null_string);

// A value read from a file made of its column's declared type where the
// file held a part as text, or a map as the struct of its keys: each
// struct whose declared type is a map is made the map of its fields, each
// String whose declared type is a scalar
// type storing another kind is read as a field of that type, and each
// String whose declared type is nested by read_declared_text. Other parts
// stay as they are, for the table's own conversion. Fails as that part's
// coercion would.
Result<void, CsvReadError> conform_declared(Value& value, const DeclaredType& type,
                                            const FieldPosition& position);

// A field of a column of a nested declared type appended to `out`: Null by
// the null test, else read_declared_text (its scalar parts left as text for
// conform_declared).
void read_declared_into(std::string_view text, const DeclaredType& type,
                        std::string_view null_string, std::vector<Value>& out);

// The String items of a List value read from a file (Parquet lists of
// intervals hold their text) read as fields of the column's element type,
// when that is a scalar type other than STRING.
Result<void, CsvReadError> conform_list(Value& value, LogicalType element,
                                        const FieldPosition& position);

// The type name a column type's coercion errors print ("INT64").
std::string_view coercion_type_name(LogicalType type);

// The parts of a map or struct literal's body: cut at commas outside double
// quotes and outside (), [] and {} nesting; each part trimmed.
std::vector<std::string_view> split_top_level(std::string_view text);

// One "key=value" entry; none for a part that is empty after trimming.
std::optional<MapEntry> parse_map_entry(std::string_view part, std::string_view null_string);
// One "name: value" field; none for a part that is empty after trimming.
std::optional<StructField> parse_struct_field(std::string_view part, std::string_view null_string);

}  // namespace ruvo::formats
