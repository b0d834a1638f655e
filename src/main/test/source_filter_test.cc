// A filter on the source of a variable-length traversal that the optimizer
// moves into the source's scan, and a key equality that the scan answers
// from the key map, give the rows of the plan without either: the filter
// after the traversal over every source, or a comparison the scan cannot
// take to the key map (`a.id + 0`). Table T is filled without version
// records (the scan reads one row of it), table U through statements.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "optimizer/optimizer.h"

namespace ruvo::main {
namespace {

// T rows: key 10 * row, v = row. E: a cycle 0 -> 1 -> 2 -> 3 -> 0, a tail
// 1 -> 4 -> 5 -> 6, 2 -> 6, a loop on 6; row 7 has no relationship.
constexpr uint64_t kRows = 8;
constexpr std::pair<uint64_t, uint64_t> kEdges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 4},
                                                    {4, 5}, {5, 6}, {2, 6}, {6, 6}};

constexpr std::string_view kStatements[] = {
    "CREATE NODE TABLE U(id INT64, x INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE F(FROM U TO U)",
    "UNWIND [1, 2, 3, 4] AS i CREATE (:U {id: i, x: 10 * i})",
    "MATCH (a:U {id: 1}), (b:U {id: 2}) CREATE (a)-[:F]->(b)",
    "MATCH (a:U {id: 2}), (b:U {id: 3}) CREATE (a)-[:F]->(b)",
    "MATCH (a:U {id: 3}), (b:U {id: 1}) CREATE (a)-[:F]->(b)",
    "MATCH (a:U {id: 2}), (b:U {id: 4}) CREATE (a)-[:F]->(b)",
    // Key 4 moves to a new row.
    "MATCH (n:U {id: 4}) DETACH DELETE n",
    "CREATE (:U {id: 4, x: 44})",
    "MATCH (a:U {id: 3}), (b:U {id: 4}) CREATE (a)-[:F]->(b)",
};

std::shared_ptr<Database> open_graph() {
  auto db = *Database::open(":memory:");
  uint64_t node = 0;
  uint64_t rel = 0;
  {
    auto catalog = db->catalog()->lock();
    node = catalog
               ->create_node_table("T", {make_catalog_column("id", LogicalType::Int64, true),
                                         make_catalog_column("v", LogicalType::Int64, false)})
               .table_id;
    rel = catalog->create_rel_table("E", node, node, {}).table_id;
  }
  auto& tables = db->storage().storage_manager();
  tables.restore_node_table(storage::NodeTable(node, "T", {{"id", true}, {"v", false}}));
  tables.restore_rel_table(storage::RelTable(rel, "E", node, node, {}));
  std::vector<std::vector<Value>> rows;
  for (uint64_t i = 0; i < kRows; ++i) {
    rows.push_back({Value::make_int64(static_cast<int64_t>(10 * i)),
                    Value::make_int64(static_cast<int64_t>(i))});
  }
  EXPECT_TRUE((*tables.node_tables().get_mut(node))->insert_batch(std::move(rows), false, 0).ok());
  std::vector<storage::NewEdge> edges;
  for (const auto& [src, dst] : kEdges) edges.push_back({src, dst, {}});
  EXPECT_TRUE((*tables.rel_tables().get_mut(rel))->insert_edges(std::move(edges)).ok());
  return db;
}

// The rows sorted, each cell by its display text, or the error text.
std::vector<std::string> rows_of(Connection& c, const std::string& query) {
  auto result = c.query(query);
  if (!result.ok()) return {"error: " + result.error().message()};
  std::vector<std::string> rows;
  for (const DataChunk& chunk : result->chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::string row;
      for (size_t col = 0; col < chunk.num_columns(); ++col) {
        auto value = chunk.get_value(col, r);
        row += (value && !value->is_null() ? value->to_display_string() : "NULL") + "\t";
      }
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string with_key(std::string_view query, std::string_view key) {
  std::string out(query);
  out.replace(out.find("{k}"), 3, key);
  return out;
}

struct RewritesOff {
  RewritesOff() { optimizer::Optimizer::set_rewrites_enabled(false); }
  ~RewritesOff() { optimizer::Optimizer::set_rewrites_enabled(true); }
  RewritesOff(const RewritesOff&) = delete;
  RewritesOff& operator=(const RewritesOff&) = delete;
};

class SourceFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_graph();
    c_ = std::make_unique<Connection>(db_);
    for (std::string_view statement : kStatements) {
      ASSERT_TRUE(c_->query(std::string(statement)).ok()) << statement;
    }
  }

  std::shared_ptr<Database> db_;
  std::unique_ptr<Connection> c_;
};

TEST_F(SourceFilter, RowsMatchThePlanWithoutTheRewriteOrTheKeyLookup) {
  struct Case {
    std::string query;  // {k}: the key expression
    size_t rows;        // the expected row count, as a check on the fixture
  };
  const std::vector<Case> cases = {
      {"MATCH (a:T)-[:E*1..3]->(b:T) WHERE {k} = 10 RETURN b.id, b.v", 6},
      {"MATCH (a:T)-[:E*1..3]->(b:T) WHERE {k} = 10 RETURN count(b)", 1},
      {"MATCH (a:T)-[:E*0..2]->(b:T) WHERE {k} = 20 RETURN a.id, b.id", 4},
      {"MATCH (a:T)<-[:E*1..2]-(b:T) WHERE {k} = 60 AND a.v > 0 RETURN b.id", 4},
      {"MATCH (a:T)-[:E*1..2]->(b:T) WHERE {k} = 10 AND b.id = 30 RETURN a.id", 1},
      {"MATCH (a:T)-[:E*1..2]->(b:T) WHERE {k} >= 40 RETURN a.id, b.id", 3},
      // A key no row holds, and the row without relationships.
      {"MATCH (a:T)-[:E*1..3]->(b:T) WHERE {k} = 15 RETURN count(b)", 1},
      {"MATCH (a:T)-[:E*1..3]->(b:T) WHERE {k} = 70 RETURN b.id", 0},
      {"MATCH (a:T) WHERE {k} = 30 RETURN a.id, a.v", 1},
      {"MATCH (a:T) WHERE {k} = 31 RETURN a.id", 0},
      {"MATCH (a:U)-[:F*1..3]->(b:U) WHERE {k} = 3 RETURN b.id, b.x", 3},
      {"MATCH (a:U)-[:F*1..2]->(b:U) WHERE {k} = 4 RETURN b.id", 0},
      {"MATCH (a:U) WHERE {k} = 4 RETURN a.x", 1},
  };
  for (const Case& c : cases) {
    const std::string query = with_key(c.query, "a.id");
    const std::vector<std::string> rewritten = rows_of(*c_, query);
    std::vector<std::string> plain;
    {
      const RewritesOff off;
      plain = rows_of(*c_, query);
    }
    EXPECT_EQ(rewritten.size(), c.rows) << query;
    EXPECT_EQ(rewritten, plain) << query;
    EXPECT_EQ(rewritten, rows_of(*c_, with_key(c.query, "a.id + 0"))) << query;
  }
  EXPECT_EQ(rows_of(*c_, "MATCH (a:T)-[:E*1..3]->(b:T) WHERE a.id = 10 RETURN count(b)"),
            std::vector<std::string>{"6\t"});
  EXPECT_EQ(rows_of(*c_, "MATCH (a:U) WHERE a.id = 4 RETURN a.x"),
            std::vector<std::string>{"44\t"});
}

TEST_F(SourceFilter, ExplainShowsThePlanThatRuns) {
  const std::string query =
      "EXPLAIN MATCH (a:T)-[:E*1..3]->(b:T) WHERE a.id = 10 RETURN count(b)";
  const std::vector<std::string> rewritten = rows_of(*c_, query);
  std::vector<std::string> plain;
  {
    const RewritesOff off;
    plain = rows_of(*c_, query);
  }
  ASSERT_EQ(rewritten.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NE(rewritten[0].find("RecursiveExtend"), std::string::npos) << rewritten[0];
  EXPECT_EQ(rewritten[0].find("Filter"), std::string::npos) << rewritten[0];
  EXPECT_NE(plain[0].find("Filter"), std::string::npos) << plain[0];
}

}  // namespace
}  // namespace ruvo::main
