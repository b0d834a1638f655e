#pragma once

// The node paths of variable-length traversals, as the operators after a
// traversal read them through nodes().

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parser/expression.h"

namespace ruvo::planner {

// The column of a variable-length traversal holding each path's nodes (a
// list of node values from the source to the end), produced when an
// operator after it reads `nodes(edge)`: "{edge}._nodes".
inline std::string node_path_column(std::string_view edge) { return std::string(edge) + "._nodes"; }

// The node path column that the call `name(args)` reads: that of `v` for
// nodes(v) of a variable v (any case of the name); none for another call.
inline std::optional<std::string> node_path_read(std::string_view name,
                                                 std::span<const parser::Expression> args) {
  constexpr std::string_view kNodes = "nodes";
  if (args.size() != 1 || name.size() != kNodes.size()) return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((name[i] | 0x20) != kNodes[i]) return std::nullopt;
  }
  const auto* v = args.front().get_if<parser::expr::Variable>();
  return v != nullptr ? std::optional<std::string>(node_path_column(v->name)) : std::nullopt;
}

}  // namespace ruvo::planner
