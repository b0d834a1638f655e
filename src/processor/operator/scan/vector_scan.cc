/*
 * Answers a nearest-vector query over a node table: an index proposes candidate rows, and each is
 * then measured again by the vector the statement reads for it. The plan entry point resolves the
 * index from table and column, fills a request and hands it to the general scan, which searches,
 * filters the candidates by visibility, ranks them and gathers their columns. Rows with a relevant
 * before-image join the candidates separately, because the index may not rank them by the vector
 * this statement sees. The search is repeated with a larger count when too few candidates survive.
 * Results come out as one chunk, nearest first, with the distance and row id after the table's
 * columns.
 */
#include "processor/operator/scan/vector_scan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/column_position.h"
#include "processor/operator/scan/column_read.h"
#include "vector/distance.h"

namespace ruvo::processor {

namespace {

using ChunkList = std::vector<DataChunk>;

// Stride in bytes of the prefetch loop in the scan. It affects only speed, not which rows are
// returned.
constexpr size_t kCacheLine = 64;

std::string in_quotes(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

// The `k` nearest hits of an index, with the column it covers and its
// measure.
struct Search {
  // The column name and metric are kept with the hits because the caller needs both after the
  // index guard is gone: one to locate the vectors in the table, the other to measure them.
  std::vector<HnswHit> hits;
  std::string column;
  DistanceMetric metric = DistanceMetric::L2;
};

// The `k` nearest hits of the named index (or of the table's first index
// when the name is empty), searched under the index's read guard; the guard
// is let go before any row is read.
Result<Search, ExecutionError> search_index(const VectorScanRequest& request, uint64_t k) {
  const storage::StorageManager& storage = *request.storage;
  std::string name = request.index_name;
  if (name.empty()) {
    // With several indexes on the table, the first in the map's iteration order is taken.
    for (const auto& entry : storage.vector_indexes()) {
      if (entry.value->table_name == request.table_name) {
        name = entry.value->name;
        break;
      }
    }
    if (name.empty()) {
      return make_unexpected(
          failure("No vector index found on table " + in_quotes(request.table_name)));
    }
  }
  std::optional<storage::VectorIndexMap::ReadGuard> index = storage.vector_index_by_name(name);
  if (!index) return make_unexpected(failure("Vector index " + in_quotes(name) + " not found"));
  const storage::VectorIndex& vi = **index;
  // An index reporting 0 dimensions skips this check, so a query of any length goes on; rows whose
  // vector has another length are then dropped during measuring.
  if (vi.dimensions != 0 && request.query_vector.size() != vi.dimensions) {
    return make_unexpected(failure("Query vector has " +
                                   std::to_string(request.query_vector.size()) +
                                   " dimensions; vector index " + in_quotes(name) +
                                   " holds vectors of " + std::to_string(vi.dimensions)));
  }
  Search out{{}, vi.column_name, vi.hnsw.metric()};
  if (!vi.hnsw.empty() && k != 0 && vi.hnsw.entry_point()) {
    out.hits = vi.hnsw.search(request.query_vector, k);
  }
  return out;
}

// The rows whose vector the statement reads from a before-image (changed or
// deleted in place by a transaction it does not see): the index holds their
// newer vector, so they are measured apart. Ascending.
std::vector<uint64_t> rows_read_from_images(const UnseenRows::RowImages& images,
                                            std::optional<size_t> column) {
  std::vector<uint64_t> rows;
  if (!column) return rows;
  for (const auto& [row, image] : images) {
    // An image without a value for the indexed column leaves the row out: the change touched other
    // columns, so its vector needs no separate measuring. A deleted image counts in any case.
    if (image.deleted || (*column < image.values.size() && image.values[*column])) {
      rows.push_back(row);
    }
  }
  // The scan looks rows up here with a binary search, which needs this order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

// Picks the first index that covers both the table and the column, and fails with both names in
// the message when there is none.
Result<std::string, ExecutionError> vector_index_for(const storage::StorageManager& storage,
                                                     std::string_view table_name,
                                                     std::string_view column_name) {
  for (const auto& entry : storage.vector_indexes()) {
    const storage::VectorIndex& vi = *entry.value;
    if (vi.table_name == table_name && vi.column_name == column_name) return vi.name;
  }
  return make_unexpected(failure("No vector index found on table " + in_quotes(table_name) +
                                 " for column " + in_quotes(column_name)));
}

Result<std::vector<DataChunk>, ExecutionError> execute_vector_similarity_scan(
    const VectorScanRequest& request) {
  if (!request.storage) {
    return make_unexpected(failure("No table catalog available for VectorSimilarityScan"));
  }
  // This first search also supplies the indexed column and the metric, which are needed to find
  // the imaged rows before the loop starts.
  RUVO_ASSIGN_OR_RETURN(Search search, search_index(request, request.top_k));
  std::optional<storage::NodeTableMap::ReadGuard> table =
      request.storage->node_table_by_name(request.table_name);
  if (!table) {
    return make_unexpected(failure("Node table " + in_quotes(request.table_name) + " not found"));
  }
  const storage::NodeTable& t = **table;
  const UnseenRows::RowImages images = node_images(request.view.unseen_rows.get(), t);
  const std::optional<size_t> column = column_position(t.columns(), search.column);
  const std::vector<uint64_t> imaged = rows_read_from_images(images, column);
  // No hits alone is not enough to stop: an imaged row may still be a result although the index
  // returned nothing.
  if (search.hits.empty() && imaged.empty()) return ChunkList{empty_chunk()};

  // Each row read is measured by the vector the statement reads for it:
  // the index gives the candidates, nearest first by the vectors it holds.
  std::vector<std::pair<double, uint64_t>> nearest;
  // The count starts larger by the number of imaged rows, since that many hits at most are dropped
  // as imaged. With top_k 10 and 3 imaged rows, 13 hits are asked for, leaving at least 10 others
  // if the index returns them all; if visibility then leaves too few, the next round asks for 26.
  for (uint64_t k = request.top_k + imaged.size();; k *= 2) {
    // Without imaged rows the first round reuses the hits already found above.
    if (k != request.top_k) {
      RUVO_ASSIGN_OR_RETURN(search, search_index(request, k));
    }
    std::vector<uint64_t> ids;
    ids.reserve(search.hits.size() + imaged.size());
    for (const HnswHit& hit : search.hits) {
      // Imaged rows are appended below, so dropping them here keeps a row from being measured and
      // returned twice.
      if (!std::binary_search(imaged.begin(), imaged.end(), hit.id)) ids.push_back(hit.id);
    }
    ids.insert(ids.end(), imaged.begin(), imaged.end());
    nearest.clear();
    const std::vector<uint64_t> read = node_rows_as_read(request.view, t, images, ids);
    // The rows' vectors lie apart in memory: all are asked for before the
    // first is measured.
    std::vector<storage::StoredValue> values(read.size());
    for (size_t i = 0; i < read.size() && column; ++i) {
      values[i] = node_value_as_read(t, read[i], *column, &images);
      if (values[i] == nullptr || values[i]->kind() != ValueKind::List) continue;
      const std::vector<Value>& items = values[i]->as_list();
      const auto* bytes = reinterpret_cast<const char*>(items.data());
      for (size_t at = 0; at < items.size() * sizeof(Value); at += kCacheLine) {
        __builtin_prefetch(bytes + at);
      }
    }
    // One buffer takes each row's numbers in turn.
    std::vector<double> vector;
    for (size_t i = 0; i < read.size(); ++i) {
      const storage::StoredValue& value = values[i];
      // A row with no value, one that does not read as numbers, or a vector of another length than
      // the query is passed over without an error.
      if (value == nullptr || !value->read_f64_vec(vector) ||
          vector.size() != request.query_vector.size()) {
        continue;
      }
      nearest.emplace_back(distance::metric_distance(search.metric, vector, request.query_vector),
                           read[i]);
    }
    // Pairs order by distance first, then by row id, so equal distances give the lower row first.
    std::sort(nearest.begin(), nearest.end());
    if (nearest.size() > request.top_k) nearest.resize(request.top_k);
    // Stops when enough rows are found, when the index returned fewer hits than asked and so a
    // larger count is not expected to help, or when doubling the count would overflow.
    if (nearest.size() == request.top_k || search.hits.size() < k || k > UINT64_MAX / 2) break;
  }
  if (nearest.empty()) return ChunkList{empty_chunk()};
  std::vector<uint64_t> rows;
  std::vector<Value> distances;
  for (const auto& [measured, row] : nearest) {
    rows.push_back(row);
    distances.push_back(Value::make_double(measured));
  }

  std::vector<TypedArray> columns;
  std::vector<std::string> names;
  columns.reserve(t.columns().size() + 2);
  for (size_t c = 0; c < t.columns().size(); ++c) {
    // Passing the same images as in the measuring step keeps the returned values in line with the
    // distance beside them.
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
    // The prefix covers the added columns too: with alias `n`, `distance` becomes `n.distance`.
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
