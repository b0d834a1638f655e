/*
 * Derives column names for aggregate results and keeps them distinct within one list. The base
 * name is computed from the function name and its arguments, and AggregateList::add appends a
 * number when that name is taken. Naming a finished list replays its calls through a fresh
 * AggregateList, so the same calls in the same order get the same names.
 */
#include "planner/aggregate_names.h"

#include <algorithm>
#include <utility>

namespace ruvo::planner {

using parser::Expression;
namespace expr = parser::expr;

namespace {

constexpr std::string_view kDistinct = "_DISTINCT";

}  // namespace

std::string aggregate_output_name(std::string_view upper_name,
                                  const std::vector<Expression>& args) {
  std::string name(upper_name);
  // COUNT_DISTINCT becomes COUNT, so both forms over one argument share a base name and rely on
  // add to tell them apart.
  if (name.size() > 8 && name.ends_with(kDistinct)) name.resize(name.size() - kDistinct.size());
  const auto is_star = [](const Expression& a) { return a.get_if<expr::Star>() != nullptr; };
  if (name == "COUNT" && std::ranges::any_of(args, is_star)) return "COUNT(*)";
  if (args.size() != 1) return name;
  const Expression& arg = args.front();
  if (const auto* v = arg.get_if<expr::Variable>()) return name + "(" + v->name + ")";
  if (const auto* a = arg.get_if<expr::PropertyAccess>()) {
    if (const auto* base = a->object->get_if<expr::Variable>()) {
      return name + "(" + base->name + "." + a->key + ")";
    }
    return name + "(" + a->key + ")";
  }
  if (is_star(arg)) return name + "(*)";
  return name;
}

// The returned reference points into names_, so it holds only until the next add.
const std::string& AggregateList::add(std::string upper_name, std::vector<Expression> args) {
  std::string base = aggregate_output_name(upper_name, args);
  std::string name = base;
  if (taken_.contains(name)) {
    // The loop is needed because a numbered name may already be another call's base name: after
    // F_2(), F() and F(), the last one skips the taken F_2 and becomes F_3.
    uint64_t& suffix = next_suffix_.try_emplace(base, 2).first->second;
    do {
      name = base + "_" + std::to_string(suffix++);
    } while (taken_.contains(name));
  }
  taken_.insert(name);
  calls_.emplace_back(std::move(upper_name), std::move(args));
  names_.push_back(std::move(name));
  return names_.back();
}

std::vector<std::string> aggregate_output_names(const std::vector<planner::AggregateCall>& calls) {
  AggregateList list;
  for (const auto& [name, args] : calls) list.add(name, args);
  return list.names();
}

}  // namespace ruvo::planner
