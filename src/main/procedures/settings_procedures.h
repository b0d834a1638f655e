#pragma once

// Procedures about the database itself: its versions, settings, storage
// files, buffer pool and the row count of one table. None changes
// anything; the system keeps no warnings, so clear_warnings only answers
// and show_warnings answers no row.

#include <cstdint>
#include <string>

#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

ProcedureResult db_version(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult storage_version(const ProcedureEnv& env, const CallArguments& args);
// (setting name lower-cased, value text); an unknown name gives (the name
// as written, "UNKNOWN"), a missing or non-string argument ("", "UNKNOWN").
ProcedureResult current_setting(const ProcedureEnv& env, const CallArguments& args);
// (table name, row count, estimated size); "Table '{}' not found".
ProcedureResult stats_info(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult storage_info(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult bm_info(const ProcedureEnv& env, const CallArguments& args);
// (total bytes, pages, log bytes); also answers disk_size_info.
ProcedureResult file_info(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult free_space_info(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult clear_warnings(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult show_warnings(const ProcedureEnv& env, const CallArguments& args);

// 256 bytes a row, written "{} B", "{:.1} KB", "{:.1} MB" or "{:.1} GB".
std::string estimated_size_text(uint64_t row_count);

}  // namespace ruvo::main::procedures
