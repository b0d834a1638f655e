#pragma once

// Keeping full-text indexes in step with their tables at commit. After a
// write transaction's changes are applied, the commit hands the catalog's
// full-text index entries and the rows the transaction wrote to
// sync_fts_indexes, which re-indexes those rows (each once per index, with
// its final text; a row whose column is no String loses its document) and
// reloads each maintained index's reader. Its result never undoes or fails
// the commit: a failed index keeps its previous documents.
//
// The maintenance reads the tables through FtsTableSource, the narrow view
// of the table store it needs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "base/value.h"
#include "fts/index_handle.h"

namespace ruvo::fts {

// A full-text index as the catalog records it.
struct FtsIndexEntry {
  std::string name;
  std::string table_name;
  std::string column_name;
};

// A row the committing transaction wrote, listed once, in the order of the
// transaction's first write to it.
struct WrittenRow {
  uint64_t table_id = 0;
  uint64_t row = 0;
};

struct FtsTableColumns {
  uint64_t table_id = 0;
  std::vector<std::string> columns;  // names, in column order
};

class FtsTableSource {
 public:
  virtual ~FtsTableSource() = default;
  // The id and columns of the node table called `name`, or none.
  virtual std::optional<FtsTableColumns> node_table(std::string_view name) const = 0;
  // The stored value of a cell, or none when the row or column is out of
  // range.
  virtual std::optional<Value> cell(uint64_t table_id, uint64_t row, size_t column) const = 0;
};

// Where the indexes live: the database directory (none or ":memory:": no
// index directories), the file system and the open handles.
struct FtsSyncTarget {
  std::optional<std::string> db_dir;
  FileIo& io;
  FtsIndexMap& handles;
};

// Re-indexes the written rows in every index whose table they belong to and
// returns the number of row updates written. Indexes of other tables, of
// missing tables or columns, with an invalid name or without "meta.json" are
// skipped. Every index is processed even when one fails; the first failure
// is returned: "FTS: open index '{}': {}", "FTS: sync index '{}': {}" or
// "FTS: reload index '{}': {}".
Result<uint64_t, std::string> sync_fts_indexes(const FtsSyncTarget& target,
                                               const FtsTableSource& tables,
                                               std::span<const FtsIndexEntry> indexes,
                                               std::span<const WrittenRow> written);

}  // namespace ruvo::fts
