/*
 * Carries out the operators of the Ddl family by looking their kind up in one constant table.
 * run_ddl_family finds the entry, checks that the operator context holds the service the entry
 * needs, and calls the entry's routine with the operator and its input chunks. The small adapters
 * above the table cast the operator to its own class and pass it to the store, the schema-catalog
 * handler or a dedicated function. Several of them dereference the service without a test of their
 * own, so they must be reached through that check. A compile-time assertion ties the table to
 * family_of.
 */
#include "processor/operator/ddl/ddl_family.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "planner/expression_reads.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/operator/ddl/create_fts_index.h"
#include "processor/operator/ddl/explain.h"
#include "processor/operator/ddl/extension_clause.h"
#include "processor/operator/ddl/index_ddl.h"
#include "processor/operator/ddl/message_result.h"
#include "processor/operator/ddl/schema_requests.h"
#include "processor/operator/ddl/table_ddl.h"
#include "processor/operator/ddl/table_function_call.h"
#include "processor/operator/scan/fts_scan.h"
#include "processor/operator/scan/scan_family.h"
#include "processor/operator/write/create_dml.h"
#include "processor/operator/write/foreach.h"
#include "processor/operator/write/multiplicity_reducer.h"
#include "processor/operator/write/skip.h"
#include "processor/operator_family.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperatorKind;
using K = LogicalOperatorKind;

// --- routines ------------------------------------------------------------

ChunksResult run_table_function_call(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  return execute_table_function_call(run.op.as<planner::LogicalTableFunctionCall>(),
                                     run.context.execution_context);
}

// The table asks for no service here, since its Needs cover only the table store and the schema
// catalog; the standalone call handler is therefore tested in the routine itself.
ChunksResult run_standalone_call(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  const auto& call = run.op.as<planner::LogicalStandaloneCall>();
  if (!run.context.standalone_call_handler) {
    return fail("No standalone call handler available to execute '" + call.function_name + "'");
  }
  // The handler evaluates the arguments itself: it knows which of them a
  // procedure takes as names and which as values.
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> rows,
                        run.context.standalone_call_handler->call(call.function_name, call.args));
  // The RETURN after the call reads its columns by name: a name that is
  // none of them is refused with the names there are.
  const auto* projection =
      run.next != nullptr ? run.next->get_if<planner::LogicalProjection>() : nullptr;
  // The check needs a projection directly after the call and a first chunk with columns; without
  // them the rows go on as they are. It has to follow the call, because the column names are taken
  // from the answer.
  if (projection == nullptr || rows.empty() || rows.front().num_columns() == 0) return rows;
  const std::vector<std::string>& names = rows.front().field_names();
  for (const binder::BoundExpression& item : projection->expressions) {
    for (const std::string& name : planner::referenced_variables(item.expression)) {
      // With columns id and name, RETURN nme stops here with "no column 'nme'; its columns are id,
      // name". The first unknown name ends the check.
      if (std::ranges::find(names, name) != names.end()) continue;
      std::string known;
      for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
      return fail("CALL " + call.function_name + " has no column '" + name + "'; its columns are " +
                  known);
    }
  }
  return rows;
}

// An operator carried out on the table store alone.
template <typename R, ChunksResult (*Operation)(const R&, storage::StorageManager&)>
ChunksResult run_on_store(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  // The dereference relies on the entry having Needs::TableStore, which makes run_ddl_family
  // refuse a null store before this runs. R must be the class that belongs to the entry's kind.
  return Operation(run.op.as<R>(), *run.context.storage);
}

// An operator handed to the schema-catalog service; its text is the answer.
template <typename R>
ChunksResult run_schema_request(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  // Overload resolution on R picks the request to build, so a new operator needs its own
  // schema_request_of. The handler is not tested here: the entry must say Needs::SchemaCatalog.
  const SchemaCatalogRequest request = schema_request_of(run.op.as<R>());
  RUVO_ASSIGN_OR_RETURN(const std::string text, run.context.schema_catalog_handler->call(request));
  return message_result(text);
}

ChunksResult run_create_fts_index(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalCreateFtsIndex>();
  // Filled by position: the order here must follow the fields of CreateFtsIndexOp.
  const CreateFtsIndexOp op{p.index_name,    p.table_name,           p.column_name,
                            p.tokenizer,     run.context.storage,    p.if_not_exists,
                            local_file_io(), run.context.unseen_rows};
  return execute_create_fts_index(op, std::move(input));
}

ChunksResult run_fts_scan(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  const auto& p = run.op.as<planner::LogicalFtsScan>();
  return execute_fts_scan(FtsScanOp{p.index_name, p.query_string, p.table_name, p.column_name,
                                    run.context.storage, local_file_io(), p.hit_limit, p.ranked,
                                    scan_context(run.context)});
}

ChunksResult run_empty_result(const OperatorRun& /*run*/, std::vector<DataChunk> /*input*/) {
  // No chunk at all, rather than a chunk without rows.
  return std::vector<DataChunk>{};
}

ChunksResult run_extension_clause(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  return message_in_column(extension_clause_text(run.op.as<planner::LogicalExtensionClause>()),
                           kExtensionMessageColumn);
}

// --- the table of kinds --------------------------------------------------

enum class Needs : uint8_t { Nothing, TableStore, SchemaCatalog };

struct DdlKind {
  LogicalOperatorKind kind;
  Needs needs;
  std::string_view missing;  // the refusal when the needed service is absent
  FamilyRoutine routine;     // null: not available in this build
};

// Kind and routine must agree on the operator class, as the adapters that cast do not ask the kind
// first. The order of entries has no effect as long as each kind stands once, because ddl_kind
// returns the first match.
constexpr DdlKind kDdlKinds[] = {
    {K::TableFunctionCall, Needs::Nothing, "", &run_table_function_call},
    {K::StandaloneCall, Needs::Nothing, "", &run_standalone_call},
    {K::Foreach, Needs::Nothing, "", &run_foreach},
    {K::Explain, Needs::Nothing, "", &run_explain},
    {K::CreateNodeTable, Needs::TableStore, "CREATE NODE TABLE requires a table catalog",
     &run_on_store<planner::LogicalCreateNodeTable, &create_node_table>},
    {K::CreateRelTable, Needs::TableStore, "CREATE REL TABLE requires a table catalog",
     &run_on_store<planner::LogicalCreateRelTable, &create_rel_table>},
    {K::DropTable, Needs::TableStore, "DROP TABLE requires a table catalog",
     &run_on_store<planner::LogicalDropTable, &drop_table>},
    {K::AlterTable, Needs::TableStore, "ALTER TABLE requires a table catalog",
     &run_on_store<planner::LogicalAlterTable, &alter_table>},
    {K::CreateIndex, Needs::TableStore, "CREATE INDEX requires a table catalog",
     &run_on_store<planner::LogicalCreateIndex, &create_index>},
    {K::DropIndex, Needs::TableStore, "DROP INDEX requires a table catalog",
     &run_on_store<planner::LogicalDropIndex, &drop_index>},
    {K::CreateVectorIndex, Needs::TableStore, "CREATE VECTOR INDEX requires a table catalog",
     &run_on_store<planner::LogicalCreateVectorIndex, &create_vector_index>},
    {K::CreateSequence, Needs::SchemaCatalog, "CREATE SEQUENCE requires schema catalog access",
     &run_schema_request<planner::LogicalCreateSequence>},
    {K::DropSequence, Needs::SchemaCatalog, "DROP SEQUENCE requires schema catalog access",
     &run_schema_request<planner::LogicalDropSequence>},
    {K::CreateDml, Needs::TableStore, "CREATE DML requires a table catalog", &run_create_dml},
    {K::ExportDatabase, Needs::SchemaCatalog, "EXPORT DATABASE requires schema catalog access",
     &run_schema_request<planner::LogicalExportDatabase>},
    {K::ImportDatabase, Needs::SchemaCatalog, "IMPORT DATABASE requires schema catalog access",
     &run_schema_request<planner::LogicalImportDatabase>},
    {K::CreateFtsIndex, Needs::TableStore, "CREATE FTS INDEX requires a table catalog",
     &run_create_fts_index},
    {K::FtsScan, Needs::TableStore, "FTS scan requires a table catalog", &run_fts_scan},
    {K::EmptyResult, Needs::Nothing, "", &run_empty_result},
    {K::MultiplicityReducer, Needs::Nothing, "", &run_multiplicity_reducer},
    {K::Skip, Needs::Nothing, "", &run_skip},
    {K::ExtensionClause, Needs::Nothing, "", &run_extension_clause},
};

// The table lists exactly the kinds the executor sends to this family.
constexpr bool lists_the_family() {
  // Counts the family's kinds by casting every number from 0 up to the kind count, which needs the
  // enumerators to be numbered without gaps.
  size_t family_kinds = 0;
  for (size_t i = 0; i < planner::kNumLogicalOperatorKinds; ++i) {
    if (family_of(static_cast<LogicalOperatorKind>(i)) == OperatorFamily::Ddl) ++family_kinds;
  }
  for (const DdlKind& entry : kDdlKinds) {
    if (family_of(entry.kind) != OperatorFamily::Ddl) return false;
  }
  // A kind given to the family without an entry here makes the two counts differ, and an entry of
  // another family has already returned false; both stop the build at the assertion below.
  return family_kinds == std::size(kDdlKinds);
}
static_assert(lists_the_family());

// The pointer leads into the constant table, so it stays valid for the whole run of the program;
// null means the kind is not in the table.
const DdlKind* ddl_kind(LogicalOperatorKind kind) {
  for (const DdlKind& entry : kDdlKinds) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

bool has_service(Needs needs, const OperatorContext& context) {
  switch (needs) {
    case Needs::Nothing:
      return true;
    case Needs::TableStore:
      return context.storage != nullptr;
    case Needs::SchemaCatalog:
      return context.schema_catalog_handler != nullptr;
  }
  return false;
}

}  // namespace

bool ddl_kind_runs(LogicalOperatorKind kind) {
  const DdlKind* entry = ddl_kind(kind);
  // Services are not looked at, so true does not promise that a run succeeds: DropTable gives true
  // even where the context has no store.
  return entry != nullptr && entry->routine != nullptr;
}

ChunksResult run_ddl_family(const OperatorRun& run, std::vector<DataChunk> input) {
  const DdlKind* entry = ddl_kind(run.op.kind());
  if (entry == nullptr) {
    return fail("DDL operator not implemented in mapper: " + run.op.to_debug_string());
  }
  // This test comes before the one for a missing routine, so a kind lacking both is refused for
  // its service. Past it, the routine may dereference the service named by the entry.
  if (!has_service(entry->needs, run.context)) return fail(std::string(entry->missing));
  if (entry->routine == nullptr) {
    return fail("Operator " + std::string(run.op.kind_name()) +
                " cannot run: it is not available yet");
  }
  return entry->routine(run, std::move(input));
}

}  // namespace ruvo::processor
