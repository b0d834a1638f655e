#pragma once
// TableColumn: a column definition as the storage tables keep it, copied from
// the catalog's column in declaration order.

#include <string>

#include "catalog/compression_type.h"
#include "catalog/logical_type.h"

namespace ruvo::storage {

struct TableColumn {
  std::string name;
  bool is_primary_key = false;
  // Carried with the column; the tables do not read it.
  CompressionType compression = CompressionType::Uncompressed;
  // The declared type; only UInt64 changes what an insert stores.
  LogicalType logical_type = LogicalType::Any;
};

// Whether two column names are equal under ASCII case folding (A-Z = a-z,
// every other byte exact).
bool same_column_name(const std::string& a, const std::string& b);

}  // namespace ruvo::storage
