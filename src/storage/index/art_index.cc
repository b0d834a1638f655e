#include "storage/index/art_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ruvo::storage {
namespace {

// Whether `prefix` equals key[depth, depth + prefix.size()).
bool prefix_matches(const std::string& prefix, std::string_view key, size_t depth) {
  return key.size() - depth >= prefix.size() &&
         (prefix.empty() || std::memcmp(prefix.data(), key.data() + depth, prefix.size()) == 0);
}

// The child for the rest of a key below an edge byte: a lone row when the
// key ends at the edge, else a Node4 leaf with the rest as its prefix.
ArtChild make_leaf(std::string_view rest, uint64_t row) {
  if (rest.empty() && ArtChild::fits_lone_row(row)) return ArtChild::lone_row(row);
  std::unique_ptr<ArtNode> leaf = ArtNode::make(ArtNodeKind::Node4, std::string(rest));
  leaf->add_row(row);
  return ArtChild(std::move(leaf));
}

// A node of the same kind, prefix and rows as `from`, without children.
std::unique_ptr<ArtNode> copy_without_children(const ArtNode& from) {
  std::unique_ptr<ArtNode> to = ArtNode::make(from.kind(), from.prefix());
  from.for_each_row([&to](uint64_t r) { to->add_row(r); });
  return to;
}

}  // namespace

ArtIndex::ArtIndex() : root_(ArtNode::make(ArtNodeKind::Node4)) {}

ArtIndex::~ArtIndex() {
  // Children are taken out before their parent goes, so freeing a deep
  // tree needs no deep recursion. A root without children needs no list.
  if (root_.node() == nullptr || root_.node()->child_count() == 0) return;
  std::vector<ArtChild> pending;
  try {
    pending.push_back(std::move(root_));
    while (!pending.empty()) {
      ArtChild child = std::move(pending.back());
      pending.pop_back();
      ArtNode* node = child.node();
      if (node == nullptr || node->child_count() == 0) continue;
      for (auto& entry : node->take_children()) {
        if (entry.second.node() != nullptr) pending.push_back(std::move(entry.second));
      }
    }
  } catch (const std::bad_alloc&) {
    // Short of memory for the list: what is left frees itself, child by
    // child, as its owners go.
  }
}

ArtIndex::ArtIndex(const ArtIndex& other)
    : root_(copy_without_children(other.root())),
      entry_count_(other.entry_count_),
      dirty_(other.dirty_) {
  std::vector<std::pair<const ArtNode*, ArtChild*>> pending{{&other.root(), &root_}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    from->for_each_child([&](uint8_t byte, const ArtChild& child) {
      // Same kind, so the copy never grows and its slots stay put.
      if (child.is_row()) {
        ArtNode::add_child(*to, byte, ArtChild::lone_row(child.row()));
        return;
      }
      ArtNode::add_child(*to, byte, ArtChild(copy_without_children(*child.node())));
      pending.emplace_back(child.node(), to->node()->child_slot(byte));
    });
  }
}

ArtIndex& ArtIndex::operator=(ArtIndex&& other) noexcept {
  if (this != &other) {
    ArtIndex old(std::move(*this));  // its destructor frees the old tree
    root_ = std::move(other.root_);
    entry_count_ = other.entry_count_;
    dirty_ = other.dirty_;
  }
  return *this;
}

void ArtIndex::insert(std::string_view key, uint64_t row) {
  if (key.empty()) return;
  dirty_ = true;
  ++entry_count_;
  ArtChild* owner = &root_;
  size_t depth = 0;
  for (;;) {
    ArtNode& node = *owner->node();
    const std::string& prefix = node.prefix();
    const size_t limit = std::min(prefix.size(), key.size() - depth);
    size_t p = 0;
    while (p < limit && prefix[p] == key[depth + p]) ++p;
    if (p < prefix.size()) {
      // The key leaves the prefix (or ends inside it) at p: a new node with
      // the common part takes the old node below its byte at p, and the new
      // key as a leaf, or as its own rows when the key ends at p.
      ArtChild old = std::move(*owner);
      ArtChild upper(ArtNode::make(ArtNodeKind::Node4, prefix.substr(0, p)));
      const auto old_byte = static_cast<uint8_t>(old.node()->prefix()[p]);
      old.node()->mutable_prefix().erase(0, p + 1);
      ArtNode::add_child(upper, old_byte, std::move(old));
      if (depth + p == key.size()) {
        upper.node()->add_row(row);
      } else {
        ArtNode::add_child(upper, static_cast<uint8_t>(key[depth + p]),
                           make_leaf(key.substr(depth + p + 1), row));
      }
      *owner = std::move(upper);
      return;
    }
    depth += prefix.size();
    if (depth == key.size()) {
      node.add_row(row);
      return;
    }
    const auto byte = static_cast<uint8_t>(key[depth]);
    ArtChild* slot = node.child_slot(byte);
    if (slot == nullptr) {
      ArtNode::add_child(*owner, byte, make_leaf(key.substr(depth + 1), row));
      return;
    }
    // A lone row met by a second row of its key or by a longer key becomes
    // a node.
    slot->make_node();
    owner = slot;
    ++depth;
  }
}

bool ArtIndex::remove(std::string_view key, uint64_t row) {
  if (key.empty()) return false;
  dirty_ = true;
  // The owners of the nodes passed, each with the byte taken below it.
  std::vector<std::pair<ArtChild*, uint8_t>> path;
  ArtChild* owner = &root_;
  size_t depth = 0;
  for (;;) {
    const ArtNode& node = *owner->node();
    if (!prefix_matches(node.prefix(), key, depth)) return false;
    depth += node.prefix().size();
    if (depth == key.size()) break;
    const auto byte = static_cast<uint8_t>(key[depth]);
    ArtChild* slot = owner->node()->child_slot(byte);
    if (slot == nullptr) return false;
    if (slot->is_row()) {
      // A lone row: its key ends at this edge.
      if (depth + 1 != key.size() || slot->row() != row) return false;
      ArtNode::remove_child(*owner, byte);
      if (entry_count_ > 0) --entry_count_;
      break;
    }
    path.emplace_back(owner, byte);
    owner = slot;
    ++depth;
  }
  if (depth == key.size()) {
    if (!owner->node()->remove_row(row)) return false;
    if (entry_count_ > 0) --entry_count_;
  }

  // Free nodes left empty, bottom up; a node left with one child and no
  // rows merges into that child. The root stays.
  while (owner != &root_) {
    ArtNode& node = *owner->node();
    if (node.has_rows() || node.child_count() >= 2) break;
    if (node.child_count() == 1) {
      auto children = node.take_children();
      auto& [byte, child] = children.front();
      child.make_node();
      std::string merged = std::move(node.mutable_prefix());
      merged.push_back(static_cast<char>(byte));
      merged += child.node()->prefix();
      child.node()->mutable_prefix() = std::move(merged);
      *owner = std::move(child);
      break;
    }
    auto [parent, byte] = path.back();
    path.pop_back();
    ArtNode::remove_child(*parent, byte);
    owner = parent;
  }
  return true;
}

const ArtChild* ArtIndex::find_slot(std::string_view key) const {
  if (key.empty()) return nullptr;
  const ArtChild* slot = &root_;
  size_t depth = 0;
  for (;;) {
    const ArtNode* node = slot->node();
    const std::string& prefix = node->prefix();
    if (!prefix_matches(prefix, key, depth)) return nullptr;
    depth += prefix.size();
    if (depth == key.size()) return node->has_rows() ? slot : nullptr;
    slot = node->child(static_cast<uint8_t>(key[depth]));
    if (slot == nullptr) return nullptr;
    ++depth;
    if (slot->is_row()) return depth == key.size() ? slot : nullptr;
  }
}

const ArtNode* ArtIndex::find(std::string_view key) const {
  const ArtChild* slot = find_slot(key);
  return slot != nullptr ? slot->node() : nullptr;
}

std::vector<uint64_t> ArtIndex::lookup(std::string_view key) const {
  std::vector<uint64_t> rows;
  for_each_row(key, [&rows](uint64_t r) { rows.push_back(r); });
  return rows;
}

// --- ArtCursor --------------------------------------------------------------------

const ArtNode& ArtCursor::node() const {
  if (!at_lone_row_) return *stack_.back().node;
  if (!lone_leaf_) lone_leaf_ = ArtNode::make(ArtNodeKind::Node4);
  lone_leaf_->remove_row(lone_leaf_->first_row().value_or(0));
  lone_leaf_->add_row(lone_row_);
  return *lone_leaf_;
}

void ArtCursor::push(const ArtNode* node, int edge, int last_byte) {
  // A walk visits the children in turn: fetching the child nodes now lets
  // their memory reads overlap (at most 256 per node entered).
  node->for_each_child([](uint8_t, const ArtChild& child) {
    if (const ArtNode* n = child.node()) {
      __builtin_prefetch(n);
      __builtin_prefetch(reinterpret_cast<const char*>(n) + 64);
      // A loop that only prefetches counts as having no effect and may be
      // dropped; the empty statement with the address as input keeps it.
      asm volatile("" : : "r"(n));
    }
  });
  const size_t start = key_.size();
  if (edge >= 0) key_.push_back(static_cast<char>(edge));
  key_ += node->prefix();
  stack_.push_back(Frame{node, start, last_byte});
}

void ArtCursor::stop_at_lone_row(int edge, uint64_t row) {
  stack_.back().last_byte = edge;
  key_.push_back(static_cast<char>(edge));
  at_lone_row_ = true;
  lone_row_ = row;
}

void ArtCursor::advance() {
  if (at_lone_row_) {
    key_.pop_back();
    at_lone_row_ = false;
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    auto [byte, child] = top.node->next_child(top.last_byte);
    if (child != nullptr) {
      if (child->is_row()) {
        stop_at_lone_row(byte, child->row());
        return;
      }
      top.last_byte = byte;
      push(child->node(), byte, -1);
      if (child->node()->has_rows()) return;
      continue;
    }
    key_.resize(top.key_start);
    stack_.pop_back();
  }
}

void ArtCursor::seek_first() {
  stack_.clear();
  key_.clear();
  at_lone_row_ = false;
  push(&index_->root(), -1, -1);
  if (!index_->root().has_rows()) advance();
}

void ArtCursor::next() { advance(); }

void ArtCursor::seek(std::string_view lower) {
  stack_.clear();
  key_.clear();
  at_lone_row_ = false;
  const ArtNode* node = &index_->root();
  int edge = -1;
  size_t depth = 0;  // bytes of `lower` matched so far; never beyond its end
  for (;;) {
    push(node, edge, -1);
    const std::string& prefix = node->prefix();
    const size_t available = lower.size() - depth;
    const size_t n = std::min(prefix.size(), available);
    const int c = n == 0 ? 0 : std::memcmp(prefix.data(), lower.data() + depth, n);
    if (c < 0) {
      // Every key below this node is smaller than `lower`.
      stack_.back().last_byte = 256;
      advance();
      return;
    }
    if (c > 0 || available <= prefix.size()) {
      // Every key below this node is at least `lower`: take the first.
      if (!node->has_rows()) advance();
      return;
    }
    // The node's own key is a proper prefix of `lower`, so smaller.
    depth += prefix.size();
    const auto byte = static_cast<uint8_t>(lower[depth]);
    stack_.back().last_byte = byte;
    const ArtChild* child = node->child(byte);
    if (child == nullptr) {
      advance();
      return;
    }
    if (child->is_row()) {
      // The lone row's key is lower[0, depth]: `lower` itself, or a proper
      // prefix of it and so smaller.
      if (depth + 1 == lower.size()) {
        stop_at_lone_row(byte, child->row());
      } else {
        advance();
      }
      return;
    }
    node = child->node();
    edge = byte;
    ++depth;
  }
}

}  // namespace ruvo::storage
