#include "processor/operator/write/copy_from.h"

#include <arrow/builder.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "catalog/case_mapping.h"
#include "catalog/catalog_column.h"
#include "catalog/declared_type.h"
#include "formats/csv_coercion.h"
#include "formats/csv_reader.h"
#include "formats/parquet_reader.h"
#include "storage/column/value_codec.h"
#include "storage/table/column_batch.h"
#include "storage/table/storage_manager.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/table_writes.h"
#include "transaction/transaction.h"

namespace ruvo::processor {
namespace {

using storage::ColumnBatch;
using storage::NodeTable;
using storage::StorageManager;
using storage::TableColumn;

// ---- options ---------------------------------------------------------------

constexpr std::string_view kHeaderNames[] = {"HEADER", "header"};
constexpr std::string_view kDelimiterNames[] = {"DELIM", "delim", "DELIMITER"};
constexpr std::string_view kQuoteNames[] = {"QUOTE", "quote"};
constexpr std::string_view kEscapeNames[] = {"ESCAPE", "escape"};
constexpr std::string_view kNullNames[] = {"NULL", "null"};

// The value under the first of the names present.
const std::string* option(const parser::OptionMap& options,
                          std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (const auto it = options.find(std::string(name)); it != options.end()) return &it->second;
  }
  return nullptr;
}

// The low byte of the first code point of the value; `fallback` when there
// is no value or it is empty.
char option_char(const std::string* value, char fallback) {
  if (value == nullptr || value->empty()) return fallback;
  size_t length = 0;
  const char32_t code_point = decode_utf8(*value, 0, length);
  return static_cast<char>(static_cast<uint8_t>(code_point & 0xFF));
}

// ---- the file --------------------------------------------------------------

// The column descriptors of the target, as the readers take them.
CatalogColumn descriptor(const TableColumn& column) {
  CatalogColumn out = make_catalog_column(column.name, column.logical_type, column.is_primary_key);
  out.element_type = column.element_type;
  out.array_length = column.array_length;
  out.nested_type = column.nested_type;
  return out;
}

// The primary-key type of a node table (Int64 without a key or table).
LogicalType key_type(const StorageManager& storage, uint64_t node_table_id) {
  const auto table = storage.node_tables().get(node_table_id);
  if (!table || (*table)->primary_key_index() == NodeTable::kNoPrimaryKey) {
    return LogicalType::Int64;
  }
  return (*table)->columns()[(*table)->primary_key_index()].logical_type;
}

// What the statement loads into: the table's kind and its descriptors.
struct Target {
  bool is_rel = false;
  std::vector<CatalogColumn> columns;
};

Result<Target, ExecutionError> find_target(const StorageManager& storage, const std::string& name) {
  Target target;
  if (const auto node = storage.node_table_by_name(name)) {
    for (const TableColumn& c : (*node)->columns()) target.columns.push_back(descriptor(c));
    return target;
  }
  uint64_t src = 0;
  uint64_t dst = 0;
  {
    const auto rel = storage.rel_table_by_name(name);
    if (!rel) return fail("Table '" + name + "' not found in storage catalog");
    target.is_rel = true;
    src = (*rel)->src_table_id();
    dst = (*rel)->dst_table_id();
    target.columns.push_back(make_catalog_column("from", LogicalType::Any));
    target.columns.push_back(make_catalog_column("to", LogicalType::Any));
    for (const TableColumn& c : (*rel)->columns()) target.columns.push_back(descriptor(c));
  }
  // The endpoint tables are looked at with the relationship table let go.
  target.columns[0].logical_type = key_type(storage, src);
  target.columns[1].logical_type = key_type(storage, dst);
  return target;
}

// The nested values of the batch given the types their columns were
// declared with: files hold struct fields, map keys and values, and list
// items of some types, as text. The batch's first row is row `first_row`
// of the file (counted from 0), for the positions of errors.
Result<void, ExecutionError> conform_nested(const Target& target, ColumnBatch& batch,
                                            std::string_view reader, uint64_t first_row = 0) {
  for (size_t c = 0; c < target.columns.size() && c < batch.column_count(); ++c) {
    const CatalogColumn& column = target.columns[c];
    using Conform = Result<void, formats::CsvReadError> (*)(Value&, const CatalogColumn&,
                                                            const formats::FieldPosition&);
    Conform conform = nullptr;
    const std::optional<DeclaredType> declared =
        column.nested_type.empty() ? std::nullopt : parse_declared_type(column.nested_type);
    if (declared) {
      for (uint64_t row = 0; row < batch.row_count(); ++row) {
        const formats::FieldPosition at{first_row + row + 1, c + 1, column.name};
        auto done = formats::conform_declared(batch.at(row, c), *declared, at);
        if (!done.ok()) {
          return fail(std::string(reader) + " read error: " + done.error().to_string());
        }
      }
      continue;
    }
    if (column.logical_type == LogicalType::Struct && !column.nested_type.empty()) {
      conform = [](Value& v, const CatalogColumn& col, const formats::FieldPosition& at) {
        return formats::conform_struct(v, col.nested_type, at);
      };
    } else if (column.logical_type == LogicalType::Map && !column.nested_type.empty()) {
      conform = [](Value& v, const CatalogColumn& col, const formats::FieldPosition& at) {
        return formats::conform_map(v, col.nested_type, at);
      };
    } else if (column.logical_type == LogicalType::List &&
               column.element_type != LogicalType::Any) {
      conform = [](Value& v, const CatalogColumn& col, const formats::FieldPosition& at) {
        return formats::conform_list(v, col.element_type, at);
      };
    }
    if (conform == nullptr) continue;
    for (uint64_t row = 0; row < batch.row_count(); ++row) {
      const formats::FieldPosition at{first_row + row + 1, c + 1, column.name};
      auto done = conform(batch.at(row, c), column, at);
      if (!done.ok()) return fail(std::string(reader) + " read error: " + done.error().to_string());
    }
  }
  return {};
}

Result<ColumnBatch, ExecutionError> read_rows(const std::string& path, const Target& target,
                                              const parser::OptionMap& options,
                                              const FileSystemRegistry& file_systems) {
  RUVO_ASSIGN_OR_RETURN(const CopyFileKind kind, copy_file_kind(path));
  if (kind == CopyFileKind::Parquet) {
    auto rows = formats::read_parquet_columns(path, file_systems, target.columns);
    if (!rows.ok()) return fail("Parquet read error: " + rows.error().to_string());
    RUVO_TRY(conform_nested(target, *rows, "Parquet"));
    return std::move(rows).value();
  }
  auto rows = formats::read_csv_columns(path, file_systems, target.columns,
                                        copy_csv_options(options, kind));
  if (!rows.ok()) return fail("CSV read error: " + rows.error().to_string());
  RUVO_TRY(conform_nested(target, *rows, "CSV"));
  return std::move(rows).value();
}

// ---- the count -------------------------------------------------------------

ChunksResult count_chunk(uint64_t count) {
  arrow::Int64Builder builder;
  std::shared_ptr<arrow::Array> array;
  if (!builder.Append(static_cast<int64_t>(count)).ok() || !builder.Finish(&array).ok()) {
    return fail("COPY FROM: cannot build the count column");
  }
  std::vector<DataChunk> out;
  out.emplace_back(std::vector<std::shared_ptr<arrow::Array>>{std::move(array)},
                   std::vector<PhysicalType>{PhysicalType::Int64});
  return out;
}

// ---- bookkeeping -------------------------------------------------------------

// The values of row i of the batch from column `skip` on, encoded as
// encode_row encodes them.
std::vector<uint8_t> encode_batch_row(const ColumnBatch& batch, uint64_t i, size_t skip) {
  std::vector<uint8_t> bytes;
  bytes.reserve((batch.column_count() - skip) * 16);
  for (size_t c = skip; c < batch.column_count(); ++c) {
    storage::value_codec::encode_value(bytes, batch.at(i, c));
  }
  return bytes;
}

// The log records of rows about to be inserted from `first` on, made before
// the rows are handed over; none without a log.
std::vector<storage::WalRecord> insert_records(const OperatorContext& context, uint64_t table_id,
                                               uint64_t first, const ColumnBatch& batch) {
  std::vector<storage::WalRecord> records;
  if (context.execution_context.wal_records == nullptr) return records;
  records.reserve(batch.row_count());
  for (uint64_t i = 0; i < batch.row_count(); ++i) {
    records.push_back(
        storage::WalRecord::insert_at(table_id, first + i, encode_batch_row(batch, i, 0)));
  }
  return records;
}

// Appends the records and one insert undo entry per row from `first` on.
void record_inserts(const OperatorContext& context, uint64_t table_id, uint64_t first,
                    uint64_t count, std::vector<storage::WalRecord> records) {
  ExecutionContext& ctx = context.execution_context;
  if (ctx.wal_records != nullptr) ctx.wal_records->append_all(std::move(records));
  if (ctx.undo_entries == nullptr) return;
  std::vector<transaction::UndoEntry> entries;
  entries.reserve(count);
  for (uint64_t row = first; row < first + count; ++row) {
    entries.push_back({{}, table_id, row, 0, transaction::UndoKind::Insert});
  }
  ctx.undo_entries->append_all(std::move(entries));
}

// ---- loading ---------------------------------------------------------------

ChunksResult load_nodes(const OperatorContext& context, StorageManager& storage,
                        const std::string& name, ColumnBatch batch) {
  auto table = storage.node_table_by_name_mut(name);
  if (!table) return fail("Table '" + name + "' not found in storage catalog");
  NodeTable& nodes = **table;
  const uint64_t count = batch.row_count();
  // A vector index over a column holds vectors of its dimension only.
  const std::vector<storage::VectorColumn> indexes = storage.vector_columns(nodes);
  for (const storage::VectorColumn& vc : indexes) {
    for (uint64_t row = 0; vc.column < batch.column_count() && row < count; ++row) {
      if (auto misfit =
              storage.vector_misfit(nodes, indexes, vc.column, batch.at(row, vc.column))) {
        return fail("Batch insert error: " + *misfit);
      }
    }
  }
  // In a transaction the writer locks, logs and records the undo entries.
  if (transaction::TableWriter* writer = context.execution_context.writer) {
    auto inserted = writer->insert_node_columns(nodes, std::move(batch));
    if (!inserted.ok()) return fail("Batch insert error: " + inserted.error().to_string());
    return count_chunk(count);
  }
  const uint64_t first = nodes.num_rows();
  std::vector<storage::WalRecord> records = insert_records(context, nodes.table_id(), first, batch);
  auto inserted = nodes.append_columns(std::move(batch), context.txn_id.has_value(),
                                       context.txn_id.value_or(0));
  if (!inserted.ok()) return fail("Batch insert error: " + inserted.error().to_string());
  record_inserts(context, nodes.table_id(), first, count, std::move(records));
  return count_chunk(count);
}

// The row offset of an endpoint key, or the failure naming it.
Result<uint64_t, ExecutionError> endpoint(const NodeTable* table, const Value& key,
                                          std::string_view which, const std::string& name) {
  if (table != nullptr) {
    if (const auto row = table->find_key(key)) return *row;
  }
  const std::string shown =
      key.kind() == ValueKind::String ? "'" + key.as_string() + "'" : key.to_display_string();
  return fail("COPY rel: " + std::string(which) + " node with PK " + shown +
              " not found in table '" + name + "'");
}

// Rows of a batch of a CSV file while a relationship table is loaded: each
// batch is turned into edges and let go, and only the few being split,
// typed or taken are held at once.
constexpr uint64_t kEdgeBatchRows = 16 * ColumnBatch::kBlockRows;

// The size of the file in bytes, or none when it cannot be told.
std::optional<uint64_t> file_bytes(const std::string& path,
                                   const FileSystemRegistry& file_systems) {
  auto handle = file_systems.open_file(path);
  if (!handle.ok()) return std::nullopt;
  auto end = (*handle)->seek(0, FileHandle::Whence::End);
  if (!end.ok()) return std::nullopt;
  return *end;
}

// Hands the rows of the file to `take` a batch at a time, with the number
// of rows the file is likely to hold (for reserving room once) and the
// batch's slot (below formats::CsvRowReader::kBatchSlots): a CSV file in
// batches of kEdgeBatchRows as it is read, its rows told from the bytes of
// the first batch; a Parquet file whole. The text of a CSV file is split
// on one thread while the batches before are typed, given to `prepare`
// (with their slots) and taken on others. The first failure of reading the
// file is returned, else the first of `take` (which is not called again
// after it fails).
template <typename Take, typename Prepare>
Result<void, ExecutionError> for_each_row_batch(const std::string& path, const Target& target,
                                                const parser::OptionMap& options,
                                                const FileSystemRegistry& file_systems, Take&& take,
                                                Prepare&& prepare) {
  RUVO_ASSIGN_OR_RETURN(const CopyFileKind kind, copy_file_kind(path));
  if (kind == CopyFileKind::Parquet) {
    RUVO_ASSIGN_OR_RETURN(ColumnBatch rows, read_rows(path, target, options, file_systems));
    const uint64_t count = rows.row_count();
    prepare(rows, 0);
    return take(std::move(rows), count, 0);
  }
  const std::optional<uint64_t> bytes = file_bytes(path, file_systems);
  uint64_t expected = 0;
  auto opened = formats::CsvRowReader::open(path, file_systems, target.columns,
                                            copy_csv_options(options, kind));
  if (!opened.ok()) return fail("CSV read error: " + opened.error().to_string());
  // A refusal of `take`, or a nested value that does not conform, waits for
  // the end of the file, where a read error further on is reported first,
  // as when the file is read whole.
  std::optional<ExecutionError> refused;
  uint64_t rows_before = 0;
  const auto take_batch = [&](ColumnBatch&& batch, uint64_t last_record_byte, size_t slot) {
    if (refused) return;
    auto conformed = conform_nested(target, batch, "CSV", rows_before);
    rows_before += batch.row_count();
    if (!conformed.ok()) {
      refused = std::move(conformed).error();
      return;
    }
    if (expected == 0) {
      // The rows of the first batch took the bytes up to the last one's
      // start; the rest of the file is taken to hold rows of that size.
      expected = batch.row_count();
      if (batch.row_count() == kEdgeBatchRows && bytes && last_record_byte > 0) {
        expected = *bytes / std::max<uint64_t>(last_record_byte / (expected - 1), 1) + 1;
      }
    }
    if (auto taken = take(std::move(batch), expected, slot); !taken.ok()) {
      refused = std::move(taken).error();
    }
  };
  auto read = (*opened)->read_batches(kEdgeBatchRows, take_batch, prepare);
  if (!read.ok()) return fail("CSV read error: " + read.error().to_string());
  if (refused) return make_unexpected(std::move(*refused));
  return {};
}

// The rows of the endpoint keys of each block of a batch, none where a
// table holds no such key.
struct EndRows {
  std::vector<std::optional<uint64_t>> src;
  std::vector<std::optional<uint64_t>> dst;
};

// Looks the keys "from" and "to" of each block up in the endpoint tables
// together. Reads the tables only, so batches are looked up side by side.
void find_end_rows(const ColumnBatch& batch, const NodeTable* src_table, const NodeTable* dst_table,
                   std::vector<EndRows>& out) {
  out.resize(batch.blocks().size());
  for (size_t b = 0; b < batch.blocks().size(); ++b) {
    const ColumnBatch::Block& block = batch.blocks()[b];
    const size_t rows = block.empty() ? 0 : block[0].size();
    out[b].src.assign(rows, std::nullopt);
    out[b].dst.assign(rows, std::nullopt);
    if (src_table != nullptr) src_table->find_keys(block[0], out[b].src);
    if (dst_table != nullptr) dst_table->find_keys(block[1], out[b].dst);
  }
}

// Moves a batch of rows (keys "from" and "to", then the properties) into
// the edge columns, their ends the rows find_end_rows found (a missing key
// fails on the first row that holds one).
Result<void, ExecutionError> take_edges(ColumnBatch& batch, std::vector<EndRows>& end_rows,
                                        storage::EdgeColumns& edges, const NodeTable* src_table,
                                        const NodeTable* dst_table, const std::string& name) {
  for (size_t b = 0; b < batch.blocks().size(); ++b) {
    ColumnBatch::Block& block = batch.blocks()[b];
    const size_t rows = block.empty() ? 0 : block[0].size();
    std::vector<std::optional<uint64_t>>& src_rows = end_rows[b].src;
    std::vector<std::optional<uint64_t>>& dst_rows = end_rows[b].dst;
    for (size_t i = 0; i < rows; ++i) {
      if (!src_rows[i]) {
        RUVO_ASSIGN_OR_RETURN(src_rows[i], endpoint(src_table, block[0][i], "source", name));
      }
      if (!dst_rows[i]) {
        RUVO_ASSIGN_OR_RETURN(dst_rows[i], endpoint(dst_table, block[1][i], "destination", name));
      }
      edges.ends.push_back({*src_rows[i], *dst_rows[i]});
    }
    for (size_t c = 2; c < block.size(); ++c) {
      for (Value& v : block[c]) edges.properties[c - 2].push_back(std::move(v));
    }
    block = {};
  }
  return {};
}

ChunksResult load_edges(const OperatorContext& context, StorageManager& storage,
                        const planner::LogicalCopyFrom& op, const Target& target) {
  const std::string& name = op.table_name;
  auto table = storage.rel_table_by_name_mut(name);
  if (!table) return fail("Table '" + name + "' not found in storage catalog");
  storage::RelTable& rel = **table;
  // One read guard serves both ends when they are one table (a shard's
  // lock is never taken twice by one thread).
  const auto src_guard = storage.node_tables().get(rel.src_table_id());
  std::optional<storage::NodeTableMap::ReadGuard> dst_guard;
  if (rel.dst_table_id() != rel.src_table_id()) {
    dst_guard = storage.node_tables().get(rel.dst_table_id());
  }
  const NodeTable* src_table = src_guard ? &**src_guard : nullptr;
  const NodeTable* dst_table =
      rel.dst_table_id() == rel.src_table_id() ? src_table : (dst_guard ? &**dst_guard : nullptr);

  storage::EdgeColumns edges;
  edges.properties.resize(target.columns.size() - 2);
  // The endpoint rows of the batch in each slot, found before it is taken.
  std::vector<std::vector<EndRows>> slot_end_rows(formats::CsvRowReader::kBatchSlots);
  const auto take = [&](ColumnBatch batch, uint64_t expected, size_t slot) {
    if (edges.ends.capacity() == 0) {
      // A little over the estimate, for files whose rows grow longer.
      const uint64_t room = expected + expected / 16;
      edges.ends.reserve(room);
      for (storage::PropertyColumn& list : edges.properties) list.reserve(room);
    }
    return take_edges(batch, slot_end_rows[slot], edges, src_table, dst_table, name);
  };
  const auto prepare = [&](const ColumnBatch& batch, size_t slot) {
    find_end_rows(batch, src_table, dst_table, slot_end_rows[slot]);
  };
  RUVO_TRY(
      for_each_row_batch(op.file_path, target, op.options, *context.file_systems, take, prepare));
  const uint64_t count = edges.ends.size();
  if (count == 0) return count_chunk(0);
  if (transaction::TableWriter* writer = context.execution_context.writer) {
    auto inserted = writer->insert_edge_columns(rel, std::move(edges));
    if (!inserted.ok()) return fail("Batch insert rel error: " + inserted.error().to_string());
    return count_chunk(count);
  }
  const uint64_t first = rel.num_edges();
  std::vector<storage::WalRecord> records;
  if (context.execution_context.wal_records != nullptr) {
    records.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      const Value ends[] = {Value::make_uint64(edges.ends[i].src),
                            Value::make_uint64(edges.ends[i].dst)};
      std::vector<uint8_t> bytes = storage::encode_row(ends);
      for (const storage::PropertyColumn& list : edges.properties) {
        storage::value_codec::encode_value(bytes, list[i]);
      }
      records.push_back(storage::WalRecord::insert_at(rel.table_id(), first + i, std::move(bytes)));
    }
  }
  auto inserted = rel.insert_edge_columns(std::move(edges));
  if (!inserted.ok()) return fail("Batch insert rel error: " + inserted.error().to_string());
  record_inserts(context, rel.table_id(), first, count, std::move(records));
  return count_chunk(count);
}

}  // namespace

std::optional<std::string> copy_file_extension(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = last.substr(dot + 1);
  if (!is_utf8(reinterpret_cast<const uint8_t*>(extension.data()), extension.size())) {
    return std::nullopt;
  }
  return unicode_to_lower(extension);
}

Result<CopyFileKind, ExecutionError> copy_file_kind(std::string_view path) {
  const std::optional<std::string> extension = copy_file_extension(path);
  if (extension) {
    if (const auto kind = kCopyFileKinds.from_name(*extension)) return *kind;
  }
  std::string supported;
  for (std::string_view name : kCopyFileKinds.names()) {
    supported += (supported.empty() ? "." : ", .") + std::string(name);
  }
  return fail("Unsupported file type: ." + extension.value_or("") + " (supported: " + supported +
              ")");
}

formats::CsvOptions copy_csv_options(const parser::OptionMap& options, CopyFileKind kind) {
  formats::CsvOptions out;
  if (const std::string* header = option(options, kHeaderNames)) {
    out.has_header = header->size() == 4 && ascii_iequals(*header, "true");
  }
  const std::string* delimiter = option(options, kDelimiterNames);
  out.delimiter = option_char(delimiter, ',');
  if (kind == CopyFileKind::Tsv && delimiter == nullptr) out.delimiter = '\t';
  out.quote = option_char(option(options, kQuoteNames), '"');
  out.escape = option_char(option(options, kEscapeNames), '\\');
  if (const std::string* null_string = option(options, kNullNames)) out.null_string = *null_string;
  return out;
}

ChunksResult run_copy_from(const OperatorRun& run, std::vector<DataChunk> input) {
  input.clear();
  const auto* op = run.op.get_if<planner::LogicalCopyFrom>();
  if (op == nullptr) return fail("Not a COPY FROM operator: " + std::string(run.op.kind_name()));
  const OperatorContext& context = run.context;
  if (context.storage == nullptr) return fail("Storage not initialized in processor");
  if (context.file_systems == nullptr) return fail("VFS not initialized in processor");
  StorageManager& storage = *context.storage;

  RUVO_ASSIGN_OR_RETURN(const Target target, find_target(storage, op->table_name));
  if (target.is_rel) return load_edges(context, storage, *op, target);
  RUVO_ASSIGN_OR_RETURN(ColumnBatch rows,
                        read_rows(op->file_path, target, op->options, *context.file_systems));
  if (rows.empty()) return count_chunk(0);
  return load_nodes(context, storage, op->table_name, std::move(rows));
}

}  // namespace ruvo::processor
