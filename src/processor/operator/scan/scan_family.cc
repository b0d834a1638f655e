/*
 * Runs the scan operators of a plan by testing the operator's kind and handing it to the matching
 * routine. Node table scans enter through run_scan_node, which adds a predicate mask and the
 * references of later operators; the other kinds enter through run_scan. The two key-index
 * routines share one path: the index proposes row numbers, these are narrowed to what the
 * statement sees, corrected by row images where there are some, and only then are column values
 * gathered. Relationship, range and lookup scans that find nothing return a single empty chunk
 * rather than an empty list.
 */
#include "processor/operator/scan/scan_family.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "parser/parameter_values.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/node_scan.h"
#include "processor/operator/scan/path_probe.h"
#include "processor/operator/scan/vector_scan.h"

namespace ruvo::processor {

namespace {

using ChunkList = std::vector<DataChunk>;
using ChunkListResult = Result<ChunkList, ExecutionError>;

std::vector<std::string> qualified(const std::vector<storage::TableColumn>& defs,
                                   const std::string& prefix) {
  std::vector<std::string> names;
  names.reserve(defs.size());
  for (const storage::TableColumn& def : defs) names.push_back(prefix + "." + def.name);
  return names;
}

ChunkListResult scan_rel(const planner::LogicalScanRel& scan, const ScanContext& ctx) {
  RUVO_ASSIGN_OR_RETURN(std::optional<TableArrays> table, read_rel_table(ctx, scan.table_name));
  // No table, no columns and no rows all give the same empty chunk, whereas the index scans below
  // report a missing table as an error.
  if (!table || table->columns.empty() || table->num_rows() == 0) {
    return ChunkList{empty_chunk()};
  }
  std::vector<std::string> names = qualified(table->column_defs, scan.table_name);
  return ChunkList{chunk_of(std::move(table->columns), std::move(names))};
}

// Upper limit of rows in one output chunk of the range scan: 2500 rows come out as chunks of 1024,
// 1024 and 452.
constexpr size_t kRangeChunkRows = 1024;

// The stored columns a key-index scan hands on when the operator after it
// is a Projection that only takes properties of the scan's variable, each
// a column named exactly so: those columns, without `_id`. None (every
// column, then `_id`) for any other operator after it.
std::optional<std::vector<size_t>> projected_columns(const std::vector<storage::TableColumn>& defs,
                                                     const std::string& variable,
                                                     const planner::LogicalOperator* next) {
  const auto* projection = next != nullptr ? next->get_if<planner::LogicalProjection>() : nullptr;
  if (projection == nullptr || !projection->children.empty() || projection->expressions.empty()) {
    return std::nullopt;
  }
  std::vector<size_t> columns;
  for (const binder::BoundExpression& item : projection->expressions) {
    const auto* access = item.expression.get_if<parser::expr::PropertyAccess>();
    const auto* object =
        access != nullptr ? access->object->get_if<parser::expr::Variable>() : nullptr;
    // One item of another shape, or on another variable, calls off the narrowing as a whole,
    // because the Projection may then need a column that would have been left out.
    if (object == nullptr || object->name != variable) return std::nullopt;
    const auto def = std::ranges::find(defs, access->key, &storage::TableColumn::name);
    if (def == defs.end()) return std::nullopt;
    const auto column = static_cast<size_t>(def - defs.begin());
    // Repeats are dropped and the order of first use is kept: with stored columns name, age, the
    // items n.age, n.name, n.age give positions {1, 0}.
    if (std::ranges::find(columns, column) == columns.end()) columns.push_back(column);
  }
  return columns;
}

ChunkListResult range_scan(const planner::LogicalArtIndexRangeScan& scan, const ScanContext& ctx,
                           const planner::LogicalOperator* next) {
  if (!ctx.storage)
    return make_unexpected(failure("No table catalog available for ArtIndexRangeScan"));
  auto table = ctx.storage->node_table_by_name(scan.table_name);
  if (!table) return make_unexpected(failure("Node table '" + scan.table_name + "' not found"));
  const storage::NodeTable& t = **table;
  if (!t.has_art_index()) {
    return make_unexpected(failure("Table '" + scan.table_name + "' does not have an ART index"));
  }
  // A bound taken from a reference is put in before the plan runs; one
  // still named here was given no value.
  for (const std::optional<std::string>* reference :
       {&scan.lower_parameter, &scan.upper_parameter}) {
    if (*reference) return make_unexpected(failure(parser::missing_parameter_message(**reference)));
  }
  const UnseenRows::RowImages images = node_images(ctx.unseen_rows.get(), t);
  // The rows the statement reads with a key within the bounds.
  const auto rows_within = [&](const std::optional<Value>& lower, bool lower_inclusive,
                               const std::optional<Value>& upper, bool upper_inclusive) {
    // The maximum as the limit keeps the index lookup from being cut short.
    std::vector<uint64_t> found =
        node_rows_seen(ctx, t,
                       t.art_range_scan(lower, lower_inclusive, upper, upper_inclusive,
                                        std::numeric_limits<uint64_t>::max()));
    // Where row images exist, the index hits are not final: key_rows_as_read settles the rows from
    // the images and the same bounds.
    if (images.empty()) return found;
    return key_rows_as_read(t, images, found, {lower, lower_inclusive, upper, upper_inclusive});
  };
  std::vector<uint64_t> rows;
  if (scan.keys) {
    // A key list takes precedence over the bounds. Each key is looked up as a range whose two
    // inclusive ends are equal, and a Null key is skipped and so matches nothing.
    for (const Value& key : *scan.keys) {
      if (key.is_null()) continue;
      const std::optional<Value> point = key;
      for (uint64_t row : rows_within(point, true, point, true)) rows.push_back(row);
    }
    // std::unique removes only neighbouring repeats, so the sort must come first. Keys 7, 3, 7
    // that hit rows 12, 4, 12 leave 4, 12; the output is therefore in row order, not in the order
    // of the keys.
    std::ranges::sort(rows);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  } else {
    // These rows keep the order in which the lookup returns them; no sort by row number follows.
    rows =
        rows_within(scan.lower_bound, scan.lower_inclusive, scan.upper_bound, scan.upper_inclusive);
  }
  if (rows.empty()) return ChunkList{empty_chunk()};
  const std::string& prefix = scan.alias ? *scan.alias : scan.table_name;
  const std::optional<std::vector<size_t>> projected = projected_columns(t.columns(), prefix, next);
  std::vector<size_t> read;
  if (projected) {
    read = *projected;
  } else {
    read.resize(t.columns().size());
    std::iota(read.begin(), read.end(), size_t{0});
  }
  std::vector<std::string> names;
  names.reserve(read.size() + 1);
  for (const size_t c : read) names.push_back(prefix + "." + t.columns()[c].name);
  // The _id name goes last and only without a projection; the loop below appends the row-id array
  // under the same condition, so that names and arrays stay paired.
  if (!projected) names.push_back(prefix + "." + row_id_column().name);
  ChunkList out;
  for (size_t first = 0; first < rows.size(); first += kRangeChunkRows) {
    // The span points into rows, so rows must stay unchanged while the chunks are built.
    const std::span<const uint64_t> part(rows.data() + first,
                                         std::min(kRangeChunkRows, rows.size() - first));
    std::vector<TypedArray> columns;
    columns.reserve(names.size());
    for (const size_t c : read) {
      RUVO_ASSIGN_OR_RETURN(TypedArray column, gather_node_column(t, c, part, &images));
      columns.push_back(std::move(column));
    }
    if (!projected) columns.push_back(row_id_array(part));
    out.push_back(chunk_of(std::move(columns), names));
  }
  return out;
}

// Finds one row by its key, as a range with equal inclusive ends and a limit of 1. Unlike the
// range scan, it gives the columns their bare stored names and adds no _id.
ChunkListResult index_lookup(const planner::LogicalIndexLookup& lookup, const ScanContext& ctx) {
  if (!ctx.storage) return make_unexpected(failure("No table catalog available for INDEX LOOKUP"));
  auto table = ctx.storage->node_table_by_name(lookup.table_name);
  if (!table) {
    return make_unexpected(
        failure("Node table '" + lookup.table_name + "' not found for IndexLookup"));
  }
  const storage::NodeTable& t = **table;
  std::vector<uint64_t> rows =
      node_rows_seen(ctx, t, t.art_range_scan(lookup.key_value, true, lookup.key_value, true, 1));
  const UnseenRows::RowImages images = node_images(ctx.unseen_rows.get(), t);
  if (!images.empty()) {
    rows = key_rows_as_read(t, images, rows, {lookup.key_value, true, lookup.key_value, true});
  }
  // This return must precede the gathering: the one-element span below needs rows to hold at least
  // one entry, and only the first is read.
  if (rows.empty()) return ChunkList{empty_chunk()};
  std::vector<TypedArray> columns;
  std::vector<std::string> names;
  for (size_t c = 0; c < t.columns().size(); ++c) {
    RUVO_ASSIGN_OR_RETURN(TypedArray column,
                          gather_node_column(t, c, std::span(rows.data(), 1), &images));
    columns.push_back(std::move(column));
    names.push_back(t.columns()[c].name);
  }
  return ChunkList{chunk_of(std::move(columns), std::move(names))};
}

// The columns of the outer row that belong to the scan's variables: the
// variable's own column and its "{variable}.{name}" columns. Outside a
// subquery the row is the one empty row a statement starts from.
ChunkListResult outer_variables_scan(const planner::LogicalExpressionsScan& scan,
                                     const std::optional<DataChunk>& outer_row) {
  if (!outer_row) return ChunkList{unit_chunk()};
  // The part before the first dot is compared in full, so for the variable n the fields n and
  // n.age are kept but node.age is not. A field without a dot is its own root, as substr then
  // takes all of it.
  const auto named = [&scan](std::string_view field) {
    const std::string_view root = field.substr(0, field.find('.'));
    return std::ranges::find(scan.expressions, root) != scan.expressions.end();
  };
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  const std::vector<std::string>& fields = outer_row->field_names();
  for (size_t c = 0; c < outer_row->num_columns() && c < fields.size(); ++c) {
    if (!named(fields[c])) continue;
    columns.push_back(outer_row->column(c));
    types.push_back(outer_row->column_types()[c]);
    names.push_back(fields[c]);
  }
  // The row count is passed on its own, so it survives even when no column belongs to the scan's
  // variables.
  const uint64_t rows = outer_row->num_rows();
  return ChunkList{
      DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names))};
}

// The scan's view of an operator context without the predicate mask, for
// the scans that evaluate no predicate of their own.
ScanContext read_context(const OperatorContext& context) {
  ScanContext out;
  out.read_version = context.read_version;
  out.txn_id = context.txn_id;
  out.snapshot = context.snapshot;
  out.unseen_rows = context.unseen_rows;
  out.storage = context.storage;
  if (context.file_systems) out.io = context.file_systems->io();
  return out;
}

}  // namespace

ScanContext scan_context(const OperatorContext& context) {
  ScanContext out = read_context(context);
  if (std::optional<EvalContext> eval = context.eval_context()) {
    // The evaluation context is moved into the closure, so the mask does not depend on this
    // function's local variable. Without such a context predicate_mask stays empty, and calling it
    // would throw std::bad_function_call.
    out.predicate_mask = [eval = std::move(*eval)](const parser::Expression& predicate,
                                                   const DataChunk& chunk) {
      return evaluate_predicate_mask(predicate, chunk, &eval);
    };
  }
  return out;
}

// Expects a LogicalScanNode; run_scan has no branch for that kind and would answer it with its
// closing error.
Result<std::vector<DataChunk>, ExecutionError> run_scan_node(const planner::LogicalOperator& op,
                                                             const planner::LogicalOperator* next,
                                                             const OperatorContext& context) {
  ScanContext ctx = scan_context(context);
  ctx.consumer_references = context.prune_references;
  return execute_scan_node(op.as<planner::LogicalScanNode>(), next, ctx);
}

Result<std::vector<DataChunk>, ExecutionError> run_scan(const planner::LogicalOperator& op,
                                                        const planner::LogicalOperator* next,
                                                        const OperatorContext& context,
                                                        std::vector<DataChunk> input) {
  // The probe gets the full operator context, since it may run a child plan, and it is the only
  // kind here that uses input.
  if (const auto* probe = op.get_if<planner::LogicalPathPropertyProbe>()) {
    return path_property_probe(*probe, context, std::move(input));
  }
  const ScanContext ctx = read_context(context);
  if (const auto* vector = op.get_if<planner::LogicalVectorSimilarityScan>()) {
    return vector_similarity_scan(*vector, ctx);
  }
  if (const auto* rel = op.get_if<planner::LogicalScanRel>()) return scan_rel(*rel, ctx);
  if (const auto* range = op.get_if<planner::LogicalArtIndexRangeScan>()) {
    return range_scan(*range, ctx, next);
  }
  if (const auto* lookup = op.get_if<planner::LogicalIndexLookup>()) {
    return index_lookup(*lookup, ctx);
  }
  if (const auto* outer = op.get_if<planner::LogicalExpressionsScan>()) {
    return outer_variables_scan(*outer, context.execution_context.outer_row);
  }
  return make_unexpected(failure("Operator " + std::string(op.kind_name()) +
                                 " cannot run: this scan is not available"));
}

}  // namespace ruvo::processor
