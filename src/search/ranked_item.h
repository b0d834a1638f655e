#pragma once

// The items that rank fusion works on. Fusion reads only an item's `id`; every
// other field travels with the item unchanged into the fused result.

#include <cstdint>
#include <string_view>

namespace ruvo {

// One entry of a ranked list of (id, score) pairs. The score is the one the
// list's producer gave; fusion never reads it.
struct RankedItem {
  uint64_t id;
  double score;
  friend bool operator==(const RankedItem&, const RankedItem&) = default;
};

// An entry of a ranked list tagged with the channel it came from.
struct ChannelItem {
  std::string_view channel;  // a static text: "vector" or "fts"
  uint64_t id;
  double score;
  friend bool operator==(const ChannelItem&, const ChannelItem&) = default;
};

// An item with its fused score.
template <typename Item>
struct Fused {
  Item item;
  double score;
  friend bool operator==(const Fused&, const Fused&) = default;
};

}  // namespace ruvo
