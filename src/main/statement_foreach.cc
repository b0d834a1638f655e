/*
 * Runs FOREACH by unrolling it: for each list element a copy of each body statement, with the
 * element written in, goes back through Connection::run_in_transaction. A query that mixes FOREACH
 * with other clauses is split by execute_query_with_foreach, which runs the other clauses as one
 * query and then hands each loop to execute_foreach_statement. That function gets its copies from
 * foreach_body_statement and saves the catalog after statements whose route is Execute. The
 * caller's txn is passed down unchanged on both paths, and the first error ends the work.
 */
#include "main/statement_foreach.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "catalog/catalog_file.h"
#include "main/connection.h"
#include "main/database.h"
#include "main/statement_executor.h"
#include "processor/operator/write/foreach.h"

namespace ruvo::main {
namespace {

using binder::BoundClauseKind;
using K = binder::BoundStatementKind;
using processor::substitute_foreach_variable;

void substitute(parser::PropertyList& properties, const std::string& variable, const Value& value) {
  for (auto& entry : properties) {
    entry.second = substitute_foreach_variable(entry.second, variable, value);
  }
}

}  // namespace

// The kind is tested first because as<K::Query>() is meant for queries, and the size before
// front(), so a query without clauses gives false.
bool is_lone_foreach(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return clauses.size() == 1 && clauses.front().kind() == BoundClauseKind::Foreach;
}

bool has_foreach(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return std::ranges::any_of(
      clauses, [](const binder::BoundClause& c) { return c.kind() == BoundClauseKind::Foreach; });
}

// Needs a query with at least one clause, since back() is read at the end; has_foreach being true
// guarantees that. Loops run after all other clauses wherever they stand: A, FOREACH, B runs as A,
// B, FOREACH.
EngineResult<QueryResult> execute_query_with_foreach(Connection& connection,
                                                     const binder::BoundQuery& query,
                                                     transaction::Transaction* txn) {
  binder::BoundQuery rest;
  rest.variables = query.variables;
  // Points into query.clauses, so the query must stay unchanged until the loops have run.
  std::vector<const binder::BoundForeach*> loops;
  for (const binder::BoundClause& clause : query.clauses) {
    if (clause.kind() == BoundClauseKind::Foreach) {
      loops.push_back(&clause.as<BoundClauseKind::Foreach>());
    } else {
      rest.clauses.push_back(clause);
    }
  }
  // `rest` has no FOREACH clause left, so has_foreach is false for it and the executor does not
  // send it back here.
  RUVO_ASSIGN_OR_RETURN(QueryResult result, connection.run_in_transaction(
                                                binder::BoundStatement(std::move(rest)), txn));
  for (const binder::BoundForeach* loop : loops) {
    RUVO_TRY(execute_foreach_statement(connection, *loop, txn));
  }
  // A query ending in FOREACH answers no rows.
  if (query.clauses.back().kind() == BoundClauseKind::Foreach) {
    return QueryResult::with_rows({});
  }
  return result;
}

binder::BoundStatement foreach_body_statement(const binder::BoundStatement& statement,
                                              const std::string& variable, const Value& value) {
  // A fresh copy for each value keeps the bound body as a template. With list [1, 2] and SET n.x =
  // v, the first copy assigns 1; had the body itself been changed, no v would be left to replace
  // by 2.
  binder::BoundStatement out = statement;
  if (out.kind() == K::Query) {
    for (binder::BoundClause& clause : out.as<K::Query>().clauses) {
      if (clause.kind() != BoundClauseKind::Set) continue;
      for (binder::BoundSetItem& item : clause.as<BoundClauseKind::Set>()) {
        item.target = substitute_foreach_variable(item.target, variable, value);
        item.value = substitute_foreach_variable(item.value, variable, value);
      }
    }
  } else if (out.kind() == K::CreateDml) {
    for (binder::CreateItem& item : out.as<K::CreateDml>().items) {
      if (item.node) substitute(item.node->properties, variable, value);
      if (item.rel) substitute(item.rel->properties, variable, value);
    }
  }
  return out;
}

EngineResult<std::string> execute_foreach_statement(Connection& connection,
                                                    const binder::BoundForeach& foreach,
                                                    transaction::Transaction* txn) {
  const auto* list = foreach.expression.get_if<parser::expr::List>();
  if (list == nullptr) return engine_error("FOREACH requires a list expression");
  const std::vector<Value> values = processor::foreach_loop_values(*list);
  // An empty list is a success and leaves before a body statement runs.
  if (values.empty()) return std::string("FOREACH: empty list");
  Database& db = connection.database();
  for (const Value& value : values) {
    for (const binder::BoundStatement& body : foreach.body) {
      const binder::BoundStatement statement =
          foreach_body_statement(body, foreach.variable, value);
      RUVO_TRY(connection.run_in_transaction(statement, txn));
      // The route is looked up by kind and transaction state alone; the claims that the executor
      // also honours play no part in this test.
      if (statement_route(statement.kind(), connection.in_explicit_transaction()) ==
          StatementRoute::Execute) {
        if (auto saved = save_catalog(db.path(), *db.catalog(), db.io()); !saved.ok()) {
          return engine_error(saved.error().to_string());
        }
      }
    }
  }
  // Counts elements and body statements separately: 3 elements with 2 statements report 3 and 2,
  // not the 6 runs.
  return "FOREACH: processed " + std::to_string(values.size()) + " items with " +
         std::to_string(foreach.body.size()) + " statements";
}

}  // namespace ruvo::main
