/*
 * Writes vector index graphs to files and, at open, brings each graph read back in line with its
 * table. A file is a fixed header followed by the graph's bytes, and decoding rejects it unless
 * the header agrees with both the index and those bytes. Opening compares an accepted graph with
 * the table's rows and applies the differences; without a usable graph, or with too many
 * differences, it builds from the rows instead. Saving skips graphs whose file is recent enough,
 * using the same count of unsaved rows that opening sets.
 */
#include "storage/index/vector_index_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/file_names.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {

namespace {

constexpr char kMagic[8] = {'R', 'U', 'V', 'O', 'V', 'E', 'C', '1'};
// The magic, then metric, dimensions, graph length and checksum as 8-byte words: 40 bytes in all.
constexpr size_t kVectorFileHeaderBytes = sizeof(kMagic) + 4 * sizeof(uint64_t);
// Repairs a small graph read back may need before a build is cheaper.
constexpr size_t kMinRepairsToBuild = 64;

// Lowest byte first on every host: 258 is written as 02 01 and six zero bytes.
void put_word(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t word_at(std::span<const uint8_t> bytes, size_t at) {
  uint64_t v = 0;
  // Each byte is widened before the shift, since shifting an int by 32 or more is undefined. The
  // caller must make sure that eight bytes follow `at`.
  for (int i = 0; i < 8; ++i) v |= uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

// What a table's rows say of a graph read back: the rows to put again and
// the nodes to take out.
struct Repairs {
  std::vector<std::pair<uint64_t, std::vector<double>>> put;
  std::vector<uint64_t> remove;
  size_t size() const { return put.size() + remove.size(); }
};

Repairs repairs_of(const HnswIndex& graph, const NodeTable& table, size_t column) {
  Repairs out;
  size_t matched = 0;
  std::vector<double> vector;
  table.for_each_value(column, [&](uint64_t row, const Value& value) {
    // Rows without a readable vector count neither as matched nor as put; a node the graph still
    // has for one is found in the second pass.
    if (value.is_null() || !value.read_f64_vec(vector)) return;
    if (graph.holds(row, vector)) {
      ++matched;
    } else {
      out.put.emplace_back(row, vector);
    }
  });
  // If the graph has rows 1, 2, 3 and the table has 1 unchanged, 2 changed and 3 deleted, one row
  // matches, 2 is put again and 3 is removed.
  if (matched == graph.size()) return out;
  // Nodes beyond the matched ones: those of rows put again are retired by
  // the put; the others have no vector in the table.
  graph.for_each_node([&](uint64_t row, std::span<const double>) {
    const StoredValue value = table.get_value(row, column);
    if (value == nullptr || value->is_null() || !value->read_f64_vec(vector)) {
      out.remove.push_back(row);
    }
  });
  return out;
}

}  // namespace

std::vector<uint8_t> encode_vector_index_file(const VectorIndex& vi) {
  const std::vector<uint8_t> graph = vi.hnsw.to_bytes();
  std::vector<uint8_t> out(kMagic, kMagic + sizeof(kMagic));
  out.reserve(kVectorFileHeaderBytes + graph.size());
  // The order of these words is the one decode_vector_index_file reads at offsets 8, 16, 24 and
  // 32.
  put_word(out, static_cast<uint64_t>(vi.hnsw.metric()));
  put_word(out, vi.dimensions);
  put_word(out, graph.size());
  put_word(out, wal_crc32(graph));
  out.insert(out.end(), graph.begin(), graph.end());
  return out;
}

std::optional<HnswIndex> decode_vector_index_file(std::span<const uint8_t> bytes,
                                                  const VectorIndex& vi) {
  // The size test comes first, as it keeps the magic comparison, the subspan and the word reads
  // within the bytes.
  if (bytes.size() < kVectorFileHeaderBytes ||
      std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
    return std::nullopt;
  }
  const size_t at = sizeof(kMagic);
  const std::span<const uint8_t> graph = bytes.subspan(kVectorFileHeaderBytes);
  // The length is compared before the checksum, so a cut-off file is rejected without summing it.
  if (word_at(bytes, at) != static_cast<uint64_t>(vi.hnsw.metric()) ||
      word_at(bytes, at + 8) != vi.dimensions || word_at(bytes, at + 16) != graph.size() ||
      word_at(bytes, at + 24) != wal_crc32(graph)) {
    return std::nullopt;
  }
  return HnswIndex::from_bytes(graph, vi.hnsw.metric());
}

uint64_t vector_file_lag(const VectorIndex& vi) {
  // The limit is 256 rows up to 8192 nodes and grows from there: 100000 nodes allow 3125. Each
  // save writes the whole graph, so larger graphs wait for more changes.
  return std::max<uint64_t>(256, vi.hnsw.size() / 32);
}

void save_vector_indexes(StorageManager& manager, FileIo& io, const std::string& directory) {
  for (uint64_t id : manager.vector_index_map().keys()) {
    std::vector<uint8_t> bytes;
    std::string path;
    uint64_t written_rows = 0;
    {
      auto index = manager.vector_index_map().get(id);
      if (!index) continue;
      const VectorIndex& vi = **index;
      // A graph with no file yet is written even when no rows are counted.
      if (vi.on_file && vi.unsaved_rows <= vector_file_lag(vi)) continue;
      bytes = encode_vector_index_file(vi);
      path = vector_index_path(directory, vi.file_name);
      // Taken together with the bytes, so that only rows in them are subtracted later: 300 now and
      // 320 after the write leave 20.
      written_rows = vi.unsaved_rows;
    }
    // A failed write leaves the counters alone, so a later save tries this index again.
    if (!replace_file(io, path, bytes).ok()) continue;
    auto index = manager.vector_index_map().get_mut(id);
    if (!index) continue;
    // Rows written meanwhile (a commit's rows follow after its checkpoint)
    // stay counted.
    (*index)->on_file = true;
    (*index)->unsaved_rows -= std::min(written_rows, (*index)->unsaved_rows);
  }
}

void open_vector_indexes(StorageManager& manager, FileIo& io, const std::string& directory) {
  for (uint64_t id : manager.vector_index_map().keys()) {
    std::string table_name;
    std::string column_name;
    std::optional<HnswIndex> graph;
    {
      auto index = manager.vector_index_map().get(id);
      if (!index) continue;
      const VectorIndex& vi = **index;
      table_name = vi.table_name;
      column_name = vi.column_name;
      auto content = read_whole_file(io, vector_index_path(directory, vi.file_name));
      // A missing, unreadable or rejected file leaves `graph` empty, which leads to a build below.
      if (content.ok() && content->has_value()) graph = decode_vector_index_file(**content, vi);
    }
    auto table = manager.node_table_by_name(table_name);
    if (!table) continue;
    std::optional<size_t> column;
    for (size_t c = 0; c < (*table)->columns().size() && !column; ++c) {
      if ((*table)->columns()[c].name == column_name) column = c;
    }
    if (!column) continue;
    std::optional<Repairs> repairs;
    if (graph) {
      repairs = repairs_of(*graph, **table, *column);
      // A file that differs in most rows costs more to repair than to build.
      if (repairs->size() > graph->size() / 2 + kMinRepairsToBuild) repairs.reset();
    }
    std::vector<std::pair<uint64_t, std::vector<double>>> vectors;
    // The vectors are collected before the index is fetched for writing, and only when a build
    // needs them.
    if (!repairs) vectors = row_vectors(**table, *column);
    auto index = manager.vector_index_map().get_mut(id);
    if (!index) continue;
    VectorIndex& vi = **index;
    if (!repairs) {
      fill_vector_index(vi, vectors);
      continue;
    }
    vi.hnsw = std::move(*graph);
    vi.modified = true;
    vi.on_file = true;
    // The file lacks these repairs, so they count as unsaved from the start.
    vi.unsaved_rows = repairs->size();
    for (uint64_t row : repairs->remove) vi.hnsw.remove(row);
    for (const auto& [row, vector] : repairs->put) vi.hnsw.put(vector, row);
  }
}

}  // namespace ruvo::storage
