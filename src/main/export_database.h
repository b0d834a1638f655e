#pragma once

// EXPORT DATABASE: the schema and rows of every node and relationship table
// written into a directory that IMPORT DATABASE replays statement by
// statement:
//   "schema.cypher"  one CREATE statement per table, each followed by an
//                    empty line: node tables first, then relationship
//                    tables, each in catalog-id order, so that a
//                    relationship table follows its endpoint tables;
//   "copy.cypher"    "COPY {} FROM '{}';" per data file, in the same order
//                    (unless schema only);
//   "{table}.csv" or "{table}.parquet"
//                    the rows of a node table (its columns in catalog
//                    order), or the edges of a relationship table, with or
//                    without properties: "from" and "to" holding the
//                    endpoint nodes' primary-key values, then the
//                    properties: the layout COPY FROM reads.
// CSV files hold a header record and one record per row in the export
// dialect of formats/csv_writer.h: Null is an empty field, an empty string
// is written "", dates and timestamps are ISO text.
//
// Names that are plain identifiers ([A-Za-z_][A-Za-z0-9_]*) are written as
// they are; any other name is put in backticks, each backtick inside
// doubled. A table name that is not one safe file-name component fails the
// export. Paths are written as
// single-quoted string literals with backslash escapes, after every
// backslash of the export path became a forward slash.
//
// Failures: "Cannot create export directory '{}': {}",
// "Cannot write schema.cypher: {}", "Cannot write copy.cypher: {}",
// "Cannot create file '{}': {}", "CSV write error: {}", "CSV flush error: {}",
// "Parquet export error for '{}': {}", the text of a failing row query, and
// "Cannot export name '{}': {}" for a name that cannot be written.
// Answer: "Database exported to '{}'".

#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_entry.h"
#include "main/engine_error.h"
#include "main/query_result.h"
#include "parser/statement.h"

namespace ruvo::main {

class Connection;

struct ExportRequest {
  std::string file_path;
  std::string file_type;  // "csv" or "parquet"
  parser::OptionMap options;
  bool schema_only = false;
};

// A name as the statement parser reads it back: plain, or in backticks.
std::string cypher_name(std::string_view name);
// A single-quoted string literal of the text.
std::string cypher_string(std::string_view text);
// The type name a column is declared with in "schema.cypher".
std::string_view export_type_name(LogicalType type);
// The type a column is declared with: export_type_name, and for a list of a
// recorded element type that type's name with its length ("DOUBLE[]",
// "FLOAT[3]").
std::string export_column_type(const CatalogColumn& column);

// The node and relationship tables of the catalog entries, in export order.
std::vector<CatalogEntry> export_tables(std::vector<CatalogEntry> entries);

// The text of "schema.cypher" for tables in export order.
EngineResult<std::string> schema_script(const std::vector<CatalogEntry>& tables);
// The text of "copy.cypher".
EngineResult<std::string> copy_script(const std::vector<CatalogEntry>& tables,
                                      const std::string& file_path, const std::string& file_type);

EngineResult<QueryResult> export_database(Connection& connection, const ExportRequest& request);

}  // namespace ruvo::main
