#pragma once

// Rules that replace a node scan by a specialised scan when the operators
// around it have a recognised shape. Both look only at the top-level plan.
//
// vector_similarity_detection: [ScanNode s with predicate
// cosine_similarity(s.col, [..]) > t (or >=, t an Integer or Float),
// OrderBy on the same similarity descending (sole key), Projection,
// Limit(l, o)] becomes [VectorSimilarityScan of the column with
// top_k = l + o (saturating; 1 when that is 0), Filter(the predicate)],
// followed by the OrderBy, Projection and Limit, which stay, when a vector
// index covers the column (the catalog facts say so). A scan with a
// full-text query is left alone: the vector scan could not honour it.
//
// art_range_scan_detection: [ScanNode without predicate, Filter] becomes
// one ArtIndexRangeScan when the filter bounds the scan's own variable's
// primary key by constants (one bound on each side at most) and that key
// has a range index. Any other filter (another property, another
// variable, a table without such an index) stays, with its scan.
// First, a pattern planned as [ScanNode r without a key condition, Extends
// each from a node bound before to a new node, Filters] that bounds the
// key of a node n it reaches (of a known table) by an equality, an IN list
// or a range is turned to start at n: a scan of n with those conditions,
// the same Extends from n outwards (reversed where they ran towards n),
// then the rest of the conditions, r's own predicate among them. The
// tightest condition picks n (an equality, then an IN list, then a range).
// Both sides of an OptionalMatch are searched the same way, and the key
// conditions every required row meets on a variable the optional side
// shares are applied to that side too, which then starts from those nodes
// (when it holds one traversal at most).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "optimizer/optimizer.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// A bound is a value, or a parameter reference whose value each run of a
// kept plan puts in (the `*_parameter` name, the value then absent).
struct KeyRange {
  std::optional<Value> lower{};
  std::optional<Value> upper{};
  std::string column{};  // "variable.property"
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  std::optional<std::string> lower_parameter{};
  std::optional<std::string> upper_parameter{};
  bool has_lower() const { return lower || lower_parameter; }
  bool has_upper() const { return upper || upper_parameter; }
  bool operator==(const KeyRange&) const = default;
};

// The column (the property name alone) and query vector of
// cosine_similarity(v.col, [numbers]) (negative numbers written as
// negations); the name in any ASCII letter case.
std::optional<std::pair<std::string, std::vector<double>>> extract_cosine_similarity(
    const parser::Expression& e);

// The range a comparison (or an AND of two comparisons on one column)
// sets on "v.p" against constants; none for anything else.
std::optional<KeyRange> extract_key_range(const parser::Expression& e);

// The two ranges as one, when they bound opposite ends.
std::optional<KeyRange> merge_key_ranges(const KeyRange& first, const KeyRange& second);

// Records on each RecursiveExtend followed by a Filter (in the plan and
// the plans inside its operators) the property of the end node that a
// conjunct of the filter holds to constants (`end_key`, see planner::key_values) or
// by an equality to a parameter,
// when the traversal binds its end to a name of its own and the property
// is the name of a node table's primary key with a range index (the run
// uses it only when it is the key of the table the paths end in), and
// whether that conjunct holds the end to the one key an index scan of the
// source looked it up by (`end_at_source`).
void record_end_keys(planner::Plan& plan, const RuleServices& services);

planner::Plan vector_similarity_detection(planner::Plan plan, const RuleServices& services);
planner::Plan art_range_scan_detection(planner::Plan plan, const RuleServices& services);

}  // namespace ruvo::optimizer
