/*
 * Caches word and stem pairs in a hash table with linear probing. Lookup and insertion share one
 * probe, which ends only at a match or an empty slot, so insertion keeps the table at most half
 * full. Slots hold offsets into the text, so they stay right when the text reallocates.
 */
#include "fts/stem_memo.h"

#include <algorithm>
#include <functional>

namespace ruvo::fts {
namespace {

// Slots of a table before it first grows; it doubles when half full.
constexpr size_t kFirstSlots = 256;

}  // namespace

uint64_t StemMemo::hash_of(std::string_view word) {
  // The low bit set keeps 0 for the empty slot.
  return static_cast<uint64_t>(std::hash<std::string_view>{}(word)) | 1;
}

size_t StemMemo::probe(std::string_view word, uint64_t hash) const {
  // Masking replaces a modulo because the slot count is a power of two: 256, then doubled.
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return i;
    if (slot.hash == hash && std::string_view(text_).substr(slot.at, slot.word_bytes) == word) {
      return i;
    }
  }
}

std::optional<std::string_view> StemMemo::find(std::string_view word) const {
  // Before the first insertion there are no slots to probe.
  if (size_ == 0) return std::nullopt;
  const Slot& slot = slots_[probe(word, hash_of(word))];
  if (slot.hash == 0) return std::nullopt;
  return std::string_view(text_).substr(slot.at + slot.word_bytes, slot.stem_bytes);
}

std::string_view StemMemo::remember(std::string_view word, std::string_view stem) {
  // With 256 slots, the 129th word gives 258 > 256 and doubles the table. This comes before probe
  // because growing moves the slots.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const uint64_t hash = hash_of(word);
  Slot& slot = slots_[probe(word, hash)];
  slot = {hash, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(word.size()),
          static_cast<uint32_t>(stem.size())};
  text_.append(word);
  text_.append(stem);
  ++size_;
  // The view is taken after both appends, which may reallocate the text.
  return std::string_view(text_).substr(slot.at + slot.word_bytes, slot.stem_bytes);
}

void StemMemo::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  text_.clear();
  size_ = 0;
}

void StemMemo::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : 2 * old.size(), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    // Stored words are distinct, so a free slot is enough and no text is compared.
    size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace ruvo::fts
