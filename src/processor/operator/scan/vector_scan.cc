#include "processor/operator/scan/vector_scan.h"

#include <string>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {

namespace {

using ChunkList = std::vector<DataChunk>;

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

// The `k` nearest hits of the named index (or of the table's first index
// when the name is empty), searched under the index's read guard; the guard
// is let go before any row is read.
Result<std::vector<HnswHit>, ExecutionError> search_index(const VectorScanRequest& request,
                                                          uint64_t k) {
  const storage::StorageManager& storage = *request.storage;
  std::string name = request.index_name;
  if (name.empty()) {
    for (const auto& entry : storage.vector_indexes()) {
      if (entry.value->table_name == request.table_name) {
        name = entry.value->name;
        break;
      }
    }
    if (name.empty()) {
      return make_unexpected(
          failure("No vector index found on table " + quoted(request.table_name)));
    }
  }
  std::optional<storage::VectorIndexMap::ReadGuard> index = storage.vector_index_by_name(name);
  if (!index) return make_unexpected(failure("Vector index " + quoted(name) + " not found"));
  const storage::VectorIndex& vi = **index;
  if (vi.dimensions != 0 && request.query_vector.size() != vi.dimensions) {
    return make_unexpected(failure("Query vector has " +
                                   std::to_string(request.query_vector.size()) +
                                   " dimensions; vector index " + quoted(name) +
                                   " holds vectors of " + std::to_string(vi.dimensions)));
  }
  if (vi.hnsw.empty() || k == 0 || !vi.hnsw.entry_point()) return std::vector<HnswHit>{};
  return vi.hnsw.search(request.query_vector, k);
}

}  // namespace

Result<std::string, ExecutionError> vector_index_for(const storage::StorageManager& storage,
                                                     std::string_view table_name,
                                                     std::string_view column_name) {
  for (const auto& entry : storage.vector_indexes()) {
    const storage::VectorIndex& vi = *entry.value;
    if (vi.table_name == table_name && vi.column_name == column_name) return vi.name;
  }
  return make_unexpected(failure("No vector index found on table " + quoted(table_name) +
                                 " for column " + quoted(column_name)));
}

Result<std::vector<DataChunk>, ExecutionError> execute_vector_similarity_scan(
    const VectorScanRequest& request) {
  if (!request.storage) {
    return make_unexpected(failure("No table catalog available for VectorSimilarityScan"));
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<HnswHit> hits, search_index(request, request.top_k));
  if (hits.empty()) return ChunkList{empty_chunk()};

  std::optional<storage::NodeTableMap::ReadGuard> table =
      request.storage->node_table_by_name(request.table_name);
  if (!table) {
    return make_unexpected(failure("Node table " + quoted(request.table_name) + " not found"));
  }
  const storage::NodeTable& t = **table;
  const UnseenRows::RowImages images = node_images(request.view.unseen_rows.get(), t);
  std::vector<uint64_t> rows;
  std::vector<Value> distances;
  for (uint64_t k = request.top_k;; k *= 2) {
    if (k != request.top_k) {
      RUVO_ASSIGN_OR_RETURN(hits, search_index(request, k));
    }
    std::vector<uint64_t> ids;
    ids.reserve(hits.size());
    for (const HnswHit& hit : hits) ids.push_back(hit.id);
    const std::vector<uint64_t> read = node_rows_as_read(request.view, t, images, ids);
    rows.clear();
    distances.clear();
    // The rows read are those of the hits, in the hits' order.
    size_t next = 0;
    for (const HnswHit& hit : hits) {
      if (next == read.size() || rows.size() == request.top_k) break;
      if (read[next] != hit.id) continue;
      rows.push_back(hit.id);
      distances.push_back(Value::make_double(hit.distance));
      ++next;
    }
    if (rows.size() == request.top_k || hits.size() < k || k > UINT64_MAX / 2) break;
  }
  if (rows.empty()) return ChunkList{empty_chunk()};

  std::vector<TypedArray> columns;
  std::vector<std::string> names;
  columns.reserve(t.columns().size() + 2);
  for (size_t c = 0; c < t.columns().size(); ++c) {
    RUVO_ASSIGN_OR_RETURN(TypedArray column, gather_node_column(t, c, rows, &images));
    columns.push_back(std::move(column));
    names.push_back(t.columns()[c].name);
  }
  RUVO_ASSIGN_OR_RETURN(
      TypedArray distance,
      values_to_array(distances, PhysicalType::Double, static_cast<int64_t>(distances.size())));
  columns.push_back(std::move(distance));
  names.emplace_back("distance");
  columns.push_back(row_id_array(rows));
  names.push_back(row_id_column().name);
  return ChunkList{chunk_of(std::move(columns), std::move(names))};
}

Result<std::vector<DataChunk>, ExecutionError> vector_similarity_scan(
    const planner::LogicalVectorSimilarityScan& scan, const ScanContext& ctx) {
  if (!ctx.storage) {
    return make_unexpected(failure("No table catalog available for VECTOR SIMILARITY SCAN"));
  }
  VectorScanRequest request;
  RUVO_ASSIGN_OR_RETURN(request.index_name,
                        vector_index_for(*ctx.storage, scan.table_name, scan.column_name));
  request.query_vector = scan.query_vector;
  request.table_name = scan.table_name;
  request.top_k = scan.top_k;
  request.storage = ctx.storage;
  request.view = ctx;
  RUVO_ASSIGN_OR_RETURN(ChunkList chunks, execute_vector_similarity_scan(request));
  if (scan.alias) {
    for (DataChunk& chunk : chunks) {
      std::vector<std::string> names;
      names.reserve(chunk.field_names().size());
      for (const std::string& name : chunk.field_names()) names.push_back(*scan.alias + "." + name);
      chunk = std::move(chunk).with_field_names(std::move(names));
    }
  }
  return chunks;
}

}  // namespace ruvo::processor
