// The path property probe: properties of the node each row's node list ends
// with, appended as bare-named columns of the table column's type; rows it
// cannot probe get Null, chunks it cannot probe pass unchanged.

#include "processor/operator/scan/path_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/execution_error.h"
#include "processor/test/executor_fixture.h"

namespace ruvo::processor {
namespace {

using storage::TableColumn;

// Person(id key, name, born Date, tags List, score UInt32) with rows 0..7.
std::shared_ptr<storage::StorageManager> people() {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "Person", {TableColumn{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                 TableColumn{"name", false, CompressionType::Uncompressed, LogicalType::String},
                 TableColumn{"born", false, CompressionType::Uncompressed, LogicalType::Date},
                 TableColumn{"tags", false, CompressionType::Uncompressed, LogicalType::List},
                 TableColumn{"score", false, CompressionType::Uncompressed, LogicalType::UInt32}});
  auto table = storage->node_table_by_name_mut("Person");
  for (int64_t i = 0; i < 8; ++i) {
    EXPECT_TRUE((*table)
                    ->insert({Value::make_int64(i), Value::make_string("p" + std::to_string(i)),
                              Value::make_date(static_cast<int32_t>(1000 + i)),
                              Value::make_list({Value::make_string("t" + std::to_string(i))}),
                              Value::make_uint32(4000000000u + static_cast<uint32_t>(i))},
                             false, 0)
                    .ok());
  }
  return storage;
}

Value path(std::vector<Value> nodes) { return Value::make_list(std::move(nodes)); }
Value I(int64_t v) { return Value::make_int64(v); }

// A chunk of one column "nodes" holding the values.
DataChunk paths_chunk(std::vector<Value> cells) {
  return testing::chunk_of({{"nodes", testing::column_of(cells)}});
}

planner::LogicalPathPropertyProbe probe_of(std::vector<planner::PathPropertyEntry> properties) {
  planner::LogicalPathPropertyProbe probe;
  probe.node_ids_col_idx = 0;
  probe.properties = std::move(properties);
  return probe;
}

TEST(PathProbe, PropertiesOfTheLastNodeOfEachRow) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), people(), nullptr);
  const planner::LogicalPathPropertyProbe probe = probe_of({
      {"Person", true, {"name", "born", "nope", "tags", "score"}},
      {"Person", false, {"id"}},  // not wanted
      {"Nobody", true, {"name"}},
  });
  std::vector<DataChunk> input = {
      // A column holds lists of one element type: the list that does not end
      // in a node id ends in a Null.
      paths_chunk({path({I(1), I(3)}), path({I(7)}), path({}), Value::null(),
                   path({I(2), Value::null()}), path({I(99)})}),
      DataChunk(),  // no rows
  };
  auto out = testing::run_plan(ctx, {probe}, std::move(input));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 2u);
  const DataChunk& chunk = out->front();
  EXPECT_EQ(chunk.field_names(),
            (std::vector<std::string>{"nodes", "name", "born", "tags", "score"}));
  EXPECT_EQ(chunk.column_types()[2], PhysicalType::Int64);
  const std::vector<std::string> rows = testing::row_texts({chunk});
  EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1),
            "p3|Date(1003)|List([String(\"t3\")])|4000000003");
  EXPECT_EQ(rows[1].substr(rows[1].find('|') + 1),
            "p7|Date(1007)|List([String(\"t7\")])|4000000007");
  // An empty list, a Null, a list ending in a Null, a node the table lacks.
  for (size_t r = 2; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].substr(rows[r].find('|') + 1), "null|null|null|null") << r;
  }
  EXPECT_EQ(out->back().num_columns(), 0u);
}

TEST(PathProbe, UnprobedChunksPassUnchanged) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), people(), nullptr);
  planner::LogicalPathPropertyProbe probe = probe_of({{"Person", true, {"name"}}});
  probe.node_ids_col_idx = 4;  // beyond the chunk's columns
  std::vector<DataChunk> input = {paths_chunk({path({I(1)})}), paths_chunk({path({I(2)})}),
                                  paths_chunk({path({I(3)})})};
  auto out = testing::run_plan(ctx, {probe}, std::move(input));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(testing::chunk_sizes(*out), (std::vector<uint64_t>{1, 1, 1}));
  for (const DataChunk& chunk : *out) EXPECT_EQ(chunk.num_columns(), 1u);
}

TEST(PathProbe, ChildPlanReplacesTheInput) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), people(), nullptr);
  planner::LogicalPathPropertyProbe probe = probe_of({{"Person", true, {"name"}}});
  probe.children = {testing::projection_op({"[2, 5] AS nodes"})};
  auto out = testing::run_plan(ctx, {probe}, std::vector<DataChunk>{paths_chunk({path({I(1)})})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(testing::row_texts(*out), (std::vector<std::string>{"List([Int64(2), Int64(5)])|p5"}));
}

TEST(PathProbe, WithoutStorageItFails) {
  ExecutionContext ctx = testing::make_context();
  auto out = testing::run_plan(ctx, {probe_of({})});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "table catalog required for PathPropertyProbe");
}

}  // namespace
}  // namespace ruvo::processor
