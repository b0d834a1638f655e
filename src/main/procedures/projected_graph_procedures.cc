/*
 * Answers the CALL procedures on projected graphs, each through one lambda that with_catalog runs
 * on the catalog, so that lookup, change and answer belong to a single access. Listing and
 * describing take the catalog as const; dropping takes it mutable and also writes it to disk
 * before it answers.
 */
#include "main/procedures/projected_graph_procedures.h"

#include <optional>
#include <string>

#include "catalog/case_mapping.h"
#include "catalog/catalog_file.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "main/procedures/catalog_access.h"

namespace ruvo::main::procedures {
namespace {

inline constexpr char kNativeDescription[] = "Node/rel tables defined at creation";


}  // namespace

ProcedureResult show_projected_graphs(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockError, [](const Catalog& catalog) -> ProcedureResult {
    ProcedureRows rows;
    for (const auto& [key, graph] : catalog.projected_graphs) {
      rows.push_back({text(graph.name), text(graph.entry_type)});
    }
    return rows;
  });
}

ProcedureResult projected_graph_info(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const std::string name, string_argument(args, 0));
  return with_catalog(env, kLockError, [&](const Catalog& catalog) -> ProcedureResult {
    const ProjectedGraphInfo* graph = catalog.find_projected_graph(name);
    if (graph == nullptr) return procedure_error("Projected graph '" + name + "' not found");
    if (graph->entry_type == "NATIVE") {
      // The name column is the catalog's spelling, which may differ in letter case from the
      // argument.
      return ProcedureRows{{text(graph->name), text("NATIVE"), text(kNativeDescription)}};
    }
    if (graph->entry_type == "CYPHER") {
      return ProcedureRows{
          {text(graph->name), text("CYPHER"), text(graph->cypher_query.value_or(""))}};
    }
    // Reached when entry_type is neither "NATIVE" nor "CYPHER" letter for letter: a stored
    // "native" would end here.
    return procedure_error("Unknown projected graph type: " + graph->entry_type);
  });
}

ProcedureResult drop_projected_graph(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const std::string name, string_argument(args, 0));
  return with_catalog(env, kLockError, [&](Catalog& catalog) -> ProcedureResult {
    const ProjectedGraphInfo* graph = catalog.find_projected_graph(name);
    // A copy, since the drop below may destroy what `graph` points to and the copy must outlive
    // it. It stays empty when the name is not found; the drop's own error then answers.
    const std::optional<ProjectedGraphInfo> dropped_graph =
        graph ? std::optional<ProjectedGraphInfo>(*graph) : std::nullopt;
    if (auto dropped = catalog.drop_projected_graph(name); !dropped.ok()) {
      return procedure_error(dropped.error().to_string());
    }
    // Saved as CREATE GRAPH's catalog is, so that the graph stays dropped
    // after a reopen; a failed save puts it back.
    const Database& db = *env.database;
    if (auto saved = save_catalog_locked(db.path(), catalog, db.io()); !saved.ok()) {
      // The result of putting the graph back is discarded so that the caller gets the save's
      // error.
      if (dropped_graph) (void)catalog.create_projected_graph(*dropped_graph);
      return procedure_error(saved.error().to_string());
    }
    return ProcedureRows{{text("Projected graph '" + name + "' dropped")}};
  });
}

}  // namespace ruvo::main::procedures
