/*
 * Builds index file paths from a directory, a name and a suffix that depends on the kind of index.
 */
#include "storage/file_names.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

std::string vector_index_file_name(uint64_t index_id) { return "vi_" + std::to_string(index_id); }

std::string vector_index_path(const std::string& directory, const std::string& file_name) {
  // An empty directory adds no slash: "vi_7" gives "vi_7.idx", not "/vi_7.idx" at the root.
  return (directory.empty() ? std::string() : directory + "/") + file_name + ".idx";
}

Result<std::string, StorageError> index_file_path(const std::string& directory,
                                                  const std::string& index_name) {
  // A NUL would cut the path short once it is passed on as a C string.
  if (index_name.empty() || index_name.find('/') != std::string::npos ||
      index_name.find('\0') != std::string::npos) {
    return make_unexpected(
        StorageError::index("invalid index name '" + index_name +
                            "': an index file name cannot be empty or contain '/' or NUL"));
  }
  return (directory.empty() ? std::string() : directory + "/") + index_name + ".art";
}

}  // namespace ruvo::storage
