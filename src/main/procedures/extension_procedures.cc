/*
 * Three listings that ignore their call arguments and have no error path. The loaded extensions
 * come from the database's own registry at the time of the call, while the other two answer from
 * constants and never look at the environment.
 */
#include "main/procedures/extension_procedures.h"

#include <string>
#include <string_view>

#include "main/database.h"

namespace ruvo::main::procedures {
namespace {

struct OfficialExtension {
  std::string_view name;
  std::string_view description;
};
// Rows come out in the order written here. An entry only adds a line to the listing; it does not
// load or register an extension.
constexpr OfficialExtension kOfficialExtensions[] = {
    {"json", "JSON functions"},
    {"fts", "Full-Text Search"},
    {"vector", "Vector similarity search"},
    {"httpfs", "HTTP/S3 file access"},
    {"duckdb", "DuckDB integration"},
    {"sqlite", "SQLite integration"},
    {"postgres", "PostgreSQL integration"},
    {"delta", "Delta Lake integration"},
    {"iceberg", "Apache Iceberg integration"},
    {"azure", "Azure Blob Storage"},
    {"unity_catalog", "Unity Catalog integration"},
    {"llm", "LLM integration"},
    {"algo", "Graph algorithms"},
};


}  // namespace

ProcedureResult show_loaded_extensions(const ProcedureEnv& env, const CallArguments&) {
  ProcedureRows rows;
  for (const std::string& name : env.database->extensions().extension_names()) {
    rows.push_back({text(name)});
  }
  return rows;
}

ProcedureResult show_official_extensions(const ProcedureEnv&, const CallArguments&) {
  ProcedureRows rows;
  for (const OfficialExtension& extension : kOfficialExtensions) {
    rows.push_back({text(extension.name), text(extension.description)});
  }
  return rows;
}

// The answer is one fixed row, the same for every database.
ProcedureResult show_attached_databases(const ProcedureEnv&, const CallArguments&) {
  return ProcedureRows{{text("main"), text("local")}};
}

}  // namespace ruvo::main::procedures
