#pragma once

// Names and paths of the storage engine's files in the database directory.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

// "vi_{id}": a vector index's page file name and its registration name.
std::string vector_index_file_name(uint64_t index_id);
// "{directory}/{name}.idx".
std::string vector_index_path(const std::string& directory, const std::string& file_name);

// "{directory}/{index_name}.art": the page file of an index named by its
// user. The name must stay a single file name inside the directory: empty
// names and names holding '/' or NUL are refused with the Index error
// "invalid index name '{}': an index file name cannot be empty or contain '/' or NUL".
Result<std::string, StorageError> index_file_path(const std::string& directory,
                                                  const std::string& index_name);

}  // namespace ruvo::storage
