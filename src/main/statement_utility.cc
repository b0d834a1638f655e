// The arms of the transaction statements and of the statements that answer
// with a short message: ANALYZE, COPY TO, EXPORT and IMPORT DATABASE, UNION,
// extensions, USE and LOAD FROM.

#include <string>
#include <utility>

#include "catalog/case_mapping.h"
#include "main/checkpoint_analyze.h"
#include "main/copy_to.h"
#include "main/export_database.h"
#include "main/import_database.h"
#include "main/statement_arms.h"
#include "main/union_statement.h"

namespace ruvo::main::arms {

// --- transactions and the short answers --------------------------------------

ArmResult transaction_statement(ArmRun& run) {
  using parser::TransactionCommand;
  Connection& c = run.connection;
  // Begin, Commit and Rollback answer from inside their case. Checkpoint breaks out instead, so
  // its work sits below the switch.
  switch (run.statement.as<K::Transaction>().command) {
    case TransactionCommand::Begin: {
      // A failed begin leaves the function here, so no answer claims a transaction that was not
      // started. With id 7 the text reads "Transaction started (txn#7)".
      RUVO_ASSIGN_OR_RETURN(const uint64_t id, c.begin_explicit());
      return answer("Transaction started (txn#" + std::to_string(id) + ")");
    }
    case TransactionCommand::Commit:
      RUVO_TRY(c.commit_explicit());
      return answer("Transaction committed");
    case TransactionCommand::Rollback:
      RUVO_TRY(c.rollback_explicit());
      return answer("Transaction rolled back");
    case TransactionCommand::Checkpoint:
      break;
  }
  // Reached through the break of Checkpoint. The text is the one run_checkpoint hands back, where
  // the other commands answer with fixed wording.
  RUVO_ASSIGN_OR_RETURN(std::string message, run_checkpoint(c));
  return answer(std::move(message));
}

// --- utility statements ------------------------------------------------------

ArmResult analyze(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        run_analyze(run.connection, run.statement.as<K::Analyze>()));
  return answer(std::move(message));
}

ArmResult union_statement(ArmRun& run) {
  // The run's transaction is handed on along with the connection, which the other arms here do not
  // do.
  RUVO_ASSIGN_OR_RETURN(QueryResult rows,
                        run_union(run.connection, run.statement.as<K::Union>(), run.txn));
  // The result of a UNION is rows, not a message, so the answer is built empty and the rows are
  // moved in afterwards.
  Answer out = answer({});
  out.rows = std::move(rows);
  return out;
}

ArmResult copy_to(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(QueryResult done,
                        execute_copy_to(run.connection, run.statement.as<K::CopyTo>()));
  // The message of a query result is optional; a copy that succeeds without one answers with an
  // empty text, not with an error.
  return answer(done.message.value_or(std::string()));
}

ArmResult export_database_statement(ArmRun& run) {
  const auto& s = run.statement.as<K::ExportDatabase>();
  // The request is filled by position: path, type, options, schema flag. A change to the order of
  // its fields has to be carried over here.
  RUVO_ASSIGN_OR_RETURN(QueryResult done,
                        export_database(run.connection, ExportRequest{s.file_path, s.file_type,
                                                                      s.options, s.schema_only}));
  return answer(done.message.value_or(std::string()));
}

ArmResult import_database_statement(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        run_import(run.connection, run.statement.as<K::ImportDatabase>()));
  return answer(std::move(message));
}

ArmResult extension(ArmRun& run) {
  const auto& s = run.statement.as<K::Extension>();
  // Only the feature name is folded; the quoted name keeps the user's spelling. Installing FTS
  // mentions 'FTS' but advises "--features fts-extension".
  const std::string lower = unicode_to_lower(s.extension_name);
  switch (s.action) {
    case parser::ExtensionAction::Install:
      return answer("INSTALL EXTENSION '" + s.extension_name +
                    "' is not yet supported in Ruvo. Extensions are compile-time features; "
                    "rebuild with --features " +
                    lower + "-extension.");
    case parser::ExtensionAction::Load:
      return answer("Extension '" + s.extension_name +
                    "': Extensions are compile-time features in Ruvo. Rebuild with --features " +
                    lower + "-extension to enable.");
    case parser::ExtensionAction::Uninstall:
      return answer("UNINSTALL EXTENSION '" + s.extension_name +
                    "': Extensions are compile-time features in Ruvo. Rebuild without the "
                    "feature flag to disable.");
  }
  // The switch has no default, so a value outside its three cases ends here as an error.
  return engine_error("Unknown extension action");
}

// The alias is echoed without a lookup, so an unknown database gets the same answer as a known
// one.
ArmResult use_database(ArmRun& run) {
  return answer(quoted("Using database '", run.statement.as<K::UseDatabase>().alias,
                       "' (schema switching will be available in a future release)"));
}

// As with USE for a database, the name is not checked against the catalog.
ArmResult use_graph(ArmRun& run) {
  return answer(quoted("Using graph '", run.statement.as<K::UseGraph>().name, "'"));
}

ArmResult load_from(ArmRun& run) {
  const auto& s = run.statement.as<K::LoadFrom>();
  const auto format = s.options.find("format");
  // Nothing is opened at the path, and its ending is not consulted: 'a.json' without a format
  // option is reported as format=csv.
  return answer("LOAD FROM '" + s.path +
                "' (format=" + (format != s.options.end() ? format->second : "csv") +
                "): external scan will be available in a future release");
}

}  // namespace ruvo::main::arms
