#include "processor/operator/join/extend.h"

#include <arrow/util/bit_util.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/allocation.h"
#include "base/debug_string.h"
#include "base/thread_cache.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/prefix_lists.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

using storage::AdjacentEdge;
using storage::TableColumn;

constexpr uint64_t kDefaultMaxExtendRows = 5000000;

using extend_detail::dotted;

// A property column an Extend emits: its position in the table, output
// name and type.
struct PropertyColumn {
  size_t index;
  std::string name;
  PhysicalType type;
};

// Which of its columns an Extend emits: every one without references; with
// them, those the operators after it read (needs_field), or, when the next
// operator is an Aggregate (which replaces the columns), exactly the fields
// and variables it reads: an offset or `id` column it does not name is not
// built.
class EmittedColumns {
 public:
  EmittedColumns(const std::optional<ExpressionReferences>& refs, bool exact)
      : refs_(refs ? &*refs : nullptr), exact_(exact) {}

  bool operator()(std::string_view name) const {
    if (refs_ == nullptr) return true;
    if (!exact_) return needs_field(*refs_, name);
    const std::string key(name);
    if (refs_->fields.contains(key) || refs_->vars.contains(key)) return true;
    const size_t dot = name.find('.');
    return dot != std::string_view::npos && refs_->vars.contains(std::string(name.substr(0, dot)));
  }

 private:
  const ExpressionReferences* refs_;
  bool exact_;
};

// A column a fused filter reads: one of the input's (found by name in each
// chunk), or an emitted relationship or destination column (by its place
// among them).
struct FilterRead {
  enum class Side : uint8_t { Input, Rel, Dst };
  Side side;
  size_t index;
  std::string name;
};

std::vector<PropertyColumn> emitted_properties(const std::vector<TableColumn>& defs,
                                               std::string_view prefix,
                                               const EmittedColumns& emitted) {
  std::vector<PropertyColumn> out;
  for (size_t j = 0; j < defs.size(); ++j) {
    std::string name = dotted(prefix, defs[j].name);
    if (!emitted(name)) continue;
    out.push_back({j, std::move(name), scan_physical_type(defs[j].logical_type)});
  }
  return out;
}

// The matches of one chunk, in input-row order then list order.
struct Matches {
  std::vector<uint64_t> rows;
  std::vector<int64_t> neighbours;
  std::vector<uint64_t> edges;  // filled only when relationship columns are emitted
};

// Match lists kept between the runs of one thread, so that an Extend run
// part by part fills the same room at each part instead of fresh pages: one
// set per thread, of at most kMostSpareMatches entries a list.
constexpr size_t kMostSpareMatches = size_t{1} << 18;

struct SpareMatches {
  std::optional<Matches> kept;
};

ThreadCache<SpareMatches>& spare_matches() {
  static ThreadCache<SpareMatches> cache;
  return cache;
}

Matches take_spare_matches() {
  SpareMatches* spare = spare_matches().try_get();
  if (spare == nullptr || !spare->kept) return {};
  Matches out = std::move(*spare->kept);
  spare->kept.reset();
  return out;
}

void keep_spare_matches(Matches& m) {
  if (m.rows.capacity() > kMostSpareMatches || m.neighbours.capacity() > kMostSpareMatches ||
      m.edges.capacity() > kMostSpareMatches) {
    return;
  }
  SpareMatches* spare = spare_matches().try_get();
  if (spare == nullptr || spare->kept) return;
  m.rows.clear();
  m.neighbours.clear();
  m.edges.clear();
  spare->kept = std::move(m);
}

// The output of one input chunk while it is built: the columns so far, and
// the matches the later columns are gathered for.
struct PendingChunk {
  Matches matches;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  // The columns the fused filter read (one per FilterRead), at the rows
  // that passed it; empty when the filter did not run on the matches.
  std::vector<std::shared_ptr<arrow::Array>> filtered;
  uint64_t rows = 0;
  bool empty = true;
};

// The adjacency lists of one direction by node offset: the table's, or
// the few a reader lists itself. A run that looks up at least as many rows
// as the table has node offsets may count the kept entries of every list
// once. Valid while the relationship table's guard is held.
class AdjacencyLookup {
 public:
  AdjacencyLookup(const storage::Adjacency& lists, uint64_t lookups)
      : lists_(&lists), every_node_(lookups >= lists.node_bound()) {}
  // An empty map is no list at all, looked up for nothing.
  explicit AdjacencyLookup(const storage::AdjacencyMap& map) : map_(map.empty() ? nullptr : &map) {}
  AdjacencyLookup() = default;

  storage::AdjacentList at(uint64_t node) const {
    if (lists_ != nullptr) return lists_->of(node);
    if (map_ != nullptr) return storage::adjacent_edges(*map_, node);
    return {};
  }

  // Counts the entries of each list that `keep` accepts, so that kept()
  // reads one number instead of a list.
  template <typename Keep>
  void count_kept(const Keep& keep) {
    if (!every_node_) return;
    kept_.assign(lists_->node_bound(), 0);
    lists_->for_each([&](uint64_t node, storage::Adjacency::List list) {
      kept_[node] = static_cast<uint64_t>(std::ranges::count_if(list, keep));
    });
  }

  // The entries of a node's list that `keep` accepts (the same predicate
  // as count_kept's, when that ran).
  template <typename Keep>
  uint64_t kept(uint64_t node, const Keep& keep) const {
    if (!kept_.empty()) return node < kept_.size() ? kept_[node] : 0;
    return static_cast<uint64_t>(std::ranges::count_if(at(node), keep));
  }

 private:
  const storage::Adjacency* lists_ = nullptr;
  const storage::AdjacencyMap* map_ = nullptr;
  bool every_node_ = false;
  std::vector<uint64_t> kept_;
};

// Adds the "{var}.{key}" fields the expression reads to `out`; false when
// it names a variable by itself (or a property of anything but a
// variable).
bool property_reads(const parser::Expression& e, std::vector<std::string>& out) {
  if (e.kind() == parser::ExpressionKind::Variable) return false;
  if (const auto* access = e.get_if<parser::expr::PropertyAccess>()) {
    const auto* object = access->object->get_if<parser::expr::Variable>();
    if (object == nullptr) return false;
    out.push_back(dotted(object->name, access->key));
    return true;
  }
  bool ok = true;
  parser::visit_children(
      e, [&](const parser::Expression& child) { ok = ok && property_reads(child, out); });
  return ok;
}

// Calls f(row, offset) for every row of the bound column holding an Int64
// offset (rows past the column's length or Null are skipped).
template <typename F>
void for_each_bound(const DataChunk& chunk, size_t bound, F&& f) {
  const std::shared_ptr<arrow::Array>& column = chunk.column(bound);
  if (column == nullptr || column->type_id() != arrow::Type::INT64) return;
  const auto& ints = static_cast<const arrow::Int64Array&>(*column);
  const uint64_t n = std::min<uint64_t>(chunk.num_rows(), static_cast<uint64_t>(ints.length()));
  const int64_t* values = ints.raw_values();
  if (ints.null_count() == 0) {
    for (uint64_t r = 0; r < n; ++r) f(r, static_cast<uint64_t>(values[r]));
    return;
  }
  for (uint64_t r = 0; r < n; ++r) {
    if (ints.IsValid(static_cast<int64_t>(r))) f(r, static_cast<uint64_t>(values[r]));
  }
}

class ExtendRun {
 public:
  ExtendRun(const planner::LogicalExtend& op, storage::StorageManager& storage,
            std::optional<ExpressionReferences> refs, bool rows_only, bool feeds_aggregate,
            const parser::Expression* filter)
      : op_(op),
        storage_(storage),
        refs_(std::move(refs)),
        emitted_(refs_, feeds_aggregate),
        rows_only_(rows_only),
        filter_(rows_only ? nullptr : filter),
        dst_table_(op.dst_table_name) {}

  ChunksResult run(OperatorContext& context, std::vector<DataChunk> input) {
    if (std::ranges::all_of(input, [&](const DataChunk& c) { return !matched(c); })) return input;
    if (op_.fts_query) RUVO_TRY(run_fts_restriction(context));
    std::optional<uint64_t> far_table_id;
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
      rel_columns_ = emitted_properties(
          (*rel)->columns(), op_.rel_var.empty() ? op_.rel_table_name : op_.rel_var, emitted_);
      // A named relationship carries its edge ids when the operators after
      // the Extend use the variable itself (DELETE r, SET r.x, r = s) or
      // may (what they read is not known), or when a write of the statement
      // names it from outside the Extend's own plan (a relationship bound by
      // OPTIONAL MATCH): they say which edge each row matched.
      emit_edge_ids_ = !op_.rel_var.empty() &&
                       (!refs_ || refs_->vars.contains(op_.rel_var) ||
                        refs_->fields.contains(dotted(op_.rel_var, "_id")) ||
                        context.execution_context.written_variables.contains(op_.rel_var));
      // A pattern whose far node has no label reaches the table at the
      // relationship's far end.
      if (dst_table_.empty()) {
        far_table_id = op_.direction == parser::Direction::RightToLeft ? (*rel)->src_table_id()
                                                                       : (*rel)->dst_table_id();
      }
    }
    if (far_table_id) {
      if (auto far = storage_.node_tables().get(*far_table_id)) dst_table_ = (*far)->name();
    }
    {
      auto node = storage_.node_table_by_name(dst_table_);
      if (!node) return make_unexpected(node_missing());
      dst_rows_ = (*node)->columns().empty() ? 0 : (*node)->num_rows();
      dst_columns_ = emitted_properties((*node)->columns(), op_.dst_node_var, emitted_);
      emit_dst_ids_ = emitted_(dotted(op_.dst_node_var, "_id"));
      choose_filter_columns();
      dst_images_ = node_images(context.unseen_rows.get(), **node);
    }
    // Every chunk is matched under one hold of the relationship table, then
    // gathered from the destination table under one hold of it.
    std::vector<PendingChunk> pending(input.size());
    if (!rows_only_ && !pending.empty()) pending.front().matches = take_spare_matches();
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
      uint64_t lookups = 0;
      for (const DataChunk& chunk : input) lookups += chunk.num_rows();
      const bool unseen = context.unseen_rows && context.unseen_rows->hides_any((*rel)->table_id());
      // A run cut by LIMIT may walk the table's first edges alone.
      PrefixLists* prefix = unseen ? nullptr : context.execution_context.prefix_lists.get();
      if (prefix != nullptr && !prefix->walks_first(op_)) prefix = nullptr;
      const auto lists = [&](bool forward) -> const storage::Adjacency& {
        const storage::Adjacency* first = prefix ? prefix->lists(**rel, forward) : nullptr;
        if (first != nullptr) return *first;
        return forward ? (*rel)->forward() : (*rel)->backward();
      };
      if (op_.direction != parser::Direction::RightToLeft) {
        forward_ = AdjacencyLookup(lists(true), lookups);
      }
      if (op_.direction != parser::Direction::LeftToRight) {
        backward_ = AdjacencyLookup(lists(false), lookups);
      }
      if (unseen) {
        unseen_ = context.unseen_rows.get();
        rel_table_id_ = (*rel)->table_id();
      }
      rel_images_ = edge_images(context.unseen_rows.get(), **rel);
      restore_deleted_edges(**rel);
      if (rows_only_) {
        const auto keep = [this](const AdjacentEdge& e) { return keeps(e); };
        forward_.count_kept(keep);
        backward_.count_kept(keep);
      }
      // A chunk whose rows find no match still gives a chunk of no rows
      // with every column named: what follows (the optional side of an
      // OptionalMatch) reads the names.
      for (size_t i = 0; i < input.size(); ++i) {
        RUVO_TRY(match_chunk(input[i], pending[i]));
        if (filter_ != nullptr) {
          RUVO_TRY(gather_filter_edges(**rel, pending[i]));
          continue;
        }
        RUVO_TRY(build_near_columns(**rel, input[i], pending[i]));
        input[i] = DataChunk();
      }
    }
    // A filter on the row's own columns runs on the matches before anything
    // else is built: the other columns are built for the rows that pass it
    // alone.
    if (filter_ != nullptr) {
      const std::optional<EvalContext> eval = context.eval_context();
      {
        auto node = storage_.node_table_by_name(dst_table_);
        if (!node) return make_unexpected(node_missing());
        for (size_t i = 0; i < input.size(); ++i) {
          if (pending[i].empty) continue;
          RUVO_TRY(filter_matches(**node, input[i], pending[i], eval ? &*eval : nullptr));
        }
      }
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
      for (size_t i = 0; i < input.size(); ++i) {
        RUVO_TRY(build_near_columns(**rel, input[i], pending[i]));
        input[i] = DataChunk();
      }
    }
    if (!dst_columns_.empty() && !rows_only_) {
      auto node = storage_.node_table_by_name(dst_table_);
      if (!node) return make_unexpected(node_missing());
      for (PendingChunk& p : pending) {
        if (!p.empty) RUVO_TRY(add_destination_columns(**node, p));
      }
    }
    // Without any match the chunk of no rows that names the columns is
    // the whole answer.
    const bool named_only = !rows_only_ && std::ranges::all_of(pending, [](const PendingChunk& p) {
      return p.empty || p.rows == 0;
    }) && std::ranges::any_of(pending, [](const PendingChunk& p) { return !p.empty; });
    std::vector<DataChunk> out;
    out.reserve(pending.size());
    for (PendingChunk& p : pending) {
      if (p.empty && named_only) continue;
      if (p.empty) {
        out.push_back(empty_chunk());
      } else if (rows_only_) {
        out.push_back(DataChunk({}, {}, p.rows));
      } else {
        if (emit_dst_ids_) {
          p.columns.push_back(extend_detail::int64_column(std::move(p.matches.neighbours)));
          p.types.push_back(PhysicalType::Int64);
          p.names.push_back(dotted(op_.dst_node_var, "_id"));
        }
        out.push_back(DataChunk(std::move(p.columns), std::move(p.types), p.rows)
                          .with_field_names(std::move(p.names)));
      }
      keep_spare_matches(p.matches);
      p = PendingChunk();
    }
    return out;
  }

 private:
  ExecutionError rel_missing() const {
    return failure("Rel table " + op_.rel_table_name + " not found");
  }
  ExecutionError node_missing() const { return failure("Node table " + dst_table_ + " not found"); }

  // The node offsets the full-text search selects: the first column of its
  // first result chunk.
  Result<void, ExecutionError> run_fts_restriction(OperatorContext& context) {
    const std::vector<planner::LogicalOperator> plan = {planner::LogicalOperator(*op_.fts_query)};
    RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> hits,
                          run_inner_plan(context.execution_context, plan, false));
    selected_.emplace();
    if (hits.empty()) return {};
    const DataChunk& first = hits.front();
    for (uint64_t r = 0; r < first.num_rows(); ++r) {
      if (std::optional<int64_t> id = first.get_i64(0, r)) selected_->insert(*id);
    }
    return {};
  }

  // Whether a chunk is matched: one with rows, or one without rows that
  // names the bound node when the traversal names its columns regardless.
  bool matched(const DataChunk& chunk) const {
    if (chunk.num_rows() != 0) return true;
    return op_.names_without_rows && !rows_only_ && chunk.num_columns() > 0 &&
           find_node_id_column(chunk, op_.bound_node_var).has_value();
  }

  bool keeps(const AdjacentEdge& e) const {
    const auto neighbour = static_cast<int64_t>(e.neighbour);
    return e.neighbour < dst_rows_ && (!selected_ || selected_->contains(neighbour)) &&
           (unseen_ == nullptr || !unseen_->hides(rel_table_id_, e.edge));
  }

  // What the fused filter reads: emitted destination or relationship
  // columns, else input columns. The filter is not fused when it names a
  // variable by itself, or reads nothing.
  void choose_filter_columns() {
    if (filter_ == nullptr) return;
    std::vector<std::string> reads;
    if (!property_reads(*filter_, reads) || reads.empty()) {
      filter_ = nullptr;
      return;
    }
    std::ranges::sort(reads);
    reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
    for (std::string& field : reads) {
      const auto named = [&](const std::vector<PropertyColumn>& columns) {
        return static_cast<size_t>(std::ranges::find(columns, field, &PropertyColumn::name) -
                                   columns.begin());
      };
      if (const size_t k = named(dst_columns_); k < dst_columns_.size()) {
        filter_reads_.push_back({FilterRead::Side::Dst, k, std::move(field)});
      } else if (const size_t r = named(rel_columns_); r < rel_columns_.size()) {
        filter_reads_.push_back({FilterRead::Side::Rel, r, std::move(field)});
      } else {
        filter_reads_.push_back({FilterRead::Side::Input, 0, std::move(field)});
      }
    }
  }

  // The place among the fused filter's reads of an emitted column.
  std::optional<size_t> filter_slot(FilterRead::Side side, size_t index) const {
    for (size_t f = 0; f < filter_reads_.size(); ++f) {
      if (filter_reads_[f].side == side && filter_reads_[f].index == index) return f;
    }
    return std::nullopt;
  }

  // The relationship columns the fused filter reads, at every match.
  Result<void, ExecutionError> gather_filter_edges(const storage::RelTable& rel,
                                                   PendingChunk& p) const {
    if (p.empty) return {};
    p.filtered.assign(filter_reads_.size(), nullptr);
    for (size_t f = 0; f < filter_reads_.size(); ++f) {
      if (filter_reads_[f].side != FilterRead::Side::Rel) continue;
      RUVO_ASSIGN_OR_RETURN(
          TypedArray column,
          gather_edges(rel, rel_columns_[filter_reads_[f].index], p.matches.edges));
      p.filtered[f] = std::move(column.array);
    }
    return {};
  }

  // Runs the fused filter over a chunk's matches and keeps those it passes,
  // with the columns it read at them. A chunk that lacks an input column the
  // filter reads is left as it is (the Filter after the Extend reads it).
  Result<void, ExecutionError> filter_matches(const storage::NodeTable& table,
                                              const DataChunk& chunk, PendingChunk& p,
                                              const EvalContext* eval) const {
    std::vector<std::shared_ptr<arrow::Array>>& columns = p.filtered;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t f = 0; f < filter_reads_.size(); ++f) {
      const FilterRead& read = filter_reads_[f];
      if (read.side == FilterRead::Side::Dst) {
        const PropertyColumn& column = dst_columns_[read.index];
        RUVO_ASSIGN_OR_RETURN(TypedArray gathered,
                              gather_destination(table, column, p.matches.neighbours));
        columns[f] = std::move(gathered.array);
        types.push_back(column.type);
      } else if (read.side == FilterRead::Side::Rel) {
        types.push_back(rel_columns_[read.index].type);
      } else {
        const auto at = std::ranges::find(chunk.field_names(), read.name);
        if (at == chunk.field_names().end()) {
          columns.clear();
          return {};
        }
        const auto c = static_cast<size_t>(at - chunk.field_names().begin());
        if (c >= chunk.num_columns()) {
          columns.clear();
          return {};
        }
        RUVO_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> taken,
                              extend_detail::take_input_columns(chunk, {c}, p.matches.rows));
        columns[f] = std::move(taken.front());
        types.push_back(chunk.column_types()[c]);
      }
      names.push_back(read.name);
    }
    const DataChunk read =
        DataChunk(columns, std::move(types), p.rows).with_field_names(std::move(names));
    RUVO_ASSIGN_OR_RETURN(std::vector<bool> mask, evaluate_predicate_mask(*filter_, read, eval));
    std::vector<uint64_t> kept;
    kept.reserve(p.rows);
    for (uint64_t r = 0; r < p.rows && r < mask.size(); ++r) {
      if (mask[r]) kept.push_back(r);
    }
    if (kept.size() == p.rows) return {};
    Matches& m = p.matches;
    const auto keep_only = [&](auto& values) {
      if (values.empty()) return;
      for (size_t i = 0; i < kept.size(); ++i) values[i] = values[kept[i]];
      values.resize(kept.size());
    };
    keep_only(m.rows);
    keep_only(m.neighbours);
    keep_only(m.edges);
    for (std::shared_ptr<arrow::Array>& column : columns) {
      auto taken = take_rows(*column, kept);
      if (!taken.ok()) return make_unexpected(failure(taken.error()));
      column = std::move(taken).value();
    }
    p.rows = kept.size();
    return {};
  }

  // Matches one chunk (or, when only the row count is read, counts its
  // matches); a chunk without matches keeps its columns with no rows.
  Result<void, ExecutionError> match_chunk(const DataChunk& chunk, PendingChunk& out) const {
    if (!matched(chunk)) return {};
    const std::optional<size_t> bound = find_node_id_column(chunk, op_.bound_node_var);
    if (!bound) {
      return make_unexpected(
          failure("Bound node variable " + op_.bound_node_var +
                  " not found in Extend input. Available fields: " + field_list_text(chunk)));
    }
    if (rows_only_) {
      out.rows = count_matches(chunk, *bound);
      out.empty = out.rows == 0;
      return {};
    }
    Matches& matches = out.matches;
    collect_matches(chunk, *bound, matches);
    if (!refs_ && matches.rows.size() > max_extend_rows()) {
      const std::string count = std::to_string(matches.rows.size());
      return make_unexpected(failure("Extend `" + op_.rel_table_name + "` would produce " + count +
                                     " rows (" + count + " edges from " +
                                     std::to_string(chunk.num_rows()) + " bound rows) above the " +
                                     std::to_string(max_extend_rows()) +
                                     " safety cap; add a projection/filter/limit or raise "
                                     "RUVO_MAX_EXTEND_ROWS"));
    }
    out.empty = false;
    out.rows = matches.rows.size();
    return {};
  }

  // Builds a matched chunk's input and relationship columns.
  Result<void, ExecutionError> build_near_columns(const storage::RelTable& rel,
                                                  const DataChunk& chunk, PendingChunk& out) const {
    if (out.empty || rows_only_) return {};
    const Matches& matches = out.matches;
    // Input columns first, then the relationship's.
    std::vector<size_t> kept_inputs;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      const std::string name = input_field_name(chunk, c);
      const bool named = c < chunk.field_names().size();
      if (!emitted_(named ? std::string_view(name) : "")) continue;
      kept_inputs.push_back(c);
      out.types.push_back(chunk.column_types()[c]);
      out.names.push_back(name);
    }
    RUVO_ASSIGN_OR_RETURN(out.columns,
                          extend_detail::take_input_columns(chunk, kept_inputs, matches.rows));
    for (size_t k = 0; k < rel_columns_.size(); ++k) {
      const PropertyColumn& p = rel_columns_[k];
      const std::optional<size_t> slot = filter_slot(FilterRead::Side::Rel, k);
      if (slot && !out.filtered.empty()) {
        out.columns.push_back(out.filtered[*slot]);
      } else {
        RUVO_ASSIGN_OR_RETURN(TypedArray column, gather_edges(rel, p, matches.edges));
        out.columns.push_back(std::move(column.array));
      }
      out.types.push_back(p.type);
      out.names.push_back(p.name);
    }
    if (emit_edge_ids_) {
      std::vector<int64_t> edges(matches.edges.begin(), matches.edges.end());
      out.columns.push_back(extend_detail::int64_column(std::move(edges)));
      out.types.push_back(PhysicalType::Int64);
      out.names.push_back(dotted(op_.rel_var, "_id"));
    }
    return {};
  }

  // A relationship column at the edges: straight from the stored words
  // when they are plain, else value by value as read.
  ArrayResult gather_edges(const storage::RelTable& rel, const PropertyColumn& p,
                           std::span<const uint64_t> edges) const {
    const storage::PropertyColumn* values =
        p.index < rel.property_count() ? &rel.property(p.index) : nullptr;
    if (values != nullptr && rel_images_.empty()) {
      if (std::optional<TypedArray> plain =
              extend_detail::plain_edge_column(*values, p.type, edges)) {
        return std::move(*plain);
      }
    }
    Value held;
    RUVO_ASSIGN_OR_RETURN(
        TypedArray column,
        extend_detail::values_column(edges.size(), p.type, [&](size_t i) -> const Value* {
          const uint64_t e = edges[i];
          if (const Value* image = edge_image_value(rel_images_, e, p.index)) return image;
          if (values == nullptr || e >= values->size()) return nullptr;
          held = (*values)[e];
          return &held;
        }));
    if (p.index >= rel.columns().size()) return column;
    return as_declared_maps(std::move(column), rel.columns()[p.index]);
  }

  // A destination column at the neighbours: straight from the stored
  // numbers when they are plain, else value by value as read.
  ArrayResult gather_destination(const storage::NodeTable& table, const PropertyColumn& p,
                                 std::span<const int64_t> neighbours) const {
    if (std::optional<TypedArray> plain =
            plain_node_column(table, p.index, neighbours, &dst_images_)) {
      return std::move(*plain);
    }
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          extend_detail::values_column(neighbours.size(), p.type, [&](size_t i) {
                            return node_value_as_read(table, static_cast<uint64_t>(neighbours[i]),
                                                      p.index, &dst_images_);
                          }));
    if (p.index >= table.columns().size()) return column;
    return as_declared_maps(std::move(column), table.columns()[p.index]);
  }

  Result<void, ExecutionError> add_destination_columns(const storage::NodeTable& table,
                                                       PendingChunk& out) const {
    for (size_t k = 0; k < dst_columns_.size(); ++k) {
      const PropertyColumn& p = dst_columns_[k];
      const std::optional<size_t> slot = filter_slot(FilterRead::Side::Dst, k);
      if (slot && !out.filtered.empty()) {
        out.columns.push_back(out.filtered[*slot]);
      } else {
        RUVO_ASSIGN_OR_RETURN(TypedArray column,
                              gather_destination(table, p, out.matches.neighbours));
        out.columns.push_back(std::move(column.array));
      }
      out.types.push_back(p.type);
      out.names.push_back(p.name);
    }
    return {};
  }

  // The lists a bound node's matches come from, in match order.
  std::array<storage::AdjacentList, 4> lists_of(uint64_t node) const {
    return {forward_.at(node), backward_.at(node), deleted_forward_.at(node),
            deleted_backward_.at(node)};
  }

  // The edges other running transactions deleted are read as they were:
  // they are listed again, from their before-images, in the directions the
  // Extend walks.
  void restore_deleted_edges(const storage::RelTable& rel) {
    deleted_edge_lists(
        rel_images_, rel,
        op_.direction != parser::Direction::RightToLeft ? &deleted_forward_map_ : nullptr,
        op_.direction != parser::Direction::LeftToRight ? &deleted_backward_map_ : nullptr);
    deleted_forward_ = AdjacencyLookup(deleted_forward_map_);
    deleted_backward_ = AdjacencyLookup(deleted_backward_map_);
  }

  // The number of matches of a chunk.
  uint64_t count_matches(const DataChunk& chunk, size_t bound) const {
    const auto keep = [this](const AdjacentEdge& e) { return keeps(e); };
    uint64_t count = 0;
    for_each_bound(chunk, bound, [&](uint64_t, uint64_t node) {
      count += forward_.kept(node, keep) + backward_.kept(node, keep) +
               deleted_forward_.kept(node, keep) + deleted_backward_.kept(node, keep);
    });
    return count;
  }

  void collect_matches(const DataChunk& chunk, size_t bound, Matches& out) const {
    // The size of every row's lists first, so that the matches are reserved
    // once.
    size_t most = 0;
    for_each_bound(chunk, bound, [&](uint64_t, uint64_t node) {
      for (const storage::AdjacentList entries : lists_of(node)) most += entries.size();
    });
    const bool with_edges = !rel_columns_.empty() || emit_edge_ids_;
    out.rows.reserve(most);
    out.neighbours.reserve(most);
    if (with_edges) out.edges.reserve(most);
    for_each_bound(chunk, bound, [&](uint64_t row, uint64_t node) {
      for (const storage::AdjacentList entries : lists_of(node)) {
        for (const AdjacentEdge& entry : entries) {
          if (!keeps(entry)) continue;
          const auto neighbour = static_cast<int64_t>(entry.neighbour);
          out.rows.push_back(row);
          out.neighbours.push_back(neighbour);
          if (with_edges) out.edges.push_back(entry.edge);
        }
      }
    });
  }

  const planner::LogicalExtend& op_;
  storage::StorageManager& storage_;
  std::optional<ExpressionReferences> refs_;
  EmittedColumns emitted_;
  // The destination's row offsets are emitted.
  bool emit_dst_ids_ = true;
  // Only the row count of each output chunk is read: chunks without
  // columns carry it.
  bool rows_only_;
  // The predicate of the Filter after the Extend, run on the matches (see
  // choose_filter_columns); the Filter still runs after, and keeps every
  // row.
  const parser::Expression* filter_;
  std::vector<FilterRead> filter_reads_;
  // The destination table's name.
  std::string dst_table_;
  std::optional<std::unordered_set<int64_t>> selected_;
  // Edges of the table the statement does not see; null: it sees all.
  const UnseenRows* unseen_ = nullptr;
  uint64_t rel_table_id_ = 0;
  std::vector<PropertyColumn> rel_columns_;
  bool emit_edge_ids_ = false;
  std::vector<PropertyColumn> dst_columns_;
  // Before-images of rows and edges other running transactions changed.
  UnseenRows::RowImages dst_images_;
  UnseenRows::RowImages rel_images_;
  storage::AdjacencyMap deleted_forward_map_;
  storage::AdjacencyMap deleted_backward_map_;
  AdjacencyLookup deleted_forward_;
  AdjacencyLookup deleted_backward_;
  uint64_t dst_rows_ = 0;
  AdjacencyLookup forward_;
  AdjacencyLookup backward_;
};

}  // namespace

bool needs_field(const ExpressionReferences& refs, std::string_view name) {
  const std::string key(name);
  if (refs.fields.contains(key)) return true;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return refs.vars.contains(key) || name == "_id";
  const std::string_view rest = name.substr(dot + 1);
  return refs.vars.contains(std::string(name.substr(0, dot))) || rest == "id" || rest == "_id";
}

uint64_t max_extend_rows() {
  static const uint64_t cap =
      parse_row_cap(std::getenv("RUVO_MAX_EXTEND_ROWS"), kDefaultMaxExtendRows);
  return cap;
}

std::optional<size_t> find_node_id_column(const DataChunk& chunk, std::string_view var) {
  const std::vector<std::string>& fields = chunk.field_names();
  for (const std::string& wanted : {dotted(var, "_id"), std::string(var), dotted(var, "id")}) {
    auto it = std::ranges::find(fields, wanted);
    if (it != fields.end()) return static_cast<size_t>(it - fields.begin());
  }
  return std::nullopt;
}

std::string field_list_text(const DataChunk& chunk) {
  std::string out = "[";
  for (size_t i = 0; i < chunk.field_names().size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_quoted(out, chunk.field_names()[i]);
  }
  out += ']';
  return out;
}

std::string input_field_name(const DataChunk& chunk, size_t column) {
  if (column < chunk.field_names().size()) return chunk.field_names()[column];
  return "field_" + std::to_string(column);
}

namespace extend_detail {

std::shared_ptr<arrow::Array> int64_column(std::vector<int64_t> values,
                                           const std::vector<bool>* valid) {
  const auto n = static_cast<int64_t>(values.size());
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (valid != nullptr && std::ranges::find(*valid, false) != valid->end()) {
    bitmap = allocated(arrow::AllocateBitmap(n));
    uint8_t* bits = bitmap->mutable_data();
    for (int64_t i = 0; i < n; ++i) {
      arrow::bit_util::SetBitTo(bits, i, (*valid)[static_cast<size_t>(i)]);
      nulls += (*valid)[static_cast<size_t>(i)] ? 0 : 1;
    }
  }
  return std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(values)),
                                             std::move(bitmap), nulls);
}

namespace {

// The words of the edges as an array of T, each word read by `cell`; a
// missing value (or an edge past the column) is Null.
template <typename ArrowType, typename Cell>
std::shared_ptr<arrow::Array> gathered_words(const storage::PropertyColumn::Words& column,
                                             std::span<const uint64_t> edges, Cell cell) {
  using T = typename ArrowType::c_type;
  std::vector<T> values(edges.size());
  std::vector<bool> valid;
  // The edges lie anywhere in the column: each one's cells are asked for a
  // few edges ahead, so that the loads overlap.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i + kAhead < edges.size() && edges[i + kAhead] < column.present.size()) {
      __builtin_prefetch(&column.words[edges[i + kAhead]]);
      __builtin_prefetch(&column.present[edges[i + kAhead]]);
    }
    const uint64_t e = edges[i];
    if (e < column.present.size() && column.present[e] != 0) {
      values[i] = cell(column.words[e]);
      continue;
    }
    if (valid.empty()) valid.assign(edges.size(), true);
    valid[i] = false;
  }
  const auto n = static_cast<int64_t>(edges.size());
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (!valid.empty()) {
    auto bits = arrow::AllocateBitmap(n);
    if (!bits.ok()) return nullptr;
    uint8_t* data = (*bits)->mutable_data();
    for (int64_t i = 0; i < n; ++i) {
      arrow::bit_util::SetBitTo(data, i, valid[static_cast<size_t>(i)]);
      nulls += valid[static_cast<size_t>(i)] ? 0 : 1;
    }
    bitmap = std::move(*bits);
  }
  return std::make_shared<arrow::NumericArray<ArrowType>>(
      n, arrow::Buffer::FromVector(std::move(values)), std::move(bitmap), nulls);
}

}  // namespace

std::optional<TypedArray> plain_edge_column(const storage::PropertyColumn& column,
                                            PhysicalType type, std::span<const uint64_t> edges) {
  const std::optional<storage::PropertyColumn::Words> words = column.words();
  if (!words) return std::nullopt;
  std::shared_ptr<arrow::Array> array;
  if (type == PhysicalType::Int64 && words->kind == ValueKind::Int64) {
    array = gathered_words<arrow::Int64Type>(*words, edges,
                                             [](uint64_t w) { return static_cast<int64_t>(w); });
  } else if (type == PhysicalType::Double && words->kind == ValueKind::Double) {
    array = gathered_words<arrow::DoubleType>(*words, edges,
                                              [](uint64_t w) { return std::bit_cast<double>(w); });
  }
  if (array == nullptr) return std::nullopt;
  return TypedArray{std::move(array), type};
}

Result<std::vector<std::shared_ptr<arrow::Array>>, ExecutionError> take_input_columns(
    const DataChunk& chunk, const std::vector<size_t>& columns, std::span<const uint64_t> rows) {
  std::vector<std::shared_ptr<arrow::Array>> out;
  out.reserve(columns.size());
  for (size_t c : columns) {
    auto taken = take_rows(*chunk.column(c), rows);
    if (!taken.ok()) {
      return make_unexpected(failure("Cannot gather input column " + input_field_name(chunk, c) +
                                     ": " + taken.error()));
    }
    out.push_back(std::move(taken).value());
  }
  return out;
}

}  // namespace extend_detail

ChunksResult run_extend(const OperatorRun& run, std::vector<DataChunk> input) {
  OperatorContext& context = run.context;
  if (!context.storage) return make_unexpected(failure("No table catalog available for Extend"));
  std::optional<ExpressionReferences> refs = std::exchange(context.prune_references, std::nullopt);
  const bool rows_only = refs.has_value() && counts_rows_only(run.next);
  // A Filter right after the Extend whose predicate reads only its row may
  // run on the matches first (see choose_filter_columns).
  const auto* filter = run.next != nullptr ? run.next->get_if<planner::LogicalFilter>() : nullptr;
  if (filter != nullptr && (!filter->children.empty() || !reads_only_its_row(filter->expression))) {
    filter = nullptr;
  }
  const auto is_aggregate = [](const planner::LogicalOperator* op) {
    return op != nullptr && op->get_if<planner::LogicalAggregate>() != nullptr;
  };
  const bool feeds_aggregate =
      refs.has_value() &&
      (is_aggregate(run.next) || (filter != nullptr && is_aggregate(run.after_next)));
  ExtendRun extend(run.op.as<planner::LogicalExtend>(), *context.storage, std::move(refs),
                   rows_only, feeds_aggregate, filter != nullptr ? &filter->expression : nullptr);
  return extend.run(context, std::move(input));
}

}  // namespace ruvo::processor
