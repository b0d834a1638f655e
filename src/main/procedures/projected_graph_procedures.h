#pragma once

// Procedures over the catalog's projected graphs: list them, describe one,
// drop one. Names are found whatever their letter case; messages quote the
// name as the caller passed it. A poisoned catalog lock reads
// "Lock error: {}" here.

#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

// (name, type) per graph.
ProcedureResult show_projected_graphs(const ProcedureEnv& env, const CallArguments& args);
// (name, "NATIVE", fixed description) or (name, "CYPHER", its query);
// "Projected graph '{}' not found", "Unknown projected graph type: {}".
ProcedureResult projected_graph_info(const ProcedureEnv& env, const CallArguments& args);
// "Projected graph '{}' dropped", with catalog.json saved (as after CREATE
// GRAPH); the catalog's not-found error, or the save's error with the graph
// kept, otherwise.
ProcedureResult drop_projected_graph(const ProcedureEnv& env, const CallArguments& args);

}  // namespace ruvo::main::procedures
