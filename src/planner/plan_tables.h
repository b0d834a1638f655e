#pragma once

// PlanTables: the node and relationship tables a statement is planned
// against, taken from the catalog the statement was bound with. Pattern
// planning reads it only where the bound statement leaves a table open:
// a node written without a label that must be scanned, and a relationship
// written without a label. Such a part is planned over the one table that
// fits; with none or several it is refused, naming the candidates, since
// guessing would return rows of tables the query never meant (or every
// pair of endpoints as if connected).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "parser/query.h"
#include "planner/plan_result.h"

namespace ruvo::planner {

struct NodeTableRef {
  std::string name;
  uint64_t id = 0;
  bool operator==(const NodeTableRef&) const = default;
};

struct RelTableRef {
  std::string name;
  uint64_t id = 0;
  uint64_t src_table_id = 0;
  uint64_t dst_table_id = 0;
  bool operator==(const RelTableRef&) const = default;
};

struct PlanTables {
  // Each in ascending id (creation) order.
  std::vector<NodeTableRef> node_tables;
  std::vector<RelTableRef> rel_tables;

  static PlanTables of(const Catalog& catalog);

  // The one node table, for the node `variable` written without a label.
  PlanResult<NodeTableRef> only_node_table(const std::optional<std::string>& variable) const;

  // The one relationship table joining a source node of table `src` to a
  // target of table `dst` (none: any table) along `direction`, for the
  // relationship `variable` written without a label.
  PlanResult<RelTableRef> only_rel_table(const std::optional<std::string>& variable,
                                         std::optional<uint64_t> src, std::optional<uint64_t> dst,
                                         parser::Direction direction) const;

  // The name of a node table by id; empty when there is none.
  std::string node_table_name(uint64_t id) const;

  // The table of the nodes that relationship table `rel_id` reaches along
  // `direction`; none when that is not one table.
  std::optional<NodeTableRef> reached_table(uint64_t rel_id, parser::Direction direction) const;

  // The relationship table of an id, with its ends; none when there is none.
  std::optional<RelTableRef> rel_table(uint64_t id) const;

  // One hop over a relationship table from a node of table `from`: the
  // direction it walks, and the table of the node it reaches. A table
  // between two different node tables leads from either of them one way
  // only, so a hop written without a direction walks that way; a hop that
  // no relationship of the table can make from `from` (the node lies in
  // neither end's table, or the written direction leaves from the other
  // end) has none.
  struct Hop {
    parser::Direction direction = parser::Direction::Both;
    uint64_t reached = 0;
  };
  static std::optional<Hop> hop_from(const RelTableRef& rel, uint64_t from,
                                     parser::Direction direction);

  // The node tables a walk of `lower` to `upper` hops over the relationship
  // tables `rel_ids` may end in, from a node of table `from`, ascending
  // (`from` itself among them when the walk may stay there).
  std::vector<uint64_t> walk_ends(const std::vector<uint64_t>& rel_ids, uint64_t from,
                                  parser::Direction direction, uint64_t lower,
                                  uint64_t upper) const;
};

}  // namespace ruvo::planner
