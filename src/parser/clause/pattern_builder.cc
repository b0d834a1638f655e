#include "parser/clause/pattern_builder.h"

#include <string>

#include "parser/expression/expression_lists.h"
#include "parser/expression/literal_builder.h"

namespace ruvo::parser {

namespace {

// The parts a node and a relationship pattern share.
struct ElementParts {
  std::optional<std::string>* variable;
  std::vector<std::string>* labels;
  PropertyList* properties;
};

// Takes a `variable`, `label` or `property_map` pair into `parts`; true when
// the pair was one of those.
BuildResult<bool> take_common_part(const Pair& pair, ElementParts parts) {
  switch (pair.rule()) {
    case Rule::variable:
      *parts.variable = std::string(pair.text());
      return true;
    case Rule::label:
      for (Pair name : pair.children()) parts.labels->push_back(identifier_name(name));
      return true;
    case Rule::property_map:
      for (Pair entry : pair.children()) {
        if (entry.rule() != Rule::property_key_value) continue;
        RUVO_ASSIGN_OR_RETURN(PropertyEntry built, build_property_entry(entry));
        parts.properties->push_back(std::move(built));
      }
      return true;
    default:
      return false;
  }
}

BuildResult<NodePattern> build_node(const Pair& pair) {
  NodePattern node;
  for (Pair child : pair.children()) {
    RUVO_TRY(take_common_part(child, {&node.variable, &node.labels, &node.properties}));
  }
  return node;
}

// Every relationship form starts with "-" or "<" and ends with "-" or ">",
// and no pair begins or ends with skipped text, so the first and the last
// byte of the pair are the outer arrow characters.
Direction edge_direction(std::string_view text) {
  if (text.empty()) return Direction::Both;
  if (text.front() == '<') return Direction::RightToLeft;
  if (text.back() == '>') return Direction::LeftToRight;
  return Direction::Both;
}

// The hop bounds of a `var_length` pair: "*" alone is 1 to unbounded,
// "*lo..hi" gives lo and hi as written (not compared with each other).
Result<std::pair<uint64_t, std::optional<uint64_t>>, std::string> hop_bounds(const Pair& pair) {
  std::vector<uint64_t> numbers;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::integer) continue;
    auto v = read_uint64(child.text());
    if (!v.ok()) {
      return make_unexpected("Variable-length bound must be a non-negative 64-bit integer, got `" +
                             std::string(child.text()) + "`");
    }
    numbers.push_back(*v);
  }
  if (numbers.size() == 2) return std::pair{numbers[0], std::optional<uint64_t>(numbers[1])};
  return std::pair{uint64_t{1}, std::optional<uint64_t>()};
}

BuildResult<EdgePattern> build_edge(const Pair& pair) {
  EdgePattern edge;
  edge.direction = edge_direction(pair.text());
  for (Pair child : pair.children()) {
    RUVO_ASSIGN_OR_RETURN(
        bool taken, take_common_part(child, {&edge.variable, &edge.labels, &edge.properties}));
    if (taken || child.rule() != Rule::var_length) continue;
    RUVO_ASSIGN_OR_RETURN(auto bounds, hop_bounds(child));
    edge.lower_bound = bounds.first;
    edge.upper_bound = bounds.second;
  }
  return edge;
}

}  // namespace

BuildResult<std::vector<Pattern>> build_pattern(const Pair& pattern) {
  std::vector<Pattern> out;
  std::optional<NodePattern> node;
  std::optional<EdgePattern> edge;
  for (Pair child : pattern.children()) {
    if (child.rule() == Rule::node_pattern) {
      RUVO_ASSIGN_OR_RETURN(NodePattern built, build_node(child));
      if (node) {
        out.push_back(Pattern{std::move(node), std::move(edge)});
        edge.reset();
      }
      node = std::move(built);
    } else if (child.rule() == Rule::edge_pattern) {
      RUVO_ASSIGN_OR_RETURN(EdgePattern built, build_edge(child));
      edge = std::move(built);
    }
  }
  if (node || edge) out.push_back(Pattern{std::move(node), std::move(edge)});
  return out;
}

BuildResult<std::vector<Pattern>> build_patterns(const Pair& clause) {
  std::vector<Pattern> out;
  for (Pair child : clause.children()) {
    if (child.rule() != Rule::pattern) continue;
    RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> path, build_pattern(child));
    for (Pattern& p : path) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace ruvo::parser
