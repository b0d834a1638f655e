#include "algo/graph_edges.h"

#include <algorithm>

namespace ruvo {

GraphEdges collect_graph_edges(const storage::StorageManager* storage) {
  GraphEdges graph;
  if (storage == nullptr) return graph;
  {
    const auto node_tables = storage->node_tables().collect_refs();
    for (const auto& entry : node_tables) {
      graph.node_count = std::max(graph.node_count, entry.value->num_rows());
    }
  }
  const auto rel_tables = storage->rel_tables().collect_refs();
  size_t slots = 0;
  for (const auto& entry : rel_tables) slots += entry.value->edges().size();
  graph.edges.reserve(slots);
  for (const auto& entry : rel_tables) {
    const storage::RelTable& table = *entry.value;
    const uint64_t table_id = table.table_id();
    table.for_each_live_edge([&](uint64_t edge, uint64_t src, uint64_t dst) {
      // A live slot's source is never the marker; its destination is checked
      // too, so that dst + 1 below cannot wrap.
      if (dst == storage::RelTable::kDeleted) return;
      graph.edges.push_back({src, dst, edge, table_id});
      graph.node_count = std::max({graph.node_count, src + 1, dst + 1});
    });
  }
  return graph;
}

}  // namespace ruvo
