/*
 * Checks the operators that filter, project, limit, partition, flatten and unwind data chunks by
 * comparing rendered rows, chunk sizes and field names with literal tables. The filter, limit and
 * projection-family entry points are called directly, while projections, partitioners, flattens
 * and unwinds go through run_plan, which takes a list of operators and optional input chunks.
 * Predicate masks are also tested on their own, in a row form and a columnar form chosen by
 * whether an evaluation context is passed. The tests share helpers but no mutable state, so they
 * can run in any order. Where a chunk should pass through uncopied, column pointers are compared
 * instead of values.
 */
#include <gtest/gtest.h>

#include "executor_fixture.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/projection/projection_family.h"

namespace ruvo::processor {
namespace {

using namespace testing;
using planner::LogicalOperator;

// Rows (x, name): (1, a), (2, null), (3, c).
DataChunk people_chunk() {
  // The null in the second row lets the tests tell a null verdict from a false one, and the
  // distinct n.x values show which rows survived.
  return chunk_of(
      {{"n.x", column_of({I(1), I(2), I(3)})}, {"n.name", column_of({S("a"), N(), S("c")})}});
}

TEST(Filter, KeepsChunksAndSharesFullOnes) {
  ExecutionContext ctx = make_context();
  const DataChunk chunk = people_chunk();
  std::vector<DataChunk> input{chunk, chunk, chunk};
  OperatorContext op_ctx(ctx);
  const struct {
    std::string predicate;
    std::vector<std::string> rows;  // of each chunk
  } cases[] = {
      {"n.x > 1", {"2|null", "3|c"}},
      {"n.x > 5", {}},
      {"n.x > 0", {"1|a", "2|null", "3|c"}},
  };
  for (const auto& c : cases) {
    auto out = execute_filter(filter_op(c.predicate).as<planner::LogicalFilter>(), input, op_ctx);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    // One chunk comes out for each chunk that went in, even when no row matches: n.x > 5 still
    // gives three chunks, each without rows but with its names and both columns.
    ASSERT_EQ(out->size(), 3u) << c.predicate;
    EXPECT_EQ(row_texts({out->front()}), c.rows) << c.predicate;
    EXPECT_EQ(out->front().field_names(), chunk.field_names());
    EXPECT_EQ(out->front().num_columns(), 2u);
    // Only n.x > 0 keeps all three rows. There the output must hold the very same column object as
    // the input, so a filter that copied full chunks would fail here although its rows were right.
    if (c.rows.size() == 3) {
      EXPECT_EQ(out->front().column(0).get(), chunk.column(0).get());
    }
  }
  // A condition that gives values other than booleans keeps no row: it is
  // refused.
  auto text = execute_filter(filter_op("n.name").as<planner::LogicalFilter>(), input, op_ctx);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().to_string(), "WHERE clause must be boolean, got String");
}

TEST(Filter, WithoutRegistryEvaluatesRowByRow) {
  // The false argument gives a context without a function registry, so the filter has to reach its
  // verdicts row by row; the rows kept must still be those with n.x of 2 and 3.
  ExecutionContext ctx = make_context(false);
  OperatorContext op_ctx(ctx);
  auto out =
      execute_filter(filter_op("n.x >= 2").as<planner::LogicalFilter>(), {people_chunk()}, op_ctx);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"2|null", "3|c"}));
}

// The row form is more lenient than the columnar one: n.x + 100 keeps its rows instead of giving
// an error, and a bare NULL keeps all three. A null comparison still drops its row, and it stays
// null through XOR: for n.name = 'a' XOR true the rows give false, null and true, so only the
// third is kept. Were null read as false, the second would be kept too.
TEST(PredicateMask, RowForm) {
  const DataChunk chunk = people_chunk();
  const struct {
    std::string predicate;
    std::vector<bool> mask;
  } cases[] = {
      {"NULL", {true, true, true}},
      {"n.name = 'a'", {true, false, false}},
      {"n.name IS NULL", {false, true, false}},
      {"NULL IS NULL", {false, false, false}},
      {"n.x = 1.0", {true, false, false}},  // numbers of two kinds by value
      {"n.x >= 1.5", {false, true, true}},
      {"n.x < 1.0", {false, false, false}},
      {"false AND n.name = 'a'", {false, false, false}},
      {"true OR n.name = 'z'", {true, true, true}},
      {"n.name = 'a' XOR true", {false, false, true}},
      {"n.x + 100", {true, true, true}},
      {"-n.x < 0", {true, true, true}},
      {"n.missing = 1", {true, false, false}},  // reads column 0
      {"NOT (n.x = 2)", {true, false, true}},
  };
  for (const auto& c : cases) {
    // The null context pointer is what selects the row form.
    auto mask = evaluate_predicate_mask(parse_expression(c.predicate), chunk, nullptr);
    ASSERT_TRUE(mask.ok());
    EXPECT_EQ(*mask, c.mask) << c.predicate;
  }
}

TEST(PredicateMask, ColumnarForm) {
  const EvalContext ctx = context();
  const DataChunk chunk = people_chunk();
  const struct {
    std::string predicate;
    std::vector<bool> mask;
  } cases[] = {
      {"n.name = 'a'", {true, false, false}},  // a null verdict is no
      {"n.x > 9", {false, false, false}},
  };
  for (const auto& c : cases) {
    // Passing a context selects the columnar form, which checks the type of the condition's result
    // before it builds a mask.
    auto mask = evaluate_predicate_mask(parse_expression(c.predicate), chunk, &ctx);
    ASSERT_TRUE(mask.ok()) << mask.error().to_string();
    EXPECT_EQ(*mask, c.mask) << c.predicate;
  }
  // Values other than booleans are refused, not read as kept rows.
  for (const auto& [predicate, error] : std::vector<std::pair<std::string, std::string>>{
           {"n.x * 0", "WHERE clause must be boolean, got Int64"},
           {"n.name", "WHERE clause must be boolean, got String"}}) {
    // The type decides, not the value: n.x * 0 is zero in each row and is still refused as Int64.
    auto mask = evaluate_predicate_mask(parse_expression(predicate), chunk, &ctx);
    ASSERT_FALSE(mask.ok()) << predicate;
    EXPECT_EQ(mask.error().to_string(), error);
  }
}

TEST(PredicateMask, ColumnIndexForExpression) {
  // A qualified name has to match in full, so x.name finds nothing although a column called name
  // exists. A # reference is read as a position and is not checked against the list: #7.zzz gives
  // 7 with only four names here. A plus sign is accepted, while a minus sign or trailing letters
  // give no column.
  const std::vector<std::string> names{"name", "n.name", "2", "m"};
  const struct {
    std::string expression;
    std::optional<size_t> column;
  } cases[] = {
      {"n.name", 1},
      {"#2", 2},
      {"#+2", 2},
      {"#-2", std::nullopt},
      {"#2a", std::nullopt},
      {"m", 3},
      {"x.name", std::nullopt},
      {"#7.zzz", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_index_for_expression(expr_of(c.expression), names), c.column) << c.expression;
  }
}

TEST(Projection, SelectsOrEvaluatesUnderItsNames) {
  const DataChunk named = people_chunk();
  const DataChunk whole = chunk_of({{"n", column_of({Value::make_struct({{"x", I(7)}})})}});
  // The final false leaves the chunk without field names, so its columns can be reached by
  // position only.
  const DataChunk unnamed = chunk_of({{"", column_of({I(1)})}, {"", column_of({I(2)})}}, false);
  // A variable without a column of its own expands to the columns under its prefix, so n gives n.x
  // and n.name. If n is itself a struct column, n.x reads the field inside it. An unaliased
  // computed item gets an empty name, and an unaliased # reference is named by the text after the
  // sign, so #+1 yields "+1".
  const struct {
    DataChunk input;
    std::vector<std::string> items;
    std::vector<std::string> names;
    std::vector<std::string> rows;
  } cases[] = {
      {named, {"n.name"}, {"n.name"}, {"a", "null", "c"}},
      {named, {"n"}, {"n.x", "n.name"}, {"1|a", "2|null", "3|c"}},
      {named, {"n.x AS y", "n.x + 1"}, {"y", ""}, {"1|2", "2|3", "3|4"}},
      {named,
       {"CASE WHEN n.x > 1 THEN 'big' ELSE 'small' END AS s"},
       {"s"},
       {"small", "big", "big"}},
      {whole, {"n.x"}, {"n.x"}, {"7"}},
      {unnamed, {"#0", "#1 AS b"}, {"0", "b"}, {"1|2"}},
      {named, {"#1"}, {"1"}, {"a", "null", "c"}},
      {named, {"#+1", "#0"}, {"+1", "0"}, {"a|1", "null|2", "c|3"}},
      {named, {"{a: 1}.a"}, {"a"}, {"1", "1", "1"}},
  };
  ExecutionContext ctx = make_context();
  for (const auto& c : cases) {
    auto out = run_plan(ctx, {projection_op(c.items)}, std::vector<DataChunk>{c.input});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().field_names(), c.names) << c.items.front();
    EXPECT_EQ(row_texts(*out), c.rows) << c.items.front();
  }
  // A name no column bears is never taken as a position.
  auto missing = run_plan(ctx, {projection_op({"a", "b"})}, std::vector<DataChunk>{unnamed});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Variable 'a' not found (chunk has no field_names)");
}

TEST(Projection, EmptyInputsAndPassThrough) {
  ExecutionContext ctx = make_context();
  // No rows keep the items' names.
  auto computed = run_plan(ctx, {projection_op({"1 + 1", "2 AS two"})}, std::vector<DataChunk>{});
  ASSERT_TRUE(computed.ok());
  // Empty input still produces one chunk without rows, which carries the schema onward.
  ASSERT_EQ(computed->size(), 1u);
  EXPECT_EQ(computed->front().num_rows(), 0u);
  EXPECT_EQ(computed->front().field_names(), (std::vector<std::string>{"", "two"}));
  auto selected = run_plan(ctx, {projection_op({"n"})}, std::vector<DataChunk>{});
  ASSERT_TRUE(selected.ok());
  ASSERT_EQ(selected->size(), 1u);
  EXPECT_EQ(selected->front().num_rows(), 0u);
  auto none = run_plan(ctx, {planner::LogicalProjection{}}, std::vector<DataChunk>{people_chunk()});
  ASSERT_TRUE(none.ok());
  // A projection without items keeps the row count: three rows go in and three come out.
  EXPECT_EQ(row_texts(*none).size(), 3u);
  // Children produce the projection's input.
  planner::LogicalProjection wrapped = projection_op({"x"}).as<planner::LogicalProjection>();
  // The child replaces the chunks handed to the plan. It yields a single row with x = 5, not one
  // for each of the three people, and the outer projection then finds x in the child's output.
  wrapped.children.push_back(projection_op({"5 AS x"}));
  auto child = run_plan(ctx, {wrapped}, std::vector<DataChunk>{people_chunk()});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(row_texts(*child), std::vector<std::string>{"5"});
}

TEST(ProjectionFamily, RefusesOtherKinds) {
  ExecutionContext ctx = make_context();
  OperatorContext op_ctx(ctx);
  auto out = execute_projection_family(planner::LogicalSkip{}, {}, op_ctx);
  ASSERT_FALSE(out.ok());
  // Only the start of the message is compared, so the operator's own printed details may change
  // freely.
  EXPECT_TRUE(out.error().to_string().starts_with("Not a projection/filter operator: Skip("))
      << out.error().to_string();
}

TEST(Limit, Windows) {
  // With limit 3 and offset 4 over chunks of three rows, the first chunk is skipped whole, the
  // second gives rows 4 and 5, and the third gives row 6, hence sizes 2 and 1. The UINT64_MAX case
  // guards against computing offset + limit, which would wrap to 6 and lose rows 7 and 8. Chunks
  // that end up empty are dropped, also when they were empty on input.
  const struct {
    uint64_t limit;
    uint64_t offset;
    std::vector<int64_t> chunks;
    std::vector<uint64_t> sizes;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, {3, 3, 3}, {}, {}},
      {5, 0, {3, 3, 3}, {3, 2}, {"0", "1", "2", "3", "4"}},
      {3, 4, {3, 3, 3}, {2, 1}, {"4", "5", "6"}},
      {UINT64_MAX, 7, {3, 3, 3}, {2}, {"7", "8"}},
      {2, 9, {3, 3, 3}, {}, {}},
      {5, 0, {0, 3, 0}, {3}, {"0", "1", "2"}},
  };
  for (const auto& c : cases) {
    std::vector<DataChunk> input;
    int64_t first = 0;
    for (int64_t rows : c.chunks) {
      // Values run on across chunks, so each printed row is also its position in the whole input.
      input.push_back(int_chunk(first, rows));
      first += rows;
    }
    const DataChunk first_chunk = input.front();
    auto out = execute_limit(limit_op(c.limit, c.offset).as<planner::LogicalLimit>(), input);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(chunk_sizes(*out), c.sizes) << c.limit << "/" << c.offset;
    EXPECT_EQ(row_texts(*out), c.rows) << c.limit << "/" << c.offset;
    // With limit 5 the first chunk lies wholly inside the window and must be passed on uncopied.
    // The second test leaves out the case whose first input chunk is empty, since that chunk is
    // not the first one in the output.
    if (c.limit == 5 && c.chunks.front() == 3) {
      EXPECT_EQ(out->front().column(0).get(), first_chunk.column(0).get());
    }
  }
}

TEST(Partitioner, EachPartitionFeedsTheChildren) {
  ExecutionContext ctx = make_context();
  planner::LogicalPartitioner partitioner;
  partitioner.children.push_back(projection_op({"x * 2 AS y"}));
  auto out = run_plan(ctx, {partitioner}, std::vector<DataChunk>{int_chunk(0, 2500)});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  // The 2500 rows are cut at 1024: two full partitions and a rest of 452, each projected by the
  // child into its own chunk.
  EXPECT_EQ(chunk_sizes(*out), (std::vector<uint64_t>{1024, 1024, 452}));
  const std::vector<std::string> rows = row_texts(*out);
  // Row 1024 opens the second partition, so the value 2048 shows that no row is lost or repeated
  // at the boundary.
  EXPECT_EQ(rows[1024], "2048");
  EXPECT_EQ(rows.back(), "4998");
  auto two =
      run_plan(ctx, {partitioner}, std::vector<DataChunk>{int_chunk(0, 1024), int_chunk(1024, 1)});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(chunk_sizes(*two), (std::vector<uint64_t>{1024, 1}));
  auto none = run_plan(ctx, {partitioner}, std::vector<DataChunk>{});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Flatten, PassesOrReplacesItsInput) {
  ExecutionContext ctx = make_context();
  auto same = run_plan(ctx, {planner::LogicalFlatten{}},
                       std::vector<DataChunk>{people_chunk(), people_chunk()});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->size(), 2u);
  planner::LogicalFlatten flatten;
  // With a child, the input is not multiplied in: three people go in and the child's single row
  // comes out.
  flatten.children.push_back(projection_op({"9 AS z"}));
  auto replaced = run_plan(ctx, {flatten}, std::vector<DataChunk>{people_chunk()});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(row_texts(*replaced), std::vector<std::string>{"9"});
}

planner::LogicalOperator unwind_op(std::string_view expression, std::string variable) {
  planner::LogicalUnwind u;
  u.expression = parse_expression(expression);
  u.variable = std::move(variable);
  return u;
}

TEST(Unwind, ListsPerRow) {
  const std::string long_text(300, 't');
  const DataChunk tagged = chunk_of(
      {{"n.tags", column_of({Value::make_list({S("a"), S("b")}), N(), Value::make_list({S("c")})})},
       {"n.text", column_of({S(long_text), S("x"), S("y")})}});
  // A missing input differs from an empty one: without input the list is unwound once, while an
  // empty vector of chunks has no rows to unwind for and gives nothing. Each input row with
  // elements makes its own output chunk, so four rows and a list of three give four chunks of 3.
  // Null and empty lists drop their row, which is why the tagged chunk gives sizes 2 and 1 and the
  // text "x" vanishes.
  const struct {
    std::string expression;
    std::optional<std::vector<DataChunk>> input;
    std::vector<uint64_t> sizes;
    std::vector<std::string> rows;
  } cases[] = {
      {"[1, 2, 3]", std::nullopt, {3}, {"1", "2", "3"}},
      {"[]", std::nullopt, {}, {}},
      {"[]", std::vector<DataChunk>{int_chunk(0, 2)}, {}, {}},
      {"[1, 2]", std::vector<DataChunk>{}, {}, {}},
      {"[1, 2, 3]",
       std::vector<DataChunk>{int_chunk(0, 2), int_chunk(2, 2)},
       {3, 3, 3, 3},
       {"0|1", "0|2", "0|3", "1|1", "1|2", "1|3", "2|1", "2|2", "2|3", "3|1", "3|2", "3|3"}},
      {"range(1, 3)", std::nullopt, {3}, {"1", "2", "3"}},
      {"[x, x + 1]", std::vector<DataChunk>{int_chunk(5, 2)}, {2, 2}, {"5|5", "5|6", "6|6", "6|7"}},
      {"n.tags",
       std::vector<DataChunk>{tagged},
       {2, 1},
       {"[a, b]|" + long_text + "|a", "[a, b]|" + long_text + "|b", "[c]|y|c"}},
  };
  ExecutionContext ctx = make_context();
  for (const auto& c : cases) {
    auto out = run_plan(ctx, {unwind_op(c.expression, "v")}, c.input);
    ASSERT_TRUE(out.ok()) << c.expression << ": " << out.error().to_string();
    EXPECT_EQ(chunk_sizes(*out), c.sizes) << c.expression;
    std::vector<std::string> rows = row_texts(*out);
    for (std::string& row : rows) {
      // Lists print in their debug form; keep the test's text short.
      const std::pair<std::string, std::string> short_forms[] = {
          {"List([String(\"a\"), String(\"b\")])", "[a, b]"}, {"List([String(\"c\")])", "[c]"}};
      for (const auto& [from, to] : short_forms) {
        // Repeats until the long form is gone; this ends because no short form contains the text
        // it replaces.
        for (size_t at; (at = row.find(from)) != std::string::npos;) {
          row.replace(at, from.size(), to);
        }
      }
    }
    EXPECT_EQ(rows, c.rows) << c.expression;
    // Lists without elements leave no chunk at all, so front() may be called only after this
    // check.
    if (!out->empty()) {
      EXPECT_EQ(out->front().field_names().back(), "v");
    }
  }
}

TEST(Unwind, ColumnTypeFromTheFirstElement) {
  ExecutionContext ctx = make_context();
  // The first element alone settles the column type, and a null there means Int64, even when
  // nothing follows it.
  const struct {
    std::string expression;
    PhysicalType type;
  } cases[] = {
      {"[null, 1]", PhysicalType::Int64},    {"[null]", PhysicalType::Int64},
      {"[[1, 2], [3]]", PhysicalType::List}, {"[{a: 1}]", PhysicalType::Struct},
      {"['a']", PhysicalType::String},
  };
  for (const auto& c : cases) {
    auto out = run_plan(ctx, {unwind_op(c.expression, "v")});
    // Records the failure and moves on, so one bad expression does not hide the results of the
    // others.
    if (!out.ok()) {
      ADD_FAILURE() << c.expression << ": " << out.error().to_string();
      continue;
    }
    EXPECT_EQ(out->front().column_types().back(), c.type) << c.expression;
  }
  auto mixed = run_plan(ctx, {unwind_op("[1, 'a']", "v")});
  // The leading 1 makes the column Int64, and the string after it cannot be stored there, so the
  // plan fails instead of converting or skipping the value.
  EXPECT_FALSE(mixed.ok());
}

}  // namespace
}  // namespace ruvo::processor
