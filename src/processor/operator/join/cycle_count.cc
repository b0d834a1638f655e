#include "processor/operator/join/cycle_count.h"

#include <arrow/api.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include "common/task_system.h"
#include "function/function_registry.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/hop_filters.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

namespace pe = parser::expr;
using parser::Expression;
using namespace hop_detail;

constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();

// One direction's lists: node -> its neighbours ascending, each once, with
// how many relationships go to it.
struct SortedLists {
  std::vector<uint64_t> starts;  // node -> first entry; one more at the end
  std::vector<uint32_t> neighbours;
  std::vector<uint32_t> repeats;

  uint64_t first(uint64_t node) const { return starts[node]; }
  uint64_t last(uint64_t node) const { return starts[node + 1]; }

  // Folds the repeats of each list into one entry (lists sorted already).
  void count_repeats() {
    repeats.assign(neighbours.size(), 0);
    uint64_t at = 0;
    for (uint64_t node = 0; node + 1 < starts.size(); ++node) {
      const uint64_t from = starts[node];
      const uint64_t to = starts[node + 1];
      starts[node] = at;
      for (uint64_t i = from; i < to; ++i) {
        if (i > from && neighbours[i] == neighbours[at - 1]) {
          ++repeats[at - 1];
        } else {
          neighbours[at] = neighbours[i];
          repeats[at++] = 1;
        }
      }
    }
    starts.back() = at;
    neighbours.resize(at);
    repeats.resize(at);
  }
};

// Starts of lists from the number of entries per node (counts[node + 1]).
std::vector<uint64_t> starts_of(std::vector<uint64_t> counts) {
  std::partial_sum(counts.begin(), counts.end(), counts.begin());
  return counts;
}

// Which end of an edge a hop leaves from and which it reaches.
struct HopEnds {
  const storage::EdgeEnds* ends;
  bool forward;
  uint64_t from(uint64_t e) const { return forward ? ends->src(e) : ends->dst(e); }
  uint64_t to(uint64_t e) const { return forward ? ends->dst(e) : ends->src(e); }
};

// The edges a hop takes: the live ones, or those `flags` keeps.
bool taken(const storage::EdgeEnds& ends, const std::vector<uint8_t>* flags, uint64_t e) {
  return ends.src(e) != storage::RelTable::kDeleted && (flags == nullptr || (*flags)[e] != 0);
}

// The lists of the edges taken among `nodes` nodes, keyed by the end the
// hop leaves from (`by_from`) or reaches, each list its other ends
// ascending: the keys are first scattered by other end, then read by
// ascending other end into their lists (two counting passes, no
// comparison sort).
SortedLists lists_of(const HopEnds& hop, const std::vector<uint8_t>* flags, uint64_t nodes,
                     bool by_from) {
  const storage::EdgeEnds& ends = *hop.ends;
  const auto key = [&](uint64_t e) { return by_from ? hop.from(e) : hop.to(e); };
  const auto other = [&](uint64_t e) { return by_from ? hop.to(e) : hop.from(e); };
  std::vector<uint64_t> key_counts(nodes + 1, 0);
  std::vector<uint64_t> other_counts(nodes + 1, 0);
  for (uint64_t e = 0; e < ends.size(); ++e) {
    if (!taken(ends, flags, e)) continue;
    ++key_counts[key(e) + 1];
    ++other_counts[other(e) + 1];
  }
  SortedLists out{starts_of(std::move(key_counts)), {}, {}};
  const std::vector<uint64_t> by_other = starts_of(std::move(other_counts));
  std::vector<uint32_t> keys(out.starts.back());
  std::vector<uint64_t> next(by_other.begin(), by_other.end() - 1);
  for (uint64_t e = 0; e < ends.size(); ++e) {
    if (taken(ends, flags, e)) keys[next[other(e)]++] = static_cast<uint32_t>(key(e));
  }
  out.neighbours.resize(keys.size());
  next.assign(out.starts.begin(), out.starts.end() - 1);
  for (uint64_t node = 0; node < nodes; ++node) {
    for (uint64_t i = by_other[node]; i < by_other[node + 1]; ++i) {
      out.neighbours[next[keys[i]]++] = static_cast<uint32_t>(node);
    }
  }
  out.count_repeats();
  return out;
}

// The sum over the neighbours in both lists of the product of their
// repeats; the shorter list gallops through the longer one when that is
// much longer.
uint64_t meet(const SortedLists& x, uint64_t x_node, const SortedLists& y, uint64_t y_node) {
  const uint32_t* xs = x.neighbours.data();
  const uint32_t* ys = y.neighbours.data();
  const uint32_t* xr = x.repeats.data();
  const uint32_t* yr = y.repeats.data();
  uint64_t i = x.first(x_node);
  uint64_t i_end = x.last(x_node);
  uint64_t j = y.first(y_node);
  uint64_t j_end = y.last(y_node);
  if (i_end - i > j_end - j) {
    std::swap(xs, ys);
    std::swap(xr, yr);
    std::swap(i, j);
    std::swap(i_end, j_end);
  }
  uint64_t total = 0;
  if ((i_end - i) * 16 < j_end - j) {
    const uint32_t* at = ys + j;
    const uint32_t* end = ys + j_end;
    for (; i < i_end && at != end; ++i) {
      at = std::lower_bound(at, end, xs[i]);
      if (at != end && *at == xs[i]) {
        total += uint64_t{xr[i]} * yr[at - ys];
      }
    }
    return total;
  }
  while (i < i_end && j < j_end) {
    if (xs[i] < ys[j]) {
      ++i;
    } else if (ys[j] < xs[i]) {
      ++j;
    } else {
      total += uint64_t{xr[i++]} * yr[j++];
    }
  }
  return total;
}

// The closed walks a->b->c->a, each bound node counted as often as it is
// bound: each edge (a,b) the first hop takes meets the out-list of b over
// the second hop's edges with the in-list of a over the third's. The edges
// are shared among the workers in pieces; none when a worker fails.
std::optional<unsigned __int128> closed_walks(const HopEnds& hop, const std::vector<uint8_t>* first,
                                              const SortedLists& out, const SortedLists& in,
                                              const std::vector<uint64_t>& times) {
  const uint64_t edges = hop.ends->size();
  const uint64_t wanted = std::max<uint64_t>(1, data_parallel_concurrency() * 16);
  const uint64_t piece = std::max<uint64_t>(4096, (edges + wanted - 1) / wanted);
  const uint64_t pieces = (edges + piece - 1) / piece;
  std::vector<unsigned __int128> totals(pieces, 0);
  const Result<void, std::string> done = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      unsigned __int128 total = 0;
      for (uint64_t e = p * piece; e < std::min(edges, (p + 1) * piece); ++e) {
        if (!taken(*hop.ends, first, e)) continue;
        const uint64_t a = hop.from(e);
        if (a >= times.size() || times[a] == 0) continue;
        total += static_cast<unsigned __int128>(meet(out, hop.to(e), in, a)) * times[a];
      }
      totals[p] = total;
    }
  });
  if (!done) return std::nullopt;
  return std::accumulate(totals.begin(), totals.end(), static_cast<unsigned __int128>(0));
}

// Whether `e` is `x._id = a._id` or `a._id = x._id`.
bool same_node_test(const Expression& e, const std::string& x, const std::string& a) {
  const auto* binary = e.get_if<pe::BinaryOp>();
  if (binary == nullptr || binary->op != parser::BinaryOperator::Equal) return false;
  auto id_of = [](const Expression& side) -> const std::string* {
    const auto* p = side.get_if<pe::PropertyAccess>();
    const auto* v = p != nullptr ? p->object->get_if<pe::Variable>() : nullptr;
    return v != nullptr && p->key == "_id" ? &v->name : nullptr;
  };
  const std::string* left = id_of(*binary->left);
  const std::string* right = id_of(*binary->right);
  return left != nullptr && right != nullptr &&
         ((*left == x && *right == a) || (*left == a && *right == x));
}

// Whether every call counts the rows: COUNT(*).
bool counts_rows(const planner::LogicalAggregate& agg) {
  return !agg.aggregates.empty() &&
         std::ranges::all_of(agg.aggregates, [](const planner::AggregateCall& call) {
           const auto& [name, args] = call;
           const AggregateFunction* fn = builtin_aggregate(name);
           const bool star = args.empty() || args.front().get_if<pe::Star>() != nullptr;
           return fn != nullptr && (fn->kind == AggregateKind::CountStar ||
                                    (fn->kind == AggregateKind::Count && star));
         });
}

// The three hops of a->b->c->x from plan[k], one table, one way, the
// variables all apart, the Filters among and after them (their conjuncts
// sorted by what they read), up to the Aggregate after them.
struct CycleHops {
  std::array<const planner::LogicalExtend*, 3> hops{};
  SortedConjuncts conjuncts;
  size_t aggregate_at = 0;

  const std::string& node(size_t i) const {
    return i == 0 ? hops[0]->bound_node_var : hops[i - 1]->dst_node_var;
  }
};

std::optional<CycleHops> cycle_hops(std::span<const planner::LogicalOperator> plan, size_t k) {
  CycleHops out;
  std::vector<const planner::LogicalFilter*> filters;
  size_t at = k;
  for (size_t i = 0; i < out.hops.size(); ++i) {
    const auto* hop = at < plan.size() ? plan[at].get_if<planner::LogicalExtend>() : nullptr;
    if (hop == nullptr || hop->fts_query || hop->direction == parser::Direction::Both ||
        hop->dst_node_var.empty() || hop->bound_node_var.empty() ||
        (i > 0 && (hop->direction != out.hops[0]->direction ||
                   hop->rel_table_name != out.hops[0]->rel_table_name ||
                   hop->bound_node_var != out.hops[i - 1]->dst_node_var))) {
      return std::nullopt;
    }
    out.hops[i] = hop;
    for (++at; at < plan.size(); ++at) {
      const auto* filter = plan[at].get_if<planner::LogicalFilter>();
      if (filter == nullptr) break;
      if (!filter->children.empty()) return std::nullopt;
      filters.push_back(filter);
    }
  }
  std::vector<std::string> names = {out.node(0), out.node(1), out.node(2),
                                    out.hops[2]->dst_node_var};
  std::set<std::string> rels;
  for (const planner::LogicalExtend* hop : out.hops) {
    if (hop->rel_var.empty()) continue;
    names.push_back(hop->rel_var);
    rels.insert(hop->rel_var);
  }
  std::ranges::sort(names);
  if (std::ranges::adjacent_find(names) != names.end()) return std::nullopt;
  const std::set<std::string> nodes = {out.node(0), out.node(1), out.node(2)};
  for (const planner::LogicalFilter* filter : filters) {
    sort_conjuncts(filter->expression, nodes, rels, out.conjuncts);
  }
  out.aggregate_at = at;
  return out;
}

// The flags of the nodes of table `table_id` the conjuncts on `var` keep
// (none: every node); false when they cannot be decided.
bool node_flags(OperatorContext& context, const SortedConjuncts& conjuncts, const std::string& var,
                uint64_t table_id, uint64_t rows, std::optional<std::vector<uint8_t>>& out) {
  const auto on = conjuncts.nodes.find(var);
  if (on == conjuncts.nodes.end()) return true;
  out = passing_nodes(context, table_id, var, on->second, rows);
  return out.has_value();
}

}  // namespace

std::optional<ExtendAggregate> cycle_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                    size_t k, const std::vector<DataChunk>& input,
                                                    OperatorContext& context) {
  if (!context.storage) return std::nullopt;
  std::optional<CycleHops> cycle = cycle_hops(plan, k);
  if (!cycle) return std::nullopt;
  const std::array<const planner::LogicalExtend*, 3>& hops = cycle->hops;
  const std::string& a = cycle->node(0);
  // What no flag decides is the test that closes the walk, once or more.
  std::vector<parser::Expression>& rest = cycle->conjuncts.rest;
  if (rest.empty() || !std::ranges::all_of(rest, [&](const Expression& e) {
        return same_node_test(e, hops[2]->dst_node_var, a);
      })) {
    return std::nullopt;
  }
  const size_t at = cycle->aggregate_at;
  const auto* agg = at < plan.size() ? plan[at].get_if<planner::LogicalAggregate>() : nullptr;
  if (agg == nullptr || !agg->group_by.empty() || !agg->children.empty() || !counts_rows(*agg)) {
    return std::nullopt;
  }
  storage::StorageManager& storage = *context.storage;
  uint64_t rel_id = 0;
  uint64_t node_table = 0;
  {
    auto rel = storage.rel_table_by_name(hops[0]->rel_table_name);
    if (!rel || (*rel)->src_table_id() != (*rel)->dst_table_id()) return std::nullopt;
    rel_id = (*rel)->table_id();
    node_table = (*rel)->src_table_id();
  }
  const UnseenRows* unseen = context.unseen_rows.get();
  if (changed_by_others(unseen, rel_id) || changed_by_others(unseen, node_table)) {
    return std::nullopt;
  }
  uint64_t node_rows = 0;
  {
    auto nodes = storage.node_tables().get(node_table);
    if (!nodes) return std::nullopt;
    for (const planner::LogicalExtend* hop : hops) {
      if (!hop->dst_table_name.empty() && hop->dst_table_name != (*nodes)->name()) {
        return std::nullopt;
      }
    }
    node_rows = (*nodes)->num_rows();
  }
  // The nodes each of a, b and c may be.
  std::array<std::optional<std::vector<uint8_t>>, 3> node_passing;
  for (size_t i = 0; i < node_passing.size(); ++i) {
    if (!node_flags(context, cycle->conjuncts, cycle->node(i), node_table, node_rows,
                    node_passing[i])) {
      return std::nullopt;
    }
  }
  // The lists are read under one hold of the relationship table.
  auto rel = storage.rel_table_by_name(hops[0]->rel_table_name);
  if (!rel || (*rel)->table_id() != rel_id) return std::nullopt;
  const storage::EdgeEnds& ends = (*rel)->edges();
  // Every node with an edge lies below this.
  uint64_t nodes = 0;
  for (const storage::EdgeEndpoints e : ends) {
    if (e.src != storage::RelTable::kDeleted) nodes = std::max({nodes, e.src + 1, e.dst + 1});
  }
  if (nodes > kNarrow || ends.size() > kNarrow) return std::nullopt;
  const HopEnds walk{&ends, hops[0]->direction == parser::Direction::LeftToRight};

  // The edges each hop takes: its relationship's filter, with b's decided
  // on the first hop's far end and c's on the second's (the lists then
  // meet only where both may be).
  std::array<std::optional<std::vector<uint8_t>>, 3> edge_passing;
  for (size_t i = 0; i < hops.size(); ++i) {
    const auto on = cycle->conjuncts.edges.find(hops[i]->rel_var);
    if (hops[i]->rel_var.empty() || on == cycle->conjuncts.edges.end()) continue;
    edge_passing[i] = passing_edges(context, **rel, on->first, on->second);
    if (!edge_passing[i]) return std::nullopt;
  }
  for (size_t i = 1; i < node_passing.size(); ++i) {
    if (!node_passing[i]) continue;
    std::optional<std::vector<uint8_t>>& flags = edge_passing[i - 1];
    if (!flags) flags.emplace(ends.size(), 1);
    for (uint64_t e = 0; e < ends.size(); ++e) {
      const uint64_t far = walk.to(e);
      (*flags)[e] &= far < node_passing[i]->size() ? (*node_passing[i])[far] : 0;
    }
  }

  // How often each node is bound, a node a's filter turns away never.
  std::vector<uint64_t> times(nodes, 0);
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    const std::optional<size_t> bound = find_node_id_column(chunk, a);
    if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return std::nullopt;
    const auto& ids = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
    const int64_t n = std::min<int64_t>(ids.length(), static_cast<int64_t>(chunk.num_rows()));
    for (int64_t r = 0; r < n; ++r) {
      if (ids.IsValid(r) && static_cast<uint64_t>(ids.Value(r)) < nodes) {
        ++times[static_cast<size_t>(ids.Value(r))];
      }
    }
  }
  if (const std::optional<std::vector<uint8_t>>& first = node_passing[0]) {
    for (uint64_t node = 0; node < nodes; ++node) {
      if (node >= first->size() || (*first)[node] == 0) times[node] = 0;
    }
  }
  const auto flags_of = [&](size_t i) { return edge_passing[i] ? &*edge_passing[i] : nullptr; };
  const SortedLists out = lists_of(walk, flags_of(1), nodes, true);
  const SortedLists in = lists_of(walk, flags_of(2), nodes, false);
  const std::optional<unsigned __int128> walks = closed_walks(walk, flags_of(0), out, in, times);
  if (!walks || *walks > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  std::vector<Value> values(agg->aggregates.size(),
                            Value::make_int64(static_cast<int64_t>(*walks)));
  return ExtendAggregate{global_aggregate_row(*agg, std::move(values)), at};
}

}  // namespace ruvo::processor
