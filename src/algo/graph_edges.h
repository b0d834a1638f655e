#pragma once

// The stored relationships of a database as one edge list, for the algorithms
// that run over the whole graph.
//
// Node rows of every node table share one position space here: an edge keeps
// the source and destination rows as stored, without its node tables, so
// edges whose endpoints lie in different node tables can name the same
// positions. `node_count` is an upper bound of the positions used: at least
// the row count (deleted slots included) of every node table and one more
// than every collected endpoint, so build_csr(edges, node_count) never fails.

#include <cstdint>
#include <vector>

#include "algo/csr_graph.h"
#include "storage/table/storage_manager.h"

namespace ruvo {

struct GraphEdges {
  std::vector<CsrEdge> edges;
  uint64_t node_count = 0;
};

// Every live edge of every relationship table, as {src, dst, edge_id = the
// edge's slot in its table (deleted slots are counted), table_id = the
// table's id}; the edges of a table follow its slot order, tables follow the
// map's order. A slot with either endpoint deleted is left out. Without a
// storage manager: no edges and node_count 0. No transaction snapshot: the
// tables are read as stored, each map under its read locks in turn (node
// tables first, released before the relationship tables are read).
GraphEdges collect_graph_edges(const storage::StorageManager* storage);

}  // namespace ruvo
