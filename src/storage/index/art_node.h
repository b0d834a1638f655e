#pragma once

// ArtNode: one node of the adaptive radix tree (ArtIndex), of four kinds
// that differ only in how they map a key byte to a child:
//
//   Node4, Node16   up to 4 / 16 key bytes and child slots, kept in
//                   ascending byte order, found by a scan
//   Node48          a 256-entry index from byte to slot (kNoSlot = none)
//                   and 48 child slots
//   Node256         256 child slots indexed by the byte
//
// Every node also has a prefix (the bytes every key below it has at this
// depth: the compressed path) and the row numbers of the key that ends at
// it: a first row, then further rows in insertion order. A node may have
// both rows and children.
//
// A node's key is the concatenation, from the root down, of each ancestor's
// prefix and the byte of the edge taken below it, followed by the node's own
// prefix. A node grows to the next kind when a child is added to a full one,
// and shrinks to the previous kind when removals leave it well below the
// smaller kind's capacity.
//
// A child slot (ArtChild) holds either a node or a lone row: the compact
// form of a leaf whose key ends at the edge byte and that holds one row (no
// prefix, no further rows, no children). Dense keys, such as consecutive
// integers, end in lone rows, so their rows sit in the parent's slots and a
// walk over them reads no node per key.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::storage {

class ArtNode;

// One child slot: empty, an owned node, or a lone row, in one word (a node
// address, or the row shifted left with the low bit set).
class ArtChild {
 public:
  ArtChild() = default;
  explicit ArtChild(std::unique_ptr<ArtNode> node)
      : bits_(reinterpret_cast<uintptr_t>(node.release())) {}
  // Rows from 2^63 on do not fit a slot and must be held by a node.
  static bool fits_lone_row(uint64_t row) { return row < (uint64_t{1} << 63); }
  static ArtChild lone_row(uint64_t row) {
    ArtChild c;
    c.bits_ = static_cast<uintptr_t>((row << 1) | 1);
    return c;
  }
  ArtChild(ArtChild&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  ArtChild& operator=(ArtChild&& other) noexcept {
    if (this != &other) {
      reset();
      bits_ = other.bits_;
      other.bits_ = 0;
    }
    return *this;
  }
  ArtChild(const ArtChild&) = delete;
  ArtChild& operator=(const ArtChild&) = delete;
  ~ArtChild() { reset(); }

  bool empty() const { return bits_ == 0; }
  explicit operator bool() const { return bits_ != 0; }
  bool is_row() const { return (bits_ & 1) != 0; }
  // The node, or nullptr for an empty slot or a lone row.
  ArtNode* node() const {
    return bits_ != 0 && (bits_ & 1) == 0 ? reinterpret_cast<ArtNode*>(bits_) : nullptr;
  }
  uint64_t row() const { return static_cast<uint64_t>(bits_ >> 1); }
  // Turns a lone row into a leaf node holding it (a node stays as it is).
  void make_node();
  void reset();

 private:
  uintptr_t bits_ = 0;
};

enum class ArtNodeKind : uint8_t { Node4, Node16, Node48, Node256 };

class ArtNode {
 public:
  virtual ~ArtNode() = default;
  ArtNode(const ArtNode&) = delete;
  ArtNode& operator=(const ArtNode&) = delete;

  // An empty node of `kind` with the given prefix.
  static std::unique_ptr<ArtNode> make(ArtNodeKind kind, std::string prefix = {});

  ArtNodeKind kind() const { return kind_; }
  uint16_t child_count() const { return child_count_; }
  const std::string& prefix() const { return prefix_; }
  std::string& mutable_prefix() { return prefix_; }

  // --- rows ---------------------------------------------------------------
  bool has_rows() const { return has_first_row_; }
  std::optional<uint64_t> first_row() const {
    return has_first_row_ ? std::optional<uint64_t>(first_row_) : std::nullopt;
  }
  const std::vector<uint64_t>& further_rows() const { return further_rows_; }
  size_t row_count() const { return has_first_row_ ? 1 + further_rows_.size() : 0; }
  // The first row, then the further rows.
  std::vector<uint64_t> rows() const;
  template <typename F>
  void for_each_row(F&& f) const {
    if (!has_first_row_) return;
    f(first_row_);
    if (has_further_rows_) {
      for (uint64_t r : further_rows_) f(r);
    }
  }
  // Into the first row when it is empty, else at the end of further rows.
  void add_row(uint64_t row);
  // Removes one occurrence of `row`: the first row (the first further row
  // then moves up) or else the first equal further row. False when absent.
  bool remove_row(uint64_t row);

  // --- children -------------------------------------------------------------
  // The child node of `byte`; nullptr when there is none or the slot holds
  // a lone row (child() tells them apart).
  ArtNode* find_child(uint8_t byte) const;
  // The slot of `byte`, or nullptr when it is empty.
  const ArtChild* child(uint8_t byte) const;
  ArtChild* child_slot(uint8_t byte);
  // The child with the smallest byte above `after` (-1: any byte), with its
  // byte; {-1, nullptr} when there is none.
  std::pair<int, const ArtChild*> next_child(int after) const;
  // Calls f(byte, const ArtChild&) for every child in the order the
  // children occupy their slots, which for every kind is ascending by
  // byte.
  template <typename F>
  void for_each_child(F&& f) const;

  // Adds `child` under `byte`, which has no child yet, to the node `owner`
  // holds. A full node is first replaced in `owner` by a node of the next
  // kind holding its prefix, rows and children. A Node256 slot that is taken
  // keeps its child.
  static void add_child(ArtChild& owner, uint8_t byte, ArtChild child);
  // Takes the child of `byte` out of the node (empty when absent); the node
  // in `owner` may be replaced by one of the previous kind.
  static ArtChild remove_child(ArtChild& owner, uint8_t byte);
  // Takes every child out, in the order of for_each_child, leaving the node
  // without children.
  std::vector<std::pair<uint8_t, ArtChild>> take_children();
  // Moves the rows of this node to `to` (as add_row would store them).
  void move_rows_to(ArtNode& to);

 protected:
  ArtNode(ArtNodeKind kind, std::string prefix) : kind_(kind), prefix_(std::move(prefix)) {}

  // The fields a lookup reads first sit together at the start of the node;
  // has_further_rows_ spares the read of further_rows_ for keys of one row.
  ArtNodeKind kind_;
  bool has_first_row_ = false;
  bool has_further_rows_ = false;
  uint16_t child_count_ = 0;
  uint64_t first_row_ = 0;
  std::string prefix_;
  std::vector<uint64_t> further_rows_;
};

// Node4 and Node16: key byte i belongs to child slot i (i < child_count), ascending in i.
template <size_t N>
class ArtNodeSmall : public ArtNode {
 public:
  static constexpr size_t kCapacity = N;
  explicit ArtNodeSmall(std::string prefix)
      : ArtNode(N == 4 ? ArtNodeKind::Node4 : ArtNodeKind::Node16, std::move(prefix)) {}
  // The slot of `byte`, or -1.
  int slot_of(uint8_t byte) const;
  // Adds in byte order, moving the later slots up; false when full.
  bool add(uint8_t byte, ArtChild& child);
  // Takes the child of `byte` out; the later slots move down into the gap.
  ArtChild remove(uint8_t byte);

  std::array<uint8_t, N> keys{};
  std::array<ArtChild, N> children;
};
extern template class ArtNodeSmall<4>;
extern template class ArtNodeSmall<16>;
using ArtNode4 = ArtNodeSmall<4>;
using ArtNode16 = ArtNodeSmall<16>;

class ArtNode48 : public ArtNode {
 public:
  static constexpr size_t kCapacity = 48;
  static constexpr uint8_t kNoSlot = 255;
  explicit ArtNode48(std::string prefix) : ArtNode(ArtNodeKind::Node48, std::move(prefix)) {
    index.fill(kNoSlot);
  }
  std::array<uint8_t, 256> index;
  std::array<ArtChild, kCapacity> children;
};

class ArtNode256 : public ArtNode {
 public:
  static constexpr size_t kCapacity = 256;
  explicit ArtNode256(std::string prefix) : ArtNode(ArtNodeKind::Node256, std::move(prefix)) {}
  std::array<ArtChild, kCapacity> children;
};

template <typename F>
void ArtNode::for_each_child(F&& f) const {
  switch (kind_) {
    case ArtNodeKind::Node4: {
      const auto& n = static_cast<const ArtNode4&>(*this);
      for (size_t i = 0; i < child_count_; ++i) f(n.keys[i], n.children[i]);
      break;
    }
    case ArtNodeKind::Node16: {
      const auto& n = static_cast<const ArtNode16&>(*this);
      for (size_t i = 0; i < child_count_; ++i) f(n.keys[i], n.children[i]);
      break;
    }
    case ArtNodeKind::Node48: {
      const auto& n = static_cast<const ArtNode48&>(*this);
      for (size_t b = 0; b < 256; ++b) {
        if (n.index[b] != ArtNode48::kNoSlot) {
          f(static_cast<uint8_t>(b), n.children[n.index[b]]);
        }
      }
      break;
    }
    case ArtNodeKind::Node256: {
      const auto& n = static_cast<const ArtNode256&>(*this);
      for (size_t b = 0; b < 256; ++b) {
        if (n.children[b]) f(static_cast<uint8_t>(b), n.children[b]);
      }
      break;
    }
  }
}

inline void ArtChild::reset() {
  std::unique_ptr<ArtNode> owned(node());  // frees a node; a row needs nothing
  bits_ = 0;
}

// The children of Node4 and Node16 at each capacity step down: a node
// shrinks when a removal leaves it with at most this many children.
inline constexpr uint16_t kArtShrink16To4 = 3;
inline constexpr uint16_t kArtShrink48To16 = 12;
inline constexpr uint16_t kArtShrink256To48 = 40;

}  // namespace ruvo::storage
