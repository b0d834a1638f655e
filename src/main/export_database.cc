/*
 * Writes the node and relationship tables of a database into a directory as two scripts and one
 * data file per table. export_database copies the catalog entries, puts them in export order and
 * hands that one list to schema_script, copy_script and export_table_data, so the scripts and the
 * files agree on names and order. Rows come from a generated MATCH query per table, run on the
 * caller's connection. The stages run one after another and the first failure ends the export;
 * nothing here removes what was already written.
 */
#include "main/export_database.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

#include "base/file_io.h"
#include "formats/csv_file.h"
#include "formats/export_input.h"
#include "formats/parquet_writer.h"
#include "formats/replacing_file.h"
#include "main/connection.h"
#include "main/copy_to.h"
#include "main/database.h"
#include "parser/parse_tree.h"

namespace ruvo::main {
namespace {

using Row = std::vector<Value>;

// Pairs a kind with its spelling. The name views a string literal, so export_type_name can hand it
// out without copying.
struct TypeName {
  LogicalType type;
  std::string_view name;
};

// The declared spellings; every other kind is written by its kind name. A
// column keeps the kind of a nested type, not its element and field types,
// so any spelling of the kind reads back as the same column.
constexpr std::array<TypeName, 28> kExportTypeNames{{
    {LogicalType::Serial, "SERIAL"},
    {LogicalType::Bool, "BOOL"},
    {LogicalType::Int64, "INT64"},
    {LogicalType::Int32, "INT32"},
    {LogicalType::Int16, "INT16"},
    {LogicalType::Int8, "INT8"},
    {LogicalType::UInt64, "UINT64"},
    {LogicalType::UInt32, "UINT32"},
    {LogicalType::UInt16, "UINT16"},
    {LogicalType::UInt8, "UINT8"},
    {LogicalType::Double, "DOUBLE"},
    {LogicalType::Float, "FLOAT"},
    {LogicalType::List, "FLOAT[]"},
    {LogicalType::Map, "MAP(STRING, STRING)"},
    {LogicalType::Struct, "STRUCT(v STRING)"},
    {LogicalType::Union, "UNION(v STRING)"},
    {LogicalType::Date, "DATE"},
    {LogicalType::Timestamp, "TIMESTAMP"},
    {LogicalType::TimestampSec, "TIMESTAMP_SEC"},
    {LogicalType::TimestampMs, "TIMESTAMP_MS"},
    {LogicalType::TimestampNs, "TIMESTAMP_NS"},
    {LogicalType::TimestampTz, "TIMESTAMP_TZ"},
    {LogicalType::Interval, "INTERVAL"},
    {LogicalType::UInt128, "UINT128"},
    {LogicalType::Json, "JSON"},
    {LogicalType::Time, "TIME"},
    {LogicalType::String, "STRING"},
    {LogicalType::Blob, "BLOB"},
}};

// A table name used as a data file's name must stay one component of the
// export directory.
bool safe_file_component(std::string_view name) {
  // The length 3 is given because the set ends in a NUL character; a view made from the pointer
  // alone would stop before it. "a/b" and ".." are refused, "a.b" passes.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The result of engine_error converts to the EngineResult of the function that returns it, a
// TableExport in table_export and a string in copy_script, hence the auto.
auto name_error(std::string_view name, std::string_view why) {
  return engine_error("Cannot export name '" + std::string(name) + "': " + std::string(why));
}

// The pointer refers into `tables` and holds only while that vector stays unchanged. Null means
// the id is not among the exported tables.
const CatalogEntry* entry_by_id(const std::vector<CatalogEntry>& tables, uint64_t id) {
  for (const CatalogEntry& entry : tables) {
    if (entry.id() == id) return &entry;
  }
  return nullptr;
}

// The path of a data file, with forward slashes only.
std::string data_file_path(const std::string& dir, const std::string& table,
                           const std::string& extension) {
  // Directory "out\db", table "T" and extension "csv" give "out/db/T.csv". An empty directory gets
  // no separator, so the path stays relative instead of starting at the root. The replacement
  // covers the table name too, but copy_script has refused names with a backslash before it calls
  // this.
  std::string path = dir;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += table + "." + extension;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Only a missing "/" is put in: "out" and "out/" both give "out/schema.cypher".
std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Whatever is not exactly "parquet" counts as CSV. copy_script and export_table_data both ask
// here, so the script names the same files that get written.
std::string extension_of(const std::string& file_type) {
  return file_type == "parquet" ? "parquet" : "csv";
}

// The text goes through a ReplacingFile, and a failed write returns before commit() is reached.
Result<void, IoError> write_text_file(FileIo& io, const std::string& path, std::string_view text) {
  RUVO_ASSIGN_OR_RETURN(formats::ReplacingFile file, formats::ReplacingFile::create(io, path));
  RUVO_TRY(write_all_at(file.file(), 0,
                        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return file.commit();
}

// One table's data file: its query, and the names and types of the columns
// the query returns.
struct TableExport {
  // The name as the catalog has it, without backticks: it becomes part of the file name and of
  // error texts.
  std::string name;
  std::string query;
  // columns, types and stored run in parallel, one entry per item of the query's RETURN list and
  // in its order.
  std::vector<std::string> columns;
  std::vector<LogicalType> types;
  // The stored columns behind the file's columns, which type them.
  std::vector<CatalogColumn> stored;
};

// The key column of a node table (its first column when it has none).
const CatalogColumn* key_column(const CatalogEntry* table) {
  // A null table, a table of another kind and a node table without columns all end in null, which
  // table_export turns into an error.
  const auto* node = table != nullptr ? table->as<NodeTableEntry>() : nullptr;
  if (node == nullptr || node->columns.empty()) return nullptr;
  // With three columns, a primary_key_column of 1 picks the second column, and 3 or more falls
  // back to the first.
  const uint64_t k = node->primary_key_column < node->columns.size() ? node->primary_key_column : 0;
  return &node->columns[k];
}

// A node table Person with columns id and name gives "MATCH (n:Person) RETURN n.id, n.name". A
// relationship table Knows with a column since gives "MATCH (a:Person)-[r:Knows]->(b:Person)
// RETURN a.id, b.id, r.since", its file columns being from, to and since.
EngineResult<TableExport> table_export(const CatalogEntry& entry,
                                       const std::vector<CatalogEntry>& tables) {
  TableExport out;
  out.name = entry.name();
  const std::string table = cypher_name(entry.name());
  std::string returns;
  // Extends the RETURN list and the three parallel vectors in one step, which keeps them aligned.
  // The query uses the catalog's column name while the file column gets `name`, so a key read as
  // a.id can be headed "from".
  const auto add = [&](std::string_view var, const CatalogColumn& column,
                       std::string name) -> EngineResult<void> {
    const std::string quoted = cypher_name(column.name);
    if (!returns.empty()) returns += ", ";
    returns += std::string(var) + "." + quoted;
    out.columns.push_back(std::move(name));
    out.types.push_back(column.logical_type);
    out.stored.push_back(column);
    return {};
  };
  if (const auto* node = entry.as<NodeTableEntry>()) {
    for (const CatalogColumn& c : node->columns) RUVO_TRY(add("n", c, c.name));
    out.query = "MATCH (n:" + table + ") RETURN " + returns;
    return out;
  }
  // export_tables lets through only node and relationship tables, so an entry that is not a node
  // table can be dereferenced as a relationship table.
  const auto& rel = *entry.as<RelTableEntry>();
  const CatalogEntry* src = entry_by_id(tables, rel.src_table_id);
  const CatalogEntry* dst = entry_by_id(tables, rel.dst_table_id);
  const CatalogColumn* src_key = key_column(src);
  const CatalogColumn* dst_key = key_column(dst);
  // A missing endpoint table has a null key as well, so this check also covers the src and dst
  // dereferences below.
  if (src_key == nullptr || dst_key == nullptr) {
    return name_error(entry.name(), "its endpoint tables have no key to export");
  }
  RUVO_TRY(add("a", *src_key, "from"));
  RUVO_TRY(add("b", *dst_key, "to"));
  for (const CatalogColumn& c : rel.columns) RUVO_TRY(add("r", c, c.name));
  const std::string src_name = cypher_name(src->name());
  const std::string dst_name = cypher_name(dst->name());
  out.query =
      "MATCH (a:" + src_name + ")-[r:" + table + "]->(b:" + dst_name + ") RETURN " + returns;
  return out;
}

// Flattens the chunks into rows in result order. `types` decides how many columns are read, so it
// must match the query's RETURN list.
std::vector<Row> result_rows(const QueryResult& result, const std::vector<LogicalType>& types) {
  std::vector<Row> rows;
  rows.reserve(result.total_rows);
  for (const DataChunk& chunk : result.chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      Row row;
      row.reserve(types.size());
      for (size_t c = 0; c < types.size(); ++c) {
        std::optional<Value> v = chunk.get_value(c, r);
        // A position without a value still gets an entry, a default Value; leaving it out would
        // shift the later columns of the row.
        row.push_back(v ? with_declared_type(std::move(*v), types[c]) : Value());
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Handles one table at a time: its whole result is turned into rows in memory before the file is
// written, and the rows are released before the next table.
EngineResult<void> export_table_data(Connection& connection,
                                     const std::vector<CatalogEntry>& tables,
                                     const ExportRequest& request) {
  FileIo& io = connection.database().io();
  const std::string extension = extension_of(request.file_type);
  for (const CatalogEntry& entry : tables) {
    RUVO_ASSIGN_OR_RETURN(const TableExport table, table_export(entry, tables));
    const std::string path = data_file_path(request.file_path, table.name, extension);
    RUVO_ASSIGN_OR_RETURN(const QueryResult result, connection.query(table.query));
    const std::vector<Row> rows = result_rows(result, table.types);
    const formats::RowExportInput input(rows, table.columns, table.columns.size());
    if (extension == "csv") {
      // A CSV error is passed on as it is, while a Parquet error gets the table's name put in
      // front.
      if (auto done = formats::write_csv_file(io, path, table.columns, input); !done.ok()) {
        return engine_error(std::move(done).error());
      }
      continue;
    }
    // The writer also takes the catalog columns, which carry the element type and array length
    // that a bare LogicalType lacks.
    if (auto done =
            formats::write_parquet_file(io, path, input, table.columns, std::nullopt, table.stored);
        !done.ok()) {
      return engine_error("Parquet export error for '" + table.name +
                          "': " + done.error().to_string());
    }
  }
  return {};
}

}  // namespace

std::string cypher_name(std::string_view name) { return parser::quoted_identifier(name); }

// The backslash itself has to be doubled because it starts the other escapes. The text a'b becomes
// 'a\'b'; characters outside the five cases are copied unchanged.
std::string cypher_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

// Searches the table first; a kind it does not list takes the name from logical_type_name.
std::string_view export_type_name(LogicalType type) {
  for (const TypeName& t : kExportTypeNames) {
    if (t.type == type) return t.name;
  }
  return logical_type_name(type);
}

// A recorded nested_type wins over everything else and is written word for word.
std::string export_column_type(const CatalogColumn& column) {
  if (!column.nested_type.empty()) return column.nested_type;
  // A list whose element type is Any has no element to name, so it takes the table's spelling for
  // lists, "FLOAT[]".
  if (column.logical_type != LogicalType::List || column.element_type == LogicalType::Any) {
    return std::string(export_type_name(column.logical_type));
  }
  return std::string(export_type_name(column.element_type)) + "[" +
         (column.array_length > 0 ? std::to_string(column.array_length) : std::string()) + "]";
}

// Takes the vector by value so that the kept entries can be moved out of it; entries of other
// kinds are dropped.
std::vector<CatalogEntry> export_tables(std::vector<CatalogEntry> entries) {
  std::vector<CatalogEntry> tables;
  for (CatalogEntry& entry : entries) {
    if (entry.kind() == CatalogEntryKind::NodeTable || entry.kind() == CatalogEntryKind::RelTable) {
      tables.push_back(std::move(entry));
    }
  }
  // The kind is compared before the id: node table 5, relationship table 2 and node table 1 come
  // out as 1, 5, 2. By id alone, table 2 would be created before its possible endpoint 5.
  std::sort(tables.begin(), tables.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    if (a.kind() != b.kind()) return a.kind() == CatalogEntryKind::NodeTable;
    return a.id() < b.id();
  });
  return tables;
}

EngineResult<std::string> schema_script(const std::vector<CatalogEntry>& tables) {
  std::string out;
  for (const CatalogEntry& entry : tables) {
    const std::string table = cypher_name(entry.name());
    if (const auto* node = entry.as<NodeTableEntry>()) {
      out += "CREATE NODE TABLE " + table + " (\n";
      // The lines are collected first so that commas fall only between them, with the optional key
      // clause as the last one.
      std::vector<std::string> items;
      for (const CatalogColumn& c : node->columns) {
        const std::string column = cypher_name(c.name);
        items.push_back("  " + column + " " + export_column_type(c));
      }
      // An index outside the columns means the table has no primary key to declare, and the clause
      // is left out.
      if (node->primary_key_column < node->columns.size()) {
        const std::string key = cypher_name(node->columns[node->primary_key_column].name);
        items.push_back("  PRIMARY KEY (" + key + ")");
      }
      for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ",\n" : "") + items[i];
      out += "\n);\n\n";
      continue;
    }
    const auto& rel = *entry.as<RelTableEntry>();
    const auto endpoint = [&](uint64_t id) -> std::string {
      if (const CatalogEntry* e = entry_by_id(tables, id)) return cypher_name(e->name());
      return std::to_string(id);
    };
    const std::string from = endpoint(rel.src_table_id);
    const std::string to = endpoint(rel.dst_table_id);
    // The endpoints always come first, so each property can bring its own leading comma: "CREATE
    // REL TABLE Knows (FROM Person TO Person, since INT64);".
    out += "CREATE REL TABLE " + table + " (FROM " + from + " TO " + to;
    for (const CatalogColumn& c : rel.columns) {
      const std::string column = cypher_name(c.name);
      out += ", " + column + " " + export_column_type(c);
    }
    out += ");\n\n";
  }
  return out;
}

EngineResult<std::string> copy_script(const std::vector<CatalogEntry>& tables,
                                      const std::string& file_path, const std::string& file_type) {
  std::string out;
  for (const CatalogEntry& entry : tables) {
    // This is the check that export_table_data relies on when it uses the same names for its
    // files. A schema-only export skips it, and then no file is named after a table.
    if (!safe_file_component(entry.name())) {
      return name_error(entry.name(), "it is not a safe file name");
    }
    const std::string table = cypher_name(entry.name());
    // The CSV files are written in the reader's default dialect.
    const std::string extension = extension_of(file_type);
    // The path comes from data_file_path, as in export_table_data, and is quoted only here, where
    // it enters a script.
    out += "COPY " + table + " FROM " +
           cypher_string(data_file_path(file_path, entry.name(), extension)) + ";\n";
  }
  return out;
}

EngineResult<QueryResult> export_database(Connection& connection, const ExportRequest& request) {
  Database& db = connection.database();
  FileIo& io = db.io();
  // The directory comes first because every later step writes into it.
  if (auto made = io.create_dir(request.file_path); !made.ok()) {
    return engine_error("Cannot create export directory '" + request.file_path +
                        "': " + made.error().os_text());
  }
  std::vector<CatalogEntry> entries;
  {
    // The entries are copied inside a block of their own, so that what read() returned is let go
    // before the row queries run on the same database.
    const auto catalog = db.catalog()->read();
    entries.reserve(catalog->entries.size());
    for (const auto& [id, entry] : catalog->entries) entries.push_back(entry);
  }
  const std::vector<CatalogEntry> tables = export_tables(std::move(entries));
  RUVO_ASSIGN_OR_RETURN(const std::string schema, schema_script(tables));
  if (auto done = write_text_file(io, join_path(request.file_path, "schema.cypher"), schema);
      !done.ok()) {
    return engine_error("Cannot write schema.cypher: " + done.error().os_text());
  }
  if (!request.schema_only) {
    // Built before any data file is written, so a refused table name stops the export while
    // schema.cypher is the only file done.
    RUVO_ASSIGN_OR_RETURN(const std::string copies,
                          copy_script(tables, request.file_path, request.file_type));
    if (auto done = write_text_file(io, join_path(request.file_path, "copy.cypher"), copies);
        !done.ok()) {
      return engine_error("Cannot write copy.cypher: " + done.error().os_text());
    }
    RUVO_TRY(export_table_data(connection, tables, request));
  }
  return QueryResult::with_message("Database exported to '" + request.file_path + "'");
}

}  // namespace ruvo::main
