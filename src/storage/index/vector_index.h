#pragma once
// VectorIndex: the storage side of one vector index: its HNSW graph over the
// rows of one column of a node table, held in memory only and rebuilt from
// the table (StorageManager::populate_vector_index).

#include <cstdint>
#include <string>

#include "vector/hnsw.h"

namespace ruvo::storage {

struct VectorIndex {
  HnswIndex hnsw;
  std::string name;
  std::string table_name;
  std::string column_name;
  // "vi_{index_id}": the buffer manager's name of the file "{file_name}.idx".
  std::string file_name;
  uint64_t index_id = 0;
  uint32_t dimensions = 0;
  // Set before every change of the graph.
  bool modified = false;
};

}  // namespace ruvo::storage
