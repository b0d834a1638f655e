#include "planner/plan_tables.h"

#include <algorithm>
#include <string_view>

namespace ruvo::planner {

namespace {

template <typename Ref>
std::string name_list(const std::vector<Ref>& refs) {
  std::string out;
  for (const Ref& ref : refs) out += (out.empty() ? "" : ", ") + ref.name;
  return out;
}

bool joins(const RelTableRef& rel, std::optional<uint64_t> from, std::optional<uint64_t> to) {
  return (!from || rel.src_table_id == *from) && (!to || rel.dst_table_id == *to);
}

std::string named(std::string_view kind, std::string_view anonymous,
                  const std::optional<std::string>& variable) {
  if (!variable) return std::string(anonymous);
  return std::string(kind) + " '" + *variable + "'";
}

}  // namespace

PlanTables PlanTables::of(const Catalog& catalog) {
  PlanTables tables;
  for (const auto& [id, entry] : catalog.entries) {
    if (const auto* node = entry.as<NodeTableEntry>()) {
      tables.node_tables.push_back(NodeTableRef{node->name, node->table_id});
    } else if (const auto* rel = entry.as<RelTableEntry>()) {
      tables.rel_tables.push_back(
          RelTableRef{rel->name, rel->table_id, rel->src_table_id, rel->dst_table_id});
    }
  }
  auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  std::sort(tables.node_tables.begin(), tables.node_tables.end(), by_id);
  std::sort(tables.rel_tables.begin(), tables.rel_tables.end(), by_id);
  return tables;
}

PlanResult<NodeTableRef> PlanTables::only_node_table(
    const std::optional<std::string>& variable) const {
  if (node_tables.size() == 1) return node_tables.front();
  const std::string what = named("Node", "An anonymous node", variable) + " has no label";
  if (node_tables.empty()) return plan_error(what + " and there is no node table");
  return plan_error(what + " and could be any of the node tables " + name_list(node_tables) +
                    "; name its table");
}

PlanResult<RelTableRef> PlanTables::only_rel_table(const std::optional<std::string>& variable,
                                                   std::optional<uint64_t> src,
                                                   std::optional<uint64_t> dst,
                                                   parser::Direction direction) const {
  std::vector<RelTableRef> candidates;
  for (const RelTableRef& rel : rel_tables) {
    const bool forward = joins(rel, src, dst);
    const bool backward = joins(rel, dst, src);
    const bool fits = direction == parser::Direction::LeftToRight   ? forward
                      : direction == parser::Direction::RightToLeft ? backward
                                                                    : forward || backward;
    if (fits) candidates.push_back(rel);
  }
  if (candidates.size() == 1) return candidates.front();
  auto end_name = [&](std::optional<uint64_t> id) {
    return id ? node_table_name(*id) : std::string("any node table");
  };
  const std::string what =
      named("Relationship", "An anonymous relationship", variable) + " has no label";
  const std::string ends = end_name(src) + " and " + end_name(dst);
  if (candidates.empty()) {
    return plan_error(what + " and no relationship table joins " + ends + " in its direction");
  }
  return plan_error(what + " and could be any of the relationship tables " + name_list(candidates) +
                    " joining " + ends + "; name its table");
}

std::optional<NodeTableRef> PlanTables::reached_table(uint64_t rel_id,
                                                      parser::Direction direction) const {
  for (const RelTableRef& rel : rel_tables) {
    if (rel.id != rel_id) continue;
    uint64_t reached = rel.dst_table_id;
    if (direction == parser::Direction::RightToLeft) reached = rel.src_table_id;
    if (direction == parser::Direction::Both && rel.src_table_id != rel.dst_table_id) break;
    const std::string name = node_table_name(reached);
    if (name.empty()) break;
    return NodeTableRef{name, reached};
  }
  return std::nullopt;
}

std::string PlanTables::node_table_name(uint64_t id) const {
  for (const NodeTableRef& node : node_tables) {
    if (node.id == id) return node.name;
  }
  return {};
}

}  // namespace ruvo::planner
