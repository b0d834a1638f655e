/*
 * Holds the planner's plain value records for the steps that work on rows already produced. Most
 * keep the operators before them in children, so a plan nests from its last step down to its
 * sources; the union keeps its two inputs in separate boxes, and the unwind and the empty result
 * hold no input. In each record RUVO_FIELDS names the fields by hand while the defaulted
 * comparison takes in the members by itself, so a new field joins equality at once but joins the
 * printed form only when added to that list.
 */
#pragma once

// Row operators: the records of the operators that filter, reshape, order,
// limit, group and gather the rows before them. Fields in printed order (see
// logical_operator.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "planner/logical_kinds.h"

namespace ruvo::planner {

struct LogicalFilter {
  parser::Expression expression{};
  Plan children{};
  // Takes part in ==, so two filters with the same expression and children but different
  // cardinalities are unequal; the same holds for the other records here.
  uint64_t cardinality = 0;
  RUVO_FIELDS(expression, children, cardinality)
  std::string explain_label() const { return "Filter"; }
  bool operator==(const LogicalFilter&) const = default;
};

// With no expressions: the wrapper of a sub-plan held where one operator is.
struct LogicalProjection {
  std::vector<binder::BoundExpression> expressions{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expressions, children, cardinality)
  std::string explain_label() const {
    // Only the count is shown; the wrapper form prints as "Projection(0 cols)".
    return "Projection(" + std::to_string(expressions.size()) + " cols)";
  }
  bool operator==(const LogicalProjection&) const = default;
};

struct LogicalOrderBy {
  // Order matters to equality: the same keys in another sequence make a different record.
  std::vector<SortKey> sort_keys{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(sort_keys, children, cardinality)
  std::string explain_label() const {
    return "OrderBy(" + std::to_string(sort_keys.size()) + " keys)";
  }
  bool operator==(const LogicalOrderBy&) const = default;
};

struct LogicalLimit {
  // The default of 0 is a real limit of no rows, so whoever builds the record for a statement
  // without a LIMIT must set the largest value. Adding offset to that value wraps: with offset 5
  // the uint64_t sum is 4.
  uint64_t limit = 0;  // the largest u64 without a LIMIT
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(limit, offset, children, cardinality)
  std::string explain_label() const { return "Limit(" + std::to_string(limit) + ")"; }
  bool operator==(const LogicalLimit&) const = default;
};

// Carries the keys of an OrderBy and the limit and offset of a Limit in one record. Unlike the
// Limit label, its label shows the offset too.
struct LogicalTopK {
  std::vector<SortKey> sort_keys{};
  uint64_t limit = 0;
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(sort_keys, limit, offset, children, cardinality)
  std::string explain_label() const {
    return "TopK(limit=" + std::to_string(limit) + ", offset=" + std::to_string(offset) + ", " +
           std::to_string(sort_keys.size()) + " keys)";
  }
  bool operator==(const LogicalTopK&) const = default;
};

// Without aggregate calls: removes duplicate rows (DISTINCT).
struct LogicalAggregate {
  std::vector<parser::Expression> group_by{};
  std::vector<AggregateCall> aggregates{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(group_by, aggregates, children, cardinality)
  std::string explain_label() const {
    // DISTINCT over three columns held in group_by prints as "Aggregate(0 aggs, 3 group_by)".
    return "Aggregate(" + std::to_string(aggregates.size()) + " aggs, " +
           std::to_string(group_by.size()) + " group_by)";
  }
  bool operator==(const LogicalAggregate&) const = default;
};

struct LogicalUnion {
  OperatorBox left{};
  OperatorBox right{};
  bool all = false;
  uint64_t cardinality = 0;
  RUVO_FIELDS(left, right, all, cardinality)
  std::string explain_label() const {
    // The leading std::string is needed: both choices are char pointers, and a literal cannot be
    // added to a pointer.
    return std::string("Union(") + (all ? "ALL" : "DISTINCT") + ")";
  }
  bool operator==(const LogicalUnion&) const = default;
};

struct LogicalFlatten {
  // Left out of the label, so flattens of different groups print alike there yet compare unequal.
  uint64_t group_pos = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(group_pos, children, cardinality)
  std::string explain_label() const { return "Flatten"; }
  bool operator==(const LogicalFlatten&) const = default;
};

struct LogicalUnwind {
  parser::Expression expression{};
  std::string variable{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(expression, variable, cardinality)
  std::string explain_label() const { return "Unwind(" + variable + ")"; }
  bool operator==(const LogicalUnwind&) const = default;
};

struct LogicalAccumulate {
  AccumulateType accumulate_type = AccumulateType::Regular;
  std::vector<parser::Expression> flat_exprs{};
  // Absent differs from present in ==, even if the expression held is a default one.
  std::optional<parser::Expression> mark{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(accumulate_type, flat_exprs, mark, children, cardinality)
  std::string explain_label() const {
    return "Accumulate(" + std::string(kAccumulateTypes.name(accumulate_type)) + ")";
  }
  bool operator==(const LogicalAccumulate&) const = default;
};

struct LogicalPartitioner {
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(children, cardinality)
  bool operator==(const LogicalPartitioner&) const = default;
};

struct LogicalEmptyResult {
  uint64_t cardinality = 0;
  RUVO_FIELDS(cardinality)
  bool operator==(const LogicalEmptyResult&) const = default;
};

// Has no explain_label, like the partitioner, the empty result and the skip, so code that asks
// operators for a label must handle these types another way.
struct LogicalMultiplicityReducer {
  std::vector<uint64_t> key_columns{};
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(key_columns, children, cardinality)
  bool operator==(const LogicalMultiplicityReducer&) const = default;
};

// An offset with no limit field, so no "unlimited" value has to be set here.
struct LogicalSkip {
  uint64_t offset = 0;
  Plan children{};
  uint64_t cardinality = 0;
  RUVO_FIELDS(offset, children, cardinality)
  bool operator==(const LogicalSkip&) const = default;
};

}  // namespace ruvo::planner
