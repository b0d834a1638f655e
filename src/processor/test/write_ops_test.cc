// The write operators through the Update family: CREATE of nodes and
// relationships, SET, DELETE, the row images and the write-set step, over
// a small graph built through the storage tables directly.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "executor_fixture.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/set.h"
#include "processor/operator/write/update_family.h"
#include "transaction/table_undo.h"
#include "write_fixture.h"

namespace ruvo::processor {
namespace {

using namespace testing;
using planner::LogicalOperator;
using storage::TableColumn;
using transaction::UndoKind;

// P(id key, name, age, score) with the rows of `people` ("id name age
// score" as values), and R(P -> P, w).
struct WriteGraph {
  // With with_registry false the context gets a null function registry while the tables stay the
  // same, which is how the Set test runs its expressions both with and without one.
  explicit WriteGraph(bool with_registry = true)
      : storage(std::make_shared<storage::StorageManager>()),
        ctx(with_registry ? SharedFunctionRegistry::with_builtins() : nullptr, storage, nullptr) {
    // Creation order fixes the column indexes that cell() and get_value() take: id 0, name 1, age
    // 2, score 3. Reordering this list would change what cell(0, 2) reads.
    person = storage->create_node_table(
        "P", {col("id", LogicalType::Int64, true), col("name", LogicalType::String),
              col("age", LogicalType::Int64), col("score", LogicalType::Int64)});
    // P has to exist first, because its table id serves as both endpoints of R.
    knows = storage->create_rel_table("R", person, person, {col("w", LogicalType::Int64)});
  }

  // Row offsets start at 0 but keys at 1: add_people(3) makes row 0 with id 1, name p1, age 21 and
  // score 100, up to row 2 with id 3, age 23 and score 300. The rows go straight into the table,
  // so they leave no undo entries or log records for a test to subtract.
  void add_people(int64_t n) {
    auto table = storage->node_table_by_name_mut("P");
    for (int64_t i = 1; i <= n; ++i) {
      // A failing ASSERT in a void helper leaves the helper alone; the calling test carries on
      // with fewer rows.
      ASSERT_TRUE((*table)
                      ->insert({I(i), S("p" + std::to_string(i)), I(20 + i), I(i * 100)}, false, 0)
                      .ok());
    }
  }
  // src and dst are row offsets, not keys. Edge ids count up from 0 in order of insertion, and
  // later expectations rely on that.
  void add_edge(uint64_t src, uint64_t dst, int64_t w) {
    ASSERT_TRUE((*storage->rel_table_by_name_mut("R"))->insert_edge(src, dst, {I(w)}).ok());
  }
  storage::StoredValue cell(uint64_t row, size_t column) {
    return (*storage->node_table_by_name("P"))->get_value(row, column);
  }

  // The table id stays P's even when another table name is passed, so asking for "Q" tests the
  // lookup by name. The variable "n" gives the output its "n." field names.
  LogicalOperator create_node(parser::PropertyList properties, std::string table = "P") {
    return planner::LogicalCreateNode{.table_name = std::move(table),
                                      .table_id = person,
                                      .out_var_name = "n",
                                      .properties = std::move(properties)};
  }
  // src and dst are bare variable names such as "a"; the operator has to find the matching
  // endpoint column, for example "a._id", in its input.
  LogicalOperator create_rel(std::string src, std::string dst, parser::PropertyList properties,
                             std::string table = "R") {
    return planner::LogicalCreateRel{.table_name = std::move(table),
                                     .table_id = knows,
                                     .src_node_name = std::move(src),
                                     .dst_node_name = std::move(dst),
                                     .out_var_name = "r",
                                     .properties = std::move(properties)};
  }
  // An empty variable leaves the SET without a name for its output fields; tests that check field
  // names pass "n" or "r".
  LogicalOperator set(std::vector<std::pair<std::string, std::string>> items, bool is_node = true,
                      bool emit_count = false, std::string variable = "") {
    planner::LogicalSet s{.table_name = is_node ? "P" : "R",
                          .table_id = is_node ? person : knows,
                          .is_node = is_node,
                          .emit_count = emit_count,
                          .variable = std::move(variable)};
    // column_idx is 0 for whichever column is named, so an assignment to score lands in the right
    // place only if the operator resolves the column by name.
    for (auto& [column, text] : items) {
      s.items.push_back(
          planner::SetItem{.column_name = column, .column_idx = 0, .value = expr_of(text)});
    }
    return s;
  }
  // The variable is left unset here. The Delete test fills it in separately to get the deleted
  // variable's fields as Null.
  LogicalOperator remove(bool is_node, bool detach) {
    return planner::LogicalDelete{.table_name = is_node ? "P" : "R",
                                  .table_id = is_node ? person : knows,
                                  .is_node = is_node,
                                  .detach = detach};
  }

  // Without input the operator stands first in its statement; with a vector, even one whose chunks
  // have no rows, it works on those chunks. The CREATE tests depend on this difference: no input
  // makes one node, an empty chunk makes none.
  ChunksResult run(LogicalOperator op, std::optional<std::vector<DataChunk>> input = {}) {
    return run_plan(ctx, {std::move(op)}, std::move(input));
  }

  // ctx is built from storage, and members are initialised in declaration order, so storage must
  // stay declared above ctx.
  std::shared_ptr<storage::StorageManager> storage;
  ExecutionContext ctx;
  uint64_t person = 0;
  uint64_t knows = 0;
};

// Returns its argument unchanged. The parameter type turns a braced list of chunks into a vector
// before it reaches the optional parameter of run().
std::vector<DataChunk> chunks(std::vector<DataChunk> list) { return list; }

// The Int64 type is given explicitly so that an empty list, or one holding nothing but Nulls,
// still has a column type.
DataChunk ids_chunk(std::string name, std::vector<Value> ids) {
  return chunk_of({{std::move(name), column_of(std::move(ids), PhysicalType::Int64)}});
}

// Folding success into a string lets a table of cases compare both outcomes with one EXPECT_EQ.
std::string error_of(const ChunksResult& r) { return r.ok() ? "success" : r.error().to_string(); }

// The operators are default-built, with empty table names, so the expected texts also show that
// the missing store is reported before a table is looked up by name.
TEST(UpdateFamily, EachKindNeedsTheTableStore) {
  ExecutionContext ctx = make_context();
  const struct {
    LogicalOperator op;
    std::string text;
  } cases[] = {
      {planner::LogicalCopyFrom{}, "No table catalog available for COPY FROM"},
      {planner::LogicalBatchInsert{}, "No table catalog available for BATCH INSERT"},
      {planner::LogicalDelete{}, "No table catalog available for DELETE"},
      {planner::LogicalSet{}, "No table catalog available for SET"},
      {planner::LogicalOptionalExtend{}, "No table catalog available for OptionalExtend"},
      {planner::LogicalMerge{}, "No table catalog available for MERGE"},
      {planner::LogicalMergeRel{}, "No table catalog available for MERGE"},
      {planner::LogicalCreateNode{}, "No table catalog available for CREATE"},
      {planner::LogicalCreateRel{}, "No table catalog available for CREATE"},
      {planner::LogicalExtend{}, "No table catalog available for Extend"},
      {planner::LogicalInsert{}, "No table catalog available for INSERT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(run_plan(ctx, {c.op})), c.text) << c.op.kind_name();
  }
  // A refused write must not report rows as written.
  EXPECT_TRUE(ctx.take_write_set().empty());

  OperatorContext op_context(ctx);
  // A filter lies outside the family, so the dispatcher is called directly and must answer with an
  // error carrying the operator's debug text.
  const LogicalOperator filter = filter_op("true");
  const OperatorRun run{filter, nullptr, std::nullopt, op_context};
  EXPECT_EQ(error_of(run_update_family(run, {})),
            "Not an update operator: " + filter.to_debug_string());
}

// The write set is derived from an operator's output. In the first case column "c" is passed over
// for "n._id", whose cells 4 and Null give the single pair (7, 4); the id 5 in the second chunk is
// not read.
TEST(UpdateFamily, WrittenRowsComeFromTheFirstChunk) {
  ExecutionContext ctx = make_context();
  const struct {
    std::vector<DataChunk> output;
    WriteSet expected;
  } cases[] = {
      // The first id column, Int64 cells only.
      {chunks({chunk_of({{"c", column_of({I(9), I(9)})}, {"n._id", column_of({I(4), Value()})}}),
               ids_chunk("_id", {I(5)})}),
       {{7, 4}}},
      // No id column: column 1.
      {chunks({chunk_of({{"a", column_of({I(1)})}, {"b", column_of({I(2)})}})}), {{7, 2}}},
      // One unnamed count column: nothing.
      {chunks({chunk_of({{"", column_of({I(3)})}}, false)}), {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // A fresh context per case keeps the pairs of one case out of the next one's write set.
    OperatorContext op_context(ctx);
    record_written_rows(7, c.output, op_context);
    EXPECT_EQ(op_context.write_set, c.expected);
  }
}

TEST(RowImage, IdChunkAndCarriedColumns) {
  // The repeated 3 checks that ids are kept as given, neither sorted nor merged.
  const std::vector<uint64_t> ids{3, 3, 7};
  const DataChunk id = id_chunk(ids);
  EXPECT_EQ(id.num_rows(), 3u);
  EXPECT_EQ(id.field_names(), std::vector<std::string>{"_id"});
  EXPECT_EQ(row_texts({id}), (std::vector<std::string>{"3", "3", "7"}));

  // Target columns x and age; the inputs carry ids, a field named like a
  // target column (bare or after its last dot) and fields of two variables.
  DataChunk target =
      chunk_of({{"x", column_of({I(1), I(2), I(3)})}, {"age", column_of({I(4), I(5), I(6)})}});
  // Of these fields "n._id" is dropped as an id, "m.age" and "x" because the target already has
  // age and x. "a.y" and "b.y" both stay: carried fields are told apart by their full names, not
  // by the part after the dot.
  const std::vector<DataChunk> input{
      chunk_of({{"n._id", column_of({I(0), I(1)})},
                {"m.age", column_of({I(9), I(9)})},
                {"a.y", column_of({Value(), Value()}, PhysicalType::String)},
                {"b.y", column_of({I(1), I(2)})},
                {"x", column_of({I(8), I(8)})}}),
      chunk_of({{"_id", column_of({I(2)})}, {"a.y", column_of({S("late")})}})};
  // Entry i says which input chunk and row target row i came from, so the third target row takes
  // its carried cells from chunk 1, row 0.
  const std::vector<RowPosition> positions{{0, 0}, {0, 1}, {1, 0}};
  ASSERT_TRUE(carry_input_columns(target, input, positions).ok());
  EXPECT_EQ(target.field_names(), (std::vector<std::string>{"x", "age", "a.y", "b.y"}));
  // The second chunk has "a.y" but no "b.y", hence "late" and then null in the third row. A field
  // absent from one chunk is filled with Null there, not dropped from the result.
  EXPECT_EQ(row_texts({target}),
            (std::vector<std::string>{"1|4|null|1", "2|5|null|2", "3|6|late|null"}));
  // A carried field that is Null everywhere ("a.y") keeps its input type.
  DataChunk nulls = chunk_of({{"x", column_of({I(1)})}});
  // This target has no age column, so "m.age" is carried now, which puts "a.y" at index 2 for the
  // type check.
  ASSERT_TRUE(carry_input_columns(nulls, {input[0]}, std::vector<RowPosition>{{0, 0}}).ok());
  ASSERT_EQ(nulls.field_names(), (std::vector<std::string>{"x", "m.age", "a.y", "b.y"}));
  EXPECT_EQ(nulls.column_types()[2], PhysicalType::String);
}

// A row image column is the column values_to_array builds from the cells
// (a missing cell counting as Null), whatever kinds the cells hold.
TEST(RowImage, ReadColumnsAreTheColumnsOfTheCells) {
  const Value kNull;
  // Per column: the cells of ids 0..3 (none: the table has no such cell).
  const std::vector<std::vector<std::optional<Value>>> cells{
      {I(5), kNull, std::nullopt, I(-7)},                        // Int64 and Nulls
      {kNull, kNull, std::nullopt, kNull},                       // Nulls only
      {I(1), Value::make_int32(2), kNull, I(3)},                 // narrower kind
      {Value::make_date(3), kNull, Value::make_date(4), kNull},  // temporal kind
      {S("a"), kNull, S("b"), std::nullopt},                     // not Int64
  };
  const std::vector<LogicalType> types{LogicalType::Int64, LogicalType::Int64, LogicalType::Int64,
                                       LogicalType::Int64, LogicalType::String};
  std::vector<TableColumn> columns;
  for (size_t c = 0; c < types.size(); ++c) {
    columns.push_back(col("c" + std::to_string(c), types[c]));
  }
  // The reader hands out a pointer into cells, so cells has to outlive the read; an empty
  // StoredValue means there is no such cell.
  const ValueReader reader = [&](uint64_t id, size_t c) -> storage::StoredValue {
    const std::optional<Value>& cell = cells[c][id];
    return cell ? storage::StoredValue(&*cell) : storage::StoredValue();
  };
  // The ids are unsorted and repeat 0, and the image must follow them as they stand. Column 0
  // therefore reads -7, 5, null, null, 5.
  const std::vector<uint64_t> ids{3, 0, 1, 2, 0};
  const auto image = read_rows_chunk(columns, ids, reader);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->num_columns(), columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    std::vector<Value> values;
    for (uint64_t id : ids) values.push_back(cells[c][id].value_or(Value()));
    const PhysicalType type = physical_type_of_logical(types[c]);
    // The expected column is computed by the general conversion rather than written out, so the
    // image reader is held to the same result for mixed integer kinds and dates.
    const auto want = values_to_array(values, type, static_cast<int64_t>(ids.size()));
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(image->column_types()[c], type);
    EXPECT_TRUE(image->column(c)->Equals(*want->array))
        << c << ": " << image->column(c)->ToString() << " vs " << want->array->ToString();
  }
}

// Both statements run on one graph, so offsets continue: the first makes row 0 and the second rows
// 1 to 5.
TEST(CreateNode, OneNodePerRowWithBookkeeping) {
  WriteGraph g;
  // No input: the statement's first operator sees one row and makes one
  // node; an unknown property is ignored, the later of two wins.
  auto one =
      g.run(g.create_node(props({{"id", "1"}, {"name", "'a'"}, {"nope", "5"}, {"name", "'b'"}})));
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().field_names(),
            (std::vector<std::string>{"_id", "n.id", "n.name", "n.age", "n.score", "n._id"}));
  EXPECT_EQ(row_texts(*one), std::vector<std::string>{"0|1|b|null|null|0"});
  // take() empties the list as it returns it.
  const auto undo = g.ctx.undo_entries->take();
  ASSERT_EQ(undo.size(), 1u);
  EXPECT_EQ(undo[0], (transaction::UndoEntry{{}, g.person, 0, 0, UndoKind::Insert}));
  EXPECT_EQ(g.ctx.wal_records->size(), 1u);
  EXPECT_EQ(g.ctx.take_write_set(), (WriteSet{{g.person, 0}}));

  // Two chunks of 2 and 3 rows make 5 nodes in one chunk, each row carrying
  // its input row on.
  auto five = g.run(g.create_node(props({{"id", "i + 10"}, {"age", "i * 2"}})),
                    chunks({int_chunk(1, 2, "i"), int_chunk(3, 3, "i")}));
  // All input rows are gathered into one output chunk, even though they arrived in two.
  ASSERT_TRUE(five.ok()) << five.error().to_string();
  ASSERT_EQ(five->size(), 1u);
  EXPECT_EQ(five->front().field_names(),
            (std::vector<std::string>{"_id", "n.id", "n.name", "n.age", "n.score", "n._id", "i"}));
  // For i = 1 the new row has offset 1, id 1 + 10 = 11 and age 1 * 2 = 2, with the carried i last.
  // Properties are evaluated against each input row, not once per statement.
  EXPECT_EQ(row_texts(*five),
            (std::vector<std::string>{"1|11|null|2|null|1|1", "2|12|null|4|null|2|2",
                                      "3|13|null|6|null|3|3", "4|14|null|8|null|4|4",
                                      "5|15|null|10|null|5|5"}));

  // Chunks without rows make nothing.
  auto none = g.run(g.create_node(props({{"id", "i"}})), chunks({int_chunk(1, 0, "i")}));
  ASSERT_TRUE(none.ok());
  // The result is one chunk with no columns and no rows, not an empty list of chunks, so front()
  // is valid here.
  EXPECT_EQ(none->front().num_columns(), 0u);
  EXPECT_EQ(none->front().num_rows(), 0u);
}

TEST(CreateNode, FailuresNameTheRowAndKeepEarlierRows) {
  WriteGraph g;
  g.ctx.undo_entries->take();
  // The second chunk's row 1 repeats key 21.
  auto dup = g.run(g.create_node(props({{"id", "i"}})),
                   chunks({int_chunk(20, 2, "i"), int_chunk(22, 1, "i"), int_chunk(21, 2, "i")}));
  EXPECT_EQ(error_of(dup).rfind("INSERT NODE row 0 failed in 'P': index: Duplicate primary key", 0),
            0u)
      << error_of(dup);
  // Keys 20, 21 and 22 were inserted before the failure and their entries are still listed. The
  // operator does not roll back by itself; whoever holds the undo list can.
  EXPECT_EQ(g.ctx.undo_entries->size(), 3u);
  // For i = 1 the product is the largest Int64 and fits; i = 2 overflows. The expression's own
  // error comes through without the INSERT NODE prefix.
  auto overflow = g.run(g.create_node(props({{"id", "i * 9223372036854775807"}})),
                        chunks({int_chunk(1, 1, "i"), int_chunk(2, 1, "i")}));
  EXPECT_EQ(error_of(overflow), "Int64 multiplication overflow");
  EXPECT_EQ(error_of(g.run(g.create_node(props({}), "Q"))), "Node table 'Q' not found for INSERT");
  // A key missing from the pattern reaches the table as Null, and the table refuses it.
  EXPECT_EQ(error_of(g.run(g.create_node(props({{"name", "'no key'"}}))))
                .rfind("INSERT NODE row 0 failed in 'P': page: NULL value not allowed", 0),
            0u);
}

// Edge 0 is made beforehand, so the three created edges have ids 1 to 3 and an id cannot be
// mistaken for a row index.
TEST(CreateRel, OneBatchBetweenTheBoundNodes) {
  WriteGraph g;
  g.add_people(3);
  g.add_edge(2, 2, 0);
  auto made = g.run(g.create_rel("a", "b", props({{"w", "a.age + 1"}, {"nope", "1"}})),
                    chunks({chunk_of({{"a._id", column_of({I(0), I(1)})},
                                      {"b._id", column_of({I(1), I(2)})},
                                      {"a.age", column_of({I(5), I(6)})}}),
                            chunk_of({{"a._id", column_of({I(2)})},
                                      {"b._id", column_of({I(0)})},
                                      {"a.age", column_of({I(7)})}})}));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ(made->front().field_names(),
            (std::vector<std::string>{"_id", "a._id", "b._id", "a.age", "r.w"}));
  // The first row reads as edge 1 from node 0 to node 1, the carried a.age 5, and w = 5 + 1 = 6.
  EXPECT_EQ(row_texts(*made), (std::vector<std::string>{"1|0|1|5|6", "2|1|2|6|7", "3|2|0|7|8"}));
  const auto rel = g.storage->rel_table_by_name("R");
  // An adjacent edge pairs the neighbour with the edge id: {1, 1} is node 1 over edge 1, and the
  // backward {2, 3} below is node 2 over edge 3. Both directions must be filled in by the one
  // batch.
  const storage::Adjacency::List listed = (*rel)->forward().of(0);
  EXPECT_EQ(std::vector<storage::AdjacentEdge>(listed.begin(), listed.end()),
            (std::vector<storage::AdjacentEdge>{{1, 1}}));
  EXPECT_EQ((*rel)->backward().at(0), (std::vector<storage::AdjacentEdge>{{2, 3}}));
  const auto undo = g.ctx.undo_entries->take();
  ASSERT_EQ(undo.size(), 3u);
  EXPECT_EQ(undo[2], (transaction::UndoEntry{{}, g.knows, 3, 0, UndoKind::Insert}));
  EXPECT_EQ(g.ctx.wal_records->size(), 3u);
  EXPECT_EQ(g.ctx.take_write_set(), (WriteSet{{g.knows, 1}, {g.knows, 2}, {g.knows, 3}}));
}

// Column i holds the value i, so the endpoints of the edge reveal which columns were picked. With
// "a.id", "a", "b" the source is 1, from "a", not 0 from "a.id".
TEST(CreateRel, EndpointColumnsAndRefusals) {
  WriteGraph g;
  g.add_people(2);
  const struct {
    std::vector<std::string> names;
    std::string expected;  // the edge made, "src>dst", or the error
  } cases[] = {
      {{"a.ID", "b.Id"}, "0>1"},
      {{"a.id", "a", "b"}, "1>2"},  // "a" comes before "a.id"
      {{"x", "b._id"}, "Source node variable a not found (fields: [\"x\", \"b._id\"])"},
      {{"a._id", "x"}, "Destination node variable b not found (fields: [\"a._id\", \"x\"])"},
  };
  for (const auto& c : cases) {
    std::vector<NamedColumn> columns;
    for (size_t i = 0; i < c.names.size(); ++i) {
      columns.push_back({c.names[i], column_of({I(static_cast<int64_t>(i))})});
    }
    auto out = g.run(g.create_rel("a", "b", {}), chunks({chunk_of(std::move(columns))}));
    if (!out.ok()) {
      EXPECT_EQ(out.error().to_string(), c.expected);
      // A refused case adds no edge, so edges().back() would show the edge of an earlier case.
      continue;
    }
    const auto rel = g.storage->rel_table_by_name("R");
    const auto& e = (*rel)->edges().back();
    EXPECT_EQ(std::to_string(e.src) + ">" + std::to_string(e.dst), c.expected);
  }
  // Row 0 of the next input is valid and row 1 is not. The unchanged edge count shows that all
  // endpoints are checked before the first edge is made.
  const uint64_t before = (*g.storage->rel_table_by_name("R"))->num_edges();
  // A Null endpoint makes no edge at all, not one from node 0.
  auto null_end =
      g.run(g.create_rel("a", "b", {}), chunks({chunk_of({{"a._id", column_of({I(0), Value()})},
                                                          {"b._id", column_of({I(1), I(1)})}})}));
  EXPECT_EQ(error_of(null_end),
            "CREATE relationship: node variable a is not bound to a node in row 1");
  EXPECT_EQ((*g.storage->rel_table_by_name("R"))->num_edges(), before);
  // The chunk has no rows and still the unknown table is reported, so the table lookup comes
  // before the check for empty input.
  EXPECT_EQ(error_of(g.run(g.create_rel("a", "b", {}, "Q"), chunks({int_chunk(1, 0)}))),
            "Rel table 'Q' not found for INSERT");
  auto empty = g.run(g.create_rel("a", "b", {}), chunks({int_chunk(1, 0)}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->front().num_columns(), 0u);
}

// The ids of rows 0 and 2, row 0 twice, with an input property and an
// extra column to carry.
std::vector<DataChunk> selected(std::vector<Value> ids) {
  std::vector<Value> extra;
  for (size_t i = 0; i < ids.size(); ++i) extra.push_back(S("e" + std::to_string(i)));
  // The table holds ages such as 21, never -1. A result computed from -1 would show that SET read
  // the input's stale property instead of the stored row.
  std::vector<Value> ages(ids.size(), I(-1));
  return chunks({chunk_of({{"n._id", column_of(std::move(ids), PhysicalType::Int64)},
                           {"n.age", column_of(std::move(ages))},
                           {"extra", column_of(std::move(extra))}})});
}

// Swapping two columns tells the orders of evaluation apart. Row 0 has age 21 and score 100;
// evaluating both items first gives 100 and 21, whereas writing age before reading it for score
// would leave 100 in both.
TEST(Set, EvaluatesEveryItemBeforeWriting) {
  for (const bool with_registry : {true, false}) {
    WriteGraph g(with_registry);
    g.add_people(3);
    auto swapped = g.run(g.set({{"age", "n.score"}, {"score", "n.age"}}, true, false, "n"),
                         selected({I(0), I(2)}));
    ASSERT_TRUE(swapped.ok()) << swapped.error().to_string();
    // The input's columns, the variable's new values in place of its old
    // ones (n.age was -1), its ids.
    EXPECT_EQ(
        swapped->front().field_names(),
        (std::vector<std::string>{"extra", "n.id", "n.name", "n.age", "n.score", "n._id", "_id"}));
    EXPECT_EQ(row_texts(*swapped),
              (std::vector<std::string>{"e0|1|p1|100|21|0|0", "e1|3|p3|300|23|2|2"}));
    EXPECT_EQ(g.ctx.take_write_set(), (WriteSet{{g.person, 0}, {g.person, 2}}));

    // Row 0 selected twice: the second row reads what the first one set,
    // and both rows show the final value.
    auto twice =
        g.run(g.set({{"age", "n.age + 1"}}, true, false, "n"), selected({I(0), I(0), Value()}));
    ASSERT_TRUE(twice.ok()) << twice.error().to_string();
    EXPECT_EQ(row_texts(*twice),
              (std::vector<std::string>{"e0|1|p1|102|21|0|0", "e1|1|p1|102|21|0|0"}));
    // No variable is given this time, and n.age still resolves to the stored 102, giving 103.
    auto again = g.run(g.set({{"age", "n.age + 1"}}), selected({I(0)}));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(g.cell(0, 2)->as_int64(), 103);
  }
}

TEST(Set, IdsCountsAndMissingRows) {
  WriteGraph g;
  g.add_people(2);
  auto beyond =
      g.run(g.set({{"age", "1"}, {"score", "2"}}, true, true, "n"), selected({I(1), I(99)}));
  ASSERT_TRUE(beyond.ok()) << beyond.error().to_string();
  // The count of updates first, then a row of Nulls for the id the table
  // does not hold.
  EXPECT_EQ(row_texts(*beyond),
            (std::vector<std::string>{"2|e0|2|p2|1|2|1|1", "2|e1|null|null|null|null|99|99"}));
  // A Null id alone leaves nothing to update: without a count there are no chunks at all, while
  // the counted SET below still returns one row holding 0.
  auto none = g.run(g.set({{"age", "1"}}), selected({Value()}));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto counted = g.run(g.set({{"age", "1"}}, true, true), selected({}));
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(row_texts(*counted), std::vector<std::string>{"0"});
  // Just the name is changed and the table id stays P's, so the error shows that SET finds its
  // table by name.
  planner::LogicalSet missing = g.set({{"age", "1"}}).as<planner::LogicalSet>();
  missing.table_name = "Q";
  EXPECT_EQ(error_of(g.run(missing, selected({I(0)}))), "Node table 'Q' not found for SET");
}

// The cases run in order on one graph. Each refused one must leave row 0 as it was, since the
// checks after the loop expect an Int64 age and the last case still has to move key 1 to 10.
TEST(Set, KeysAndTypesAreChecked) {
  WriteGraph g;
  g.add_people(2);
  const struct {
    std::vector<std::pair<std::string, std::string>> items;
    std::string error;  // empty: succeeds
  } cases[] = {
      {{{"id", "2"}},
       "SET of 'id' in 'P' failed: index: Duplicate primary key value: '2' in table 'P'"},
      {{{"id", "NULL"}}, "SET of 'id' in 'P' failed: page: NULL value not allowed..."},
      {{{"age", "'old'"}},
       "type mismatch: expected Int64 for column 'age' of table 'P', got String"},
      {{{"age", "30.0"}},
       "type mismatch: expected Int64 for column 'age' of table 'P', got Double"},
      {{{"id", "10"}}, ""},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(g.run(g.set(c.items), selected({I(0)})));
    // A trailing "..." in an expected text means that only the part before it is compared.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.error.empty() ? "success" : c.error);
    }
  }
  const auto table = g.storage->node_table_by_name("P");
  EXPECT_EQ((*table)->get_value(0, 2)->kind(), ValueKind::Int64);
  // Changing a key must move its index entry: 10 now finds row 0 and 1 finds nothing.
  EXPECT_EQ((*table)->find_key(I(10)), std::optional<uint64_t>(0));
  EXPECT_EQ((*table)->find_key(I(1)), std::nullopt);
}

TEST(Set, OnEdgesThroughTheirIds) {
  WriteGraph g;
  g.add_people(2);
  g.add_edge(0, 1, 1);
  g.add_edge(1, 0, 2);
  // Builds the operand of apply_set_to_edges by hand, borrowing the planner operator just for its
  // parsed items, so the routine can be called without a plan.
  auto set_op = [&](std::string value) {
    const LogicalOperator op = g.set({{"w", std::move(value)}}, false);
    return SetOp{WriteTarget{std::nullopt, "R", g.knows, g.storage, g.ctx.undo_entries,
                             g.ctx.wal_records, nullptr, std::nullopt, nullptr},
                 op.as<planner::LogicalSet>().items, nullptr, false, false};
  };
  // The table handle is local to the lambda and is released on return, before the next SET has to
  // write to R.
  auto weights = [&] {
    const auto rel = g.storage->rel_table_by_name("R");
    return std::vector<Value>{(*rel)->edge_properties(0)[0], (*rel)->edge_properties(1)[0]};
  };
  // No operations, or no ids, must be a successful no-op; the weights are still 1 and 2 after both
  // calls.
  ASSERT_TRUE(apply_set_to_edges("r", {}, std::vector<uint64_t>{0, 1}).ok());
  ASSERT_TRUE(apply_set_to_edges("r", {set_op("r.w + 10")}, std::vector<uint64_t>{}).ok());
  EXPECT_EQ(weights(), (std::vector<Value>{I(1), I(2)}));
  // Both operations assign w of edge 1 and the later one wins, leaving 5 rather than 2 + 10 = 12.
  // Edge 0 is not listed and keeps 1.
  ASSERT_TRUE(
      apply_set_to_edges("r", {set_op("r.w + 10"), set_op("5")}, std::vector<uint64_t>{1}).ok());
  EXPECT_EQ(weights(), (std::vector<Value>{I(1), I(5)}));
  // The plan road: the relationship's id column, old value in the undo
  // entry.
  g.ctx.undo_entries->take();
  auto out =
      g.run(g.set({{"w", "r.w * 3"}}, false, false, "r"), chunks({ids_chunk("r._id", {I(0)})}));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(row_texts(*out), std::vector<std::string>{"3|0|0"});
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"r.w", "r._id", "_id"}));
  EXPECT_EQ(g.ctx.undo_entries->take().front().kind, UndoKind::Update);
}

TEST(Delete, IncidentEdgesAndDetach) {
  WriteGraph g;
  g.add_people(5);
  g.add_edge(0, 1, 1);
  g.add_edge(2, 2, 2);  // a self-loop
  // Node 3 has no edges and comes first, yet it is still found by its key 4 afterwards. Incident
  // edges are checked for all ids before the first node is deleted.
  EXPECT_EQ(error_of(g.run(g.remove(true, false), chunks({ids_chunk("n._id", {I(3), I(1)})}))),
            "Cannot delete node 1 because it has incident edges (use DETACH DELETE)");
  EXPECT_EQ((*g.storage->node_table_by_name("P"))->find_key(I(4)), std::optional<uint64_t>(3));

  // Drains the log so that the three records counted below belong to the DETACH DELETE alone.
  g.ctx.wal_records->take();
  auto detached = g.run(g.remove(true, true), chunks({ids_chunk("n._id", {I(2)})}));
  ASSERT_TRUE(detached.ok()) << detached.error().to_string();
  // The count, then the row that named the id.
  EXPECT_EQ(row_texts(*detached), std::vector<std::string>{"1|2"});
  // The self-loop is logged from both adjacency maps, deleted once.
  const auto records = g.ctx.wal_records->take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], storage::WalRecord::delete_row(g.knows, 1));
  EXPECT_EQ(records[1], storage::WalRecord::delete_row(g.knows, 1));
  // The node's record follows those of its edges.
  EXPECT_EQ(records[2], storage::WalRecord::delete_row(g.person, 2));
  EXPECT_FALSE((*g.storage->rel_table_by_name("R"))->is_live(1));
  EXPECT_EQ(g.ctx.take_write_set(), (WriteSet{{g.person, 2}}));

  // Three ids, one beyond the table: each row holding the count 2.
  auto three = g.run(g.remove(true, false), chunks({ids_chunk("_id", {I(3), I(99), I(4)})}));
  ASSERT_TRUE(three.ok()) << three.error().to_string();
  // Row 99 does not exist and so adds nothing to the count, but its input row is kept and carries
  // the same count as the others.
  EXPECT_EQ(row_texts(*three), (std::vector<std::string>{"2|3", "2|99", "2|4"}));

  // No ids: the input comes back without rows.
  auto none = g.run(g.remove(true, false), selected({Value()}));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->front().field_names(), (std::vector<std::string>{"n._id", "n.age", "extra"}));
  EXPECT_EQ(none->front().num_rows(), 0u);

  auto edge = g.run(g.remove(false, false), chunks({ids_chunk("r._id", {I(0)})}));
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(row_texts(*edge), std::vector<std::string>{"1|0"});
  // The read guard goes before the next write.
  EXPECT_EQ((*g.storage->rel_table_by_name("R"))->edges()[0].src, storage::RelTable::kDeleted);
  EXPECT_EQ(error_of(g.run(g.remove(true, true), chunks({ids_chunk("r._id", {I(0)})}))), "success");

  // With its variable: the rows go on to the clauses after the DELETE, the
  // other variables' fields as they were, the deleted one's Null.
  LogicalOperator named = g.remove(true, false);
  named.as<planner::LogicalDelete>().variable = "n";
  // Node 1 can go without DETACH because its one edge, 0 to 1, was deleted above.
  auto rows = g.run(std::move(named),
                    chunks({chunk_of({{"n._id", column_of({I(1)}, PhysicalType::Int64)},
                                      {"n.age", column_of({I(30)}, PhysicalType::Int64)},
                                      {"m._id", column_of({I(7)}, PhysicalType::Int64)}})}));
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  // The count is the first field and has no name; the other fields keep the order of the input.
  EXPECT_EQ(rows->front().field_names(), (std::vector<std::string>{"", "n._id", "n.age", "m._id"}));
  EXPECT_EQ(row_texts(*rows), std::vector<std::string>{"1|null|null|7"});
}

// One statement of each kind runs, then the whole list is undone. Creating the node gives row 2
// with key 3, and creating the relationship gives edge 1 from row 2 to row 0.
TEST(WriteUndo, UndoingTheEntriesRestoresKeysAndAdjacency) {
  WriteGraph g;
  g.add_people(2);
  g.add_edge(0, 1, 7);
  auto step = [&](LogicalOperator op, std::vector<DataChunk> input) {
    auto r = g.run(std::move(op), std::move(input));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  };
  step(g.create_node(props({{"id", "3"}})), {});
  step(g.create_rel("a", "b", props({{"w", "1"}})),
       chunks({chunk_of({{"a._id", column_of({I(2)})}, {"b._id", column_of({I(0)})}})}));
  step(g.set({{"id", "10"}}), selected({I(0)}));
  // DETACH also deletes edge 0, so the undo list now covers a node and the edge that hung on it.
  step(g.remove(true, true), chunks({ids_chunk("n._id", {I(1)})}));

  transaction::TableUndo undo(*g.storage);
  const auto entries = g.ctx.undo_entries->take();
  // Newest first, since a later change builds on an earlier one: edge 1 has to go before the node
  // it starts from. The results are discarded; the checks below judge the restored state.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) (void)undo.undo(*it);

  const auto people = g.storage->node_table_by_name("P");
  EXPECT_EQ((*people)->find_key(I(1)), std::optional<uint64_t>(0));
  EXPECT_EQ((*people)->find_key(I(2)), std::optional<uint64_t>(1));
  EXPECT_EQ((*people)->find_key(I(3)), std::nullopt);
  EXPECT_EQ((*people)->find_key(I(10)), std::nullopt);
  const auto rel = g.storage->rel_table_by_name("R");
  EXPECT_EQ((*rel)->forward().at(0), (std::vector<storage::AdjacentEdge>{{1, 0}}));
  EXPECT_EQ((*rel)->backward().at(1), (std::vector<storage::AdjacentEdge>{{0, 0}}));
  // Edge 1 was made by the undone statements and must be dead, while edge 0 returns with its old
  // id, endpoints and weight 7.
  EXPECT_FALSE((*rel)->is_live(1));
  EXPECT_EQ((*rel)->edge_properties(0), std::vector<Value>{I(7)});
}

}  // namespace
}  // namespace ruvo::processor
