#include "planner/match_planner.h"

#include <utility>

namespace ruvo::planner {

namespace {

LogicalScanNode node_scan(const binder::BoundPattern& element) {
  LogicalScanNode scan;
  scan.table_name = element.node_label.value_or("");
  scan.table_id = element.node_table_id.value_or(0);
  scan.alias = element.node_variable;
  return scan;
}

LogicalFtsScan fts_scan_of(const binder::BoundFtsQuery& query) {
  return LogicalFtsScan{.index_name = query.index_name,
                        .query_string = query.query_string,
                        .table_name = query.table_name,
                        .column_name = query.column_name};
}

}  // namespace

void plan_match(QueryPlanState& state, const binder::BoundPatternClause& clause) {
  std::optional<LogicalFtsScan> fts;
  if (clause.fts_query) fts = fts_scan_of(*clause.fts_query);
  for (const binder::BoundPattern& element : clause.patterns) {
    if (!element.node_label) continue;
    if (element.node_variable && state.bound_vars.count(*element.node_variable) != 0) continue;
    LogicalScanNode scan = node_scan(element);
    // The query goes to the first operator over its table, and only there.
    if (fts && scan.table_name == fts->table_name) {
      scan.fts_query = std::move(fts);
      fts.reset();
    }
    if (element.node_variable) state.bound_vars.insert(*element.node_variable);
    state.parts.push_back(std::move(scan));
  }
}

}  // namespace ruvo::planner
