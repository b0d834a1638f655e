// A node scan that leaves out the columns nothing after it reads gives the
// same rows, under the same column names, as one that reads every column;
// statements that write leave the same tables behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "main/engine_services.h"

namespace ruvo::main {
namespace {

// Run in order by both sides. The gaps are deliberate: row 2 has no w, row 3 no v or s, and row 5
// is created and then deleted. Two rows share g 'a', so joining T to itself on g gives 2 * 2 + 1 +
// 1 = 6 pairs. U's x of 70 equals v * 7 for row 1 alone, as 10 * 7 = 70.
constexpr std::string_view kFixture[] = {
    "CREATE NODE TABLE T(id INT64, g STRING, v INT64, w DOUBLE, s STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE U(id INT64, x INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM T TO T, since INT64)",
    "CREATE (:T {id: 1, g: 'a', v: 10, w: 1.5, s: 'p'})",
    "CREATE (:T {id: 2, g: 'b', v: 20, s: 'q'})",
    "CREATE (:T {id: 3, g: 'a', w: 2.5})",
    "CREATE (:T {id: 4, g: 'c', v: 40, w: 4.5, s: 'r'})",
    "CREATE (:U {id: 7, x: 70})",
    "MATCH (a:T {id: 1}), (b:T {id: 2}) CREATE (a)-[:E {since: 2019}]->(b)",
    "MATCH (a:T {id: 2}), (b:T {id: 4}) CREATE (a)-[:E {since: 2021}]->(b)",
    "CREATE (:T {id: 5, g: 'd', v: 50})",
    "MATCH (n:T {id: 5}) DELETE n",
};

// A database whose executor prunes scans or not as it is told.
struct Side {
  explicit Side(bool prune) {
    DatabaseOptions options;
    // The default executor still does the work. The wrapper stored in the options captures it and
    // the flag by value, because it is called long after this constructor has returned.
    const PlanExecutor base = default_engine_services().execute;
    options.services.execute = [base, prune](const PlanRun& run) {
      // The run arrives as a const reference, so the flag is set on a copy and everything else in
      // it passes through unchanged.
      PlanRun changed = run;
      changed.prune_scans = prune;
      return base(changed);
    };
    // Each side opens its own in-memory database, so a write on one is not seen by the other.
    auto opened = Database::open(":memory:", std::move(options));
    EXPECT_TRUE(opened.ok());
    db = *opened;
    connection = std::make_unique<Connection>(db);
    // The fixture goes through the wrapped executor too, so its MATCH statements already run with
    // this side's setting.
    for (std::string_view statement : kFixture) {
      EXPECT_TRUE(connection->query(std::string(statement)).ok()) << statement;
    }
  }

  // The column names, then the rows sorted, or the error text.
  std::vector<std::string> run(const std::string& query) {
    auto result = connection->query(query);
    // An error becomes a single row of text, so a query that fails counts as equal only if the
    // other side fails with the same message.
    if (!result.ok()) return {"error: " + result.error().message()};
    std::vector<std::string> rows;
    std::string names;
    for (const DataChunk& chunk : result->chunks) {
      // Chunks without columns add neither names nor rows. If no chunk has columns, the result is
      // one empty string, the blank names line.
      if (chunk.num_columns() == 0) continue;
      std::string here;
      for (const std::string& name : chunk.field_names()) here += name + "|";
      names = here;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          auto value = chunk.get_value(c, r);
          // A missing value and a null value both print as NULL, and the tab after each cell keeps
          // neighbouring cells apart.
          row += (value && !value->is_null() ? value->to_display_string() : "NULL") + "\t";
        }
        rows.push_back(row);
      }
    }
    // Sorting makes the comparison independent of scan order, so for ORDER BY queries it checks
    // which rows SKIP or LIMIT keep, not their sequence. The names go in afterwards to stay first.
    std::sort(rows.begin(), rows.end());
    rows.insert(rows.begin(), names);
    return rows;
  }

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> connection;
};

TEST(ScanColumns, PrunedScansGiveTheRowsOfFullOnes) {
  // Both databases live through the whole list, so each write changes what later queries see. For
  // example, once row 1 is deleted, the MERGE near the end works from ids 2, 3 and 4 and adds U
  // keys 102, 103 and 104. Put a new read that needs the original rows before the first SET.
  const std::string queries[] = {
      "MATCH (n:T) RETURN n.g",
      "MATCH (n:T) RETURN n.g, count(*), sum(n.v)",
      "MATCH (n:T) RETURN count(*)",
      "MATCH (n:T) RETURN n",
      "MATCH (n:T) RETURN properties(n)",
      "MATCH (n:T) RETURN *",
      "MATCH (n:T) RETURN id(n), label(n), n.s",
      "MATCH (n:T) WHERE n.v > 15 RETURN n.g",
      "MATCH (n:T) WHERE n.w IS NULL RETURN n.id",
      "MATCH (n:T) WHERE n IS NOT NULL RETURN n.s",
      "MATCH (n:T) WHERE n.id = 2 RETURN n.s",
      "MATCH (n:T {v: 20}) RETURN n.w",
      "MATCH (n:T) WHERE n.v > 5 AND n.s <> 'q' RETURN n.g",
      "MATCH (n:T) RETURN n.g ORDER BY n.v DESC LIMIT 2",
      "MATCH (n:T) RETURN n.g AS k, n.v AS v ORDER BY v SKIP 1",
      "MATCH (n:T) RETURN DISTINCT n.g",
      "MATCH (n:T) RETURN collect(n.s)",
      "MATCH (n:T) RETURN n.g, max(n.w) ORDER BY n.g",
      "MATCH (n:T) WITH n AS m RETURN m.s",
      "MATCH (n:T) WITH n.g AS x, n.v AS y WHERE y > 15 RETURN x",
      "MATCH (n:T) WITH n ORDER BY n.v LIMIT 2 RETURN n.s",
      "MATCH (n:T) WITH n, count(*) AS k RETURN n.g, k",
      "MATCH (n:T) WITH n.g AS g, count(*) AS k RETURN g, k",
      "MATCH (n:T) UNWIND [n.v, n.w] AS x RETURN x",
      "MATCH (n:T) RETURN CASE WHEN n.v > 15 THEN n.s ELSE n.g END",
      "MATCH (n:T) RETURN [x IN [5, 15, 25] WHERE x < n.v]",
      "MATCH (n:T) RETURN n.g UNION MATCH (n:T) RETURN n.s",
      "MATCH (n:T) RETURN n.g UNION ALL MATCH (m:U) RETURN m.x",
      "MATCH (n:T) WHERE EXISTS { MATCH (n)-[:E]->() } RETURN n.g",
      "MATCH (n:T)-[e:E]->(m:T) RETURN n.g, m.v, e.since",
      "MATCH (n:T)-[:E]->(m) RETURN m",
      "MATCH (n:T), (m:U) RETURN n.g, m.x",
      "MATCH (n:T), (m:U) WHERE n.v < m.x RETURN n.s",
      "MATCH (n:T), (m:T) WHERE n.v = m.v RETURN count(*)",
      "MATCH (n:T), (m:T) WHERE n.g = m.g RETURN n.g, count(*)",
      "MATCH (n:T), (m:T) WHERE n.g = m.g RETURN n, m.s",
      "MATCH (n:T), (m:T) WHERE n.g = m.g RETURN *",
      "MATCH (n:T), (m:T) WHERE n.g = m.g AND n.v < m.v RETURN n.id, m.id",
      "MATCH (n:T), (m:T) WHERE n.g = m.g WITH n, m RETURN n.s, m.s",
      "MATCH (n:T), (m:T) WHERE n.g = m.g RETURN n.s ORDER BY m.w, n.id LIMIT 3",
      "MATCH (n:T), (m:U) WHERE n.v * 7 = m.x RETURN n, m.id",
      "MATCH (a:T), (b:T), (c:T) WHERE a.v = b.v AND b.g = c.g RETURN a.s, c.w",
      "MATCH (a:T), (b:T), (c:U) WHERE a.g = b.g AND b.v * 7 = c.x RETURN count(*), sum(a.v)",
      "MATCH (n:T), (m:T) WHERE n.g = m.g SET n.w = m.v RETURN n.id, n.w",
      "OPTIONAL MATCH (n:T) RETURN n.g",
      "MATCH (n:T) OPTIONAL MATCH (n)-[:E]->(m:T) RETURN n.g, m.s",
      "MATCH (n:T) RETURN n.nothing",
      "MATCH (n:T) SET n.w = 9.5 RETURN n.g, n.w",
      "MATCH (n:T) WHERE n.id = 3 SET n.v = n.v + 1",
      "MATCH (n:T) WHERE n.id = 1 DETACH DELETE n RETURN count(*)",
      "MATCH (n:T) MERGE (:U {id: n.id + 100}) RETURN n.g",
      "MATCH (n:T) CREATE (:U {id: n.id + 200, x: n.v})",
  };
  Side pruned(true);
  Side full(false);
  // These name every column declared for T and U, so a value lost by a write shows up even if the
  // query didn't return it.
  const std::string dumps[] = {"MATCH (n:T) RETURN n.id, n.g, n.v, n.w, n.s",
                               "MATCH (m:U) RETURN m.id, m.x"};
  for (const std::string& query : queries) {
    EXPECT_EQ(pruned.run(query), full.run(query)) << query;
    // Comparing the tables after each query, reads included, ties a difference to the first
    // statement that caused it.
    for (const std::string& dump : dumps) EXPECT_EQ(pruned.run(dump), full.run(dump)) << query;
  }
}

}  // namespace
}  // namespace ruvo::main
