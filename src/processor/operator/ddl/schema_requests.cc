/*
 * Copies the values of the sequence and database export/import operators into request types of the
 * schema-catalog service, with one overload for each operator class, so that a caller templated on
 * the class finds the right one.
 */
#include "processor/operator/ddl/schema_requests.h"

namespace ruvo::processor {

SchemaCatalogRequest schema_request_of(const planner::LogicalCreateSequence& op) {
  // Filled by position, so the order must follow the fields of the request.
  return schema_request::CreateSequence{op.name,      op.start_with,    op.increment, op.min_value,
                                        op.max_value, op.if_not_exists, op.cycle};
}

SchemaCatalogRequest schema_request_of(const planner::LogicalDropSequence& op) {
  return schema_request::DropSequence{op.name, op.if_exists};
}

SchemaCatalogRequest schema_request_of(const planner::LogicalExportDatabase& op) {
  return schema_request::ExportDatabase{op.file_path, op.file_type, op.schema_only};
}

SchemaCatalogRequest schema_request_of(const planner::LogicalImportDatabase& op) {
  return schema_request::ImportDatabase{op.file_path, op.query, op.index_query};
}

}  // namespace ruvo::processor
