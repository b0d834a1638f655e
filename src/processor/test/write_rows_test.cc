// The row-shaping operators (Skip, MultiplicityReducer) and the writing
// operators that need no read of existing rows beyond a key: MERGE of
// nodes and relationships, INSERT, batch insert, CREATE DML and FOREACH,
// over small tables built through the store directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "executor_fixture.h"
#include "processor/operator/write/create_dml.h"
#include "processor/operator/write/foreach.h"
#include "processor/operator/write/multiplicity_reducer.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/skip.h"
#include "processor/operator/write/update_family.h"
#include "write_fixture.h"

namespace ruvo::processor {
namespace {

using namespace testing;
using planner::LogicalOperator;
using storage::TableColumn;

std::string rows_error_of(const ChunksResult& r) {
  return r.ok() ? "success" : r.error().to_string();
}

// P(id key, name, x) and R(P -> P, w), empty; the context records undo
// entries and log records in its lists.
struct Tables {
  // storage is declared before ctx, and that order matters because ctx is initialised from it.
  Tables()
      : storage(std::make_shared<storage::StorageManager>()),
        ctx(SharedFunctionRegistry::with_builtins(), storage, nullptr) {
    // Sub-plans of the routines called directly run through the executor,
    // as in a plan.
    ctx.plan_runner = &execute_plan_on;
    person = storage->create_node_table(
        "P", {col("id", LogicalType::Int64, true), col("name", LogicalType::String),
              col("x", LogicalType::Int64)});
    rel = storage->create_rel_table("R", person, person, {col("w", LogicalType::Int64)});
  }
  // x is left Null, so a value seen there later comes from the operator under test. The row goes
  // straight into the table and adds nothing to the undo or log lists.
  void add(int64_t id, std::string name) {
    ASSERT_TRUE(
        (*storage->node_table_by_name_mut("P"))->insert({I(id), S(name), N()}, false, 0).ok());
  }
  // Endpoints are row offsets, so the node added first is 0 whatever its key is.
  void add_edge(uint64_t src, uint64_t dst, int64_t w) {
    ASSERT_TRUE((*storage->rel_table_by_name_mut("R"))->insert_edge(src, dst, {I(w)}).ok());
  }
  // Every row of P as "id|name|x".
  std::vector<std::string> people() {
    auto table = storage->node_table_by_name("P");
    std::vector<std::string> out;
    for (uint64_t r = 0; r < (*table)->num_rows(); ++r) {
      std::string row;
      for (size_t c = 0; c < 3; ++c) {
        const storage::StoredValue v = (*table)->get_value(r, c);
        if (c > 0) row += '|';
        // A cell the table does not hold and a stored Null are shown alike. The pointer test has
        // to come first, since is_null() is called through it.
        if (v == nullptr || v->is_null()) {
          row += "null";
        } else {
          v->append_display(row);
        }
      }
      out.push_back(row);
    }
    return out;
  }
  // Every edge of R as "src->dst:w".
  std::vector<std::string> edges() {
    auto table = storage->rel_table_by_name("R");
    std::vector<std::string> out;
    // Edges are listed by id, so the position of a text in the result is its edge id.
    for (uint64_t e = 0; e < (*table)->num_edges(); ++e) {
      const auto w = (*table)->edge_properties(e);
      out.push_back(std::to_string((*table)->edges()[e].src) + "->" +
                    std::to_string((*table)->edges()[e].dst) + ":" +
                    (w[0].is_null() ? "null" : std::to_string(w[0].as_int64())));
    }
    return out;
  }
  // The table name decides everything else: "P" assigns x on nodes, and another name is taken as
  // the relationship table and assigns w.
  planner::LogicalSet set_x(std::string value, std::string table = "P") {
    planner::LogicalSet s{
        .table_name = table, .table_id = table == "P" ? person : rel, .is_node = table == "P"};
    s.items.push_back(planner::SetItem{
        .column_name = table == "P" ? "x" : "w", .column_idx = 0, .value = expr_of(value)});
    return s;
  }
  ChunksResult run(LogicalOperator op, std::optional<std::vector<DataChunk>> input = {}) {
    return run_plan(ctx, {std::move(op)}, std::move(input));
  }
  // Runs a routine directly on one operator, as the mapper of its family would.
  ChunksResult call(FamilyRoutine routine, const LogicalOperator& op,
                    std::vector<DataChunk> input = {}) {
    // This route skips run_plan and always hands over a vector, so leaving out the input means a
    // list of no chunks rather than an absent input.
    OperatorContext context(ctx);
    return routine(OperatorRun{op, nullptr, std::nullopt, context}, std::move(input));
  }

  std::shared_ptr<storage::StorageManager> storage;
  ExecutionContext ctx;
  uint64_t person = 0;
  uint64_t rel = 0;
};

DataChunk rows_chunk(std::vector<Value> keys, std::vector<Value> names) {
  return chunk_of({{"k", column_of(std::move(keys))}, {"s", column_of(std::move(names))}});
}

// --- Skip and MultiplicityReducer --------------------------------------------

TEST(Skip, DropsRowsAcrossChunks) {
  struct Case {
    uint64_t offset;
    std::vector<uint64_t> sizes;
    std::vector<std::string> first_rows;  // the first row of each chunk passed
  };
  const Case cases[] = {
      {5, {2, 2}, {"6|f", "8|h"}},
      {3, {4, 2}, {"4|d", "8|h"}},
      {0, {3, 4, 2}, {"1|a", "4|d", "8|h"}},
      {9, {}, {}},
      {20, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<DataChunk> input;
    input.push_back(rows_chunk({I(1), I(2), I(3)}, {S("a"), S("b"), S("c")}));
    input.push_back(rows_chunk({I(4), I(5), I(6), I(7)}, {S("d"), S("e"), S("f"), S("g")}));
    input.push_back(rows_chunk({I(8), N()}, {S("h"), S("i")}));
    // Kept to compare with the column that comes out.
    const auto last = input.back().column(0);
    auto out = skip_rows(c.offset, input);
    ASSERT_TRUE(out.ok()) << c.offset;
    EXPECT_EQ(chunk_sizes(*out), c.sizes) << c.offset;
    // The bound on first_rows avoids reading past the expectations if too many chunks come back;
    // the sizes check above reports that case.
    for (size_t i = 0; i < out->size() && i < c.first_rows.size(); ++i) {
      EXPECT_EQ(row_texts({(*out)[i]}).front(), c.first_rows[i]) << c.offset;
      EXPECT_EQ((*out)[i].field_names(), (std::vector<std::string>{"k", "s"}));
    }
    // The chunks after the one the offset ends in pass without a copy.
    if (!out->empty()) {
      EXPECT_EQ(out->back().column(0), last) << c.offset;
      EXPECT_EQ(row_texts({out->back()}).back(), "null|i");
    }
  }
}

TEST(MultiplicityReducer, FirstOccurrenceAcrossChunks) {
  struct Case {
    std::vector<uint64_t> keys;
    std::vector<std::string> rows;
    std::vector<uint64_t> sizes;
  };
  // Keyed on column 0, the first chunk passes 1, 2 and Null; the second adds just 3, because what
  // was seen carries over between chunks and Null counts as equal to Null.
  const Case cases[] = {
      {{0}, {"1|a", "2|c", "null|x", "3|f"}, {3, 1}},
      {{}, {"1|a"}, {1}},
      {{0, 1}, {"1|a", "1|b", "2|c", "null|x", "1|d", "2|e", "3|f", "null|null"}, {4, 4}},
      {{7}, {"1|a"}, {1}},  // a key beyond the columns reads Null
  };
  for (const Case& c : cases) {
    std::vector<DataChunk> input;
    input.push_back(rows_chunk({I(1), I(1), I(2), N()}, {S("a"), S("b"), S("c"), S("x")}));
    input.push_back(rows_chunk({I(1), I(2), I(3), N(), N()}, {S("d"), S("e"), S("f"), N(), N()}));
    auto out = reduce_multiplicity(c.keys, std::move(input));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(row_texts(*out), c.rows);
    EXPECT_EQ(chunk_sizes(*out), c.sizes);
  }
  // No input is a valid case and gives no output chunks.
  auto none = reduce_multiplicity({0}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(RowShaping, ChildPlanReplacesTheInput) {
  Tables t;
  planner::LogicalSkip skip{.offset = 1};
  // The row 9|z passed in must not show up: with a child plan, its rows 1, 2, 3 are the ones
  // skipped, which leaves 2 and 3.
  skip.children.push_back(
      planner::LogicalUnwind{.expression = expr_of("[1, 2, 3]"), .variable = "v"});
  auto out = t.call(&run_skip, skip, {rows_chunk({I(9)}, {S("z")})});
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"2", "3"}));
  // An empty key list makes all rows duplicates of the first, so 1 alone remains of the child's
  // three rows.
  planner::LogicalMultiplicityReducer reducer{.key_columns = {}};
  reducer.children.push_back(
      planner::LogicalUnwind{.expression = expr_of("[1, 2, 3]"), .variable = "v"});
  out = t.call(&run_multiplicity_reducer, reducer);
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"1"}));
}

// --- CREATE DML --------------------------------------------------------------

TEST(CreateDml, TextsAndRow) {
  struct Case {
    std::string table;
    parser::PropertyList properties;
    std::string outcome;
  };
  // The cases share one table and depend on their order: the fourth is refused because the first
  // already stored key 1, and the third because it gives no key. In the second, the text
  // upper('q') for x is replaced by 2 + 3, so the row stores 5.
  const Case cases[] = {
      {"P", props({{"id", "1"}, {"name", "'a'"}, {"Name", "'b'"}}), "Created node in 'P'"},
      {"P", props({{"id", "2"}, {"x", "upper('q')"}, {"x", "2 + 3"}}), "Created node in 'P'"},
      {"P", {}, "storage: ..."},
      {"P", props({{"id", "1"}}), "storage: ..."},
      {"Q", props({{"id", "3"}}), "Table 'Q' not found"},
  };
  Tables t;
  for (const Case& c : cases) {
    const LogicalOperator op =
        planner::LogicalCreateDml{.table_name = c.table, .properties = c.properties};
    auto out = t.call(&run_create_dml, op);
    // Expected texts that end in "..." are compared as prefixes, since the rest comes from the
    // storage layer.
    if (c.outcome.ends_with("...")) {
      EXPECT_TRUE(rows_error_of(out).starts_with(c.outcome.substr(0, c.outcome.size() - 3)))
          << rows_error_of(out);
      continue;
    }
    if (!out.ok()) {
      EXPECT_EQ(rows_error_of(out), c.outcome);
      continue;
    }
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"result"}));
    EXPECT_EQ(row_texts(*out), (std::vector<std::string>{c.outcome}));
  }
  // The property spelt in another case is ignored; a later one replaces an
  // earlier one; nothing is recorded for undo or the log.
  EXPECT_EQ(t.people(), (std::vector<std::string>{"1|a|null", "2|null|5"}));
  EXPECT_EQ(t.ctx.undo_entries->size(), 0u);
  EXPECT_EQ(t.ctx.wal_records->size(), 0u);

  // This context has the store but no registry, and the one below has no store. Each therefore
  // hits a different requirement, and the same operator serves for both.
  ExecutionContext bare(nullptr, t.storage, nullptr);
  OperatorContext no_registry(bare);
  const LogicalOperator op = planner::LogicalCreateDml{.table_name = "P"};
  EXPECT_EQ(rows_error_of(run_create_dml(OperatorRun{op, nullptr, std::nullopt, no_registry}, {})),
            "CREATE DML requires a function registry");
  ExecutionContext empty = make_context();
  OperatorContext no_store(empty);
  EXPECT_EQ(rows_error_of(run_create_dml(OperatorRun{op, nullptr, std::nullopt, no_store}, {})),
            "CREATE DML requires a table catalog");
}

// --- FOREACH -----------------------------------------------------------------

TEST(Foreach, EachValueRunsEverySubPlanInOrder) {
  Tables t;
  // The loop goes 1, 2, 'c', and does not get to 1 + 1. For v = 1 the sub-plans store keys 11 and
  // 12, for v = 2 keys 21 and 22, and then 'c' * 10 fails.
  planner::LogicalForeach foreach{.variable = "v", .expression = expr_of("[1, 2, 'c', 1 + 1]")};
  foreach
    .sub_plans.push_back({planner::LogicalCreateNode{
        .table_name = "P",
        .table_id = t.person,
        .properties = props({{"id", "v * 10 + 1"}, {"name", "'one'"}})}});
  foreach
    .sub_plans.push_back({planner::LogicalCreateNode{
        .table_name = "P",
        .table_id = t.person,
        .properties = props({{"id", "v * 10 + 2"}, {"name", "'two'"}})}});
  auto out = t.call(&run_foreach, foreach);
  // 'c' * 10 fails as RETURN 'c' * 10 does, and the loop stops there.
  EXPECT_EQ(rows_error_of(out), "Cannot multiply non-numeric");
  // The order of the rows shows that both sub-plans run for one value before the next value
  // starts. The four rows stay after the failure, matched by four undo entries.
  EXPECT_EQ(t.people(),
            (std::vector<std::string>{"11|one|null", "12|two|null", "21|one|null", "22|two|null"}));
  // The writes are the statement's: its undo list holds them.
  EXPECT_EQ(t.ctx.undo_entries->size(), 4u);

  foreach
    .expression = expr_of("[]");
  // An empty list succeeds and yields no chunks.
  out = t.call(&run_foreach, foreach);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->empty());
  foreach
    .expression = expr_of("xs");
  // The expression must be a list literal; a variable is refused whatever it might hold.
  EXPECT_EQ(rows_error_of(t.call(&run_foreach, foreach)),
            "FOREACH requires a list, got a variable");
}

// Substitution goes into operators, list elements and the object of a property access. Function
// arguments, map values and CASE branches keep the variable.
TEST(Foreach, SubstitutionReachesOnlyPlainExpressions) {
  const Value two = I(2);
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x", "2"},
      {"x + 1", "2 + 1"},
      {"[x, y]", "[2, y]"},
      {"-x", "-2"},
      {"f(x)", "f(x)"},
      {"{a: x}", "{a: x}"},
      {"CASE WHEN x = 1 THEN x END", "CASE WHEN x = 1 THEN x END"},
  };
  for (const auto& c : cases) {
    // Both sides are compared as parsed expressions, so spacing and spelling play no part.
    EXPECT_EQ(substitute_foreach_variable(expr_of(c.text), "x", two), expr_of(c.expected))
        << c.text;
  }
  // The object of the access is checked on its own: it must now be the literal 2, with the access
  // around it intact.
  const parser::Expression access = substitute_foreach_variable(expr_of("x.name"), "x", two);
  ASSERT_NE(access.get_if<parser::expr::PropertyAccess>(), nullptr);
  EXPECT_EQ(*access.get_if<parser::expr::PropertyAccess>()->object, expr_of("2"));
  EXPECT_EQ(substitute_foreach_variable(expr_of("x"), "x", S("s")), expr_of("'s'"));
  EXPECT_EQ(substitute_foreach_variable(expr_of("x"), "x", D(1.5)), expr_of("1.5"));
  // A list value is substituted as NULL, not as a list.
  EXPECT_EQ(substitute_foreach_variable(expr_of("x"), "x", Value::make_list({})), expr_of("NULL"));
  // Seven elements give seven values. Only the literals are read; the variable y and the sum 1 + 1
  // become Null instead of being dropped or evaluated.
  EXPECT_EQ(
      foreach_loop_values(expr_of("[1, 2.5, 'a', true, NULL, y, 1 + 1]").as<parser::expr::List>()),
      (std::vector<Value>{I(1), D(2.5), S("a"), B(true), N(), N(), N()}));
}

// --- MERGE of nodes ----------------------------------------------------------

LogicalOperator merge_op(const Tables& t, parser::PropertyList properties,
                         std::vector<planner::LogicalSet> on_match = {},
                         std::vector<planner::LogicalSet> on_create = {}) {
  return planner::LogicalMerge{.table_name = "P",
                               .table_id = t.person,
                               .properties = std::move(properties),
                               .on_match = std::move(on_match),
                               .on_create = std::move(on_create)};
}

// Row 1 looks for key 1 with name 'u' and finds the node named 'a'. The key therefore decides the
// match even though name is listed first, and the stored name is not overwritten.
TEST(MergeNode, KeysMatchOnceCreatedAndAssignmentsFollow) {
  Tables t;
  t.add(1, "a");
  std::vector<DataChunk> input;
  input.push_back(chunk_of({{"r.id", column_of({I(1), I(2)})},
                            {"m.name", column_of({S("u"), S("v")})},
                            {"a.age", column_of({I(7), I(8)})}}));
  input.push_back(chunk_of({{"r.id", column_of({I(2)})}}));
  auto out = t.run(merge_op(t, props({{"name", "#m.name"}, {"id", "#r.id"}}), {t.set_x("100")},
                            {t.set_x("200")}),
                   std::move(input));
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  ASSERT_EQ(out->size(), 1u);
  // The table's columns, the carried a.age (r.id and m.name end in a table
  // column's name), then "_id"; values after ON CREATE and ON MATCH.
  EXPECT_EQ(out->front().field_names(),
            (std::vector<std::string>{"id", "name", "x", "a.age", "_id"}));
  // The second and third rows both show node 1, since the merge of the first chunk is visible to
  // the second. The last a.age is null because the second chunk has no such field.
  EXPECT_EQ(row_texts(*out),
            (std::vector<std::string>{"1|a|100|7|0", "2|v|100|8|1", "2|v|100|null|1"}));
  // Node 2 was created by the second row and matched by the third: ON
  // CREATE ran on node 2, then ON MATCH on nodes 1 and 2.
  EXPECT_EQ(t.people(), (std::vector<std::string>{"1|a|100", "2|v|100"}));
  // One insert, two ON MATCH updates, one ON CREATE update.
  EXPECT_EQ(t.ctx.wal_records->size(), 4u);
  // There is one entry per output row, so node 1 is listed twice.
  EXPECT_EQ(t.ctx.take_write_set().size(), 3u);
}

TEST(MergeNode, WithoutKeyAndEdgeInputs) {
  Tables t;
  t.add(1, "a");
  t.add(2, "b");
  // Only the first property decides: name 'b' matches row 1 whatever x is.
  auto out = t.run(merge_op(t, props({{"name", "'b'"}, {"x", "5"}})));
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  // x remains null: the 5 in the pattern neither prevented the match nor was written to the
  // matched node.
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"2|b|null|1"}));
  // A node to create without its key.
  EXPECT_EQ(rows_error_of(t.run(merge_op(t, props({{"name", "'c'"}})))),
            "MERGE CREATE requires primary key 'id'");
  // A Null key matches nothing and is refused by the table.
  EXPECT_TRUE(rows_error_of(t.run(merge_op(t, props({{"name", "'z'"}, {"id", "NULL"}}))))
                  .starts_with("MERGE CREATE failed: "))
      << rows_error_of(t.run(merge_op(t, props({{"name", "'z'"}, {"id", "NULL"}}))));
  // Empty chunks write nothing; no chunks merge one node.
  std::vector<DataChunk> empty;
  // The type is stated because an empty cell list offers nothing to infer it from.
  empty.push_back(chunk_of({{"r.id", column_of({}, PhysicalType::Int64)}}));
  out = t.run(merge_op(t, props({{"id", "9"}})), std::move(empty));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->front().num_columns(), 0u);
  // Passes a list of no chunks, unlike the list with one empty chunk above. The node gets offset
  // 2, right after the two added rows, which also confirms that the empty chunk and the refused
  // merges stored nothing.
  out = t.call(&run_update_family, merge_op(t, props({{"id", "9"}})));
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"9|null|null|2"}));
  LogicalOperator missing = merge_op(t, props({{"id", "1"}}));
  missing.get_if<planner::LogicalMerge>()->table_name = "Q";
  EXPECT_EQ(rows_error_of(t.run(missing)), "Table 'Q' not found for MERGE");
}

// --- MERGE of relationships ----------------------------------------------------

LogicalOperator merge_rel_op(const Tables& t, parser::PropertyList properties,
                             std::vector<planner::LogicalSet> on_match = {},
                             std::vector<planner::LogicalSet> on_create = {}) {
  // The variable names fix the fields used by the tests: "a._id" and "b._id" on the input, "e._id"
  // and "e.w" on the output.
  return planner::LogicalMergeRel{.rel_table_name = "R",
                                  .rel_table_id = t.rel,
                                  .edge_var = "e",
                                  .src_node_var = "a",
                                  .dst_node_var = "b",
                                  .properties = std::move(properties),
                                  .on_match = std::move(on_match),
                                  .on_create = std::move(on_create)};
}

// The explicit Int64 type lets a test pass no rows at all, or Nulls among the endpoints.
DataChunk ends(std::vector<Value> src, std::vector<Value> dst) {
  return chunk_of({{"a._id", column_of(std::move(src), PhysicalType::Int64)},
                   {"b._id", column_of(std::move(dst), PhysicalType::Int64)}});
}

TEST(MergeRel, ForwardCandidatesStartCopyAndNulls) {
  Tables t;
  for (int64_t i = 1; i <= 3; ++i) t.add(i, "n");
  t.add_edge(0, 1, 5);
  std::vector<DataChunk> input;
  // 0->1 w 5 matches; 1->0 does not (direction); 1->2 twice makes two
  // edges, as the ON CREATE of the first set its w to 7 before the second
  // chunk looked; a Null source merges nothing.
  input.push_back(ends({I(0), I(1), I(1), N()}, {I(1), I(0), I(2), I(2)}));
  input.push_back(ends({I(1)}, {I(2)}));
  // ON MATCH reads the row that matched (its v); ON CREATE a constant.
  input.front() = with_column(std::move(input.front()), column_of({I(50), I(0), I(0), I(0)}).array,
                              PhysicalType::Int64, "v");
  auto out = t.run(merge_rel_op(t, props({{"w", "5"}}), {t.set_x("v", "R")}, {t.set_x("7", "R")}),
                   std::move(input));
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  // Each row shows its edge's columns after the assignments.
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"0|1|50|0|50", "1|0|0|1|7", "1|2|0|2|7",
                                                       "null|2|0|null|null", "1|2|3|7"}));
  EXPECT_EQ(out->front().field_names(),
            (std::vector<std::string>{"a._id", "b._id", "v", "e._id", "e.w"}));
  EXPECT_EQ(t.edges(), (std::vector<std::string>{"0->1:50", "1->0:7", "1->2:7", "1->2:7"}));
  // The write set holds the merged edges under the relationship table.
  const WriteSet written = t.ctx.take_write_set();
  // Five rows went in, but the one with the Null source has no edge and is left out.
  EXPECT_EQ(written.size(), 4u);
  EXPECT_EQ(written.front(), std::make_pair(t.rel, uint64_t{0}));
}

TEST(MergeRel, Errors) {
  Tables t;
  t.add(1, "a");
  // This self-loop gives the first error case below a candidate edge, and only then is the
  // pattern's property looked up among the columns of R.
  t.add_edge(0, 0, 1);
  std::vector<DataChunk> none;
  none.push_back(ends({}, {}));
  auto out = t.run(merge_rel_op(t, {}), std::move(none));
  ASSERT_TRUE(out.ok());
  // Without rows the input's two columns come back, in contrast to the MERGE of a node, which
  // returns a chunk without columns.
  EXPECT_EQ(out->front().num_columns(), 2u);
  const struct {
    LogicalOperator op;
    DataChunk input;
    std::string text;
  } cases[] = {
      {merge_rel_op(t, props({{"zz", "1"}})), ends({I(0)}, {I(0)}), "Rel column 'zz' not found"},
      {merge_rel_op(t, {}), chunk_of({{"a._id", column_of({I(0)})}, {"c", column_of({I(0)})}}),
       "Bound node 'b' not found in MERGE input. Available fields: [\"a._id\", \"c\"]"},
  };
  for (const auto& c : cases) {
    std::vector<DataChunk> input;
    input.push_back(c.input);
    EXPECT_EQ(rows_error_of(t.run(c.op, std::move(input))), c.text);
  }
  // With no candidate the unknown property is ignored and the edge made.
  std::vector<DataChunk> input;
  input.push_back(ends({I(0)}, {I(0)}));
  input.front() = ends({I(0)}, {I(0)});
  // Adds row 1, which has no edge to row 0, so the merge below finds no candidate to compare "zz"
  // with.
  t.add(2, "b");
  std::vector<DataChunk> fresh;
  fresh.push_back(ends({I(1)}, {I(0)}));
  EXPECT_EQ(rows_error_of(t.run(merge_rel_op(t, props({{"zz", "1"}})), std::move(fresh))),
            "success");
}

// --- INSERT and batch insert -----------------------------------------------------

TEST(Insert, SkipsRefusedRowsBatchIsAllOrNothing) {
  Tables t;
  // The second row repeats key 1. INSERT passes over it and goes on to key 2, so the count is 2
  // and the undo and log lists hold two entries each.
  const std::vector<std::vector<Value>> people = {
      {I(1), S("a"), N()}, {I(1), S("dup"), N()}, {I(2), S("b"), N()}};
  auto out =
      t.run(planner::LogicalInsert{.table_name = "P", .table_id = t.person, .values = people});
  ASSERT_TRUE(out.ok()) << rows_error_of(out);
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(out->front().field_names().empty());
  EXPECT_EQ(t.ctx.undo_entries->size(), 2u);
  EXPECT_EQ(t.ctx.wal_records->size(), 2u);
  // Relationship rows: too short, a Null or a text endpoint never make an
  // edge (none from node 0).
  const std::vector<std::vector<Value>> rels = {
      {I(1), I(0), I(3)}, {I(1)}, {N(), I(1), I(4)}, {S("a"), I(1), I(5)}};
  out = t.run(planner::LogicalInsert{.table_name = "R", .table_id = t.rel, .values = rels});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"1"}));
  EXPECT_EQ(t.edges(), (std::vector<std::string>{"1->0:3"}));
  EXPECT_EQ(rows_error_of(t.run(planner::LogicalInsert{.table_name = "Q", .values = rels})),
            "Table 'Q' not found for INSERT");

  // The batches run in order on the tables left by the INSERTs, so a refused batch that kept some
  // of its rows would upset a later one.
  const struct {
    std::string table;
    std::vector<std::vector<Value>> rows;
    std::string outcome;
  } batches[] = {
      {"Q", {}, "0"},
      {"P", {{I(3), S("c"), N()}, {I(3), S("d"), N()}}, "BatchInsert node error: ..."},
      {"R", {{I(0), I(1)}}, "BatchInsert rel error: ..."},
      {"R", {{I(0), I(1), I(1)}, {N(), I(1), I(1)}}, "BatchInsert rel error: ..."},
      {"Q", {{I(1)}}, "Table 'Q' not found in storage catalog for BatchInsert"},
      {"P", {{I(3), S("c"), N()}, {I(4), S("d"), N()}}, "2"},
      {"R", {{I(0), I(1), I(1)}, {I(1), I(1), I(2)}}, "2"},
  };
  // The branches stand for a prefix of an error, a count, and a complete error text, in that
  // order.
  for (const auto& b : batches) {
    out = t.run(planner::LogicalBatchInsert{.table_name = b.table, .rows = b.rows});
    if (b.outcome.ends_with("...")) {
      EXPECT_TRUE(rows_error_of(out).starts_with(b.outcome.substr(0, b.outcome.size() - 3)))
          << rows_error_of(out);
    } else if (out.ok()) {
      EXPECT_EQ(row_texts(*out), (std::vector<std::string>{b.outcome}));
    } else {
      EXPECT_EQ(rows_error_of(out), b.outcome);
    }
  }
  EXPECT_EQ(t.people(), (std::vector<std::string>{"1|a|null", "2|b|null", "3|c|null", "4|d|null"}));
  // Ids 1 and 2 belong to the successful batch, so the two refused relationship batches left no
  // edges behind.
  EXPECT_EQ(t.edges(), (std::vector<std::string>{"1->0:3", "0->1:1", "1->1:2"}));
}

}  // namespace
}  // namespace ruvo::processor
