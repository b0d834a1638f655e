/*
 * Builds the product from row positions: the two sides' row totals fix the output size, two
 * parallel position lists are filled, and paired_rows turns them into the answer. The size is
 * settled before the lists are reserved, so a refused product takes no memory for them. The cap's
 * text is parsed leniently, bad text giving the default instead of an error.
 */
#include "processor/operator/join/cross_product.h"

#include <cstdlib>
#include <string>

#include "processor/execution_error.h"
#include "processor/operator/join/join_output.h"

namespace ruvo::processor {
namespace {

uint64_t total_rows(const std::vector<DataChunk>& chunks) {
  uint64_t n = 0;
  for (const DataChunk& chunk : chunks) n += chunk.num_rows();
  return n;
}

}  // namespace

uint64_t parse_row_cap(const char* text, uint64_t fallback) {
  if (text == nullptr) return fallback;
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    // Either step overflowing gives the fallback, not a wrapped number: 18446744073709551616 fails
    // at its last digit.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return fallback;
    }
  }
  return value;
}

uint64_t parse_max_cross_rows(const char* text) {
  return parse_row_cap(text, kDefaultMaxCrossRows);
}

uint64_t max_cross_rows() {
  static const uint64_t cap = parse_max_cross_rows(std::getenv("RUVO_MAX_CROSS_ROWS"));
  return cap;
}

Result<uint64_t, ExecutionError> capped_cross_rows(uint64_t left_rows, uint64_t right_rows) {
  uint64_t total = 0;
  // An overflowing product is pinned to UINT64_MAX, which the refusal then prints as the total.
  if (__builtin_mul_overflow(left_rows, right_rows, &total)) total = UINT64_MAX;
  if (const uint64_t cap = max_cross_rows(); total > cap) {
    return make_unexpected(ExecutionError::other(
        "cross product of " + std::to_string(left_rows) + " x " + std::to_string(right_rows) +
        " = " + std::to_string(total) + " rows exceeds safety limit " + std::to_string(cap) +
        "; add a LIMIT or a join condition"));
  }
  return total;
}

ChunksResult cross_product(std::vector<DataChunk> left, std::vector<DataChunk> right,
                           std::optional<uint64_t> limit_hint) {
  if (left.empty() || right.empty()) return std::vector<DataChunk>{};
  const uint64_t nl = total_rows(left);
  const uint64_t nr = total_rows(right);
  // Also keeps nr above zero for the division and remainder below.
  if (nl == 0 || nr == 0) return std::vector<DataChunk>{};
  uint64_t n = 0;
  // A hint bypasses the cap: hint 10 over 4 x 5 rows makes 10.
  if (limit_hint) {
    if (__builtin_mul_overflow(nl, nr, &n)) n = UINT64_MAX;
    n = std::min(*limit_hint, n);
  } else {
    RUVO_ASSIGN_OR_RETURN(n, capped_cross_rows(nl, nr));
  }
  std::vector<uint64_t> left_positions;
  std::vector<uint64_t> right_positions;
  left_positions.reserve(n);
  right_positions.reserve(n);
  for (uint64_t k = 0; k < n; ++k) {
    // With nr = 3, k = 7 pairs left row 2 with right row 1.
    left_positions.push_back(k / nr);
    right_positions.push_back(k % nr);
  }
  return paired_rows(left, left_positions, right, right_positions);
}

}  // namespace ruvo::processor
