#pragma once

// The walks of variable-length traversals, as the operators after a
// traversal read them through nodes() and rels() (or relationships()).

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

// The column holding each path's relationships (a list of relationship
// values from the source's side to the end's), produced when an operator
// after it reads `rels(edge)`: "{edge}._rels".
inline std::string rel_path_column(std::string_view edge) { return std::string(edge) + "._rels"; }

// The walk columns, each under the function that reads it (and the other
// name it answers to).
struct WalkColumn {
  std::string_view function;
  std::string_view alias;
  std::string (*column)(std::string_view);
};
inline constexpr WalkColumn kWalkColumns[] = {{"nodes", "", node_path_column},
                                              {"rels", "relationships", rel_path_column}};

// The walk column that the call `name(args)` reads: that of `v` for
// nodes(v), rels(v) or relationships(v) of a variable v (any case of the
// name); none for another call.
inline std::optional<std::string> path_column_read(std::string_view name,
                                                   std::span<const parser::Expression> args) {
  if (args.size() != 1) return std::nullopt;
  const auto* v = args.front().get_if<parser::expr::Variable>();
  if (v == nullptr) return std::nullopt;
  const auto same = [&](std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if ((name[i] | 0x20) != lower[i]) return false;
    }
    return true;
  };
  for (const WalkColumn& w : kWalkColumns) {
    if (same(w.function) || (!w.alias.empty() && same(w.alias))) return w.column(v->name);
  }
  return std::nullopt;
}

}  // namespace ruvo::planner
