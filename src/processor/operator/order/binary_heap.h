#pragma once

// An array-based binary max-heap (children of slot i at 2i+1 and 2i+2) whose
// steps decide the order of equal entries:
//   push: append, then move up while strictly greater than the parent;
//   pop: the root leaves; the hole it leaves moves down to the bottom level,
//     each step to the greater child (the right one when both are equal) or
//     a lone left child; the last entry fills the hole and moves up as in
//     push;
//   sort_ascending: heap sort; the root swaps with the last entry of the
//     unsorted range, which shrinks by one, and the new root moves down
//     (to the greater child, the right one on equality, or a lone left
//     child) while it is less than that child.
// `Compare(a, b)` orders two entries (greater: `a` is the greater one).

#include <compare>
#include <cstddef>
#include <utility>
#include <vector>

namespace ruvo::processor {

template <typename T, typename Compare>
class BinaryMaxHeap {
 public:
  BinaryMaxHeap(Compare compare, size_t capacity) : compare_(std::move(compare)) {
    items_.reserve(capacity);
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& top() const { return items_.front(); }
  const std::vector<T>& items() const { return items_; }

  void push(T item) {
    items_.push_back(std::move(item));
    sift_up(items_.size() - 1);
  }

  T pop() {
    T greatest = std::move(items_.front());
    T last = std::move(items_.back());
    items_.pop_back();
    const size_t n = items_.size();
    if (n > 0) {
      size_t hole = 0;
      for (size_t child; (child = greater_child(hole, n)) < n; hole = child) {
        items_[hole] = std::move(items_[child]);
      }
      items_[hole] = std::move(last);
      sift_up(hole);
    }
    return greatest;
  }

  // The entries in ascending order; the heap is left empty.
  std::vector<T> sort_ascending() && {
    for (size_t end = items_.size(); end > 1; --end) {
      std::swap(items_[0], items_[end - 1]);
      const size_t n = end - 1;
      size_t i = 0;
      for (size_t child; (child = greater_child(i, n)) < n; i = child) {
        if (compare_(items_[i], items_[child]) >= 0) break;
        std::swap(items_[i], items_[child]);
      }
    }
    return std::move(items_);
  }

 private:
  // The greater child of slot i among the first n slots (the right one when
  // both are equal, a lone left child otherwise); n when i has none.
  size_t greater_child(size_t i, size_t n) const {
    const size_t left = 2 * i + 1;
    if (left >= n) return n;
    const size_t right = left + 1;
    return right < n && compare_(items_[right], items_[left]) >= 0 ? right : left;
  }

  void sift_up(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (compare_(items_[i], items_[parent]) <= 0) break;
      std::swap(items_[i], items_[parent]);
      i = parent;
    }
  }

  Compare compare_;
  std::vector<T> items_;
};

}  // namespace ruvo::processor
