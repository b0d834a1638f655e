#pragma once

// Type and compression names as DDL writes them. Names are matched after
// full Unicode upper-casing; refusals quote the text as written. Nested
// types are recognised by their outer form only (LogicalType carries no
// parameters): a text containing "[" and ending in "]" is a List, and the
// prefixes MAP(, STRUCT( and UNION( give Map, Struct and Union.

#include <optional>
#include <string_view>

#include "binder/binder_context.h"
#include "catalog/compression_type.h"
#include "catalog/logical_type.h"

namespace ruvo::binder {

// A built-in type name; "Unknown type: {}" otherwise.
BindResult<LogicalType> parse_logical_type(std::string_view text);

// No text gives Uncompressed; "Unknown compression type: {}" for a name
// that is no kind.
BindResult<CompressionType> parse_compression_type(std::optional<std::string_view> text);

// A built-in name, else a user type alias followed to a built-in name. A
// built-in name always wins over an alias of the same name. Takes the
// catalog lock itself: the caller must not hold it.
BindResult<LogicalType> resolve_type_name(const BinderContext& ctx, std::string_view text);

}  // namespace ruvo::binder
