#pragma once
// EdgeEnds: the (source, destination) node rows of a relationship table's
// edges, by edge number. While every row number fits 32 bits the pair takes
// 8 bytes rather than 16; the first number that does not turns the list
// into full-width pairs for good. A deleted edge's pair, (kGone, kGone), is
// kept either way and reads back as it was written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/indexed_iterator.h"
#include "base/large_pages.h"
#include "base/unset_allocator.h"

namespace ruvo::storage {

struct EdgeEndpoints {
  uint64_t src;
  uint64_t dst;
  friend bool operator==(const EdgeEndpoints&, const EdgeEndpoints&) = default;
};

class EdgeEnds {
 public:
  // The end a deleted edge has on both sides.
  static constexpr uint64_t kGone = std::numeric_limits<uint64_t>::max();

  EdgeEnds() = default;
  explicit EdgeEnds(std::span<const EdgeEndpoints> ends) { append(ends); }

  // n deleted edges, held in full-width pairs when `wide`, else in 8-byte
  // pairs, which hold only ends for which fits_narrow holds: their ends
  // may then be set side by side, a stretch of edges on each thread, as
  // set never changes the width of a list whose ends fit it.
  static EdgeEnds of_size(size_t n, bool wide) {
    EdgeEnds ends;
    ends.wide_ = wide;
    ends.resize(n);
    return ends;
  }
  // n pairs for the caller to set, every one, before any is read: of_size
  // without the pass that marks them deleted first. The list is advised
  // into large pages, as it is filled at once.
  static EdgeEnds unset(size_t n, bool wide) {
    EdgeEnds ends;
    ends.wide_ = wide;
    if (wide) {
      reserve_in_large_pages(ends.wides_, n);
      ends.wides_.resize(n);
    } else {
      reserve_in_large_pages(ends.packed_, n);
      ends.packed_.resize(n);
    }
    return ends;
  }
  // Whether the ends of edges between nodes of `rows` rows fit 8-byte pairs.
  static bool fits_narrow(uint64_t rows) { return rows <= kPackedGone; }

  size_t size() const { return wide_ ? wides_.size() : packed_.size(); }
  bool empty() const { return size() == 0; }
  EdgeEndpoints operator[](size_t i) const {
    if (wide_) return wides_[i];
    return {widen(packed_[i].src), widen(packed_[i].dst)};
  }
  // The source of edge i (kGone for a deleted edge).
  uint64_t src(size_t i) const { return wide_ ? wides_[i].src : widen(packed_[i].src); }
  uint64_t dst(size_t i) const { return wide_ ? wides_[i].dst : widen(packed_[i].dst); }

  void set(size_t i, EdgeEndpoints ends) {
    if (!wide_ && !fits(ends)) to_wide();
    if (wide_) {
      wides_[i] = ends;
    } else {
      packed_[i] = pack(ends);
    }
  }
  void push_back(EdgeEndpoints ends) {
    if (!wide_ && !fits(ends)) to_wide();
    if (wide_) {
      wides_.push_back(ends);
    } else {
      packed_.push_back(pack(ends));
    }
  }
  void append(std::span<const EdgeEndpoints> ends) {
    reserve(size() + ends.size());
    for (const EdgeEndpoints& e : ends) push_back(e);
  }
  void reserve(size_t n) {
    if (wide_) {
      wides_.reserve(n);
    } else {
      packed_.reserve(n);
    }
  }
  // Grows with deleted edges, or cuts.
  void resize(size_t n) {
    if (wide_) {
      wides_.resize(n, {kGone, kGone});
    } else {
      packed_.resize(n, {kPackedGone, kPackedGone});
    }
  }

  // Reads the ends by position for iterator.
  struct Reader {
    const EdgeEnds* ends = nullptr;
    EdgeEndpoints at(size_t i) const { return (*ends)[i]; }
  };
  using iterator = IndexedIterator<Reader>;
  iterator begin() const { return {Reader{this}, 0}; }
  iterator end() const { return {Reader{this}, size()}; }

  EdgeEndpoints back() const { return (*this)[size() - 1]; }

  friend bool operator==(const EdgeEnds& a, const EdgeEnds& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const EdgeEnds& a, const std::vector<EdgeEndpoints>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  struct Packed {
    uint32_t src;
    uint32_t dst;
  };
  static constexpr uint32_t kPackedGone = std::numeric_limits<uint32_t>::max();

  static bool fits(uint64_t end) { return end < kPackedGone || end == kGone; }
  static bool fits(EdgeEndpoints ends) { return fits(ends.src) && fits(ends.dst); }
  static uint32_t narrow(uint64_t end) {
    return end == kGone ? kPackedGone : static_cast<uint32_t>(end);
  }
  static uint64_t widen(uint32_t end) { return end == kPackedGone ? kGone : end; }
  static Packed pack(EdgeEndpoints ends) { return {narrow(ends.src), narrow(ends.dst)}; }
  void to_wide() {
    wides_.reserve(packed_.capacity());
    for (const Packed& p : packed_) wides_.push_back({widen(p.src), widen(p.dst)});
    packed_ = {};
    wide_ = true;
  }

  bool wide_ = false;
  std::vector<Packed, UnsetAllocator<Packed>> packed_;
  std::vector<EdgeEndpoints, UnsetAllocator<EdgeEndpoints>> wides_;
};

// One end of every edge (each edge's source, or each one's destination) by
// edge number, kGone for a deleted edge: 4 bytes an end while the node rows
// fit them, else 8. What a walk that reads one end alone keeps of a table
// whose ends are not in memory.
class EdgeEndColumn {
 public:
  EdgeEndColumn() = default;
  // n ends for the caller to set, every one, before any is read.
  static EdgeEndColumn unset(size_t n, bool wide) {
    EdgeEndColumn column;
    column.wide_ = wide;
    if (wide) {
      column.wides_.resize(n);
    } else {
      column.narrows_.resize(n);
    }
    return column;
  }
  size_t size() const { return wide_ ? wides_.size() : narrows_.size(); }
  uint64_t operator[](size_t i) const {
    if (wide_) return wides_[i];
    return narrows_[i] == kNarrowGone ? EdgeEnds::kGone : narrows_[i];
  }
  // End i: kGone, or a node row that fits the column (as EdgeEnds::fits_narrow
  // tells for one made narrow).
  void set(size_t i, uint64_t end) {
    if (wide_) {
      wides_[i] = end;
    } else {
      narrows_[i] = end == EdgeEnds::kGone ? kNarrowGone : static_cast<uint32_t>(end);
    }
  }

 private:
  static constexpr uint32_t kNarrowGone = std::numeric_limits<uint32_t>::max();
  bool wide_ = false;
  std::vector<uint32_t, UnsetAllocator<uint32_t>> narrows_;
  std::vector<uint64_t, UnsetAllocator<uint64_t>> wides_;
};

}  // namespace ruvo::storage
