/*
 * Checks the printed form of a query plan from three sides: the label of each operator kind, the
 * indentation and connectors of the tree, and the explain operator that hands the text back as a
 * result row. label_cases() supplies the table that the first test walks, while the tree tests
 * build small plans with scan() and box() and compare the full printout. The last test takes its
 * expected value from the printer itself, so it checks that the text arrives whole, and leaves the
 * wording to the tests before it.
 */
#include "processor/explain_printer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "executor_fixture.h"
#include "processor/operator/ddl/explain.h"

namespace ruvo::processor {
namespace {

using namespace planner;
using testing::make_context;

// A leaf scan of a node table with a cardinality.
LogicalOperator scan(std::string table, uint64_t cardinality) {
  LogicalScanNode s;
  s.table_name = std::move(table);
  s.cardinality = cardinality;
  return s;
}

// Wraps an operator for the fields that hold a single child, such as the sides of a join. The
// parameter is taken by value, so a named plan passed in is copied and can still be used
// afterwards, as the last test does with its filter.
OperatorBox box(LogicalOperator op) { return OperatorBox(std::move(op)); }

// The label is only the part of the line before " [cardinality=...]"; the test that uses it
// appends the rest from the operator.
struct LabelCase {
  LogicalOperator op;
  std::string label;
};

// One case per kind (several for kinds whose label depends on a field).
// Kinds without a short label print their whole record.
std::vector<LabelCase> label_cases() {
  // An empty expression is enough wherever a label shows only how many expressions there are, as
  // in "HashJoin(1 keys)".
  const parser::Expression e{};
  // One search record serves both the scan and the extend case, since either label gets the same
  // suffix, "FTS[docs_idx(graph db)]", after its usual text.
  LogicalFtsScan fts;
  fts.index_name = "docs_idx";
  fts.query_string = "graph db";
  fts.table_name = "Doc";
  LogicalScanNode fts_scan;
  fts_scan.table_name = "Doc";
  fts_scan.fts_query = fts;
  LogicalExtend fts_extend;
  fts_extend.rel_table_name = "Cites";
  fts_extend.bound_node_var = "a";
  fts_extend.dst_node_var = "b";
  fts_extend.fts_query = fts;
  // Two items show that the label names only the first column, giving "Set(Person.age)". The table
  // also holds a set without items, where the column prints as "?".
  LogicalSet set;
  set.table_name = "Person";
  set.items = {SetItem{.column_name = "age"}, SetItem{.column_name = "name"}};
  // The counts differ on purpose: with three grouping keys and one aggregate, "Aggregate(1 aggs, 3
  // group_by)" would expose a mix-up of the two.
  LogicalAggregate aggregate;
  aggregate.group_by = {e, e, e};
  aggregate.aggregates = {{"count", {}}};
  LogicalBatchInsert batch;
  batch.table_name = "T";
  batch.rows = {{Value::make_int64(1)}, {Value::make_int64(2)}};

  // The order of the rows is free. Some labels leave fields out: Limit with limit 10 and offset 3
  // prints "Limit(10)", while TopK prints both numbers. Labels that hold a whole record also fix
  // its field names, their order and their defaults, so adding a field to such an operator changes
  // the text expected here.
  return {
      {scan("Person", 0), "ScanNode(Person)"},
      {fts_scan, "ScanNode(Doc) FTS[docs_idx(graph db)]"},
      {LogicalScanRel{.table_name = "Knows"}, "ScanRel(Knows)"},
      {LogicalVectorSimilarityScan{.top_k = 5}, "VectorSimilarityScan(k=5)"},
      {LogicalArtIndexRangeScan{.table_name = "P"}, "ArtIndexRangeScan(P)"},
      {LogicalFilter{}, "Filter"},
      {LogicalProjection{.expressions = {binder::BoundExpression{}, binder::BoundExpression{}}},
       "Projection(2 cols)"},
      {LogicalHashJoin{.join_keys = {e}}, "HashJoin(1 keys)"},
      {LogicalCrossProduct{}, "CrossProduct"},
      {LogicalOrderBy{.sort_keys = {{e, true}, {e, false}}}, "OrderBy(2 keys)"},
      {LogicalLimit{.limit = 10, .offset = 3}, "Limit(10)"},
      {LogicalTopK{.sort_keys = {{e, true}}, .limit = 4, .offset = 2},
       "TopK(limit=4, offset=2, 1 keys)"},
      {aggregate, "Aggregate(1 aggs, 3 group_by)"},
      {LogicalUnion{.all = false}, "Union(DISTINCT)"},
      {LogicalUnion{.all = true}, "Union(ALL)"},
      {LogicalFlatten{}, "Flatten"},
      {LogicalTableFunctionCall{.function_name = "list_tables"}, "TableFunctionCall(list_tables)"},
      {LogicalStandaloneCall{.function_name = "f"},
       "StandaloneCall(LogicalStandaloneCall { function_name: \"f\", args: [], cardinality: 0 })"},
      {LogicalCopyFrom{.table_name = "T"}, "CopyFrom(T)"},
      {batch, "BatchInsert(T, 2 rows)"},
      {LogicalIndexLookup{.table_name = "T"}, "IndexLookup(T)"},
      {LogicalDelete{.table_name = "T"}, "Delete(T)"},
      {set, "Set(Person.age)"},
      {LogicalSet{.table_name = "Person"}, "Set(Person.?)"},
      {LogicalOptionalMatch{}, "OptionalMatch"},
      {LogicalOptionalExtend{.rel_table_name = "Knows", .rel_var = "r"},
       "OptionalExtend(r via Knows)"},
      {LogicalUnwind{.variable = "i"}, "Unwind(i)"},
      {LogicalForeach{.variable = "x"}, "Foreach(x)"},
      {LogicalMerge{.table_name = "T"}, "Merge(T)"},
      {LogicalMergeRel{.rel_table_name = "R"}, "MergeRel(R)"},
      {LogicalSemiJoin{}, "SemiJoin"},
      {LogicalAntiJoin{}, "AntiJoin"},
      {LogicalIntersect{}, "Intersect"},
      {LogicalExplain{}, "Explain"},
      {LogicalRecursiveExtend{.lower_bound = 1, .upper_bound = 3}, "RecursiveExtend(1..3)"},
      {LogicalAccumulate{.accumulate_type = AccumulateType::Regular}, "Accumulate(Regular)"},
      {LogicalAccumulate{.accumulate_type = AccumulateType::Optional}, "Accumulate(Optional)"},
      {LogicalExpressionsScan{.expressions = {"a", "b"}}, "ExpressionsScan(2 vars)"},
      {LogicalCountRelTable{.table_name = "Knows"}, "CountRelTable(Knows)"},
      {LogicalPartitioner{}, "Partitioner(LogicalPartitioner { children: [], cardinality: 0 })"},
      {LogicalPathPropertyProbe{.node_ids_col_idx = 2},
       "PathPropertyProbe(LogicalPathPropertyProbe { children: [], cardinality: 0, "
       "node_ids_col_idx: 2, edge_ids_col_idx: None, properties: [] })"},
      {LogicalCreateNodeTable{.name = "N"}, "CreateNodeTable(N)"},
      {LogicalCreateRelTable{.name = "R"}, "CreateRelTable(R)"},
      {LogicalDropTable{.name = "N"}, "DropTable(N)"},
      {LogicalAlterTable{.table_name = "N"}, "AlterTable(N)"},
      {LogicalCreateIndex{.index_name = "i"}, "CreateIndex(i)"},
      {LogicalDropIndex{.index_name = "i"}, "DropIndex(i)"},
      {LogicalCreateVectorIndex{.index_name = "v"}, "CreateVectorIndex(v)"},
      {LogicalCreateSequence{.name = "s"}, "CreateSequence(s)"},
      {LogicalDropSequence{.name = "s"}, "DropSequence(s)"},
      {LogicalCreateDml{.table_name = "T"}, "CreateDml(T)"},
      {LogicalCreateNode{.table_name = "T"}, "CreateNode(T)"},
      {LogicalCreateRel{.table_name = "R"}, "CreateRel(R)"},
      {LogicalExtend{.rel_table_name = "Knows", .bound_node_var = "a", .dst_node_var = "b"},
       "Extend(a->b via Knows)"},
      {fts_extend, "Extend(a->b via Cites) FTS[docs_idx(graph db)]"},
      {LogicalExportDatabase{.file_path = "/tmp/x"}, "ExportDatabase(/tmp/x)"},
      {LogicalImportDatabase{.file_path = "/tmp/y"}, "ImportDatabase(/tmp/y)"},
      {LogicalCreateFtsIndex{.index_name = "f"}, "CreateFtsIndex(f)"},
      {LogicalFtsScan{.index_name = "docs_idx"}, "FtsScan(docs_idx)"},
      {LogicalEmptyResult{.cardinality = 3}, "EmptyResult(LogicalEmptyResult { cardinality: 3 })"},
      {LogicalMultiplicityReducer{.key_columns = {1}},
       "MultiplicityReducer(LogicalMultiplicityReducer { key_columns: [1], children: [], "
       "cardinality: 0 })"},
      {LogicalSkip{.offset = 5}, "Skip(LogicalSkip { offset: 5, children: [], cardinality: 0 })"},
      {LogicalInsert{.table_name = "T"},
       "Insert(LogicalInsert { table_name: \"T\", table_id: 0, columns: [], values: [], "
       "cardinality: 0 })"},
      {LogicalExtensionClause{.action = parser::ExtensionAction::Load, .extension_name = "json"},
       "ExtensionClause(LogicalExtensionClause { action: Load, extension_name: \"json\", "
       "cardinality: 0 })"},
  };
}

TEST(ExplainPrinter, LabelOfEveryKind) {
  // Kinds are gathered in a set because several of them have more than one row, so the length of
  // the table says nothing about coverage.
  std::set<LogicalOperatorKind> seen;
  for (const LabelCase& c : label_cases()) {
    seen.insert(c.op.kind());
    // The operator's own line at depth 0: label, cardinality (the lines of
    // the empty scans in the boxes of a two-sided kind follow it).
    const std::string text = explain_plan_text(c.op, 0);
    // The cut keeps the newline. If the text had none, npos + 1 would wrap to 0, the left side
    // would be empty and the comparison would fail. The cardinality is asked of the operator
    // rather than written in the table, which lets CountRelTable, whose value is fixed at 1, pass
    // without a special case.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              c.label + " [cardinality=" + std::to_string(c.op.cardinality()) + "]\n")
        << c.op.kind_name();
  }
  // Fails when the number of operator kinds grows and the table has no row for the new one.
  EXPECT_EQ(seen.size(), kNumLogicalOperatorKinds);
}

TEST(ExplainPrinter, WorkedExample) {
  // The build side is set first here, but the printer puts the probe side first: Person with 100
  // rows comes above City with 10.
  LogicalHashJoin join{.join_keys = {parser::Expression{}},
                       .build_side = box(scan("City", 10)),
                       .probe_side = box(scan("Person", 100)),
                       .cardinality = 50};
  LogicalProjection projection{
      .expressions = {binder::BoundExpression{}, binder::BoundExpression{}},
      .children = {join},
      .cardinality = 50};
  // Each level adds two spaces, and the root at depth 0 has no connector. The join at depth 1
  // therefore starts after two spaces and its scans after four.
  EXPECT_EQ(explain_plan_text(projection, 0),
            "Projection(2 cols) [cardinality=50]\n"
            "  └─ HashJoin(1 keys) [cardinality=50]\n"
            "    ├─ ScanNode(Person) [cardinality=100]\n"
            "    └─ ScanNode(City) [cardinality=10]\n");
}

TEST(ExplainPrinter, TreeShapes) {
  // A leaf at depth 0; CountRelTable's cardinality is always 1.
  EXPECT_EQ(explain_plan_text(LogicalCountRelTable{.table_name = "R"}, 0),
            "CountRelTable(R) [cardinality=1]\n");
  // A sub-plan of three operators prints three siblings, the last with the
  // closing connector.
  LogicalFilter filter{.children = {scan("A", 1), scan("B", 2), scan("C", 3)}};
  // The children are siblings in the printout although they form one sequence in the filter's
  // list, so position in the list does not add depth.
  EXPECT_EQ(explain_plan_text(filter, 0),
            "Filter [cardinality=0]\n"
            "  ├─ ScanNode(A) [cardinality=1]\n"
            "  ├─ ScanNode(B) [cardinality=2]\n"
            "  └─ ScanNode(C) [cardinality=3]\n");
  // The first child of two keeps "├─ " while its own last child closes; no
  // vertical guides for the branch that continues.
  LogicalCrossProduct inner{.left = box(scan("A", 1)), .right = box(scan("B", 2))};
  LogicalUnion both{.left = box(inner), .right = box(scan("C", 3)), .all = true};
  // Only the indentation tells whose child a line is: A and B, after four spaces, belong to the
  // cross product, and C, after two, to the union.
  EXPECT_EQ(explain_plan_text(both, 0),
            "Union(ALL) [cardinality=0]\n"
            "  ├─ CrossProduct [cardinality=0]\n"
            "    ├─ ScanNode(A) [cardinality=1]\n"
            "    └─ ScanNode(B) [cardinality=2]\n"
            "  └─ ScanNode(C) [cardinality=3]\n");
  // An Explain inside the plan prints its inner operator as its only child.
  LogicalExplain nested{.inner = box(scan("A", 4))};
  EXPECT_EQ(explain_plan_text(nested, 0),
            "Explain [cardinality=0]\n"
            "  └─ ScanNode(A) [cardinality=4]\n");
  // Started deeper, the root is indented and carries the open connector.
  EXPECT_EQ(explain_plan_text(scan("A", 7), 2), "    ├─ ScanNode(A) [cardinality=7]\n");
}

// Calls run_explain directly instead of going through the plan executor, so the chunk it returns
// is checked just as the operator made it.
TEST(ExplainOperator, AnswersTheTreeOfItsInnerOperatorAsOneRow) {
  // Long enough to pass the inline string limit of value vectors.
  LogicalFilter filter;
  // Each child adds a line of roughly 40 bytes, the connector's multi-byte characters included, so
  // twenty of them come to more than 800.
  for (int i = 0; i < 20; ++i) filter.children.push_back(scan("Table" + std::to_string(i), 1));
  const LogicalOperator op = LogicalExplain{.inner = box(filter)};
  // No function registry is needed, because the inner plan is printed and not run.
  ExecutionContext context = make_context(false);
  OperatorContext operator_context(context);
  const OperatorRun run{op, nullptr, std::nullopt, operator_context};
  std::vector<DataChunk> input;
  input.push_back(unit_chunk());
  auto out = run_explain(run, std::move(input));
  // These checks are ASSERTs because the lines after them read the result, its first chunk and
  // cell (0, 0), which must exist by then.
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  const DataChunk& chunk = out->front();
  ASSERT_EQ(chunk.num_columns(), 1u);
  ASSERT_EQ(chunk.num_rows(), 1u);
  EXPECT_EQ(chunk.column_types()[0], PhysicalType::String);
  // The answer carries no field names, so its single column can be reached only by position.
  EXPECT_TRUE(chunk.field_names().empty());
  // The expected text starts at the filter, not at the Explain around it: the operator leaves its
  // own line out, whereas an Explain nested inside a printed plan gets a line, as in TreeShapes.
  EXPECT_EQ(chunk.get_str(0, 0), explain_plan_text(filter, 0));
  // Guards the premise of the test: should labels become shorter, this fails instead of letting
  // the long-string case go untested.
  EXPECT_GT(explain_plan_text(filter, 0).size(), 255u);
}

}  // namespace
}  // namespace ruvo::processor
