#pragma once
// Which rows of a node group a reader sees, from the group's row-version
// records: a reader has a read version and a snapshot of the committed
// transactions (transaction id -> commit version).
//
// A row is hidden when a transaction the snapshot holds at a version not
// above the read version deleted it, or when some transaction inserted it
// and the snapshot does not hold that transaction at such a version. A row
// no record names, and every row of a group without version records, is
// visible.

#include <cstdint>
#include <unordered_map>

#include "storage/table/node_group.h"

namespace ruvo::storage {

using CommitSnapshot = std::unordered_map<uint64_t, uint64_t>;

// `position` is the row's place in the group (table row minus start row).
bool row_visible(const NodeGroup& group, uint64_t position, uint64_t read_version,
                 const CommitSnapshot& snapshot);

}  // namespace ruvo::storage
