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
// Removal frees nodes left without rows and children, merges a node left
// with one child and no rows into that child, and shrinks nodes (ArtNode).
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

  // The node whose key equals `key` and that holds rows, or nullptr.
  const ArtNode* find(std::string_view key) const;
  // The rows of `key` (first row, then further rows); empty when absent.
  std::vector<uint64_t> lookup(std::string_view key) const;

  // (key, row) pairs stored.
  uint64_t entry_count() const { return entry_count_; }
  bool dirty() const { return dirty_; }
  void clear_dirty() { dirty_ = false; }
  const ArtNode& root() const { return *root_; }

 private:
  std::unique_ptr<ArtNode> root_;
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
  // The current key's bytes and the node holding its rows (valid() only).
  std::string_view key() const { return key_; }
  const ArtNode& node() const { return *stack_.back().node; }

 private:
  struct Frame {
    const ArtNode* node;
    size_t key_start;  // length of key_ before this node's edge byte
    int last_byte;     // the child byte visited last (-1 none; 256 done)
  };

  // Enters `node` reached by `edge` (-1 for the root): appends the edge byte
  // and the prefix to the key.
  void push(const ArtNode* node, int edge, int last_byte);
  // Descends from the top frame to the next node holding rows, popping
  // exhausted frames; leaves the cursor invalid at the end.
  void advance();

  const ArtIndex* index_;
  std::vector<Frame> stack_;
  std::string key_;
};

}  // namespace ruvo::storage
