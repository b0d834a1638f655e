#pragma once

// Hybrid fusion of one vector-search result list with one full-text result
// list by reciprocal-rank fusion at k = 60, the vector list first. Each fused
// id carries the channel of its first occurrence, so an id found by both
// searches is tagged "vector".

#include <cstddef>
#include <vector>

#include "search/ranked_item.h"
#include "search/rrf.h"

namespace ruvo {

inline constexpr double kHybridFusionK = 60.0;

std::vector<Fused<ChannelItem>> hybrid_fuse(const std::vector<RankedItem>& vector_results,
                                            const std::vector<RankedItem>& fts_results,
                                            size_t limit = kAllFused);

}  // namespace ruvo
