#include "processor/operator/scan/node_scan.h"

#include <arrow/api.h>

#include <algorithm>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/operator/scan/column_read.h"
#include "processor/execution_error.h"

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

}  // namespace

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
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, parser::expr::Variable>) {
          names.push_back(node.name);
        } else if constexpr (std::is_same_v<T, parser::expr::PropertyAccess>) {
          names.push_back(node.key);
        } else if constexpr (std::is_same_v<T, parser::expr::FunctionCall>) {
          for (const parser::Expression& arg : node.args) collect_predicate_names(arg, names);
        } else if constexpr (std::is_same_v<T, parser::expr::BinaryOp>) {
          collect_predicate_names(*node.left, names);
          collect_predicate_names(*node.right, names);
        } else if constexpr (std::is_same_v<T, parser::expr::UnaryOp>) {
          collect_predicate_names(*node.operand, names);
        }
      },
      expr.node());
}

Result<std::vector<DataChunk>, ExecutionError> execute_scan_node(
    const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
    const ScanContext& ctx) {
  if (scan.fts_query) {
    return make_unexpected(ExecutionError::other("Full-text scan is not supported by node scans"));
  }
  if (scan.predicate && !ctx.predicate_mask) {
    return make_unexpected(
        ExecutionError::other("No function registry available for predicate evaluation"));
  }
  RUVO_ASSIGN_OR_RETURN(std::optional<TableArrays> table,
                        read_node_table(ctx, scan.table_name, pushed_down_predicate(scan, next)));
  if (!table || table->num_rows() == 0) return std::vector<DataChunk>{empty_chunk()};

  const int64_t num_rows = table->num_rows();
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (TypedArray& column : table->columns) {
    columns.push_back(std::move(column.array));
    types.push_back(column.physical_type);
  }

  if (scan.predicate) {
    std::vector<std::string> names;
    collect_predicate_names(*scan.predicate, names);
    std::vector<std::shared_ptr<arrow::Array>> used;
    std::vector<PhysicalType> used_types;
    std::vector<std::string> used_names;
    for (size_t c = 0; c < table->column_defs.size(); ++c) {
      const std::string& name = table->column_defs[c].name;
      if (std::ranges::find(names, name) == names.end()) continue;
      used.push_back(columns[c]);
      used_types.push_back(types[c]);
      used_names.push_back(name);
    }
    DataChunk predicate_chunk = DataChunk(std::move(used), std::move(used_types),
                                          static_cast<uint64_t>(num_rows))
                                    .with_field_names(std::move(used_names));
    auto mask = ctx.predicate_mask(*scan.predicate, predicate_chunk);
    if (!mask.ok()) {
      return make_unexpected(ExecutionError::other("Scan predicate evaluation failed: " +
                                                   mask.error().to_string()));
    }
    std::vector<uint64_t> kept;
    const size_t n = std::min(mask.value().size(), static_cast<size_t>(num_rows));
    for (size_t r = 0; r < n; ++r) {
      if (mask.value()[r]) kept.push_back(r);
    }
    if (kept.size() != static_cast<size_t>(num_rows)) {
      for (std::shared_ptr<arrow::Array>& column : columns) {
        auto taken = take_rows(*column, kept);
        if (!taken.ok()) {
          return make_unexpected(ExecutionError::other("Cannot gather scanned rows: " + taken.error()));
        }
        column = std::move(taken).value();
      }
    }
  }

  const std::string& alias = scan.alias ? *scan.alias : scan.table_name;
  std::vector<std::string> names;
  names.reserve(table->column_defs.size());
  for (const storage::TableColumn& def : table->column_defs) names.push_back(alias + "." + def.name);
  return std::vector<DataChunk>{
      DataChunk(std::move(columns), std::move(types)).with_field_names(std::move(names))};
}

}  // namespace ruvo::processor
