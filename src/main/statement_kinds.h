#pragma once

// What the statement road needs to know of each bound statement kind, in one
// table: whether the kind writes by itself (the transaction's write test;
// a Query writes when one of its clauses does), and whether it may run on a
// read-only database. The two differ on purpose: the write test decides
// which statements get a transaction, the read-only test refuses everything
// that changes the catalog, the tables or the database directory (index,
// sequence and macro DDL, ANALYZE, extensions, checkpoints, a CALL of a
// procedure that writes ...), allowing only the kinds that read. COPY TO writes outside the
// database and stays allowed; a Query or UNION is allowed only when none of its clauses writes.

#include <cstdint>
#include <vector>

#include "binder/bound_statement.h"
#include "parser/statement.h"

namespace ruvo::main {

// A clause writes when it deletes, sets, creates or merges, or when it is a
// FOREACH whose body holds a writing statement.
bool clause_writes(const binder::BoundClause& clause);
bool query_writes(const binder::BoundQuery& query);
// Whether a query answers no rows: it has no RETURN (a write's own output
// columns are no result).
bool query_answers_nothing(const binder::BoundStatement& statement);

// The transaction's write test.
bool statement_writes(const binder::BoundStatement& statement);
// A CALL of a procedure that changes the database (see procedure_writes):
// a write, refused on a read-only database and, as DDL is, inside an
// explicit transaction, whose ROLLBACK could not take it back.
bool call_writes(const binder::BoundStatement& statement);
// Writing statements that take no transaction of their own: IMPORT
// DATABASE runs each imported statement in its own (one around them would
// keep them from the writer gate), and ALTER TABLE ... DROP waits for every
// transaction to end before it rewrites the table (one of its own would
// keep it waiting for itself).
bool runs_without_statement_transaction(const binder::BoundStatement& statement);

// Whether the statement may run on a read-only database.
bool allowed_read_only(const binder::BoundStatement& statement);

// The bound kind of a parsed kind (the two have one number).
binder::BoundStatementKind bound_kind_of(parser::StatementKind kind);

// Whether a parsed statement is refused on a read-only database before it is
// bound: binding a DDL statement already changes the catalog.
bool refused_read_only_before_binding(parser::StatementKind kind);

// The ids of the tables the statement writes, ascending, without duplicates.
std::vector<uint64_t> write_table_ids(const binder::BoundStatement& statement);

// Whether statements of the kind change the catalog, while binding or when
// carried out.
bool statement_changes_catalog(binder::BoundStatementKind kind);

// Bit k set: kind k writes by itself (kinds above 20 never do).
uint32_t statement_write_mask();

// Whether a planned query goes into the plan cache: a Query that is not a
// lone FOREACH.
bool cacheable(const binder::BoundStatement& statement);

}  // namespace ruvo::main
