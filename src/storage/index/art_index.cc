#include "storage/index/art_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ruvo::storage {
namespace {

// Whether `prefix` equals key[depth, depth + prefix.size()).
bool prefix_matches(const std::string& prefix, std::string_view key, size_t depth) {
  return key.size() - depth >= prefix.size() &&
         (prefix.empty() || std::memcmp(prefix.data(), key.data() + depth, prefix.size()) == 0);
}

std::unique_ptr<ArtNode> make_leaf(std::string_view rest, uint64_t row) {
  std::unique_ptr<ArtNode> leaf = ArtNode::make(ArtNodeKind::Node4, std::string(rest));
  leaf->add_row(row);
  return leaf;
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
  if (!root_) return;  // moved from
  std::vector<std::unique_ptr<ArtNode>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<ArtNode> node = std::move(pending.back());
    pending.pop_back();
    if (node->child_count() == 0) continue;
    for (auto& entry : node->take_children()) pending.push_back(std::move(entry.second));
  }
}

ArtIndex::ArtIndex(const ArtIndex& other)
    : root_(copy_without_children(*other.root_)),
      entry_count_(other.entry_count_),
      dirty_(other.dirty_) {
  std::vector<std::pair<const ArtNode*, std::unique_ptr<ArtNode>*>> pending{
      {other.root_.get(), &root_}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    from->for_each_child([&](uint8_t byte, const ArtNode* child) {
      // Same kind, so the copy never grows and its slots stay put.
      ArtNode::add_child(*to, byte, copy_without_children(*child));
      pending.emplace_back(child, (*to)->child_slot(byte));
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
  std::unique_ptr<ArtNode>* owner = &root_;
  size_t depth = 0;
  for (;;) {
    ArtNode& node = **owner;
    const std::string& prefix = node.prefix();
    const size_t limit = std::min(prefix.size(), key.size() - depth);
    size_t p = 0;
    while (p < limit && prefix[p] == key[depth + p]) ++p;
    if (p < prefix.size()) {
      // The key leaves the prefix (or ends inside it) at p: a new node with
      // the common part takes the old node below its byte at p, and the new
      // key as a leaf, or as its own rows when the key ends at p.
      std::unique_ptr<ArtNode> old = std::move(*owner);
      std::unique_ptr<ArtNode> upper = ArtNode::make(ArtNodeKind::Node4, prefix.substr(0, p));
      const auto old_byte = static_cast<uint8_t>(old->prefix()[p]);
      old->mutable_prefix().erase(0, p + 1);
      ArtNode::add_child(upper, old_byte, std::move(old));
      if (depth + p == key.size()) {
        upper->add_row(row);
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
    std::unique_ptr<ArtNode>* slot = node.child_slot(byte);
    if (slot == nullptr) {
      ArtNode::add_child(*owner, byte, make_leaf(key.substr(depth + 1), row));
      return;
    }
    owner = slot;
    ++depth;
  }
}

bool ArtIndex::remove(std::string_view key, uint64_t row) {
  if (key.empty()) return false;
  dirty_ = true;
  // The owners of the nodes passed, each with the byte taken below it.
  std::vector<std::pair<std::unique_ptr<ArtNode>*, uint8_t>> path;
  std::unique_ptr<ArtNode>* owner = &root_;
  size_t depth = 0;
  for (;;) {
    const ArtNode& node = **owner;
    if (!prefix_matches(node.prefix(), key, depth)) return false;
    depth += node.prefix().size();
    if (depth == key.size()) break;
    const auto byte = static_cast<uint8_t>(key[depth]);
    std::unique_ptr<ArtNode>* slot = (*owner)->child_slot(byte);
    if (slot == nullptr) return false;
    path.emplace_back(owner, byte);
    owner = slot;
    ++depth;
  }
  if (!(*owner)->remove_row(row)) return false;
  if (entry_count_ > 0) --entry_count_;

  // Free nodes left empty, bottom up; a node left with one child and no
  // rows merges into that child. The root stays.
  while (owner != &root_) {
    ArtNode& node = **owner;
    if (node.has_rows() || node.child_count() >= 2) break;
    if (node.child_count() == 1) {
      auto children = node.take_children();
      auto& [byte, child] = children.front();
      std::string merged = std::move(node.mutable_prefix());
      merged.push_back(static_cast<char>(byte));
      merged += child->prefix();
      child->mutable_prefix() = std::move(merged);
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

const ArtNode* ArtIndex::find(std::string_view key) const {
  if (key.empty()) return nullptr;
  const ArtNode* node = root_.get();
  size_t depth = 0;
  for (;;) {
    const std::string& prefix = node->prefix();
    if (!prefix_matches(prefix, key, depth)) return nullptr;
    depth += prefix.size();
    if (depth == key.size()) return node->has_rows() ? node : nullptr;
    node = node->find_child(static_cast<uint8_t>(key[depth]));
    if (node == nullptr) return nullptr;
    ++depth;
  }
}

std::vector<uint64_t> ArtIndex::lookup(std::string_view key) const {
  const ArtNode* node = find(key);
  return node ? node->rows() : std::vector<uint64_t>();
}

// --- ArtCursor --------------------------------------------------------------------

void ArtCursor::push(const ArtNode* node, int edge, int last_byte) {
  const size_t start = key_.size();
  if (edge >= 0) key_.push_back(static_cast<char>(edge));
  key_ += node->prefix();
  stack_.push_back(Frame{node, start, last_byte});
}

void ArtCursor::advance() {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    auto [byte, child] = top.node->next_child(top.last_byte);
    if (child != nullptr) {
      top.last_byte = byte;
      push(child, byte, -1);
      if (child->has_rows()) return;
      continue;
    }
    key_.resize(top.key_start);
    stack_.pop_back();
  }
}

void ArtCursor::seek_first() {
  stack_.clear();
  key_.clear();
  push(&index_->root(), -1, -1);
  if (!index_->root().has_rows()) advance();
}

void ArtCursor::next() { advance(); }

void ArtCursor::seek(std::string_view lower) {
  stack_.clear();
  key_.clear();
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
    const ArtNode* child = node->find_child(byte);
    if (child == nullptr) {
      advance();
      return;
    }
    node = child;
    edge = byte;
    ++depth;
  }
}

}  // namespace ruvo::storage
