#include "processor/operator/scan/fts_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fts/index_dir.h"
#include "fts/index_handle.h"
#include "fts/index_schema.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"
#include "storage/column/zone_map.h"
#include "storage/table/version_chunk.h"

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

// Where unranked hits were found: the handle keeping the record of the
// index's rows, its reader, and the revision the hits were read at.
struct HitSource {
  fts::FtsIndexHandle& handle;
  fts::FtsReader& reader;
  uint64_t revision = 0;
};

// The table as a check of its rows sees it: the table, the position of the
// indexed column and the state the table is in (its shard's write count,
// unchanged while the table is).
struct CheckedTable {
  const storage::NodeTable& table;
  size_t column = 0;
  uint64_t state = 0;
};

bool same_rows(const fts::RowsCheck& check, const HitSource& source, const CheckedTable& at) {
  return check.revision == source.revision && check.table_id == at.table.table_id() &&
         check.table_state == at.state && check.column == at.column;
}

// A record of nothing yet, for the revision and the table's state.
fts::RowsCheck fresh_check(uint64_t revision, const CheckedTable& at) {
  fts::RowsCheck check;
  check.revision = revision;
  check.table_id = at.table.table_id();
  check.table_state = at.state;
  check.column = at.column;
  return check;
}

// The transactions whose insertion records name a row `named` holds,
// ascending: a statement that does not see one of them does not see its
// rows.
template <typename Named>
std::vector<uint64_t> inserters_of(const storage::NodeTable& t, Named&& named) {
  std::vector<uint64_t> out;
  for (const storage::NodeGroup& group : t.node_groups()) {
    const std::span<const storage::VersionChunk> chunks = group.version_chunks();
    for (size_t c = 0; c < chunks.size(); ++c) {
      const uint64_t first = group.start_row() + c * group.rows_per_version_chunk();
      chunks[c].with_inserted([&](const storage::VersionRecords& inserts) {
        for (const auto& [txn, offsets] : inserts) {
          if (std::ranges::any_of(offsets,
                                  [&](uint32_t offset) { return named(first + offset); })) {
            out.push_back(txn);
          }
        }
      });
    }
  }
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());
  return out;
}

// Whether the table's statistics alone show every row below `end` live
// with a String in the column: no row spilled, no deletion record, and
// zone maps of the column (which only widen) that have seen Strings alone:
// no Null, which a deleted row holds, and no value of another kind.
bool text_in_every_row(const storage::NodeTable& t, size_t column, uint64_t end) {
  if (end > t.num_rows()) return false;
  for (const storage::NodeGroup& group : t.node_groups()) {
    if (group.start_row() >= end) break;
    if (group.spilled_row_count() != 0 || column >= group.column_count()) return false;
    const storage::ZoneMap& zone = group.column(column).zone_map();
    const bool strings =
        zone.usable() && zone.no_nulls() && zone.min() && zone.min()->kind() == ValueKind::String;
    if (group.row_count() > 0 && !strings) return false;
    for (const storage::VersionChunk& chunk : group.version_chunks()) {
      if (chunk.with_deleted([](const storage::VersionRecords& d) { return !d.empty(); })) {
        return false;
      }
    }
  }
  return true;
}

// The record of a revision and table state not met before: the rows found
// live by the table's statistics alone when they can tell (see
// text_in_every_row), else a record of nothing checked yet.
fts::RowsCheck first_check(const HitSource& source, const CheckedTable& at) {
  fts::RowsCheck check = fresh_check(source.revision, at);
  Result<fts::FtsReader::RowBound, std::string> bound = source.reader.row_bound();
  if (!bound.ok() || bound->revision != source.revision ||
      !text_in_every_row(at.table, at.column, bound->end)) {
    return check;
  }
  check.checked = true;
  check.all_live = true;
  check.inserters = inserters_of(at.table, [&](uint64_t row) { return row < bound->end; });
  return check;
}

// Every document's row at one revision of the index, checked as
// drop_stale_hits checks a hit for a statement that reads every row as
// stored; none when the index cannot be read.
std::optional<fts::RowsCheck> check_every_row(const HitSource& source, const CheckedTable& at) {
  Result<fts::FtsReader::Rows, std::string> all = source.reader.all_rows();
  if (!all.ok()) return std::nullopt;
  std::vector<uint64_t>& rows = all->rows;
  if (!std::ranges::is_sorted(rows)) std::ranges::sort(rows);
  const storage::NodeTable& t = at.table;
  fts::RowsCheck check = fresh_check(all->revision, at);
  check.checked = true;
  check.all_live = node_rows_seen(ScanContext{}, t, rows).size() == rows.size() &&
                   std::ranges::all_of(rows, [&](uint64_t row) {
                     const storage::StoredValue v = t.get_value(row, at.column);
                     return v != nullptr && v->kind() == ValueKind::String;
                   });
  if (!check.all_live) return check;
  std::vector<bool> document(t.num_rows(), false);
  for (const uint64_t row : rows) document[row] = true;
  check.inserters =
      inserters_of(t, [&](uint64_t row) { return row < document.size() && document[row]; });
  return check;
}

// Whether the record proves that drop_stale_hits drops none of `hits`:
// every document's row was found live with a String in the column at the
// revision the hits come from and in the table's present state, and the
// statement reads those rows as stored: no other running transaction
// changed a row in place (no images), and it sees every transaction whose
// insertion records name one of them. Asking about more transactions than
// there are hits would cost more than checking the hits.
bool drops_none(const fts::RowsCheck& check, const HitSource& source, const CheckedTable& at,
                const ScanContext& view, const UnseenRows::RowImages& images, size_t hits) {
  if (!check.all_live || !same_rows(check, source, at) || !images.empty()) return false;
  if (!view.read_version) return true;
  return check.inserters.size() <= hits &&
         std::ranges::all_of(check.inserters, [&](uint64_t txn) { return seen_by(view, txn); });
}

// Counts hits checked one by one against the record; once they add up to
// the documents of the index, every document's row is checked at once, so
// that later scans at the same revision and table state check none.
void note_checked(const HitSource& source, const CheckedTable& at, fts::RowsCheck check,
                  size_t hits) {
  if (hits == 0) return;
  if (!same_rows(check, source, at)) check = fresh_check(source.revision, at);
  if (check.checked) return;
  check.hits_checked += hits;
  if (check.hits_checked >= source.reader.doc_count()) {
    std::optional<fts::RowsCheck> every = check_every_row(source, at);
    if (every && every->revision == source.revision) check = std::move(*every);
  }
  source.handle.set_rows_check(std::move(check));
}

// Drops the hits whose row the statement does not read with a String in the
// indexed column (beyond the table, deleted, or changed to another kind).
// Without the table or the column the hits stay as the index gave them.
// With their source, a record that proves the check drops nothing spares
// it.
void drop_stale_hits(const FtsScanOp& scan, std::vector<fts::FtsHit>& hits,
                     const std::optional<HitSource>& source = std::nullopt) {
  std::optional<storage::NodeTableMap::ReadGuard> table =
      scan.storage->node_table_by_name(scan.table_name);
  if (!table) return;
  const storage::NodeTable& t = **table;
  const std::optional<size_t> column = column_position(t, scan.column_name);
  if (!column) return;
  const UnseenRows::RowImages images = node_images(scan.view.unseen_rows.get(), t);
  const CheckedTable at{t, *column, scan.storage->node_tables().write_count(t.table_id())};
  fts::RowsCheck check;
  if (source) {
    check = source->handle.rows_check();
    if (!same_rows(check, *source, at)) {
      check = first_check(*source, at);
      source->handle.set_rows_check(check);
    }
    if (drops_none(check, *source, at, scan.view, images, hits.size())) return;
  }
  std::vector<uint64_t> ids;
  ids.reserve(hits.size());
  for (const fts::FtsHit& hit : hits) {
    ids.push_back(hit.row);
    // The checks below read each hit's first and indexed values, scattered
    // over the table: their loads are started for all hits first, so that
    // their waits overlap.
    for (const size_t c : {size_t{0}, *column}) {
      if (const storage::StoredValue stored = t.get_value(hit.row, c)) {
        const Value* v = stored.get();
        __builtin_prefetch(v);
        __builtin_prefetch(reinterpret_cast<const char*>(v) + sizeof(Value) - 1);
      }
    }
  }
  const size_t checked = hits.size();
  // The rows read are those of the hits kept, in the hits' order.
  const std::vector<uint64_t> read = node_rows_as_read(scan.view, t, images, ids);
  auto next = read.begin();
  std::erase_if(hits, [&](const fts::FtsHit& hit) {
    if (next == read.end() || *next != hit.row) return true;
    ++next;
    const storage::StoredValue v = node_value_as_read(t, hit.row, *column, &images);
    return v == nullptr || v->kind() != ValueKind::String;
  });
  if (source) note_checked(*source, at, std::move(check), checked);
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
    HitSource source{*handle, **reader};
    Result<std::vector<uint64_t>, std::string> rows =
        (*reader)->matching_rows(scan.column_name, scan.query_string, &source.revision);
    if (!rows.ok()) return make_unexpected(failure(std::move(rows).error()));
    hits.reserve(rows->size());
    for (const uint64_t row : *rows) hits.push_back({row, 0.0});
    drop_stale_hits(scan, hits, source);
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
