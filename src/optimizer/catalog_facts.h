#pragma once

// CatalogFacts: what the rules may know of the catalog, taken once when the
// optimizer is built. A rule that needs a fact it is not given leaves the
// plan as it is.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalog/catalog.h"

namespace ruvo::optimizer {

struct CatalogFacts {
  // Node tables whose primary key carries a range (ART) index: table id to
  // the key column's name.
  std::unordered_map<uint64_t, std::string> range_keys;
  // The types of those key columns, where known.
  std::unordered_map<uint64_t, LogicalType> range_key_types;
  // The names of the full-text indexes.
  std::unordered_set<std::string> fts_indexes;
  // The columns a vector index covers, as (table name, column name).
  std::set<std::pair<std::string, std::string>> vector_columns;

  static CatalogFacts of(const Catalog& catalog);
};

// Whether a full-text index name may name a directory under the
// database's index folder: not empty, no "/", "\", ".." or NUL, and not an
// absolute path.
bool is_safe_index_name(std::string_view name);

}  // namespace ruvo::optimizer
