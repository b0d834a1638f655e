/*
 * Condenses the catalog into lookup tables keyed by table and column, in one pass over its entries
 * and one over its full-text indexes. The name check beside it guards index names that come from a
 * query.
 */
#include "optimizer/catalog_facts.h"

namespace ruvo::optimizer {

CatalogFacts CatalogFacts::of(const Catalog& catalog) {
  CatalogFacts facts;
  for (const auto& [id, entry] : catalog.entries) {
    if (const auto* index = entry.as<VectorIndexEntry>()) {
      facts.vector_columns.emplace(index->table_name, index->column_name);
      continue;
    }
    const auto* node = entry.as<NodeTableEntry>();
    // Only ART keys serve ranges; the bounds check keeps the column access below inside the
    // vector.
    if (node == nullptr || node->index_type != IndexType::Art ||
        node->primary_key_column >= node->columns.size()) {
      continue;
    }
    const CatalogColumn& key = node->columns[node->primary_key_column];
    facts.range_keys.emplace(node->table_id, key.name);
    facts.range_key_types.emplace(node->table_id, key.logical_type);
  }
  for (const FtsIndexEntry& index : catalog.list_fts_indexes()) {
    facts.fts_indexes.insert(index.name);
  }
  return facts;
}

bool is_safe_index_name(std::string_view name) {
  // The last test refuses drive prefixes such as "C:x", which hold no slash.
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && !(name.size() >= 2 && name[1] == ':');
}

}  // namespace ruvo::optimizer
