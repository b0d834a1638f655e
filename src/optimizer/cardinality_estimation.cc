/*
 * Walks an operator tree and writes a row estimate into each operator's cardinality field. That
 * field is the only thing passed between levels: estimate() reads the fields of the direct
 * children, so the children must be done first. Statistics, the catalog facts and the full-text
 * counter each may be absent, and the estimate then falls back to a constant or to what is known
 * so far. The small helpers at the top fix what happens at zero and at the upper end of the
 * integer range.
 */
#include "optimizer/cardinality_estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "optimizer/catalog_facts.h"

namespace ruvo::optimizer {

using planner::LogicalOperator;
using planner::LogicalOperatorKind;

namespace {

using K = LogicalOperatorKind;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Keeps a guess from reaching zero, which would make everything computed from it above look free.
uint64_t at_least_one(uint64_t e) { return e == 0 ? 1 : e; }

// The fraction is cut off, not rounded: 250 rows at 0.01 give 2.5 and so 2.
uint64_t scaled(uint64_t card, double factor) {
  return saturate_to_u64(static_cast<double>(card) * factor);
}

// The builtin reports overflow through its return value, and the largest value then stands in for
// the product.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}

// The estimate of the first child, if there is one.
std::optional<uint64_t> first_child(const LogicalOperator& op) {
  const auto children = op.children();
  if (children.empty()) return std::nullopt;
  return children.front()->cardinality();
}

// Reads the field of the boxed operator, so the box must hold one and must have been estimated
// before.
uint64_t card(const planner::OperatorBox& box) { return box->cardinality(); }

// The table named "empty" is settled before the statistics are asked. After that a match count can
// only lower the estimate, through the min.
uint64_t node_scan_estimate(const planner::LogicalScanNode& scan, const RuleServices& services) {
  if (scan.table_name == "empty") return 0;
  uint64_t e = 1000;
  if (services.statistics) e = services.statistics->row_count(scan.table_id).value_or(1000);
  if (!scan.fts_query || !services.fts_counter) return e;
  const planner::LogicalFtsScan& fts = *scan.fts_query;
  // Only names the catalog holds reach the counter, which opens the
  // index's folder under the database.
  if (!is_safe_index_name(fts.index_name) || !services.catalog ||
      services.catalog->fts_indexes.count(fts.index_name) == 0) {
    return e;
  }
  // A counter that cannot tell returns none, and the row count stands.
  if (const auto matches =
          services.fts_counter->count(fts.index_name, fts.column_name, fts.query_string)) {
    e = std::min(e, *matches);
  }
  return e;
}

// The estimate of one operator whose inputs are estimated.
uint64_t estimate(const LogicalOperator& op, const RuleServices& services) {
  // For operators taken to give as many rows as they receive; without a child the guess is 1.
  const auto passes = [&]() { return first_child(op).value_or(1); };
  switch (op.kind()) {
    case K::ScanNode:
      return node_scan_estimate(op.as<planner::LogicalScanNode>(), services);
    case K::ScanRel: {
      const auto& scan = op.as<planner::LogicalScanRel>();
      return services.statistics ? services.statistics->row_count(scan.table_id).value_or(5000)
                                 : 5000;
    }
    case K::VectorSimilarityScan:
      return op.as<planner::LogicalVectorSimilarityScan>().top_k;
    // Returns the value the operator already carries, so this pass leaves it unchanged.
    case K::ArtIndexRangeScan:
      return op.cardinality();
    // One row in a hundred is taken to pass, but never fewer than one: 5000 rows give 50, and 50
    // rows give 0.5, cut to 0 and raised to 1.
    case K::Filter: {
      const auto child = first_child(op);
      return child ? at_least_one(scaled(*child, 0.01)) : 1;
    }
    case K::Projection:
    case K::OrderBy:
    case K::Accumulate:
    case K::MultiplicityReducer:
    case K::Flatten:
    case K::OptionalExtend:
    case K::Partitioner:
    case K::Skip:
      return passes();
    // A child with fewer rows than the limit decides: limit 10 over 3 rows gives 3. Without a
    // child the limit itself is the estimate.
    case K::Limit: {
      const uint64_t limit = op.as<planner::LogicalLimit>().limit;
      return std::min(limit, first_child(op).value_or(limit));
    }
    case K::TopK: {
      const uint64_t limit = op.as<planner::LogicalTopK>().limit;
      return std::min(limit, first_child(op).value_or(limit));
    }
    // Without group keys the result is a single row. With keys the input count is passed on, as if
    // each row made its own group.
    case K::Aggregate:
      return op.as<planner::LogicalAggregate>().group_by.empty() ? 1 : passes();
    // Sides of 1000 and 10 rows give 10000 / 1010 = 9. When both sides are 0 the divisor becomes
    // 1, which avoids a division by zero, and the result is raised to 1.
    case K::HashJoin: {
      const auto& j = op.as<planner::LogicalHashJoin>();
      const uint64_t p = card(j.probe_side);
      const uint64_t b = card(j.build_side);
      const uint64_t sum = p + b;
      return at_least_one((p * b) / (sum == 0 ? 1 : sum));
    }
    case K::CrossProduct: {
      const auto& c = op.as<planner::LogicalCrossProduct>();
      return at_least_one(card(c.left) * card(c.right));
    }
    case K::Union: {
      const auto& u = op.as<planner::LogicalUnion>();
      return saturating_add(card(u.left), card(u.right));
    }
    case K::OptionalMatch:
      return card(op.as<planner::LogicalOptionalMatch>().left);
    case K::SemiJoin: {
      const auto& s = op.as<planner::LogicalSemiJoin>();
      return std::min(card(s.left), card(s.right));
    }
    case K::AntiJoin:
      return at_least_one(scaled(card(op.as<planner::LogicalAntiJoin>().left), 0.1));
    case K::RecursiveExtend:
      return saturating_mul(100, op.as<planner::LogicalRecursiveExtend>().upper_bound);
    case K::TableFunctionCall:
    case K::Delete:
    case K::Set:
      return 1000;
    case K::CopyFrom:
      return 10000;
    case K::BatchInsert:
      return op.as<planner::LogicalBatchInsert>().rows.size();
    case K::Insert:
      return op.as<planner::LogicalInsert>().values.size();
    case K::Unwind:
    case K::Intersect:
      return 10;
    case K::EmptyResult:
      return 0;
    default:
      return 1;
  }
}

}  // namespace

uint64_t saturate_to_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // 2^64 is the first double beyond the range.
  if (value >= 18446744073709551616.0) return kMax;
  // Converting a double outside the target range is undefined in C++, so this cast relies on the
  // checks above having returned for NaN, negatives and too large values.
  return static_cast<uint64_t>(value);
}

void cardinality_estimation(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) cardinality_estimation(*child, services);
  op.set_cardinality(estimate(op, services));
}

}  // namespace ruvo::optimizer
