#pragma once

// Box<T>: an owned pointer to exactly one T that copies deeply and compares
// by the value it points to. A box is never null, except after it has been
// moved from; a moved-from box may only be destroyed or assigned to.

#include <memory>
#include <utility>

namespace ruvo::parser {

// Frees a box's value. A type that is boxed where it is still incomplete
// (a Query inside an expression) declares a specialisation whose call is
// defined next to the type.
template <typename T>
struct BoxDeleter {
  void operator()(T* p) const { std::default_delete<T>()(p); }
};

template <typename T>
class Box {
 public:
  Box() : p_(std::make_unique<T>().release()) {}
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value)).release()) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_).release()) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_.reset(std::make_unique<T>(*o.p_).release());
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  // False only for a moved-from box.
  bool has_value() const { return p_ != nullptr; }

  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T, BoxDeleter<T>> p_;
};

template <typename T>
Box<T> make_box(T value) {
  return Box<T>(std::move(value));
}

}  // namespace ruvo::parser
