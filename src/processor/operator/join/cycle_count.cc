#include "processor/operator/join/cycle_count.h"

#include <arrow/api.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "common/task_system.h"
#include "function/function_registry.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

namespace pe = parser::expr;
using parser::Expression;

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

// The out- and in-lists of the live relationships among `nodes` nodes,
// sorted: the in-lists scattered in edge order, read by ascending target to
// lay out the out-lists (each then ascending by target), read by ascending
// source to lay out the in-lists again (each then ascending by source).
std::pair<SortedLists, SortedLists> sorted_lists(const storage::EdgeEnds& edges, uint64_t nodes) {
  std::vector<uint64_t> out_counts(nodes + 1, 0);
  std::vector<uint64_t> in_counts(nodes + 1, 0);
  for (const storage::EdgeEndpoints e : edges) {
    if (e.src == storage::RelTable::kDeleted) continue;
    ++out_counts[e.src + 1];
    ++in_counts[e.dst + 1];
  }
  SortedLists out{starts_of(std::move(out_counts)), {}, {}};
  SortedLists in{starts_of(std::move(in_counts)), {}, {}};
  const uint64_t live = out.starts.back();
  in.neighbours.resize(live);
  std::vector<uint64_t> next(in.starts.begin(), in.starts.end() - 1);
  for (const storage::EdgeEndpoints e : edges) {
    if (e.src == storage::RelTable::kDeleted) continue;
    in.neighbours[next[e.dst]++] = static_cast<uint32_t>(e.src);
  }
  out.neighbours.resize(live);
  next.assign(out.starts.begin(), out.starts.end() - 1);
  for (uint64_t dst = 0; dst < nodes; ++dst) {
    for (uint64_t i = in.first(dst); i < in.last(dst); ++i) {
      out.neighbours[next[in.neighbours[i]]++] = static_cast<uint32_t>(dst);
    }
  }
  next.assign(in.starts.begin(), in.starts.end() - 1);
  for (uint64_t src = 0; src < nodes; ++src) {
    for (uint64_t i = out.first(src); i < out.last(src); ++i) {
      in.neighbours[next[out.neighbours[i]]++] = static_cast<uint32_t>(src);
    }
  }
  out.count_repeats();
  in.count_repeats();
  return {std::move(out), std::move(in)};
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

// The closed walks a->b->c->a over the lists, each bound node counted as
// often as it is bound; none when a worker fails.
std::optional<unsigned __int128> closed_walks(const SortedLists& out, const SortedLists& in,
                                              const std::vector<uint64_t>& times) {
  // The pairs (a,b) are cut into pieces of about equal length, a node's
  // list over several pieces when it is long.
  const uint64_t pairs = out.neighbours.size();
  const uint64_t wanted = std::max<uint64_t>(1, data_parallel_concurrency() * 16);
  const uint64_t piece = std::max<uint64_t>(4096, (pairs + wanted - 1) / wanted);
  const uint64_t pieces = (pairs + piece - 1) / piece;
  std::vector<unsigned __int128> totals(pieces, 0);
  const Result<void, std::string> done = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      const uint64_t lo = p * piece;
      const uint64_t hi = std::min(pairs, lo + piece);
      auto owner = std::upper_bound(out.starts.begin(), out.starts.end(), lo);
      uint64_t a = static_cast<uint64_t>(owner - out.starts.begin()) - 1;
      unsigned __int128 total = 0;
      for (uint64_t i = lo; i < hi; ++i) {
        while (out.last(a) <= i) ++a;
        if (a >= times.size() || times[a] == 0) continue;
        const uint64_t walks = meet(out, out.neighbours[i], in, a);
        total += static_cast<unsigned __int128>(walks) * out.repeats[i] * times[a];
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

// The three hops of a->b->c->x at plan[k..k+2], one table, one way, the
// variables all apart; none else.
std::optional<std::array<const planner::LogicalExtend*, 3>> three_hops(
    std::span<const planner::LogicalOperator> plan, size_t k) {
  std::array<const planner::LogicalExtend*, 3> hops{};
  for (size_t i = 0; i < hops.size(); ++i) {
    const auto* hop = plan[k + i].get_if<planner::LogicalExtend>();
    if (hop == nullptr || hop->fts_query || hop->direction == parser::Direction::Both ||
        hop->dst_node_var.empty() || hop->bound_node_var.empty() ||
        (i > 0 &&
         (hop->direction != hops[0]->direction || hop->rel_table_name != hops[0]->rel_table_name ||
          hop->bound_node_var != hops[i - 1]->dst_node_var))) {
      return std::nullopt;
    }
    hops[i] = hop;
  }
  std::vector<std::string> names = {hops[0]->bound_node_var, hops[0]->dst_node_var,
                                    hops[1]->dst_node_var, hops[2]->dst_node_var};
  std::ranges::sort(names);
  if (std::ranges::adjacent_find(names) != names.end()) return std::nullopt;
  return hops;
}

}  // namespace

std::optional<ExtendAggregate> cycle_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                    size_t k, const std::vector<DataChunk>& input,
                                                    OperatorContext& context) {
  if (k + 4 >= plan.size() || !context.storage) return std::nullopt;
  const std::optional<std::array<const planner::LogicalExtend*, 3>> hops = three_hops(plan, k);
  if (!hops) return std::nullopt;
  const std::string& a = (*hops)[0]->bound_node_var;
  const auto* filter = plan[k + 3].get_if<planner::LogicalFilter>();
  if (filter == nullptr || !filter->children.empty() ||
      !same_node_test(filter->expression, (*hops)[2]->dst_node_var, a)) {
    return std::nullopt;
  }
  const auto* agg = plan[k + 4].get_if<planner::LogicalAggregate>();
  if (agg == nullptr || !agg->group_by.empty() || !agg->children.empty() || !counts_rows(*agg)) {
    return std::nullopt;
  }
  storage::StorageManager& storage = *context.storage;
  uint64_t rel_id = 0;
  uint64_t node_table = 0;
  {
    auto rel = storage.rel_table_by_name((*hops)[0]->rel_table_name);
    if (!rel || (*rel)->src_table_id() != (*rel)->dst_table_id()) return std::nullopt;
    rel_id = (*rel)->table_id();
    node_table = (*rel)->src_table_id();
  }
  const UnseenRows* unseen = context.unseen_rows.get();
  if (changed_by_others(unseen, rel_id) || changed_by_others(unseen, node_table)) {
    return std::nullopt;
  }
  {
    auto nodes = storage.node_tables().get(node_table);
    if (!nodes) return std::nullopt;
    for (const planner::LogicalExtend* hop : *hops) {
      if (!hop->dst_table_name.empty() && hop->dst_table_name != (*nodes)->name()) {
        return std::nullopt;
      }
    }
  }
  // The lists are read under one hold of the relationship table.
  auto rel = storage.rel_table_by_name((*hops)[0]->rel_table_name);
  if (!rel || (*rel)->table_id() != rel_id) return std::nullopt;
  // Every node with an edge lies below this.
  uint64_t nodes = 0;
  for (const storage::EdgeEndpoints e : (*rel)->edges()) {
    if (e.src != storage::RelTable::kDeleted) nodes = std::max({nodes, e.src + 1, e.dst + 1});
  }
  if (nodes > kNarrow || (*rel)->edges().size() > kNarrow) return std::nullopt;

  // How often each node is bound.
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
  const auto [out, in] = sorted_lists((*rel)->edges(), nodes);
  const std::optional<unsigned __int128> walks = closed_walks(out, in, times);
  if (!walks || *walks > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  std::vector<Value> values(agg->aggregates.size(),
                            Value::make_int64(static_cast<int64_t>(*walks)));
  return ExtendAggregate{global_aggregate_row(*agg, std::move(values)), k + 4};
}

}  // namespace ruvo::processor
