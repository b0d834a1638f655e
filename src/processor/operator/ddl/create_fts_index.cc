/*
 * Builds a full-text index over one column of a node table and answers with a one-row message. The
 * table is read first, into copied columns and one text per row position, so the later steps work
 * without its read guard. The tokenizer, index name and column kind are then checked, the schema
 * is derived from the copied columns, and the documents are written to the index directory. Last,
 * a handle the storage already has for that name is reloaded.
 */
#include "processor/operator/ddl/create_fts_index.h"

#include <utility>

#include "fts/analyzer_registry.h"
#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_writer.h"
#include "processor/operator/ddl/message_result.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {
namespace {

using fts::FtsFieldKind;

struct TypeFieldKind {
  LogicalType type;
  FtsFieldKind kind;
};

// Column types with a field in the index; every other type has none.
constexpr TypeFieldKind kFieldKinds[] = {
    {LogicalType::String, FtsFieldKind::Text},      {LogicalType::Int64, FtsFieldKind::I64},
    {LogicalType::Int32, FtsFieldKind::I64},        {LogicalType::Int16, FtsFieldKind::I64},
    {LogicalType::Int8, FtsFieldKind::I64},         {LogicalType::Serial, FtsFieldKind::I64},
    {LogicalType::UInt64, FtsFieldKind::U64},       {LogicalType::UInt32, FtsFieldKind::U64},
    {LogicalType::UInt16, FtsFieldKind::U64},       {LogicalType::UInt8, FtsFieldKind::U64},
    {LogicalType::Double, FtsFieldKind::F64},       {LogicalType::Float, FtsFieldKind::F64},
    {LogicalType::Bool, FtsFieldKind::Bool},        {LogicalType::Date, FtsFieldKind::Date},
    {LogicalType::Timestamp, FtsFieldKind::Date},   {LogicalType::TimestampSec, FtsFieldKind::Date},
    {LogicalType::TimestampMs, FtsFieldKind::Date}, {LogicalType::TimestampNs, FtsFieldKind::Date},
    {LogicalType::TimestampTz, FtsFieldKind::Date},
};

// A linear search of the table above; a type without an entry gives none, and fts_schema_of then
// leaves its column out of the schema.
std::optional<FtsFieldKind> field_kind_of(LogicalType type) {
  for (const TypeFieldKind& entry : kFieldKinds) {
    if (entry.type == type) return entry.kind;
  }
  return std::nullopt;
}

// The answer holds the name inline, in at most 255 bytes.
constexpr std::string_view kAnswerPrefix = "FTS index '";
constexpr std::string_view kAnswerSuffix = "' built successfully.";
constexpr size_t kMaxAnswerBytes = 255;
// The prefix takes 11 bytes and the suffix 21, so a name may have 255 - 32 = 223 bytes. Changing
// either text moves this limit with it.
constexpr size_t kMaxIndexNameBytes = kMaxAnswerBytes - kAnswerPrefix.size() - kAnswerSuffix.size();

// The table's columns and one document per row position, read under the
// table's read guard.
struct TableDocuments {
  // A copy, since it is used after read_documents has given up the table's guard.
  std::vector<storage::TableColumn> columns;
  std::vector<fts::FtsRowUpdate> documents;
};

// Two passes under one guard: the first takes the stored values, the second runs only when other
// transactions have changed rows in place, and replaces the texts with those this statement may
// read.
Result<TableDocuments, ExecutionError> read_documents(const CreateFtsIndexOp& op) {
  auto table = op.storage->node_table_by_name(op.table_name);
  if (!table) return fail("Table '" + op.table_name + "' not found");
  const std::vector<storage::TableColumn>& columns = (*table)->columns();
  size_t column = 0;
  while (column < columns.size() && columns[column].name != op.column_name) ++column;
  if (column == columns.size()) {
    return fail("Column '" + op.column_name + "' not found in '" + op.table_name + "'");
  }
  TableDocuments out{columns, {}};
  out.documents.reserve((*table)->num_rows());
  (*table)->for_each_value(column, [&](uint64_t row, const Value& value) {
    // A Null or other non-String value still gets a document, with empty text, so that row
    // positions and documents stay matched.
    out.documents.push_back(fts::FtsRowUpdate{
        row, value.kind() == ValueKind::String ? value.as_string() : std::string()});
  });
  const UnseenRows::RowImages images = node_images(op.unseen_rows.get(), **table);
  if (images.empty()) return out;
  // Each text is read again through the images, by the row position kept in the document. A row
  // without a value ends up with the empty text.
  for (fts::FtsRowUpdate& document : out.documents) {
    const storage::StoredValue value = node_value_as_read(**table, document.row, column, &images);
    document.text =
        value != nullptr && value->kind() == ValueKind::String ? value->as_string() : std::string();
  }
  return out;
}

Result<void, ExecutionError> check_index_name(std::string_view name) {
  if (auto plain = fts::check_index_name(name); !plain.ok()) return fail("FTS: " + plain.error());
  // Counted in bytes, not characters: 223 pass and 224 are refused, and a UTF-8 letter may take
  // several.
  if (name.size() > kMaxIndexNameBytes) {
    return fail("FTS: index name of " + std::to_string(name.size()) +
                " bytes is too long (at most " + std::to_string(kMaxIndexNameBytes) + ")");
  }
  return {};
}

}  // namespace

fts::FtsSchema fts_schema_of(const std::vector<storage::TableColumn>& columns,
                             std::string_view tokenizer) {
  fts::FtsSchema schema;
  schema.fields.push_back({std::string(fts::kDocIdField), FtsFieldKind::I64, {}});
  for (const storage::TableColumn& c : columns) {
    // The field of this name was added above for row positions; a table column of the same name
    // would make a second one.
    if (c.name == fts::kDocIdField) continue;
    const std::optional<FtsFieldKind> kind = field_kind_of(c.logical_type);
    if (!kind) continue;
    // Only text fields carry the tokenizer's name; the other kinds leave it empty.
    schema.fields.push_back(
        {c.name, *kind, *kind == FtsFieldKind::Text ? std::string(tokenizer) : std::string()});
  }
  return schema;
}

ChunksResult execute_create_fts_index(const CreateFtsIndexOp& op,
                                      std::vector<DataChunk> /*input*/) {
  RUVO_ASSIGN_OR_RETURN(TableDocuments table, read_documents(op));
  auto tokenizer = fts::validate_tokenizer_name(
      op.tokenizer ? std::optional<std::string_view>(*op.tokenizer) : std::nullopt);
  if (!tokenizer.ok()) return fail(tokenizer.error());
  RUVO_TRY(check_index_name(op.index_name));
  const fts::FtsSchema schema = fts_schema_of(table.columns, *tokenizer);
  // The column exists, as read_documents found it, but may have no field or one that is not text.
  // A String column named like the document id field is refused too, because the name finds the
  // I64 field.
  const std::optional<size_t> field = schema.find(op.column_name);
  if (!field || schema.fields[*field].kind != FtsFieldKind::Text) {
    return fail("FTS: column '" + op.column_name + "' is not indexable");
  }
  const std::optional<std::string> db_dir = op.storage->db_path();
  // The index lives in files beside the database: a database in memory
  // has nowhere to keep it, and refuses it here rather than at each search.
  if (!fts::has_database_dir(db_dir)) {
    return fail(
        "CREATE FTS INDEX requires a disk-backed database (the FTS index lives on disk; "
        "in-memory databases are not supported)");
  }
  auto dir = fts::fts_index_dir(*db_dir, op.index_name);
  if (!dir.ok()) return fail("FTS: " + dir.error());
  auto index = fts::fts_build_index(*op.io, *dir, schema, op.column_name, table.documents);
  if (!index.ok()) return fail(index.error());
  // A reader opened on the index before sees the new documents.
  if (auto handle = op.storage->get_fts_index(op.index_name)) {
    if (auto reloaded = handle->reload(); !reloaded.ok()) {
      return fail("FTS: reload index '" + op.index_name + "': " + reloaded.error());
    }
  }
  return message_result(std::string(kAnswerPrefix) + op.index_name + std::string(kAnswerSuffix));
}

}  // namespace ruvo::processor
