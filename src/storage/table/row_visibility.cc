/*
 * Answers for one row whether a reader sees it: row_visible turns the position into a chunk and an
 * offset, then asks recorded_by_committed about the deletes and, when those do not hide the row,
 * about the inserts. The helper's `named` output tells a row nobody recorded from one recorded
 * only by transactions the reader does not count.
 */
#include "storage/table/row_visibility.h"

#include <algorithm>

namespace ruvo::storage {

namespace {

// Whether some transaction of `records` that the reader counts as committed
// recorded `offset`; `named` tells whether any transaction recorded it.
bool recorded_by_committed(const VersionRecords& records, uint32_t offset, uint64_t read_version,
                           const CommitSnapshot& snapshot, bool& named) {
  for (const auto& [txn, offsets] : records) {
    if (std::ranges::find(offsets, offset) == offsets.end()) continue;
    named = true;
    auto committed = snapshot.find(txn);
    if (committed != snapshot.end() && committed->second <= read_version) return true;
  }
  return false;
}

}  // namespace

bool row_visible(const NodeGroup& group, uint64_t position, uint64_t read_version,
                 const CommitSnapshot& snapshot) {
  if (!group.has_version_chunks()) return true;
  // With 1000 rows per chunk, position 2500 is offset 500 of chunk 2.
  const uint64_t chunk = position / group.rows_per_version_chunk();
  if (chunk >= group.version_chunks().size()) return true;
  const VersionChunk& records = group.version_chunks()[chunk];
  const auto offset = static_cast<uint32_t>(position % group.rows_per_version_chunk());
  bool named = false;
  const bool deleted = records.with_deleted([&](const VersionRecords& deletes) {
    return recorded_by_committed(deletes, offset, read_version, snapshot, named);
  });
  if (deleted) return false;
  // Without the reset, an uncommitted delete would leave `named` set, and a row with no insert
  // record would be hidden.
  named = false;
  const bool inserted = records.with_inserted([&](const VersionRecords& inserts) {
    return recorded_by_committed(inserts, offset, read_version, snapshot, named);
  });
  return inserted || !named;
}

}  // namespace ruvo::storage
