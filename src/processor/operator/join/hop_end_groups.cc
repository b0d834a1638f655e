#include "processor/operator/join/hop_end_groups.h"

#include <arrow/api.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/task_system.h"
#include "planner/aggregate_names.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/extend_aggregate.h"

namespace ruvo::processor::hop_detail {

namespace {

namespace pe = parser::expr;

// The counts and totals of every group over some edges, call by call
// (cell c * groups + g).
struct GroupTotals {
  std::vector<uint64_t> matches;
  std::vector<uint64_t> present;
  std::vector<__int128> sums;
  std::vector<int64_t> lows;
  std::vector<int64_t> highs;

  GroupTotals(uint64_t groups, size_t calls)
      : matches(groups, 0),
        present(groups * calls, 0),
        sums(groups * calls, 0),
        lows(groups * calls, std::numeric_limits<int64_t>::max()),
        highs(groups * calls, std::numeric_limits<int64_t>::min()) {}
  void join(const GroupTotals& other) {
    for (size_t i = 0; i < matches.size(); ++i) matches[i] += other.matches[i];
    for (size_t i = 0; i < present.size(); ++i) {
      present[i] += other.present[i];
      sums[i] += other.sums[i];
      lows[i] = std::min(lows[i], other.lows[i]);
      highs[i] = std::max(highs[i], other.highs[i]);
    }
  }
};

// The edges [begin, end) added to `into`. kTimes: the bound nodes' counts
// are read; kEdge, kFar: the edges' and the far nodes' flags.
template <bool kTimes, bool kEdge, bool kFar>
void add_edges(const EndGroups& groups, const EndGroupHop& hop, uint64_t begin, uint64_t end,
               GroupTotals& into) {
  const storage::EdgeEnds& ends = *hop.ends;
  const uint16_t* codes = groups.codes.data();
  const uint64_t count = groups.count;
  const uint64_t near_rows = hop.near_rows;
  const uint64_t far_rows = hop.far_rows;
  const uint64_t* times = kTimes ? hop.times->data() : nullptr;
  const uint8_t* edge_passes = kEdge ? hop.edge_passing->data() : nullptr;
  const uint8_t* far_passes = kFar ? hop.far_passing->data() : nullptr;
  for (uint64_t e = begin; e < end; ++e) {
    const storage::EdgeEndpoints both = ends[e];
    const uint64_t node = hop.forward ? both.src : both.dst;
    const uint64_t far = hop.forward ? both.dst : both.src;
    // A deleted edge's ends lie past every node.
    if (node >= near_rows || far >= far_rows) continue;
    if constexpr (kEdge) {
      if (edge_passes[e] == 0) continue;
    }
    if constexpr (kFar) {
      if (far_passes[far] == 0) continue;
    }
    const uint64_t t = kTimes ? times[node] : 1;
    const uint16_t g = codes[hop.key_on_far ? far : node];
    if (t == 0 || g == EndGroups::kNone) continue;
    into.matches[g] += t;
    for (size_t c = 0; c < hop.calls.size(); ++c) {
      const std::optional<storage::PropertyColumn::Int64Words>& words = hop.calls[c].words;
      if (!words || e >= words->present.size() || words->present[e] == 0) continue;
      const uint64_t cell = c * count + g;
      const auto v = static_cast<int64_t>(words->words[e]);
      into.present[cell] += t;
      into.sums[cell] += static_cast<__int128>(v) * static_cast<__int128>(t);
      into.lows[cell] = std::min(into.lows[cell], v);
      into.highs[cell] = std::max(into.highs[cell], v);
    }
  }
}

void add_edges(const EndGroups& groups, const EndGroupHop& hop, uint64_t begin, uint64_t end,
               GroupTotals& into) {
  const auto with = [&]<bool kTimes, bool kEdge>() {
    if (hop.far_passing != nullptr) {
      add_edges<kTimes, kEdge, true>(groups, hop, begin, end, into);
    } else {
      add_edges<kTimes, kEdge, false>(groups, hop, begin, end, into);
    }
  };
  const auto edge = [&]<bool kTimes>() {
    if (hop.edge_passing != nullptr) {
      with.template operator()<kTimes, true>();
    } else {
      with.template operator()<kTimes, false>();
    }
  };
  if (hop.times != nullptr) {
    edge.template operator()<true>();
  } else {
    edge.template operator()<false>();
  }
}

}  // namespace

std::optional<EndKey> end_key(const planner::LogicalAggregate& agg, const std::string& bound_var,
                              const std::string& far_var) {
  if (agg.group_by.size() != 1) return std::nullopt;
  const auto* access = agg.group_by.front().get_if<pe::PropertyAccess>();
  const auto* var = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
  if (var == nullptr || var->name.empty()) return std::nullopt;
  if (var->name == far_var) return EndKey{true, var->name, access->key};
  if (var->name == bound_var) return EndKey{false, var->name, access->key};
  return std::nullopt;
}

std::optional<EndGroups> end_groups(const storage::NodeTable& table, const std::string& key,
                                    const std::vector<uint8_t>* passing) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  const auto at =
      std::ranges::find_if(columns, [&](const storage::TableColumn& c) { return c.name == key; });
  if (at == columns.end()) return std::nullopt;
  const size_t column = static_cast<size_t>(at - columns.begin());
  const std::vector<storage::NodeGroup>& node_groups = table.node_groups_of({&column, 1});
  const uint64_t rows = table.num_rows();
  int64_t low = std::numeric_limits<int64_t>::max();
  int64_t high = std::numeric_limits<int64_t>::min();
  for (size_t g = 0; g < node_groups.size(); ++g) {
    const storage::NodeGroup& group = node_groups[g];
    if (group.row_count() == 0) continue;
    const std::vector<int64_t>* values =
        column < group.column_count() ? group.column(column).int64s() : nullptr;
    if (group.spilled_row_count() > 0 || values == nullptr ||
        g * storage::NodeGroup::kCapacity + values->size() > rows) {
      return std::nullopt;
    }
    for (const int64_t v : *values) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  EndGroups out;
  out.codes.assign(rows, EndGroups::kNone);
  if (low > high) return out;
  // The span as unsigned: high - low may pass Int64.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  if (span >= kMaxEndGroups) return std::nullopt;
  out.low = low;
  out.count = span + 1;
  for (size_t g = 0; g < node_groups.size(); ++g) {
    const storage::NodeGroup& group = node_groups[g];
    if (group.row_count() == 0) continue;
    const std::vector<int64_t>& values = *group.column(column).int64s();
    const uint64_t first = g * storage::NodeGroup::kCapacity;
    for (uint64_t r = 0; r < values.size(); ++r) {
      const bool kept =
          passing == nullptr || (first + r < passing->size() && (*passing)[first + r]);
      if (kept) {
        out.codes[first + r] =
            static_cast<uint16_t>(static_cast<uint64_t>(values[r]) - static_cast<uint64_t>(low));
      }
    }
  }
  return out;
}

std::optional<DataChunk> end_group_rows(const EndGroups& groups, const EndGroupHop& hop,
                                        const std::string& key_field) {
  if (groups.count == 0) return std::nullopt;
  const size_t calls = hop.calls.size();
  const uint64_t edges = hop.ends->size();
  // Pieces of edges in edge order, each into totals of its own, joined
  // after (counts and exact totals do not depend on the order); few enough
  // that their arrays stay small.
  constexpr uint64_t kMostPieces = 64;
  const uint64_t piece =
      std::max<uint64_t>(uint64_t{1} << 16, (edges + kMostPieces - 1) / kMostPieces);
  const auto pieces = static_cast<size_t>((edges + piece - 1) / piece);
  GroupTotals totals(groups.count, calls);
  if (pieces <= 1) {
    add_edges(groups, hop, 0, edges, totals);
  } else {
    std::vector<GroupTotals> parts(pieces, GroupTotals(groups.count, calls));
    const bool done =
        parallel_for(pieces, 1, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) {
            add_edges(groups, hop, i * piece, std::min(edges, (i + 1) * piece), parts[i]);
          }
        }).ok();
    if (done) {
      for (const GroupTotals& part : parts) totals.join(part);
    } else {
      add_edges(groups, hop, 0, edges, totals);
    }
  }
  std::vector<uint64_t> kept;
  for (uint64_t g = 0; g < groups.count; ++g) {
    if (totals.matches[g] != 0) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<int64_t> keys;
  for (const uint64_t g : kept) {
    keys.push_back(static_cast<int64_t>(static_cast<uint64_t>(groups.low) + g));
  }
  columns.push_back(extend_detail::int64_column(std::move(keys)));
  std::vector<std::string> names = {key_field};
  for (size_t c = 0; c < calls; ++c) {
    const EndGroupCall& call = hop.calls[c];
    std::vector<int64_t> values;
    std::vector<bool> valid;
    for (const uint64_t g : kept) {
      const uint64_t cell = c * groups.count + g;
      if (!call.words) {
        values.push_back(static_cast<int64_t>(totals.matches[g]));
      } else if (call.extreme) {
        values.push_back(*call.extreme == AggregateKind::Min ? totals.lows[cell]
                                                             : totals.highs[cell]);
      } else if (!call.sum) {
        values.push_back(static_cast<int64_t>(totals.present[cell]));
      } else {
        const __int128 sum = totals.sums[cell];
        if (sum > std::numeric_limits<int64_t>::max() ||
            sum < std::numeric_limits<int64_t>::min()) {
          return std::nullopt;
        }
        values.push_back(static_cast<int64_t>(sum));
      }
      valid.push_back(!(call.sum || call.extreme) || totals.present[cell] != 0);
    }
    columns.push_back(extend_detail::int64_column(std::move(values), &valid));
    names.push_back(call_field(c));
  }
  std::vector<PhysicalType> types(columns.size(), PhysicalType::Int64);
  return DataChunk(std::move(columns), std::move(types), kept.size())
      .with_field_names(std::move(names));
}

ChunksResult keyed_totals(const planner::LogicalAggregate& agg, std::vector<DataChunk> rows,
                          const OperatorContext& context) {
  std::vector<planner::AggregateCall> sums;
  for (size_t i = 0; i < agg.aggregates.size(); ++i) {
    sums.push_back({"SUM", {parser::Expression{pe::Variable{call_field(i)}}}});
  }
  return aggregate_with_calls(agg, std::move(sums), std::move(rows), context);
}

ChunksResult aggregate_with_calls(const planner::LogicalAggregate& agg,
                                  std::vector<planner::AggregateCall> calls,
                                  std::vector<DataChunk> rows, const OperatorContext& context) {
  planner::LogicalAggregate replaced = agg;
  replaced.aggregates = std::move(calls);
  const std::optional<EvalContext> eval = context.eval_context();
  const AggregateRun run{
      context.storage.get(), eval ? &*eval : nullptr, {}, context.unseen_rows.get(), {}};
  RUVO_ASSIGN_OR_RETURN(
      std::vector<DataChunk> out,
      execute_aggregate(planner::LogicalOperator(std::move(replaced)), std::move(rows), run));
  const std::vector<std::string> own = planner::aggregate_output_names(agg.aggregates);
  for (DataChunk& chunk : out) {
    std::vector<std::string> names = chunk.field_names();
    const size_t first = names.size() - std::min(names.size(), own.size());
    std::copy_n(own.begin(), names.size() - first, names.begin() + static_cast<ptrdiff_t>(first));
    chunk = std::move(chunk).with_field_names(std::move(names));
  }
  return out;
}

}  // namespace ruvo::processor::hop_detail
