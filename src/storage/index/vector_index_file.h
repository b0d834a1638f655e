#pragma once
// The file of a vector index, "vi_{id}.idx" beside the table files: its
// HNSW graph as bytes behind a header of the magic "RUVOVEC1", the metric
// code, the declared dimensions, the length of the graph's bytes and their
// CRC-32.
//
// A checkpoint writes the graph of an index whose file does not hold a
// state of it yet, or lags by many rows (save_vector_indexes). An open
// reads every index back (open_vector_indexes) and never trusts it: the
// file must be whole (header, length, CRC, a graph from_bytes accepts) and
// is then checked row by row against the table. A row whose vector differs
// from the graph's is put again, a node without its row is taken out; a
// missing or damaged file, or one that differs in most rows, is replaced by
// a build from the table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "storage/index/vector_index.h"
#include "storage/table/storage_manager.h"

namespace ruvo::storage {

// The content of the file of `vi`.
std::vector<uint8_t> encode_vector_index_file(const VectorIndex& vi);
// The graph a file's content holds for `vi` (its metric and dimensions), or
// none when the content is not whole.
std::optional<HnswIndex> decode_vector_index_file(std::span<const uint8_t> bytes,
                                                  const VectorIndex& vi);

// The rows written to an index since its file was written after which the
// file is written again at a checkpoint.
uint64_t vector_file_lag(const VectorIndex& vi);

// Writes the files of the indexes that need it (see above). A file that
// cannot be written is left as it was: the open checks it against the
// table anyway.
void save_vector_indexes(StorageManager& manager, FileIo& io, const std::string& directory);
// Fills every vector index from its file, checked against its table, or
// from the table.
void open_vector_indexes(StorageManager& manager, FileIo& io, const std::string& directory);

}  // namespace ruvo::storage
