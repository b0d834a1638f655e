/*
 * Collects the node and relationship tables of a catalog and finds which of them fit a part of a
 * pattern. The lookups for an unlabelled part give the one table that fits or an error telling why
 * there is not exactly one, while lookups by id and hop tests give an empty result instead. Walks
 * of several hops repeat the single-hop test over whole sets of tables. After the tables are
 * collected the methods only read them, so they may be called in any order.
 */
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

// An absent end matches every table: with no `from` and a `to` of 5, each relationship table whose
// target is table 5 joins.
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
  // Sorting makes the ascending id order hold whatever order the catalog yields its entries in;
  // the candidate names in errors follow it too.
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
    // Swapping the ends tests the table read against its stored direction: for src 1 and dst 2, a
    // table stored from 2 to 1 fits only backward.
    const bool backward = joins(rel, dst, src);
    // Without a written direction either reading is enough. A table that fits both ways is still
    // added once, so it does not look ambiguous by itself.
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
    // An undirected hop between two different end tables may reach either, so there is no single
    // answer. When both ends are the same table, the target id set above is already right.
    if (direction == parser::Direction::Both && rel.src_table_id != rel.dst_table_id) break;
    const std::string name = node_table_name(reached);
    if (name.empty()) break;
    return NodeTableRef{name, reached};
  }
  return std::nullopt;
}

std::optional<RelTableRef> PlanTables::rel_table(uint64_t id) const {
  for (const RelTableRef& rel : rel_tables) {
    if (rel.id == id) return rel;
  }
  return std::nullopt;
}

std::optional<PlanTables::Hop> PlanTables::hop_from(const RelTableRef& rel, uint64_t from,
                                                    parser::Direction direction) {
  const bool forward = rel.src_table_id == from && direction != parser::Direction::RightToLeft;
  const bool backward = rel.dst_table_id == from && direction != parser::Direction::LeftToRight;
  // Both hold only when the table joins `from` to itself and no direction is written. The hop
  // stays undirected, since choosing one way would miss relationships met from their other end.
  if (forward && backward) return Hop{direction, from};
  if (forward) return Hop{parser::Direction::LeftToRight, rel.dst_table_id};
  if (backward) return Hop{parser::Direction::RightToLeft, rel.src_table_id};
  return std::nullopt;
}

// Works on sets of tables per hop count rather than on single paths, so the cost depends on the
// distinct sets found and not on `upper`.
std::vector<uint64_t> PlanTables::walk_ends(const std::vector<uint64_t>& rel_ids, uint64_t from,
                                            parser::Direction direction, uint64_t lower,
                                            uint64_t upper) const {
  std::vector<RelTableRef> rels;
  for (uint64_t id : rel_ids) {
    if (std::optional<RelTableRef> rel = rel_table(id)) rels.push_back(std::move(*rel));
  }
  // The tables a walk may stand in after each number of hops; each set
  // follows from the one before, so once a set comes again the sets repeat
  // with that period.
  const auto step = [&](const std::vector<uint64_t>& layer) {
    std::vector<uint64_t> next;
    for (uint64_t table : layer) {
      for (const RelTableRef& rel : rels) {
        if (std::optional<Hop> hop = hop_from(rel, table, direction)) next.push_back(hop->reached);
      }
    }
    // Sorted sets without duplicates compare equal whenever they hold the same tables, which the
    // search for a repeated set relies on.
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    return next;
  };
  // The index is the hop count, so layers[0] is the start table alone. A walk that can go no
  // further gives an empty set, which soon repeats itself and ends the loop.
  std::vector<std::vector<uint64_t>> layers{{from}};
  uint64_t first = 0;  // the first hop count of the repeated sets
  while (layers.size() <= upper) {
    std::vector<uint64_t> next = step(layers.back());
    // With one table from 1 to 2 walked undirected from 1, the sets are {1}, {2}, then {1} again:
    // first is 0 and the period 2.
    const auto again = std::ranges::find(layers, next);
    if (again != layers.end()) {
      first = static_cast<uint64_t>(again - layers.begin());
      break;
    }
    layers.push_back(std::move(next));
    // If the bound is reached before a set repeats, first equals the number of sets and the period
    // below is 0.
    first = layers.size();
  }
  const uint64_t known = layers.size();
  const uint64_t period = known - first;
  std::vector<uint64_t> ends;
  const auto add = [&](uint64_t hops) {
    // Hop counts past the stored sets fold back into the period: with first 0 and period 2, five
    // hops read layers[1]. The period must not be 0 here.
    const uint64_t at = hops < known ? hops : first + (hops - first) % period;
    ends.insert(ends.end(), layers[at].begin(), layers[at].end());
  };
  for (uint64_t hops = lower; hops <= upper && hops < known; ++hops) add(hops);
  if (period != 0 && upper >= known) {
    // Past the sets found, each set of the period comes within the bounds
    // once the bounds span a whole period.
    const uint64_t from_hops = std::max(lower, known);
    for (uint64_t hops = from_hops; hops <= upper && hops < from_hops + period; ++hops) add(hops);
  }
  std::ranges::sort(ends);
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

std::string PlanTables::node_table_name(uint64_t id) const {
  for (const NodeTableRef& node : node_tables) {
    if (node.id == id) return node.name;
  }
  return {};
}

}  // namespace ruvo::planner
