#pragma once
// IndexedIterator: a forward iterator over anything read by position. Its
// reader, held by value, answers at(i) with the element at position i, by
// value; two iterators are equal at the same position.

#include <cstddef>
#include <iterator>
#include <utility>

namespace ruvo {

template <typename Reader>
class IndexedIterator {
 public:
  using value_type = decltype(std::declval<const Reader&>().at(size_t{}));
  using iterator_concept = std::forward_iterator_tag;
  using iterator_category = std::forward_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  IndexedIterator() = default;
  IndexedIterator(Reader reader, size_t at) : reader_(std::move(reader)), at_(at) {}

  value_type operator*() const { return reader_.at(at_); }
  IndexedIterator& operator++() {
    ++at_;
    return *this;
  }
  IndexedIterator operator++(int) {
    IndexedIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const IndexedIterator& a, const IndexedIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  Reader reader_{};
  size_t at_ = 0;
};

}  // namespace ruvo
