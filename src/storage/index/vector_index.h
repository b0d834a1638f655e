#pragma once
// VectorIndex: the storage side of one vector index: its HNSW graph over the
// rows of one column of a node table. It is built from the table
// (StorageManager::populate_vector_index), then follows the rows a
// transaction writes (StorageManager::sync_row_vectors), and is kept in its
// file "{file_name}.idx" beside the table files (vector_index_file.h).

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
  // Whether the file holds a former state of this graph (read at open or
  // written since the graph was last built), and how many rows changed
  // since: the file is written again once they are many.
  bool on_file = false;
  uint64_t unsaved_rows = 0;
};

}  // namespace ruvo::storage
