// The one-hop traversals, Extend and OptionalExtend, over a small graph of
// four people with a self-loop, a parallel pair, opposite relationships and
// one relationship whose far end lies past the node table.

#include "processor/operator/join/extend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "processor/operator/join/optional_extend.h"
#include "processor/operator/scan/column_read.h"
#include "processor/plan_executor.h"
#include "processor/test/eval_fixture.h"
#include "processor/test/every_kind_row.h"
#include "processor/test/executor_fixture.h"

namespace ruvo::processor {
namespace {

using parser::Direction;
using storage::TableColumn;
using namespace testing;

// Builds an uncompressed column. The key flag comes last and defaults to false, so that only a
// primary key has to mention it.
TableColumn col(std::string name, LogicalType type, bool key = false) {
  return TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

// Person rows 0..3 (ids 10..13: Ada, Brook, Cyd, Dee) and KNOWS(since):
//   e0 0->1 2019, e1 1->2 2021, e2 0->2 2020, e3 2->2 2022 (self-loop),
//   e4 1->0 2023 (opposite of e0), e5 0->1 2024 (parallel to e0),
//   e6 3->9 2025 (row 9 does not exist).
std::shared_ptr<storage::StorageManager> people() {
  auto storage = std::make_shared<storage::StorageManager>();
  // The returned table id is used for both ends of KNOWS, so relationships run from Person to
  // Person and either direction leads back to the same table.
  const uint64_t person = storage->create_node_table(
      "Person", {col("id", LogicalType::Int64, true), col("name", LogicalType::String)});
  storage->create_rel_table("KNOWS", person, person, {col("since", LogicalType::Int64)});
  {
    auto table = storage->node_table_by_name_mut("Person");
    // The ids start at 10 while the row offsets start at 0, so an id used where an offset is meant
    // cannot pass unnoticed.
    int64_t id = 10;
    for (const char* name : {"Ada", "Brook", "Cyd", "Dee"}) {
      EXPECT_TRUE((*table)->insert({I(id++), S(name)}, false, 0).ok());
    }
  }
  auto rel = storage->rel_table_by_name_mut("KNOWS");
  // Each entry is the from offset, the to offset and since. The expected k._id values in the tests
  // are positions in this list, so new relationships belong at its end.
  const int64_t edges[][3] = {{0, 1, 2019}, {1, 2, 2021}, {0, 2, 2020}, {2, 2, 2022},
                              {1, 0, 2023}, {0, 1, 2024}, {3, 9, 2025}};
  for (const auto& e : edges) {
    EXPECT_TRUE(
        (*rel)
            ->insert_edge(static_cast<uint64_t>(e[0]), static_cast<uint64_t>(e[1]), {I(e[2])})
            .ok());
  }
  return storage;
}

// One hop from the bound variable a to b. Tests copy the result and change single fields to get
// missing tables, an unlabelled far node or a second hop.
planner::LogicalExtend knows(Direction direction, std::string rel_var = "k") {
  return planner::LogicalExtend{.rel_table_name = "KNOWS",
                                .rel_var = std::move(rel_var),
                                .bound_node_var = "a",
                                .direction = direction,
                                .dst_node_var = "b",
                                .dst_table_name = "Person"};
}

// With dst_var empty the far end stays open and the operator adds only the relationship's columns.
// With a name, that variable must already be bound in the input, and only relationships between
// the two nodes match.
planner::LogicalOptionalExtend optional_knows(Direction direction, std::string dst_var = "") {
  return planner::LogicalOptionalExtend{.rel_table_name = "KNOWS",
                                        .rel_var = "k",
                                        .src_node_var = "a",
                                        .dst_node_var = std::move(dst_var),
                                        .direction = direction};
}

// Bound people: "a._id" (Null for an absent offset) and "a.name".
DataChunk bound(std::vector<std::optional<int64_t>> offsets) {
  static const char* const kNames[] = {"Ada", "Brook", "Cyd", "Dee"};
  std::vector<Value> ids;
  std::vector<Value> names;
  for (const auto& o : offsets) {
    ids.push_back(o ? I(*o) : N());
    // An offset outside the four people keeps its a._id but gets a null name, so that 7 gives the
    // row 7, null.
    names.push_back(o && *o >= 0 && *o < 4 ? S(kNames[*o]) : N());
  }
  // The types are stated because an empty or all-null list has no value to take one from;
  // bound({}) still has two typed columns and no rows.
  return chunk_of({{"a._id", column_of(ids, PhysicalType::Int64)},
                   {"a.name", column_of(names, PhysicalType::String)}});
}

// Runs one traversal operator directly, with the given references.
ChunksResult run_op(const std::shared_ptr<storage::StorageManager>& storage,
                    const planner::LogicalOperator& op, std::vector<DataChunk> input,
                    std::optional<ExpressionReferences> refs = std::nullopt,
                    const planner::LogicalOperator* next = nullptr) {
  // storage may be null, which the tests use to get the missing catalog errors.
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), storage, nullptr);
  // Child operators run through the executor, as in a plan.
  ctx.plan_runner = &execute_plan_on;
  OperatorContext op_ctx(ctx);
  // No references at all means that nothing is known about later operators, and every column is
  // kept. Empty references mean that later operators read nothing, which allows pruning. The two
  // must not be mixed up.
  op_ctx.prune_references = std::move(refs);
  // next is the operator that follows in the plan. Extend looks at it to tell whether its rows are
  // merely counted.
  const OperatorRun run{op, next, std::nullopt, op_ctx};
  // Whatever is not an Extend goes to run_optional_extend, so op has to be one of these two kinds.
  return op.kind() == planner::LogicalOperatorKind::Extend
             ? run_extend(run, std::move(input))
             : run_optional_extend(run, std::move(input));
}

// The named columns of every row as "x|y|z"; a missing column reads "?".
std::vector<std::string> picked(const std::vector<DataChunk>& chunks,
                                const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::string row;
      for (const std::string& name : names) {
        if (!row.empty()) row += '|';
        const auto& fields = chunk.field_names();
        // Looked up by name in each chunk, because chunks of one result can have different
        // columns: one without rows may have none at all.
        const auto it = std::ranges::find(fields, name);
        if (it == fields.end()) {
          row += '?';
          continue;
        }
        const std::optional<Value> v = chunk.get_value(static_cast<size_t>(it - fields.begin()), r);
        // An absent cell and a stored Null value both read "null", so expected rows need not tell
        // them apart.
        if (!v || v->is_null()) {
          row += "null";
        } else {
          v->append_display(row);
        }
      }
      out.push_back(row);
    }
  }
  return out;
}

// Success reads "ok", so a call that should have failed shows up as a plain text mismatch.
std::string extend_error_of(const ChunksResult& result) {
  return result.ok() ? "ok" : result.error().to_string();
}

using Rows = std::vector<std::string>;
using Names = std::vector<std::string>;

// --- Extend ------------------------------------------------------------------

TEST(Extend, MatchesByDirectionInRowThenListOrder) {
  // Matches follow the input rows, and within a row the order of the relationship list. For Ada
  // left to right that is e0, e2, e5, so since reads 2019, 2020, 2024. Right to left, Cyd is
  // reached by e1, e2 and e3. Both puts the forward list before the backward one, and the
  // self-loop e3 stands in each.
  const auto storage = people();
  const struct {
    Direction direction;
    Rows expected;  // a._id|k.since|b.name|b._id
  } cases[] = {
      {Direction::LeftToRight,
       {"0|2019|Brook|1", "0|2020|Cyd|2", "0|2024|Brook|1", "2|2022|Cyd|2"}},
      {Direction::RightToLeft,
       {"0|2023|Brook|1", "2|2021|Brook|1", "2|2020|Ada|0", "2|2022|Cyd|2"}},
      // Forward entries first; the self-loop of Cyd is found twice.
      {Direction::Both,
       {"0|2019|Brook|1", "0|2020|Cyd|2", "0|2024|Brook|1", "0|2023|Brook|1", "2|2022|Cyd|2",
        "2|2021|Brook|1", "2|2020|Ada|0", "2|2022|Cyd|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(parser::kDirections.name(c.direction));
    // A null offset yields nothing; Dee's only neighbour lies past the table.
    auto out = run_op(storage, knows(c.direction), {bound({0, std::nullopt, 2, 3})});
    ASSERT_TRUE(out.ok()) << extend_error_of(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(picked(*out, {"a._id", "k.since", "b.name", "b._id"}), c.expected);
    // Nothing says what the operators after read: the named relationship
    // carries its edge ids.
    EXPECT_EQ(out->front().field_names(),
              (Names{"a._id", "a.name", "k.since", "k._id", "b.id", "b.name", "b._id"}));
    // The last column is b._id, the offset a following hop would bind to, and a bound offset must
    // be Int64.
    EXPECT_EQ(out->front().column_types().back(), PhysicalType::Int64);
  }
}

TEST(Extend, BoundColumnLookupOrder) {
  const auto storage = people();
  // Builds a chunk of one row with one offset under each name, so names and offsets must be
  // equally long.
  const auto ids = [](Names names, std::vector<int64_t> offsets) {
    std::vector<NamedColumn> columns;
    for (size_t i = 0; i < names.size(); ++i) {
      columns.push_back({names[i], column_of({I(offsets[i])})});
    }
    return chunk_of(std::move(columns));
  };
  // Offset 0 reaches rows 1, 2 and 1 and would read "121", while offset 2 has only its self-loop
  // and reads "2"; so a._id wins over a in the first case. A column of the far variable b does not
  // stand in for a. A string "2" is not converted: the row simply finds no match, which leaves the
  // text empty and gives no error.
  const struct {
    DataChunk input;
    std::string expected;  // b._id of every row, or the error
  } cases[] = {
      {ids({"a.id", "a", "a._id"}, {1, 0, 2}), "2"},
      {ids({"a.id", "a"}, {1, 2}), "2"},
      {ids({"a.id", "x"}, {2, 0}), "2"},
      {ids({"x", "b"}, {2, 2}),
       "Bound node variable a not found in Extend input. Available fields: [\"x\", \"b\"]"},
      {chunk_of({{"a", column_of({I(2)})}}, false),
       "Bound node variable a not found in Extend input. Available fields: []"},
      // Only an Int64 offset binds.
      {chunk_of({{"a", column_of({S("2")})}}), ""},
  };
  for (const auto& c : cases) {
    auto out = run_op(storage, knows(Direction::LeftToRight), {c.input});
    // Holds either the error text or the far offsets run together, so one string covers both
    // outcomes.
    std::string got = out.ok() ? "" : extend_error_of(out);
    if (out.ok()) {
      for (const std::string& row : picked(*out, {"b._id"})) got += row;
    }
    EXPECT_EQ(got, c.expected) << field_list_text(c.input);
  }
}

TEST(Extend, EmptyInputsAndMissingTables) {
  const auto storage = people();
  planner::LogicalExtend no_rel = knows(Direction::LeftToRight);
  no_rel.rel_table_name = "Nope";
  planner::LogicalExtend no_node = knows(Direction::LeftToRight);
  no_node.dst_table_name = "Gone";
  // Both tables are missing here; the relationship table is the one reported, so it is looked up
  // first.
  planner::LogicalExtend neither = no_rel;
  neither.dst_table_name = "Gone";
  const DataChunk zero_rows = bound({});

  // Without rows nothing is looked up: the input comes back as it was.
  for (const auto& op : {no_rel, no_node}) {
    auto none = run_op(storage, op, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    auto zero = run_op(storage, op, {zero_rows, zero_rows});
    ASSERT_TRUE(zero.ok());
    ASSERT_EQ(zero->size(), 2u);
    EXPECT_EQ(zero->front().num_columns(), 2u);
  }
  const struct {
    planner::LogicalExtend op;
    std::string expected;
  } missing[] = {{no_rel, "Rel table Nope not found"},
                 {no_node, "Node table Gone not found"},
                 {neither, "Rel table Nope not found"}};
  for (const auto& c : missing) {
    EXPECT_EQ(extend_error_of(run_op(storage, c.op, {bound({0})})), c.expected);
  }
  // Without storage there is no catalog, and this is reported before any table name matters.
  EXPECT_EQ(extend_error_of(run_op(nullptr, knows(Direction::LeftToRight), {bound({0})})),
            "No table catalog available for Extend");

  // A chunk without rows among others gives the empty chunk in its place;
  // one whose rows find no match gives no rows under the columns a match
  // would have (an optional match pads them with nulls).
  auto out = run_op(storage, knows(Direction::LeftToRight),
                    {DataChunk({}, {}, 0), bound({3}), bound({2})});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  // Each input chunk keeps its place in the output. Dee's only relationship leads to row 9, which
  // does not exist, so that chunk has no rows; Cyd's has the self-loop.
  EXPECT_EQ(chunk_sizes(*out), (std::vector<uint64_t>{0, 0, 1}));
  EXPECT_EQ(out->at(0).num_columns(), 0u);
  EXPECT_EQ(out->at(1).field_names(), out->at(2).field_names());
  EXPECT_EQ(out->at(1).num_columns(), out->at(2).num_columns());

  // A far node without a label reaches the table at the relationship's far
  // end.
  planner::LogicalExtend unlabeled = knows(Direction::RightToLeft);
  unlabeled.dst_table_name = "";
  out = run_op(storage, unlabeled, {bound({0})});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  // Against the arrow, the only relationship that ends at Ada is e4, which comes from Brook in row
  // 1.
  EXPECT_EQ(picked(*out, {"b.name", "b._id"}), (Rows{"Brook|1"}));
}

TEST(Extend, NeededFieldTest) {
  // fields are matched as whole names, so b.name does not bring b.age along. A name in vars covers
  // the variable itself and all its properties, as v covers v.age. Names of the form a.id and
  // a._id, and a bare _id, are needed whatever the references say, but a.x.id is not: ending in
  // .id is not enough, and neither is a bare id.
  ExpressionReferences refs;
  refs.fields = {"b.name", "a.b.c"};
  refs.vars = {"v", "w"};
  const struct {
    const char* name;
    bool needed;
  } cases[] = {{"b.name", true}, {"a.b.c", true},   {"b.age", false}, {"a.id", true},
               {"a._id", true},  {"a.x.id", false}, {"v.age", true},  {"v", true},
               {"_id", true},    {"id", false},     {"x", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(needs_field(refs, c.name), c.needed) << c.name;
}

TEST(Extend, PruningKeepsOffsetsAndNeededColumns) {
  const auto storage = people();
  // A third, unnamed input column is called field_2.
  DataChunk input = bound({0});
  {
    std::vector<std::shared_ptr<arrow::Array>> columns = input.columns();
    std::vector<PhysicalType> types = input.column_types();
    columns.push_back(column_of({I(7)}).array);
    types.push_back(PhysicalType::Int64);
    // Three columns but two names: the last column is left without one, and the output has to make
    // up a name from its position.
    input = DataChunk(columns, types, 1).with_field_names({"a._id", "a.name"});
  }
  // Takes the field names first and the variables second, as needs_field distinguishes them.
  const auto refs = [](std::set<std::string> fields, std::set<std::string> vars) {
    return std::optional<ExpressionReferences>(
        ExpressionReferences{std::move(fields), std::move(vars)});
  };
  // Even with empty references a._id, b.id and b._id stay. Naming the variable a keeps a.name too,
  // while the unnamed field_2 goes whenever references are given. A relationship without a
  // variable puts the table name before its properties and has no _id column; with the variable k,
  // k._id stays only if it is asked for.
  const struct {
    std::optional<ExpressionReferences> refs;
    std::string rel_var;
    Names names;
  } cases[] = {
      {std::nullopt,
       "k",
       {"a._id", "a.name", "field_2", "k.since", "k._id", "b.id", "b.name", "b._id"}},
      {std::nullopt, "", {"a._id", "a.name", "field_2", "KNOWS.since", "b.id", "b.name", "b._id"}},
      {refs({"b.name"}, {}), "k", {"a._id", "b.id", "b.name", "b._id"}},
      {refs({}, {"b"}), "k", {"a._id", "b.id", "b.name", "b._id"}},
      {refs({"KNOWS.since"}, {"a"}), "", {"a._id", "a.name", "KNOWS.since", "b.id", "b._id"}},
      {refs({}, {}), "k", {"a._id", "b.id", "b._id"}},
      {refs({"k._id"}, {}), "k", {"a._id", "k._id", "b.id", "b._id"}},
  };
  for (const auto& c : cases) {
    auto out = run_op(storage, knows(Direction::LeftToRight, c.rel_var), {input}, c.refs);
    ASSERT_TRUE(out.ok()) << extend_error_of(out);
    EXPECT_EQ(out->front().field_names(), c.names);
    // Pruning drops columns and must never drop rows: Ada has three matches in every case.
    EXPECT_EQ(out->front().num_rows(), 3u);
  }
}

// A run over many bound rows looks lists up through a table by offset, a
// run over few through the map; an Extend read only by count(*) counts its
// matches without building them. Each must match what one-row runs give.
TEST(Extend, LookupsAndCountsAgreeWithOneRowRuns) {
  // Mixes the awkward offsets: 0 and 2 occur twice, one is null, 3 leads only to a node that does
  // not exist, and 7 lies past the table itself.
  const std::vector<std::optional<int64_t>> offsets = {0, 1, std::nullopt, 2, 3, 2, 0, 7};
  // Two counts that differ in what they read. count(*) needs no column at all, while count(b)
  // needs b's offset, so only the first may reduce its input to bare row counts.
  planner::LogicalAggregate count;
  count.aggregates.emplace_back("COUNT", std::vector<parser::Expression>{parser::expr::Star{}});
  const planner::LogicalOperator count_op = count;
  planner::LogicalAggregate count_name;
  count_name.aggregates.emplace_back("COUNT",
                                     std::vector<parser::Expression>{parser::expr::Variable{"b"}});
  const planner::LogicalOperator count_b = count_name;
  const struct {
    const char* name;
    bool delete_parallel;  // e5, the second 0->1 relationship, deleted
  } graphs[] = {{"every relationship", false}, {"a deleted relationship", true}};
  for (const auto& g : graphs) {
    const auto storage = people();
    if (g.delete_parallel) {
      // Edge ids follow insertion order, so 5 is the second relationship from Ada to Brook. A
      // count taken from the list lengths alone would still include it.
      ASSERT_TRUE((*storage->rel_table_by_name_mut("KNOWS"))->delete_edge(5).ok());
    }
    for (const Direction direction :
         {Direction::LeftToRight, Direction::RightToLeft, Direction::Both}) {
      SCOPED_TRACE(std::string(g.name) + ", " + std::string(parser::kDirections.name(direction)));
      // The reference result: a separate run for each offset, joined in input order. Comparing
      // with it checks the order of the rows as well as their content.
      Rows one_by_one;
      for (const auto& o : offsets) {
        auto out = run_op(storage, knows(direction), {bound({o})});
        ASSERT_TRUE(out.ok()) << extend_error_of(out);
        for (const std::string& row : picked(*out, {"a._id", "k.since", "b._id"})) {
          one_by_one.push_back(row);
        }
      }
      // Two chunks, so that the lookup table serves more than one.
      std::vector<DataChunk> input;
      using Offsets = std::vector<std::optional<int64_t>>;
      // The chunks hold 0, 1, null, 2 and 3, 2, 0, 7. Left to right with nothing deleted they give
      // 3 + 2 + 0 + 1 = 6 and 0 + 1 + 3 + 0 = 4 rows; with e5 deleted, 5 and 3.
      input.push_back(bound(Offsets(offsets.begin(), offsets.begin() + 4)));
      input.push_back(bound(Offsets(offsets.begin() + 4, offsets.end())));
      auto all = run_op(storage, knows(direction), input);
      ASSERT_TRUE(all.ok()) << extend_error_of(all);
      EXPECT_EQ(picked(*all, {"a._id", "k.since", "b._id"}), one_by_one);

      // count(*) reads only the row counts; count(b) reads b's offset (as
      // the optimizer records it), so its input keeps that column.
      const ExpressionReferences none{};
      const ExpressionReferences offsets_of_b{{"b", "b._id"}, {}};
      for (const auto* next : {&count_op, &count_b}) {
        auto counted =
            run_op(storage, knows(direction), input, next == &count_b ? offsets_of_b : none, next);
        ASSERT_TRUE(counted.ok()) << extend_error_of(counted);
        ASSERT_EQ(counted->size(), all->size());
        for (size_t i = 0; i < all->size(); ++i) {
          // Counts are compared chunk by chunk, since equal totals could hide rows that were
          // counted in the wrong chunk.
          EXPECT_EQ((*counted)[i].num_rows(), (*all)[i].num_rows());
          // A result without columns shows that the matches were counted and not built. It must
          // happen for count(*) and must not happen for count(b).
          EXPECT_EQ((*counted)[i].num_columns() == 0, next == &count_op);
        }
      }
    }
  }
}

// The cap is read once per process, so the cases run in a child.
TEST(ExtendDeathTest, RowCapPerChunkOnlyWithoutReferences) {
  // The threadsafe style starts the test program afresh for the child, so the cap cannot have been
  // read already by an earlier test in the same process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "+2" is read as 2. Two chunks of Brook give two rows each: four in total pass, because the cap
  // holds per chunk and reaching it is allowed. Ada's three rows exceed it. The same Ada three
  // times over, nine rows, passes once references are given. Raising the variable to 100
  // afterwards changes nothing. All conditions end in one exit code, so a failure does not tell
  // which of them broke.
  EXPECT_EXIT(
      {
        setenv("RUVO_MAX_EXTEND_ROWS", "+2", 1);
        const auto storage = people();
        const auto op = knows(Direction::LeftToRight);
        // Brook has two relationships, Ada three.
        const bool at_cap = run_op(storage, op, {bound({1}), bound({1})}).ok();
        const auto over = run_op(storage, op, {bound({0})});
        const bool pruned = run_op(storage, op, {bound({0, 0, 0})}, ExpressionReferences{}).ok();
        setenv("RUVO_MAX_EXTEND_ROWS", "100", 1);
        const bool read_once = max_extend_rows() == 2 && !run_op(storage, op, {bound({0})}).ok();
        const std::string text =
            "Extend `KNOWS` would produce 3 rows (3 edges from 1 bound rows) above the 2 safety "
            "cap; add a projection/filter/limit or raise RUVO_MAX_EXTEND_ROWS";
        std::_Exit(at_cap && !over.ok() && over.error().to_string() == text && pruned && read_once
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Text that is not wholly a number is ignored altogether, not read as 12, and the default of
  // 5000000 holds.
  EXPECT_EXIT(
      {
        setenv("RUVO_MAX_EXTEND_ROWS", "12x", 1);
        std::_Exit(max_extend_rows() == 5000000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// One value of every stored kind on a relationship and on the node it
// reaches: each comes back as the scans give it, never as a null.
TEST(Extend, PropertiesOfEveryKindComeBack) {
  EveryKindRow kinds = every_kind_row();
  // A reference, so that the change to the first column below reaches the list given to the
  // relationship table.
  std::vector<TableColumn>& columns = kinds.columns;
  const std::vector<Value>& row = kinds.row;
  auto storage = std::make_shared<storage::StorageManager>();
  const uint64_t t = storage->create_node_table("T", columns);
  // The node table is created with the first column as its key; the flag is cleared before the
  // same columns describe the relationship. Swapping these steps would leave the node table
  // without its key.
  columns.front().is_primary_key = false;
  storage->create_rel_table("R", t, t, columns);
  ASSERT_TRUE((*storage->node_table_by_name_mut("T"))->insert(row, false, 0).ok());
  // A relationship from the only node to itself, so a single row serves as both the bound node and
  // the one reached.
  ASSERT_TRUE((*storage->rel_table_by_name_mut("R"))->insert_edge(0, 0, row).ok());

  const planner::LogicalExtend extend{.rel_table_name = "R",
                                      .rel_var = "r",
                                      .bound_node_var = "a",
                                      .direction = Direction::LeftToRight,
                                      .dst_node_var = "b",
                                      .dst_table_name = "T"};
  // No far variable is named, so this operator returns the relationship's columns only, and the b.
  // columns are skipped for it below.
  const planner::LogicalOptionalExtend optional{.rel_table_name = "R",
                                                .rel_var = "r",
                                                .src_node_var = "a",
                                                .direction = Direction::LeftToRight};
  const DataChunk input = chunk_of({{"a._id", column_of({I(0)})}});
  for (const planner::LogicalOperator& op :
       {planner::LogicalOperator(extend), planner::LogicalOperator(optional)}) {
    SCOPED_TRACE(std::string(op.kind_name()));
    auto out = run_op(storage, op, {input});
    ASSERT_TRUE(out.ok()) << extend_error_of(out);
    const DataChunk& chunk = out->front();
    const bool reaches_node = op.kind() == planner::LogicalOperatorKind::Extend;
    for (const std::string prefix : {"r.", "b."}) {
      if (prefix == "b." && !reaches_node) continue;
      for (size_t i = 0; i < kinds.cells.size(); ++i) {
        const std::string name = prefix + "c" + std::to_string(i);
        SCOPED_TRACE(name);
        const auto it = std::ranges::find(chunk.field_names(), name);
        // Must stop the test on a missing column, because the iterator is turned into a column
        // index next.
        ASSERT_NE(it, chunk.field_names().end());
        expect_scanned_cell(chunk, static_cast<size_t>(it - chunk.field_names().begin()), 0,
                            kinds.cells[i]);
      }
    }
  }
}

TEST(Extend, RunsInAPlan) {
  const auto storage = people();
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), storage, nullptr);
  const planner::LogicalScanNode scan{.table_name = "Person", .alias = "a"};
  // Dee appears in the scan but not in the result, since her one relationship leads past the table
  // and an Extend drops rows without a match.
  auto out =
      run_plan(ctx, {scan, knows(Direction::LeftToRight), projection_op({"a.name", "b.name"})});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  EXPECT_EQ(row_texts(*out),
            (Rows{"Ada|Brook", "Ada|Cyd", "Ada|Brook", "Brook|Cyd", "Brook|Ada", "Cyd|Cyd"}));
  // Two hops then a count: the first Extend is followed by another and
  // keeps every column, the second keeps only offsets.
  planner::LogicalExtend second = knows(Direction::LeftToRight, "k2");
  // The second hop starts where the first one ended, which works because the first Extend returns
  // b._id.
  second.bound_node_var = "b";
  second.dst_node_var = "c";
  planner::LogicalAggregate count;
  count.aggregates.emplace_back("COUNT", std::vector<parser::Expression>{parser::expr::Star{}});
  out = run_plan(ctx, {scan, knows(Direction::LeftToRight), second, count});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  // The first hop reaches rows 1, 2, 1, 2, 0, 2, and their matches on the second hop number 2 + 1
  // + 2 + 1 + 3 + 1 = 10.
  EXPECT_EQ(row_texts(*out), (Rows{"10"}));
}

// --- OptionalExtend ----------------------------------------------------------

TEST(OptionalExtend, OneRowPerRelationshipOrOneNullRow) {
  const auto storage = people();
  // A row without a match keeps its own columns and gets nulls for the relationship, as Dee does
  // right to left; a null offset is handled the same way and is not dropped. Left to right Dee
  // keeps e6 although row 9 does not exist: with no far variable, only the relationship is
  // returned. An Extend drops that match.
  const struct {
    Direction direction;
    Rows expected;  // a._id|a.name|k.since|k._id
  } cases[] = {
      {Direction::LeftToRight,
       {"0|Ada|2019|0", "0|Ada|2020|2", "0|Ada|2024|5", "null|null|null|null", "2|Cyd|2022|3",
        "3|Dee|2025|6"}},
      {Direction::RightToLeft,
       {"0|Ada|2023|4", "null|null|null|null", "2|Cyd|2021|1", "2|Cyd|2020|2", "2|Cyd|2022|3",
        "3|Dee|null|null"}},
      // As Extend: forward entries first, the self-loop of Cyd twice.
      {Direction::Both,
       {"0|Ada|2019|0", "0|Ada|2020|2", "0|Ada|2024|5", "0|Ada|2023|4", "null|null|null|null",
        "2|Cyd|2022|3", "2|Cyd|2021|1", "2|Cyd|2020|2", "2|Cyd|2022|3", "3|Dee|2025|6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(parser::kDirections.name(c.direction));
    auto out = run_op(storage, optional_knows(c.direction), {bound({0, std::nullopt, 2, 3})});
    ASSERT_TRUE(out.ok()) << extend_error_of(out);
    EXPECT_EQ(row_texts(*out), c.expected);
    EXPECT_EQ(out->front().field_names(), (Names{"a._id", "a.name", "k.since", "k._id"}));
  }
}

TEST(OptionalExtend, BothEndsBoundGiveEveryRelationshipBetweenThem) {
  const auto storage = people();
  // An absent offset becomes a null cell. The Int64 type is given because a column holding just
  // that null could not supply it.
  const auto pair = [](std::optional<int64_t> a, std::optional<int64_t> b) {
    return chunk_of({{"a._id", column_of({a ? I(*a) : N()}, PhysicalType::Int64)},
                     {"b", column_of({b ? I(*b) : N()}, PhysicalType::Int64)}});
  };
  // Only relationships that join the two given nodes count, so Ada's e2 to Cyd never shows up
  // between Ada and Brook. The order of the ends matters with Both: from 1 to 0 the forward list
  // gives 4 and the backward one 0 and 5, and from 0 to 1 it is the other way round. No
  // relationship, or a null at either end, still leaves one row with a null k._id.
  const struct {
    Direction direction;
    std::optional<int64_t> a;
    std::optional<int64_t> b;
    Rows expected;  // k._id
  } cases[] = {
      {Direction::LeftToRight, 0, 1, {"0", "5"}},  // e0 and its parallel e5
      {Direction::LeftToRight, 1, 0, {"4"}},
      {Direction::RightToLeft, 0, 1, {"4"}},
      {Direction::Both, 1, 0, {"4", "0", "5"}},  // the forward list first
      {Direction::Both, 0, 1, {"0", "5", "4"}},
      {Direction::Both, 2, 2, {"3", "3"}},  // the self-loop from each list
      {Direction::LeftToRight, 0, 3, {"null"}},
      {Direction::LeftToRight, std::nullopt, 1, {"null"}},
      {Direction::LeftToRight, 0, std::nullopt, {"null"}},
  };
  for (const auto& c : cases) {
    auto out = run_op(storage, optional_knows(c.direction, "b"), {pair(c.a, c.b)});
    ASSERT_TRUE(out.ok()) << extend_error_of(out);
    EXPECT_EQ(picked(*out, {"k._id"}), c.expected) << parser::kDirections.name(c.direction) << " "
                                                   << c.a.value_or(-1) << " " << c.b.value_or(-1);
  }
}

TEST(OptionalExtend, EmptyInputsErrorsAndChildren) {
  const auto storage = people();
  planner::LogicalOptionalExtend no_rel = optional_knows(Direction::LeftToRight);
  no_rel.rel_table_name = "Nope";
  const DataChunk zero_rows = bound({});

  // With no chunks at all the result is empty, even though the relationship table does not exist.
  auto none = run_op(storage, no_rel, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The table is looked up before any chunk, rows or not.
  EXPECT_EQ(extend_error_of(run_op(storage, no_rel, {zero_rows})), "Rel table Nope not found");
  EXPECT_EQ(extend_error_of(run_op(nullptr, optional_knows(Direction::LeftToRight), {bound({0})})),
            "No table catalog available for OptionalExtend");
  EXPECT_EQ(extend_error_of(run_op(storage, optional_knows(Direction::LeftToRight),
                                   {chunk_of({{"x", column_of({I(0)})}})})),
            "Node variable a not found in OptionalExtend input. Available fields: [\"x\"]");
  // A named far variable has to be in the input as well; its absence is an error and not a row of
  // nulls.
  EXPECT_EQ(
      extend_error_of(run_op(storage, optional_knows(Direction::LeftToRight, "b"), {bound({0})})),
      "Node variable b not found in OptionalExtend input. Available fields: [\"a._id\", "
      "\"a.name\"]");

  // A chunk without rows comes back unchanged.
  auto out = run_op(storage, optional_knows(Direction::RightToLeft), {zero_rows, bound({1})});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  // The chunk without rows keeps its two columns and is not given the relationship's, so chunks of
  // one result may differ in width. Brook contributes two rows, for e0 and e5.
  EXPECT_EQ(out->front().num_columns(), 2u);
  EXPECT_EQ(chunk_sizes(*out), (std::vector<uint64_t>{0, 2}));

  // An unnamed input column is called field_{}.
  DataChunk unnamed = chunk_of({{"a._id", column_of({I(2)})}, {"", column_of({I(9)})}});
  // One name for two columns: the second is left unnamed and is called by its position, 1.
  unnamed = std::move(unnamed).with_field_names({"a._id"});
  out = run_op(storage, optional_knows(Direction::LeftToRight), {unnamed});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  EXPECT_EQ(out->front().field_names(), (Names{"a._id", "field_1", "k.since", "k._id"}));

  // Child operators give the input; the operator's own input is dropped.
  planner::LogicalOptionalExtend with_children = optional_knows(Direction::LeftToRight);
  // Without a variable the columns take the table's name as prefix. Here the edge ids are still
  // returned, as KNOWS._id, whereas an Extend without a variable leaves them out.
  with_children.rel_var = "";
  with_children.children = {planner::LogicalScanNode{.table_name = "Person", .alias = "a"}};
  // The input passed here binds only offset 2 and would give Cyd alone. All four people in the
  // result show that the rows came from the child scan.
  out = run_op(storage, with_children, {unnamed});
  ASSERT_TRUE(out.ok()) << extend_error_of(out);
  EXPECT_EQ(picked(*out, {"a.name", "KNOWS._id"}),
            (Rows{"Ada|0", "Ada|2", "Ada|5", "Brook|1", "Brook|4", "Cyd|3", "Dee|6"}));
}

}  // namespace
}  // namespace ruvo::processor
