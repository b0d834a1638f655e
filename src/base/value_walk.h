#pragma once

// Internal to the value code of src/base (value.cc, value_json.cc): the one
// walk over nested values that copying, equality, hashing, the debug form and
// the JSON form share. It keeps its own stack of frames, so values nested
// arbitrarily deep cost heap, never call stack.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "base/value.h"

namespace ruvo::value_walk {

// A nested value's children are addressed by slot: a List's items, a Map's
// keys and values alternately (2 slots per entry), a Struct's field values, a
// Union's inner value. Other values have no slots. Both are forced inline:
// they sit on the hot path of every walk, and a call per node shows.
[[gnu::always_inline]] inline size_t slot_count(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
      return v.as_list().size();
    case ValueKind::Map:
      return v.as_map().size() * 2;
    case ValueKind::Struct:
      return v.as_struct().size();
    case ValueKind::Union:
      return 1;
    default:
      return 0;
  }
}

// Slot i (< slot_count(v)) of the nested value v.
[[gnu::always_inline]] inline const Value& slot(const Value& v, size_t i) {
  switch (v.kind()) {
    case ValueKind::List:
      return v.as_list()[i];
    case ValueKind::Map: {
      const MapEntry& e = v.as_map()[i / 2];
      return (i & 1) ? e.value : e.key;
    }
    case ValueKind::Struct:
      return v.as_struct()[i].value;
    default:
      return v.as_union().value;
  }
}

// A stack whose first N entries live inline, so that walks over shallow
// values allocate nothing. Past N it moves to the heap whole, so that top
// and pop stay a single indexed access either way.
template <typename T, size_t N>
class InlineStack {
 public:
  InlineStack() = default;
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;

  void push(const T& v) {
    if (size_ == capacity_) grow();
    data_[size_++] = v;
  }
  T& back() { return data_[size_ - 1]; }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }

 private:
  [[gnu::noinline]] void grow() {
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity_ * 2);
    std::copy(data_, data_ + size_, bigger.get());
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ *= 2;
  }

  // Storage is left uninitialised: only entries below size_ are ever read.
  std::array<T, N> inline_;
  T* data_ = inline_.data();
  size_t size_ = 0;
  size_t capacity_ = N;
  std::unique_ptr<T[]> heap_;
};

// What a visitor did with a node.
enum class Step {
  Leaf,     // handled whole; its slots (if any) are not walked
  Descend,  // its slots are walked next, then close() is called on it
  Stop,     // the walk ends at once and walk() returns false
};

// Hooks that most walks leave empty; a visitor derives from this and hides
// the ones it needs.
struct VisitorBase {
  template <typename Node>
  static void before_slot(const Node&, size_t) {}
  template <typename Node>
  static void close(const Node&) {}
};

// The slots of a walk over single values (Node = const Value*).
struct ValueVisitor : VisitorBase {
  static size_t count(const Value* v) { return slot_count(*v); }
  static const Value* child(const Value* v, size_t i) { return &slot(*v, i); }
};

// Walks `root` and all below it depth first, slots in order. `Node` names one
// position of the walk: a `const Value*`, or a pair of pointers when two
// values are walked side by side. The visitor provides
//   Step visit(const Node& n)             - for root, then for every child
//   size_t count(const Node& n)           - slots of a node visit() descended into
//   Node child(const Node& n, size_t i)   - slot i of n
//   void before_slot(const Node& n, size_t i)  - before child(n, i) is visited
//   void close(const Node& n)             - after the last slot of n
// The visitor is taken by value (it holds references to its outputs), so
// that its members stay in registers through the loop. Returns false when
// visit() stopped the walk.
template <typename Node, typename Visitor>
bool walk(const Node& root, Visitor vis) {
  Step step = vis.visit(root);
  if (step != Step::Descend) return step != Step::Stop;
  struct Frame {
    Node node;
    size_t next;
    size_t count;
  };
  InlineStack<Frame, 16> stack;
  stack.push({root, 0, vis.count(root)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.count) {
      vis.close(f.node);
      stack.pop();
      continue;
    }
    const size_t i = f.next++;
    vis.before_slot(f.node, i);
    const Node c = vis.child(f.node, i);
    step = vis.visit(c);
    if (step == Step::Descend) {
      stack.push({c, 0, vis.count(c)});
    } else if (step == Step::Stop) {
      return false;
    }
  }
  return true;
}

}  // namespace ruvo::value_walk
