/*
 * Copies both result lists into channel-tagged items and hands them to the shared rank fusion as
 * two unweighted lists.
 */
#include "search/hybrid.h"

#include <string_view>

namespace ruvo {

namespace {

std::vector<ChannelItem> tagged(std::string_view channel, const std::vector<RankedItem>& items) {
  std::vector<ChannelItem> out;
  out.reserve(items.size());
  for (const RankedItem& item : items) out.push_back({channel, item.id, item.score});
  return out;
}

}  // namespace

std::vector<Fused<ChannelItem>> hybrid_fuse(const std::vector<RankedItem>& vector_results,
                                            const std::vector<RankedItem>& fts_results,
                                            size_t limit) {
  // With k = 60, an id at the front of both lists scores 1/61 + 1/61, about 0.0328.
  const std::vector<ChannelItem> lists[] = {tagged("vector", vector_results),
                                            tagged("fts", fts_results)};
  return rrf_fuse_lists<ChannelItem>(lists, kHybridFusionK, limit);
}

}  // namespace ruvo
