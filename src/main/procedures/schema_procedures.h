#pragma once

// Procedures that list the schema: catalog entries, a table's columns, the
// indexes, sequences and macros, how a relationship table connects, the
// function names and the catalog's version. Each reads the catalog (or the
// function registry) under its lock and copies what it answers. Listings
// that walk a catalog map answer in that map's order; show_functions alone
// sorts, by the bytes of the names.

#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

// (name, kind text, comment) per catalog entry.
ProcedureResult show_tables(const ProcedureEnv& env, const CallArguments& args);
// (argument, column, type text, "NO" for the key column else "YES") per
// column; no rows for an entry without columns; "Table '{}' not found"
// for a name that is not an entry exactly.
ProcedureResult table_info(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult show_functions(const ProcedureEnv& env, const CallArguments& args);
// (index, table, "ART" | "HNSW", column).
ProcedureResult show_indexes(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult show_sequences(const ProcedureEnv& env, const CallArguments& args);
// (macro, "name=default, ...").
ProcedureResult show_macros(const ProcedureEnv& env, const CallArguments& args);
// (table, "NODE", Null) or (table, source, destination).
ProcedureResult show_connection(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult catalog_version(const ProcedureEnv& env, const CallArguments& args);

}  // namespace ruvo::main::procedures
