#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "storage/table/node_table.h"

namespace ruvo::processor {

// A pushed-down comparison of a column with an Int64 constant, which the
// read applies to Int64 values itself so that only rows that can pass the
// Filter after the scan are gathered. It drops a row only when the Filter
// would: a Null value, or an Int64 value for which the comparison is false;
// values of other kinds are left to the Filter.
class RowPrefilter {
 public:
  static std::optional<RowPrefilter> of(const std::optional<storage::ScanPredicate>& predicate,
                                        size_t width) {
    if (!predicate || predicate->column >= width ||
        predicate->constant.kind() != ValueKind::Int64) {
      return std::nullopt;
    }
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {"=", Op::Eq}, {"==", Op::Eq}, {"!=", Op::Ne}, {"<>", Op::Ne},
        {"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt},  {">=", Op::Ge},
    };
    for (const auto& [text, op] : kOps) {
      if (text == predicate->op) {
        return RowPrefilter(op, predicate->column, predicate->constant.as_int64());
      }
    }
    return std::nullopt;
  }

  size_t column() const { return column_; }
  bool is_equality() const { return op_ == Op::Eq; }
  int64_t constant() const { return constant_; }

  // Calls keep(r, x) for every row r in [first, end) whose integer x in
  // `xs` passes the comparison, in order.
  template <typename Keep>
  void each_passing(const std::vector<int64_t>& xs, uint64_t first, uint64_t end,
                    Keep&& keep) const {
    with_test([&](auto pass) {
      for (uint64_t r = first; r < end; ++r) {
        if (pass(xs[r])) keep(r, xs[r]);
      }
    });
  }

  // Writes every row r in [first, end) whose integer in `xs` passes to
  // `to`, in order, without a branch on the comparison; the end of what
  // was written.
  uint32_t* write_passing(const std::vector<int64_t>& xs, uint64_t first, uint64_t end,
                          uint32_t* to) const {
    with_test([&](auto pass) {
      for (uint64_t r = first; r < end; ++r) {
        *to = static_cast<uint32_t>(r);
        to += pass(xs[r]) ? 1 : 0;
      }
    });
    return to;
  }

  // The number of rows in [first, end) whose integer in `xs` passes.
  uint64_t count_passing(const std::vector<int64_t>& xs, uint64_t first, uint64_t end) const;

  bool may_pass(const Value& v) const {
    if (v.is_null()) return false;
    if (v.kind() != ValueKind::Int64) return true;
    bool passes = true;
    with_test([&](auto pass) { passes = pass(v.as_int64()); });
    return passes;
  }

  // Calls body(pass) with the comparison as a test of an integer. Always
  // inlined, so that a caller compiled for a wider instruction set runs the
  // body in it too.
  template <typename Body>
  [[gnu::always_inline]] void with_test(Body&& body) const {
    const int64_t c = constant_;
    switch (op_) {
      case Op::Eq:
        return body([c](int64_t x) { return x == c; });
      case Op::Ne:
        return body([c](int64_t x) { return x != c; });
      case Op::Lt:
        return body([c](int64_t x) { return x < c; });
      case Op::Le:
        return body([c](int64_t x) { return x <= c; });
      case Op::Gt:
        return body([c](int64_t x) { return x > c; });
      case Op::Ge:
        return body([c](int64_t x) { return x >= c; });
    }
  }

 private:
  enum class Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

  RowPrefilter(Op op, size_t column, int64_t constant)
      : op_(op), column_(column), constant_(constant) {}
  Op op_;
  size_t column_;
  int64_t constant_;
};

}  // namespace ruvo::processor
