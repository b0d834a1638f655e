#pragma once

// Stand-alone MERGE, carried out without an operator plan in the frame of
// the stand-alone CREATE (statement_create.h).
//
// Nodes first, in order. A node whose table has a key and whose properties
// name the key column is looked up by that key: found, its variable names
// the row and the ON MATCH assignments of that variable are applied (each
// with its undo entry; "MERGE ON MATCH SET: {}" when the table refuses).
// Otherwise the node is created like a CREATE's node (SERIAL columns and
// vector indexes included), after the ON CREATE assignments of its variable
// have been put into its row (an assignment to a column beyond the table is
// ignored). A table without a key never matches. Each assignment reads the
// element it changes, under "{variable}.{column}", as the assignments
// before it left it.
//
// Then each relationship, between the rows its two variables name ("MERGE
// relationship '{}': source node '{}' has no row id", "... destination node
// ..."), of the tables the relationship table connects: the first live edge
// from the source row to the destination row that holds the value of each
// of its properties is matched and takes the ON MATCH assignments of the
// relationship's variable; without one the edge is created with its
// properties and the ON CREATE assignments of its variable.
//
// Answer: "Matched existing node in '{}'" when a node of the main table
// matched, else "Created new node in '{}' ({} element(s) created)".

#include <vector>

#include "binder/bound_clause.h"
#include "main/engine_error.h"
#include "main/statement_create.h"
#include "transaction/transaction.h"

namespace ruvo::main {

EngineResult<WriteAnswer> execute_merge_statement(Connection& connection,
                                                  const binder::BoundMerge& merge,
                                                  transaction::Transaction* txn);

}  // namespace ruvo::main
