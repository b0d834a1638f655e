#include "processor/operator/join/extend_aggregate.h"

#include <arrow/api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <ranges>
#include <set>
#include <string>
#include <utility>

#include "common/task_system.h"
#include "function/accumulator.h"
#include "function/function_registry.h"
#include "planner/aggregate_names.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/hop_bound_rows.h"
#include "processor/operator/join/hop_end_groups.h"
#include "processor/operator/join/hop_filters.h"
#include "processor/operator/join/optional_extend.h"
#include "processor/operator_run.h"
#include "processor/spread_fields.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace hop_detail {

namespace pe = parser::expr;
using parser::Expression;

bool reads_only_node(const Expression& e, const std::string& var) {
  if (e.get_if<pe::Constant>() != nullptr || e.get_if<pe::Parameter>() != nullptr) return true;
  if (const auto* p = e.get_if<pe::PropertyAccess>()) {
    const auto* v = p->object->get_if<pe::Variable>();
    return v != nullptr && v->name == var;
  }
  if (e.get_if<pe::BinaryOp>() == nullptr && e.get_if<pe::UnaryOp>() == nullptr &&
      e.get_if<pe::List>() == nullptr) {
    return false;
  }
  bool only = true;
  parser::visit_children(e, [&](const Expression& c) { only = only && reads_only_node(c, var); });
  return only;
}

}  // namespace hop_detail

namespace {

using namespace hop_detail;

// What one call folds over the matches: their number, or the values of
// one relationship property (counted, summed, or, without keys, their
// smallest or largest).
struct CallFold {
  bool sum = false;
  std::optional<size_t> property;
  // count(*): the rows, one per match, or one for a row without a match
  // of an optional hop.
  bool rows = false;
  // MIN or MAX of the property.
  std::optional<AggregateKind> extreme{};
  // AVG of the property (with `sum`).
  bool avg = false;
  // A number property of the bound node (`far` false) or of the far node
  // instead of the relationship's: read through the groups of
  // hop_end_groups.h only.
  std::optional<std::string> node_key{};
  bool far = false;

  // Whether only the groups of hop_end_groups.h fold this call.
  bool by_groups_only() const { return avg || node_key.has_value(); }
};

// The single hop being folded, an Extend or an OptionalExtend: the
// variables and table it reads.
struct Hop {
  const planner::Plan* children = nullptr;  // an OptionalExtend's required side
  const std::string* rel_table_name = nullptr;
  const std::string* rel_var = nullptr;
  const std::string* bound_node_var = nullptr;
  const std::string* dst_node_var = nullptr;
  const std::string* dst_table_name = nullptr;  // none: any table the relationship reaches
  parser::Direction direction = parser::Direction::LeftToRight;
  // An optional hop keeps the rows without a match (their counts are 0),
  // and reads no far node unless it names a new one (dst_table_name).
  bool optional = false;
  const parser::Expression* condition = nullptr;  // an optional hop's own
};

// The hop of plan[k], when it is one the road can fold.
std::optional<Hop> hop_at(const planner::LogicalOperator& op) {
  Hop hop;
  if (const auto* extend = op.get_if<planner::LogicalExtend>()) {
    if (extend->fts_query || extend->dst_node_var == extend->bound_node_var) return std::nullopt;
    hop = Hop{nullptr,
              &extend->rel_table_name,
              &extend->rel_var,
              &extend->bound_node_var,
              &extend->dst_node_var,
              &extend->dst_table_name,
              extend->direction,
              false,
              nullptr};
  } else if (const auto* optional = op.get_if<planner::LogicalOptionalExtend>()) {
    // A far node named before: the hop then only keeps the edges that reach
    // it. One it names first is read as an Extend's, its condition deciding
    // the matches.
    const bool new_far = !optional->dst_table_name.empty();
    if (!optional->dst_node_var.empty() && !new_far) return std::nullopt;
    hop = Hop{&optional->children,
              &optional->rel_table_name,
              &optional->rel_var,
              &optional->src_node_var,
              &optional->dst_node_var,
              new_far ? &optional->dst_table_name : nullptr,
              optional->direction,
              true,
              new_far && optional->condition ? &*optional->condition : nullptr};
  } else {
    return std::nullopt;
  }
  if (hop.direction == parser::Direction::Both) return std::nullopt;
  return hop;
}

// The column of the relationship `var` whose property the argument reads.
std::optional<size_t> rel_property(const Expression& arg, const std::string& var,
                                   const std::vector<storage::TableColumn>& columns) {
  const auto* p = arg.get_if<pe::PropertyAccess>();
  const auto* v = p != nullptr ? p->object->get_if<pe::Variable>() : nullptr;
  if (v == nullptr || var.empty() || v->name != var) return std::nullopt;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == p->key) return c;
  }
  return std::nullopt;
}

// The property of an end of the hop the argument reads, when the hop is
// no optional one (its bound node's values would count in rows without a
// match).
std::optional<std::pair<bool, std::string>> end_property(const Expression& arg, const Hop& hop) {
  const auto* p = arg.get_if<pe::PropertyAccess>();
  const auto* v = p != nullptr ? p->object->get_if<pe::Variable>() : nullptr;
  if (v == nullptr || v->name.empty() || hop.optional) return std::nullopt;
  if (v->name == *hop.dst_node_var) return std::pair{true, p->key};
  if (v->name == *hop.bound_node_var) return std::pair{false, p->key};
  return std::nullopt;
}

// The folds of the Aggregate's calls, or none when one is of another kind.
// `keyed_extremes`: MIN and MAX with keys too (one row per group holds them).
// `by_groups`: the groups of hop_end_groups.h may fold the calls, and with
// them AVG and the calls over the ends' properties.
std::optional<std::vector<CallFold>> call_folds(const planner::LogicalAggregate& agg,
                                                const Hop& hop,
                                                const std::vector<storage::TableColumn>& columns,
                                                bool keyed_extremes, bool by_groups) {
  std::vector<CallFold> out;
  for (const auto& [name, args] : agg.aggregates) {
    const AggregateFunction* fn = builtin_aggregate(name);
    if (fn == nullptr) return std::nullopt;
    const bool star = args.empty() || args.front().get_if<pe::Star>() != nullptr;
    if (fn->kind == AggregateKind::CountStar || (fn->kind == AggregateKind::Count && star)) {
      out.push_back({false, std::nullopt, true});
      continue;
    }
    if (args.size() != 1) return std::nullopt;
    const std::optional<size_t> property = rel_property(args.front(), *hop.rel_var, columns);
    const bool extreme = fn->kind == AggregateKind::Min || fn->kind == AggregateKind::Max;
    const auto on_end = by_groups ? end_property(args.front(), hop) : std::nullopt;
    if (on_end && (extreme || fn->kind == AggregateKind::Sum || fn->kind == AggregateKind::Avg ||
                   fn->kind == AggregateKind::Count)) {
      CallFold fold;
      fold.sum = fn->kind == AggregateKind::Sum || fn->kind == AggregateKind::Avg;
      fold.avg = fn->kind == AggregateKind::Avg;
      if (extreme) fold.extreme = fn->kind;
      fold.far = on_end->first;
      fold.node_key = on_end->second;
      out.push_back(std::move(fold));
    } else if (fn->kind == AggregateKind::Avg && property && by_groups) {
      out.push_back({true, property, false, std::nullopt, true});
    } else if (fn->kind == AggregateKind::Sum && property) {
      out.push_back({true, property});
    } else if (extreme && property && (agg.group_by.empty() || keyed_extremes)) {
      out.push_back({false, property, false, fn->kind});
    } else if (fn->kind == AggregateKind::Count && property) {
      out.push_back({false, property});
    } else if (fn->kind == AggregateKind::Count) {
      // A variable of the pattern is bound in every match (the bound node
      // of an optional hop also in the rows without one: not folded).
      const auto* v = args.front().get_if<pe::Variable>();
      if (v == nullptr || v->name.empty() ||
          (v->name != *hop.rel_var && v->name != *hop.dst_node_var &&
           (hop.optional || v->name != *hop.bound_node_var))) {
        return std::nullopt;
      }
      out.emplace_back();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The totals of the calls over the matches of some bound nodes.
struct Totals {
  uint64_t matches = 0;
  uint64_t unmatched = 0;         // rows of an optional hop without a match
  std::vector<uint64_t> present;  // per call: the matches with the property
  std::vector<__int128> sums;     // per call: the total of the property
  std::vector<int64_t> lows;      // per call: the smallest value of the property
  std::vector<int64_t> highs;     // per call: the largest value of the property

  explicit Totals(size_t calls)
      : present(calls, 0),
        sums(calls, 0),
        lows(calls, std::numeric_limits<int64_t>::max()),
        highs(calls, std::numeric_limits<int64_t>::min()) {}
  void clear() {
    matches = 0;
    unmatched = 0;
    std::ranges::fill(present, 0);
    std::ranges::fill(sums, 0);
    std::ranges::fill(lows, std::numeric_limits<int64_t>::max());
    std::ranges::fill(highs, std::numeric_limits<int64_t>::min());
  }
  // Adds the totals of other matches.
  void join(const Totals& other) {
    matches += other.matches;
    unmatched += other.unmatched;
    for (size_t i = 0; i < present.size(); ++i) {
      present[i] += other.present[i];
      sums[i] += other.sums[i];
      lows[i] = std::min(lows[i], other.lows[i]);
      highs[i] = std::max(highs[i], other.highs[i]);
    }
  }
};

// The relationship table's lists and property words the walk reads, and
// the far node rows it keeps.
struct Walk {
  // A bound cell without a node (a Null).
  static constexpr uint64_t kNoNode = hop_detail::kNoNode;

  const storage::Adjacency* lists = nullptr;
  std::vector<CallFold> folds;
  std::vector<storage::PropertyColumn::Int64Words> words;  // per fold with a property
  // kNoNode: every neighbour is kept (an optional hop reads no far node).
  uint64_t far_rows = 0;
  const std::vector<uint8_t>* passing = nullptr;
  // One flag per edge that passes the relationship's filter (and the far
  // node's, which then has no flags of its own).
  const std::vector<uint8_t>* edge_passing = nullptr;

  bool keeps(uint64_t neighbour) const {
    return neighbour < far_rows && (passing == nullptr || (*passing)[neighbour] != 0);
  }
  bool keeps(const storage::AdjacentEdge& entry) const {
    return keeps(entry.neighbour) &&
           (edge_passing == nullptr ||
            (entry.edge < edge_passing->size() && (*edge_passing)[entry.edge] != 0));
  }

  // Whether each list entry is one match with nothing to read: a list
  // then counts as its length.
  bool counts_only() const {
    return words.empty() && passing == nullptr && edge_passing == nullptr && far_rows == kNoNode;
  }

  // Adds the edge to `totals` as `times` matches.
  void add_edge(uint64_t edge, uint64_t times, Totals& totals) const {
    totals.matches += times;
    for (size_t i = 0, w = 0; i < folds.size(); ++i) {
      if (!folds[i].property) continue;
      const storage::PropertyColumn::Int64Words& column = words[w++];
      if (edge >= column.present.size() || column.present[edge] == 0) continue;
      totals.present[i] += times;
      if (folds[i].extreme) {
        const auto v = static_cast<int64_t>(column.words[edge]);
        totals.lows[i] = std::min(totals.lows[i], v);
        totals.highs[i] = std::max(totals.highs[i], v);
      }
      if (folds[i].sum) {
        totals.sums[i] += static_cast<__int128>(static_cast<int64_t>(column.words[edge])) *
                          static_cast<__int128>(times);
      }
    }
  }

  // Adds the matches of the bound node `node` to `totals`.
  void add(uint64_t node, Totals& totals) const {
    if (node == kNoNode) return;
    const storage::AdjacentList list = lists->of(node);
    if (counts_only()) {
      totals.matches += list.size();
      return;
    }
    for (const storage::AdjacentEdge entry : list) {
      if (keeps(entry)) add_edge(entry.edge, 1, totals);
    }
  }

  // Adds the matches of every bound node to `totals`, `times[node]` times
  // each, going through the table's edges in edge order (one pass over
  // its arrays instead of a jump per list entry). Pieces of the edges are
  // folded on the data-parallel pool, each into totals of its own, joined
  // after (counts and exact totals do not depend on the order).
  // `times` null: each of the first `nodes` nodes is bound once.
  void add_by_edge(const storage::RelTable& table, bool forward, const std::vector<uint64_t>* times,
                   uint64_t nodes, Totals& totals) const {
    constexpr uint64_t kPiece = uint64_t{1} << 16;
    const uint64_t edges = table.num_edges();
    // Whether every node is bound at most once (a match then adds its value
    // as it is, and a bit per node tells the bound ones), and whether
    // exactly once (no lookup per edge).
    const bool once =
        times == nullptr || std::ranges::all_of(*times, [](uint64_t t) { return t <= 1; });
    const bool every = once && (times == nullptr ||
                                std::ranges::all_of(*times, [](uint64_t t) { return t == 1; }));
    std::vector<uint64_t> bits;
    if (once && !every) {
      bits.assign(times->size() / 64 + 1, 0);
      for (uint64_t node = 0; node < times->size(); ++node) {
        bits[node / 64] |= (*times)[node] << (node % 64);
      }
    }
    const Bound bound{times != nullptr ? times->data() : nullptr, bits.data(),
                      times != nullptr ? times->size() : nodes};
    // Every node bound once, and an edge's flag or its property values
    // alone tell whether it adds (a deleted edge has neither: its values
    // are Null): no end need be read.
    const bool all = every && passing == nullptr &&
                     (edge_passing != nullptr || std::ranges::all_of(folds, [](const CallFold& f) {
                        return f.property.has_value();
                      }));
    // Then the ends are not even loaded. Without flags on the far node, and
    // with every far end a row the walk keeps, the bound end alone is read.
    const bool near_only = !all && passing == nullptr &&
                           (far_rows == kNoNode || far_rows >= table.stored_end_rows(!forward));
    const storage::EdgeEndColumn* near = near_only ? table.stored_end(forward) : nullptr;
    // Every node bound once, flags on the far node: the far end alone tells
    // the edges that add (a deleted one's lies past every node). A stored
    // end is read from the files alone while the ends are not in memory.
    const storage::EdgeEndColumn* far =
        !all && every && passing != nullptr ? table.stored_end(!forward) : nullptr;
    const storage::EdgeEnds* pairs =
        all || near != nullptr || far != nullptr ? nullptr : &table.edges();
    const auto fold = [&](uint64_t first, uint64_t last, Totals& into) {
      const auto over = [&]<Flags kFiltered, typename Ends>(const Ends& ends) {
        if (all) {
          add_edges<kFiltered, Lookup::All>(ends, bound, first, last, into);
        } else if (every) {
          add_edges<kFiltered, Lookup::None>(ends, bound, first, last, into);
        } else if (once) {
          add_edges<kFiltered, Lookup::Bit>(ends, bound, first, last, into);
        } else {
          add_edges<kFiltered, Lookup::Times>(ends, bound, first, last, into);
        }
      };
      const auto by = [&]<Flags kFiltered>() {
        if (near != nullptr) {
          over.template operator()<kFiltered>(NearEnd{near});
        } else if (far != nullptr) {
          over.template operator()<kFiltered>(FarEnd{far});
        } else {
          over.template operator()<kFiltered>(BothEnds{pairs, forward});
        }
      };
      if (edge_passing != nullptr) {
        by.template operator()<Flags::Edge>();
      } else if (passing != nullptr) {
        by.template operator()<Flags::Far>();
      } else {
        by.template operator()<Flags::None>();
      }
    };
    const size_t pieces = static_cast<size_t>((edges + kPiece - 1) / kPiece);
    if (pieces <= 1) {
      fold(0, edges, totals);
      return;
    }
    std::vector<Totals> parts(pieces, Totals(totals.present.size()));
    const bool done = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) {
                          fold(i * kPiece, std::min(edges, (i + 1) * kPiece), parts[i]);
                        }
                      }).ok();
    if (!done) {
      fold(0, edges, totals);
      return;
    }
    for (const Totals& part : parts) totals.join(part);
  }

  // How a bound node's number of bindings is found: none (every node is
  // bound once; with All no end is read either), a bit per node (each at
  // most once), or `times`.
  enum class Lookup : uint8_t { All, None, Bit, Times };
  // Which flags decide an edge: none, the far node's, or the edge's own.
  enum class Flags : uint8_t { None, Far, Edge };
  struct Bound {
    const uint64_t* times;
    const uint64_t* bits;
    uint64_t nodes;
  };
  // The ends add_edges reads of an edge: the bound one and the far one
  // from the pairs (none when nothing is read), the bound one alone, every
  // far end then taken as kept, or the far one alone, for a walk that binds
  // every node once (Lookup::None asks the bound end only if it is a node).
  struct BothEnds {
    const storage::EdgeEnds* pairs;
    bool forward;
    uint64_t node(uint64_t e) const { return forward ? pairs->src(e) : pairs->dst(e); }
    uint64_t far(uint64_t e) const { return forward ? pairs->dst(e) : pairs->src(e); }
  };
  struct NearEnd {
    const storage::EdgeEndColumn* ends;
    uint64_t node(uint64_t e) const { return (*ends)[e]; }
    static uint64_t far(uint64_t) { return 0; }
  };
  struct FarEnd {
    const storage::EdgeEndColumn* ends;
    static uint64_t node(uint64_t) { return 0; }
    uint64_t far(uint64_t e) const { return (*ends)[e]; }
  };

  // add_by_edge over the edges [begin, end), a block at a time: first each
  // edge's number of matches (0 for a deleted edge, whose ends lie past
  // every node), then each property folded over the block in a loop of its
  // own. kFiltered: the flags that decide an edge.
  template <Flags kFiltered, Lookup kLookup, typename Ends>
  void add_edges(const Ends& ends, const Bound& bound, uint64_t begin, uint64_t end,
                 Totals& totals) const {
    constexpr uint64_t kBlock = 2048;
    constexpr bool once = kLookup != Lookup::Times;
    const uint64_t bound_nodes = bound.nodes;
    const uint64_t* times = bound.times;
    const uint64_t* bits = bound.bits;
    const uint64_t far_bound = far_rows;
    const uint8_t* far_passes = kFiltered == Flags::Far ? passing->data() : nullptr;
    const uint8_t* edge_passes = kFiltered == Flags::Edge ? edge_passing->data() : nullptr;
    std::array<uint64_t, kBlock> block{};
    uint64_t* matches = block.data();
    for (uint64_t first = begin; first < end; first += kBlock) {
      const uint64_t rows = std::min(kBlock, end - first);
      uint64_t matched = 0;
      for (uint64_t r = 0; kLookup == Lookup::All && r < rows; ++r) {
        const uint64_t m = kFiltered == Flags::Edge ? edge_passes[first + r] : 1;
        matches[r] = m;
        matched += m;
      }
      for (uint64_t r = 0; kLookup != Lookup::All && r < rows; ++r) {
        const uint64_t node = ends.node(first + r);
        const uint64_t far = ends.far(first + r);
        bool kept = node < bound_nodes && far < far_bound;
        if constexpr (kFiltered == Flags::Far) kept = kept && far_passes[far] != 0;
        if constexpr (kFiltered == Flags::Edge) kept = kept && edge_passes[first + r] != 0;
        uint64_t m = 0;
        if constexpr (kLookup == Lookup::None) {
          m = kept ? 1 : 0;
        } else if constexpr (kLookup == Lookup::Bit) {
          m = kept ? bits[node / 64] >> (node % 64) & 1 : 0;
        } else {
          m = kept ? times[node] : 0;
        }
        matches[r] = m;
        matched += m;
      }
      if (matched == 0) continue;
      totals.matches += matched;
      for (size_t i = 0, w = 0; i < folds.size(); ++i) {
        if (!folds[i].property) continue;
        const storage::PropertyColumn::Int64Words& column = words[w++];
        const uint64_t stored = std::min<uint64_t>(column.present.size(), first + rows);
        const uint64_t upto = stored > first ? stored - first : 0;
        const uint8_t* present = column.present.data() + first;
        const uint64_t* word = column.words.data() + first;
        uint64_t counted = 0;
        __int128 sum = 0;
        if constexpr (once) {
          // Each edge's value is taken or not: a mask, no branch per edge.
          // The values are summed as their high and low 32-bit halves,
          // which a block cannot carry past 64 bits: no overflow test per
          // edge, and the loop runs on vector lanes.
          static_assert(kBlock <= (uint64_t{1} << 30));
          int64_t high = 0;
          uint64_t low = 0;
          for (uint64_t r = 0; r < upto; ++r) {
            constexpr bool kEvery = kLookup == Lookup::All && kFiltered != Flags::Edge;
            const uint64_t take = static_cast<uint64_t>(kEvery || matches[r] != 0) &
                                  static_cast<uint64_t>(present[r] != 0);
            counted += take;
            const uint64_t v = word[r] & (uint64_t{0} - take);
            high += static_cast<int64_t>(v) >> 32;
            low += v & 0xffffffffU;
          }
          sum += static_cast<__int128>(high) * (static_cast<__int128>(1) << 32) +
                 static_cast<__int128>(low);
        } else {
          for (uint64_t r = 0; r < upto; ++r) {
            if (present[r] == 0) continue;
            counted += matches[r];
            sum += static_cast<__int128>(static_cast<int64_t>(word[r])) *
                   static_cast<__int128>(matches[r]);
          }
        }
        totals.present[i] += counted;
        if (folds[i].sum) totals.sums[i] += sum;
        if (folds[i].extreme) {
          int64_t low = totals.lows[i];
          int64_t high = totals.highs[i];
          for (uint64_t r = 0; r < upto; ++r) {
            if (matches[r] == 0 || present[r] == 0) continue;
            const auto v = static_cast<int64_t>(word[r]);
            low = std::min(low, v);
            high = std::max(high, v);
          }
          totals.lows[i] = low;
          totals.highs[i] = high;
        }
      }
    }
  }

  // Whether the rows bind the nodes 0, 1, ... `nodes` - 1 in this order,
  // each in one row.
  static bool binds_each_row_once(const std::vector<DataChunk>& rows, const std::string& var,
                                  uint64_t nodes) {
    uint64_t next = 0;
    for (const DataChunk& chunk : rows) {
      if (chunk.num_rows() == 0) continue;
      const std::optional<size_t> bound = find_node_id_column(chunk, var);
      if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return false;
      const auto& ids = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
      if (ids.null_count() != 0 || ids.length() != static_cast<int64_t>(chunk.num_rows())) {
        return false;
      }
      const int64_t* values = ids.raw_values();
      for (int64_t r = 0; r < ids.length(); ++r) {
        if (static_cast<uint64_t>(values[r]) != next++) return false;
      }
    }
    return next == nodes;
  }
};

// The value of one call over some matches: the number counted, or the
// total summed (Null when no match has the property); none when it is past
// Int64 (the Aggregate's own road reports it).
std::optional<Value> call_value(const CallFold& fold, const Totals& totals, size_t i) {
  if (fold.extreme) {
    if (totals.present[i] == 0) return Value::null();
    return Value::make_int64(*fold.extreme == AggregateKind::Min ? totals.lows[i]
                                                                 : totals.highs[i]);
  }
  if (!fold.sum) {
    const uint64_t rows = totals.matches + (fold.rows ? totals.unmatched : 0);
    return Value::make_int64(static_cast<int64_t>(fold.property ? totals.present[i] : rows));
  }
  NumericTotal total;
  if (totals.present[i] > 0) total.add_integer(totals.sums[i]);
  Result<Value, std::string> value = total.value();
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

namespace {

// The input rows that have matches (with `optional` every row), each with
// the values of the calls over its own matches.
std::optional<std::vector<DataChunk>> rows_with_totals(const std::vector<DataChunk>& input,
                                                       const std::string& bound_var,
                                                       const Walk& walk, bool optional) {
  Totals totals(walk.folds.size());
  return rows_with_values(input, bound_var, optional, walk.folds.size(),
                          [&](uint64_t node, std::vector<std::optional<Value>>& values) {
                            totals.clear();
                            walk.add(node, totals);
                            if (totals.matches == 0) {
                              if (!optional) return false;
                              totals.unmatched = 1;
                            }
                            for (size_t i = 0; i < walk.folds.size(); ++i) {
                              values[i] = call_value(walk.folds[i], totals, i);
                            }
                            return true;
                          });
}

// Whether the keys read only what the Extend's input holds.
bool keys_before_hop(const planner::LogicalAggregate& agg, const Hop& hop) {
  std::set<std::string> vars;
  for (const std::string* v : {&*hop.dst_node_var, &*hop.rel_var}) {
    if (!v->empty()) vars.insert(*v);
  }
  return keys_read_none_of(agg, vars);
}

}  // namespace

bool changed_by_others(const UnseenRows* unseen, uint64_t table_id) {
  return unseen != nullptr && (unseen->hides_any(table_id) || unseen->changes_any(table_id));
}

std::optional<ExtendAggregate> extend_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                     size_t k, const std::vector<DataChunk>& input,
                                                     OperatorContext& context) {
  const std::optional<Hop> hop = hop_at(plan[k]);
  if (!hop || !context.storage) return std::nullopt;
  size_t at = k + 1;
  // The Filters after the hop: each conjunct reads the far node's
  // properties alone or the relationship's alone.
  SortedConjuncts conjuncts;
  if (hop->condition != nullptr) {
    sort_conjuncts(*hop->condition, {*hop->dst_node_var}, {*hop->rel_var}, conjuncts);
  }
  for (; at < plan.size() && plan[at].kind() == planner::LogicalOperatorKind::Filter; ++at) {
    const auto& filter = plan[at].as<planner::LogicalFilter>();
    // A Filter after an optional hop is no part of its pattern.
    if (hop->optional || !filter.children.empty()) return std::nullopt;
    // The far node's conjuncts and the bound node's (which drop input rows).
    std::set<std::string> ends = {*hop->dst_node_var, *hop->bound_node_var};
    ends.erase("");
    sort_conjuncts(filter.expression, ends, {*hop->rel_var}, conjuncts);
  }
  const auto* agg = at < plan.size() ? plan[at].get_if<planner::LogicalAggregate>() : nullptr;
  if (agg == nullptr || agg->aggregates.empty() || !agg->children.empty()) return std::nullopt;
  // A key on one end's small integer property groups in an array
  // (hop_end_groups.h).
  const std::optional<EndKey> by_end =
      hop->optional ? std::nullopt : end_key(*agg, *hop->bound_node_var, *hop->dst_node_var);
  if (!keys_before_hop(*agg, *hop) && !(by_end && by_end->far)) return std::nullopt;
  storage::StorageManager& storage = *context.storage;
  const UnseenRows* unseen = context.unseen_rows.get();
  const bool forward = hop->direction == parser::Direction::LeftToRight;
  uint64_t rel_id = 0;
  uint64_t far_id = 0;
  uint64_t near_id = 0;
  Walk walk;
  {
    auto rel = storage.rel_table_by_name(*hop->rel_table_name);
    if (!rel) return std::nullopt;
    rel_id = (*rel)->table_id();
    far_id = forward ? (*rel)->dst_table_id() : (*rel)->src_table_id();
    near_id = forward ? (*rel)->src_table_id() : (*rel)->dst_table_id();
    std::optional<std::vector<CallFold>> calls =
        call_folds(*agg, *hop, (*rel)->columns(), by_end.has_value(),
                   by_end.has_value() || agg->group_by.empty());
    if (!calls) return std::nullopt;
    walk.folds = std::move(*calls);
  }
  const bool reads_far = hop->dst_table_name != nullptr;
  if (changed_by_others(unseen, rel_id) || (reads_far && changed_by_others(unseen, far_id))) {
    return std::nullopt;
  }
  // What neither end decides alone: comparisons of the two ends' columns.
  const std::optional<std::vector<EndComparison>> compared =
      conjuncts.rest.empty() || !changed_by_others(unseen, near_id)
          ? end_comparisons(context, conjuncts.rest, {*hop->bound_node_var, near_id},
                            {*hop->dst_node_var, far_id})
          : std::nullopt;
  if (!compared) return std::nullopt;
  std::optional<std::vector<uint8_t>> passing;
  if (!reads_far) {
    walk.far_rows = Walk::kNoNode;
  } else {
    auto far = storage.node_tables().get(far_id);
    if (!far) return std::nullopt;
    walk.far_rows = (*far)->columns().empty() ? 0 : (*far)->num_rows();
    if (!hop->dst_table_name->empty() && *hop->dst_table_name != (*far)->name()) {
      return std::nullopt;
    }
  }
  if (const auto far = conjuncts.nodes.find(*hop->dst_node_var); far != conjuncts.nodes.end()) {
    passing = passing_nodes(context, far_id, far->first, far->second, walk.far_rows);
    if (!passing) return std::nullopt;
    walk.passing = &*passing;
  }
  const auto on_edges = conjuncts.edges.find(*hop->rel_var);
  std::optional<std::vector<uint8_t>> edge_passing;
  std::optional<EndGroups> groups;
  if (by_end) {
    const uint64_t keyed_id = by_end->far ? far_id : near_id;
    if (auto keyed = storage.node_tables().get(keyed_id);
        keyed && !changed_by_others(unseen, keyed_id)) {
      groups = end_groups(**keyed, by_end->key, by_end->far ? walk.passing : nullptr);
    }
  }
  // Some calls only the groups fold: without keys, every match falls in
  // one group.
  const bool by_groups_only = std::ranges::any_of(walk.folds, &CallFold::by_groups_only);
  if (by_groups_only && !by_end && walk.far_rows != Walk::kNoNode) {
    groups = one_end_group(walk.far_rows, walk.passing);
  }
  // Only the array road folds a far key, or extremes with a key.
  if (!groups && (by_groups_only ||
                  (by_end && (by_end->far || std::ranges::any_of(walk.folds, [](const CallFold& f) {
                                return f.extreme.has_value();
                              }))))) {
    return std::nullopt;
  }
  // The ends' properties the calls read, by row number.
  std::vector<std::optional<EndValues>> end_columns(walk.folds.size());
  for (size_t i = 0; i < walk.folds.size(); ++i) {
    const CallFold& fold = walk.folds[i];
    if (!fold.node_key) continue;
    const uint64_t id = fold.far ? far_id : near_id;
    auto table = storage.node_tables().get(id);
    if (!table || changed_by_others(unseen, id)) return std::nullopt;
    end_columns[i] = end_values(**table, *fold.node_key);
    if (!end_columns[i]) return std::nullopt;
  }

  // An optional hop's required side runs here (once: it may write); should
  // the road not take its rows after all, the hop runs over them on its own.
  std::vector<DataChunk> required;
  const std::vector<DataChunk>* rows_in = &input;
  if (hop->children != nullptr && !hop->children->empty()) {
    ChunksResult side = run_inner_plan(context.execution_context, *hop->children, false);
    if (!side) return ExtendAggregate{std::move(side), k};
    required = std::move(*side);
    if (required.empty()) required.push_back(empty_chunk());
    rows_in = &required;
  }
  const auto give_up = [&]() -> std::optional<ExtendAggregate> {
    if (rows_in != &required) return std::nullopt;
    planner::LogicalOptionalExtend alone = plan[k].as<planner::LogicalOptionalExtend>();
    alone.children.clear();
    const planner::LogicalOperator op(std::move(alone));
    const OperatorRun run{op, k + 1 < plan.size() ? &plan[k + 1] : nullptr, std::nullopt, context,
                          true};
    return ExtendAggregate{run_optional_extend(run, std::move(required)), k};
  };
  // The rows of the bound node's table: every edge's end is one of them.
  uint64_t near_rows = 0;
  if (auto near = storage.node_tables().get(near_id)) near_rows = (*near)->num_rows();

  // The bound node's conjuncts, one flag per row of its table: the input
  // rows are only taken apart when the road hands them on.
  std::optional<std::vector<uint8_t>> near_passing;
  if (const auto near = conjuncts.nodes.find(*hop->bound_node_var); near != conjuncts.nodes.end()) {
    if (!changed_by_others(unseen, near_id)) {
      near_passing = passing_nodes(context, near_id, near->first, near->second, near_rows);
    }
    if (!near_passing) return give_up();
  }
  const auto near_kept = [&](uint64_t node) {
    return !near_passing || (node < near_passing->size() && (*near_passing)[node] != 0);
  };

  // The lists are walked under one hold of the relationship table (let go
  // before the hop may run on its own).
  Totals totals(walk.folds.size());
  std::optional<std::vector<DataChunk>> rows;
  // The calls' values without keys, by the one group of the array road.
  std::optional<std::vector<Value>> group_values;
  bool rows_per_group = false;  // rows holds one row per group
  const bool walked = [&] {
    auto rel = storage.rel_table_by_name(*hop->rel_table_name);
    if (!rel || (*rel)->table_id() != rel_id) return false;
    // The ends and the folded columns are read side by side when the
    // table is still unread; a failure is met again, and noted, where each
    // is used below.
    std::vector<size_t> folded;
    for (const CallFold& fold : walk.folds) {
      if (fold.property && *fold.property < (*rel)->columns().size()) {
        folded.push_back(*fold.property);
      }
    }
    // A walk in edge order without keys or comparisons of the two ends
    // reads one end at most (Walk::add_by_edge), or the far one alone for
    // the far node's flags: the pairs are left to the walks that read them.
    const bool one_end = !hop->optional && compared->empty() && !groups && agg->group_by.empty();
    (void)(*rel)->load_columns(!one_end, folded);
    for (const CallFold& fold : walk.folds) {
      if (!fold.property) continue;
      if (*fold.property >= (*rel)->columns().size()) return false;
      std::optional<storage::PropertyColumn::Int64Words> w =
          (*rel)->property(*fold.property).int64_words();
      if (!w) return false;
      walk.words.push_back(*w);
    }
    if (on_edges != conjuncts.edges.end() || !compared->empty()) {
      if (on_edges != conjuncts.edges.end()) {
        // The end read below, if any: the far one for the far node's flags.
        const std::optional<bool> told_by =
            one_end ? std::optional<bool>(forward == (walk.passing == nullptr)) : std::nullopt;
        edge_passing = passing_edges(context, **rel, on_edges->first, on_edges->second, told_by);
      } else {
        edge_passing.emplace((*rel)->num_edges(), 1);
      }
      if (!edge_passing) return false;
      if (!compared->empty()) compare_ends((*rel)->edges(), forward, *compared, *edge_passing);
      // The far node's flag joins the edge's: one flag read per edge.
      if (walk.passing != nullptr) {
        const auto join_far = [&](const auto& far_of, uint64_t edges) {
          for (uint64_t e = 0; e < edges; ++e) {
            const uint64_t far = far_of(e);
            (*edge_passing)[e] &= far < walk.passing->size() ? (*walk.passing)[far] : 0;
          }
        };
        if (const storage::EdgeEndColumn* far = one_end ? (*rel)->stored_end(!forward) : nullptr) {
          join_far([far](uint64_t e) { return (*far)[e]; }, far->size());
        } else {
          const storage::EdgeEnds& ends = (*rel)->edges();
          join_far([&](uint64_t e) { return forward ? ends.dst(e) : ends.src(e); }, ends.size());
        }
        walk.passing = nullptr;
      }
      walk.edge_passing = &*edge_passing;
    }
    const auto lay_out = [&] { walk.lists = forward ? &(*rel)->forward() : &(*rel)->backward(); };
    if (groups) {
      // Every row of the bound table once, or how often each is bound.
      EndGroupHop by;
      by.ends = &(*rel)->edges();
      by.forward = forward;
      const bool key_on_far = by_end ? by_end->far : true;
      by.key_on_far = key_on_far;
      by.near_rows = near_rows;
      by.far_rows = walk.far_rows;
      std::vector<uint64_t> times;
      const bool each_once = Walk::binds_each_row_once(*rows_in, *hop->bound_node_var, near_rows);
      // Every row bound once: a byte per row tells the ones that pass.
      if (each_once && near_passing && near_passing->size() >= near_rows) {
        by.near_passing = &*near_passing;
      } else if (near_passing || !each_once) {
        times.assign(near_rows, 0);
        for (const DataChunk& chunk : *rows_in) {
          if (chunk.num_rows() > 0 &&
              !for_each_bound(chunk, *hop->bound_node_var, false, [&](uint64_t, uint64_t n) {
                if (n < times.size() && near_kept(n)) ++times[n];
              })) {
            return false;
          }
        }
        by.times = &times;
      }
      (key_on_far ? by.far_rows : by.near_rows) =
          std::min<uint64_t>(key_on_far ? by.far_rows : by.near_rows, groups->codes.size());
      by.far_passing = key_on_far ? nullptr : walk.passing;
      by.edge_passing = walk.edge_passing;
      for (size_t i = 0, w = 0; i < walk.folds.size(); ++i) {
        const CallFold& fold = walk.folds[i];
        by.calls.push_back({fold.property ? std::optional(walk.words[w++]) : std::nullopt, fold.sum,
                            fold.extreme, end_columns[i] ? &*end_columns[i] : nullptr, fold.far,
                            fold.avg});
      }
      if (!by_end) {
        group_values = end_group_values(*groups, by);
        return group_values.has_value();
      }
      std::optional<DataChunk> grouped =
          end_group_rows(*groups, by, extend_detail::dotted(by_end->var, by_end->key));
      if (grouped) {
        rows.emplace(1, std::move(*grouped));
        rows_per_group = true;
      }
      if (rows || by_end->far || by_groups_only ||
          std::ranges::any_of(walk.folds,
                              [](const CallFold& f) { return f.extreme.has_value(); })) {
        return rows.has_value();
      }
    }
    if (!agg->group_by.empty()) {
      lay_out();
      std::optional<std::vector<DataChunk>> passed;
      if (near_passing) {
        passed = rows_of_passing(*rows_in, *hop->bound_node_var, *near_passing);
        if (!passed) return false;
      }
      rows =
          rows_with_totals(passed ? *passed : *rows_in, *hop->bound_node_var, walk, hop->optional);
      // No row kept: the hop's own road gives the Aggregate the columns it
      // names.
      return rows && !rows->empty();
    }
    // How often each node is bound, and how many list entries that reads:
    // from the lists when they are laid out, else from the edges, which
    // costs less than laying the lists out for a walk that then reads in
    // edge order all the same. A hop that keeps no row without a match and
    // whose lists are not laid out counts the bound nodes by the rows of
    // their table (every edge's end is one of them); when it binds an
    // eighth of them or more, it reads in edge order straight away: one
    // sequential pass, where counting the entries first would take one more
    // and a walk would jump per entry. Fewer bound nodes lay the lists out
    // (once for the statements after) and walk them.
    const bool laid_out = (*rel)->laid_out(forward);
    const bool by_table = !laid_out && !hop->optional;
    // The ends are loaded only by the walks that read them.
    const auto end_of = [&](const storage::EdgeEnds& ends, uint64_t e) {
      return forward ? ends.src(e) : ends.dst(e);
    };
    uint64_t node_bound = 0;
    if (laid_out) {
      lay_out();
      node_bound = walk.lists->node_bound();
    } else if (by_table) {
      node_bound = near_rows;
    } else {
      const storage::EdgeEnds& ends = (*rel)->edges();
      for (uint64_t e = 0; e < ends.size(); ++e) {
        if (const uint64_t node = end_of(ends, e); node != storage::RelTable::kDeleted) {
          node_bound = std::max(node_bound, node + 1);
        }
      }
    }
    // A scan of the whole table binds each node once, in row order: no
    // count per node is kept.
    if (by_table && !near_passing &&
        Walk::binds_each_row_once(*rows_in, *hop->bound_node_var, near_rows)) {
      walk.add_by_edge(**rel, forward, nullptr, near_rows, totals);
      return true;
    }
    std::vector<uint64_t> times(node_bound, 0);
    uint64_t entries = 0;
    uint64_t bound_nodes = 0;
    for (const DataChunk& chunk : *rows_in) {
      if (chunk.num_rows() == 0) continue;
      if (!for_each_bound(chunk, *hop->bound_node_var, hop->optional, [&](uint64_t, uint64_t node) {
            if (node != kNoNode && !near_kept(node)) return;
            if (node >= times.size()) {
              // No list: a row without a match.
              ++totals.unmatched;
              return;
            }
            bound_nodes += times[node] == 0 ? 1 : 0;
            ++times[node];
            if (laid_out) entries += walk.lists->of(node).size();
          })) {
        return false;
      }
    }
    const bool edge_order = by_table && bound_nodes * 8 >= times.size();
    if (!laid_out && !edge_order) {
      const storage::EdgeEndColumn* near = one_end ? (*rel)->stored_end(forward) : nullptr;
      const storage::EdgeEnds* ends = near == nullptr ? &(*rel)->edges() : nullptr;
      const uint64_t count = near != nullptr ? near->size() : ends->size();
      for (uint64_t e = 0; e < count; ++e) {
        const uint64_t node = near != nullptr ? (*near)[e] : end_of(*ends, e);
        if (node < times.size()) entries += times[node];
      }
    }
    // Lists that hold most edges are read in edge order instead.
    if (edge_order || (!hop->optional && entries * 2 >= (*rel)->num_edges())) {
      walk.add_by_edge(**rel, forward, &times, times.size(), totals);
    } else {
      lay_out();
      for (uint64_t node = 0; node < times.size(); ++node) {
        for (uint64_t t = 0; t < times[node]; ++t) {
          const uint64_t before = totals.matches;
          walk.add(node, totals);
          if (totals.matches == before) ++totals.unmatched;
        }
      }
    }
    // Only an optional hop keeps the rows without a match.
    if (!hop->optional) totals.unmatched = 0;
    return true;
  }();
  if (!walked) return give_up();
  if (group_values)
    return ExtendAggregate{global_aggregate_row(*agg, std::move(*group_values)), at};
  if (rows && rows_per_group) {
    // One row per group, holding its results: each call takes its group's
    // one value as it is.
    std::vector<planner::AggregateCall> same;
    for (size_t i = 0; i < agg->aggregates.size(); ++i) {
      same.push_back({"MIN", {parser::Expression{pe::Variable{call_field(i)}}}});
    }
    return ExtendAggregate{aggregate_with_calls(*agg, std::move(same), std::move(*rows), context),
                           at};
  }
  if (rows) {
    std::optional<std::vector<DataChunk>> grouped =
        one_group_per_node(*agg, *hop->bound_node_var, *rows);
    if (grouped) return ExtendAggregate{std::move(*grouped), at};
    return ExtendAggregate{keyed_totals(*agg, std::move(*rows), context), at};
  }
  std::vector<Value> values;
  for (size_t i = 0; i < walk.folds.size(); ++i) {
    std::optional<Value> value = call_value(walk.folds[i], totals, i);
    if (!value) return give_up();
    values.push_back(std::move(*value));
  }
  return ExtendAggregate{global_aggregate_row(*agg, std::move(values)), at};
}

}  // namespace ruvo::processor
