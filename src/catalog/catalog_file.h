#pragma once

// The catalog file: catalog.json in the database directory, the only file
// that holds the schema. load_catalog reads it once when the database opens;
// save_catalog rewrites it whole after every successful DDL or utility
// statement.
//
// A save is atomic and durable: the document goes to a new temporary file
// with a unique name in the same directory, which is written, flushed to
// disk and renamed over catalog.json, and the directory is then flushed. A
// failed save leaves the previous catalog.json as it was (and removes its
// temporary file). Saves to one directory are serialised within the process,
// also between two databases opened on that directory.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "catalog/catalog_record.h"
#include "catalog/shared_catalog.h"
#include "common/result.h"

namespace ruvo {

inline constexpr std::string_view kCatalogFileName = "catalog.json";
// Temporary files of a save are named this plus a unique suffix.
inline constexpr std::string_view kCatalogTempPrefix = "catalog.json.tmp.";
inline constexpr std::string_view kInMemoryDatabasePath = ":memory:";

// The file-system calls of a save. Each returns what the system call returns
// and sets errno on failure; a test replaces one to make a save fail at that
// step.
class CatalogFileOps {
 public:
  virtual ~CatalogFileOps() = default;
  // Opens `path` for writing, creating it; fails when it exists.
  virtual int create_exclusive(const std::string& path);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int sync(int fd);
  virtual int close(int fd);
  virtual int rename(const std::string& from, const std::string& to);
  virtual int unlink(const std::string& path);
  virtual int sync_directory(const std::string& dir);

  // The real calls.
  static CatalogFileOps& system();
};

// The path of catalog.json for a database path.
std::string catalog_file_path(std::string_view database_path);

// Saves the catalog of `database_path`; nothing for ":memory:". Takes the
// catalog lock for the whole save. Errors: "Failed to persist catalog:
// invalid operation: " followed by "catalog serialization failed: {}",
// "failed to write catalog to {temporary path}: {os error}", "failed to
// rename catalog to {catalog path}: {os error}" or "failed to sync directory
// {directory}: {os error}". A refused save leaves the catalog in memory as it
// was; the next successful save writes it.
Result<void, std::string> save_catalog(std::string_view database_path, SharedCatalog& catalog,
                                       CatalogFileOps& ops = CatalogFileOps::system());
// The same for a caller that already holds the catalog lock.
Result<void, std::string> save_catalog_locked(std::string_view database_path,
                                              const Catalog& catalog,
                                              CatalogFileOps& ops = CatalogFileOps::system());

// Reads the catalog of `database_path`. No catalog.json (and ":memory:")
// gives a new empty catalog; any other failure fails with "Failed to load
// persisted catalog: invalid operation: " followed by "failed to read catalog
// from {path}: {os error}" or "catalog deserialization failed: {reader's
// text} at line {} column {}". A catalog read is used unchanged.
Result<Catalog, std::string> load_catalog(std::string_view database_path);

}  // namespace ruvo
