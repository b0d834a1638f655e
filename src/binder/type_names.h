#pragma once

// Type and compression names as DDL writes them. Names are matched after
// full Unicode upper-casing; refusals quote the text as written. Nested
// types are recognised by their outer form only (LogicalType carries no
// parameters): a text containing "[" and ending in "]" is a List, and the
// prefixes MAP(, STRUCT( and UNION( give Map, Struct and Union.

#include <cstdint>
#include <optional>
#include <string_view>

#include "binder/binder_context.h"
#include "catalog/compression_type.h"
#include "catalog/logical_type.h"

namespace ruvo::binder {

// A built-in type name; "Unknown type: {}" otherwise.
BindResult<LogicalType> parse_logical_type(std::string_view text);

// A column's type with what a list type's text says of its elements:
// "DOUBLE[]" is a List of Double, "FLOAT[3]" a List of Float holding 3. The
// element is Any (and the length 0) where the text names no scalar element
// type (a nested list, map, struct or union) or the type is no list; a
// length that is not a decimal number is none.
struct ColumnType {
  LogicalType type = LogicalType::Any;
  LogicalType element_type = LogicalType::Any;
  uint64_t array_length = 0;
  // The declared text of a STRUCT, MAP or UNION type, or of a list whose
  // elements are nested ("INT64[][]"), trimmed.
  std::string nested_type = {};
};
BindResult<ColumnType> parse_column_type(std::string_view text);

// No text gives Uncompressed; "Unknown compression type: {}" for a name
// that is no kind.
BindResult<CompressionType> parse_compression_type(std::optional<std::string_view> text);

// A built-in name, else a user type alias followed to a built-in name. A
// built-in name always wins over an alias of the same name. Takes the
// catalog lock itself: the caller must not hold it.
BindResult<LogicalType> resolve_type_name(const BinderContext& ctx, std::string_view text);
// resolve_type_name with the elements of a list type (parse_column_type).
BindResult<ColumnType> resolve_column_type(const BinderContext& ctx, std::string_view text);

}  // namespace ruvo::binder
