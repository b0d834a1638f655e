#include "processor/operator/join/two_hop_aggregate.h"

#include <arrow/api.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "function/function_registry.h"
#include "planner/join_tree.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/join/extend.h"
#include "processor/operator_run.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

namespace pe = parser::expr;
using parser::Expression;
using namespace hop_detail;

// One node of the pattern: its variable, its table, and the rows of the
// table its conjuncts keep (none: every row).
struct PatternNode {
  std::string var;
  uint64_t table_id = 0;
  std::string table;
  uint64_t rows = 0;
  std::vector<Expression> conjuncts;
  std::optional<std::vector<uint8_t>> passing;

  bool keeps(uint64_t node) const { return node < rows && (!passing || (*passing)[node] != 0); }
};

// The key of `side` when it reads a property of `var`.
std::optional<std::string> property_key(const Expression& side, const std::string& var) {
  const auto* p = side.get_if<pe::PropertyAccess>();
  const auto* v = p != nullptr ? p->object->get_if<pe::Variable>() : nullptr;
  if (v == nullptr || v->name != var) return std::nullopt;
  return p->key;
}

// The keys of a's and c's property when `e` compares them equal.
std::optional<std::pair<std::string, std::string>> equal_properties(const Expression& e,
                                                                    const std::string& a,
                                                                    const std::string& c) {
  const auto* binary = e.get_if<pe::BinaryOp>();
  if (binary == nullptr || binary->op != parser::BinaryOperator::Equal) return std::nullopt;
  for (const bool swapped : {false, true}) {
    const std::optional<std::string> left = property_key(*binary->left, swapped ? c : a);
    const std::optional<std::string> right = property_key(*binary->right, swapped ? a : c);
    if (left && right) return swapped ? std::pair{*right, *left} : std::pair{*left, *right};
  }
  return std::nullopt;
}

// Whether every call counts matches: COUNT(*), or COUNT of a variable of the
// pattern (bound in every match).
bool counts_matches(const planner::LogicalAggregate& agg, const std::set<std::string>& vars) {
  return std::ranges::all_of(agg.aggregates, [&](const planner::AggregateCall& call) {
    const auto& [name, args] = call;
    const AggregateFunction* fn = builtin_aggregate(name);
    if (fn == nullptr) return false;
    const bool star = args.empty() || args.front().get_if<pe::Star>() != nullptr;
    if (fn->kind == AggregateKind::CountStar || (fn->kind == AggregateKind::Count && star)) {
      return true;
    }
    const auto* v = args.size() == 1 ? args.front().get_if<pe::Variable>() : nullptr;
    return fn->kind == AggregateKind::Count && v != nullptr && vars.contains(v->name);
  });
}

// Equal values of one property of a and one of c under one number each.
class ValueCodes {
 public:
  // The number of each row's value of `node.key` (-1 for a Null or a row
  // not read); none when the scan fails or the values are neither all Int64
  // nor all strings, on both sides.
  std::optional<std::vector<int32_t>> read(OperatorContext& context, const PatternNode& node,
                                           const std::string& key) {
    planner::LogicalScanNode scan;
    scan.table_name = node.table;
    scan.table_id = node.table_id;
    scan.alias = node.var;
    const std::string field = node.var + "." + key;
    scan.consumer_reads = planner::ColumnReads{{node.var + "._id", field}, {}};
    const std::vector<planner::LogicalOperator> plan = {planner::LogicalOperator(std::move(scan))};
    ChunksResult chunks = run_inner_plan(context.execution_context, plan, false);
    if (!chunks) return std::nullopt;
    std::vector<int32_t> out(node.rows, -1);
    for (const DataChunk& chunk : *chunks) {
      if (chunk.num_rows() == 0) continue;
      const std::optional<size_t> id = find_node_id_column(chunk, node.var);
      const auto at = std::ranges::find(chunk.field_names(), field);
      if (!id || at == chunk.field_names().end() ||
          chunk.column(*id)->type_id() != arrow::Type::INT64) {
        return std::nullopt;
      }
      const auto& ids = static_cast<const arrow::Int64Array&>(*chunk.column(*id));
      const arrow::Array& values =
          *chunk.column(static_cast<size_t>(at - chunk.field_names().begin()));
      if (values.null_count() == values.length()) continue;
      if (type_ && *type_ != values.type_id()) return std::nullopt;
      type_ = values.type_id();
      const int64_t n = std::min(ids.length(), values.length());
      for (int64_t r = 0; r < n; ++r) {
        if (!ids.IsValid(r) || values.IsNull(r) ||
            static_cast<uint64_t>(ids.Value(r)) >= node.rows) {
          continue;
        }
        std::optional<int32_t> code = code_of(values, r);
        if (!code) return std::nullopt;
        out[static_cast<size_t>(ids.Value(r))] = *code;
      }
    }
    return out;
  }

  size_t size() const { return static_cast<size_t>(next_); }

 private:
  std::optional<int32_t> code_of(const arrow::Array& values, int64_t r) {
    if (next_ == std::numeric_limits<int32_t>::max()) return std::nullopt;
    if (values.type_id() == arrow::Type::INT64) {
      const auto [it, fresh] =
          ints_.try_emplace(static_cast<const arrow::Int64Array&>(values).Value(r), next_);
      next_ += fresh ? 1 : 0;
      return it->second;
    }
    std::string_view text;
    if (values.type_id() == arrow::Type::STRING) {
      text = static_cast<const arrow::StringArray&>(values).GetView(r);
    } else if (values.type_id() == arrow::Type::LARGE_STRING) {
      text = static_cast<const arrow::LargeStringArray&>(values).GetView(r);
    } else {
      return std::nullopt;
    }
    const auto [it, fresh] = texts_.try_emplace(std::string(text), next_);
    next_ += fresh ? 1 : 0;
    return it->second;
  }

  std::optional<arrow::Type::type> type_;
  std::unordered_map<int64_t, int32_t> ints_;
  std::unordered_map<std::string, int32_t> texts_;
  int32_t next_ = 0;
};

// The matches through each middle node, summed.
struct Hops {
  const storage::Adjacency* back = nullptr;    // per b: its relationships back to a
  const storage::Adjacency* onward = nullptr;  // per b: its relationships on to c
  std::vector<uint64_t> times;                 // per a: the input rows binding it
  const PatternNode* b = nullptr;
  const PatternNode* c = nullptr;
  const std::vector<int32_t>* a_codes = nullptr;  // with an equality: the value numbers
  const std::vector<int32_t>* c_codes = nullptr;
  std::vector<uint64_t> per_code;  // b's matches back to a per value of a
  std::vector<int32_t> touched;
  unsigned __int128 total = 0;

  uint64_t bound(uint64_t a) const { return a < times.size() ? times[a] : 0; }

  void through(uint64_t b_node) {
    if (!b->keeps(b_node)) return;
    if (a_codes == nullptr) {
      uint64_t back_matches = 0;
      for (const storage::AdjacentEdge entry : back->of(b_node)) {
        back_matches += bound(entry.neighbour);
      }
      if (back_matches == 0) return;
      uint64_t onward_matches = 0;
      for (const storage::AdjacentEdge entry : onward->of(b_node)) {
        onward_matches += c->keeps(entry.neighbour) ? 1 : 0;
      }
      total += static_cast<unsigned __int128>(back_matches) * onward_matches;
      return;
    }
    for (const storage::AdjacentEdge entry : back->of(b_node)) {
      const uint64_t t = bound(entry.neighbour);
      const int32_t code = t == 0 ? -1 : (*a_codes)[entry.neighbour];
      if (code < 0) continue;
      if (per_code[static_cast<size_t>(code)] == 0) touched.push_back(code);
      per_code[static_cast<size_t>(code)] += t;
    }
    if (touched.empty()) return;
    for (const storage::AdjacentEdge entry : onward->of(b_node)) {
      if (!c->keeps(entry.neighbour)) continue;
      const int32_t code = (*c_codes)[entry.neighbour];
      if (code >= 0) total += per_code[static_cast<size_t>(code)];
    }
    for (const int32_t code : touched) per_code[static_cast<size_t>(code)] = 0;
    touched.clear();
  }
};

// The node table of `id` as a pattern node named `var`; none when the
// Extend names another table.
std::optional<PatternNode> pattern_node(storage::StorageManager& storage, const std::string& var,
                                        uint64_t id, const std::string& named) {
  auto table = storage.node_tables().get(id);
  if (!table) return std::nullopt;
  if (!named.empty() && named != (*table)->name()) return std::nullopt;
  return PatternNode{
      var, id,          (*table)->name(), (*table)->columns().empty() ? 0 : (*table)->num_rows(),
      {},  std::nullopt};
}

}  // namespace

std::optional<ExtendAggregate> two_hops_into_aggregate(
    std::span<const planner::LogicalOperator> plan, size_t k, const std::vector<DataChunk>& input,
    OperatorContext& context) {
  // The operators: Extend, [Filter], Extend, [Filter], Aggregate.
  std::vector<const planner::LogicalExtend*> hops;
  std::vector<Expression> conjuncts;
  size_t at = k;
  for (; at < plan.size() && hops.size() < 2; ++at) {
    const auto* hop = plan[at].get_if<planner::LogicalExtend>();
    if (hop == nullptr) return std::nullopt;
    hops.push_back(hop);
    const auto* filter =
        at + 1 < plan.size() ? plan[at + 1].get_if<planner::LogicalFilter>() : nullptr;
    if (filter == nullptr) continue;
    if (!filter->children.empty()) return std::nullopt;
    for (Expression& c : planner::split_conjuncts(filter->expression))
      conjuncts.push_back(std::move(c));
    ++at;
  }
  const auto* agg = at < plan.size() ? plan[at].get_if<planner::LogicalAggregate>() : nullptr;
  if (hops.size() != 2 || agg == nullptr || agg->aggregates.empty() || !agg->children.empty() ||
      !agg->group_by.empty() || !context.storage) {
    return std::nullopt;
  }
  const planner::LogicalExtend& first = *hops[0];
  const planner::LogicalExtend& second = *hops[1];
  std::set<std::string> vars;
  for (const std::string& var : {first.bound_node_var, first.dst_node_var, second.dst_node_var,
                                 first.rel_var, second.rel_var}) {
    if (!var.empty() && !vars.insert(var).second) return std::nullopt;
  }
  if (first.fts_query || second.fts_query || first.direction == parser::Direction::Both ||
      second.direction == parser::Direction::Both || first.bound_node_var.empty() ||
      first.dst_node_var.empty() || second.dst_node_var.empty() ||
      second.bound_node_var != first.dst_node_var || !counts_matches(*agg, vars)) {
    return std::nullopt;
  }
  const bool first_forward = first.direction == parser::Direction::LeftToRight;
  const bool second_forward = second.direction == parser::Direction::LeftToRight;
  storage::StorageManager& storage = *context.storage;
  const UnseenRows* unseen = context.unseen_rows.get();
  std::optional<PatternNode> a;
  std::optional<PatternNode> b;
  std::optional<PatternNode> c;
  {
    auto r1 = storage.rel_table_by_name(first.rel_table_name);
    auto r2 = storage.rel_table_by_name(second.rel_table_name);
    if (!r1 || !r2) return std::nullopt;
    const uint64_t b_table = first_forward ? (*r1)->dst_table_id() : (*r1)->src_table_id();
    if (b_table != (second_forward ? (*r2)->src_table_id() : (*r2)->dst_table_id())) {
      return std::nullopt;
    }
    a = pattern_node(storage, first.bound_node_var,
                     first_forward ? (*r1)->src_table_id() : (*r1)->dst_table_id(), "");
    b = pattern_node(storage, first.dst_node_var, b_table, first.dst_table_name);
    c = pattern_node(storage, second.dst_node_var,
                     second_forward ? (*r2)->dst_table_id() : (*r2)->src_table_id(),
                     second.dst_table_name);
    if (!a || !b || !c) return std::nullopt;
    for (const uint64_t id :
         {(*r1)->table_id(), (*r2)->table_id(), a->table_id, b->table_id, c->table_id}) {
      if (changed_by_others(unseen, id)) return std::nullopt;
    }
  }

  // Each conjunct goes to the node it reads, or is the equality.
  std::optional<std::pair<std::string, std::string>> equal;
  for (Expression& conjunct : conjuncts) {
    PatternNode* owner = nullptr;
    for (PatternNode* node : {&*a, &*b, &*c}) {
      if (owner == nullptr && reads_only_node(conjunct, node->var)) owner = node;
    }
    if (owner != nullptr) {
      owner->conjuncts.push_back(std::move(conjunct));
      continue;
    }
    if (equal) return std::nullopt;
    equal = equal_properties(conjunct, a->var, c->var);
    if (!equal) return std::nullopt;
  }
  for (PatternNode* node : {&*a, &*b, &*c}) {
    if (node->conjuncts.empty()) continue;
    node->passing = passing_rows(context, node->table, node->table_id, node->var,
                                 planner::and_all(node->conjuncts), node->rows);
    if (!node->passing) return std::nullopt;
  }
  ValueCodes book;
  std::optional<std::vector<int32_t>> a_codes;
  std::optional<std::vector<int32_t>> c_codes;
  if (equal) {
    a_codes = book.read(context, *a, equal->first);
    c_codes = book.read(context, *c, equal->second);
    if (!a_codes || !c_codes) return std::nullopt;
  }

  Hops hops_through;
  hops_through.b = &*b;
  hops_through.c = &*c;
  if (equal) {
    hops_through.a_codes = &*a_codes;
    hops_through.c_codes = &*c_codes;
    hops_through.per_code.assign(book.size(), 0);
  }
  // How often each a is bound (those its conjuncts rule out not at all).
  hops_through.times.assign(a->rows, 0);
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    const std::optional<size_t> bound = find_node_id_column(chunk, a->var);
    if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return std::nullopt;
    const auto& nodes = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
    const int64_t n = std::min<int64_t>(nodes.length(), static_cast<int64_t>(chunk.num_rows()));
    for (int64_t r = 0; r < n; ++r) {
      const auto node = static_cast<uint64_t>(nodes.Value(r));
      if (nodes.IsValid(r) && a->keeps(node)) ++hops_through.times[node];
    }
  }

  // The lists are walked under one hold of each relationship table.
  {
    auto r1 = storage.rel_table_by_name(first.rel_table_name);
    auto r2 = storage.rel_table_by_name(second.rel_table_name);
    if (!r1 || !r2) return std::nullopt;
    const storage::Adjacency& out_of_a = first_forward ? (*r1)->forward() : (*r1)->backward();
    hops_through.back = first_forward ? &(*r1)->backward() : &(*r1)->forward();
    hops_through.onward = second_forward ? &(*r2)->forward() : &(*r2)->backward();
    // The middle nodes the bound nodes reach: every one when their lists
    // hold most edges, else those marked from the lists.
    uint64_t entries = 0;
    for (uint64_t node = 0; node < hops_through.times.size(); ++node) {
      if (hops_through.times[node] != 0) entries += out_of_a.of(node).size();
    }
    const uint64_t middle = std::min(b->rows, hops_through.back->node_bound());
    if (entries * 2 >= (*r1)->num_edges()) {
      for (uint64_t node = 0; node < middle; ++node) hops_through.through(node);
    } else {
      std::vector<uint8_t> reached(middle, 0);
      for (uint64_t node = 0; node < hops_through.times.size(); ++node) {
        if (hops_through.times[node] == 0) continue;
        for (const storage::AdjacentEdge entry : out_of_a.of(node)) {
          if (entry.neighbour < middle) reached[entry.neighbour] = 1;
        }
      }
      for (uint64_t node = 0; node < middle; ++node) {
        if (reached[node] != 0) hops_through.through(node);
      }
    }
  }
  if (hops_through.total > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const Value count = Value::make_int64(static_cast<int64_t>(hops_through.total));
  return ExtendAggregate{
      global_aggregate_row(*agg, std::vector<Value>(agg->aggregates.size(), count)), at};
}

}  // namespace ruvo::processor
