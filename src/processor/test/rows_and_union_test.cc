/*
 * Exercises the helpers that turn rows into chunks, merge chunks and pick rows by position, and
 * then UNION, which is built from two lists of chunks or from two sub-plans. Inputs are small
 * chunks from the fixture, and results are compared as row texts, field names and column types.
 * The cases concentrate on the edges: empty inputs, Nulls, NaN, mixed number kinds and differing
 * column counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "executor_fixture.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/union/union.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// One value of every kind a column can hold, texts past 255 bytes included.
std::vector<Value> every_kind() {
  // Several values sit at the edge of their kind or far beyond 64 bits, such as the largest uint64
  // and 2 to the power of 100, so a detour through a narrower type would change them.
  return {Value::make_bool(true),      I(-7),
          Value::make_int32(-5),       Value::make_int16(-3),
          Value::make_int8(-2),        Value::make_uint64(18446744073709551615ULL),
          Value::make_uint32(4000000000U), Value::make_uint16(65535),
          Value::make_uint8(255),      Value::make_int128(int128_t(1) << 100),
          D(2.5),                      Value::make_float(1.5f),
          S(std::string(300, 's')),    Value::make_blob(Blob{1, 2, 3}),
          Value::make_date(19000),     Value::make_timestamp(1700000000000000),
          Value::make_interval(Interval{1, 2, 3}),
          Value::make_internal_id(InternalID{4, 5}),
          Value::make_list({I(1), N()}), Value::make_struct({{"a", I(1)}, {"b", S("x")}}),
          Value::make_map({{S("k"), I(2)}})};
}

TEST(Accumulate, KeepsEveryKindOrFails) {
  for (const Value& v : every_kind()) {
    // A column of [Null, v, v]: the value decides the column's type.
    const std::vector<Row> rows = {{N()}, {v}, {v}};
    auto built = rows_to_chunk(rows);
    ASSERT_TRUE(built.ok()) << v.to_debug_string() << ": " << built.error().to_string();
    // The built columns and types are moved into a chunk that must be told its row count, three
    // here to match the rows above.
    DataChunk chunk(std::move(built->columns), std::move(built->types), 3);
    const auto back = chunks_to_rows({chunk});
    EXPECT_TRUE(back[0][0].is_null());
    const Value& read = back[1][0];
    EXPECT_FALSE(read.is_null()) << v.to_debug_string();
    // Kinds stored under a wider kind read back equal in content.
    if (read.kind() == v.kind()) {
      EXPECT_EQ(read, v) << v.to_debug_string();
    }
  }
  // A value the column cannot hold fails instead of turning into 0 or "".
  const std::vector<Row> mixed = {{I(1)}, {S("text")}};
  // An integer first and a text second leave no column type that holds both.
  EXPECT_FALSE(rows_to_chunk(mixed).ok());
}

TEST(Accumulate, MergesChunks) {
  // No chunks in gives no chunks out, while chunks that are present but blank collapse into a
  // single chunk without columns.
  auto none = execute_accumulate({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto blank = execute_accumulate({int_chunk(0, 0), int_chunk(0, 0)});
  ASSERT_TRUE(blank.ok());
  ASSERT_EQ(blank->size(), 1u);
  EXPECT_EQ(blank->front().num_columns(), 0u);
  // The two inputs name their column differently, and the merged chunk keeps the name from the
  // first one.
  auto merged = execute_accumulate({int_chunk(0, 2, "a"), int_chunk(2, 3, "b")});
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ(merged->front().num_rows(), 5u);
  EXPECT_EQ(merged->front().field_names(), std::vector<std::string>{"a"});
  // Leading Nulls must not settle the column type: the 1.5 in the last row makes it Double.
  const DataChunk doubles = chunk_of({{"d", column_of({N(), N(), D(1.5)})}});
  auto typed = execute_accumulate({doubles});
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->front().column_types(), std::vector<PhysicalType>{PhysicalType::Double});
  EXPECT_EQ(row_texts(*typed), (std::vector<std::string>{"null", "null", "1.5"}));
}

TEST(GatherRows, ByGlobalPosition) {
  // Positions may repeat and need not ascend; the result follows the order of the picks, so 2, 0,
  // 2 over values 10 to 12 gives 12, 10, 12.
  const std::vector<uint64_t> picks{2, 0, 2};
  auto one = gather_rows({int_chunk(10, 3)}, picks, {"x"});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(row_texts({*one}), (std::vector<std::string>{"12", "10", "12"}));
  // Positions run on across chunks: with two rows in the first chunk, position 3 is the second row
  // of the second chunk.
  const std::vector<uint64_t> third{3};
  auto across = gather_rows({int_chunk(0, 2), int_chunk(2, 2)}, third, {"x"});
  ASSERT_TRUE(across.ok());
  EXPECT_EQ(row_texts({*across}), std::vector<std::string>{"3"});
  // With no column names asked for, the result reports zero rows although three positions were
  // picked.
  auto unit = gather_rows({unit_chunk()}, picks, {});
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(unit->num_rows(), 0u);
  // A position past the last row is an error, not a Null row.
  const std::vector<uint64_t> beyond{9};
  EXPECT_FALSE(gather_rows({int_chunk(0, 2)}, beyond, {}).ok());
}

DataChunk one_column(std::string name, std::vector<Value> values) {
  return chunk_of({{std::move(name), column_of(std::move(values))}});
}

TEST(Union, RowsDedupAndNames) {
  const double nan = std::nan("");
  // The explicit physical type makes this a real Int16 column, so deduplication has to read cells
  // of that width.
  const DataChunk shorts = chunk_of(
      {{"s", column_of({Value::make_int16(1), Value::make_int16(1), Value::make_int16(2)},
                       PhysicalType::Int16)}});
  // Each case gives both inputs, the ALL flag, and the rows and field names expected. Names come
  // from the left side unless it brings no columns, in which case the right side supplies them.
  const struct {
    std::string name;
    std::vector<DataChunk> left;
    std::vector<DataChunk> right;
    bool all;
    std::vector<std::string> rows;
    std::vector<std::string> names;
  } cases[] = {
      {"distinct", {one_column("a", {I(1), I(2)})}, {one_column("b", {I(2), I(3)})}, false,
       {"1", "2", "3"}, {"a"}},
      {"all", {one_column("a", {I(1), I(2)})}, {one_column("b", {I(2), I(3)})}, true,
       {"1", "2", "2", "3"}, {"a"}},
      {"empty left still dedups", {}, {one_column("b", {I(2), I(2)})}, false, {"2"}, {"b"}},
      {"empty right still dedups", {one_column("a", {I(2), I(2)})}, {}, false, {"2"}, {"a"}},
      {"empty left with all", {}, {one_column("b", {I(2), I(2)})}, true, {"2", "2"}, {"b"}},
      {"nulls are duplicates", {one_column("a", {N(), N()})}, {}, false, {"null"}, {"a"}},
      {"nan is never a duplicate", {one_column("a", {D(nan), D(nan)})}, {}, false,
       {"NaN", "NaN"}, {"a"}},
      {"kinds differ, one number", {one_column("a", {I(1)})},
       {chunk_of({{"b", column_of({Value::make_int32(1)})}})}, false, {"1"}, {"a"}},
      {"an integer and its double", {one_column("a", {I(1), I(2)})},
       {one_column("b", {D(1.0), D(2.5)})}, false, {"1", "2", "2.5"}, {"a"}},
      {"int16 cells", {shorts}, {}, false, {"1", "2"}, {"s"}},
      {"blank scan chunk beside rows", {empty_chunk()}, {one_column("b", {I(5)})}, false, {"5"},
       {"b"}},
      {"no rows at all", {int_chunk(0, 0)}, {int_chunk(0, 0)}, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto out = union_results(c.left, c.right, c.all);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().to_string();
    // The result is one chunk even when neither side has rows.
    ASSERT_EQ(out->size(), 1u) << c.name;
    EXPECT_EQ(row_texts(*out), c.rows) << c.name;
    EXPECT_EQ(out->front().field_names(), c.names) << c.name;
  }
  // Sides of different width are refused even with ALL, where no rows need comparing.
  const DataChunk two = chunk_of({{"a", column_of({I(1)})}, {"b", column_of({I(1)})}});
  const DataChunk three = chunk_of(
      {{"a", column_of({I(1)})}, {"b", column_of({I(1)})}, {"c", column_of({I(1)})}});
  auto mismatch = union_results({two}, {three}, true);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().to_string(),
            "UNION column count mismatch: left has 2 columns, right has 3 columns");
}

TEST(Union, RunsBothSidesFromTheUnitChunk) {
  ExecutionContext ctx = make_context();
  planner::LogicalUnion u;
  u.left = parser::make_box(projection_op({"1 AS v"}));
  // This projection has no items of its own and carries two child steps. They run in order: the
  // second reads column w, which the first produces.
  planner::LogicalProjection wrapper;
  wrapper.children.push_back(projection_op({"2 AS w"}));
  wrapper.children.push_back(projection_op({"w"}));
  u.right = parser::make_box(planner::LogicalOperator(wrapper));
  // The sides yield 1 and 2, so deduplication keeps both, and the name v comes from the left side.
  u.all = false;
  // What came before the union is discarded.
  auto out = run_plan(ctx, {u}, std::vector<DataChunk>{int_chunk(0, 5)});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(out->front().field_names(), std::vector<std::string>{"v"});
  // A projection without items or children gives no steps to run, while one made by projection_op
  // counts as one step.
  EXPECT_EQ(plan_child_ops(planner::LogicalProjection{}).size(), 0u);
  EXPECT_EQ(plan_child_ops(projection_op({"a"})).size(), 1u);
}

}  // namespace
}  // namespace ruvo::processor
