#pragma once

// RowLockTable: the row locks, (table, row) -> holding transaction, kept in
// one flat array with linear probing. A bulk write locks and gives back a
// million rows; a table of nodes would allocate and free each entry and
// chase a pointer per lookup, this one touches one slot (rarely a few).
//
// Slots hold the holder 0 when free (transaction ids start at 1). A removal
// shifts the entries after it back, so that no lookup ever needs a marker
// of a removed entry. The array is at most 70% full.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ruvo::transaction {

class RowLockTable {
 public:
  size_t size() const { return size_; }

  // The holder of the row's lock, if any.
  std::optional<uint64_t> find(uint64_t table_id, uint64_t row) const {
    if (size_ == 0) return std::nullopt;
    for (size_t i = slot_of(table_id, row);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.holder == 0) return std::nullopt;
      if (s.table_id == table_id && s.row == row) return s.holder;
    }
  }

  // Room for `more` further locks: an insert after it allocates nothing
  // until they are taken.
  void reserve(size_t more) {
    const size_t wanted = size_ + more;
    if (wanted * 10 <= slots_.size() * 7) return;
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (wanted * 10 > capacity * 7) capacity *= 2;
    rehash(capacity);
  }

  // Locks the row for `holder` (nonzero); the row must not be locked. May
  // throw std::bad_alloc before anything changes.
  void insert(uint64_t table_id, uint64_t row, uint64_t holder) {
    reserve(1);
    place({table_id, row, holder});
    ++size_;
  }

  // Gives back the row's lock when `holder` holds it; whether it did.
  bool erase(uint64_t table_id, uint64_t row, uint64_t holder) {
    if (size_ == 0) return false;
    size_t i = slot_of(table_id, row);
    for (;; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.holder == 0) return false;
      if (s.table_id == table_id && s.row == row) break;
    }
    if (slots_[i].holder != holder) return false;
    // Entries after the hole that would no longer be found move into it.
    size_t hole = i;
    for (size_t j = next(i);; j = next(j)) {
      const Slot& s = slots_[j];
      if (s.holder == 0) break;
      const size_t home = slot_of(s.table_id, s.row);
      // Whether `home` lies cyclically in (hole, j]: then the entry stays.
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = s;
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }

  void clear() {
    slots_ = {};
    size_ = 0;
  }

  // f(table_id, row, holder) for every lock, in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.holder != 0) f(s.table_id, s.row, s.holder);
    }
  }

 private:
  struct Slot {
    uint64_t table_id = 0;
    uint64_t row = 0;
    uint64_t holder = 0;
  };

  size_t slot_of(uint64_t table_id, uint64_t row) const {
    uint64_t h = (row ^ (table_id * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return static_cast<size_t>(h) & (slots_.size() - 1);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void place(const Slot& entry) {
    size_t i = slot_of(entry.table_id, entry.row);
    while (slots_[i].holder != 0) i = next(i);
    slots_[i] = entry;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& s : old) {
      if (s.holder != 0) place(s);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace ruvo::transaction
