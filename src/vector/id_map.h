#pragma once

// IdSlotMap: a flat hash map from 64-bit ids to slot numbers, with open
// addressing and linear probing. One probe usually touches one cache line,
// which matters for graph walks that look up thousands of ids per query.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ruvo {

class IdSlotMap {
 public:
  static constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

  size_t size() const { return size_ + (has_max_id_ ? 1 : 0); }

  // The slot of `id`, or kNotFound.
  size_t find(uint64_t id) const {
    if (id == kEmpty) return has_max_id_ ? max_id_slot_ : kNotFound;
    if (entries_.empty()) return kNotFound;
    const size_t mask = entries_.size() - 1;
    for (size_t i = home(id);; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.id == id) return e.slot;
      if (e.id == kEmpty) return kNotFound;
    }
  }

  // Sets the slot of `id`, adding the id when it is new.
  void assign(uint64_t id, size_t slot) {
    if (id == kEmpty) {
      has_max_id_ = true;
      max_id_slot_ = slot;
      return;
    }
    if ((size_ + 1) * 2 > entries_.size()) grow();
    place(id, slot);
  }

  // Removes every id, keeping the table's capacity.
  void clear() {
    for (Entry& e : entries_) e.id = kEmpty;
    size_ = 0;
    has_max_id_ = false;
  }

 private:
  // The largest id marks empty entries; it is kept beside the table.
  static constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();

  struct Entry {
    uint64_t id = kEmpty;
    size_t slot = 0;
  };

  size_t home(uint64_t id) const {
    // Fibonacci hashing spreads consecutive row numbers over the table.
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void place(uint64_t id, size_t slot) {
    const size_t mask = entries_.size() - 1;
    for (size_t i = home(id);; i = (i + 1) & mask) {
      Entry& e = entries_[i];
      if (e.id == id) {
        e.slot = slot;
        return;
      }
      if (e.id == kEmpty) {
        e = {id, slot};
        ++size_;
        return;
      }
    }
  }

  void grow() {
    std::vector<Entry> old = std::move(entries_);
    const size_t capacity = old.empty() ? 16 : old.size() * 2;
    entries_.assign(capacity, Entry{});
    shift_ = 64 - std::countr_zero(capacity);
    size_ = 0;
    for (const Entry& e : old) {
      if (e.id != kEmpty) place(e.id, e.slot);
    }
  }

  std::vector<Entry> entries_;
  int shift_ = 64;
  size_t size_ = 0;
  bool has_max_id_ = false;
  size_t max_id_slot_ = 0;
};

}  // namespace ruvo
