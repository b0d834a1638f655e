/*
 * Stores and finds the children and rows of a radix tree node, and swaps the node for one of
 * another kind as its child count changes. Lookups and ordered walks switch on the kind and cast
 * to the matching class. Adding and removing children take the owning slot instead of the node,
 * because a rebuild puts a new node into that slot and frees the old one. A node pointer or child
 * slot pointer obtained earlier must therefore be fetched again after either call. The child count
 * is what tells used slots from leftover ones in the two small kinds, and gives the next free slot
 * in a Node48.
 */
#include "storage/index/art_node.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ruvo::storage {
namespace {

// Moves what every kind shares (prefix, rows, child count) into `to`.
void move_header(ArtNode& from, ArtNode& to) {
  to.mutable_prefix() = std::move(from.mutable_prefix());
  // Rows pass through add_row in order, so the first row stays first in the new node.
  from.move_rows_to(to);
}

}  // namespace

template <size_t N>
int ArtNodeSmall<N>::slot_of(uint8_t byte) const {
#if defined(__SSE2__)
  // All 16 key bytes are compared at once, including leftovers beyond the used slots. The mask
  // drops those: with 3 children it is 0b111, so a stale match in slot 5 is ignored.
  if constexpr (N == 16) {
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data()));
    const __m128i hit = _mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(byte)));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << child_count_) - 1);
    // __builtin_ctz is undefined for 0, so the empty mask is tested first.
    return mask == 0 ? -1 : __builtin_ctz(mask);
  }
#endif
  for (size_t i = 0; i < child_count_; ++i) {
    if (keys[i] == byte) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// The first slot of a Node4 or Node16 whose byte is above `after` (-1: any
// byte); the child count when there is none.
template <size_t N>
size_t first_above(const ArtNodeSmall<N>& node, int after) {
  const size_t count = node.child_count();
  if (after < 0) return 0;
#if defined(__SSE2__)
  if constexpr (N == 16) {
    // 255 + 1 would wrap to 0 as a byte, and every key would then count as above it.
    if (after >= 255) return count;
    // keys[i] > after exactly when max(keys[i], after + 1) == keys[i]
    // (unsigned bytes).
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(node.keys.data()));
    // SSE2 compares bytes for "greater" only as signed values, which would put 128 below 127; the
    // unsigned maximum avoids that.
    const __m128i bound = _mm_set1_epi8(static_cast<char>(after + 1));
    const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(all, bound), all);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(above)) & ((1u << count) - 1);
    return mask == 0 ? count : static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  size_t i = 0;
  while (i < count && node.keys[i] <= after) ++i;
  return i;
}

}  // namespace

void ArtChild::make_node() {
  // Nodes and empty slots are both left as they are.
  if (!is_row()) return;
  std::unique_ptr<ArtNode> leaf = ArtNode::make(ArtNodeKind::Node4);
  // The row must be read before the assignment below overwrites the word that holds it.
  leaf->add_row(row());
  *this = ArtChild(std::move(leaf));
}

template <size_t N>
bool ArtNodeSmall<N>::add(uint8_t byte, ArtChild& child) {
  // A full node returns before `child` is touched, so the caller still owns it and can add it to a
  // larger node.
  if (child_count_ >= N) return false;
  // With keys 10, 20, 30 and byte 25, `at` is 2: 30 moves to slot 3 and 25 takes slot 2. The byte
  // must not be present yet, since an equal one would get a second slot that slot_of does not
  // reach.
  const size_t at = first_above(*this, byte);
  // Runs from the top down so that each slot is moved out before it is written.
  for (size_t i = child_count_; i > at; --i) {
    keys[i] = keys[i - 1];
    children[i] = std::move(children[i - 1]);
  }
  keys[at] = byte;
  children[at] = std::move(child);
  ++child_count_;
  return true;
}

template <size_t N>
ArtChild ArtNodeSmall<N>::remove(uint8_t byte) {
  const int found = slot_of(byte);
  if (found < 0) return ArtChild();
  const auto at = static_cast<size_t>(found);
  ArtChild out = std::move(children[at]);
  for (size_t i = at + 1; i < child_count_; ++i) {
    keys[i - 1] = keys[i];
    children[i - 1] = std::move(children[i]);
  }
  // The key byte in the freed last slot stays behind; only the lowered count hides it.
  --child_count_;
  return out;
}

template class ArtNodeSmall<4>;
template class ArtNodeSmall<16>;

std::unique_ptr<ArtNode> ArtNode::make(ArtNodeKind kind, std::string prefix) {
  switch (kind) {
    case ArtNodeKind::Node4:
      return std::make_unique<ArtNode4>(std::move(prefix));
    case ArtNodeKind::Node16:
      return std::make_unique<ArtNode16>(std::move(prefix));
    case ArtNodeKind::Node48:
      return std::make_unique<ArtNode48>(std::move(prefix));
    case ArtNodeKind::Node256:
      return std::make_unique<ArtNode256>(std::move(prefix));
  }
  return nullptr;
}

// --- rows ---------------------------------------------------------------------

std::vector<uint64_t> ArtNode::rows() const {
  std::vector<uint64_t> out;
  out.reserve(row_count());
  for_each_row([&out](uint64_t r) { out.push_back(r); });
  return out;
}

// Duplicates are not checked for. has_further_rows_ must equal !further_rows_.empty() after every
// change, because for_each_row trusts the flag and would skip rows if it were stale.
void ArtNode::add_row(uint64_t row) {
  if (!has_first_row_) {
    has_first_row_ = true;
    first_row_ = row;
  } else {
    further_rows_.push_back(row);
    has_further_rows_ = true;
  }
}

bool ArtNode::remove_row(uint64_t row) {
  if (!has_first_row_) return false;
  if (first_row_ == row) {
    if (further_rows_.empty()) {
      has_first_row_ = false;
    } else {
      // Keeps insertion order: rows 7, 3, 9 without 7 become first row 3 and further row 9.
      first_row_ = further_rows_.front();
      further_rows_.erase(further_rows_.begin());
      has_further_rows_ = !further_rows_.empty();
    }
    return true;
  }
  auto it = std::find(further_rows_.begin(), further_rows_.end(), row);
  if (it == further_rows_.end()) return false;
  further_rows_.erase(it);
  has_further_rows_ = !further_rows_.empty();
  return true;
}

// Appends behind rows `to` already has. `to` must be another node, otherwise add_row would grow
// the vector being walked.
void ArtNode::move_rows_to(ArtNode& to) {
  for_each_row([&to](uint64_t r) { to.add_row(r); });
  has_first_row_ = false;
  has_further_rows_ = false;
  further_rows_.clear();
}

// --- children -------------------------------------------------------------------

ArtNode* ArtNode::find_child(uint8_t byte) const {
  const ArtChild* slot = child(byte);
  return slot != nullptr ? slot->node() : nullptr;
}

const ArtChild* ArtNode::child(uint8_t byte) const {
  // The cast is sound because child_slot itself changes nothing; it only hands out a mutable
  // pointer.
  return const_cast<ArtNode*>(this)->child_slot(byte);
}

// The result points into the node's own slot array. A later add or remove may shift another child
// into that place.
ArtChild* ArtNode::child_slot(uint8_t byte) {
  switch (kind_) {
    case ArtNodeKind::Node4: {
      auto& n = static_cast<ArtNode4&>(*this);
      const int i = n.slot_of(byte);
      return i < 0 ? nullptr : &n.children[i];
    }
    case ArtNodeKind::Node16: {
      auto& n = static_cast<ArtNode16&>(*this);
      const int i = n.slot_of(byte);
      return i < 0 ? nullptr : &n.children[i];
    }
    case ArtNodeKind::Node48: {
      auto& n = static_cast<ArtNode48&>(*this);
      const uint8_t slot = n.index[byte];
      return slot == ArtNode48::kNoSlot ? nullptr : &n.children[slot];
    }
    case ArtNodeKind::Node256: {
      auto& slot = static_cast<ArtNode256&>(*this).children[byte];
      return slot ? &slot : nullptr;
    }
  }
  return nullptr;
}

// Passing each returned byte back as `after` walks the children in order: for bytes 5 and 9, the
// calls with -1, 5 and 9 return 5, 9 and -1.
std::pair<int, const ArtChild*> ArtNode::next_child(int after) const {
  switch (kind_) {
    case ArtNodeKind::Node4: {
      const auto& n = static_cast<const ArtNode4&>(*this);
      const size_t i = first_above(n, after);
      if (i == child_count_) return {-1, nullptr};
      return {n.keys[i], &n.children[i]};
    }
    case ArtNodeKind::Node16: {
      const auto& n = static_cast<const ArtNode16&>(*this);
      const size_t i = first_above(n, after);
      if (i == child_count_) return {-1, nullptr};
      return {n.keys[i], &n.children[i]};
    }
    case ArtNodeKind::Node48: {
      const auto& n = static_cast<const ArtNode48&>(*this);
      // `b` is an int so that it can reach 256; with `after` at 255 the loop does not run.
      for (int b = after + 1; b < 256; ++b) {
        if (n.index[b] != ArtNode48::kNoSlot) return {b, &n.children[n.index[b]]};
      }
      return {-1, nullptr};
    }
    case ArtNodeKind::Node256: {
      const auto& n = static_cast<const ArtNode256&>(*this);
      for (int b = after + 1; b < 256; ++b) {
        if (n.children[b]) return {b, &n.children[b]};
      }
      return {-1, nullptr};
    }
  }
  return {-1, nullptr};
}

std::vector<std::pair<uint8_t, ArtChild>> ArtNode::take_children() {
  std::vector<std::pair<uint8_t, ArtChild>> out;
  out.reserve(child_count_);
  switch (kind_) {
    case ArtNodeKind::Node4: {
      auto& n = static_cast<ArtNode4&>(*this);
      for (size_t i = 0; i < child_count_; ++i)
        out.emplace_back(n.keys[i], std::move(n.children[i]));
      break;
    }
    case ArtNodeKind::Node16: {
      auto& n = static_cast<ArtNode16&>(*this);
      for (size_t i = 0; i < child_count_; ++i)
        out.emplace_back(n.keys[i], std::move(n.children[i]));
      break;
    }
    case ArtNodeKind::Node48: {
      auto& n = static_cast<ArtNode48&>(*this);
      for (size_t b = 0; b < 256; ++b) {
        if (n.index[b] == ArtNode48::kNoSlot) continue;
        out.emplace_back(static_cast<uint8_t>(b), std::move(n.children[n.index[b]]));
        // Lookups in a Node48 go by the index and not by the count, so an entry left here would
        // lead to an emptied slot.
        n.index[b] = ArtNode48::kNoSlot;
      }
      break;
    }
    case ArtNodeKind::Node256: {
      auto& n = static_cast<ArtNode256&>(*this);
      for (size_t b = 0; b < 256; ++b) {
        // Moving a child out zeroes its slot, which is already the mark for "no child" in a
        // Node256.
        if (n.children[b]) out.emplace_back(static_cast<uint8_t>(b), std::move(n.children[b]));
      }
      break;
    }
  }
  child_count_ = 0;
  return out;
}

namespace {

// Replaces the node in `owner` by an empty node of `kind` holding its
// prefix and rows, and re-adds its children to it in slot order.
void rebuild_as(ArtChild& owner, ArtNodeKind kind) {
  std::unique_ptr<ArtNode> next = ArtNode::make(kind);
  move_header(*owner.node(), *next);
  auto children = owner.node()->take_children();
  // Frees the old node, so its prefix, rows and children must have been taken out by now.
  owner = ArtChild(std::move(next));
  // The target has room for all of them (at most 4 into 16, 16 into 48 or 48 into 256 when
  // growing), so these calls do not rebuild again.
  for (auto& [byte, child] : children) ArtNode::add_child(owner, byte, std::move(child));
}

}  // namespace

// `owner` must hold a node: for a lone row or an empty slot node() is null, so a lone row needs
// make_node first.
void ArtNode::add_child(ArtChild& owner, uint8_t byte, ArtChild child) {
  ArtNode& node = *owner.node();
  switch (node.kind_) {
    case ArtNodeKind::Node4:
      if (static_cast<ArtNode4&>(node).add(byte, child)) return;
      rebuild_as(owner, ArtNodeKind::Node16);
      break;
    case ArtNodeKind::Node16:
      if (static_cast<ArtNode16&>(node).add(byte, child)) return;
      rebuild_as(owner, ArtNodeKind::Node48);
      break;
    case ArtNodeKind::Node48: {
      auto& n = static_cast<ArtNode48&>(node);
      if (n.child_count_ < ArtNode48::kCapacity) {
        // Slots 0..count-1 are filled, so the count is the next free slot. It is at most 47 here
        // and cannot collide with kNoSlot.
        n.index[byte] = static_cast<uint8_t>(n.child_count_);
        n.children[n.child_count_++] = std::move(child);
        return;
      }
      rebuild_as(owner, ArtNodeKind::Node256);
      break;
    }
    case ArtNodeKind::Node256: {
      auto& slot = static_cast<ArtNode256&>(node).children[byte];
      // When the slot is taken, the new child is destroyed on return.
      if (!slot) {
        slot = std::move(child);
        ++node.child_count_;
      }
      return;
    }
  }
  // `node` is gone after the rebuild, so the add starts over from `owner`. The next kind has room,
  // so this goes one level deep.
  add_child(owner, byte, std::move(child));
}

ArtChild ArtNode::remove_child(ArtChild& owner, uint8_t byte) {
  ArtNode& node = *owner.node();
  ArtChild out;
  // The switch only records the wish to shrink, because a rebuild inside it would free the node
  // still in use.
  std::optional<ArtNodeKind> shrink_to;
  switch (node.kind_) {
    case ArtNodeKind::Node4:
      out = static_cast<ArtNode4&>(node).remove(byte);
      break;
    case ArtNodeKind::Node16:
      out = static_cast<ArtNode16&>(node).remove(byte);
      if (node.child_count_ <= kArtShrink16To4) shrink_to = ArtNodeKind::Node4;
      break;
    case ArtNodeKind::Node48: {
      auto& n = static_cast<ArtNode48&>(node);
      const uint8_t slot = n.index[byte];
      if (slot == ArtNode48::kNoSlot) return ArtChild();
      out = std::move(n.children[slot]);
      n.index[byte] = ArtNode48::kNoSlot;
      // Keep the slots 0..count-1 filled: the last slot moves into the gap.
      const uint8_t last = static_cast<uint8_t>(n.child_count_ - 1);
      // With 5 children and slot 1 removed, the child in slot 4 moves to slot 1 and the index
      // entry 4 becomes 1. The removed byte's entry is already cleared, so one entry at most
      // matches.
      if (slot != last) {
        n.children[slot] = std::move(n.children[last]);
        for (auto& entry : n.index) {
          if (entry == last) {
            entry = slot;
            break;
          }
        }
      }
      --n.child_count_;
      // Growing happens at the 17th child but shrinking only at 12, so adding and removing around
      // one size does not rebuild the node each time.
      if (n.child_count_ <= kArtShrink48To16) shrink_to = ArtNodeKind::Node16;
      break;
    }
    case ArtNodeKind::Node256: {
      auto& slot = static_cast<ArtNode256&>(node).children[byte];
      if (!slot) return ArtChild();
      out = std::move(slot);
      --node.child_count_;
      if (node.child_count_ <= kArtShrink256To48) shrink_to = ArtNodeKind::Node48;
      break;
    }
  }
  // An absent byte leaves `out` empty and the node as it is, even when its count is already low
  // enough to shrink.
  if (out && shrink_to) rebuild_as(owner, *shrink_to);
  return out;
}

}  // namespace ruvo::storage
