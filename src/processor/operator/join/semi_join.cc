/*
 * Filters probe rows by whether their key occurs on the build side. Both joins settle the cases of
 * a side without chunks first, then share filter_probe, which indexes the build keys, collects the
 * matching or unmatched probe positions and gathers them into one chunk.
 */
#include "processor/operator/join/semi_join.h"

#include "processor/operator/join/row_key_index.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

const std::vector<size_t>& or_first(const std::vector<size_t>& columns) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<size_t> kFirst{0};
  return columns.empty() ? kFirst : columns;
}

ChunksResult filter_probe(const PreparedJoin& p, bool keep_matches) {
  const RowKeyIndex set(p.build_chunks, or_first(p.build_key_columns));
  const std::vector<size_t>& probe_keys = or_first(p.probe_key_columns);
  std::vector<uint64_t> positions;
  uint64_t offset = 0;
  for (const DataChunk& chunk : p.probe_chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      const std::optional<RowKey> key = row_key(chunk, probe_keys, row);
      // The key test comes first, so a row with a null key cell is dropped in either mode.
      if (key && (set.find(*key) != nullptr) == keep_matches) positions.push_back(offset + row);
    }
    offset += chunk.num_rows();
  }
  if (positions.empty()) return std::vector<DataChunk>{};
  auto gathered = gather_rows(p.probe_chunks, positions, p.probe_chunks[0].field_names());
  if (!gathered) return make_unexpected(ExecutionError::other(gathered.error()));
  std::vector<DataChunk> out;
  out.push_back(std::move(*gathered));
  // Without columns the row count must be given explicitly.
  if (out[0].num_columns() == 0) out[0] = DataChunk({}, {}, positions.size());
  return out;
}

}  // namespace

ChunksResult semi_join(const PreparedJoin& p) {
  if (p.build_chunks.empty() || p.probe_chunks.empty()) return std::vector<DataChunk>{};
  return filter_probe(p, true);
}

ChunksResult anti_join(const PreparedJoin& p) {
  if (p.probe_chunks.empty()) return std::vector<DataChunk>{};
  // Tests for chunks, not rows: a build side of one empty chunk goes through filter_probe, which
  // drops null keys.
  if (p.build_chunks.empty()) return p.probe_chunks;
  return filter_probe(p, false);
}

}  // namespace ruvo::processor
