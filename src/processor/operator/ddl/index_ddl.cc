/*
 * Carries out the index statements against the table store and turns each outcome into a one-row
 * message or an ExecutionError. The ART operations are one store call each, with the store's error
 * converted. The vector index goes through a fixed order: read the metric, test the stored rows,
 * create the index, fill it. Both refusals come before the index is created, so neither leaves a
 * new index behind.
 */
#include "processor/operator/ddl/index_ddl.h"

#include <string>
#include <utility>

#include "catalog/case_mapping.h"
#include "processor/operator/ddl/message_result.h"

namespace ruvo::processor {
namespace {

struct MetricWord {
  std::string_view word;
  DistanceMetric metric;
};

constexpr MetricWord kOperatorMetrics[] = {
    {"cosine", DistanceMetric::Cosine},
    {"l2", DistanceMetric::L2},
    {"euclidean", DistanceMetric::L2},
    {"dot", DistanceMetric::Dot},
};

}  // namespace

std::optional<DistanceMetric> operator_vector_metric(std::string_view lower_case_metric) {
  for (const MetricWord& entry : kOperatorMetrics) {
    if (entry.word == lower_case_metric) return entry.metric;
  }
  return std::nullopt;
}

ChunksResult create_index(const planner::LogicalCreateIndex& op, storage::StorageManager& store) {
  if (auto built = store.build_art_index(op.table_name, op.index_name); !built.ok()) {
    return make_unexpected(ExecutionError::from_storage(std::move(built).error()));
  }
  return message_result("ART index '" + op.index_name + "' created on table '" + op.table_name +
                        "'");
}

ChunksResult drop_index(const planner::LogicalDropIndex& op, storage::StorageManager& store) {
  if (auto dropped = store.drop_art_index(op.table_name); !dropped.ok()) {
    return make_unexpected(ExecutionError::from_storage(std::move(dropped).error()));
  }
  return message_result("Index '" + op.index_name + "' dropped from table '" + op.table_name + "'");
}

ChunksResult create_vector_index(const planner::LogicalCreateVectorIndex& op,
                                 storage::StorageManager& store) {
  // The metric words are kept in lower case, so 'COSINE' is found as cosine; an unknown 'Foo' is
  // quoted in the error as 'foo'.
  const std::string metric_text = unicode_to_lower(op.metric);
  const std::optional<DistanceMetric> metric = operator_vector_metric(metric_text);
  if (!metric) {
    return make_unexpected(ExecutionError::other("Unknown vector metric '" + metric_text + "'"));
  }
  // Rows already stored must fit the index as every later write must.
  if (auto misfit =
          store.stored_vector_misfit(op.table_name, op.column_name, op.index_name, op.dimensions)) {
    return make_unexpected(ExecutionError::other(std::move(*misfit)));
  }
  const uint64_t id = store.create_vector_index(storage::VectorIndexDefinition{
      op.index_name, op.table_name, op.column_name, *metric, static_cast<uint32_t>(op.dimensions)});
  // The id returned by the creation ties the filling to this very index, so the filling must come
  // second.
  store.populate_vector_index(id);
  return message_result("Vector index '" + op.index_name + "' created on '" + op.table_name + "." +
                        op.column_name + "'");
}

}  // namespace ruvo::processor
