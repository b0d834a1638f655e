#pragma once

// Procedures about what the engine offers beyond its core: the extensions
// the database loaded (in the order they were added), the fixed catalogue
// of official extension names, and the attached databases, which always
// answer the one local main database.

#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

ProcedureResult show_loaded_extensions(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult show_official_extensions(const ProcedureEnv& env, const CallArguments& args);
ProcedureResult show_attached_databases(const ProcedureEnv& env, const CallArguments& args);

}  // namespace ruvo::main::procedures
