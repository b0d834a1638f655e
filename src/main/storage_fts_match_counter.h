#pragma once

// The optimizer's source of full-text estimates over a database's indexes:
// for a query on one column of a full-text index, the smallest document
// frequency among the query's terms (as the column's analyzer cuts them),
// at most the index's document count; the document count itself for a
// query without terms. It only bounds the documents holding every term.
//
// Only indexes the catalog knows are opened, read-only, from
// "<database dir>/fts/<name>"; a name that is not one plain path component
// never reaches the file system. Every failure (an in-memory database, an
// unknown or unsafe name, an index that cannot be opened, a column that is
// not a text field of the index) gives no answer and fails no statement.
// An index opened here stays registered with the table store for the
// full-text scan and the commit maintenance to share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/file_io.h"
#include "catalog/shared_catalog.h"
#include "optimizer/fts_match_counter.h"
#include "storage/table/storage_manager.h"

namespace ruvo::main {

class StorageFtsMatchCounter final : public optimizer::FtsMatchCounter {
 public:
  StorageFtsMatchCounter(std::shared_ptr<storage::StorageManager> storage,
                         std::shared_ptr<SharedCatalog> catalog, std::shared_ptr<FileIo> io)
      : storage_(std::move(storage)), catalog_(std::move(catalog)), io_(std::move(io)) {}

  std::optional<uint64_t> count(std::string_view index_name, std::string_view column_name,
                                std::string_view query_string) const override;

 private:
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<SharedCatalog> catalog_;
  std::shared_ptr<FileIo> io_;
};

}  // namespace ruvo::main
