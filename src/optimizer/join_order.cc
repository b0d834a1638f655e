/*
 * Rebuilds runs of adjacent scans, filters and joins into the join tree of lowest estimated cost.
 * join_optimization gathers a run, and close_segment hands it to a Segment, which copies it apart
 * into relations, keys and filter equalities, fills a table with the best split of every relation
 * set and builds the tree from that table. A run that cannot be reordered goes out in its old
 * order. Either way append_segment then removes filter conjuncts that an earlier join applies.
 * Costs rest on the cardinality fields the operators carry, so these must be set beforehand.
 */
#include "optimizer/join_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "optimizer/cardinality_estimation.h"
#include "optimizer/plan_rewriter.h"
#include "planner/join_tree.h"

namespace ruvo::optimizer {

using parser::BinaryOperator;
using parser::Expression;
using planner::LogicalOperator;
using planner::LogicalOperatorKind;
using planner::Plan;
namespace expr = parser::expr;

namespace {

using K = LogicalOperatorKind;
using Mask = uint64_t;

// The search holds 2^n entries and steps through about 3^n subsets: for 15 relations 32768 entries
// and some 14 million steps. A larger segment keeps its order.
constexpr size_t kMaxRelations = 15;
// Added for each join without a tie, so a cross product beats a tied join only when the latter
// costs over a billion more.
constexpr double kCrossPenalty = 1e9;
// Applied once per join, however many ties connect its two sides.
constexpr double kEdgeSelectivity = 0.1;

// Judges top-level operators only. A projection or an Unwind ends the segment here, though walk()
// takes them in when they sit beneath a join.
bool in_segment(const LogicalOperator& op) {
  switch (op.kind()) {
    case K::ScanNode:
    case K::ScanRel:
    case K::Filter:
    case K::HashJoin:
    case K::CrossProduct:
      return true;
    default:
      return false;
  }
}

// The variable an operand reduces to through property bases.
const std::string* reduced_variable(const Expression& e) {
  // `a.b.c` reduces to `a`; a chain that starts at anything but a variable gives null.
  const Expression* at = &e;
  while (const auto* a = at->get_if<expr::PropertyAccess>()) at = a->object.get();
  const auto* v = at->get_if<expr::Variable>();
  return v == nullptr ? nullptr : &v->name;
}

// The two variables of a join equality.
std::optional<std::pair<std::string, std::string>> equality_variables(const Expression& e) {
  const auto* b = e.get_if<expr::BinaryOp>();
  if (b == nullptr || b->op != BinaryOperator::Equal) return std::nullopt;
  const std::string* left = reduced_variable(*b->left);
  const std::string* right = reduced_variable(*b->right);
  // `a.x = a.y` compares within one row and joins nothing.
  if (left == nullptr || right == nullptr || *left == *right) return std::nullopt;
  return std::pair{*left, *right};
}

// Whether an operand's value comes from its own row alone: variables, their
// properties, constants and parameters through arithmetic and list
// subscripts (`e[0]`).
bool row_operand(const Expression& e) {
  // An equality with a refused operand never becomes a tie: from a filter it is passed over, as a
  // join key it stops the reordering.
  switch (e.kind()) {
    case parser::ExpressionKind::FunctionCall: {
      const auto& call = e.as<expr::FunctionCall>();
      return call.name == "list_extract" &&
             std::ranges::all_of(call.args, [](const Expression& a) { return row_operand(a); });
    }
    case parser::ExpressionKind::Constant:
    case parser::ExpressionKind::Parameter:
    case parser::ExpressionKind::Variable:
      return true;
    case parser::ExpressionKind::PropertyAccess:
      return row_operand(*e.as<expr::PropertyAccess>().object);
    case parser::ExpressionKind::UnaryOp: {
      const auto& u = e.as<expr::UnaryOp>();
      return u.op == parser::UnaryOperator::Negate && row_operand(*u.operand);
    }
    // The test goes by position: whatever stands in the enumeration up to Modulo counts as
    // arithmetic, so its order matters here.
    case parser::ExpressionKind::BinaryOp: {
      const auto& b = e.as<expr::BinaryOp>();
      // The arithmetic operators lead the enumeration.
      return b.op <= BinaryOperator::Modulo && row_operand(*b.left) && row_operand(*b.right);
    }
    default:
      return false;
  }
}

// The variables each operand of an equality reads, when both read some and
// neither reads more than its row (`b.id = a.id + 1`, `b.id = i + 1`).
std::optional<std::pair<std::set<std::string>, std::set<std::string>>> equality_reads(
    const Expression& e) {
  const auto* b = e.get_if<expr::BinaryOp>();
  if (b == nullptr || b->op != BinaryOperator::Equal) return std::nullopt;
  if (!row_operand(*b->left) || !row_operand(*b->right)) return std::nullopt;
  std::pair<std::set<std::string>, std::set<std::string>> reads;
  planner::collect_variables(*b->left, reads.first);
  planner::collect_variables(*b->right, reads.second);
  // `a.id = 5` reads no variable on its right, so it stays a plain filter condition.
  if (reads.first.empty() || reads.second.empty()) return std::nullopt;
  return reads;
}

// A predicate tying two relations: a join key or the equality of an edge.
struct Tie {
  // Indices into relations_, which are also the bit positions in a Mask.
  size_t left = 0;
  size_t right = 0;
  Expression expression;
};

// A leaf of the search, copied with all it holds beneath it. Its names are how reorder() finds
// which leaf an operand belongs to.
struct Relation {
  LogicalOperator op;
  double cardinality = 0;
  std::set<std::string> names;
};

// The best tree for one set of relations. The two masks are its halves, disjoint and together the
// whole set; both are 0 for a single relation.
struct Entry {
  bool valid = false;
  double cost = 0;
  double cardinality = 0;
  Mask left = 0;
  Mask right = 0;
};

// The relations, join keys and equality edges of one segment, and the
// operators that follow the rebuilt tree.
class Segment {
 public:
  // False when the segment cannot be taken apart safely.
  bool add(const LogicalOperator& op) {
    if (const auto* f = op.get_if<planner::LogicalFilter>()) {
      // A filter that holds its own input cannot simply be placed after the rebuilt tree.
      if (!f->children.empty()) return false;
      // The equalities are copied and the filter itself stays, so an edge that later finds no
      // place loses no condition.
      collect_edges(f->expression);
      rest_.push_back(op);
      return true;
    }
    return walk(op);
  }

  // Works once per Segment, since it moves keys, edges and filters out of the members. When it
  // gives none the caller still has its operators, because add() took copies.
  std::optional<Plan> reorder() {
    const size_t n = relations_.size();
    if (n < 2 || n > kMaxRelations) return std::nullopt;
    std::unordered_map<std::string, size_t> owner;
    for (size_t i = 0; i < n; ++i) {
      for (const std::string& name : relations_[i].names) {
        // One variable bound on two sides is a join only the planner knows.
        if (!owner.emplace(name, i).second) return std::nullopt;
      }
    }
    std::vector<Tie> ties;
    for (Expression& key : keys_) {
      const auto tie = place(key, owner);
      if (!tie) return std::nullopt;  // dropping it would lose the condition
      ties.push_back({tie->first, tie->second, std::move(key)});
    }
    for (Expression& edge : edges_) {
      if (const auto tie = place(edge, owner)) {
        ties.push_back({tie->first, tie->second, std::move(edge)});
      }
    }
    ties_ = std::move(ties);
    search(n);
    Plan out;
    out.reserve(rest_.size() + 1);
    // The mask with the n lowest bits set is the full set, 0b111 for three relations. The filters
    // follow in their old order, after everything they may read is joined.
    out.push_back(build((Mask{1} << n) - 1));
    for (LogicalOperator& op : rest_) out.push_back(std::move(op));
    return out;
  }

 private:
  void collect_edges(const Expression& e) {
    // Only AND is split, since each of its parts must hold by itself. An equality under OR need
    // not hold for a row and so must not become a key.
    std::vector<const Expression*> stack{&e};
    while (!stack.empty()) {
      const Expression* at = stack.back();
      stack.pop_back();
      const auto* b = at->get_if<expr::BinaryOp>();
      if (b != nullptr && b->op == BinaryOperator::And) {
        // The right part is pushed first so that the left one is popped first, which keeps the
        // written order.
        stack.push_back(b->right.get());
        stack.push_back(b->left.get());
      } else if (equality_reads(*at)) {
        edges_.push_back(*at);
      }
    }
  }

  void add_relation(const LogicalOperator& op, std::set<std::string> names) {
    relations_.push_back({op, static_cast<double>(op.cardinality()), std::move(names)});
  }

  // Drops the old join nodes and keeps their keys and leaves, probe side before build side. Their
  // estimates are computed anew by search().
  bool walk(const LogicalOperator& op) {
    switch (op.kind()) {
      case K::ScanNode: {
        const auto& s = op.as<planner::LogicalScanNode>();
        // Two scans of one table without aliases get the same name, which makes reorder() give up.
        add_relation(op, {s.alias.value_or(s.table_name)});
        return true;
      }
      case K::ScanRel:
        add_relation(op, {op.as<planner::LogicalScanRel>().table_name});
        return true;
      case K::TableFunctionCall:
        add_relation(op, {op.as<planner::LogicalTableFunctionCall>().function_name});
        return true;
      case K::Unwind:
        add_relation(op, {op.as<planner::LogicalUnwind>().variable});
        return true;
      case K::CountRelTable:
        // Without a name no tie can reach it, so it enters the tree through a cross product.
        add_relation(op, {});
        return true;
      case K::HashJoin: {
        const auto& j = op.as<planner::LogicalHashJoin>();
        keys_.insert(keys_.end(), j.join_keys.begin(), j.join_keys.end());
        return walk(*j.probe_side) && walk(*j.build_side);
      }
      case K::CrossProduct: {
        const auto& c = op.as<planner::LogicalCrossProduct>();
        return walk(*c.left) && walk(*c.right);
      }
      case K::Projection: {
        const auto& p = op.as<planner::LogicalProjection>();
        // Has no items and one child, so the walk goes on to the child and the rebuilt tree leaves
        // the projection out.
        if (p.expressions.empty() && p.children.size() == 1) return walk(p.children.front());
        break;
      }
      default:
        break;
    }
    // Kept whole: whatever it holds runs as it did.
    std::set<std::string> names;
    planner::collect_bound_names(op, names);
    add_relation(op, std::move(names));
    return true;
  }

  // Each operand must read from exactly one relation, and the two must differ. `a.id + b.id =
  // c.id` gives none when a and b are bound by different relations.
  static std::optional<std::pair<size_t, size_t>> place(
      const Expression& e, const std::unordered_map<std::string, size_t>& owner) {
    const auto reads = equality_reads(e);
    if (!reads) return std::nullopt;
    const auto left = single_owner(reads->first, owner);
    const auto right = single_owner(reads->second, owner);
    if (!left || !right || *left == *right) return std::nullopt;
    return std::pair{*left, *right};
  }

  // The one relation binding every name of `names`.
  static std::optional<size_t> single_owner(const std::set<std::string>& names,
                                            const std::unordered_map<std::string, size_t>& owner) {
    std::optional<size_t> out;
    for (const std::string& name : names) {
      const auto it = owner.find(name);
      if (it == owner.end() || (out && *out != it->second)) return std::nullopt;
      out = it->second;
    }
    return out;
  }

  // Sets are filled in ascending mask order. Both halves of a set are smaller numbers than the
  // set, so their entries are ready when it is reached. Untied halves may be joined too, so every
  // set gets a valid entry.
  void search(size_t n) {
    const Mask full = (Mask{1} << n) - 1;
    std::vector<Mask> adjacency(n, 0);
    for (const Tie& tie : ties_) {
      adjacency[tie.left] |= Mask{1} << tie.right;
      adjacency[tie.right] |= Mask{1} << tie.left;
    }
    // neighbours[m]: the relations tied to some relation of m.
    std::vector<Mask> neighbours(full + 1, 0);
    table_.assign(full + 1, Entry{});
    for (Mask m = 1; m <= full; ++m) {
      const int low = __builtin_ctzll(m);
      // Clearing the lowest bit gives a smaller mask that is already filled: 0b110 takes the value
      // of 0b100 and adds the ties of relation 1.
      neighbours[m] = neighbours[m & (m - 1)] | adjacency[static_cast<size_t>(low)];
    }
    for (size_t i = 0; i < n; ++i) {
      // A relation alone costs nothing, as only joins are charged.
      table_[Mask{1} << i] = {true, 0, relations_[i].cardinality, 0, 0};
    }
    for (Mask m = 1; m <= full; ++m) {
      if ((m & (m - 1)) == 0) continue;
      Entry best;
      // Visits the proper subsets of m downward. For 0b111, u runs through 110, 101, 100, 011, 010
      // and 001; the test against v keeps the last three, so each split is tried once.
      for (Mask u = m & (m - 1); u != 0; u = (u - 1) & m) {
        const Mask v = m ^ u;
        if (u >= v) continue;
        const Entry& eu = table_[u];
        const Entry& ev = table_[v];
        if (!eu.valid || !ev.valid) continue;
        double cardinality = eu.cardinality * ev.cardinality;
        double cost = 0;
        // Two tied relations of 1000 and 10 rows give 1000 * 10 * 0.1 = 1000 rows at a cost of 10
        // + 1000 = 1010. Untied they give 10000 rows and cost 10000 plus the penalty.
        if ((neighbours[u] & v) != 0) {
          cardinality = cardinality * kEdgeSelectivity;
          cost = std::fmin(eu.cardinality, ev.cardinality) + ((eu.cost + ev.cost) + cardinality);
        } else {
          cost = ((eu.cost + ev.cost) + cardinality) + kCrossPenalty;
        }
        // The comparison is strict, so of two equal costs the split met first stays.
        if (!best.valid || cost < best.cost) best = {true, cost, cardinality, u, v};
      }
      table_[m] = best;
    }
  }

  // Follows the stored splits from the full set down to single relations, so search() must have
  // run.
  LogicalOperator build(Mask m) {
    if ((m & (m - 1)) == 0) return relations_[static_cast<size_t>(__builtin_ctzll(m))].op;
    const Entry entry = table_[m];
    LogicalOperator left = build(entry.left);
    LogicalOperator right = build(entry.right);
    const auto side = [](Mask half, size_t i) { return ((half >> i) & 1) != 0; };
    std::vector<Expression> keys;
    // A tie becomes a key where its relations lie in different halves. With halves 0b011 and
    // 0b100, a tie of relations 1 and 2 is applied here; one of 0 and 1 was applied inside the
    // left half.
    for (const Tie& tie : ties_) {
      const bool across = (side(entry.left, tie.left) && side(entry.right, tie.right)) ||
                          (side(entry.left, tie.right) && side(entry.right, tie.left));
      // The same equality can come from an old join and from a filter; it is listed once.
      if (across && std::find(keys.begin(), keys.end(), tie.expression) == keys.end()) {
        keys.push_back(tie.expression);
      }
    }
    const uint64_t cardinality = saturate_to_u64(entry.cardinality);
    if (keys.empty()) {
      return planner::LogicalCrossProduct{.left = planner::OperatorBox(std::move(left)),
                                          .right = planner::OperatorBox(std::move(right)),
                                          .cardinality = cardinality};
    }
    // The side with fewer estimated rows is built, and the right one when they are equal.
    const bool left_builds = table_[entry.left].cardinality < table_[entry.right].cardinality;
    return planner::LogicalHashJoin{
        .join_keys = std::move(keys),
        .build_side = planner::OperatorBox(left_builds ? std::move(left) : std::move(right)),
        .probe_side = planner::OperatorBox(left_builds ? std::move(right) : std::move(left)),
        .cardinality = cardinality};
  }

  std::vector<Relation> relations_;
  // Every one of these must find a place, because the joins that held them are gone.
  std::vector<Expression> keys_;
  std::vector<Expression> edges_;
  std::vector<Tie> ties_;
  std::vector<Entry> table_;
  Plan rest_;
};

// Stops at any other operator, because a key below it need not hold for the rows that come out:
// under a union it binds one input only.
void collect_join_keys(const LogicalOperator& op, std::vector<Expression>& keys) {
  if (const auto* j = op.get_if<planner::LogicalHashJoin>()) {
    keys.insert(keys.end(), j->join_keys.begin(), j->join_keys.end());
  }
  if (op.kind() != K::HashJoin && op.kind() != K::CrossProduct) return;
  for (const LogicalOperator* child : op.children()) collect_join_keys(*child, keys);
}

// Appends a segment's operators, without the join equalities of a filter
// that a join before it in the segment already applies as a key: such a
// conjunct holds on every row the join gives, so the filter keeps its other
// conjuncts in order, or goes when none is left. The join then need not
// carry the key columns on for the filter alone.
void append_segment(Plan segment, PlanRewriter& out) {
  // Grows as operators go by, so a filter is compared only with joins that stand before it.
  std::vector<Expression> carried;
  for (LogicalOperator& op : segment) {
    auto* f = op.get_if<planner::LogicalFilter>();
    if (f != nullptr && f->children.empty() && !carried.empty()) {
      std::vector<Expression> conjuncts = planner::split_conjuncts(f->expression);
      const size_t before = conjuncts.size();
      // With the key `a.id = b.id`, the filter `a.id = b.id AND a.x > 3` shrinks to `a.x > 3`.
      std::erase_if(conjuncts, [&](const Expression& c) {
        return is_join_equality(c) && std::ranges::find(carried, c) != carried.end();
      });
      if (conjuncts.empty()) continue;
      if (conjuncts.size() < before) f->expression = planner::and_all(std::move(conjuncts));
    }
    collect_join_keys(op, carried);
    out.put(std::move(op));
  }
}

void close_segment(Plan& segment, PlanRewriter& out) {
  Segment parts;
  bool usable = true;
  // After the first refusal the remaining operators are not added, and the segment goes out as it
  // came.
  for (const LogicalOperator& op : segment) usable = usable && parts.add(op);
  std::optional<Plan> reordered;
  if (usable) reordered = parts.reorder();
  append_segment(reordered ? std::move(*reordered) : std::move(segment), out);
  // The vector may have been moved from; clearing it makes it ready for the next segment.
  segment.clear();
}

}  // namespace

// Narrower than equality_reads: `b.id = a.id + 1` can become a tie but is no join equality, so
// append_segment leaves it in its filter.
bool is_join_equality(const Expression& e) { return equality_variables(e).has_value(); }

Plan join_optimization(Plan plan) {
  PlanRewriter pass(std::move(plan));
  Plan segment;
  while (!pass.done()) {
    if (in_segment(*pass.peek())) {
      segment.push_back(pass.take());
      continue;
    }
    // The gathered operators must go out before the one that ended the segment, or the plan's
    // order would change. An empty segment adds nothing.
    close_segment(segment, pass);
    pass.keep();
  }
  // A plan can end inside a segment, whose operators would be lost without this call.
  close_segment(segment, pass);
  return std::move(pass).finish();
}

}  // namespace ruvo::optimizer
