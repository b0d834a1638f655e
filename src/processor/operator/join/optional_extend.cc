#include "processor/operator/join/optional_extend.h"

#include <arrow/array/concatenate.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

using storage::AdjacentEdge;

using extend_detail::dotted;

// The matches of one chunk, in input-row order then list order: the input
// row, edge and far node of each.
struct Matches {
  std::vector<uint64_t> rows;
  std::vector<uint64_t> edges;
  std::vector<int64_t> neighbours;

  void reserve(size_t n) {
    rows.reserve(n);
    edges.reserve(n);
    neighbours.reserve(n);
  }
  void add(uint64_t row, const AdjacentEdge& e) {
    rows.push_back(row);
    edges.push_back(e.edge);
    neighbours.push_back(static_cast<int64_t>(e.neighbour));
  }
  // Keeps the matches `keep` says yes to, in order.
  void keep_only(const std::vector<bool>& keep) {
    size_t to = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!keep[i]) continue;
      rows[to] = rows[i];
      edges[to] = edges[i];
      neighbours[to] = neighbours[i];
      ++to;
    }
    rows.resize(to);
    edges.resize(to);
    neighbours.resize(to);
    // Most failed: what they held is let go before the output is built.
    if (to < keep.size() / 2) {
      rows.shrink_to_fit();
      edges.shrink_to_fit();
      neighbours.shrink_to_fit();
    }
  }
};

// The output rows of one chunk over its matches: when some input row has
// no match it keeps one row of nulls, and each output row names its input
// row and its match (-1: none); otherwise the output rows are the matches.
struct Layout {
  const Matches* matches = nullptr;
  bool padded = false;
  std::vector<uint64_t> rows;
  std::vector<int64_t> slots;

  // The matches themselves.
  explicit Layout(const Matches& m) : matches(&m) {}
  Layout(const Matches& m, uint64_t input_rows) : matches(&m) {
    uint64_t matched_rows = 0;
    for (size_t i = 0; i < m.rows.size(); ++i) {
      matched_rows += (i == 0 || m.rows[i] != m.rows[i - 1]) ? 1 : 0;
    }
    padded = matched_rows != input_rows;
    if (!padded) return;
    const size_t n = m.rows.size() + (input_rows - matched_rows);
    rows.reserve(n);
    slots.reserve(n);
    size_t next = 0;
    for (uint64_t r = 0; r < input_rows; ++r) {
      if (next == m.rows.size() || m.rows[next] != r) {
        rows.push_back(r);
        slots.push_back(-1);
        continue;
      }
      for (; next < m.rows.size() && m.rows[next] == r; ++next) {
        rows.push_back(r);
        slots.push_back(static_cast<int64_t>(next));
      }
    }
  }

  const std::vector<uint64_t>& input_rows() const { return padded ? rows : matches->rows; }
  size_t size() const { return input_rows().size(); }
};

// Which columns a chunk is built with: none, every one, or those the
// references read.
struct Wanted {
  const ExpressionReferences* refs = nullptr;
  bool all = false;

  bool operator()(const std::string& name) const {
    return all || (refs != nullptr && needs_field(*refs, name));
  }
};

// The cells of a column gathered at the matches, spread over the output
// rows: a row of nulls takes a null.
Result<std::shared_ptr<arrow::Array>, ExecutionError> spread(std::shared_ptr<arrow::Array> matched,
                                                             const Layout& layout) {
  if (!layout.padded) return matched;
  auto null_cell = arrow::MakeArrayOfNull(matched->type(), 1);
  if (!null_cell.ok()) return make_unexpected(failure(null_cell.status().ToString()));
  auto joined = arrow::Concatenate({matched, *null_cell});
  if (!joined.ok()) return make_unexpected(failure(joined.status().ToString()));
  const auto null_at = static_cast<uint64_t>(matched->length());
  std::vector<uint64_t> at(layout.slots.size());
  for (size_t i = 0; i < at.size(); ++i) {
    at[i] = layout.slots[i] < 0 ? null_at : static_cast<uint64_t>(layout.slots[i]);
  }
  auto taken = take_rows(**joined, at);
  if (!taken.ok()) return make_unexpected(failure(taken.error()));
  return std::move(taken).value();
}

// An Int64 column of the output rows: the value of each row's match, null
// for a row of nulls.
template <typename T>
std::shared_ptr<arrow::Array> id_column(const Layout& layout, const std::vector<T>& values) {
  if (!layout.padded) {
    return extend_detail::int64_column(std::vector<int64_t>(values.begin(), values.end()));
  }
  std::vector<int64_t> out(layout.slots.size(), 0);
  std::vector<bool> valid(layout.slots.size(), true);
  for (size_t i = 0; i < out.size(); ++i) {
    if (layout.slots[i] < 0) {
      valid[i] = false;
    } else {
      out[i] = static_cast<int64_t>(values[static_cast<size_t>(layout.slots[i])]);
    }
  }
  return extend_detail::int64_column(std::move(out), &valid);
}

// Calls f(row, offset) for every row whose cell of the Int64 column holds a
// value.
template <typename F>
void for_each_offset(const DataChunk& chunk, size_t column, F&& f) {
  const std::shared_ptr<arrow::Array>& array = chunk.column(column);
  if (array == nullptr || array->type_id() != arrow::Type::INT64) return;
  const auto& ints = static_cast<const arrow::Int64Array&>(*array);
  const uint64_t n = std::min<uint64_t>(chunk.num_rows(), static_cast<uint64_t>(ints.length()));
  const int64_t* values = ints.raw_values();
  for (uint64_t r = 0; r < n; ++r) {
    if (ints.null_count() == 0 || ints.IsValid(static_cast<int64_t>(r))) f(r, values[r]);
  }
}

// A chunk as it is built: columns, their types and names.
struct Built {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;

  void add(std::shared_ptr<arrow::Array> column, PhysicalType type, std::string name) {
    columns.push_back(std::move(column));
    types.push_back(type);
    names.push_back(std::move(name));
  }
};

class OptionalExtendRun {
 public:
  OptionalExtendRun(const planner::LogicalOptionalExtend& op, OperatorContext& context,
                    std::optional<ExpressionReferences> refs)
      : op_(op),
        storage_(*context.storage),
        prefix_(op.rel_var.empty() ? op.rel_table_name : op.rel_var),
        unseen_(context.unseen_rows.get()),
        refs_(std::move(refs)),
        eval_(context.eval_context()),
        written_(context.execution_context.written_variables) {}

  ChunksResult run(std::vector<DataChunk> input) {
    if (input.empty()) return input;
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
    }
    if (binds_far_node()) {
      auto node = storage_.node_table_by_name(op_.dst_table_name);
      if (!node) return make_unexpected(node_missing());
      far_rows_ = (*node)->columns().empty() ? 0 : (*node)->num_rows();
      far_images_ = node_images(unseen_, **node);
    }
    std::vector<DataChunk> out;
    out.reserve(input.size());
    for (DataChunk& chunk : input) {
      if (chunk.num_rows() == 0) {
        out.push_back(std::move(chunk));
        continue;
      }
      RUVO_ASSIGN_OR_RETURN(DataChunk extended, extend_chunk(chunk));
      out.push_back(std::move(extended));
      chunk = DataChunk();
    }
    return out;
  }

 private:
  ExecutionError rel_missing() const {
    return failure("Rel table " + op_.rel_table_name + " not found");
  }
  ExecutionError node_missing() const {
    return failure("Node table " + op_.dst_table_name + " not found");
  }

  // The far node is named by the pattern for the first time: its columns
  // are gathered here.
  bool binds_far_node() const { return !op_.dst_table_name.empty() && !op_.dst_node_var.empty(); }

  Result<size_t, ExecutionError> node_column(const DataChunk& chunk, const std::string& var) const {
    if (std::optional<size_t> c = find_node_id_column(chunk, var)) return *c;
    return make_unexpected(
        failure("Node variable " + var +
                " not found in OptionalExtend input. Available fields: " + field_list_text(chunk)));
  }

  Result<DataChunk, ExecutionError> extend_chunk(const DataChunk& chunk) {
    RUVO_ASSIGN_OR_RETURN(const size_t src, node_column(chunk, op_.src_node_var));
    std::optional<size_t> dst;
    if (!op_.dst_node_var.empty() && !binds_far_node()) {
      RUVO_ASSIGN_OR_RETURN(dst, node_column(chunk, op_.dst_node_var));
    }
    auto rel = storage_.rel_table_by_name(op_.rel_table_name);
    if (!rel) return make_unexpected(rel_missing());
    const storage::RelTable& table = **rel;
    images_ = edge_images(unseen_, table);
    deleted_[0].clear();
    deleted_[1].clear();
    deleted_edge_lists(images_, table, &deleted_[0], &deleted_[1]);
    // Every match of every row, in row order: the lists' sizes first, so
    // that the matches are reserved once.
    size_t most = 0;
    for_each_offset(chunk, src, [&](uint64_t, int64_t node) {
      for (const bool fwd : {true, false}) {
        if (fwd ? !forward() : !backward()) continue;
        for (const storage::AdjacentList list : lists(table, fwd, node)) most += list.size();
      }
    });
    Matches matches;
    matches.reserve(most);
    for_each_offset(chunk, src, [&](uint64_t r, int64_t from) {
      const std::optional<int64_t> to = dst ? chunk.get_i64(*dst, r) : std::nullopt;
      if (!dst || to) add_edges(table, r, from, to, matches);
    });
    if (op_.condition && !matches.rows.empty()) {
      // The condition reads the matches' own columns; those that fail go.
      Built tested;
      const std::optional<ExpressionReferences>& tested_refs = op_.condition_reads;
      const Wanted read{tested_refs ? &*tested_refs : nullptr, !tested_refs};
      const auto reads_id = [&](const std::string& var) {
        return !tested_refs || tested_refs->vars.contains(var) ||
               tested_refs->fields.contains(var) || tested_refs->fields.contains(var + "._id");
      };
      RUVO_TRY(add_match_columns(table, Layout(matches), read, tested, reads_id));
      const DataChunk candidates =
          DataChunk(std::move(tested.columns), std::move(tested.types), matches.rows.size())
              .with_field_names(std::move(tested.names));
      RUVO_ASSIGN_OR_RETURN(
          const std::vector<bool> passed,
          evaluate_predicate_mask(*op_.condition, candidates, eval_ ? &*eval_ : nullptr));
      matches.keep_only(passed);
    }
    // The output rows: each row's matches, or one row of nulls.
    const Layout layout(matches, chunk.num_rows());

    Built out;
    std::vector<size_t> kept_inputs;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      std::string name = input_field_name(chunk, c);
      const bool named = c < chunk.field_names().size();
      // An input column no operator after this one reads is dropped.
      if (refs_ && !needs_field(*refs_, named ? std::string_view(name) : "")) continue;
      kept_inputs.push_back(c);
      out.types.push_back(chunk.column_types()[c]);
      out.names.push_back(std::move(name));
    }
    RUVO_ASSIGN_OR_RETURN(
        out.columns, extend_detail::take_input_columns(chunk, kept_inputs, layout.input_rows()));
    const Wanted wanted{refs_ ? &*refs_ : nullptr, !refs_};
    // The numbers of a variable nothing after this one reads or writes are
    // not built.
    const auto read_id = [&](const std::string& var) {
      if (!refs_ || written_.contains(var) || refs_->vars.contains(var) ||
          refs_->fields.contains(var)) {
        return true;
      }
      const std::string prefix = var + ".";
      return std::ranges::any_of(refs_->fields,
                                 [&](const std::string& f) { return f.starts_with(prefix); });
    };
    RUVO_TRY(add_match_columns(table, layout, wanted, out, read_id));
    const uint64_t count = layout.size();
    return DataChunk(std::move(out.columns), std::move(out.types), count)
        .with_field_names(std::move(out.names));
  }

  // The relationship's property columns and its edge number "{rel}._id",
  // and when the hop binds the far node, its property columns and row
  // number "{far}._id", of the layout's rows: the properties when wanted,
  // the numbers when `ids` says so of the variable.
  template <typename Ids>
  Result<void, ExecutionError> add_match_columns(const storage::RelTable& table,
                                                 const Layout& layout, const Wanted& wanted,
                                                 Built& out, const Ids& ids) const {
    const std::vector<uint64_t>& edges = layout.matches->edges;
    const std::vector<int64_t>& neighbours = layout.matches->neighbours;
    for (size_t j = 0; j < table.columns().size(); ++j) {
      std::string name = dotted(prefix_, table.columns()[j].name);
      if (!wanted(name)) continue;
      const PhysicalType type = scan_physical_type(table.columns()[j].logical_type);
      const storage::PropertyColumn* values =
          j < table.property_count() ? &table.property(j) : nullptr;
      std::optional<TypedArray> plain;
      if (values != nullptr && images_.empty()) {
        plain = extend_detail::plain_edge_column(*values, type, edges);
      }
      if (!plain) {
        Value held;
        RUVO_ASSIGN_OR_RETURN(plain,
                              extend_detail::values_column(edges.size(), type, [&](size_t i) {
                                const uint64_t e = edges[i];
                                if (const Value* image = edge_image_value(images_, e, j)) {
                                  return image;
                                }
                                if (values == nullptr || e >= values->size()) {
                                  return static_cast<const Value*>(nullptr);
                                }
                                held = (*values)[e];
                                return static_cast<const Value*>(&held);
                              }));
        RUVO_ASSIGN_OR_RETURN(plain, as_declared_maps(std::move(*plain), table.columns()[j]));
      }
      RUVO_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column,
                            spread(std::move(plain->array), layout));
      out.add(std::move(column), type, std::move(name));
    }
    if (ids(prefix_))
      out.add(id_column(layout, edges), PhysicalType::Int64, dotted(prefix_, "_id"));
    if (!binds_far_node()) return {};
    auto node = storage_.node_table_by_name(op_.dst_table_name);
    if (!node) return make_unexpected(node_missing());
    const storage::NodeTable& far = **node;
    for (size_t j = 0; j < far.columns().size(); ++j) {
      std::string name = dotted(op_.dst_node_var, far.columns()[j].name);
      if (!wanted(name)) continue;
      const PhysicalType type = scan_physical_type(far.columns()[j].logical_type);
      std::optional<TypedArray> plain = plain_node_column(far, j, neighbours, &far_images_);
      if (!plain) {
        RUVO_ASSIGN_OR_RETURN(
            plain, extend_detail::values_column(neighbours.size(), type, [&](size_t i) {
              return node_value_as_read(far, static_cast<uint64_t>(neighbours[i]), j, &far_images_);
            }));
        RUVO_ASSIGN_OR_RETURN(plain, as_declared_maps(std::move(*plain), far.columns()[j]));
      }
      RUVO_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column,
                            spread(std::move(plain->array), layout));
      out.add(std::move(column), type, std::move(name));
    }
    if (ids(op_.dst_node_var)) {
      out.add(id_column(layout, neighbours), PhysicalType::Int64, dotted(op_.dst_node_var, "_id"));
    }
    return {};
  }

  // The table's list of the node, then the one of its edges deleted unseen.
  std::array<storage::AdjacentList, 2> lists(const storage::RelTable& table, bool fwd,
                                             int64_t node) const {
    const auto n = static_cast<uint64_t>(node);
    return {(fwd ? table.forward() : table.backward()).of(n),
            storage::adjacent_edges(deleted_[fwd ? 0 : 1], n)};
  }

  bool seen(const storage::RelTable& table, const AdjacentEdge& e) const {
    return unseen_ == nullptr || !unseen_->hides(table.table_id(), e.edge);
  }

  bool forward() const { return op_.direction != parser::Direction::RightToLeft; }
  bool backward() const { return op_.direction != parser::Direction::LeftToRight; }

  // Every edge of the node in the requested direction, as a MATCH of the
  // same hop finds them: the forward lists, then the backward ones (a
  // self-loop is in both). With `to`, only those that reach that node; when
  // the hop binds the far node, only those that reach a row of its table.
  void add_edges(const storage::RelTable& table, uint64_t row, int64_t node,
                 std::optional<int64_t> to, Matches& matches) const {
    for (const bool fwd : {true, false}) {
      if (fwd ? !forward() : !backward()) continue;
      for (const storage::AdjacentList list : lists(table, fwd, node)) {
        for (const AdjacentEdge& e : list) {
          if (to && e.neighbour != static_cast<uint64_t>(*to)) continue;
          if (binds_far_node() && e.neighbour >= far_rows_) continue;
          if (seen(table, e)) matches.add(row, e);
        }
      }
    }
  }

  const planner::LogicalOptionalExtend& op_;
  storage::StorageManager& storage_;
  std::string prefix_;
  const UnseenRows* unseen_;
  // What the operators after this one read, when the optimizer knows it.
  std::optional<ExpressionReferences> refs_;
  std::optional<EvalContext> eval_;
  // The variables a write of the statement names.
  const std::set<std::string, std::less<>>& written_;
  // Before-images of the edges other running transactions changed, and the
  // lists of those they deleted (by source, by destination), of the chunk
  // being extended.
  UnseenRows::RowImages images_;
  std::array<storage::AdjacencyMap, 2> deleted_;
  // The far node's table, when the hop binds it: its row count and the
  // before-images of its rows.
  uint64_t far_rows_ = 0;
  UnseenRows::RowImages far_images_;
};

}  // namespace

ChunksResult run_optional_extend(const OperatorRun& run, std::vector<DataChunk> input) {
  OperatorContext& context = run.context;
  if (!context.storage) {
    return make_unexpected(failure("No table catalog available for OptionalExtend"));
  }
  const auto& op = run.op.as<planner::LogicalOptionalExtend>();
  std::optional<ExpressionReferences> refs = std::exchange(context.prune_references, std::nullopt);
  if (!op.children.empty()) {
    RUVO_ASSIGN_OR_RETURN(input, run_inner_plan(context.execution_context, op.children, false));
    // Operators that found no row may give no chunk; what follows (an
    // UNWIND) would take that for the start of the statement.
    if (input.empty()) input.push_back(empty_chunk());
  }
  return OptionalExtendRun(op, context, std::move(refs)).run(std::move(input));
}

}  // namespace ruvo::processor
