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

// The calls' arguments when every call is COUNT(DISTINCT ...) of the node
// `c` or of one of its properties; none otherwise.
std::optional<std::vector<const Expression*>> distinct_far_arguments(
    const planner::LogicalAggregate& agg, const std::string& c) {
  std::vector<const Expression*> out;
  for (const auto& [name, args] : agg.aggregates) {
    if (name != "COUNT_DISTINCT" || args.size() != 1) return std::nullopt;
    const auto* v = args.front().get_if<pe::Variable>();
    if ((v == nullptr || v->name != c) && !property_key(args.front(), c)) return std::nullopt;
    out.push_back(&args.front());
  }
  return out;
}

// Whether each argument tells c's nodes apart as the nodes themselves do:
// c, or its table's primary key stored as INT64 or STRING (unique and never
// Null).
bool tells_nodes_apart(const std::vector<const Expression*>& args, const PatternNode& c,
                       storage::StorageManager& storage) {
  auto table = storage.node_tables().get(c.table_id);
  if (!table) return false;
  std::optional<std::string> key;
  const std::vector<storage::TableColumn>& columns = (*table)->columns();
  if ((*table)->primary_key_index() < columns.size()) {
    const storage::TableColumn& column = columns[(*table)->primary_key_index()];
    if (column.logical_type == LogicalType::Int64 || column.logical_type == LogicalType::String) {
      key = column.name;
    }
  }
  return std::ranges::all_of(args, [&](const Expression* arg) {
    const std::optional<std::string> property = property_key(*arg, c.var);
    return !property || property == key;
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

// The lists two hops walk, under one hold of each relationship table.
struct HopLists {
  storage::RelTableMap::ReadGuard first;
  storage::RelTableMap::ReadGuard second;
  const storage::Adjacency* out_of_a = nullptr;  // per a: its relationships on to b
  const storage::Adjacency* back = nullptr;      // per b: its relationships back to a
  const storage::Adjacency* onward = nullptr;    // per b: its relationships on to c

  // None when a relationship table is gone.
  static std::optional<HopLists> hold(storage::StorageManager& storage,
                                      const planner::LogicalExtend& first,
                                      const planner::LogicalExtend& second) {
    auto r1 = storage.rel_table_by_name(first.rel_table_name);
    auto r2 = storage.rel_table_by_name(second.rel_table_name);
    if (!r1 || !r2) return std::nullopt;
    const bool first_forward = first.direction == parser::Direction::LeftToRight;
    const bool second_forward = second.direction == parser::Direction::LeftToRight;
    HopLists out{std::move(*r1), std::move(*r2)};
    out.out_of_a = first_forward ? &out.first->forward() : &out.first->backward();
    out.back = first_forward ? &out.first->backward() : &out.first->forward();
    out.onward = second_forward ? &out.second->forward() : &out.second->backward();
    return out;
  }
};

// The input rows whose a has matches, each with its number of matches as
// every call's value: per relationship out of a, the kept c's on from its b
// (counted once per b). None when a list cannot be read or a count passes
// Int64.
std::optional<std::vector<DataChunk>> matches_per_row(
    storage::StorageManager& storage, const planner::LogicalExtend& first,
    const planner::LogicalExtend& second, const PatternNode& a, const PatternNode& b,
    const PatternNode& c, const std::vector<DataChunk>& input, size_t calls) {
  std::optional<HopLists> lists = HopLists::hold(storage, first, second);
  if (!lists) return std::nullopt;
  const storage::Adjacency& out_of_a = *lists->out_of_a;
  const storage::Adjacency& onward = *lists->onward;
  constexpr uint64_t kUncounted = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> onward_of(b.rows, kUncounted);
  const auto through = [&](uint64_t b_node) -> uint64_t {
    if (!b.keeps(b_node)) return 0;
    uint64_t& count = onward_of[b_node];
    if (count == kUncounted) {
      count = 0;
      for (const storage::AdjacentEdge entry : onward.of(b_node)) {
        count += c.keeps(entry.neighbour) ? 1 : 0;
      }
    }
    return count;
  };
  constexpr auto kMost = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  return rows_with_values(
      input, a.var, false, calls, [&](uint64_t node, std::vector<std::optional<Value>>& values) {
        if (!a.keeps(node)) return false;
        unsigned __int128 total = 0;
        for (const storage::AdjacentEdge entry : out_of_a.of(node)) {
          total += through(entry.neighbour);
        }
        if (total == 0) return false;
        std::ranges::fill(
            values, total > kMost
                        ? std::nullopt
                        : std::optional<Value>(Value::make_int64(static_cast<int64_t>(total))));
        return true;
      });
}

// The input rows whose a reaches some kept c, each once per distinct c it
// reaches (in the order first reached), with c's row number in the field
// "{c}._id": the distinct c's of a group are those of its rows. None when a
// node column cannot be read or an input row already names c.
std::optional<std::vector<DataChunk>> rows_per_far_node(storage::StorageManager& storage,
                                                        const planner::LogicalExtend& first,
                                                        const planner::LogicalExtend& second,
                                                        const PatternNode& a, const PatternNode& b,
                                                        const PatternNode& c,
                                                        const std::vector<DataChunk>& input) {
  std::optional<HopLists> lists = HopLists::hold(storage, first, second);
  if (!lists) return std::nullopt;
  const storage::Adjacency& out_of_a = *lists->out_of_a;
  const storage::Adjacency& onward = *lists->onward;
  const std::string far_id = c.var + "._id";
  std::vector<uint8_t> met(c.rows, 0);
  std::vector<int64_t> reached;
  std::vector<DataChunk> chunks;
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    if (std::ranges::any_of(chunk.field_names(), [&](const std::string& name) {
          return name == c.var || name.starts_with(c.var + ".");
        })) {
      return std::nullopt;
    }
    const std::optional<size_t> bound = find_node_id_column(chunk, a.var);
    if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return std::nullopt;
    const auto& nodes = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
    const int64_t n = std::min<int64_t>(nodes.length(), static_cast<int64_t>(chunk.num_rows()));
    std::vector<uint64_t> rows;
    std::vector<int64_t> far;
    for (int64_t r = 0; r < n; ++r) {
      const auto node = static_cast<uint64_t>(nodes.Value(r));
      if (!nodes.IsValid(r) || !a.keeps(node)) continue;
      for (const storage::AdjacentEdge first_hop : out_of_a.of(node)) {
        if (!b.keeps(first_hop.neighbour)) continue;
        for (const storage::AdjacentEdge second_hop : onward.of(first_hop.neighbour)) {
          const uint64_t x = second_hop.neighbour;
          if (!c.keeps(x) || met[x] != 0) continue;
          met[x] = 1;
          reached.push_back(static_cast<int64_t>(x));
        }
      }
      for (const int64_t x : reached) {
        rows.push_back(static_cast<uint64_t>(r));
        far.push_back(x);
        met[static_cast<uint64_t>(x)] = 0;
      }
      reached.clear();
    }
    if (rows.empty()) continue;
    std::optional<DataChunk> out =
        rows_with_columns(chunk, rows, {{far_id, extend_detail::int64_column(std::move(far))}});
    if (!out) return std::nullopt;
    chunks.push_back(std::move(*out));
  }
  return chunks;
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
      !context.storage) {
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
      second.bound_node_var != first.dst_node_var) {
    return std::nullopt;
  }
  const std::optional<std::vector<const Expression*>> distinct_far =
      distinct_far_arguments(*agg, second.dst_node_var);
  if (!distinct_far && !counts_matches(*agg, vars)) return std::nullopt;
  // Keys may read only what binds a.
  if (!keys_read_none_of(
          *agg, {first.dst_node_var, second.dst_node_var, first.rel_var, second.rel_var})) {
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
  if (distinct_far) {
    if (equal || !tells_nodes_apart(*distinct_far, *c, storage)) return std::nullopt;
    std::optional<std::vector<DataChunk>> rows =
        rows_per_far_node(storage, first, second, *a, *b, *c, input);
    // No row kept: the Extends give the Aggregate the columns it names.
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<planner::AggregateCall> calls(
        agg->aggregates.size(), {"COUNT_DISTINCT", {Expression{pe::Variable{c->var}}}});
    return ExtendAggregate{aggregate_with_calls(*agg, std::move(calls), std::move(*rows), context),
                           at};
  }
  if (!agg->group_by.empty()) {
    if (equal) return std::nullopt;
    std::optional<std::vector<DataChunk>> rows =
        matches_per_row(storage, first, second, *a, *b, *c, input, agg->aggregates.size());
    // No row kept: the Extends give the Aggregate the columns it names.
    if (!rows || rows->empty()) return std::nullopt;
    if (std::optional<std::vector<DataChunk>> grouped = one_group_per_node(*agg, a->var, *rows)) {
      return ExtendAggregate{std::move(*grouped), at};
    }
    return ExtendAggregate{keyed_totals(*agg, std::move(*rows), context), at};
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

  {
    std::optional<HopLists> lists = HopLists::hold(storage, first, second);
    if (!lists) return std::nullopt;
    const storage::Adjacency& out_of_a = *lists->out_of_a;
    hops_through.back = lists->back;
    hops_through.onward = lists->onward;
    // The middle nodes the bound nodes reach: every one when their lists
    // hold most edges, else those marked from the lists.
    uint64_t entries = 0;
    for (uint64_t node = 0; node < hops_through.times.size(); ++node) {
      if (hops_through.times[node] != 0) entries += out_of_a.of(node).size();
    }
    const uint64_t middle = std::min(b->rows, hops_through.back->node_bound());
    if (entries * 2 >= lists->first->num_edges()) {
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
