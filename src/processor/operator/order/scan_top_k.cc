#include "processor/operator/order/scan_top_k.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "processor/operator/order/order_by.h"
#include "processor/operator/order/top_rows.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/node_scan.h"
#include "processor/operator/scan/scan_family.h"
#include "processor/operator_run.h"
#include "storage/column/column_chunk.h"
#include "storage/column/zone_map.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using planner::LogicalOperator;

// Whether `expr` is the node variable `alias` or a property of it.
bool reads_node(const parser::Expression& expr, const std::string& alias) {
  if (const auto* var = expr.get_if<pe::Variable>()) return var->name == alias;
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    const auto* object = access->object->get_if<pe::Variable>();
    return object != nullptr && object->name == alias;
  }
  return false;
}

struct Shape {
  const planner::LogicalScanNode* scan = nullptr;
  const planner::LogicalTopK* top_k = nullptr;
  size_t top_k_at = 0;
  std::string alias;
  std::string key;  // the stored property ordered by
};

// The shape at plan[at]: a plain node scan, projections of the node's
// properties each returning the key unrenamed, and TOP K of one property.
std::optional<Shape> shape_at(std::span<const LogicalOperator> plan, size_t at) {
  Shape shape;
  shape.scan = plan[at].get_if<planner::LogicalScanNode>();
  if (shape.scan == nullptr || shape.scan->predicate || shape.scan->fts_query) return std::nullopt;
  shape.alias = shape.scan->alias ? *shape.scan->alias : shape.scan->table_name;
  size_t j = at + 1;
  for (; j < plan.size() && plan[j].get_if<planner::LogicalTopK>() == nullptr; ++j) {
    const auto* projection = plan[j].get_if<planner::LogicalProjection>();
    if (projection == nullptr || projection->expressions.empty()) return std::nullopt;
  }
  if (j == plan.size()) return std::nullopt;
  shape.top_k = plan[j].get_if<planner::LogicalTopK>();
  shape.top_k_at = j;
  if (shape.top_k->sort_keys.size() != 1) return std::nullopt;
  const parser::Expression& key = shape.top_k->sort_keys.front().first;
  const auto* access = key.get_if<pe::PropertyAccess>();
  if (access == nullptr || !reads_node(key, shape.alias)) return std::nullopt;
  shape.key = access->key;
  const std::string key_field = shape.alias + "." + shape.key;
  for (size_t p = at + 1; p < j; ++p) {
    const auto& items = plan[p].as<planner::LogicalProjection>().expressions;
    bool returns_key = false;
    for (const binder::BoundExpression& item : items) {
      if (!reads_node(item.expression, shape.alias)) return std::nullopt;
      if (item.alias && *item.alias == key_field) return std::nullopt;
      returns_key = returns_key || (!item.alias && item.expression == key);
    }
    if (!returns_key) return std::nullopt;
  }
  return shape;
}

// The keys of the rows of one piece of kTopKPieceRows rows (fewer at a
// group's end), in place, and the table row of its first; with the zone
// map's bounds on its group's Int64 keys.
template <typename T>
struct Piece {
  const T* keys;
  uint64_t count;
  uint64_t first_row;
  std::optional<int64_t> min;
  std::optional<int64_t> max;
};

// The zone map's bound of a group's Int64 keys, when it knows one.
std::optional<int64_t> zone_bound(const std::optional<Value>& bound) {
  if (!bound || bound->kind() != ValueKind::Int64) return std::nullopt;
  return bound->as_int64();
}

// The pieces of every group's key column, in scan order; none when some
// row would not be read as stored (see the header) or a group other than
// the last does not end at a piece's end.
template <typename T>
std::optional<std::vector<Piece<T>>> key_pieces(const ScanContext& ctx, const storage::NodeTable& t,
                                                size_t key, std::span<const size_t> columns) {
  std::vector<Piece<T>> pieces;
  // The key column and the columns the rows kept return, no other.
  std::vector<size_t> read(columns.begin(), columns.end());
  read.push_back(key);
  const std::vector<storage::NodeGroup>& groups = t.node_groups_of(read);
  bool open_end = false;
  for (const storage::NodeGroup& group : groups) {
    const uint64_t rows = group.row_count();
    if (rows == 0) continue;
    if (open_end || group.spilled_row_count() > 0) return std::nullopt;
    for (size_t c : read) {
      if (c >= group.column_count() || group.column(c).size() < rows) return std::nullopt;
    }
    const storage::ColumnChunk& chunk = group.column(key);
    const std::vector<T>* plain = nullptr;
    if constexpr (std::is_same_v<T, double>) {
      plain = chunk.doubles();
    } else {
      plain = chunk.int64s();
    }
    // Every key a number: no row is in its deleted form either.
    if (plain == nullptr || plain->size() < rows) return std::nullopt;
    if (group.has_version_chunks()) {
      GroupVisibility visibility(ctx, group);
      for (uint64_t r = 0; r < rows; r += group.rows_per_version_chunk()) {
        if (visibility.hides_any_near(r)) return std::nullopt;
      }
    }
    const storage::ZoneMap& zone = chunk.zone_map();
    const bool bounded = std::is_same_v<T, int64_t> && zone.usable();
    for (uint64_t r = 0; r < rows; r += kTopKPieceRows) {
      pieces.push_back({plain->data() + r, std::min<uint64_t>(kTopKPieceRows, rows - r),
                        group.start_row() + r, bounded ? zone_bound(zone.min()) : std::nullopt,
                        bounded ? zone_bound(zone.max()) : std::nullopt});
    }
    open_end = rows % kTopKPieceRows != 0;
  }
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

// A key that at least `budget` rows of the table order no later than, from
// the groups whose zone maps promise the best keys; none without a bound
// on every group.
std::optional<int64_t> key_reached(const std::vector<Piece<int64_t>>& pieces, uint64_t budget,
                                   bool ascending) {
  const auto before = [ascending](int64_t x, int64_t y) { return ascending ? x < y : y < x; };
  const auto bound = [ascending](const Piece<int64_t>& piece) {
    return ascending ? piece.min : piece.max;
  };
  std::vector<const Piece<int64_t>*> order;
  for (const Piece<int64_t>& piece : pieces) {
    if (!bound(piece)) return std::nullopt;
    order.push_back(&piece);
  }
  std::ranges::stable_sort(order, [&](const Piece<int64_t>* a, const Piece<int64_t>* b) {
    return before(*bound(*a), *bound(*b));
  });
  std::vector<int64_t> keys;
  for (const Piece<int64_t>* piece : order) {
    if (keys.size() >= budget) break;
    keys.insert(keys.end(), piece->keys, piece->keys + piece->count);
  }
  if (keys.size() < budget || budget == 0) return std::nullopt;
  std::ranges::nth_element(keys, keys.begin() + static_cast<ptrdiff_t>(budget - 1), before);
  return keys[budget - 1];
}

// The table rows of the rows kept, numbered in scan order; none when the
// table does not allow the read in place. A piece of a group whose zone
// map puts every key after a key enough rows reach is not read for its
// best key: the bound stands in for it.
template <typename T>
std::optional<std::vector<uint64_t>> kept_table_rows(const ScanContext& ctx,
                                                     const storage::NodeTable& t, size_t key,
                                                     const planner::LogicalTopK& top_k,
                                                     bool ascending,
                                                     std::span<const size_t> columns) {
  const std::optional<std::vector<Piece<T>>> pieces = key_pieces<T>(ctx, t, key, columns);
  if (!pieces) return std::nullopt;
  uint64_t n = 0;
  for (const storage::NodeGroup& group : t.node_groups_of({&key, 1})) n += group.row_count();
  uint64_t budget = 0;
  if (__builtin_add_overflow(top_k.limit, top_k.offset, &budget)) budget = UINT64_MAX;
  std::optional<T> reached;
  if constexpr (std::is_same_v<T, int64_t>) {
    if (budget <= kTopKPassBudget) reached = key_reached(*pieces, budget, ascending);
  }
  const std::vector<uint64_t> kept = number_key_top_rows<T>(
      n, budget, ascending, [&pieces](uint64_t piece) { return (*pieces)[piece].keys; },
      [&](uint64_t p, [[maybe_unused]] auto compare) {
        const Piece<T>& piece = (*pieces)[p];
        const std::optional<int64_t>& bound = ascending ? piece.min : piece.max;
        if constexpr (std::is_same_v<T, int64_t>) {
          if (reached && bound && compare(*bound, *reached) > 0) return *bound;
        }
        return best_key(piece.keys, piece.count, ascending);
      });
  std::vector<uint64_t> rows;
  for (uint64_t at : rows_shown(kept, top_k.limit, top_k.offset)) {
    rows.push_back((*pieces)[at / kTopKPieceRows].first_row + at % kTopKPieceRows);
  }
  return rows;
}

// The chunk the scan would give of the table rows, in their order.
// The columns of the table the scan returns, then one flag for `_id`.
std::vector<bool> columns_returned(const Shape& shape, const OperatorContext& context,
                                   const storage::NodeTable& t) {
  std::vector<bool> read;
  if (context.prune_references) {
    read = scan_columns_to_read(*shape.scan, t.columns(), *context.prune_references);
  }
  // An empty choice reads every column.
  if (read.size() != t.columns().size() + 1) read.assign(t.columns().size() + 1, true);
  return read;
}

Result<DataChunk, ExecutionError> scanned_rows(const Shape& shape, const OperatorContext& context,
                                               const storage::NodeTable& t,
                                               std::span<const uint64_t> rows) {
  const std::vector<bool> read = columns_returned(shape, context, t);
  std::vector<TypedArray> columns;
  std::vector<std::string> names;
  for (size_t c = 0; c < t.columns().size(); ++c) {
    if (!read[c]) continue;
    RUVO_ASSIGN_OR_RETURN(TypedArray column, gather_node_column(t, c, rows));
    columns.push_back(std::move(column));
    names.push_back(shape.alias + "." + t.columns()[c].name);
  }
  if (read.back()) {
    columns.push_back(row_id_array(rows));
    names.push_back(shape.alias + "._id");
  }
  return chunk_of(std::move(columns), std::move(names));
}

// The chunk in pieces of kSortOutputRows rows, as TOP K emits its rows.
std::vector<DataChunk> in_output_pieces(const DataChunk& chunk) {
  std::vector<DataChunk> out;
  for (uint64_t start = 0; start < chunk.num_rows(); start += kSortOutputRows) {
    const uint64_t rows = std::min<uint64_t>(kSortOutputRows, chunk.num_rows() - start);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& column : chunk.columns()) {
      columns.push_back(column->Slice(static_cast<int64_t>(start), static_cast<int64_t>(rows)));
    }
    out.push_back(
        DataChunk(std::move(columns), chunk.column_types(), chunk.num_columns() == 0 ? 0 : rows)
            .with_field_names(chunk.field_names()));
  }
  return out;
}

}  // namespace

Result<std::optional<ScanTopK>, ExecutionError> scan_top_k(std::span<const LogicalOperator> plan,
                                                           size_t at, OperatorContext& context) {
  const std::optional<Shape> shape = shape_at(plan, at);
  if (!shape) return std::optional<ScanTopK>();
  const ScanContext ctx = scan_context(context);
  if (!ctx.storage) return std::optional<ScanTopK>();
  std::optional<storage::NodeTableMap::ReadGuard> table =
      ctx.storage->node_table_by_name(shape->scan->table_name);
  if (!table || (*table)->num_rows() == 0) return std::optional<ScanTopK>();
  const storage::NodeTable& t = **table;
  if (!node_images(ctx.unseen_rows.get(), t).empty()) return std::optional<ScanTopK>();
  const auto key = std::ranges::find_if(
      t.columns(), [&](const storage::TableColumn& c) { return c.name == shape->key; });
  if (key == t.columns().end()) return std::optional<ScanTopK>();
  const auto key_column = static_cast<size_t>(key - t.columns().begin());
  const bool ascending = shape->top_k->sort_keys.front().second;
  const std::vector<bool> returned = columns_returned(*shape, context, t);
  std::vector<size_t> columns;
  for (size_t c = 0; c < t.columns().size(); ++c) {
    if (returned[c]) columns.push_back(c);
  }
  std::optional<std::vector<uint64_t>> rows;
  switch (scan_physical_type(key->logical_type)) {
    case PhysicalType::Int64:
      rows = kept_table_rows<int64_t>(ctx, t, key_column, *shape->top_k, ascending, columns);
      break;
    case PhysicalType::Double:
      rows = kept_table_rows<double>(ctx, t, key_column, *shape->top_k, ascending, columns);
      break;
    default:
      break;
  }
  if (!rows) return std::optional<ScanTopK>();
  ScanTopK out{{}, shape->top_k_at};
  if (rows->empty()) return std::optional<ScanTopK>(std::move(out));
  RUVO_ASSIGN_OR_RETURN(DataChunk scanned, scanned_rows(*shape, context, t, *rows));
  table.reset();
  std::vector<DataChunk> projected;
  projected.push_back(std::move(scanned));
  if (shape->top_k_at > at + 1) {
    RUVO_ASSIGN_OR_RETURN(
        projected,
        run_inner_plan_on(context.execution_context, plan.subspan(at + 1, shape->top_k_at - at - 1),
                          false, std::move(projected)));
  }
  for (const DataChunk& chunk : projected) {
    for (DataChunk& piece : in_output_pieces(chunk)) out.chunks.push_back(std::move(piece));
  }
  return std::optional<ScanTopK>(std::move(out));
}

}  // namespace ruvo::processor
