#include "binder/type_names.h"

#include <string>

#include "catalog/case_mapping.h"

namespace ruvo::binder {
namespace {

struct TypeName {
  std::string_view name;
  LogicalType type;
};

// The whole-text names, upper case.
constexpr TypeName kTypeNames[] = {
    {"BOOL", LogicalType::Bool},
    {"BOOLEAN", LogicalType::Bool},
    {"INT8", LogicalType::Int8},
    {"INT16", LogicalType::Int16},
    {"INT32", LogicalType::Int32},
    {"INT64", LogicalType::Int64},
    {"UINT8", LogicalType::UInt8},
    {"UINT16", LogicalType::UInt16},
    {"UINT32", LogicalType::UInt32},
    {"UINT64", LogicalType::UInt64},
    {"UINT128", LogicalType::UInt128},
    {"FLOAT", LogicalType::Float},
    {"DOUBLE", LogicalType::Double},
    {"STRING", LogicalType::String},
    {"BLOB", LogicalType::Blob},
    {"SERIAL", LogicalType::Serial},
    {"DATE", LogicalType::Date},
    {"TIME", LogicalType::Time},
    {"DTIME", LogicalType::Time},
    {"INTERVAL", LogicalType::Interval},
    {"TIMESTAMP", LogicalType::Timestamp},
    {"TIMESTAMP_SEC", LogicalType::TimestampSec},
    {"TIMESTAMP_MS", LogicalType::TimestampMs},
    {"TIMESTAMP_NS", LogicalType::TimestampNs},
    {"TIMESTAMP_TZ", LogicalType::TimestampTz},
    {"JSON", LogicalType::Json},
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
static_assert(std::size(kCompressionNames) == kNumCompressionTypes);

Unexpected<BinderError> unknown_type(std::string_view text) {
  return bind_error("Unknown type: " + std::string(text));
}

}  // namespace

BindResult<LogicalType> parse_logical_type(std::string_view text) {
  const std::string upper = unicode_to_upper(text);
  if (upper.find('[') != std::string::npos && !upper.empty() && upper.back() == ']') {
    return LogicalType::List;
  }
  for (const TypeName& prefix : kNestedPrefixes) {
    if (upper.starts_with(prefix.name)) return prefix.type;
  }
  for (const TypeName& name : kTypeNames) {
    if (upper == name.name) return name.type;
  }
  return unknown_type(text);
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
  if (auto builtin = parse_logical_type(text); builtin.ok()) return builtin;
  std::optional<std::string> resolved;
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    resolved = guard->resolve_type_alias(text);
  }
  if (!resolved.has_value()) return unknown_type(text);
  return parse_logical_type(*resolved);
}

}  // namespace ruvo::binder
