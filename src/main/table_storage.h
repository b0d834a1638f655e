#pragma once

// The table store's side of the table and index statements. The binder has
// already entered a new table, index or vector index in the catalog (and
// removed a dropped table's entry); these operations create, change or
// remove what the store holds for it and tidy the catalog around it.
//
// A table made here takes the id of its catalog entry, as the tables
// restored at open do, so plans bound against the catalog find it before
// and after a reopen. Each operation either succeeds or leaves the store as
// it found it; the catalog side is the caller's to put back.
//
// Derived names: the sequence of a SERIAL column "{table}_{column}_serial"
// (start 0, increment 1, minimum 0, maximum the largest Int64, no cycle)
// and the primary-key index of a node table "{table}_pk_idx", which the
// table's catalog entry names as its ART index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_column.h"
#include "catalog/serial_sequence.h"
#include "main/engine_error.h"
#include "storage/table/table_column.h"
#include "vector/distance.h"

namespace ruvo::main {

class Database;

// The storage column definitions of catalog columns, in order: name,
// key flag, compression and type; the default value stays behind.
std::vector<storage::TableColumn> storage_column_defs(const std::vector<CatalogColumn>& columns);

// The distance of a vector-index metric word, matched in lower case:
// cosine, euclidean, l2, dot; none for any other word.
std::optional<DistanceMetric> distance_metric_of(std::string_view lower_case_metric);

std::string primary_key_index_name(std::string_view table);

// Creates the node table `table_id` in the store with its SERIAL sequences
// (a sequence of that name that exists already is kept) and the ART index
// over its first key column. Error: "Failed to create ART PK index for
// table '{}': {}", with the table taken out of the store again.
EngineResult<void> create_node_table_storage(Database& db, uint64_t table_id,
                                             const std::string& name,
                                             const std::vector<CatalogColumn>& columns);
void create_rel_table_storage(Database& db, uint64_t table_id, const std::string& name,
                              uint64_t src_table_id, uint64_t dst_table_id,
                              const std::vector<CatalogColumn>& columns);

// The SERIAL sequences of the store's node table `name`, removed from the
// catalog (the caller holds its lock); entries of those names that are no
// sequences stay.
void drop_serial_sequences(Database& db, Catalog& catalog, std::string_view name);
// The renames that keep the SERIAL sequences of the catalog table `table`
// named after it when it becomes `new_table` and, when `old_column` is not
// empty, its column `old_column` becomes `new_column`: (old name, new name)
// of each sequence of a SERIAL column that exists. Fails with "Sequence '{}'
// already exists" when a new name is taken by another entry.
EngineResult<std::vector<std::pair<std::string, std::string>>> serial_sequence_renames(
    const Catalog& catalog, std::string_view table, std::string_view new_table,
    std::string_view old_column = {}, std::string_view new_column = {});
// Carries renames of serial_sequence_renames out (the caller holds the lock).
void rename_sequences(Catalog& catalog,
                      const std::vector<std::pair<std::string, std::string>>& renames);
// Removes the node table and the relationship table named `name` from the
// store and deletes their files.
void drop_table_storage(Database& db, std::string_view name);

// Vector and full-text indexes by name.
struct TableIndexes {
  std::vector<std::string> vector;
  std::vector<std::string> fts;
};
// Removes the vector and full-text indexes over the table `table` from the
// catalog (the caller holds its lock); returns their names.
TableIndexes drop_table_indexes(Catalog& catalog, std::string_view table);
// Removes what the store keeps of the indexes: a vector index's graph, a
// full-text index's opened handle and its directory with every file in it.
void drop_index_storage(Database& db, const TableIndexes& indexes);

}  // namespace ruvo::main
