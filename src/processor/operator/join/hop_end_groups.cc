/*
 * Computes grouped aggregates over the matches of one hop straight from its edges, without
 * building a row per match. A node column of Int64 keys in a narrow range becomes one small code
 * per row (end_groups), value columns become flat arrays with presence flags (end_values), and
 * fold_groups adds the edges into GroupTotals, indexed by call and group. group_value then turns
 * each cell into a result, which end_group_rows lays out as a keyed chunk and end_group_values as
 * one value per call. The steps answer none when a column's storage, the key range or an integer
 * total does not fit. keyed_totals and aggregate_with_calls instead hand rows to the ordinary
 * aggregate and restore the plan's column names.
 */
#include "processor/operator/join/hop_end_groups.h"

#include <arrow/api.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/parallel_parts.h"
#include "function/accumulator.h"
#include "planner/aggregate_names.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/extend_aggregate.h"

namespace ruvo::processor::hop_detail {

namespace {

namespace pe = parser::expr;

// The smaller and the larger of two numbers (no NaN), -0.0 below +0.0: the
// extremes of a group do not depend on the order its values are met in.
double lower(double a, double b) { return b < a || (b == a && std::signbit(b)) ? b : a; }
// higher(-0.0, +0.0) and higher(+0.0, -0.0) both give +0.0, where a bare b > a test would keep
// whichever zero came first.
double higher(double a, double b) { return b > a || (b == a && !std::signbit(b)) ? b : a; }

// The counts and totals of every group over some edges, call by call
// (cell c * groups + g). A Double value counts in `present`, a NaN also in
// `nans`; the others' extremes are `real_lows` and `real_highs`. The totals
// of Double values, `real_sums`, are added piece by piece in edge order.
struct GroupTotals {
  std::vector<uint64_t> matches;
  std::vector<uint64_t> present;
  std::vector<__int128> sums;
  std::vector<int64_t> lows;
  std::vector<int64_t> highs;
  std::vector<uint64_t> nans;
  std::vector<double> real_lows;
  std::vector<double> real_highs;
  // Left empty by the constructor: the folds size it only for the totals they return. The parts
  // filled on the pool keep it empty, because their Double sums are held per piece in fold_groups.
  std::vector<double> real_sums;

  // Each array starts at the value that changes nothing when folded or joined: zero for counts and
  // sums, the far end of the range for lows and highs. A cell without values keeps these, so
  // `present` must be checked before an extreme is used.
  GroupTotals(uint64_t groups, size_t calls)
      : matches(groups, 0),
        present(groups * calls, 0),
        sums(groups * calls, 0),
        lows(groups * calls, std::numeric_limits<int64_t>::max()),
        highs(groups * calls, std::numeric_limits<int64_t>::min()),
        nans(groups * calls, 0),
        real_lows(groups * calls, HUGE_VAL),
        real_highs(groups * calls, -HUGE_VAL) {}
  // Both sides must be built for the same number of groups and calls, as the cells are paired by
  // index. real_sums is left out on purpose: its result depends on the order of addition, so
  // fold_groups adds it separately in piece order.
  void join(const GroupTotals& other) {
    for (size_t i = 0; i < matches.size(); ++i) matches[i] += other.matches[i];
    for (size_t i = 0; i < present.size(); ++i) {
      present[i] += other.present[i];
      sums[i] += other.sums[i];
      lows[i] = std::min(lows[i], other.lows[i]);
      highs[i] = std::max(highs[i], other.highs[i]);
      nans[i] += other.nans[i];
      real_lows[i] = lower(real_lows[i], other.real_lows[i]);
      real_highs[i] = higher(real_highs[i], other.real_highs[i]);
    }
  }
};

// Where one call reads its value: the edge's, the bound node's or the far
// node's row of a column (none: the call counts the matches).
struct CallSource {
  enum class At : uint8_t { None, Edge, Near, Far } at = At::None;
  // The pointers here borrow from the hop's calls and the values those point to, so the hop must
  // stay unchanged while the sources are in use.
  const uint8_t* present = nullptr;
  uint64_t size = 0;
  // A source with a value sets one of ints, words and reals. The edge fold tests reals first, then
  // words, and takes ints when neither is set.
  const int64_t* ints = nullptr;
  const uint64_t* words = nullptr;
  const double* reals = nullptr;
  bool summed = false;  // Double values added up
};

std::vector<CallSource> call_sources(const EndGroupHop& hop) {
  std::vector<CallSource> out;
  for (const EndGroupCall& call : hop.calls) {
    CallSource source;
    if (call.words) {
      source = {CallSource::At::Edge,       call.words->present.data(),
                call.words->present.size(), nullptr,
                call.words->words.data(),   nullptr};
    } else if (call.values != nullptr) {
      // `summed` is set only for Double totals and averages. Integer totals are kept for every
      // integer source, since adding them is exact in any order.
      const EndValues& v = *call.values;
      source = {call.far ? CallSource::At::Far : CallSource::At::Near,
                v.present.data(),
                v.present.size(),
                v.doubles ? nullptr : v.ints.data(),
                nullptr,
                v.doubles ? v.reals.data() : nullptr,
                v.doubles && call.sum};
    }
    // A call without words or values is still pushed, as At::None, because the index of a source
    // is also the call number in the cell arithmetic.
    out.push_back(source);
  }
  return out;
}

// `v` met `times` times, folded into `cell`; its sum (when `summed`) goes to
// `sums`, added once per binding as the rows per match add it.
void add_real(GroupTotals& into, double* sums, uint64_t cell, double v, uint64_t times,
              bool summed) {
  // Repeated addition can round differently from one multiplication: 0.1 added ten times gives
  // 0.9999999999999999, while 10 * 0.1 gives 1.0. `sums` is not touched when `summed` is false, so
  // it may then be null.
  for (uint64_t k = 0; summed && k < times; ++k) sums[cell] += v;
  // A NaN is kept out of the extremes, where its comparisons would all be false, and counted apart
  // so that group_value can order it. It has already gone into the sum, which it turns into NaN.
  if (std::isnan(v)) {
    into.nans[cell] += times;
  } else {
    into.real_lows[cell] = lower(into.real_lows[cell], v);
    into.real_highs[cell] = higher(into.real_highs[cell], v);
  }
}

// The multiplication is done in 128 bits, as the product of a value and its count can pass Int64
// even when later values bring the total back into range. `times` must not be zero, or the
// extremes would take a value that no match has; the callers skip such edges and nodes.
void add_int(GroupTotals& into, uint64_t cell, int64_t v, uint64_t times) {
  into.sums[cell] += static_cast<__int128>(v) * static_cast<__int128>(times);
  into.lows[cell] = std::min(into.lows[cell], v);
  into.highs[cell] = std::max(into.highs[cell], v);
}

// The edges [begin, end) added to `into`. kTimes: the bound nodes' counts
// are read; kEdge, kFar, kNear: the edges', the far nodes' and the bound
// nodes' flags.
template <bool kTimes, bool kEdge, bool kFar, bool kNear>
void add_edges(const EndGroups& groups, const EndGroupHop& hop,
               const std::vector<CallSource>& sources, uint64_t begin, uint64_t end,
               GroupTotals& into, double* real_sums) {
  // The flag and count vectors are read without a bounds check: edge_passing needs an entry for
  // each edge, near_passing and times one for each of near_rows, and far_passing one for each of
  // far_rows. The codes must cover the rows of the side that holds the key.
  const storage::EdgeEnds& ends = *hop.ends;
  const uint16_t* codes = groups.codes.data();
  const uint64_t count = groups.count;
  const uint64_t near_rows = hop.near_rows;
  const uint64_t far_rows = hop.far_rows;
  const uint64_t* times = kTimes ? hop.times->data() : nullptr;
  const uint8_t* edge_passes = kEdge ? hop.edge_passing->data() : nullptr;
  const uint8_t* far_passes = kFar ? hop.far_passing->data() : nullptr;
  const uint8_t* near_passes = kNear ? hop.near_passing->data() : nullptr;
  for (uint64_t e = begin; e < end; ++e) {
    // The hop may run along or against the stored direction; `node` is the bound end and `far` the
    // other, whichever of src and dst they are.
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
    if constexpr (kNear) {
      if (near_passes[node] == 0) continue;
    }
    // One edge stands for as many matches as there are input rows binding its node: with
    // times[node] = 3 the edge adds 3 to the group's matches.
    const uint64_t t = kTimes ? times[node] : 1;
    const uint16_t g = codes[hop.key_on_far ? far : node];
    // kNone marks a row that belongs to no group. It must be tested before `g` is used as an
    // index.
    if (t == 0 || g == EndGroups::kNone) continue;
    // Counted before the calls look at their values, so a match whose value is absent still counts
    // as a match and still keeps its group in the result.
    into.matches[g] += t;
    for (size_t c = 0; c < sources.size(); ++c) {
      const CallSource& source = sources[c];
      if (source.at == CallSource::At::None) continue;
      const uint64_t at = source.at == CallSource::At::Edge   ? e
                          : source.at == CallSource::At::Near ? node
                                                              : far;
      // A row past the end of the presence flags is treated like a Null: it adds nothing to this
      // call, and the other calls go on.
      if (at >= source.size || source.present[at] == 0) continue;
      // With 3 groups, call 1 and group 2 meet in cell 1 * 3 + 2 = 5.
      const uint64_t cell = c * count + g;
      into.present[cell] += t;
      if (source.reals != nullptr) {
        add_real(into, real_sums, cell, source.reals[at], t, source.summed);
      } else {
        add_int(into, cell,
                source.words != nullptr ? static_cast<int64_t>(source.words[at]) : source.ints[at],
                t);
      }
    }
  }
}

// Picks one of the 16 instances of the loop from which of the four optional vectors are there. The
// choice is made once per range, so that the loop tests no pointer per edge and an absent
// condition costs nothing. Each nested lambda settles one flag and passes it on as a template
// argument.
void add_edges(const EndGroups& groups, const EndGroupHop& hop,
               const std::vector<CallSource>& sources, uint64_t begin, uint64_t end,
               GroupTotals& into, double* real_sums) {
  const auto near = [&]<bool kTimes, bool kEdge, bool kFar>() {
    if (hop.near_passing != nullptr) {
      add_edges<kTimes, kEdge, kFar, true>(groups, hop, sources, begin, end, into, real_sums);
    } else {
      add_edges<kTimes, kEdge, kFar, false>(groups, hop, sources, begin, end, into, real_sums);
    }
  };
  const auto with = [&]<bool kTimes, bool kEdge>() {
    if (hop.far_passing != nullptr) {
      near.template operator()<kTimes, kEdge, true>();
    } else {
      near.template operator()<kTimes, kEdge, false>();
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

// Whether nothing but the bound node decides a match's group and values:
// no condition on the far node or the edge, a key on the bound node (or one
// group for every far node), the calls reading the bound node or nothing.
bool reads_near_only(const EndGroups& groups, const EndGroupHop& hop,
                     const std::vector<CallSource>& sources) {
  // near_passing and times are allowed, since both are looked up by the bound node. A key on the
  // far node is allowed only when every far row has code 0: a single kNone among the codes would
  // make the far node decide whether a match counts.
  return hop.edge_passing == nullptr && hop.far_passing == nullptr &&
         std::ranges::all_of(sources,
                             [](const CallSource& s) {
                               return s.at == CallSource::At::None || s.at == CallSource::At::Near;
                             }) &&
         (!hop.key_on_far ||
          (groups.count == 1 &&
           std::ranges::all_of(groups.codes, [](uint16_t g) { return g == 0; })));
}

// The totals when reads_near_only: each bound node's matches are its edges
// (counted in one pass in edge order) times its bindings, and its values
// are folded once per node, in row order; a Double is added once per match.
GroupTotals fold_near_only(const EndGroups& groups, const EndGroupHop& hop,
                           const std::vector<CallSource>& sources) {
  const size_t calls = hop.calls.size();
  const storage::EdgeEnds& ends = *hop.ends;
  // Folding by node does the value work once per bound node instead of once per edge; the edge
  // pass only counts.
  std::vector<uint64_t> degree(hop.near_rows, 0);
  for (uint64_t e = 0; e < ends.size(); ++e) {
    const storage::EdgeEndpoints both = ends[e];
    const uint64_t node = hop.forward ? both.src : both.dst;
    const uint64_t far = hop.forward ? both.dst : both.src;
    // A deleted edge's ends lie past every node.
    if (node < hop.near_rows && far < hop.far_rows) ++degree[node];
  }
  GroupTotals totals(groups.count, calls);
  totals.real_sums.assign(groups.count * calls, 0.0);
  for (uint64_t node = 0; node < hop.near_rows; ++node) {
    // A node with 4 edges that 2 input rows bind has m = 8 matches. A failed near condition sets m
    // to 0, which drops the node just as having no edges does.
    uint64_t m = degree[node];
    if (hop.times != nullptr) m *= (*hop.times)[node];
    if (hop.near_passing != nullptr && (*hop.near_passing)[node] == 0) m = 0;
    // With the key on the far side the codes are indexed by far rows, so codes[node] would read
    // the wrong table. reads_near_only has shown that every such code is 0.
    const uint16_t g = hop.key_on_far ? 0 : groups.codes[node];
    if (m == 0 || g == EndGroups::kNone) continue;
    totals.matches[g] += m;
    for (size_t c = 0; c < sources.size(); ++c) {
      const CallSource& source = sources[c];
      if (source.at == CallSource::At::None || node >= source.size || source.present[node] == 0) {
        continue;
      }
      const uint64_t cell = c * groups.count + g;
      totals.present[cell] += m;
      if (source.reals != nullptr) {
        add_real(totals, totals.real_sums.data(), cell, source.reals[node], m, source.summed);
      } else {
        // ints is set here whenever reals is not: words come only with At::Edge, which
        // reads_near_only rules out.
        add_int(totals, cell, source.ints[node], m);
      }
    }
  }
  return totals;
}

// The totals of every group over the hop's edges, read in edge order in
// pieces on the data-parallel pool, each folding into one of a few parts
// joined after (counts, exact totals and extremes do not depend on the
// order). The totals of Double values depend on it: each piece adds into
// its own, and those are added up in the order of the pieces.
GroupTotals fold_groups(const EndGroups& groups, const EndGroupHop& hop) {
  const size_t calls = hop.calls.size();
  const uint64_t edges = hop.ends->size();
  const std::vector<CallSource> sources = call_sources(hop);
  if (reads_near_only(groups, hop, sources)) return fold_near_only(groups, hop, sources);
  // Per-piece sums are kept only when some call adds Doubles; otherwise `sums` stays null and
  // add_real leaves it alone.
  const bool real_sums = std::ranges::any_of(sources, &CallSource::summed);
  const uint64_t cells = groups.count * calls;
  constexpr uint64_t kPiece = uint64_t{1} << 16;
  // Rounded up: 65536 edges make one piece and 65537 make two. No edges make none, and the
  // single-piece path below then folds an empty range.
  const auto pieces = static_cast<size_t>((edges + kPiece - 1) / kPiece);
  GroupTotals totals(groups.count, calls);
  totals.real_sums.assign(cells, 0.0);
  // The pieces have a fixed size and their sums are added in piece order, so the rounding of a
  // Double total does not depend on how many workers run or which finishes first.
  std::vector<std::vector<double>> piece_sums(real_sums ? pieces : 0);
  const auto fold_piece = [&](size_t i, GroupTotals& into) {
    double* sums = nullptr;
    if (real_sums) {
      // Zeroed at the start of the piece, not once outside, so that a piece run again after a pool
      // failure does not add its values twice.
      piece_sums[i].assign(cells, 0.0);
      sums = piece_sums[i].data();
    }
    add_edges(groups, hop, sources, i * kPiece, std::min(edges, (i + 1) * kPiece), into, sums);
  };
  if (pieces <= 1) {
    add_edges(groups, hop, sources, 0, edges, totals, totals.real_sums.data());
    return totals;
  }
  auto parts = parallel_parts<GroupTotals>(
      pieces, 1, [&] { return GroupTotals(groups.count, calls); },
      [&](size_t begin, size_t end, GroupTotals& part) {
        for (size_t i = begin; i < end; ++i) fold_piece(i, part);
      });
  if (!parts) {
    // After a failure the fold starts over in fresh totals; nothing from the abandoned parts is
    // joined, as some of their pieces may already have been counted.
    GroupTotals alone(groups.count, calls);
    for (size_t i = 0; i < pieces; ++i) fold_piece(i, alone);
    totals.join(alone);
  } else {
    for (const GroupTotals& part : *parts) totals.join(part);
  }
  for (const std::vector<double>& piece : piece_sums) {
    for (uint64_t cell = 0; cell < cells; ++cell) totals.real_sums[cell] += piece[cell];
  }
  return totals;
}

// The value of call `c` over the matches of group `g`: the count, total,
// average or extreme as the Aggregate gives it (Null without a value); none
// when a total is past Int64.
std::optional<Value> group_value(const GroupTotals& totals, const EndGroupCall& call, size_t c,
                                 uint64_t g, uint64_t count) {
  // `count` is the number of groups, the stride of the cell arrays, and must equal the one the
  // totals were built with.
  const uint64_t cell = c * count + g;
  if (!call.words && call.values == nullptr) {
    return Value::make_int64(static_cast<int64_t>(totals.matches[g]));
  }
  const uint64_t present = totals.present[cell];
  // Without a sum or an extreme the call counts its present values, and a Double NaN is among
  // them. An average must therefore set `sum` as well as `avg`, or it would end here as a count.
  if (!call.sum && !call.extreme) return Value::make_int64(static_cast<int64_t>(present));
  // Tested after the counts, which give 0 for a group without values, while a total, an average or
  // an extreme gives Null.
  if (present == 0) return Value::null();
  if (call.values != nullptr && call.values->doubles && call.sum) {
    const double sum = totals.real_sums[cell];
    return Value::make_double(call.avg ? sum / static_cast<double>(present) : sum);
  }
  if (call.values != nullptr && call.values->doubles) {
    // NaN is the largest value, and the smallest only when nothing else is
    // there.
    const bool nan = totals.nans[cell] != 0;
    // For the values NaN and 2.0, nans is 1 and present is 2, so both flags hold: Min gives 2.0
    // and Max gives NaN. With NaN alone `numbers` is false, and Min gives NaN too instead of the
    // untouched starting value.
    const bool numbers = totals.nans[cell] < present;
    if (*call.extreme == AggregateKind::Min) {
      return Value::make_double(numbers ? totals.real_lows[cell]
                                        : std::numeric_limits<double>::quiet_NaN());
    }
    return Value::make_double(nan ? std::numeric_limits<double>::quiet_NaN()
                                  : totals.real_highs[cell]);
  }
  if (call.extreme) {
    return Value::make_int64(*call.extreme == AggregateKind::Min ? totals.lows[cell]
                                                                 : totals.highs[cell]);
  }
  NumericTotal total;
  total.add_integer(totals.sums[cell]);
  // The average leaves before the Int64 check, so a group whose total is past Int64 still has an
  // average although its SUM gives none.
  if (call.avg) return Value::make_double(total.as_double() / static_cast<double>(present));
  Result<Value, std::string> value = total.value();
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Accepts exactly one group key, a property read directly from a named variable, and tells whether
// that variable is the far or the bound node. The far node is tested first and so wins if both
// have the same name.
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

namespace {

// The position of the column called `key` among the table's columns.
std::optional<size_t> column_named(const storage::NodeTable& table, const std::string& key) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  const auto at =
      std::ranges::find_if(columns, [&](const storage::TableColumn& c) { return c.name == key; });
  if (at == columns.end()) return std::nullopt;
  return static_cast<size_t>(at - columns.begin());
}

}  // namespace

std::optional<EndGroups> end_groups(const storage::NodeTable& table, const std::string& key,
                                    const std::vector<uint8_t>* passing) {
  const std::optional<size_t> named = column_named(table, key);
  if (!named) return std::nullopt;
  const size_t column = *named;
  // The call takes a span over `column`, which is why the position is copied out of the optional
  // into a named variable.
  const std::vector<storage::NodeGroup>& node_groups = table.node_groups_of({&column, 1});
  const uint64_t rows = table.num_rows();
  // The first pass finds the range of the keys and turns down storage it cannot read, so the
  // second can write codes without failing. Rows that do not pass count towards the range as well;
  // `passing` only decides who gets a code.
  int64_t low = std::numeric_limits<int64_t>::max();
  int64_t high = std::numeric_limits<int64_t>::min();
  for (size_t g = 0; g < node_groups.size(); ++g) {
    const storage::NodeGroup& group = node_groups[g];
    if (group.row_count() == 0) continue;
    const std::vector<int64_t>* values =
        column < group.column_count() ? group.column(column).int64s() : nullptr;
    // Row r of node group g is table row g * kCapacity + r. A group that reaches past num_rows
    // would write beyond the codes.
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
  // The bounds are still crossed when no value was met; every code then stays kNone.
  if (low > high) return out;
  // The span as unsigned: high - low may pass Int64.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  // This also keeps span + 1 from wrapping to 0 when the keys reach from the least to the greatest
  // Int64. The limit has to keep every code within uint16_t and apart from kNone.
  if (span >= kMaxEndGroups) return std::nullopt;
  out.low = low;
  out.count = span + 1;
  for (size_t g = 0; g < node_groups.size(); ++g) {
    const storage::NodeGroup& group = node_groups[g];
    if (group.row_count() == 0) continue;
    // The pointer needs no test here, as the first pass has returned for any non-empty group
    // without plain Int64 values.
    const std::vector<int64_t>& values = *group.column(column).int64s();
    const uint64_t first = g * storage::NodeGroup::kCapacity;
    for (uint64_t r = 0; r < values.size(); ++r) {
      // A row past the end of `passing` does not pass.
      const bool kept =
          passing == nullptr || (first + r < passing->size() && (*passing)[first + r]);
      if (kept) {
        // Keys from -3 to 4 give 8 groups, and the key -1 gets code 2. The subtraction is unsigned
        // because the signed one can overflow.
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
  const GroupTotals totals = fold_groups(groups, hop);
  std::vector<uint64_t> kept;
  for (uint64_t g = 0; g < groups.count; ++g) {
    // A group is kept for its matches, not its values, so one whose values are all absent still
    // gives a row. The rows come out in ascending key order.
    if (totals.matches[g] != 0) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types = {PhysicalType::Int64};
  std::vector<int64_t> keys;
  for (const uint64_t g : kept) {
    // Undoes the coding: low -3 and group 2 give the key -1 again, with unsigned addition so that
    // no step overflows.
    keys.push_back(static_cast<int64_t>(static_cast<uint64_t>(groups.low) + g));
  }
  columns.push_back(extend_detail::int64_column(std::move(keys)));
  std::vector<std::string> names = {key_field};
  for (size_t c = 0; c < hop.calls.size(); ++c) {
    const EndGroupCall& call = hop.calls[c];
    // The type must agree with what group_value makes: an average is a Double even over integers,
    // while a count over a Double column stays Int64.
    const PhysicalType type =
        call.avg || (call.values != nullptr && call.values->doubles && (call.sum || call.extreme))
            ? PhysicalType::Double
            : PhysicalType::Int64;
    std::vector<Value> values;
    for (const uint64_t g : kept) {
      std::optional<Value> value = group_value(totals, call, c, g, groups.count);
      // One total past Int64 gives up the whole chunk, not just its own row or column.
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
    }
    ArrayResult column = values_to_array(values, type, static_cast<int64_t>(values.size()));
    if (!column) return std::nullopt;
    columns.push_back(std::move(column->array));
    types.push_back(type);
    // keyed_totals looks the columns up by these names, so both must number the calls alike.
    names.push_back(call_field(c));
  }
  return DataChunk(std::move(columns), std::move(types), kept.size())
      .with_field_names(std::move(names));
}

// Puts every passing row in group 0, for an aggregate without a key. Rows that fail the condition,
// or lie past the end of `passing`, get kNone and add nothing.
EndGroups one_end_group(uint64_t rows, const std::vector<uint8_t>* passing) {
  EndGroups out;
  out.count = 1;
  out.codes.assign(rows, 0);
  for (uint64_t r = 0; passing != nullptr && r < rows; ++r) {
    if (r >= passing->size() || (*passing)[r] == 0) out.codes[r] = EndGroups::kNone;
  }
  return out;
}

std::optional<std::vector<Value>> end_group_values(const EndGroups& groups,
                                                   const EndGroupHop& hop) {
  // `groups` must hold at least one group, since group 0 is read even when nothing matched. The
  // counts are then 0 and the other calls Null, so an aggregate without a key still has its one
  // row.
  const GroupTotals totals = fold_groups(groups, hop);
  std::vector<Value> out;
  for (size_t c = 0; c < hop.calls.size(); ++c) {
    std::optional<Value> value = group_value(totals, hop.calls[c], c, 0, groups.count);
    if (!value) return std::nullopt;
    out.push_back(std::move(*value));
  }
  return out;
}

std::optional<EndValues> end_values(const storage::NodeTable& table, const std::string& key) {
  const std::optional<size_t> named = column_named(table, key);
  if (!named) return std::nullopt;
  const size_t column = *named;
  const std::vector<storage::NodeGroup>& node_groups = table.node_groups_of({&column, 1});
  const uint64_t rows = table.num_rows();
  EndValues out;
  out.present.assign(rows, 0);
  // The kind of the values met so far: none, Int64 or Double.
  std::optional<ValueKind> kind;
  // The first kind met fixes which array is used; a later value of the other kind makes the whole
  // column unfit, since one flat array cannot hold both without changing the values.
  const auto same_kind = [&](ValueKind k) {
    if (!kind) {
      kind = k;
      out.doubles = k == ValueKind::Double;
      if (out.doubles) {
        out.reals.assign(rows, 0);
      } else {
        out.ints.assign(rows, 0);
      }
    }
    return *kind == k;
  };
  for (size_t g = 0; g < node_groups.size(); ++g) {
    const storage::NodeGroup& group = node_groups[g];
    if (group.row_count() == 0) continue;
    if (group.spilled_row_count() > 0 || column >= group.column_count()) return std::nullopt;
    const storage::ColumnChunk& chunk = group.column(column);
    const uint64_t first = g * storage::NodeGroup::kCapacity;
    if (chunk.size() == 0) continue;
    if (first + chunk.size() > rows) return std::nullopt;
    // A plain chunk's Null rows are told by its bitmap.
    const auto mark_present = [&](size_t n) {
      // Marks all n rows first and then clears the Null ones. `bits &= bits - 1` drops the lowest
      // set bit, so each round handles one Null: bit 3 of word 1 is row 67. Bits past the last row
      // are ignored.
      std::fill_n(out.present.begin() + static_cast<ptrdiff_t>(first), n, 1);
      const std::span<const uint64_t> nulls = chunk.null_words();
      for (size_t w = 0; w < nulls.size(); ++w) {
        for (uint64_t bits = nulls[w]; bits != 0; bits &= bits - 1) {
          const size_t r = w * 64 + static_cast<size_t>(std::countr_zero(bits));
          if (r < n) out.present[first + r] = 0;
        }
      }
    };
    if (const std::vector<int64_t>* ints = chunk.int64s_beside_nulls()) {
      if (!same_kind(ValueKind::Int64)) return std::nullopt;
      // The slots of Null rows are copied too, whatever they hold; the flags set next keep them
      // from being read.
      std::ranges::copy(*ints, out.ints.begin() + static_cast<ptrdiff_t>(first));
      mark_present(ints->size());
    } else if (const std::vector<double>* reals = chunk.doubles_beside_nulls()) {
      if (!same_kind(ValueKind::Double)) return std::nullopt;
      std::ranges::copy(*reals, out.reals.begin() + static_cast<ptrdiff_t>(first));
      mark_present(reals->size());
    } else if (const std::vector<Value>* values = chunk.value_list()) {
      for (size_t r = 0; r < values->size(); ++r) {
        const Value& v = (*values)[r];
        // A Null is skipped before the kind is checked, so it neither fixes the kind nor conflicts
        // with it.
        if (v.is_null()) continue;
        if (v.kind() != ValueKind::Int64 && v.kind() != ValueKind::Double) return std::nullopt;
        if (!same_kind(v.kind())) return std::nullopt;
        if (out.doubles) {
          out.reals[first + r] = v.as_double();
        } else {
          out.ints[first + r] = v.as_int64();
        }
        out.present[first + r] = 1;
      }
    } else {
      return std::nullopt;
    }
  }
  // A column without values still gets one integer slot per row, like the flags; with every flag 0
  // none of them is read.
  if (!kind) out.ints.assign(rows, 0);
  return out;
}

// Adds up rows that already hold partial results, reading the i-th partial from the column
// call_field(i): partial counts 3 and 4 of one key give 7. This holds for counts and totals only,
// as averages and extremes do not combine by adding. The group keys are still those of `agg`, so
// the rows must carry what these read.
ChunksResult keyed_totals(const planner::LogicalAggregate& agg, std::vector<DataChunk> rows,
                          const OperatorContext& context) {
  std::vector<planner::AggregateCall> sums;
  for (size_t i = 0; i < agg.aggregates.size(); ++i) {
    sums.push_back({"SUM", {parser::Expression{pe::Variable{call_field(i)}}}});
  }
  return aggregate_with_calls(agg, std::move(sums), std::move(rows), context);
}

// Runs the ordinary aggregate with `calls` in place of the plan's own, then gives the result
// columns the names the plan's calls would have had. `calls` must match agg.aggregates in number
// and order, because the names are assigned by position.
ChunksResult aggregate_with_calls(const planner::LogicalAggregate& agg,
                                  std::vector<planner::AggregateCall> calls,
                                  std::vector<DataChunk> rows, const OperatorContext& context) {
  planner::LogicalAggregate replaced = agg;
  replaced.aggregates = std::move(calls);
  // `run` keeps a pointer into this optional, so it must live until execute_aggregate returns.
  const std::optional<EvalContext> eval = context.eval_context();
  const AggregateRun run{
      context.storage.get(), eval ? &*eval : nullptr, {}, context.unseen_rows.get(), {}};
  RUVO_ASSIGN_OR_RETURN(
      std::vector<DataChunk> out,
      execute_aggregate(planner::LogicalOperator(std::move(replaced)), std::move(rows), run));
  const std::vector<std::string> own = planner::aggregate_output_names(agg.aggregates);
  for (DataChunk& chunk : out) {
    std::vector<std::string> names = chunk.field_names();
    // The calls' columns come after the keys: with 3 fields and 2 calls, first is 1 and fields 1
    // and 2 are renamed. The min keeps the subtraction from wrapping when a chunk has fewer fields
    // than there are calls.
    const size_t first = names.size() - std::min(names.size(), own.size());
    std::copy_n(own.begin(), names.size() - first, names.begin() + static_cast<ptrdiff_t>(first));
    chunk = std::move(chunk).with_field_names(std::move(names));
  }
  return out;
}

}  // namespace ruvo::processor::hop_detail
