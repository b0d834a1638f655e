// Variable-length traversal over relationship tables held by a storage
// manager: hop bounds, the path semantics, sources read from the input
// rows, the columns added, the weighted search against a reference
// Dijkstra, and the operator run by the plan executor.

#include "processor/operator/join/recursive_extend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "executor_fixture.h"
#include "storage/column/value_codec.h"

namespace ruvo::processor {
namespace {

using namespace testing;  // NOLINT
using planner::ExtendDirection;
using planner::LogicalRecursiveExtend;
using planner::PathSemantic;
using Rows = std::vector<std::string>;

storage::TableColumn col(std::string name, LogicalType type, bool key = false) {
  return storage::TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

struct Edge {
  uint64_t src;
  uint64_t dst;
  Value weight = Value::make_double(1.0);
};

// A node table P(id, name) of `nodes` rows (id = 100 + offset, name "n{offset}")
// and relationship tables P -> P with a weight property "w", one per edge list.
struct Graph {
  std::shared_ptr<storage::StorageManager> storage = std::make_shared<storage::StorageManager>();
  uint64_t people = 0;
  std::vector<uint64_t> rels;

  Graph(uint64_t nodes, const std::vector<std::vector<Edge>>& tables) {
    people = storage->create_node_table(
        "P", {col("id", LogicalType::Int64, true), col("name", LogicalType::String)});
    {
      auto p = storage->node_tables().get_mut(people);
      for (uint64_t i = 0; i < nodes; ++i) {
        EXPECT_TRUE((*p)->insert({I(100 + static_cast<int64_t>(i)),
                                  Value::make_string("n" + std::to_string(i))},
                                 false, 0)
                        .ok());
      }
    }
    for (size_t t = 0; t < tables.size(); ++t) {
      rels.push_back(storage->create_rel_table("K" + std::to_string(t), people, people,
                                               {col("w", LogicalType::Double)}));
      // Laid down as stored edges: a weight of another kind than the
      // column's (a damaged file) reaches the search as it is.
      auto rel = storage->rel_tables().get_mut(rels.back());
      storage::EdgeEnds ends;
      std::vector<storage::PropertyColumn> weights(1);
      for (const Edge& e : tables[t]) {
        ends.push_back({e.src, e.dst});
        weights[0].push_back(e.weight);
      }
      (*rel)->load_persisted_edges(std::move(ends), std::move(weights));
    }
  }

  LogicalRecursiveExtend op(uint64_t lower, uint64_t upper) const {
    return LogicalRecursiveExtend{.source_var = "a",
                                  .target_var = "b",
                                  .rel_table_ids = rels,
                                  .lower_bound = lower,
                                  .upper_bound = upper};
  }
};

DataChunk sources(std::vector<Value> ids) {
  return chunk_of({{"a._id", column_of(std::move(ids), PhysicalType::Int64)}});
}

ChunksResult extend(const Graph& g, const LogicalRecursiveExtend& op,
                    std::vector<DataChunk> input) {
  return execute_recursive_extend(op, g.storage, std::move(input));
}

// "source>target:length" per row, sorted; with `path`, the relationship
// list "r" too, and with `cost` the cost column.
Rows paths(const std::vector<DataChunk>& chunks, bool path = false, bool cost = false) {
  Rows out;
  for (const DataChunk& c : chunks) {
    const auto& names = c.field_names();
    auto at = [&](const std::string& name) {
      return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    for (uint64_t r = 0; r < c.num_rows(); ++r) {
      std::string row = std::to_string(*c.get_i64(at("a._id"), r)) + ">" +
                        std::to_string(*c.get_i64(at("b._id"), r)) + ":" +
                        std::to_string(*c.get_i64(at("b._length"), r));
      if (path) {
        std::string list = "[";
        const std::optional<Value> edges = c.get_value(at("r"), r);
        for (const Value& item : edges->as_list()) {
          list += (list.size() > 1 ? ", " : "") + std::to_string(item.as_int64());
        }
        row += " " + list + "]";
      }
      if (cost) row += " " + c.get_value(at("cost"), r)->to_display_string();
      out.push_back(row);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Rows run_paths(const Graph& g, const LogicalRecursiveExtend& op, std::vector<Value> from,
               bool path = false, bool cost = false) {
  auto out = extend(g, op, {sources(std::move(from))});
  EXPECT_TRUE(out.ok()) << out.error().to_string();
  return out.ok() ? paths(*out, path, cost) : Rows{"error"};
}

// 0 -> 1 -> 2 -> 3 -> 4, and 2 -> 0 closing a cycle.
const std::vector<Edge> kChain = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 0}};

TEST(RecursiveExtend, HopBounds) {
  const Graph g(6, {kChain});
  const struct {
    uint64_t lower, upper;
    Rows expected;
  } cases[] = {
      {1, 3, {"0>1:1", "0>2:2", "0>3:3"}},
      {0, 2, {"0>0:0", "0>1:1", "0>2:2"}},
      {0, 0, {"0>0:0"}},
      {2, 2, {"0>2:2"}},
      {3, 2, {}},
      // The source is not reached again over the cycle.
      {1, 30, {"0>1:1", "0>2:2", "0>3:3", "0>4:4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_paths(g, g.op(c.lower, c.upper), {I(0)}), c.expected)
        << c.lower << ".." << c.upper;
  }
  // A node without relationships gives only its own row.
  EXPECT_EQ(run_paths(g, g.op(0, 3), {I(5)}), Rows{"5>5:0"});
}

TEST(RecursiveExtend, WayBackToTheSourceIsItsShortestReturn) {
  // kChain (edges 0..4), a self-loop at 5 (edge 5) and 5 -> 3 (edge 6).
  std::vector<Edge> edges = kChain;
  edges.push_back({5, 5});
  edges.push_back({5, 3});
  const Graph g(7, {edges});
  const struct {
    uint64_t lower, upper;
    ExtendDirection direction;
    std::vector<Value> from;
    Rows expected;
  } cases[] = {
      // 0 -> 1 -> 2 -> 0: each node of the cycle returns in 3; 3 never.
      {1,
       3,
       ExtendDirection::Fwd,
       {I(0), I(1), I(2), I(3)},
       {"0>0:3 [0, 1, 4]", "1>1:3 [1, 4, 0]", "2>2:3 [4, 0, 1]"}},
      // The least return lies outside the bounds.
      {1, 2, ExtendDirection::Fwd, {I(0)}, {}},
      {4, 6, ExtendDirection::Fwd, {I(0)}, {}},
      {1, 1, ExtendDirection::Fwd, {I(5)}, {"5>5:1 [5]"}},
      {1, 3, ExtendDirection::Bwd, {I(0), I(4)}, {"0>0:3 [4, 1, 0]"}},
      // Both ways, one relationship there and back.
      {2, 2, ExtendDirection::Both, {I(4)}, {"4>4:2 [3, 3]"}},
      // A lower bound of 0: the walk of no hops, with or without a cycle.
      {0, 3, ExtendDirection::Fwd, {I(0), I(6)}, {"0>0:0 []", "6>6:0 []"}},
  };
  for (const auto& c : cases) {
    LogicalRecursiveExtend op = g.op(c.lower, c.upper);
    op.edge_var = "r";
    op.direction = c.direction;
    op.to_source = true;
    EXPECT_EQ(run_paths(g, op, c.from, true), c.expected) << c.lower << ".." << c.upper;
  }
}

TEST(RecursiveExtend, DirectionsAndPaths) {
  // 0 -> 1, 2 -> 1, 1 -> 3: against the relationships 1 reaches 0 and 2.
  const Graph g(4, {{{0, 1}, {2, 1}, {1, 3}}});
  LogicalRecursiveExtend op = g.op(1, 2);
  op.edge_var = "r";
  const struct {
    ExtendDirection direction;
    Rows expected;
  } cases[] = {
      {ExtendDirection::Fwd, {"1>3:1 [2]"}},
      {ExtendDirection::Bwd, {"1>0:1 [0]", "1>2:1 [1]"}},
      // Forward pairs first: 3 over edge 2, then 0 and 2 backwards.
      {ExtendDirection::Both, {"1>0:1 [0]", "1>2:1 [1]", "1>3:1 [2]"}},
  };
  for (const auto& c : cases) {
    op.direction = c.direction;
    EXPECT_EQ(run_paths(g, op, {I(1)}, true), c.expected);
  }
  // Two routes of two hops to 3: the first found in breadth-first order.
  const Graph diamond(4, {{{0, 2}, {0, 1}, {1, 3}, {2, 3}}});
  op = diamond.op(2, 2);
  op.edge_var = "r";
  EXPECT_EQ(run_paths(diamond, op, {I(0)}, true), Rows{"0>3:2 [0, 3]"});
}

TEST(RecursiveExtend, TrailEndsOnCyclesAndReportsItsOwnPath) {
  // A self-loop at 1 and the pair 1 -> 2 -> 1 entered from 0.
  const Graph g(3, {{{0, 1}, {1, 1}, {1, 2}, {2, 1}}});
  LogicalRecursiveExtend op = g.op(1, 30);
  op.edge_var = "r";
  op.semantic = PathSemantic::Trail;
  auto out = extend(g, op, {sources({I(0)})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  for (const std::string& row : paths(*out, true)) {
    // The length is the number of relationships on the reported path, and
    // no relationship repeats.
    const size_t length = std::stoul(row.substr(row.find(':') + 1));
    const std::string list = row.substr(row.find('['));
    const size_t items = list == "[]" ? 0 : std::count(list.begin(), list.end(), ',') + 1;
    EXPECT_EQ(items, length) << row;
    std::set<std::string> seen;
    for (size_t i = 1; i < list.size();) {
      const size_t end = list.find_first_of(",]", i);
      EXPECT_TRUE(seen.insert(list.substr(i, end - i)).second) << row;
      i = end + 2;
    }
  }
  // Walk and Acyclic enter each node once.
  for (PathSemantic semantic : {PathSemantic::Walk, PathSemantic::Acyclic}) {
    op.semantic = semantic;
    EXPECT_EQ(run_paths(g, op, {I(0)}, true), (Rows{"0>1:1 [0]", "0>2:2 [0, 2]"}));
  }
}

TEST(RecursiveExtend, SourcesComeFromEveryInputRow) {
  const Graph g(3, {{{0, 1}, {1, 2}}});
  const LogicalRecursiveExtend op = g.op(1, 1);
  // Every chunk is read; Null, negative and non-integer cells give no
  // source; a repeated source repeats its rows.
  std::vector<DataChunk> input;
  input.push_back(sources({I(0), Value(), I(-1)}));
  input.push_back(
      chunk_of({{"x", column_of({I(7), I(8), I(9)})}, {"a._id", column_of({I(1), I(0), I(1)})}}));
  input.push_back(chunk_of({{"a._id", column_of({Value::make_string("1")})}}));
  auto out = extend(g, op, std::move(input));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(row_texts({(*out)[1]}),
            (Rows{"7|1|2|2|102|n2|1", "8|0|1|1|101|n1|1", "9|1|2|2|102|n2|1"}));
  EXPECT_EQ((*out)[1].field_names(),
            (std::vector<std::string>{"x", "a._id", "b", "b._id", "b.id", "b.name", "b._length"}));
  EXPECT_EQ(paths(*out), (Rows{"0>1:1", "0>1:1", "1>2:1", "1>2:1"}));

  // The bare variable serves when there is no "_id" column.
  auto bare = extend(g, op, {chunk_of({{"a", column_of({I(0)})}})});
  ASSERT_TRUE(bare.ok()) << bare.error().to_string();
  EXPECT_EQ(row_texts(*bare), Rows{"0|1|1|101|n1|1"});

  // A chunk without columns: every linked node is a source, ascending.
  auto all = extend(g, op, {unit_chunk()});
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(row_texts(*all), (Rows{"0|1|1|101|n1|1", "1|2|2|102|n2|1"}));
  EXPECT_EQ(all->front().field_names().front(), "a._id");
}

TEST(RecursiveExtend, EmptyResultsAndErrors) {
  const Graph g(3, {{{0, 1}}});
  // No row: one chunk of the columns without rows.
  auto none = extend(g, g.op(1, 2), {sources({I(2)})});
  ASSERT_TRUE(none.ok());
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ(none->front().num_rows(), 0u);
  EXPECT_EQ(none->front().num_columns(), 6u);
  // No chunk gives no chunk.
  EXPECT_TRUE(extend(g, g.op(1, 2), {})->empty());
  // Unknown table ids are left out.
  LogicalRecursiveExtend unknown = g.op(0, 2);
  unknown.rel_table_ids = {999, g.rels[0], 998};
  EXPECT_EQ(run_paths(g, unknown, {I(0)}), (Rows{"0>0:0", "0>1:1"}));
  unknown.rel_table_ids = {999};
  EXPECT_EQ(run_paths(g, unknown, {I(0)}), (Rows{"0>0:0"}));

  auto missing = extend(g, g.op(1, 2), {chunk_of({{"x", column_of({I(0)})}})});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(),
            "Source node variable a not found in RecursiveExtend input. Available fields: [\"x\"]");
  auto no_storage = execute_recursive_extend(g.op(1, 2), nullptr, {sources({I(0)})});
  ASSERT_FALSE(no_storage.ok());
  EXPECT_EQ(no_storage.error().to_string(), "No table catalog available for RecursiveExtend");
}

// The least cost from `source` to every node it reaches.
std::map<uint64_t, double> reference_dijkstra(uint64_t nodes,
                                              const std::vector<std::vector<Edge>>& tables,
                                              uint64_t source) {
  std::vector<std::vector<std::pair<uint64_t, double>>> next(nodes);
  for (const auto& table : tables) {
    for (const Edge& e : table) next[e.src].emplace_back(e.dst, e.weight.as_double());
  }
  std::map<uint64_t, double> best{{source, 0.0}};
  using Item = std::pair<double, uint64_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  heap.emplace(0.0, source);
  while (!heap.empty()) {
    auto [cost, node] = heap.top();
    heap.pop();
    if (cost > best[node]) continue;
    for (auto [to, w] : next[node]) {
      auto it = best.find(to);
      if (it == best.end() || cost + w < it->second) {
        best[to] = cost + w;
        heap.emplace(cost + w, to);
      }
    }
  }
  return best;
}

LogicalRecursiveExtend weighted(const Graph& g, uint64_t lower, uint64_t upper) {
  LogicalRecursiveExtend op = g.op(lower, upper);
  op.weight_property = "w";
  op.cost_output_name = "cost";
  return op;
}

TEST(WeightedRecursiveExtend, LeastCostsMatchAReferenceDijkstra) {
  // Weights with more than three decimals, two tables of distinct weights.
  constexpr uint64_t kNodes = 60;
  std::mt19937_64 random(7);
  std::vector<std::vector<Edge>> tables(2);
  const double kWeights[] = {1.2345, 0.0004, 0.0006, 2.71828, 0.5, 3.14159};
  for (int i = 0; i < 240; ++i) {
    tables[i % 2].push_back(
        {random() % kNodes, random() % kNodes, Value::make_double(kWeights[random() % 6])});
  }
  const Graph g(kNodes, tables);
  for (uint64_t source : {0u, 17u, 42u}) {
    const std::map<uint64_t, double> expected = reference_dijkstra(kNodes, tables, source);
    auto out = extend(g, weighted(g, 0, kNodes), {sources({I(static_cast<int64_t>(source))})});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    std::map<uint64_t, double> got;
    for (const DataChunk& c : *out) {
      ASSERT_EQ(c.field_names().back(), "cost");
      for (uint64_t r = 0; r < c.num_rows(); ++r) {
        got[static_cast<uint64_t>(*c.get_i64(1, r))] = *c.get_f64(c.num_columns() - 1, r);
      }
    }
    ASSERT_EQ(got.size(), expected.size()) << "from " << source;
    for (const auto& [node, cost] : expected) EXPECT_NEAR(got[node], cost, 1e-9) << node;
  }
}

TEST(WeightedRecursiveExtend, WeightsBelongToTheirOwnTable) {
  // Edge 0 of the first table costs 10, edge 0 of the second 1.
  const Graph g(3, {{{0, 1, Value::make_double(10)}}, {{0, 2, Value::make_double(1)}}});
  EXPECT_EQ(run_paths(g, weighted(g, 1, 1), {I(0)}, false, true), (Rows{"0>1:1 10", "0>2:1 1"}));
}

TEST(WeightedRecursiveExtend, TiesCyclesAndOddWeights) {
  // Two paths of cost 2 to node 3, over 2 and over 1: the smaller node is
  // settled first, so its path stays.
  LogicalRecursiveExtend op;
  const Graph tie(4, {{{0, 2}, {0, 1}, {2, 3}, {1, 3}}});
  op = weighted(tie, 2, 2);
  op.edge_var = "r";
  EXPECT_EQ(run_paths(tie, op, {I(0)}, true, true), Rows{"0>3:2 [1, 3] 2"});

  // A negative cycle 1 -> 2 -> 1 under no effective hop bound still ends,
  // and every row's length is its path's.
  const Graph negative(3, {{{0, 1, Value::make_double(1)},
                            {1, 2, Value::make_double(-5)},
                            {2, 1, Value::make_double(1)}}});
  op = weighted(negative, 0, std::numeric_limits<uint64_t>::max());
  op.edge_var = "r";
  auto out = extend(negative, op, {sources({I(0)})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  for (const std::string& row : paths(*out, true, true)) {
    const size_t length = std::stoul(row.substr(row.find(':') + 1));
    const std::string list = row.substr(row.find('['), row.find(']') - row.find('[') + 1);
    EXPECT_EQ(list == "[]" ? 0 : std::count(list.begin(), list.end(), ',') + 1, length) << row;
  }

  // Weights that are no number count 1.0; without the column every weight
  // is 1.0, so the cost is the length.
  const Graph odd(4, {{{0, 1, Value::make_string("heavy")},
                       {1, 2, Value()},
                       {2, 3, Value::make_double(std::nan(""))}}});
  EXPECT_EQ(run_paths(odd, weighted(odd, 1, 3), {I(0)}, false, true),
            (Rows{"0>1:1 1", "0>2:2 2", "0>3:3 3"}));
  op = weighted(odd, 0, 1);
  op.weight_property = "nope";
  EXPECT_EQ(run_paths(odd, op, {I(0)}, false, true), (Rows{"0>0:0 0", "0>1:1 1"}));
  // Without a cost name the column is "{target}._cost".
  op.cost_output_name.reset();
  auto unnamed = extend(odd, op, {sources({I(0)})});
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed->front().field_names().back(), "b._cost");
}

// An edge another running transaction deleted or gave another weight in
// place is walked at the weight it had: 0 -> 1 (1), 1 -> 2 (3), 0 -> 2 (10).
TEST(WeightedRecursiveExtend, HeldChangesKeepTheirCommittedWeights) {
  const auto bytes = [](std::vector<Value> values) {
    std::vector<uint8_t> out;
    for (const Value& v : values) storage::value_codec::encode_value(out, v);
    return out;
  };
  struct Case {
    const char* name;
    bool deleted;  // edge 1 deleted, else edge 2's weight set to 0.5
  };
  for (const Case& c : {Case{"deleted", true}, Case{"set", false}}) {
    const Graph g(3, {{{0, 1, Value::make_double(1)},
                       {1, 2, Value::make_double(3)},
                       {0, 2, Value::make_double(10)}}});
    auto held = std::make_shared<transaction::ChangesByTable>();
    {
      auto rel = g.storage->rel_tables().get_mut(g.rels[0]);
      if (c.deleted) {
        ASSERT_TRUE((*rel)->delete_edge(1).ok());
        (*held)[g.rels[0]].push_back(
            {bytes({Value::make_uint64(1), Value::make_uint64(2), Value::make_double(3)}),
             g.rels[0], 1, 0, transaction::UndoKind::Delete});
      } else {
        ASSERT_TRUE((*rel)->update_property(2, 0, Value::make_double(0.5)).ok());
        (*held)[g.rels[0]].push_back(
            {bytes({Value::make_double(10)}), g.rels[0], 2, 0, transaction::UndoKind::Update});
      }
    }
    UnseenRows unseen;
    unseen.add_changes(std::move(held));
    auto out = execute_recursive_extend(weighted(g, 1, 2), g.storage, {sources({I(0)})}, &unseen);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(paths(*out, false, true), (Rows{"0>1:1 1", "0>2:2 4"})) << c.name;
  }
}

// A scan of P as `a` and a 1..3 traversal over K0 from it.
struct ScanAndTraversal {
  planner::LogicalScanNode scan;
  LogicalRecursiveExtend rec;

  explicit ScanAndTraversal(const Graph& g) : rec(g.op(1, 3)) {
    scan.table_name = "P";
    scan.table_id = g.people;
    scan.alias = "a";
    rec.source_table_id = g.people;
    rec.rel_labels = {"K0"};
  }
};

TEST(RecursiveExtend, RunsAfterAScanInAPlan) {
  const Graph g(5, {kChain});
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), g.storage, nullptr);
  const auto [scan, rec] = ScanAndTraversal(g);
  auto out = run_plan(ctx, {scan, filter_op("a.id = 101"), rec, projection_op({"a.id", "b.id"})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  Rows rows = row_texts(*out);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"101|100", "101|102", "101|103", "101|104"}));
}

Rows sorted_texts(const std::vector<DataChunk>& chunks) {
  Rows rows = row_texts(chunks);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The number of rows of the traversal with the filter right after it,
// which must be the rows of the filter run after another operator.
size_t rows_filtered_after(ExecutionContext& ctx, const planner::LogicalScanNode& scan,
                           const LogicalRecursiveExtend& rec, const char* predicate) {
  auto direct = run_plan(ctx, {scan, rec, filter_op(predicate), projection_op({"a.id", "b.id"})});
  auto after = run_plan(
      ctx, {scan, rec, limit_op(1000, 0), filter_op(predicate), projection_op({"a.id", "b.id"})});
  EXPECT_TRUE(direct.ok()) << direct.error().to_string();
  EXPECT_TRUE(after.ok()) << after.error().to_string();
  if (!direct.ok() || !after.ok()) return SIZE_MAX;
  EXPECT_EQ(sorted_texts(*direct), sorted_texts(*after));
  return row_texts(*direct).size();
}

// A filter on the source's columns alone right after the traversal is
// applied to the sources before the search; with anything in between, or a
// filter reading the path's end, it runs only afterwards. The rows agree.
TEST(RecursiveExtend, FilterOnTheSourceGivesTheSameRowsBeforeTheSearch) {
  const Graph g(5, {kChain});
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), g.storage, nullptr);
  const auto [scan, rec] = ScanAndTraversal(g);
  const struct {
    const char* predicate;
    size_t rows;
  } cases[] = {
      {"a.id = 101", 4},      {"a.id > 101 AND a.id <> 103", 4}, {"a.id = 7", 0}, {"b.id = 102", 2},
      {"a.id = b.id - 1", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate);
    EXPECT_EQ(rows_filtered_after(ctx, scan, rec, c.predicate), c.rows);
  }
}

// A filter holding the path's end to keys right after the traversal lets
// the search report the paths to those nodes only (and stop once it met
// them); the rows are those of the filter run after anything else, for
// every path semantic, and whether or not the keys can be looked up.
TEST(RecursiveExtend, FilterOnTheEndKeyGivesTheSameRowsAsAfterTheSearch) {
  const Graph g(6, {kChain});
  {
    auto people = g.storage->node_tables().get_mut(g.people);
    ASSERT_TRUE((*people)->build_art_index("P_pk").ok());
  }
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), g.storage, nullptr);
  auto [scan, rec] = ScanAndTraversal(g);
  const struct {
    const char* predicate;
    size_t rows;
  } cases[] = {
      {"b.id = 103", 3},
      {"b.id IN [103, 100, 100, NULL, 999]", 5},
      {"a.id = 101 AND b.id IN [100, 104]", 2},
      {"b.id = 105", 0},
      {"b.id IN []", 0},
      {"b.id = 103.0", 3},
      {"b.id IN [103.0, 100]", 5},
      {"b.name = 'n3'", 3},
      {"b.id = 101 OR b.id = 102", 4},
  };
  for (const PathSemantic semantic : {PathSemantic::Walk, PathSemantic::Trail}) {
    rec.semantic = semantic;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.predicate);
      const size_t rows = rows_filtered_after(ctx, scan, rec, c.predicate);
      if (semantic == PathSemantic::Walk) {
        EXPECT_EQ(rows, c.rows);
      }
    }
  }
}

// The search for one end key runs from both ends; its row (hop count and
// path) is the row the breadth-first search from the source alone reports
// for that node, on random graphs of two tables with self-loops and
// repeated pairs, in every direction, for both semantics that enter a node
// once and over a range of hop bounds.
TEST(RecursiveExtend, OneEndKeyGivesTheBreadthFirstSearchsRow) {
  constexpr uint64_t kNodes = 24;
  for (const uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 random(seed);
    std::vector<std::vector<Edge>> tables(2);
    for (int i = 0; i < 20 + static_cast<int>(seed) * 15; ++i) {
      tables[random() % 2].push_back({random() % kNodes, random() % kNodes});
    }
    const Graph g(kNodes, tables);
    {
      auto people = g.storage->node_tables().get_mut(g.people);
      ASSERT_TRUE((*people)->build_art_index("P_pk").ok());
    }
    std::vector<Value> every_node;
    for (uint64_t n = 0; n < kNodes; ++n) every_node.push_back(I(static_cast<int64_t>(n)));
    for (const ExtendDirection direction :
         {ExtendDirection::Fwd, ExtendDirection::Bwd, ExtendDirection::Both}) {
      for (const PathSemantic semantic : {PathSemantic::Walk, PathSemantic::Acyclic}) {
        for (const auto& [lower, upper] :
             {std::pair<uint64_t, uint64_t>{1, 4}, {0, 2}, {2, 3}, {0, 0}, {1, 30}}) {
          LogicalRecursiveExtend op = g.op(lower, upper);
          op.edge_var = "r";
          op.direction = direction;
          op.semantic = semantic;
          const Rows all = run_paths(g, op, every_node, true);
          for (const uint64_t target : {0u, 5u, 11u, 23u}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " direction " << static_cast<int>(direction)
                         << " bounds " << lower << ".." << upper << " target " << target);
            Rows expected;
            const std::string end = ">" + std::to_string(target) + ":";
            for (const std::string& row : all) {
              if (row.find(end) != std::string::npos) expected.push_back(row);
            }
            const EndKeys keys{.property = "id", .values = {I(100 + static_cast<int64_t>(target))}};
            auto out =
                execute_recursive_extend(op, g.storage, {sources(every_node)}, nullptr, &keys);
            ASSERT_TRUE(out.ok()) << out.error().to_string();
            EXPECT_EQ(paths(*out, true), expected);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ruvo::processor
