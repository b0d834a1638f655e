#pragma once

// CatalogColumn: one column of a node, relationship or foreign table as the
// catalog records it. A table owns its columns in declaration order; the
// position in that list is the column index.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/compression_type.h"
#include "catalog/logical_type.h"

namespace ruvo {

struct CatalogColumn {
  // As declared; matched exactly (case-sensitive) by the column operations,
  // except that adding a column refuses a name equal ignoring ASCII case.
  std::string name;
  LogicalType logical_type = LogicalType::Any;
  // True for a node table's declared primary key; false for relationship
  // table columns and columns added by ALTER TABLE.
  bool is_primary_key = false;
  CompressionType compression = CompressionType::Uncompressed;
  // An opaque byte list carried unchanged through load and save; no
  // statement sets it. Absent and empty are different.
  std::optional<std::vector<uint8_t>> default_value;
  // For a list column (logical_type List): the type of every element, and
  // for a fixed-size array its length. Any and 0 when not recorded (older
  // catalogs, nested lists): the elements are then taken as they come.
  LogicalType element_type = LogicalType::Any;
  uint64_t array_length = 0;
  // For a STRUCT, MAP or UNION column, or a list of such values or of
  // lists: its type as declared, with the element, field, key and value
  // types ("STRUCT(a INT64, b STRING)", "INT64[][]"); empty when not
  // recorded (older catalogs), the column then taking values as they come.
  std::string nested_type = {};

  friend bool operator==(const CatalogColumn&, const CatalogColumn&) = default;
};

// A column as ALTER TABLE ADD (or the binder, for a non-key column) makes it:
// not a key, Uncompressed, no default.
inline CatalogColumn make_catalog_column(std::string name, LogicalType type,
                                         bool is_primary_key = false) {
  return CatalogColumn{std::move(name), type, is_primary_key, CompressionType::Uncompressed,
                       std::nullopt};
}

}  // namespace ruvo
