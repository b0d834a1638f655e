#pragma once

// Semi and anti join: the rows of the probe side (the right child) whose key
// equals, or equals none of, the keys of the build side (the left child), in
// probe order, each at most once, with the probe side's columns only. Keys
// compare by kind-exact value equality on every key pair (Int32 5 and Int64
// 5 differ here); a row with a null key cell is never output, except by an
// anti join whose build side returned no chunk, which passes every probe
// chunk through unchanged.

#include "processor/chunk_helpers.h"
#include "processor/operator/join/join_keys.h"

namespace ruvo::processor {

ChunksResult semi_join(const PreparedJoin& prepared);
ChunksResult anti_join(const PreparedJoin& prepared);

}  // namespace ruvo::processor
