#pragma once
// PrimaryKeyMap: the key map of a node table, from the display text of each
// live row's key value to that row. Two key values are one key exactly when
// their display texts are equal: the Int64 5, the UInt8 5 and the String "5"
// are one key, the Double 1.5 and the String "1.5" are one key, while a value
// whose text differs (the Bool true and the Int64 1) is another key.
//
// A key is held in one of two forms, chosen by its display text alone:
//   - a text that is the canonical decimal form of a signed 64-bit integer
//     ("0", "-12": digits without leading zeros, a minus sign only before a
//     non-zero number) is held as that integer in an open-addressing table;
//   - every other text is held as text.
// A text has one form only, and within a form equal keys are equal texts,
// so the map behaves as a map keyed by the texts themselves. Integer keys,
// the common case, are neither formatted nor hashed as text, and a lookup
// allocates nothing for integer and String keys.
//
// The integer table uses linear probing with a per-map random seed (so that
// chosen keys cannot pile up in one run) and backward-shift removal, so no
// tombstones build up under deletes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/lazy.h"
#include "base/value.h"

namespace ruvo::storage {

// The slots of the integer table: zeroed memory, which a fresh mapping is
// already (the kernel hands out zero pages), so a new table costs no pass
// over its bytes. Tables of 2 MiB and more are aligned to 2 MiB and the
// kernel is asked to back them with huge pages, so that random probes miss
// the TLB less often.
class ZeroedTable {
 public:
  ZeroedTable() = default;
  explicit ZeroedTable(size_t bytes);
  ZeroedTable(const ZeroedTable& other);
  ZeroedTable& operator=(const ZeroedTable& other) {
    ZeroedTable(other).swap(*this);
    return *this;
  }
  ZeroedTable(ZeroedTable&& other) noexcept { swap(other); }
  ZeroedTable& operator=(ZeroedTable&& other) noexcept {
    ZeroedTable(std::move(other)).swap(*this);
    return *this;
  }
  ~ZeroedTable();
  void swap(ZeroedTable& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(mapped_, other.mapped_);
  }
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

class PrimaryKeyMap {
 public:
  PrimaryKeyMap();

  // The row of the key, if the map holds it.
  std::optional<uint64_t> find(const Value& key) const;
  // find for each key into rows[i] (rows.size() == keys.size()). The probes
  // of a run of integer keys are fetched from memory together, so a batch
  // waits for memory about once per run instead of once per key.
  void find_many(std::span<const Value> keys, std::span<std::optional<uint64_t>> rows) const;
  bool contains(const Value& key) const { return find(key).has_value(); }
  // Maps the key to `row`, replacing the row it held.
  void assign(const Value& key, uint64_t row);
  // assign of the Int64 keys[i] to first_row + i, in order, but for the
  // rows `nulls` marks (row i is bit i % 64 of word i / 64; words may end
  // before the last key). The slots of the keys a little ahead are
  // fetched from memory while a key is entered, so a build from a column
  // waits for memory about once per run of keys instead of once per key.
  void assign_integers(std::span<const int64_t> keys, uint64_t first_row,
                       std::span<const uint64_t> nulls = {});
  // Maps the key to `row` unless the map holds the key; false (and no
  // change) when it does.
  bool try_insert(const Value& key, uint64_t row);
  // Removes the key when it maps to `row`; false otherwise.
  bool erase_if(const Value& key, uint64_t row);
  // Starts fetching the slot an integer key probes first, so that a later
  // find or insert of it waits less; nothing for other keys.
  void prefetch(const Value& key) const {
    const ValueKind kind = key.kind();
    if (capacity_ != 0 && (kind == ValueKind::Int64 || kind == ValueKind::Int32)) {
      const Slot* slot = &slots()[home(key.as_int64())];
      __builtin_prefetch(slot);
      // A loop that only prefetches counts as having no effect and may be
      // dropped; the empty statement with the address as input keeps it.
      asm volatile("" : : "r"(slot));
    }
  }
  // Makes room for `count` more keys held in the form of `like` (batches
  // hold keys of one type), so that adding them does not grow the map.
  void reserve_more(size_t count, const Value& like);
  // Removes every entry whose row is `first_row` or above. Never fails for
  // want of memory (a failed append takes its keys back with it): short of
  // it, the entries left move within the map.
  void erase_rows_from(uint64_t first_row);
  void clear();
  size_t size() const { return int_count_ + texts_.size(); }
  bool empty() const { return size() == 0; }
  // A copy of the entries keyed by display text.
  std::unordered_map<std::string, uint64_t> to_text_map() const;

  // The integer whose canonical decimal text `text` is, if it is one.
  static std::optional<int64_t> canonical_integer(std::string_view text);

 private:
  struct Slot {
    int64_t key;
    uint64_t held;  // the row + 1; 0: the slot is free
    bool free() const { return held == 0; }
    uint64_t row() const { return held - 1; }
  };

  // The held form of a key: an integer, or a text that `text` views (into
  // the value or into `owned`).
  struct Form {
    bool is_integer = false;
    int64_t integer = 0;
    std::string_view text;
    std::string owned;
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
  };
  static void form_of(const Value& key, Form& form);

  // The slot a key probes first: its hash scaled to the capacity.
  size_t home(int64_t key) const {
    const uint64_t hash = (static_cast<uint64_t>(key) ^ seed_) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * capacity_) >> 64);
  }
  size_t next(size_t at) const { return at + 1 == capacity_ ? 0 : at + 1; }
  // How many steps a probe takes from slot `from` forward to slot `to`.
  size_t steps(size_t from, size_t to) const {
    return to >= from ? to - from : to + capacity_ - from;
  }
  Slot* slots() const { return static_cast<Slot*>(table_.data()); }
  // The slot holding `key`, or the free slot ending its probe run.
  size_t probe(int64_t key) const;
  void grow_to(size_t capacity);
  void erase_slot(size_t at);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  uint64_t seed_;
  size_t capacity_ = 0;  // slots in table_
  ZeroedTable table_;
  size_t int_count_ = 0;
  std::unordered_map<std::string, uint64_t, TextHash, std::equal_to<>> texts_;
};

// A PrimaryKeyMap that may be left to be built on first use: a table loaded
// from its files defers its map, and the first operation that needs it
// builds it from the table's rows. Readers run in parallel under the
// table's read guard; base/lazy.h tells how they share the build and what
// copies and moves carry.
class LazyPrimaryKeyMap {
 public:
  // The map, built first by build(PrimaryKeyMap&) (which fills the empty
  // map it is given) unless it is built.
  template <typename Build>
  PrimaryKeyMap& get(const Build& build) const {
    return map_.get(build);
  }
  bool built() const { return map_.built(); }
  // Empties the map and leaves it to be built on first use.
  void defer() { map_.defer(); }
  // Empties the map; it counts as built.
  void reset() { map_.reset(); }

 private:
  Lazy<PrimaryKeyMap> map_{true};
};

}  // namespace ruvo::storage
