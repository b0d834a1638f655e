#pragma once

// Result<T, E>: either a value of T or an error of E. Operations that can fail
// return one of these instead of throwing; exceptions are used only at the
// Python boundary (src/python), which raises the errors it is handed.
// Result<void, E> carries no value.
//
// E is the error type of the stage the operation belongs to: each stage
// (catalog, storage, transactions, parser, binder, planner, executor, the
// model component ...) has one, in its own component, carrying the texts or
// numbers of its messages and giving the message with to_string(). A stage
// that meets an earlier stage's error wraps it in its own; the engine puts
// the stage prefix ("Parse error: ", "Bind error: ", ...) before a message
// when it reports it, from the one table of prefixes in base/error.h. Plain
// string errors remain for helpers inside a stage and for the row functions,
// whose message is the whole error.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ruvo {

// Wraps an error so that Result's constructor can tell it from a value even
// when T and E are the same type.
template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> make_unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, Result> &&
                                        !std::is_same_v<std::decay_t<U>, Unexpected<E>>>>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  template <typename G>
  Result(Unexpected<G> e) : data_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  E& error() & { assert(!ok()); return std::get<1>(data_); }
  const E& error() const& { assert(!ok()); return std::get<1>(data_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <typename G>
  Result(Unexpected<G> e) : error_(std::in_place, std::move(e.error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return *error_; }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  // Empty on success; E need not be default-constructible.
  std::optional<E> error_;
};

}  // namespace ruvo

// Propagates the error of an expression that yields a Result; the enclosing
// function must return a Result whose error type the error converts to.
#define RUVO_CONCAT_INNER(a, b) a##b
#define RUVO_CONCAT(a, b) RUVO_CONCAT_INNER(a, b)

#define RUVO_TRY(expr)                                                   \
  do {                                                                   \
    auto&& ruvo_try_result_ = (expr);                                    \
    if (!ruvo_try_result_.ok())                                          \
      return ::ruvo::make_unexpected(std::move(ruvo_try_result_).error()); \
  } while (0)

// RUVO_ASSIGN_OR_RETURN(auto x, expr): binds the value or returns the error.
#define RUVO_ASSIGN_OR_RETURN(lhs, expr) \
  RUVO_ASSIGN_OR_RETURN_IMPL(RUVO_CONCAT(ruvo_result_, __LINE__), lhs, expr)
#define RUVO_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return ::ruvo::make_unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
