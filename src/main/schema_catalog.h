#pragma once

// The schema-catalog service: what a plan's CREATE SEQUENCE, DROP SEQUENCE,
// EXPORT DATABASE and IMPORT DATABASE operators ask of the database. The
// connection installs one in the execution context of every plan it runs.
//
// Sequences change in the catalog under its lock (catalog.json is saved by
// the statement road afterwards):
//   "Sequence '{}' created"; "Sequence '{}' already exists" (a success with
//   IF NOT EXISTS, else the failure); "Failed to create sequence: {}" with
//   the outcome's debug form; "Sequence '{}' dropped"; "Sequence '{}' not
//   found" (a success with IF EXISTS, else the failure). Only a sequence is
//   dropped: another entry of the name counts as not found.
// An export or import opens a connection of its own on the database and
// drops it before answering, so the caller's plan cache and transactions
// are untouched. The export answers "Database exported to '{}'" or fails
// with the export's text; the import runs every statement, counting those
// that fail, and answers "Imported {} statement(s) from '{}' ({} skipped)".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "processor/execution_context.h"

namespace ruvo::main {

class Connection;
class Database;

// The statements of a script, in order. A ';' ends a statement unless it is
// inside a single- or double-quoted string (where a backslash escapes the
// next character) or a backtick name; the ';' is not kept. Each statement
// loses its leading lines that are blank or start with "//" (after white
// space), CR before LF, and white space at both ends; empty ones are
// dropped.
std::vector<std::string> split_script(std::string_view text);

struct ImportCounts {
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  // The first statement that failed, and its error text.
  std::optional<std::string> first_failed_statement;
  std::string first_error;
};

// Runs each statement through Connection::query, going on after failures.
ImportCounts import_statements(Connection& connection, std::span<const std::string> statements);

class SchemaCatalogService final : public processor::SchemaCatalogHandler {
 public:
  explicit SchemaCatalogService(std::shared_ptr<Database> database)
      : database_(std::move(database)) {}

  Result<std::string, ExecutionError> call(const processor::SchemaCatalogRequest& request) override;

 private:
  std::shared_ptr<Database> database_;
};

}  // namespace ruvo::main
