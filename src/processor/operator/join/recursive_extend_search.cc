#include "processor/operator/join/recursive_extend_search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>

#include "base/thread_cache.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {

// ---- NodeSlots ----

namespace {

// The dense arrays kept for the thread's next traversal, and the largest
// kept (slots of 12 bytes: 48 MiB).
constexpr size_t kKeptSlots = size_t{1} << 22;

// The thread's kept arrays; nullptr when the thread cannot keep any.
NodeSlots::Dense* kept_slots() {
  static ThreadCache<NodeSlots::Dense> kept;
  return kept.try_get();
}

NodeSlots::Dense take_kept_slots() {
  NodeSlots::Dense* kept = kept_slots();
  return kept == nullptr ? NodeSlots::Dense{} : std::exchange(*kept, NodeSlots::Dense{});
}

}  // namespace

NodeSlots::NodeSlots(uint64_t dense_bound) : dense_(take_kept_slots()), dense_bound_(dense_bound) {
  // Slots beyond the bound are not used; the stamp moves past every slot
  // the arrays' last user set.
  if (dense_.stamps.size() > dense_bound_) {
    dense_.stamps.resize(static_cast<size_t>(dense_bound_));
    dense_.entries.resize(static_cast<size_t>(dense_bound_));
  }
  clear();
}

NodeSlots::~NodeSlots() {
  Dense* kept = kept_slots();
  if (kept != nullptr && dense_.stamps.size() <= kKeptSlots &&
      dense_.stamps.size() >= kept->stamps.size()) {
    *kept = std::move(dense_);
  }
}

void NodeSlots::clear() {
  others_.clear();
  if (++dense_.stamp == 0) {
    std::fill(dense_.stamps.begin(), dense_.stamps.end(), 0);
    dense_.stamp = 1;
  }
}

uint64_t NodeSlots::get(uint64_t node) const {
  if (node < dense_.stamps.size()) {
    return dense_.stamps[node] == dense_.stamp ? dense_.entries[node] : kNoEntry;
  }
  auto it = others_.find(node);
  return it == others_.end() ? kNoEntry : it->second;
}

void NodeSlots::set(uint64_t node, uint64_t entry) {
  if (node >= dense_.stamps.size() && node < dense_bound_) {
    // The dense part grows with the offsets met, up to the bound.
    const uint64_t size =
        std::min(dense_bound_, std::max<uint64_t>(node + 1, 2 * dense_.stamps.size()));
    dense_.stamps.resize(static_cast<size_t>(size), 0);
    dense_.entries.resize(static_cast<size_t>(size));
  }
  if (node < dense_.stamps.size()) {
    dense_.stamps[node] = dense_.stamp;
    dense_.entries[node] = entry;
  } else {
    others_[node] = entry;
  }
}

// ---- PathSearch ----

std::vector<uint64_t> sorted_distinct(std::vector<uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

namespace {

// How the search tells node tables apart (see the header). The sources'
// table is one of them even where no relationship leaves it: its nodes
// then have no neighbours.
PathSearch::NodeKinds node_kinds(std::span<const storage::RelTable* const> tables,
                                 const PathSearchSettings& settings) {
  PathSearch::NodeKinds out;
  if (!settings.source_table) return out;
  std::vector<uint64_t> ids{*settings.source_table};
  for (const storage::RelTable* t : tables) {
    ids.push_back(t->src_table_id());
    ids.push_back(t->dst_table_id());
  }
  ids = sorted_distinct(std::move(ids));
  if (ids.size() <= 1) return out;
  const uint64_t source = *settings.source_table;
  const auto place = [&](uint64_t id) {
    return static_cast<uint32_t>(std::ranges::lower_bound(ids, id) - ids.begin());
  };
  out.count = ids.size();
  out.ids = ids;
  out.source_table = source;
  out.source = place(source);
  for (const storage::RelTable* t : tables) {
    out.tables.push_back({place(t->src_table_id()), place(t->dst_table_id())});
  }
  return out;
}

}  // namespace

PathSearch::PathSearch(std::span<const storage::RelTable* const> tables,
                       PathSearchSettings settings, uint64_t node_bound)
    : tables_(tables),
      settings_(std::move(settings)),
      kinds_(node_kinds(tables_, settings_)),
      current_(node_bound * kinds_.count) {
  if (kinds_.count > 1 && settings_.end_table) {
    const auto at = std::ranges::find(kinds_.ids, *settings_.end_table);
    end_kind_ =
        at == kinds_.ids.end() ? UINT32_MAX : static_cast<uint32_t>(at - kinds_.ids.begin());
  }
  if (kinds_.count > 1 && settings_.targets && end_kind_) {
    for (uint64_t& target : *settings_.targets) target = key_of(target, *end_kind_);
  } else if (kinds_.count > 1 && settings_.targets) {
    // The targets lie in the one table every path ends in.
    std::vector<uint32_t> ends;
    for (const std::array<uint32_t, 2>& kinds : kinds_.tables) {
      if (settings_.direction != planner::ExtendDirection::Bwd) ends.push_back(kinds[1]);
      if (settings_.direction != planner::ExtendDirection::Fwd) ends.push_back(kinds[0]);
    }
    if (std::ranges::all_of(ends, [&](uint32_t k) { return k == ends.front(); }) && !ends.empty()) {
      for (uint64_t& target : *settings_.targets) target = key_of(target, ends.front());
    } else {
      settings_.targets.reset();
    }
  }
  for (size_t t = 0; t < tables_.size(); ++t) {
    UnseenRows::RowImages images = edge_images(settings_.unseen, *tables_[t]);
    if (images.empty()) continue;
    deleted_.resize(tables_.size());
    deleted_edge_lists(images, *tables_[t], &deleted_[t][0], &deleted_[t][1]);
    images_.resize(tables_.size());
    images_[t] = std::move(images);
  }
}

template <typename F>
void PathSearch::for_each_side(bool reversed, F&& f) const {
  using planner::ExtendDirection;
  if (settings_.direction != ExtendDirection::Bwd) f(!reversed);
  if (settings_.direction != ExtendDirection::Fwd) f(reversed);
}

template <typename F>
void PathSearch::for_each_neighbour(uint64_t node, F&& f, bool reversed) const {
  const uint32_t kind = kind_of(node);
  const uint64_t offset = offset_of(node);
  auto side = [&](bool forward) {
    for (uint32_t t = 0; t < tables_.size(); ++t) {
      // The table's other end, when it leaves from the node's table.
      uint32_t to = 0;
      if (kinds_.count > 1) {
        if (kinds_.tables[t][forward ? 0 : 1] != kind) continue;
        to = kinds_.tables[t][forward ? 1 : 0];
      }
      if (t < deleted_.size()) {
        for (const storage::AdjacentEdge& pair :
             storage::adjacent_edges(deleted_[t][forward ? 0 : 1], offset)) {
          f(key_of(pair.neighbour, to), pair.edge, t);
        }
      }
      const storage::Adjacency& lists = forward ? tables_[t]->forward() : tables_[t]->backward();
      const storage::Adjacency::List list = lists.of(offset);
      if (list.empty()) continue;
      const uint64_t table_id = tables_[t]->table_id();
      const bool all_seen = settings_.unseen == nullptr || !settings_.unseen->hides_any(table_id);
      for (const storage::AdjacentEdge& pair : list) {
        if (all_seen || !settings_.unseen->hides(table_id, pair.edge)) {
          f(key_of(pair.neighbour, to), pair.edge, t);
        }
      }
    }
  };
  for_each_side(reversed, side);
}

uint64_t PathSearch::degree(uint64_t node, bool reversed) const {
  uint64_t out = 0;
  const uint32_t kind = kind_of(node);
  const uint64_t offset = offset_of(node);
  auto side = [&](bool forward) {
    for (uint32_t t = 0; t < tables_.size(); ++t) {
      if (kinds_.count > 1 && kinds_.tables[t][forward ? 0 : 1] != kind) continue;
      if (t < deleted_.size())
        out += storage::adjacent_edges(deleted_[t][forward ? 0 : 1], offset).size();
      out += (forward ? tables_[t]->forward() : tables_[t]->backward()).of(offset).size();
    }
  };
  for_each_side(reversed, side);
  return out;
}

double PathSearch::weight(uint32_t table, uint64_t edge) const {
  if (!settings_.weight_columns || table >= settings_.weight_columns->size()) return 1.0;
  const std::optional<size_t> column = (*settings_.weight_columns)[table];
  if (!column) return 1.0;
  const Value* image =
      table < images_.size() ? edge_image_value(images_[table], edge, *column) : nullptr;
  const auto& properties = tables_[table]->properties();
  if (image == nullptr && (*column >= properties.size() || edge >= properties[*column].size())) {
    return 1.0;
  }
  const Value v = image != nullptr ? *image : properties[*column][edge];
  switch (v.kind()) {
    case ValueKind::Int64:
      return static_cast<double>(v.as_int64());
    case ValueKind::Int32:
      return static_cast<double>(v.as_int32());
    case ValueKind::Double:
      return std::isnan(v.as_double()) ? 1.0 : v.as_double();
    case ValueKind::Float:
      return std::isnan(v.as_float()) ? 1.0 : static_cast<double>(v.as_float());
    default:
      return 1.0;
  }
}

uint64_t PathSearch::add_entry(const PathEntry& e) {
  const uint64_t index = entries_.size();
  if (current_.get(e.node) == kNoEntry) reached_.push_back(e.node);
  entries_.push_back(e);
  current_.set(e.node, index);
  return index;
}

bool PathSearch::on_path(uint64_t index, uint32_t table, uint64_t edge) const {
  // Parents are earlier entries, so the walk ends at the source's entry.
  for (uint64_t i = index; i != kNoEntry; i = entries_[i].parent) {
    const PathEntry& e = entries_[i];
    if (e.parent != kNoEntry && e.edge == edge && e.table == table) return true;
  }
  return false;
}

void PathSearch::run(uint64_t source) {
  entries_.clear();
  reached_.clear();
  rows_.clear();
  current_.clear();
  const uint64_t start = key_of(source, kinds_.source);
  add_entry(PathEntry{.node = start});
  if (settings_.targets && settings_.targets->empty()) return;
  if (settings_.to_source) {
    // The source's path of no hops, else its least return.
    if (settings_.lower >= 1) breadth_first();
    const PathEntry& back = entries_[current_.get(start)];
    if (back.hops >= settings_.lower && back.hops <= settings_.upper) {
      rows_.push_back(current_.get(start));
    }
    return;
  }
  if (searches_both_ends()) {
    both_ends(settings_.targets->front());
  } else if (settings_.weight_columns) {
    least_cost();
  } else {
    breadth_first();
  }
  for (uint64_t node : reached_) {
    if (!is_target(node) || (end_kind_ && kind_of(node) != *end_kind_)) continue;
    const uint64_t index = current_.get(node);
    const uint64_t hops = entries_[index].hops;
    if (hops >= settings_.lower && hops <= settings_.upper) rows_.push_back(index);
  }
}

bool PathSearch::is_target(uint64_t node) const {
  return !settings_.targets || std::ranges::binary_search(*settings_.targets, node);
}

void PathSearch::breadth_first() {
  const bool trail = settings_.semantic == planner::PathSemantic::Trail;
  // A search for the way back to the source enters the source once more:
  // the first path back is its least return, and ends the search.
  const uint64_t source = entries_.front().node;
  const bool to_source = settings_.to_source;
  bool returned = false;
  // Targets not entered yet; the search ends when none is left.
  size_t unmet = settings_.targets && !trail ? settings_.targets->size() : 0;
  if (unmet != 0 && is_target(source)) --unmet;
  const bool stops = unmet != 0;
  // The arena is the queue: entries are made in breadth-first order.
  for (uint64_t i = 0; i < entries_.size() && !returned && !(stops && unmet == 0); ++i) {
    const PathEntry from = entries_[i];
    if (from.hops >= settings_.upper) continue;
    for_each_neighbour(from.node, [&](uint64_t next, uint64_t edge, uint32_t table) {
      if (returned) return;
      const bool back = to_source && next == source;
      const bool entered = current_.get(next) != kNoEntry;
      if (entered && (trail ? on_path(i, table, edge) : !back)) return;
      if (stops && !entered && is_target(next)) --unmet;
      add_entry(PathEntry{
          .node = next, .parent = i, .edge = edge, .table = table, .hops = from.hops + 1});
      returned = back;
    });
  }
}

// ---- The search from both ends ----

namespace {

// While both ends are searched, a node's slot holds its marks rather than an
// entry: its hop count from the source plus one (0: not reached) in the low
// bits, one bit saying that it lies on no least path from the source's side
// (known once tried), and its hop count to the target plus one in the high
// half.
constexpr uint64_t kHopMask = (uint64_t{1} << 31) - 1;
constexpr uint64_t kFruitless = uint64_t{1} << 31;
constexpr int kToTargetShift = 32;

// Hop counts up to this fit the marks.
constexpr uint64_t kMostMarkedHops = (uint64_t{1} << 30) - 1;

}  // namespace

uint64_t PathSearch::marks(uint64_t node) const {
  const uint64_t held = current_.get(node);
  return held == kNoEntry ? uint64_t{0} : held;
}

bool PathSearch::searches_both_ends() const {
  return settings_.targets && settings_.targets->size() == 1 && !settings_.weight_columns &&
         !settings_.to_source && settings_.semantic != planner::PathSemantic::Trail &&
         settings_.upper <= kMostMarkedHops;
}

void PathSearch::both_ends(uint64_t target) {
  const uint64_t source = entries_.front().node;
  if (source == target) return;  // the source's own entry is the target's
  // Side 0 widens from the source over the neighbours, side 1 from the
  // target over the nodes whose neighbour it is. Each side's radius is how
  // far its frontier lies from its end; every node within it is marked.
  current_.clear();
  current_.set(source, 1);
  current_.set(target, uint64_t{1} << kToTargetShift);
  std::array<uint64_t, 2> radius{0, 0};
  std::array<uint64_t, 2> work{degree(source, false), degree(target, true)};
  for (auto& frontier : frontiers_) frontier.clear();
  frontiers_[0].push_back(source);
  frontiers_[1].push_back(target);
  bool met = false;
  while (!met && radius[0] + radius[1] < settings_.upper && !frontiers_[0].empty() &&
         !frontiers_[1].empty()) {
    const size_t side = work[1] < work[0] ? 1 : 0;
    const int own_shift = side == 0 ? 0 : kToTargetShift;
    const int other_shift = side == 0 ? kToTargetShift : 0;
    const uint64_t next_mark = (radius[side] + 2) << own_shift;
    next_frontier_.clear();
    uint64_t next_work = 0;
    for (const uint64_t node : frontiers_[side]) {
      for_each_neighbour(
          node,
          [&](uint64_t next, uint64_t, uint32_t) {
            if (met) return;
            const uint64_t held = marks(next);
            if (((held >> own_shift) & kHopMask) != 0) return;
            // A node the other side marked: since no node was marked by
            // both before, the least path has this step's length.
            if (((held >> other_shift) & kHopMask) != 0) {
              met = true;
              return;
            }
            current_.set(next, held | next_mark);
            next_frontier_.push_back(next);
            next_work += degree(next, side == 1);
          },
          side == 1);
      if (met) break;
    }
    if (met) break;
    std::swap(frontiers_[side], next_frontier_);
    work[side] = next_work;
    ++radius[side];
  }
  const uint64_t hops = radius[0] + radius[1] + 1;
  if (met && hops >= settings_.lower) first_least_path(hops, radius[0]);
  // Only the path's entries are kept.
  current_.clear();
  current_.set(source, 0);
  const size_t path = entries_.size();
  for (size_t i = 1; i < path; ++i) current_.set(entries_[i].node, i);
  reached_.assign(1, source);
  for (size_t i = 1; i < path; ++i) reached_.push_back(entries_[i].node);
}

// Lays the path of `hops` hops the breadth-first search would enter the
// target by: the entries are made in breadth-first order, so a node is
// entered from the earliest entry one hop nearer that lists it, first
// where that entry lists it; hence the path is the least in the order of
// the positions chosen in the neighbour lists, hop by hop. It is found
// depth first, in that order, over the nodes that lie on a least path: a
// node within `forward_radius` of the source by its hop count from the
// source and whether a way on was found from it, a node beyond by its hop
// count to the target, which is exact there.
void PathSearch::first_least_path(uint64_t hops, uint64_t forward_radius) {
  // Whether `node`, at `depth` hops from the source, may lie on a least
  // path.
  const auto fits = [&](uint64_t node, uint64_t depth) {
    const uint64_t held = marks(node);
    if (depth > forward_radius) return ((held >> kToTargetShift) & kHopMask) == hops - depth + 1;
    return (held & kHopMask) == depth + 1 && (held & kFruitless) == 0;
  };
  if (choices_.size() < hops) choices_.resize(static_cast<size_t>(hops));
  std::vector<size_t> next(static_cast<size_t>(hops), 0);
  const auto list_choices = [&](uint64_t depth, uint64_t node) {
    std::vector<Step>& out = choices_[depth];
    out.clear();
    next[depth] = 0;
    // Beyond the radius every node that fits has a way on: the first is
    // taken.
    const bool first_only = depth + 1 > forward_radius;
    for_each_neighbour(node, [&](uint64_t to, uint64_t edge, uint32_t table) {
      if (first_only && !out.empty()) return;
      if (fits(to, depth + 1)) out.push_back(Step{to, edge, table});
    });
  };
  // entries_[d] is the path's node at d hops while it is laid.
  list_choices(0, entries_.front().node);
  uint64_t depth = 0;
  while (depth < hops) {
    std::vector<Step>& options = choices_[depth];
    size_t& at = next[depth];
    while (at < options.size() && !fits(options[at].node, depth + 1)) ++at;
    if (at == options.size()) {
      if (depth == 0) break;  // not met (cannot happen: both sides reached it)
      const uint64_t node = entries_[depth].node;
      current_.set(node, marks(node) | kFruitless);
      entries_.pop_back();
      --depth;
      ++next[depth];
      continue;
    }
    const Step& step = options[at];
    entries_.push_back(PathEntry{.node = step.node,
                                 .parent = depth,
                                 .edge = step.edge,
                                 .table = step.table,
                                 .hops = depth + 1});
    ++depth;
    if (depth < hops) list_choices(depth, step.node);
  }
  if (depth < hops) entries_.resize(1);
}

void PathSearch::least_cost() {
  // (cost, node, entry): the cheapest first, then the smaller node.
  using Item = std::tuple<double, uint64_t, uint64_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  heap.emplace(0.0, entries_.front().node, 0);
  while (!heap.empty()) {
    const auto [cost, node, index] = heap.top();
    heap.pop();
    if (current_.get(node) != index) continue;  // a cheaper path came since
    const PathEntry from = entries_[index];
    if (from.hops >= settings_.upper || from.hops >= reached_.size()) continue;
    for_each_neighbour(node, [&](uint64_t next, uint64_t edge, uint32_t table) {
      const double next_cost = from.cost + weight(table, edge);
      if (std::isnan(next_cost)) return;  // infinities of both signs met
      const uint64_t held = current_.get(next);
      if (held != kNoEntry && !(next_cost < entries_[held].cost)) return;
      const uint64_t added = add_entry(PathEntry{.node = next,
                                                 .parent = index,
                                                 .edge = edge,
                                                 .table = table,
                                                 .hops = from.hops + 1,
                                                 .cost = next_cost});
      heap.emplace(next_cost, next, added);
    });
  }
}

void PathSearch::append_path_edges(uint64_t index, std::vector<int64_t>& out,
                                   std::vector<uint32_t>* steps) const {
  const size_t start = out.size();
  const size_t step_start = steps != nullptr ? steps->size() : 0;
  for (uint64_t i = index; entries_[i].parent != kNoEntry; i = entries_[i].parent) {
    out.push_back(static_cast<int64_t>(entries_[i].edge));
    if (steps != nullptr) steps->push_back(entries_[i].table);
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  if (steps != nullptr) {
    std::reverse(steps->begin() + static_cast<std::ptrdiff_t>(step_start), steps->end());
  }
}

void PathSearch::append_path_nodes(uint64_t index, std::vector<int64_t>& nodes,
                                   std::vector<uint32_t>& steps) const {
  const size_t node_start = nodes.size();
  const size_t step_start = steps.size();
  uint64_t i = index;
  for (; entries_[i].parent != kNoEntry; i = entries_[i].parent) {
    nodes.push_back(static_cast<int64_t>(offset_of(entries_[i].node)));
    steps.push_back(entries_[i].table);
  }
  nodes.push_back(static_cast<int64_t>(offset_of(entries_[i].node)));
  std::reverse(nodes.begin() + static_cast<std::ptrdiff_t>(node_start), nodes.end());
  std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(step_start), steps.end());
}

}  // namespace ruvo::processor
