/*
 * Turns the filters around one hop into byte arrays, 1 for a node row or edge that passes and 0
 * for one that fails. Conjuncts are first split by the variable they read. Comparisons of a stored
 * number with a constant run straight over the column arrays; other predicates go to a node scan
 * or, for edges, to the evaluator piece by piece. Comparisons between the two ends load both
 * columns and are then tested edge by edge. An empty optional means the answer could not be worked
 * out this way, which differs from flags that are all 0.
 */
#include "processor/operator/join/hop_filters.h"

#include <arrow/api.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "planner/join_tree.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/extend_aggregate.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator_run.h"

namespace ruvo::processor::hop_detail {

namespace {

namespace pe = parser::expr;
using parser::Expression;

// The test of a comparison `var.column op constant` on a stored number.
template <typename T>
std::optional<bool (*)(T, T)> number_test(parser::BinaryOperator op) {
  // The lambdas capture nothing, so each converts to a plain function pointer that a loop can call
  // per value. Any other operator, such as AND or +, gives none, and the callers take that as a
  // shape they cannot read off the arrays.
  switch (op) {
    case parser::BinaryOperator::Equal:
      return [](T x, T c) { return x == c; };
    case parser::BinaryOperator::NotEqual:
      return [](T x, T c) { return x != c; };
    case parser::BinaryOperator::LessThan:
      return [](T x, T c) { return x < c; };
    case parser::BinaryOperator::LessThanOrEqual:
      return [](T x, T c) { return x <= c; };
    case parser::BinaryOperator::GreaterThan:
      return [](T x, T c) { return x > c; };
    case parser::BinaryOperator::GreaterThanOrEqual:
      return [](T x, T c) { return x >= c; };
    default:
      return std::nullopt;
  }
}

// A comparison `var.key op constant` of a property with a number.
struct NumberComparison {
  // At least one of `whole` and `as_double` is set in what number_comparison returns. The column's
  // kind decides which of the two, and which test, gets used.
  std::string key;
  bool (*int_test)(int64_t, int64_t);
  bool (*double_test)(double, double);
  // Set only for an Int64 literal. A Double literal such as 2.0 leaves it empty, so an Int64
  // column is not compared with it here.
  std::optional<int64_t> whole;
  // The constant as a Double, when it is one or an Int64 it holds exactly.
  std::optional<double> as_double;
};

// Matches only the property on the left and the constant on the right: `a.x > 5` is taken, `5 <
// a.x` is not. The chain of pointers carries null forward, so the one check on `constant` and
// `object` covers every step before them.
std::optional<NumberComparison> number_comparison(const Expression& predicate,
                                                  const std::string& var) {
  const auto* binary = predicate.get_if<pe::BinaryOp>();
  const auto* access = binary != nullptr ? binary->left->get_if<pe::PropertyAccess>() : nullptr;
  const auto* constant = binary != nullptr ? binary->right->get_if<pe::Constant>() : nullptr;
  const auto* object = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
  if (constant == nullptr || object == nullptr || object->name != var) return std::nullopt;
  const std::optional<bool (*)(double, double)> double_test = number_test<double>(binary->op);
  const std::optional<bool (*)(int64_t, int64_t)> int_test = number_test<int64_t>(binary->op);
  if (!double_test || !int_test) return std::nullopt;
  NumberComparison out{access->key, *int_test, *double_test, std::nullopt, std::nullopt};
  const auto* whole = std::get_if<int64_t>(&constant->literal.value);
  const auto* fraction = std::get_if<double>(&constant->literal.value);
  // Up to 2^53 in size each Int64 has an exact Double. Past it, 2^53 + 1 would round to 2^53 and
  // an equality test would accept the wrong number, so such a constant gets no `as_double`.
  constexpr int64_t kExact = int64_t{1} << 53;
  if (fraction != nullptr) out.as_double = *fraction;
  if (whole != nullptr) {
    out.whole = *whole;
    if (*whole <= kExact && *whole >= -kExact) out.as_double = static_cast<double>(*whole);
  }
  // A literal that is neither an Int64 nor a Double, a string for one, ends here.
  if (!out.whole && !out.as_double) return std::nullopt;
  return out;
}

// The rows of the node table that pass `var.column op constant`, a
// comparison of a Double column with a number or of an Int64 column with an
// Int64, read off the groups' arrays of numbers; none when it has another
// shape or some group holds a value of another kind, a Null (a deleted row
// among them), a NaN or spilled rows: the scan decides it then.
std::optional<std::vector<uint8_t>> compared_rows(const storage::NodeTable& table,
                                                  const Expression& predicate,
                                                  const std::string& var, uint64_t rows) {
  // The result is all or nothing: one group that cannot be read this way discards the flags
  // already set for earlier groups, since a partly filled array would look like failing rows.
  const std::optional<NumberComparison> test = number_comparison(predicate, var);
  if (!test) return std::nullopt;
  const std::vector<storage::TableColumn>& columns = table.columns();
  const auto at = std::ranges::find_if(
      columns, [&](const storage::TableColumn& c) { return c.name == test->key; });
  if (at == columns.end()) return std::nullopt;
  const auto column = static_cast<size_t>(at - columns.begin());
  // Starts at 0, so row numbers that no group covers count as failing.
  std::vector<uint8_t> out(rows, 0);
  // Only the compared column is read (and what tells a deleted row).
  const std::vector<storage::NodeGroup>& groups = table.node_groups_for_rows({&column, 1});
  for (size_t g = 0; g < groups.size(); ++g) {
    const storage::NodeGroup& group = groups[g];
    // Row numbers run on across groups with a fixed stride: row r of group g is g * kCapacity + r,
    // even when an earlier group is not full.
    const uint64_t first = g * storage::NodeGroup::kCapacity;
    const uint64_t n = group.row_count();
    if (n == 0) continue;
    // The bound on `first + n` keeps the writes below inside `out`, whose size the caller chose
    // and which may be smaller than the table.
    if (group.spilled_row_count() > 0 || column >= group.column_count() || first + n > rows) {
      return std::nullopt;
    }
    const storage::ColumnChunk& chunk = group.column(column);
    if (const std::vector<double>* xs = chunk.doubles(); xs != nullptr && test->as_double) {
      for (uint64_t r = 0; r < n; ++r) {
        const double x = (*xs)[r];
        if (std::isnan(x)) return std::nullopt;
        out[first + r] = test->double_test(x, *test->as_double) ? 1 : 0;
      }
    } else if (const std::vector<int64_t>* is = chunk.int64s(); is != nullptr && test->whole) {
      for (uint64_t r = 0; r < n; ++r)
        out[first + r] = test->int_test((*is)[r], *test->whole) ? 1 : 0;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Clears the flags of the edges that fail `var.key op constant`, a
// comparison of a property stored as Int64 words with an Int64 or as
// Double words with a number (a NaN passes only <>, as the evaluator has
// it; a Null passes nothing); false when it has another shape.
bool compared_edges(const storage::RelTable& table, const Expression& predicate,
                    const std::string& var, std::vector<uint8_t>& flags) {
  // Works in place, and each test is ANDed into `flags`, so calls for several conjuncts can follow
  // one another and an edge cleared earlier stays cleared.
  const std::optional<NumberComparison> test = number_comparison(predicate, var);
  if (!test) return false;
  const auto at = std::ranges::find_if(
      table.columns(), [&](const storage::TableColumn& c) { return c.name == test->key; });
  // When the name is not found this equals the number of columns; the next line rejects that case
  // before the index is used.
  const auto column = static_cast<size_t>(at - table.columns().begin());
  if (at == table.columns().end() || column >= table.property_count()) return false;
  const std::optional<storage::PropertyColumn::Words> words = table.property(column).words();
  if (!words) return false;
  // The property may hold fewer values than there are edges, or more than there are flags; the
  // loops touch only the edges both have.
  const uint64_t stored = std::min<uint64_t>(flags.size(), words->present.size());
  const uint8_t* present = words->present.data();
  const uint64_t* word = words->words.data();
  if (words->kind == ValueKind::Int64 && test->whole) {
    for (uint64_t e = 0; e < stored; ++e) {
      flags[e] &= present[e] != 0 && test->int_test(static_cast<int64_t>(word[e]), *test->whole);
    }
  } else if (words->kind == ValueKind::Double && test->as_double) {
    for (uint64_t e = 0; e < stored; ++e) {
      flags[e] &=
          present[e] != 0 && test->double_test(std::bit_cast<double>(word[e]), *test->as_double);
    }
  } else if (words->kind != ValueKind::Null) {
    // No flag has been changed on this path or on the earlier false returns, so the caller can
    // still give the whole conjunct to the evaluator.
    return false;
  }
  // Edges past the stored values hold Nulls.
  std::fill(flags.begin() + static_cast<ptrdiff_t>(words->kind == ValueKind::Null ? 0 : stored),
            flags.end(), 0);
  // A column of kind Null also ends here as handled: the fill started at 0 and cleared every flag.
  return true;
}

// The properties of `var` the expression reads, added to `out`.
void read_properties(const Expression& e, const std::string& var, std::set<std::string>& out) {
  // Recursion stops at a property of `var` itself; a property of anything else is searched further
  // down. The set keeps one entry for a property read several times, so its column is built once.
  if (const auto* p = e.get_if<pe::PropertyAccess>()) {
    const auto* v = p->object->get_if<pe::Variable>();
    if (v != nullptr && v->name == var) {
      out.insert(p->key);
      return;
    }
  }
  parser::visit_children(e, [&](const Expression& c) { read_properties(c, var, out); });
}

// The stored values of property `column` of the edges [first, first + n),
// as the Extend emits them.
ArrayResult edge_values(const storage::RelTable& table, size_t column, PhysicalType type,
                        uint64_t first, uint64_t n) {
  const storage::PropertyColumn& values = table.property(column);
  std::vector<uint64_t> edges(n);
  std::iota(edges.begin(), edges.end(), first);
  if (std::optional<TypedArray> plain = extend_detail::plain_edge_column(values, type, edges)) {
    return std::move(*plain);
  }
  // One buffer serves all the edges: the returned pointer is good only until the callback's next
  // call, which overwrites it.
  Value held;
  return extend_detail::values_column(n, type, [&](size_t i) -> const Value* {
    const uint64_t e = first + i;
    // An edge past the stored values is Null, the same rule compared_edges keeps.
    if (e >= values.size()) return nullptr;
    held = values[e];
    return &held;
  });
}

}  // namespace

// Appends to `out` without clearing it. Nodes are tried before relationships, and the first
// matching name in set order takes the conjunct. So `a.x > 1 AND e.w < 5 AND a.x < b.y` gives one
// conjunct to node a, one to edge e and one to `rest`.
void sort_conjuncts(const Expression& filter, const std::set<std::string>& node_vars,
                    const std::set<std::string>& rel_vars, SortedConjuncts& out) {
  for (Expression& conjunct : planner::split_conjuncts(filter)) {
    const auto node = std::ranges::find_if(
        node_vars, [&](const std::string& v) { return reads_only_node(conjunct, v); });
    if (node != node_vars.end()) {
      out.nodes[*node].push_back(std::move(conjunct));
      continue;
    }
    const auto rel = std::ranges::find_if(rel_vars, [&](const std::string& v) {
      // A relationship without a name cannot be referred to by a predicate, so the empty name is
      // never matched.
      return !v.empty() && planner::reads_only_properties_of(conjunct, v, false);
    });
    if (rel != rel_vars.end()) {
      out.edges[*rel].push_back(std::move(conjunct));
    } else {
      out.rest.push_back(std::move(conjunct));
    }
  }
}

// Tries the column arrays first and falls back to a scan with the conjuncts joined by AND. Either
// way the flags are indexed by row number and number `rows`.
std::optional<std::vector<uint8_t>> passing_nodes(OperatorContext& context, uint64_t table_id,
                                                  const std::string& var,
                                                  const std::vector<Expression>& conjuncts,
                                                  uint64_t rows) {
  if (!context.storage) return std::nullopt;
  std::string name;
  {
    // The table is let go before a scan holds it again.
    auto table = context.storage->node_tables().get(table_id);
    if (!table) return std::nullopt;
    // Only a lone conjunct is tried on the arrays; with several, one scan decides them together.
    if (conjuncts.size() == 1) {
      if (std::optional<std::vector<uint8_t>> compared =
              compared_rows(**table, conjuncts.front(), var, rows)) {
        return compared;
      }
    }
    // Copied out because the handle to the table ends with this block, while the scan needs the
    // name afterwards.
    name = (*table)->name();
  }
  return passing_rows(context, name, table_id, var,
                      planner::and_all(std::vector<Expression>(conjuncts)), rows);
}

// Starts from the edges that are not deleted, then narrows the same flags conjunct by conjunct:
// first those compared_edges can do, then the remaining ones in one evaluated predicate.
// `told_by_source`, when given, names the end whose stored column is enough to tell a deleted
// edge, sparing the read of both ends.
std::optional<std::vector<uint8_t>> passing_edges(const OperatorContext& context,
                                                  const storage::RelTable& table,
                                                  const std::string& var,
                                                  const std::vector<Expression>& conjuncts,
                                                  std::optional<bool> told_by_source) {
  // Edges per evaluated chunk, which bounds the size of the arrays built at a time. With 150000
  // edges the pieces hold 65536, 65536 and 18928.
  constexpr uint64_t kPiece = uint64_t{1} << 16;
  // A deleted edge passes nothing: both its ends are kDeleted.
  const storage::EdgeEndColumn* one = told_by_source ? table.stored_end(*told_by_source) : nullptr;
  const uint64_t edges = one != nullptr ? one->size() : table.edges().size();
  std::vector<uint8_t> out(edges, 1);
  if (one != nullptr) {
    for (uint64_t e = 0; e < edges; ++e) out[e] = (*one)[e] != storage::RelTable::kDeleted ? 1 : 0;
  } else {
    const storage::EdgeEnds& ends = table.edges();
    for (uint64_t e = 0; e < edges; ++e) {
      out[e] = ends.src(e) != storage::RelTable::kDeleted ? 1 : 0;
    }
  }
  // A comparison of a stored number with a number is read off the words;
  // the others run through the evaluator.
  std::vector<Expression> evaluated;
  for (const Expression& c : conjuncts) {
    if (!compared_edges(table, c, var, out)) evaluated.push_back(c);
  }
  // Returning here means the evaluation context is needed only when some conjunct was left over.
  if (evaluated.empty()) return out;
  std::set<std::string> read;
  for (const Expression& c : evaluated) read_properties(c, var, read);
  // Each property read is one of the table's own columns.
  std::vector<std::pair<size_t, std::string>> columns;
  for (const std::string& key : read) {
    const auto at = std::ranges::find_if(
        table.columns(), [&](const storage::TableColumn& c) { return c.name == key; });
    if (at == table.columns().end()) return std::nullopt;
    const auto index = static_cast<size_t>(at - table.columns().begin());
    if (index >= table.property_count()) return std::nullopt;
    // The column is named as the predicate writes it, such as `e.w`, and passed on as the chunk's
    // field name.
    columns.emplace_back(index, var + "." + key);
  }
  const std::optional<EvalContext> eval = context.eval_context();
  if (!eval) return std::nullopt;
  const Expression predicate = planner::and_all(std::move(evaluated));
  for (uint64_t first = 0; first < edges; first += kPiece) {
    const uint64_t n = std::min(kPiece, edges - first);
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (const auto& [index, name] : columns) {
      const PhysicalType type = scan_physical_type(table.columns()[index].logical_type);
      ArrayResult values = edge_values(table, index, type, first, n);
      if (!values) return std::nullopt;
      arrays.push_back(std::move(values->array));
      types.push_back(type);
      names.push_back(name);
    }
    // The row count is passed explicitly because a predicate that reads no property leaves the
    // chunk without columns to take it from.
    const DataChunk chunk =
        DataChunk(std::move(arrays), std::move(types), n).with_field_names(std::move(names));
    const Result<std::vector<bool>, ExecutionError> mask =
        evaluate_predicate_mask(predicate, chunk, &*eval);
    if (!mask || mask->size() != n) return std::nullopt;
    // ANDed, not assigned: the evaluator also runs over deleted edges and those that failed a
    // comparison, and its answer must not bring them back.
    for (uint64_t i = 0; i < n; ++i) out[first + i] &= (*mask)[i] ? 1 : 0;
  }
  return out;
}

// Runs a one-operator plan, a scan carrying the predicate, and marks the row number of each node
// that comes out. Rows the scan does not return stay 0.
std::optional<std::vector<uint8_t>> passing_rows(OperatorContext& context, const std::string& table,
                                                 uint64_t table_id, const std::string& var,
                                                 const Expression& predicate, uint64_t rows) {
  planner::LogicalScanNode scan;
  scan.table_name = table;
  scan.table_id = table_id;
  scan.alias = var;
  scan.predicate = predicate;
  // Only the node's id is asked for, since the flags need nothing else from a hit.
  scan.consumer_reads = planner::ColumnReads{{var + "._id"}, {}};
  const std::vector<planner::LogicalOperator> plan = {planner::LogicalOperator(std::move(scan))};
  ChunksResult hits = run_inner_plan(context.execution_context, plan, false);
  if (!hits) return std::nullopt;
  std::vector<uint8_t> out(rows, 0);
  for (const DataChunk& chunk : *hits) {
    if (chunk.num_rows() == 0) continue;
    const std::optional<size_t> id = find_node_id_column(chunk, var);
    if (!id || chunk.column(*id)->type_id() != arrow::Type::INT64) return std::nullopt;
    const auto& ids = static_cast<const arrow::Int64Array&>(*chunk.column(*id));
    for (int64_t r = 0; r < ids.length(); ++r) {
      // The cast turns a negative id into a huge number, so the one comparison with `rows` rejects
      // both ends of the range.
      if (ids.IsValid(r) && static_cast<uint64_t>(ids.Value(r)) < rows) {
        out[static_cast<size_t>(ids.Value(r))] = 1;
      }
    }
  }
  return out;
}

namespace {

// The values of the Int64 column `key` of every row of `table`, by row
// number; none when it is missing or some group holds a value that is not
// an Int64 (a Null among them) or has rows spilled.
std::optional<std::vector<int64_t>> int64_values(const storage::NodeTable& table,
                                                 const std::string& key) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  const auto at =
      std::ranges::find_if(columns, [&](const storage::TableColumn& c) { return c.name == key; });
  if (at == columns.end()) return std::nullopt;
  const auto column = static_cast<size_t>(at - columns.begin());
  // Sized by the table's row count; compare_ends later uses this size as the bound for valid row
  // numbers.
  std::vector<int64_t> out(table.num_rows(), 0);
  const std::vector<storage::NodeGroup>& groups = table.node_groups_of({&column, 1});
  for (size_t g = 0; g < groups.size(); ++g) {
    const storage::NodeGroup& group = groups[g];
    if (group.row_count() == 0) continue;
    const std::vector<int64_t>* values =
        column < group.column_count() ? group.column(column).int64s() : nullptr;
    const uint64_t first = g * storage::NodeGroup::kCapacity;
    // A single unsuitable group gives up the whole column, because the 0 left in its place could
    // not be told from a stored 0.
    if (group.spilled_row_count() > 0 || values == nullptr || first + values->size() > out.size()) {
      return std::nullopt;
    }
    std::ranges::copy(*values, out.begin() + static_cast<ptrdiff_t>(first));
  }
  return out;
}

// `x.p` as (x, p).
std::optional<std::pair<std::string, std::string>> accessed(const Expression& e) {
  // Only a property directly on a named variable fits; in `x.p.q` the object of the outer access
  // is itself an access, so it gives none.
  const auto* access = e.get_if<pe::PropertyAccess>();
  const auto* var = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
  if (var == nullptr || var->name.empty()) return std::nullopt;
  return std::pair{var->name, access->key};
}

}  // namespace

// Prepares comparisons such as `a.x < b.y` by loading both Int64 columns whole, for compare_ends
// to index by row number. One conjunct of another shape, or one unreadable column, makes the
// result none for all of them.
std::optional<std::vector<EndComparison>> end_comparisons(OperatorContext& context,
                                                          const std::vector<Expression>& conjuncts,
                                                          const HopEnd& near, const HopEnd& far) {
  std::vector<EndComparison> out;
  if (!context.storage || near.var.empty() || far.var.empty() || near.var == far.var) {
    // Without two distinct names the sides cannot be told apart. No conjuncts then still succeeds
    // with an empty list, as there is nothing to compare.
    return conjuncts.empty() ? std::optional(out) : std::nullopt;
  }
  for (const Expression& conjunct : conjuncts) {
    const auto* binary = conjunct.get_if<pe::BinaryOp>();
    if (binary == nullptr) return std::nullopt;
    const auto left = accessed(*binary->left);
    const auto right = accessed(*binary->right);
    const std::optional<bool (*)(int64_t, int64_t)> test = number_test<int64_t>(binary->op);
    if (!left || !right || !test) return std::nullopt;
    // Kept as near op far: the sides swap with the comparison's sense.
    const bool near_first = left->first == near.var && right->first == far.var;
    if (!near_first && !(left->first == far.var && right->first == near.var)) return std::nullopt;
    // The operator is kept as written and `swapped` records that the far value goes first. With a
    // near and b far, `b.y < a.x` for y = 3 and x = 7 runs test(3, 7), which holds.
    EndComparison c{*test, !near_first, {}, {}};
    for (const bool is_near : {true, false}) {
      const HopEnd& end = is_near ? near : far;
      // The near end's property is on the left exactly when `near_first` is true, and the far
      // end's when it is false.
      const std::string& key = (is_near == near_first) ? left->second : right->second;
      auto table = context.storage->node_tables().get(end.table_id);
      if (!table) return std::nullopt;
      std::optional<std::vector<int64_t>> values = int64_values(**table, key);
      if (!values) return std::nullopt;
      (is_near ? c.near : c.far) = std::move(*values);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// `forward` says which stored end is the near one: the source when true, the destination when
// false. `flags` is indexed by edge number and only ever cleared, so earlier filters hold.
void compare_ends(const storage::EdgeEnds& ends, bool forward,
                  const std::vector<EndComparison>& comparisons, std::vector<uint8_t>& flags) {
  const uint64_t n = std::min<uint64_t>(flags.size(), ends.size());
  for (const EndComparison& c : comparisons) {
    const uint64_t near_rows = c.near.size();
    const uint64_t far_rows = c.far.size();
    for (uint64_t e = 0; e < n; ++e) {
      const storage::EdgeEndpoints both = ends[e];
      const uint64_t node = forward ? both.src : both.dst;
      const uint64_t other = forward ? both.dst : both.src;
      // A deleted edge's ends lie past every row.
      const bool kept =
          node < near_rows && other < far_rows &&
          (c.swapped ? c.test(c.far[other], c.near[node]) : c.test(c.near[node], c.far[other]));
      flags[e] &= kept ? 1 : 0;
    }
  }
  // Flags beyond the last edge are cleared even when `comparisons` is empty.
  std::fill(flags.begin() + static_cast<ptrdiff_t>(n), flags.end(), 0);
}

// Keeps the input rows whose bound node passes, in their order; a node bound in several rows keeps
// each of them.
std::optional<std::vector<DataChunk>> rows_of_passing(const std::vector<DataChunk>& input,
                                                      const std::string& var,
                                                      const std::vector<uint8_t>& passing) {
  std::vector<DataChunk> out;
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    const std::optional<size_t> bound = find_node_id_column(chunk, var);
    // The type is checked before the cast below, which would misread a column of any other type.
    if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return std::nullopt;
    const auto& nodes = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
    std::vector<uint64_t> kept;
    for (int64_t r = 0; r < nodes.length(); ++r) {
      const auto node = static_cast<uint64_t>(nodes.Value(r));
      // A node numbered past the end of `passing` is dropped like one that failed, and so is a
      // Null.
      if (nodes.IsValid(r) && node < passing.size() && passing[node] != 0) {
        kept.push_back(static_cast<uint64_t>(r));
      }
    }
    // Also reached when `kept` is empty, so a chunk with rows is not skipped just because none of
    // them passes.
    std::optional<DataChunk> taken = rows_with_columns(chunk, kept, {});
    if (!taken) return std::nullopt;
    out.push_back(std::move(*taken));
  }
  return out;
}

}  // namespace ruvo::processor::hop_detail
