#pragma once

// The catalog file: catalog.json in the database directory, the only file
// that holds the schema. load_catalog reads it once when the database opens;
// save_catalog rewrites it whole after every successful DDL or utility
// statement.
//
// Every file call goes through a FileIo. A save is atomic and durable: the document goes to a new
// temporary file with a unique name in the same directory, which is written, flushed to disk and
// renamed over catalog.json, and the directory is then flushed. A failed save leaves the previous
// catalog.json as it was (and removes its temporary file). Saves to one directory are serialised
// within the process, also between two databases opened on that directory.
//
// The file is the catalog's document with one more last member, "checksum": the CRC-32 of the
// document without it, as 8 lowercase hex digits (catalog_file_text). A load checks it and refuses
// a file whose content does not match ("catalog {path} is damaged: its checksum does not match
// its content"); a file without the member (written before the checksum) is read unchecked.

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"
#include "catalog/catalog.h"
#include "catalog/catalog_error.h"
#include "catalog/shared_catalog.h"

namespace ruvo {

inline constexpr std::string_view kCatalogFileName = "catalog.json";
// Temporary files of a save are named this plus a unique suffix.
inline constexpr std::string_view kCatalogTempPrefix = "catalog.json.tmp.";
inline constexpr std::string_view kInMemoryDatabasePath = ":memory:";

// The path of catalog.json for a database path.
std::string catalog_file_path(std::string_view database_path);

// The content of catalog.json for a catalog: its document with the checksum member.
std::string catalog_file_text(const Catalog& catalog);

// Saves the catalog of `database_path`; nothing for ":memory:". Takes the
// catalog lock for the whole save. Errors (CatalogError::Kind::PersistFailed,
// whose text is "Failed to persist catalog: invalid operation: " followed by
// the message): "catalog serialization failed: {}",
// "failed to write catalog to {temporary path}: {os error}", "failed to
// rename catalog to {catalog path}: {os error}" or "failed to sync directory
// {directory}: {os error}". A refused save leaves the catalog in memory as it
// was; the next successful save writes it.
Result<void, CatalogError> save_catalog(std::string_view database_path, SharedCatalog& catalog,
                                        FileIo& io = *local_file_io());
// The same for a caller that already holds the catalog lock.
Result<void, CatalogError> save_catalog_locked(std::string_view database_path,
                                               const Catalog& catalog,
                                               FileIo& io = *local_file_io());

// Reads the catalog of `database_path`. No catalog.json (and ":memory:")
// gives a new empty catalog; any other failure fails with LoadFailed ("Failed
// to load persisted catalog: invalid operation: " followed by the message):
// "failed to read catalog from {path}: {os error}", "catalog {path} is
// damaged: its checksum does not match its content", "catalog deserialization
// failed: {reader's text} at line {} column {} in {path}" or "inconsistent catalog in
// {path}: {reason}"
// (see Catalog::check_consistency). A catalog read is used unchanged.
// Temporary files of saves that a crash interrupted are removed first.
Result<Catalog, CatalogError> load_catalog(std::string_view database_path,
                                           FileIo& io = *local_file_io());

}  // namespace ruvo
