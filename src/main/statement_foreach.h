#pragma once

// A statement that is one FOREACH clause and nothing else, carried out
// without a plan: for each element of the list literal, and within it for
// each body statement in order, the body statement with the loop variable
// replaced by the element (in the assigned properties and values of SET
// clauses and in the property values of CREATE; DELETE and other clauses
// are run as written) goes back through the connection in the statement's
// transaction: the statement executor first, else planned and executed.
// After each body statement the statement executor carries out, the catalog
// is saved. The first failure stops the loop and is the statement's error;
// the transaction it runs in decides what becomes of the work before it.
//
// Answers: "FOREACH: empty list" when the list has no element,
// "FOREACH: processed {} items with {} statements" otherwise. Error:
// "FOREACH requires a list expression" when the list is not a literal.

#include <string>

#include "base/value.h"
#include "binder/bound_statement.h"
#include "main/engine_error.h"
#include "main/query_result.h"
#include "transaction/transaction.h"

namespace ruvo::main {

class Connection;

// The query is exactly one FOREACH clause.
bool is_lone_foreach(const binder::BoundStatement& statement);
// The query holds a FOREACH clause (alone or beside others).
bool has_foreach(const binder::BoundStatement& statement);

// A query with FOREACH clauses beside other clauses: the query without them
// runs first, then each FOREACH as above, all in the statement's
// transaction, so that a failure or a ROLLBACK takes back every write of
// the statement. The answer is the answer of the query without them; no
// rows when a FOREACH ends the query.
EngineResult<QueryResult> execute_query_with_foreach(Connection& connection,
                                                     const binder::BoundQuery& query,
                                                     transaction::Transaction* txn);

EngineResult<std::string> execute_foreach_statement(Connection& connection,
                                                    const binder::BoundForeach& foreach,
                                                    transaction::Transaction* txn);

// The body statement to run for one loop value.
binder::BoundStatement foreach_body_statement(const binder::BoundStatement& statement,
                                              const std::string& variable, const Value& value);

}  // namespace ruvo::main
