/*
 * Lets rows keyed by several fields of one variable be grouped by the last field, "_id", alone.
 * spread_of_one_variable tells whether the keys have that form, identity_only cuts the input down
 * to that key for numbering, and keys_by_identity then rebuilds the full key columns from the
 * numbered rows. The last step also checks that the other keys are constant within each group, and
 * gives no result when it cannot confirm this, so the caller must be ready to group by all keys.
 */
#include <arrow/api.h>

#include <bit>
#include <limits>
#include <utility>

#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor::aggregate_detail {

namespace {

namespace pe = parser::expr;

// Whether cell i of `a` and cell j of `b` hold the same value: 1 yes, 0 no,
// -1 when this cannot tell (another type).
int same_key_cell(const arrow::Array& a, int64_t i, const arrow::Array& b, int64_t j) {
  // The types are compared before the nulls, so two nulls in columns of different Arrow types
  // still give -1. keys_by_identity treats -1 like 0.
  if (a.type_id() != b.type_id()) return -1;
  const bool a_null = a.IsNull(i);
  const bool b_null = b.IsNull(j);
  if (a_null || b_null) return a_null && b_null ? 1 : 0;
  switch (a.type_id()) {
    case arrow::Type::INT64:
      return static_cast<const arrow::Int64Array&>(a).Value(i) ==
             static_cast<const arrow::Int64Array&>(b).Value(j);
    case arrow::Type::INT32:
      return static_cast<const arrow::Int32Array&>(a).Value(i) ==
             static_cast<const arrow::Int32Array&>(b).Value(j);
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanArray&>(a).Value(i) ==
             static_cast<const arrow::BooleanArray&>(b).Value(j);
    case arrow::Type::DOUBLE:
      // By the bits: a node's NaN is the same NaN in each of its rows.
      return std::bit_cast<int64_t>(static_cast<const arrow::DoubleArray&>(a).Value(i)) ==
             std::bit_cast<int64_t>(static_cast<const arrow::DoubleArray&>(b).Value(j));
    case arrow::Type::STRING:
      return static_cast<const arrow::StringArray&>(a).GetView(i) ==
             static_cast<const arrow::StringArray&>(b).GetView(j);
    default:
      return -1;
  }
}

}  // namespace

bool spread_of_one_variable(const Prepared& p) {
  if (p.num_keys < 2) return false;
  const std::string* var = nullptr;
  for (const Expression& key : p.keys) {
    const auto* access = key.get_if<pe::PropertyAccess>();
    const auto* v = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
    if (v == nullptr || (var != nullptr && v->name != *var)) return false;
    var = &v->name;
  }
  // The loop has shown every key to be a property access, so the pointer is not null here.
  const auto& last = p.keys.back().get_if<pe::PropertyAccess>()->key;
  return last == "_id" && all_columns_of(p, p.num_keys - 1, arrow::Type::INT64);
}

Prepared identity_only(const Prepared& p) {
  // Calls and argument columns are left empty: the result serves for numbering rows, not for
  // computing aggregates.
  Prepared out;
  const size_t id = p.num_keys - 1;
  out.keys = {p.keys[id]};
  out.num_keys = 1;
  out.total_rows = p.total_rows;
  for (const DataChunk& chunk : p.chunks) {
    out.chunks.emplace_back(std::vector{chunk.column(id)}, std::vector{chunk.column_types()[id]},
                            chunk.num_rows());
  }
  if (id < p.bounds.size()) out.bounds = {p.bounds[id]};
  return out;
}

std::optional<std::vector<OutputColumn>> keys_by_identity(const Prepared& p,
                                                          const std::vector<uint32_t>& ids,
                                                          size_t groups, OutputColumn identity) {
  // Every row's number is read below by its position across the chunks, so a shorter list, such as
  // one left empty for a single group, cannot be used.
  if (ids.size() != p.total_rows) return std::nullopt;
  constexpr uint32_t kUnmet = std::numeric_limits<uint32_t>::max();
  // The chunk and row of each group's first row.
  std::vector<std::pair<uint32_t, uint32_t>> first(groups, {kUnmet, 0});
  const size_t others = p.num_keys - 1;
  uint64_t position = 0;
  for (size_t c = 0; c < p.chunks.size(); ++c) {
    const DataChunk& chunk = p.chunks[c];
    for (uint64_t row = 0; row < chunk.num_rows(); ++row, ++position) {
      // The first row of a group is only recorded; later rows are compared with it alone, which is
      // enough because equality carries over. With ids 0, 1, 0, rows 0 and 1 are recorded and row
      // 2 is checked against row 0.
      auto& [fc, fr] = first[ids[position]];
      if (fc == kUnmet) {
        fc = static_cast<uint32_t>(c);
        fr = static_cast<uint32_t>(row);
        continue;
      }
      const DataChunk& held = p.chunks[fc];
      for (size_t k = 0; k < others; ++k) {
        if (same_key_cell(*chunk.column(k), static_cast<int64_t>(row), *held.column(k), fr) != 1) {
          return std::nullopt;
        }
      }
    }
  }
  std::vector<OutputColumn> out(p.num_keys);
  for (size_t k = 0; k < others; ++k) {
    out[k].values.reserve(groups);
    // Reads a chunk index for every group, so each number below `groups` must occur in ids; an
    // unmet group would still hold kUnmet.
    for (const auto& [fc, fr] : first) out[k].values.push_back(cell(p.chunks[fc], k, fr));
  }
  // The identity is the last key, so its column goes last to keep the order of p.keys.
  out.back() = std::move(identity);
  return out;
}

}  // namespace ruvo::processor::aggregate_detail
