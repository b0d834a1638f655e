#pragma once

// BoundPattern: one pattern element (a node and the relationship written
// after it) with its labels resolved to table ids. Property maps are copied
// unbound; the query binder turns those of named parts into a WHERE.

#include <cstdint>
#include <optional>
#include <string>

#include "parser/query.h"

namespace ruvo::binder {

struct BoundEdge {
  // The table of the first label; none without a label.
  std::optional<uint64_t> rel_table_id;
  std::optional<uint64_t> lower_bound;
  std::optional<uint64_t> upper_bound;
  parser::PropertyList properties;
  std::optional<std::string> variable;  // none when anonymous
  std::optional<std::string> label;     // the first label
  parser::Direction direction = parser::Direction::Both;

  bool operator==(const BoundEdge&) const = default;
};

struct BoundPattern {
  // The node's table: its first label's, or a reused variable's; none when
  // the element has no node or an unlabelled new one.
  std::optional<uint64_t> node_table_id;
  std::optional<BoundEdge> edge;
  parser::PropertyList node_properties;
  std::optional<std::string> node_variable;  // none when anonymous
  std::optional<std::string> node_label;     // the first label

  bool operator==(const BoundPattern&) const = default;
};

}  // namespace ruvo::binder
