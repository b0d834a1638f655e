// The vector similarity scan over a small table of 2-d vectors: the rows it
// returns and their columns, the choice of the index by (table, column), the
// refusal of a query of another dimension, and its failure texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/operator/scan/vector_scan.h"
#include "processor/test/executor_fixture.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using storage::TableColumn;

// The key flag defaults to false, so only the id columns have to set it; every column built here
// is uncompressed.
TableColumn vector_col(std::string name, LogicalType type, bool key = false) {
  return TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

// Both coordinates are stored as doubles, so whole numbers print as Double(1.0) in the expected
// row texts below.
Value vec(double x, double y) { return Value::make_list({Value::make_double(x), Value::make_double(y)}); }

// Doc(id key, title, born Date, emb, alt): emb is indexed ("emb_idx", L2) and
// so is alt ("alt_idx", Dot); row 3 has no title.
std::shared_ptr<storage::StorageManager> docs() {
  // Each call builds a fresh storage, so a test that deletes rows does not disturb the others.
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "Doc", {vector_col("id", LogicalType::Int64, true), vector_col("title", LogicalType::String),
              vector_col("born", LogicalType::Date), vector_col("emb", LogicalType::List),
              vector_col("alt", LogicalType::List)});
  storage->create_node_table(
      "Empty", {vector_col("id", LogicalType::Int64, true), vector_col("emb", LogicalType::List)});
  {
    auto table = storage->node_table_by_name_mut("Doc");
    // A point's position is also its id and its expected row id. Measured from (1, 0), the L2
    // order is row 0 at 0, row 2 at 1, row 1 at about 1.41 and row 3 at about 6.4; the tests on
    // "emb" rest on that order, so a changed or added point shifts their expected rows.
    const std::vector<std::pair<double, double>> points = {{1, 0}, {0, 1}, {1, 1}, {5, 5}};
    for (size_t i = 0; i < points.size(); ++i) {
      const auto [x, y] = points[i];
      // The same vector goes into emb and alt, so a difference between searches on the two columns
      // comes from the metric and not from the data. EXPECT is used because ASSERT needs a
      // function returning void; a failed insert is therefore reported while the setup goes on.
      EXPECT_TRUE((*table)
                      ->insert({Value::make_int64(static_cast<int64_t>(i)),
                                i == 3 ? Value::null() : Value::make_string("t" + std::to_string(i)),
                                Value::make_date(static_cast<int32_t>(100 + i)), vec(x, y), vec(x, y)},
                               false, 0)
                      .ok());
    }
  }
  // The indexes are populated after the rows are inserted, so the graphs on Doc are built over all
  // four points. Empty never receives a row, which leaves "empty_idx" with nothing to find.
  for (const storage::VectorIndexDefinition& d :
       {storage::VectorIndexDefinition{"emb_idx", "Doc", "emb", DistanceMetric::L2, 2},
        storage::VectorIndexDefinition{"alt_idx", "Doc", "alt", DistanceMetric::Dot, 2},
        storage::VectorIndexDefinition{"empty_idx", "Empty", "emb", DistanceMetric::L2, 2}}) {
    storage->populate_vector_index(storage->create_vector_index(d));
  }
  return storage;
}

// Builds a scan on "Doc"; a test for another table overwrites table_name afterwards. The scan
// carries no index name, only table and column, so the index has to be found from those two.
// Passing std::nullopt as alias gives unprefixed output names.
planner::LogicalVectorSimilarityScan scan_of(std::string column, std::vector<double> query,
                                             uint64_t top_k, std::optional<std::string> alias = "m") {
  planner::LogicalVectorSimilarityScan scan;
  scan.table_name = "Doc";
  scan.column_name = std::move(column);
  scan.query_vector = std::move(query);
  scan.top_k = top_k;
  scan.alias = std::move(alias);
  return scan;
}

TEST(VectorScan, NearestRowsWithTheirColumnsDistanceAndId) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), docs(), nullptr);
  auto out = testing::run_plan(ctx, {scan_of("emb", {1, 0}, 2)});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  const DataChunk& chunk = out->front();
  // The table's five columns come first in table order, then the distance and the row id. That
  // fixes the distance at position 5 and the id at 6, positions that later checks use directly, so
  // adding a column to Doc means changing them.
  EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"m.id", "m.title", "m.born", "m.emb", "m.alt",
                                                           "m.distance", "m._id"}));
  EXPECT_EQ(chunk.column_types()[2], PhysicalType::Int64);  // a Date32 array
  EXPECT_EQ(chunk.column_types()[5], PhysicalType::Double);
  // Row 0 is the query point itself, at distance 0, and row 2 at (1, 1) follows at distance 1. The
  // flag true makes the texts carry the value types, as in Int64(0); without it the same kind of
  // value prints as a bare 3.
  EXPECT_EQ(testing::row_texts(*out, true),
            (std::vector<std::string>{
                "Int64(0)|String(\"t0\")|Date(Date(100))|List([Double(1.0), Double(0.0)])|"
                "List([Double(1.0), Double(0.0)])|Double(0.0)|Int64(0)",
                "Int64(2)|String(\"t2\")|Date(Date(102))|List([Double(1.0), Double(1.0)])|"
                "List([Double(1.0), Double(1.0)])|Double(1.0)|Int64(2)"}));

  // More than the graph holds: every row, nearest first; a missing title is
  // Null; without an alias the names stay bare.
  auto all = testing::run_plan(ctx, {scan_of("emb", {5, 5}, 10, std::nullopt)});
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(all->front().field_names().back(), "_id");
  EXPECT_EQ(all->front().field_names()[5], "distance");
  // Row 3 lies exactly on the query (5, 5), so it comes first with distance 0, and it is also the
  // row without a title.
  EXPECT_EQ(
      testing::row_texts(*all).front(),
      "3|null|Date(103)|List([Double(5.0), Double(5.0)])|List([Double(5.0), Double(5.0)])|0|3");
  EXPECT_EQ(all->front().num_rows(), 4u);

  // The negated dot product: the best match has the most negative distance.
  auto dot = testing::run_plan(ctx, {scan_of("alt", {1, 1}, 1)});
  ASSERT_TRUE(dot.ok()) << dot.error().to_string();
  // The dot products of (1, 1) with the four points are 1, 1, 2 and 10, so row 3 wins with -10.
  // Under L2 row 2 would win at distance 0, so this also shows that the column "alt" led to its
  // own index.
  EXPECT_EQ(dot->front().get_i64(6, 0), 3);
  EXPECT_EQ(dot->front().get_f64(5, 0), -10.0);
}

TEST(VectorScan, NothingToSearchGivesOneEmptyChunk) {
  auto storage = docs();
  VectorScanRequest empty_graph{"empty_idx", {1, 0}, "Empty", 5, storage};
  VectorScanRequest no_k{"emb_idx", {1, 0}, "Doc", 0, storage};
  // Both requests succeed, one because its table has no rows and one because it asks for zero. The
  // result still holds a chunk, so front() is valid, but that chunk has no columns, so a reader
  // must check the count before taking a column by position.
  for (const VectorScanRequest& request : {empty_graph, no_k}) {
    auto out = execute_vector_similarity_scan(request);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().num_rows(), 0u);
    EXPECT_EQ(out->front().num_columns(), 0u);
  }
}

TEST(VectorScan, HitsOnRowsDeletedSinceTheGraphWasBuiltAreLeftOut) {
  auto storage = docs();
  // The row is deleted after docs() has populated the index. Row 0 is the exact match for the
  // query, so it would lead the result if it were not left out.
  ASSERT_TRUE((*storage->node_table_by_name_mut("Doc"))->delete_row(0, false, 0).ok());
  auto out = execute_vector_similarity_scan({"emb_idx", {1, 0}, "Doc", 3, storage});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const DataChunk& chunk = out->front();
  std::vector<int64_t> ids;
  // The row id is the last column, so it is found from the column count and does not depend on how
  // many columns the table has.
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) ids.push_back(*chunk.get_i64(chunk.num_columns() - 1, r));
  // The next nearest row takes the deleted row's place.
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1, 3}));
}

TEST(VectorScan, Failures) {
  auto storage = docs();
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), storage, nullptr);
  ExecutionContext bare = testing::make_context();
  // The context is held by pointer so that each case can choose between the one with storage and
  // the bare one; both live on the test's stack for as long as the cases do.
  struct Case {
    const char* name;
    ExecutionContext* ctx;
    planner::LogicalVectorSimilarityScan scan;
    std::string message;
  };
  planner::LogicalVectorSimilarityScan other_table = scan_of("emb", {1, 0}, 1);
  other_table.table_name = "Nope";
  // The last case asks for zero rows and still fails, so the dimension check comes before the
  // shortcut that answers a zero request with an empty chunk.
  const std::vector<Case> cases = {
      {"no storage", &bare, scan_of("emb", {1, 0}, 1), "No table catalog available for VECTOR SIMILARITY SCAN"},
      // The table has vector indexes, but none on this column.
      {"column not indexed", &ctx, scan_of("title", {1, 0}, 1),
       "No vector index found on table 'Doc' for column 'title'"},
      {"table not indexed", &ctx, other_table, "No vector index found on table 'Nope' for column 'emb'"},
      {"query of three dimensions", &ctx, scan_of("emb", {1, 0, 0}, 1),
       "Query vector has 3 dimensions; vector index 'emb_idx' holds vectors of 2"},
      {"query of one dimension, nothing asked", &ctx, scan_of("emb", {1}, 0),
       "Query vector has 1 dimensions; vector index 'emb_idx' holds vectors of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = testing::run_plan(*c.ctx, {c.scan});
    // The error may be read only from a failed result, so an unexpected success ends the test
    // here, with the trace naming the case.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), c.message);
  }

  // These requests go straight to the scan function, without the planner's search for an index by
  // column. With an empty name, table "Nope" fails at the index lookup; with the existing name
  // "emb_idx" that lookup passes and the missing node table is what fails.
  const std::vector<std::pair<VectorScanRequest, std::string>> requests = {
      {{"emb_idx", {1, 0}, "Doc", 1, nullptr}, "No table catalog available for VectorSimilarityScan"},
      {{"gone", {1, 0}, "Doc", 1, storage}, "Vector index 'gone' not found"},
      {{"", {1, 0}, "Nope", 1, storage}, "No vector index found on table 'Nope'"},
      {{"emb_idx", {1, 0}, "Nope", 1, storage}, "Node table 'Nope' not found"},
  };
  for (const auto& [request, message] : requests) {
    SCOPED_TRACE(message);
    auto out = execute_vector_similarity_scan(request);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), message);
  }
  // An empty index name takes the table's first index.
  auto first = execute_vector_similarity_scan({"", {1, 0}, "Doc", 1, storage});
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->front().num_rows(), 1u);
}

}  // namespace
}  // namespace ruvo::processor
