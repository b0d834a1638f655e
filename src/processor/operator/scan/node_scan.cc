#include "processor/operator/scan/node_scan.h"

#include <arrow/api.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "base/allocation.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/fts_scan.h"

namespace ruvo::processor {

namespace {

using parser::BinaryOperator;

// The storage text of the comparisons a scan can hand down.
std::optional<std::string_view> comparison_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Equal:
      return "=";
    case BinaryOperator::NotEqual:
      return "!=";
    case BinaryOperator::LessThan:
      return "<";
    case BinaryOperator::LessThanOrEqual:
      return "<=";
    case BinaryOperator::GreaterThan:
      return ">";
    case BinaryOperator::GreaterThanOrEqual:
      return ">=";
    default:
      return std::nullopt;
  }
}

// The rows the full-text query finds, read alone, in the order of its hits
// (a repeated hit repeats the row): the columns a read of the whole table
// gives at those rows. The hits are those the statement reads (the scan
// drops the others, asking for every hit when a hit limit lost some);
// none without the table.
Result<std::optional<TableArrays>, ExecutionError> read_hit_rows(
    const planner::LogicalFtsScan& query, const ScanContext& ctx, const ColumnChoice& choice) {
  const FtsScanOp op{query.index_name,  query.query_string, query.table_name,
                     query.column_name, ctx.storage,        ctx.io,
                     query.hit_limit,   query.ranked,       ctx};
  RUVO_ASSIGN_OR_RETURN(const std::vector<uint64_t> rows, fts_hit_rows(op));
  std::optional<storage::NodeTableMap::ReadGuard> table =
      ctx.storage->node_table_by_name(query.table_name);
  if (!table) return std::optional<TableArrays>();
  const storage::NodeTable& t = **table;
  const UnseenRows::RowImages images = node_images(ctx.unseen_rows.get(), t);
  const std::vector<bool> chosen = chosen_columns(choice, t.columns());
  TableArrays out;
  out.row_count = t.num_rows();
  for (size_t c = 0; c < t.columns().size(); ++c) {
    if (!chosen[c]) continue;
    out.column_defs.push_back(t.columns()[c]);
    RUVO_ASSIGN_OR_RETURN(TypedArray column, gather_node_column(t, c, rows, &images));
    out.columns.push_back(std::move(column));
  }
  if (chosen.back()) {
    out.column_defs.push_back(row_id_column());
    out.columns.push_back(row_id_array(rows));
  }
  return std::optional<TableArrays>(std::move(out));
}

// The scan predicate over every row read: the columns it names make the
// chunk it is evaluated on, each under its unqualified name and under the
// scan variable's "{alias}.{col}" (a property is found only under its own
// variable).
Result<std::vector<bool>, ExecutionError> predicate_mask(
    const parser::Expression& predicate, const ScanContext& ctx, const TableArrays& table,
    const std::string& alias, const std::vector<std::shared_ptr<arrow::Array>>& columns,
    const std::vector<PhysicalType>& types, uint64_t num_rows) {
  std::vector<std::string> names;
  collect_predicate_names(predicate, names);
  std::vector<std::shared_ptr<arrow::Array>> used;
  std::vector<PhysicalType> used_types;
  std::vector<std::string> used_names;
  for (size_t c = 0; c < table.column_defs.size(); ++c) {
    const std::string& name = table.column_defs[c].name;
    if (std::ranges::find(names, name) == names.end()) continue;
    for (std::string field : {name, alias + "." + name}) {
      used.push_back(columns[c]);
      used_types.push_back(types[c]);
      used_names.push_back(std::move(field));
    }
  }
  DataChunk chunk = DataChunk(std::move(used), std::move(used_types), num_rows)
                        .with_field_names(std::move(used_names));
  auto mask = ctx.predicate_mask(predicate, chunk);
  if (!mask.ok()) {
    return make_unexpected(
        ExecutionError::other("Scan predicate evaluation failed: " + mask.error().to_string()));
  }
  return std::move(mask).value();
}

}  // namespace

// The comparison of a column of the scanned table with a constant that the
// scan's predicate is, or that the first conjunct of its AND chain is
// (`alias.column op constant`): a row it rules out fails the whole
// predicate.
std::optional<storage::ScanPredicate> own_comparison(const planner::LogicalScanNode& scan,
                                                     const ScanContext& ctx) {
  if (!scan.predicate || !scan.alias || ctx.storage == nullptr) return std::nullopt;
  const parser::Expression* e = &*scan.predicate;
  while (const auto* both = e->get_if<parser::expr::BinaryOp>()) {
    if (both->op != BinaryOperator::And) break;
    e = both->left.get();
  }
  const auto* binary = e->get_if<parser::expr::BinaryOp>();
  if (binary == nullptr) return std::nullopt;
  const std::optional<std::string_view> op = comparison_text(binary->op);
  const auto* property = binary->left->get_if<parser::expr::PropertyAccess>();
  const auto* constant = binary->right->get_if<parser::expr::Constant>();
  if (!op || property == nullptr || constant == nullptr) return std::nullopt;
  const auto* object = property->object->get_if<parser::expr::Variable>();
  if (object == nullptr || object->name != *scan.alias) return std::nullopt;
  std::optional<size_t> column;
  if (auto table = ctx.storage->node_table_by_name(scan.table_name)) {
    const std::vector<storage::TableColumn>& columns = (**table).columns();
    auto found = std::ranges::find_if(
        columns, [&](const storage::TableColumn& c) { return c.name == property->key; });
    if (found != columns.end()) column = static_cast<size_t>(found - columns.begin());
  }
  if (!column) return std::nullopt;
  return storage::ScanPredicate{std::string(*op), *column,
                                detail::literal_value(constant->literal)};
}

std::optional<storage::ScanPredicate> pushed_down_predicate(const planner::LogicalScanNode& scan,
                                                            const planner::LogicalOperator* next) {
  if (next == nullptr) return std::nullopt;
  const auto* filter = next->get_if<planner::LogicalFilter>();
  if (filter == nullptr) return std::nullopt;
  const auto* binary = filter->expression.get_if<parser::expr::BinaryOp>();
  if (binary == nullptr) return std::nullopt;
  const std::optional<std::string_view> op = comparison_text(binary->op);
  const auto* variable = binary->left->get_if<parser::expr::Variable>();
  const auto* constant = binary->right->get_if<parser::expr::Constant>();
  if (!op || variable == nullptr || constant == nullptr) return std::nullopt;
  const size_t dot = variable->name.rfind('.');
  const std::string_view column = dot == std::string::npos
                                      ? std::string_view(variable->name)
                                      : std::string_view(variable->name).substr(dot + 1);
  auto found = std::ranges::find(scan.columns, column);
  if (found == scan.columns.end()) return std::nullopt;
  return storage::ScanPredicate{std::string(*op), static_cast<size_t>(found - scan.columns.begin()),
                                detail::literal_value(constant->literal)};
}

void collect_predicate_names(const parser::Expression& expr, std::vector<std::string>& names) {
  // Every name the condition holds, wherever it stands (an operand, a list
  // or map item, a call's argument, a CASE branch, a lambda's body): a
  // column left out of the chunk would read as missing. Walked with a stack
  // of its own, as an operator chain may be deeper than recursion allows.
  std::vector<const parser::Expression*> pending{&expr};
  while (!pending.empty()) {
    const parser::Expression& at = *pending.back();
    pending.pop_back();
    if (const auto* v = at.get_if<parser::expr::Variable>()) {
      names.push_back(v->name);
    } else if (const auto* p = at.get_if<parser::expr::PropertyAccess>()) {
      names.push_back(p->key);
    }
    const size_t first = pending.size();
    parser::visit_children(at, [&](const parser::Expression& c) { pending.push_back(&c); });
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

std::vector<bool> scan_columns_to_read(const planner::LogicalScanNode& scan,
                                       const std::vector<storage::TableColumn>& columns,
                                       const ExpressionReferences& consumers,
                                       std::optional<size_t> applied) {
  const std::string& alias = scan.alias ? *scan.alias : scan.table_name;
  if (consumers.vars.contains(alias)) return {};
  const std::string prefix = alias + ".";
  const auto is_column = [&](std::string_view name) {
    return name == "_id" || std::ranges::any_of(columns, [&](const storage::TableColumn& c) {
             return c.name == name;
           });
  };
  // A projection that cannot find a name falls back to columns by position:
  // such a name keeps the chunk as it is.
  for (const std::set<std::string>* names : {&consumers.fields, &consumers.vars}) {
    for (const std::string& name : *names) {
      if (name.starts_with(prefix) && !is_column(std::string_view(name).substr(prefix.size()))) {
        return {};
      }
    }
  }
  std::vector<std::string> own;
  if (scan.predicate) collect_predicate_names(*scan.predicate, own);
  if (applied && *applied < columns.size()) std::erase(own, columns[*applied].name);
  std::vector<bool> out(columns.size(), false);
  const auto read = [&](const std::string& name) {
    const std::string qualified = prefix + name;
    return consumers.fields.contains(qualified) || consumers.vars.contains(qualified) ||
           std::ranges::find(own, name) != own.end();
  };
  for (size_t c = 0; c < columns.size(); ++c) out[c] = read(columns[c].name);
  out.push_back(read("_id") || scan.fts_query.has_value() ||
                std::ranges::none_of(out, std::identity{}));
  return out;
}

// No row read: the table's columns, "{alias}.{col}" and "{alias}._id",
// each without rows, so that the rows an OPTIONAL MATCH adds for it hold the
// node's Null columns, as for a table whose rows all fail the match. The
// empty chunk when there is no such table.
DataChunk no_rows(const planner::LogicalScanNode& scan, const ScanContext& ctx) {
  if (!ctx.storage) return empty_chunk();
  auto table = ctx.storage->node_table_by_name(scan.table_name);
  if (!table) return empty_chunk();
  std::vector<storage::TableColumn> defs = (*table)->columns();
  defs.push_back(row_id_column());
  const std::string& alias = scan.alias ? *scan.alias : scan.table_name;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  for (const storage::TableColumn& def : defs) {
    columns.push_back(allocated(arrow::MakeArrayOfNull(arrow::null(), 0)));
    types.push_back(PhysicalType::Any);
    names.push_back(alias + "." + def.name);
  }
  return DataChunk(std::move(columns), std::move(types), 0).with_field_names(std::move(names));
}

Result<std::vector<DataChunk>, ExecutionError> execute_scan_node(
    const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
    const ScanContext& ctx) {
  if (scan.fts_query && !ctx.storage) {
    return make_unexpected(ExecutionError::other("Table catalog required for FTS scan"));
  }
  if (scan.predicate && !ctx.predicate_mask) {
    return make_unexpected(
        ExecutionError::other("No function registry available for predicate evaluation"));
  }
  // The read drops rows a comparison rules out before gathering them: the
  // Filter's after the scan, else the scan's own predicate (still applied
  // to the rows read).
  std::optional<storage::ScanPredicate> comparison = pushed_down_predicate(scan, next);
  bool own = false;
  if (!comparison) {
    comparison = own_comparison(scan, ctx);
    own = comparison.has_value();
  }
  // A predicate that is that one comparison, applied exactly by the read,
  // has nothing left to drop.
  const auto* binary = scan.predicate ? scan.predicate->get_if<parser::expr::BinaryOp>() : nullptr;
  const bool single = own && binary != nullptr && binary->op != BinaryOperator::And;
  // The read applies a comparison of an Int64 column with an Int64 constant
  // to the stored values: such a column is then built only when the
  // operators after the scan read it. Should the read not apply it after
  // all (values put back from before-images), the column is read again.
  bool unbuilt = false;
  const auto choose = [&](bool skip_compared) -> ColumnChoice {
    if (!ctx.consumer_references) return {};
    return [&, skip_compared](const std::vector<storage::TableColumn>& columns) {
      std::optional<size_t> applied;
      if (skip_compared && comparison->column < columns.size() &&
          comparison->constant.kind() == ValueKind::Int64 &&
          scan_physical_type(columns[comparison->column].logical_type) == PhysicalType::Int64) {
        applied = comparison->column;
      }
      std::vector<bool> read =
          scan_columns_to_read(scan, columns, *ctx.consumer_references, applied);
      unbuilt = applied && *applied < read.size() && !read[*applied];
      return read;
    };
  };
  std::optional<TableArrays> table;
  if (scan.fts_query) {
    // A full-text scan reads the rows of its hits only, in the hits' order.
    RUVO_ASSIGN_OR_RETURN(table, read_hit_rows(*scan.fts_query, ctx, choose(false)));
  } else {
    RUVO_ASSIGN_OR_RETURN(table, read_node_table(ctx, scan.table_name, comparison, choose(single)));
    if (unbuilt && table && !table->comparison_applied) {
      RUVO_ASSIGN_OR_RETURN(table,
                            read_node_table(ctx, scan.table_name, comparison, choose(false)));
    }
  }
  const bool predicate_applied = single && table && table->comparison_applied;
  if (!table || table->num_rows() == 0) return std::vector<DataChunk>{no_rows(scan, ctx)};

  const auto num_rows = static_cast<uint64_t>(table->num_rows());
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (TypedArray& column : table->columns) {
    columns.push_back(std::move(column.array));
    types.push_back(column.physical_type);
  }

  // The rows to return as positions into the columns read; none stands for
  // every row in order.
  std::optional<std::vector<uint64_t>> positions;
  if (scan.predicate && !predicate_applied) {
    RUVO_ASSIGN_OR_RETURN(
        std::vector<bool> mask,
        predicate_mask(*scan.predicate, ctx, *table, scan.alias ? *scan.alias : scan.table_name,
                       columns, types, num_rows));
    const auto kept = [&](uint64_t r) { return r < mask.size() && mask[r]; };
    if (positions) {
      std::erase_if(*positions, [&](uint64_t r) { return !kept(r); });
    } else {
      positions.emplace();
      for (uint64_t r = 0; r < num_rows; ++r) {
        if (kept(r)) positions->push_back(r);
      }
      if (positions->size() == num_rows) positions.reset();
    }
  }
  if (positions) {
    for (std::shared_ptr<arrow::Array>& column : columns) {
      auto taken = take_rows(*column, *positions);
      if (!taken.ok()) {
        return make_unexpected(
            ExecutionError::other("Cannot gather scanned rows: " + taken.error()));
      }
      column = std::move(taken).value();
    }
  }

  const std::string& alias = scan.alias ? *scan.alias : scan.table_name;
  std::vector<std::string> names;
  names.reserve(table->column_defs.size());
  for (const storage::TableColumn& def : table->column_defs)
    names.push_back(alias + "." + def.name);
  return std::vector<DataChunk>{
      DataChunk(std::move(columns), std::move(types)).with_field_names(std::move(names))};
}

}  // namespace ruvo::processor
