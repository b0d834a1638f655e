/*
 * Turns written type and compression names into enum values, with the catalog's type aliases as a
 * fallback for types. parse_logical_type classifies a text by its shape or name, and
 * parse_column_type adds what that leaves out: the nested declaration, the element type and the
 * array length. resolve_column_type tries this first and takes the catalog lock only when it
 * fails, so an alias cannot replace a built-in name.
 */
#include "binder/type_names.h"

#include <algorithm>
#include <string>

#include "catalog/case_mapping.h"

namespace ruvo::binder {
namespace {

struct TypeName {
  std::string_view name;
  LogicalType type;
};

// Nested types, recognised by the opening of their written form.
constexpr TypeName kNestedPrefixes[] = {
    {"MAP(", LogicalType::Map},
    {"STRUCT(", LogicalType::Struct},
    {"UNION(", LogicalType::Union},
};

// The compression names in kind order.
constexpr std::string_view kCompressionNames[] = {
    "UNCOMPRESSED",       "CONSTANT",          "ONEVALUE", "BOOLEAN",
    "INTEGER_BITPACKING", "STRING_DICTIONARY", "FLOAT",    "LIST_DELTA",
};
// A name's position is used as the enum byte in parse_compression_type. This catches a missing
// entry but not a wrong order, which must be kept by hand.
static_assert(std::size(kCompressionNames) == kNumCompressionTypes);

Unexpected<BinderError> unknown_type(std::string_view text) {
  return bind_error("Unknown type: " + std::string(text));
}

// The result is a view into the argument and is valid only as long as the argument's characters
// are.
std::string_view ascii_trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

BindResult<LogicalType> parse_logical_type(std::string_view text) {
  // Matching uses the upper-case copy, while errors quote the text as it was written.
  const std::string upper = unicode_to_upper(text);
  // Lists are tested before the prefixes because MAP(INT64, STRING)[] also begins with "MAP(" but
  // is a list of maps.
  if (upper.find('[') != std::string::npos && !upper.empty() && upper.back() == ']') {
    return LogicalType::List;
  }
  for (const TypeName& prefix : kNestedPrefixes) {
    if (upper.starts_with(prefix.name)) return prefix.type;
  }
  if (const auto type = logical_type_of_written_name(upper)) return *type;
  return unknown_type(text);
}

BindResult<ColumnType> parse_column_type(std::string_view text) {
  RUVO_ASSIGN_OR_RETURN(const LogicalType type, parse_logical_type(text));
  ColumnType out{type};
  if (type == LogicalType::Struct || type == LogicalType::Map || type == LogicalType::Union) {
    // The declaration is taken from the original text, so field names keep their case.
    out.nested_type = std::string(ascii_trim(text));
  }
  if (type != LogicalType::List) return out;
  const std::string upper = unicode_to_upper(text);
  // The last bracket is the outermost one: INT64[3][] splits into the element INT64[3] and an
  // empty length. That element is a list itself and takes the nested branch below.
  const size_t open = upper.rfind('[');
  // For INT64[3] the size is 8 and the bracket is at 5, so this takes one character from index 6,
  // "3".
  const std::string_view length =
      ascii_trim(std::string_view(upper).substr(open + 1, upper.size() - open - 2));
  const BindResult<LogicalType> element =
      parse_logical_type(ascii_trim(std::string_view(upper).substr(0, open)));
  // An unrecognised element, as in FOO[3], still gives a List, only without an element type.
  if (!element.ok()) return out;
  if (*element == LogicalType::List || *element == LogicalType::Map ||
      *element == LogicalType::Struct || *element == LogicalType::Union) {
    // A list of nested values keeps its whole declared type.
    out.nested_type = std::string(ascii_trim(text));
    return out;
  }
  out.element_type = *element;
  // Eighteen digits fit in 64 bits, so stoull cannot go out of range; any other length text is not
  // stored.
  if (!length.empty() && length.size() <= 18 &&
      std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.array_length = std::stoull(std::string(length));
  }
  return out;
}

BindResult<CompressionType> parse_compression_type(std::optional<std::string_view> text) {
  if (!text.has_value()) return CompressionType::Uncompressed;
  const std::string upper = unicode_to_upper(*text);
  for (size_t i = 0; i < std::size(kCompressionNames); ++i) {
    if (upper == kCompressionNames[i]) return *compression_type_from_byte(static_cast<uint8_t>(i));
  }
  return bind_error("Unknown compression type: " + std::string(*text));
}

BindResult<LogicalType> resolve_type_name(const BinderContext& ctx, std::string_view text) {
  RUVO_ASSIGN_OR_RETURN(const ColumnType type, resolve_column_type(ctx, text));
  return type.type;
}

BindResult<ColumnType> resolve_column_type(const BinderContext& ctx, std::string_view text) {
  if (auto builtin = parse_column_type(text); builtin.ok()) return builtin;
  std::optional<std::string> resolved;
  {
    // The guard lives only in this block. The resolved name is a string of its own, so it can be
    // parsed after the lock is released.
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    resolved = guard->resolve_type_alias(text);
  }
  if (!resolved.has_value()) return unknown_type(text);
  // Chains such as cash to money have been followed by the catalog already, so the result only has
  // to be parsed as a built-in type.
  return parse_column_type(*resolved);
}

}  // namespace ruvo::binder
