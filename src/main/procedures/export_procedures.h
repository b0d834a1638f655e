#pragma once

// export_csv(path, query) and export_parquet(path, query): run the query
// through the registry's query runner and write every row of its result to
// the file, answering "Exported {rows} rows to '{path}'". The query's own
// error passes through unchanged and touches no file. The CSV file is
// written beside the target and renamed over it once complete, so a failed
// export leaves any earlier file as it was; its first record is the header
// (the first chunk's field names, else "column_{i}"), none when the result
// has no chunks, and values are written in display form, Null as an empty
// field.

#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

// "Cannot create CSV file '{}': {}", "CSV write error: {}", "CSV flush
// error: {}".
ProcedureResult export_csv(const ProcedureEnv& env, const CallArguments& args);
// "Parquet export error: storage: {}".
ProcedureResult export_parquet(const ProcedureEnv& env, const CallArguments& args);

}  // namespace ruvo::main::procedures
