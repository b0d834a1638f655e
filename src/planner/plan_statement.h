#pragma once

// plan_statement: the planner's entry. A bound statement becomes its plan:
// queries through plan_query; a standalone CALL one StandaloneCall, or one
// VectorSimilarityScan for vector_similarity_scan; UNION and EXPLAIN their
// planned parts wrapped; MERGE its Merge or MergeRel; each DDL, COPY FROM,
// EXPORT and IMPORT statement its one operator; CREATE DML one CreateDml.
// The other kinds (COPY TO, macros, ANALYZE, transactions, extensions,
// attached databases, LOAD FROM, types, comments, graphs) give an empty
// plan: the statement executor carries them out itself.
//
// The planner reads nothing but the bound statement and the table list it
// is given: no catalog, no lock, no state between calls.

#include <optional>

#include "base/value.h"
#include "binder/bound_statement.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"
#include "planner/plan_result.h"
#include "planner/plan_tables.h"

namespace ruvo::planner {

// `tables`: those of the catalog the statement was bound against. A
// statement that is not given up is copied only as far as its plan keeps
// parts of it.
PlanResult<Plan> plan_statement(binder::BoundStatement&& statement, const PlanTables& tables);
PlanResult<Plan> plan_statement(const binder::BoundStatement& statement, const PlanTables& tables);

// The constant value of a CALL argument: a literal's value (a negated
// number literal's included), or a List of the values of a list literal
// whose every element has one; none for anything else.
std::optional<Value> expression_to_value(const parser::Expression& e);

}  // namespace ruvo::planner
