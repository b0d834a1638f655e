#pragma once

// The index operators of a plan, on the table store alone: the ART index
// over a node table's primary key (CREATE INDEX builds it under the given
// name whatever the index type and column; DROP INDEX drops the table's one
// ART index whatever name is given) and the HNSW vector index over a node
// table's column, filled at once with the vectors already stored.
//
// The vector metric is read from its lower-cased text: "cosine" is the
// cosine distance, "l2" and "euclidean" are both the squared Euclidean
// distance, "dot" the negated dot product.

#include <optional>
#include <string_view>

#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "storage/table/storage_manager.h"
#include "vector/distance.h"

namespace ruvo::processor {

// The metric of a lower-cased metric text, or none.
std::optional<DistanceMetric> operator_vector_metric(std::string_view lower_case_metric);

ChunksResult create_index(const planner::LogicalCreateIndex& op, storage::StorageManager& store);
ChunksResult drop_index(const planner::LogicalDropIndex& op, storage::StorageManager& store);
// "Unknown vector metric '{}'" before anything changes; an absent table or
// column leaves the new index empty.
ChunksResult create_vector_index(const planner::LogicalCreateVectorIndex& op,
                                 storage::StorageManager& store);

}  // namespace ruvo::processor
