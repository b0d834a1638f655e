#pragma once

// The sequence and database export/import operators of a plan are carried
// out by the schema-catalog service: each becomes one request holding the
// operator's values (CREATE SEQUENCE's OR REPLACE and EXPORT's options are
// not passed).

#include "planner/logical_operator.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

SchemaCatalogRequest schema_request_of(const planner::LogicalCreateSequence& op);
SchemaCatalogRequest schema_request_of(const planner::LogicalDropSequence& op);
SchemaCatalogRequest schema_request_of(const planner::LogicalExportDatabase& op);
SchemaCatalogRequest schema_request_of(const planner::LogicalImportDatabase& op);

}  // namespace ruvo::processor
