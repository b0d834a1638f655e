#pragma once
// TableColumn: a column definition as the storage tables keep it, copied from
// the catalog's column in declaration order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_column.h"
#include "catalog/compression_type.h"
#include "catalog/declared_type.h"
#include "catalog/logical_type.h"

namespace ruvo::storage {

struct TableColumn {
  std::string name;
  bool is_primary_key = false;
  // Carried with the column; the tables do not read it.
  CompressionType compression = CompressionType::Uncompressed;
  // The declared type; only UInt64 changes what an insert stores.
  LogicalType logical_type = LogicalType::Any;
  // A list column's element type and array length, as the catalog column's.
  LogicalType element_type = LogicalType::Any;
  uint64_t array_length = 0;
  // A nested column's declared type text, as the catalog column's.
  std::string nested_type = {};
  // nested_type read into its tree, once, when it reads (table_columns_of).
  std::shared_ptr<const DeclaredType> declared = {};
};

// Whether two column names are equal under ASCII case folding (A-Z = a-z,
// every other byte exact).
bool same_column_name(const std::string& a, const std::string& b);

// The store's definitions of catalog columns, in their order.
std::vector<TableColumn> table_columns_of(const std::vector<CatalogColumn>& columns);

}  // namespace ruvo::storage
