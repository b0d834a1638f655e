#pragma once

// Reciprocal-rank fusion: several ranked lists become one list ordered by a
// fused score that depends only on the positions at which an id occurs. The
// item at position p (from 0) of a list contributes 1 / (k + p + 1), or
// weight / (k + p + 1) in the weighted form; an id's contributions add up in
// list order and, within a list, in position order (an id repeated within a
// list receives each of its contributions). Each distinct id comes back once,
// with the item of its first occurrence.
//
// Order of the result: descending fused score; equal scores keep the order in
// which their ids were first met; a NaN score (only the weighted form can
// produce one, from a NaN or infinite weight) comes after every number.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "search/ranked_item.h"
#include "vector/id_map.h"

namespace ruvo {

inline constexpr size_t kAllFused = std::numeric_limits<size_t>::max();

namespace rrf_internal {

// Best first: the larger score, NaN after every number. A strict weak order
// for every input, so the sorts below stay well defined.
inline bool scores_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

// Fuses `list_count` lists; `list(i)` gives the span of list i and
// `contribution(i, p)` the contribution of its position p. Keeps the first
// `limit` entries of the ordered result.
template <typename Item, typename ListAt, typename Contribution>
std::vector<Fused<Item>> fuse(size_t list_count, ListAt&& list, Contribution&& contribution,
                              size_t limit) {
  size_t total = 0;
  for (size_t i = 0; i < list_count; ++i) total += list(i).size();
  // Entries in first-seen order; `slots` finds an id's entry.
  std::vector<Fused<Item>> fused;
  fused.reserve(total);
  IdSlotMap slots;
  for (size_t i = 0; i < list_count; ++i) {
    const auto items = list(i);
    for (size_t p = 0; p < items.size(); ++p) {
      const double c = contribution(i, p);
      const size_t slot = slots.find(items[p].id);
      if (slot == IdSlotMap::kNotFound) {
        slots.assign(items[p].id, fused.size());
        fused.push_back({items[p], 0.0 + c});
      } else {
        fused[slot].score += c;
      }
    }
  }
  // The sort is stable in first-seen order; a cut to the best `limit` may use
  // a partial sort with the slot as the tie-breaker, which orders the same.
  if (limit < fused.size()) {
    std::vector<std::pair<double, size_t>> order(fused.size());
    for (size_t s = 0; s < fused.size(); ++s) order[s] = {fused[s].score, s};
    const auto before = [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
      if (scores_before(a.first, b.first)) return true;
      if (scores_before(b.first, a.first)) return false;
      return a.second < b.second;
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(limit), order.end(),
                      before);
    std::vector<Fused<Item>> best;
    best.reserve(limit);
    for (size_t r = 0; r < limit; ++r) best.push_back(std::move(fused[order[r].second]));
    return best;
  }
  std::stable_sort(fused.begin(), fused.end(), [](const Fused<Item>& a, const Fused<Item>& b) {
    return scores_before(a.score, b.score);
  });
  return fused;
}

}  // namespace rrf_internal

// Plain fusion with constant `k`: position p contributes 1 / ((p + k) + 1).
// `limit` keeps only the best entries (all by default).
template <typename Item>
std::vector<Fused<Item>> rrf_fuse_lists(std::span<const std::vector<Item>> lists, double k,
                                        size_t limit = kAllFused) {
  return rrf_internal::fuse<Item>(
      lists.size(), [&](size_t i) { return std::span<const Item>(lists[i]); },
      [&](size_t, size_t p) { return 1.0 / ((static_cast<double>(p) + k) + 1.0); }, limit);
}

// A ranked list with the weight of its contributions.
template <typename Item>
struct WeightedList {
  std::vector<Item> items;
  double weight;
};

// Weighted fusion: position p of a list of weight w contributes
// w / ((p + 1) + k). A weight of 0 adds nothing but still enters its ids.
template <typename Item>
std::vector<Fused<Item>> weighted_rrf_fuse_lists(std::span<const WeightedList<Item>> lists,
                                                 double k, size_t limit = kAllFused) {
  return rrf_internal::fuse<Item>(
      lists.size(), [&](size_t i) { return std::span<const Item>(lists[i].items); },
      [&](size_t i, size_t p) { return lists[i].weight / ((static_cast<double>(p) + 1.0) + k); },
      limit);
}

}  // namespace ruvo
