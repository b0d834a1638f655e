#pragma once

// ArtIndex: an adaptive radix tree mapping key bytes (IndexKey) to row
// numbers; one key may hold several rows. It starts as an empty Node4 root
// with an empty prefix.
//
// Keys of one kind are prefix-free (IndexKey), but the tree does not rely on
// it: a key that ends inside a node's prefix splits the node there and is
// stored at the split, and a key that ends at a node with children is
// stored on that node. So keys of mixed kinds can share one tree.
//
// A key that ends one byte below its parent and holds one row is kept as a
// lone row in the parent's slot (ArtChild); it becomes a node when a second
// row or a longer key arrives. Removal frees nodes left without rows and
// children, merges a node left with one child and no rows into that child,
// and shrinks nodes (ArtNode).
// Every operation walks the tree iteratively, so long keys cannot exhaust
// the stack.
//
// The tree has no lock of its own: the lock of the table it belongs to
// guards it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/index/art_node.h"

namespace ruvo::storage {

class ArtIndex {
 public:
  ArtIndex();
  ~ArtIndex();
  // A deep copy of every node.
  ArtIndex(const ArtIndex& other);
  ArtIndex& operator=(const ArtIndex&) = delete;
  // A moved-from index must only be destroyed or assigned to.
  ArtIndex(ArtIndex&&) noexcept = default;
  ArtIndex& operator=(ArtIndex&& other) noexcept;

  // Adds the pair (key, row) and sets the dirty flag. An empty key changes
  // nothing.
  void insert(std::string_view key, uint64_t row);

  // Removes one occurrence of `row` under `key`; false when the pair is not
  // there. A non-empty key sets the dirty flag.
  bool remove(std::string_view key, uint64_t row);

  // The node whose key equals `key` and that holds rows, or nullptr. A key
  // held as a lone row has no node of its own (nullptr): for_each_row and
  // lookup give the rows of every key.
  const ArtNode* find(std::string_view key) const;
  // Calls f(row) for the rows of `key` (first row, then further rows);
  // returns whether the key is there.
  template <typename F>
  bool for_each_row(std::string_view key, F&& f) const;
  // The rows of `key` (first row, then further rows); empty when absent.
  std::vector<uint64_t> lookup(std::string_view key) const;

  // (key, row) pairs stored.
  uint64_t entry_count() const { return entry_count_; }
  bool dirty() const { return dirty_; }
  void clear_dirty() { dirty_ = false; }
  const ArtNode& root() const { return *root_.node(); }

 private:
  // The slot holding `key`'s rows (a node with rows or a lone row), or
  // nullptr.
  const ArtChild* find_slot(std::string_view key) const;

  ArtChild root_;  // always a node, except in a moved-from index
  uint64_t entry_count_ = 0;
  bool dirty_ = false;
};

// ArtCursor: an in-order walk over the keys of an ArtIndex that hold rows,
// ascending by unsigned bytes (a key before the keys it is a proper prefix
// of). The tree must not change while a cursor is in use.
//
//   ArtCursor c(index);
//   for (c.seek(lower); c.valid(); c.next()) { ... c.key() ... c.node() ... }
class ArtCursor {
 public:
  explicit ArtCursor(const ArtIndex& index) : index_(&index) {}

  // Positions at the smallest key.
  void seek_first();
  // Positions at the smallest key not below `lower`.
  void seek(std::string_view lower);
  // Steps to the next key.
  void next();

  bool valid() const { return !stack_.empty(); }
  // The current key's bytes (valid() only).
  std::string_view key() const { return key_; }
  // Calls f(row) for the current key's rows (valid() only).
  template <typename F>
  void for_each_row(F&& f) const {
    if (at_lone_row_) {
      f(lone_row_);
    } else {
      stack_.back().node->for_each_row(f);
    }
  }
  // A node holding the current key's rows (valid() only). For a lone row it
  // is a leaf node of the cursor's own, valid until the cursor moves.
  const ArtNode& node() const;

 private:
  struct Frame {
    const ArtNode* node;
    size_t key_start;  // length of key_ before this node's edge byte
    int last_byte;     // the child byte visited last (-1 none; 256 done)
  };

  // Enters `node` reached by `edge` (-1 for the root): appends the edge byte
  // and the prefix to the key.
  void push(const ArtNode* node, int edge, int last_byte);
  // Stops at the lone row below the top frame's `edge`.
  void stop_at_lone_row(int edge, uint64_t row);
  // Descends from the top frame to the next key holding rows, popping
  // exhausted frames; leaves the cursor invalid at the end.
  void advance();

  const ArtIndex* index_;
  std::vector<Frame> stack_;
  std::string key_;
  // At a lone row below the top frame (its edge byte ends key_).
  bool at_lone_row_ = false;
  uint64_t lone_row_ = 0;
  mutable std::unique_ptr<ArtNode> lone_leaf_;  // node() of a lone row
};

template <typename F>
bool ArtIndex::for_each_row(std::string_view key, F&& f) const {
  const ArtChild* slot = find_slot(key);
  if (slot == nullptr) return false;
  if (slot->is_row()) {
    f(slot->row());
  } else {
    slot->node()->for_each_row(f);
  }
  return true;
}

}  // namespace ruvo::storage
