#include "main/statement_executor.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "catalog/catalog_file.h"
#include "main/connection.h"
#include "main/database.h"
#include "main/statement_arms.h"
#include "main/statement_create.h"
#include "main/statement_foreach.h"
#include "main/statement_kinds.h"
#include "main/statement_merge.h"

namespace ruvo::main::arms {

Answer answer(std::string message) { return Answer{std::move(message), {}, {}, {}}; }

std::string quoted(std::string_view before, std::string_view name, std::string_view after) {
  std::string out(before);
  out += name;
  out += after;
  return out;
}

EngineResult<SharedCatalog::Guard> lock_catalog(Database& db, std::string_view wording) {
  if (db.catalog()->poisoned()) {
    return engine_error(std::string(wording) + ": " + std::string(kPoisonedLockText));
  }
  return db.catalog()->lock();
}

std::optional<uint64_t> catalog_id(Database& db, std::string_view name) {
  return db.catalog()->read()->name_to_id.get(name);
}

// --- stand-alone writes ------------------------------------------------------

ArmResult written(EngineResult<WriteAnswer> done) {
  if (!done.ok()) return make_unexpected(std::move(done).error());
  Answer out = answer(std::move(done->message));
  out.catalog_changed = done->sequences_advanced;
  return out;
}

ArmResult create_statement(ArmRun& run) {
  return written(
      execute_create_statement(run.connection, run.statement.as<K::CreateDml>().items, run.txn));
}

ArmResult merge_statement(ArmRun& run) {
  return written(execute_merge_statement(run.connection, run.statement.as<K::Merge>(), run.txn));
}

// Only a query that holds a FOREACH clause comes here (see has_foreach).
ArmResult foreach_statement(ArmRun& run) {
  if (!is_lone_foreach(run.statement)) {
    RUVO_ASSIGN_OR_RETURN(
        QueryResult rows,
        execute_query_with_foreach(run.connection, run.statement.as<K::Query>(), run.txn));
    Answer out = answer({});
    out.rows = std::move(rows);
    return out;
  }
  const auto& clause =
      run.statement.as<K::Query>().clauses.front().as<binder::BoundClauseKind::Foreach>();
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        execute_foreach_statement(run.connection, clause, run.txn));
  return answer(std::move(message));
}

}  // namespace ruvo::main::arms

namespace ruvo::main {
namespace {

using binder::BoundStatement;
using K = binder::BoundStatementKind;

// The queries the FOREACH arm claims (a local function, so that the table of
// kinds can be checked while compiling).
bool with_foreach(const BoundStatement& statement) { return has_foreach(statement); }

// --- the table of kinds ------------------------------------------------------

using R = StatementRoute;

// A declined kind may still have statements the executor claims: those
// `claims` accepts are carried out by the arm in both states.
using Claim = bool (*)(const BoundStatement&);

struct KindRoute {
  R outside;
  R inside;
  arms::Arm arm;
  Claim claims;
  // Statements of a declined kind that are refused inside an explicit
  // transaction as DDL is: their change is not one a ROLLBACK takes back.
  Claim guarded_inside;
};

// The table's word for a kind without an arm or a claim.
constexpr std::nullptr_t none = nullptr;

// In kind order (parser/statement_kinds.h).
constexpr std::array kRoutes{
#define RUVO_STATEMENT_KIND_ROUTE(kind, parsed, bound, writes, read_only, outside, inside, \
                                  catalog, arm, claims, guarded)                           \
  KindRoute{R::outside, R::inside, arms::arm, claims, guarded},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_ROUTE)
#undef RUVO_STATEMENT_KIND_ROUTE
};

// Whether the table names a function in a place (`none` names none), told
// by the type of what it names: an arm defined in another file has no
// address the compiler may compare with null.
constexpr bool names_function(std::nullptr_t) { return false; }
template <typename F>
constexpr bool names_function(F* /*function*/) {
  return true;
}

// In kind order: whether the kind has an arm, and whether it has a claim.
struct NamedFunctions {
  bool arm;
  bool claims;
};
constexpr std::array kNamedFunctions{
#define RUVO_STATEMENT_KIND_NAMED(kind, parsed, bound, writes, read_only, outside, inside, \
                                  catalog, arm, claims, guarded)                           \
  NamedFunctions{names_function(arms::arm), names_function(claims)},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_NAMED)
#undef RUVO_STATEMENT_KIND_NAMED
};

constexpr bool routes_complete() {
  for (size_t k = 0; k < kRoutes.size(); ++k) {
    const KindRoute& r = kRoutes[k];
    const bool executes =
        r.outside == R::Execute || r.inside == R::Execute || kNamedFunctions[k].claims;
    if (executes != kNamedFunctions[k].arm) return false;
  }
  return kRoutes.size() == binder::kBoundStatementKinds.size();
}
static_assert(routes_complete());

const KindRoute& route_of(K kind) { return kRoutes[static_cast<size_t>(kind)]; }

}  // namespace

StatementRoute statement_route(K kind, bool in_explicit_transaction) {
  const KindRoute& r = route_of(kind);
  return in_explicit_transaction ? r.inside : r.outside;
}

StatementOutcome EngineStatementExecutor::execute(Connection& connection,
                                                  const BoundStatement& statement,
                                                  transaction::Transaction* txn) {
  const KindRoute& r = route_of(statement.kind());
  const bool claimed = r.claims != nullptr && r.claims(statement);
  const bool inside = connection.in_explicit_transaction();
  const bool guarded = inside && r.guarded_inside != nullptr && r.guarded_inside(statement);
  switch (claimed ? R::Execute : guarded ? R::Guard : inside ? r.inside : r.outside) {
    case R::Decline:
      return StatementDeclined{};
    case R::Guard:
      return EngineError(std::string(kDdlInTransactionRefusal));
    case R::Execute:
      break;
  }
  Database& db = connection.database();
  arms::ArmRun run{connection, db, statement, txn};
  arms::ArmResult done = r.arm(run);
  if (!done.ok()) return std::move(done).error();
  if ((statement_changes_catalog(statement.kind()) || done->catalog_changed) &&
      !done->catalog_saved) {
    if (auto saved = save_catalog(db.path(), *db.catalog(), db.io()); !saved.ok()) {
      if (done->undo) done->undo();
      return EngineError(saved.error().to_string());
    }
  }
  if (done->after_save) done->after_save();
  if (done->rows) return std::move(*done->rows);
  return QueryResult::with_message(std::move(done->message));
}

}  // namespace ruvo::main
