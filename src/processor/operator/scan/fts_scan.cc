#include "processor/operator/scan/fts_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "fts/index_dir.h"
#include "fts/index_handle.h"
#include "fts/index_schema.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {

namespace {

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

ExecutionError not_found(std::string_view name, std::string_view dir) {
  return failure("FTS index " + quoted(name) + " not found on disk at " + quoted(dir) +
                 " (run CREATE FTS INDEX first)");
}

// The directory of the index: "<db>/fts/<name>" for a plain name, checked to
// exist with its "meta.json" and to lie, links resolved, directly in the
// database's "fts" directory. Only file kinds and canonical paths are asked
// for here; nothing is opened.
Result<std::string, ExecutionError> index_dir(FileIo& io, const std::string& db_dir,
                                              std::string_view name) {
  Result<std::string, std::string> dir = fts::fts_index_dir(db_dir, name);
  if (!dir.ok()) return make_unexpected(failure(std::move(dir).error()));
  Result<FileKind, IoError> kind = io.file_kind(*dir);
  if (!kind.ok() || *kind != FileKind::Directory) return make_unexpected(not_found(name, *dir));
  const std::string root = dir->substr(0, dir->size() - name.size() - 1);
  Result<std::string, IoError> real_root = io.canonical_path(root);
  Result<std::string, IoError> real_dir = io.canonical_path(*dir);
  if (!real_root.ok() || !real_dir.ok() || *real_dir != *real_root + "/" + std::string(name)) {
    return make_unexpected(failure("FTS index " + quoted(name) + " at " + quoted(*dir) +
                                   " lies outside the database's " + quoted(fts::kIndexesDir) +
                                   " directory"));
  }
  Result<std::optional<uint64_t>, IoError> meta = io.file_size(fts::meta_path(*dir));
  if (!meta.ok() || !meta->has_value()) return make_unexpected(not_found(name, *dir));
  return std::move(dir).value();
}

// The position of the first column called `name` among the table's columns.
std::optional<size_t> column_position(const storage::NodeTable& table, std::string_view name) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == name) return c;
  }
  return std::nullopt;
}

// Drops the hits whose row the statement does not read with a String in the
// indexed column (beyond the table, deleted, or changed to another kind).
// Without the table or the column the hits stay as the index gave them.
void drop_stale_hits(const FtsScanOp& scan, std::vector<fts::FtsHit>& hits) {
  std::optional<storage::NodeTableMap::ReadGuard> table =
      scan.storage->node_table_by_name(scan.table_name);
  if (!table) return;
  const storage::NodeTable& t = **table;
  const std::optional<size_t> column = column_position(t, scan.column_name);
  if (!column) return;
  const UnseenRows::RowImages images = node_images(scan.view.unseen_rows.get(), t);
  std::vector<uint64_t> ids;
  ids.reserve(hits.size());
  for (const fts::FtsHit& hit : hits) {
    ids.push_back(hit.row);
    // The checks below read each hit's first and indexed values, scattered
    // over the table: their loads are started for all hits first, so that
    // their waits overlap.
    for (const size_t c : {size_t{0}, *column}) {
      if (const Value* v = t.get_value(hit.row, c)) {
        __builtin_prefetch(v);
        __builtin_prefetch(reinterpret_cast<const char*>(v) + sizeof(Value) - 1);
      }
    }
  }
  // The rows read are those of the hits kept, in the hits' order.
  const std::vector<uint64_t> read = node_rows_as_read(scan.view, t, images, ids);
  auto next = read.begin();
  std::erase_if(hits, [&](const fts::FtsHit& hit) {
    if (next == read.end() || *next != hit.row) return true;
    ++next;
    const Value* v = node_value_as_read(t, hit.row, *column, &images);
    return v == nullptr || v->kind() != ValueKind::String;
  });
}

// The hits the statement reads, as execute_fts_scan gives them.
Result<std::vector<fts::FtsHit>, ExecutionError> read_hits(const FtsScanOp& scan) {
  const std::optional<std::string> db_dir =
      scan.storage ? scan.storage->db_path() : std::optional<std::string>();
  if (!fts::has_database_dir(db_dir)) {
    return make_unexpected(
        failure("FTS scan requires a disk-backed database (the FTS index lives on disk; "
                "in-memory DBs are not supported)"));
  }
  RUVO_ASSIGN_OR_RETURN(const std::string dir, index_dir(*scan.io, *db_dir, scan.index_name));

  std::shared_ptr<fts::FtsIndexHandle> handle = scan.storage->get_fts_index(scan.index_name);
  if (!handle) {
    Result<std::shared_ptr<const fts::FtsIndex>, std::string> index =
        fts::fts_open_index(*scan.io, dir);
    if (!index.ok()) {
      return make_unexpected(
          failure("FTS: open index " + quoted(scan.index_name) + ": " + index.error()));
    }
    handle = std::make_shared<fts::FtsIndexHandle>(std::move(index).value());
    scan.storage->register_fts_index(scan.index_name, handle);
  }
  Result<std::shared_ptr<fts::FtsReader>, std::string> reader = handle->reader();
  if (!reader.ok()) return make_unexpected(failure("FTS: reader: " + reader.error()));

  const fts::FtsSchema& schema = handle->index()->schema();
  if (!schema.find(scan.column_name)) {
    return make_unexpected(failure("FTS: column " + quoted(scan.column_name) +
                                   " not found in index " + quoted(scan.index_name)));
  }
  if (!schema.find(fts::kDocIdField)) {
    return make_unexpected(failure("FTS: internal doc_id field missing"));
  }
  std::vector<fts::FtsHit> hits;
  if (!scan.ranked) {
    Result<std::vector<uint64_t>, std::string> rows =
        (*reader)->matching_rows(scan.column_name, scan.query_string);
    if (!rows.ok()) return make_unexpected(failure(std::move(rows).error()));
    hits.reserve(rows->size());
    for (const uint64_t row : *rows) hits.push_back({row, 0.0});
    drop_stale_hits(scan, hits);
    return hits;
  }
  // The best hits up to the limit. A search cut at the limit that loses
  // stale hits may have missed live ones behind them: then every match is
  // ranked.
  const uint64_t documents = (*reader)->doc_count();
  const uint64_t wanted = std::min(scan.hit_limit.value_or(documents), documents);
  for (uint64_t limit = wanted;; limit = documents) {
    Result<std::vector<fts::FtsHit>, std::string> found = (*reader)->search(
        scan.column_name, scan.query_string,
        static_cast<uint32_t>(std::min<uint64_t>(limit, std::numeric_limits<uint32_t>::max())));
    if (!found.ok()) return make_unexpected(failure(std::move(found).error()));
    const bool cut = found->size() == limit && limit < documents;
    hits = std::move(found).value();
    drop_stale_hits(scan, hits);
    if (!cut || hits.size() >= wanted) break;
  }
  if (hits.size() > wanted) hits.resize(wanted);
  return hits;
}

}  // namespace

Result<std::vector<DataChunk>, ExecutionError> execute_fts_scan(const FtsScanOp& scan) {
  RUVO_ASSIGN_OR_RETURN(const std::vector<fts::FtsHit> hits, read_hits(scan));
  std::vector<Value> rows;
  std::vector<Value> scores;
  rows.reserve(hits.size());
  scores.reserve(hits.size());
  for (const fts::FtsHit& hit : hits) {
    rows.push_back(Value::make_int64(static_cast<int64_t>(hit.row)));
    scores.push_back(Value::make_double(hit.score));
  }
  const auto n = static_cast<int64_t>(rows.size());
  RUVO_ASSIGN_OR_RETURN(TypedArray row_column, values_to_array(rows, PhysicalType::Int64, n));
  RUVO_ASSIGN_OR_RETURN(TypedArray score_column, values_to_array(scores, PhysicalType::Double, n));
  std::vector<TypedArray> columns;
  columns.push_back(std::move(row_column));
  columns.push_back(std::move(score_column));
  return std::vector<DataChunk>{
      chunk_of(std::move(columns), {std::string(kFtsDocIdColumn), std::string(kFtsScoreColumn)})};
}

Result<std::vector<uint64_t>, ExecutionError> fts_hit_rows(const FtsScanOp& scan) {
  RUVO_ASSIGN_OR_RETURN(const std::vector<fts::FtsHit> hits, read_hits(scan));
  std::vector<uint64_t> rows;
  rows.reserve(hits.size());
  for (const fts::FtsHit& hit : hits) rows.push_back(hit.row);
  return rows;
}

}  // namespace ruvo::processor
