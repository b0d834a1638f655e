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

// The walk column that the call `name(args)` reads: that of `v` for
// nodes(v), rels(v) or relationships(v) of a variable v (any case of the
// name); none for another call.
inline std::optional<std::string> path_column_read(std::string_view name,
                                                   std::span<const parser::Expression> args) {
  struct Reader {
    std::string_view function;
    std::string (*column)(std::string_view);
  };
  static constexpr Reader kReaders[] = {
      {"nodes", node_path_column}, {"rels", rel_path_column}, {"relationships", rel_path_column}};
  if (args.size() != 1) return std::nullopt;
  const auto* v = args.front().get_if<parser::expr::Variable>();
  if (v == nullptr) return std::nullopt;
  for (const Reader& r : kReaders) {
    if (name.size() != r.function.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = (name[i] | 0x20) == r.function[i];
    if (same) return r.column(v->name);
  }
  return std::nullopt;
}

}  // namespace ruvo::planner
