/*
 * Builds adjacency lists over a table's first `edges_` edges on first request, then serves them
 * again per table and direction.
 */
#include "processor/operator/join/prefix_lists.h"

namespace ruvo::processor {

const storage::Adjacency* PrefixLists::lists(const storage::RelTable& table, bool forward) {
  if (table.laid_out(forward)) return nullptr;
  // Held through the build, so concurrent callers never lay out one key twice.
  std::lock_guard lock(mutex_);
  const auto key = std::make_tuple(table.table_id(), forward);
  if (const auto found = lists_.find(key); found != lists_.end()) return found->second.get();
  std::optional<storage::EdgeEnds> ends = table.stored_ends_before(edges_);
  // Nothing is stored here, so the next call asks the table again.
  if (!ends) return nullptr;
  auto lists = std::make_unique<storage::Adjacency>();
  if (forward) {
    lists->build(*ends, &storage::EdgeEndpoints::src, &storage::EdgeEndpoints::dst);
  } else {
    lists->build(*ends, &storage::EdgeEndpoints::dst, &storage::EdgeEndpoints::src);
  }
  return lists_.emplace(key, std::move(lists)).first->second.get();
}

}  // namespace ruvo::processor
