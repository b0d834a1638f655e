#include "storage/column/column_chunk.h"

#include <string>

#include "storage/storage_error.h"

namespace ruvo::storage {

Result<void, StorageError> ColumnChunk::set_value(size_t index, Value value) {
  if (index >= values_.size()) {
    return make_unexpected(
        StorageError::page("ColumnChunk index " + std::to_string(index) +
                           " out of bounds (len=" + std::to_string(values_.size()) + ")"));
  }
  zone_map_.update(value);
  keep_plain(value, index);
  values_[index] = std::move(value);
  return {};
}

}  // namespace ruvo::storage
