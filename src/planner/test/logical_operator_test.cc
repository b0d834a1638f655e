/*
 * Builds plan operators by hand and checks how they print, copy, hand out their children and
 * report their cardinality. A table holds one operator per kind next to its exact one-line text,
 * and its position in the table must equal the number of the kind, so the order of entries is part
 * of the test. Small builders feed the table and the other tests; a Limit serves as the nested
 * operator, told apart by its number. The remaining tests check that a copy shares nothing with
 * its source, which fields count as children, and how the multi-line form breaks lines.
 */
#include "planner/logical_operator.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "planner/pretty_form.h"

namespace ruvo::planner {
namespace {

using parser::Expression;

// The name ends up quoted in the printed form: var("x") prints as Variable("x").
Expression var(const char* name) { return parser::expr::Variable{name}; }
// A property access holds its base expression in a box, so the variable is built and boxed first.
// prop("a", "id") prints as PropertyAccess(Variable("a"), "id").
Expression prop(const char* v, const char* key) {
  return parser::expr::PropertyAccess{parser::make_box(var(v)), key};
}
// A parser literal, not a stored Value: integer(1) prints as Constant(Integer(1)), while
// Value::make_int64(1) prints as Int64(1).
Expression integer(int64_t i) { return Expression::constant(parser::Literal::integer(i)); }

// The operator is moved in with push_back because a braced list would copy it: the elements of an
// initializer list are const.
Plan plan_of(LogicalOperator op) {
  Plan p;
  p.push_back(std::move(op));
  return p;
}

// Fields such as build_side and left hold a single nested operator through an OperatorBox. Each
// call makes a box of its own, so two sides of a join never share an operator.
OperatorBox boxed(LogicalOperator op) { return OperatorBox(std::move(op)); }

// The smallest useful nested operator: only n varies, so limit(1) and limit(2) show which side of
// a binary operator was printed or visited. The offset and children keep their defaults and print
// as 0 and [].
LogicalOperator limit(uint64_t n) { return LogicalLimit{.limit = n}; }

// Only the column name varies. The index 2 and the value 5 are fixed and not looked up, so
// set_of("name") prints column_idx: 2 just as set_of("age") does.
LogicalSet set_of(const char* column) {
  return LogicalSet{.table_name = "Person",
                    .table_id = 1,
                    .is_node = true,
                    .items = {SetItem{column, 2, integer(5)}}};
}

// The cases are filled by position, so the operator must stay before its text.
struct KindCase {
  LogicalOperator op;
  std::string expected;  // the one-line printed form
};

// One operator of every kind, in declared order, with the fields that
// show how each field type prints.
std::vector<KindCase> kind_cases() {
  // Used twice below: inside the ScanNode and as an operator of its own. The quotes in the query
  // text make the printer escape them, which the raw literals show as \"b\".
  const LogicalFtsScan fts{"idx", "a \"b\"", "Doc", "body", 0};
  std::vector<KindCase> cases;
  // Optional fields that are set print as Some(...), and the column list that is left out prints
  // as []. The full-text query is a plain record here, so it prints as LogicalFtsScan { ... }
  // without the FtsScan( ) around it that an operator gets.
  cases.push_back(
      {LogicalScanNode{.table_name = "Person",
                       .table_id = 3,
                       .alias = "a",
                       .fts_query = fts,
                       .predicate = Expression::binary(parser::BinaryOperator::Equal,
                                                       prop("a", "id"), integer(1))},
       R"(ScanNode(LogicalScanNode { table_name: "Person", table_id: 3, alias: Some("a"), columns: [], cardinality: 0, fts_query: Some(LogicalFtsScan { index_name: "idx", query_string: "a \"b\"", table_name: "Doc", column_name: "body", cardinality: 0, hit_limit: None, ranked: true }), predicate: Some(BinaryOp(Equal, PropertyAccess(Variable("a"), "id"), Constant(Integer(1)))) }))"});
  // The cardinality of 7 shows that the stored number is printed and not a fixed 0. The direction
  // prints as the name of its enumerator.
  cases.push_back(
      {LogicalScanRel{.table_name = "KNOWS",
                      .table_id = 4,
                      .direction = parser::Direction::RightToLeft,
                      .cardinality = 7},
       R"(ScanRel(LogicalScanRel { table_name: "KNOWS", table_id: 4, direction: RightToLeft, cardinality: 7 }))"});
  // These numbers pin the format of doubles: 2.0 keeps its fraction, and exponents have neither a
  // plus sign nor a padding zero. Default stream output would give 2, 1e+16 and 2.5e-07 instead,
  // so it can't be used for this form.
  cases.push_back(
      {LogicalVectorSimilarityScan{.table_name = "Doc",
                                   .column_name = "emb",
                                   .query_vector = {0.1, 2.0, 1e16, 2.5e-7},
                                   .top_k = 5,
                                   .cardinality = 5},
       R"(VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [0.1, 2.0, 1e16, 2.5e-7], top_k: 5, alias: None, cardinality: 5 }))"});
  // A range with only a lower end: the missing upper bound prints as None, and its inclusive flag
  // is still printed as false. The negative bound keeps its sign inside Int64(-5).
  cases.push_back(
      {LogicalArtIndexRangeScan{.table_name = "Person",
                                .table_id = 1,
                                .alias = "p",
                                .lower_bound = Value::make_int64(-5),
                                .lower_inclusive = true},
       R"(ArtIndexRangeScan(LogicalArtIndexRangeScan { table_name: "Person", table_id: 1, alias: Some("p"), lower_bound: Some(Int64(-5)), upper_bound: None, lower_inclusive: true, upper_inclusive: false, cardinality: 0, keys: None }))"});
  // A child in a list prints in full on the same line, with its kind around its record.
  cases.push_back(
      {LogicalFilter{.expression = var("x"), .children = plan_of(limit(1))},
       R"(Filter(LogicalFilter { expression: Variable("x"), children: [Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 })], cardinality: 0 }))"});
  // The bound expression is filled by position: expression, type, constant flag, alias. The alias
  // is optional and so prints as Some("n").
  cases.push_back(
      {LogicalProjection{.expressions = {binder::BoundExpression{prop("a", "name"),
                                                                 LogicalType::String, false, "n"}}},
       R"(Projection(LogicalProjection { expressions: [BoundExpression { expression: PropertyAccess(Variable("a"), "name"), resolved_type: String, is_constant: false, alias: Some("n") }], children: [], cardinality: 0 }))"});
  // A box leaves no trace in the text; the operator inside prints directly. The build side is
  // printed first, which is the opposite of the order in which children() visits the two sides.
  cases.push_back(
      {LogicalHashJoin{
           .join_keys = {var("k")}, .build_side = boxed(limit(1)), .probe_side = boxed(limit(2))},
       R"(HashJoin(LogicalHashJoin { join_keys: [Variable("k")], build_side: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), probe_side: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), cardinality: 0, push_down_eligible: false }))"});
  cases.push_back(
      {LogicalCrossProduct{.left = boxed(limit(1)), .right = boxed(limit(2))},
       R"(CrossProduct(LogicalCrossProduct { left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), cardinality: 0 }))"});
  // A sort key prints as a pair of expression and flag. One key has true and the other false, so a
  // flag that was dropped or fixed would show.
  cases.push_back(
      {LogicalOrderBy{.sort_keys = {{var("a"), true}, {var("b"), false}}},
       R"(OrderBy(LogicalOrderBy { sort_keys: [(Variable("a"), true), (Variable("b"), false)], children: [], cardinality: 0 }))"});
  // The largest limit, 2^64 - 1, must print as 18446744073709551615. Passing it through a signed
  // 64-bit integer would print -1.
  cases.push_back(
      {LogicalLimit{.limit = std::numeric_limits<uint64_t>::max(), .offset = 5},
       R"(Limit(LogicalLimit { limit: 18446744073709551615, offset: 5, children: [], cardinality: 0 }))"});
  cases.push_back(
      {LogicalTopK{.sort_keys = {{var("a"), true}}, .limit = 3, .offset = 1},
       R"(TopK(LogicalTopK { sort_keys: [(Variable("a"), true)], limit: 3, offset: 1, children: [], cardinality: 0 }))"});
  // An aggregate is a pair of function name and argument list, so the arguments keep their own
  // brackets even when there is just one.
  cases.push_back(
      {LogicalAggregate{.group_by = {var("a")}, .aggregates = {{"count", {var("b")}}}},
       R"(Aggregate(LogicalAggregate { group_by: [Variable("a")], aggregates: [("count", [Variable("b")])], children: [], cardinality: 0 }))"});
  cases.push_back(
      {LogicalUnion{.left = boxed(limit(1)), .right = boxed(limit(2)), .all = true},
       R"(Union(LogicalUnion { left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), all: true, cardinality: 0 }))"});
  cases.push_back({LogicalFlatten{.group_pos = 2},
                   R"(Flatten(LogicalFlatten { group_pos: 2, children: [], cardinality: 0 }))"});
  // An empty argument list prints as [], and the field is not left out.
  cases.push_back(
      {LogicalTableFunctionCall{.function_name = "show_tables", .args = {}},
       R"(TableFunctionCall(LogicalTableFunctionCall { function_name: "show_tables", args: [], cardinality: 0 }))"});
  cases.push_back(
      {LogicalStandaloneCall{.function_name = "Proc", .args = {integer(1)}, .cardinality = 1},
       R"(StandaloneCall(LogicalStandaloneCall { function_name: "Proc", args: [Constant(Integer(1))], cardinality: 1 }))"});
  // The options are given with header first, but delim is expected first: the map prints in key
  // order, whatever the order of insertion, which keeps the text stable.
  cases.push_back(
      {LogicalCopyFrom{.table_name = "Person",
                       .table_id = 1,
                       .file_path = "p.csv",
                       .options = {{"header", "true"}, {"delim", "|"}}},
       R"(CopyFrom(LogicalCopyFrom { table_name: "Person", table_id: 1, file_path: "p.csv", options: {"delim": "|", "header": "true"}, cardinality: 0 }))"});
  // Rows are lists within a list. Stored values print with their type, as Int64(1) and
  // String("a"), without the Constant( ) that surrounds a literal in an expression.
  cases.push_back(
      {LogicalBatchInsert{.table_name = "Person",
                          .table_id = 1,
                          .rows = {{Value::make_int64(1), Value::make_string("a")}}},
       R"(BatchInsert(LogicalBatchInsert { table_name: "Person", table_id: 1, rows: [[Int64(1), String("a")]], cardinality: 0 }))"});
  cases.push_back(
      {LogicalIndexLookup{.table_name = "Person", .table_id = 1, .key_value = Value::make_int64(9)},
       R"(IndexLookup(LogicalIndexLookup { table_name: "Person", table_id: 1, key_value: Int64(9), cardinality: 0 }))"});
  // The key column is a plain string and not an optional, so when it is not set it prints as ""
  // and not as None.
  cases.push_back(
      {LogicalDelete{.table_name = "Person", .table_id = 1, .is_node = true, .detach = true},
       R"(Delete(LogicalDelete { table_name: "Person", table_id: 1, primary_key_column: "", is_node: true, detach: true, cardinality: 0 }))"});
  cases.push_back(
      {set_of("age"),
       R"(Set(LogicalSet { table_name: "Person", table_id: 1, is_node: true, items: [SetItem { column_name: "age", column_idx: 2, value: Constant(Integer(5)) }], emit_count: false, cardinality: 0 }))"});
  // The condition prints after the cardinality: the text follows the order of the record's field
  // list, so moving a field there changes the expected line.
  cases.push_back(
      {LogicalOptionalMatch{.left = boxed(limit(1)), .right = boxed(limit(2))},
       R"(OptionalMatch(LogicalOptionalMatch { left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), join_keys: [], cardinality: 0, condition: None }))"});
  // Here the children come first in the text, unlike in Filter or Projection. The direction is not
  // set and shows its default, LeftToRight.
  cases.push_back(
      {LogicalOptionalExtend{
           .rel_table_name = "KNOWS", .rel_table_id = 4, .rel_var = "r", .src_node_var = "a"},
       R"(OptionalExtend(LogicalOptionalExtend { children: [], rel_table_name: "KNOWS", rel_table_id: 4, rel_var: "r", src_node_var: "a", dst_node_var: "", direction: LeftToRight, cardinality: 0, dst_table_name: "", dst_table_id: 0, condition: None }))"});
  cases.push_back(
      {LogicalUnwind{.expression = var("l"), .variable = "x"},
       R"(Unwind(LogicalUnwind { expression: Variable("l"), variable: "x", cardinality: 0 }))"});
  // The second sub-plan is empty on purpose: it must keep its place and print as [] after the
  // first one.
  cases.push_back(
      {LogicalForeach{
           .variable = "x", .expression = var("l"), .sub_plans = {plan_of(limit(1)), {}}},
       R"(Foreach(LogicalForeach { variable: "x", expression: Variable("l"), sub_plans: [[Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 })], []], cardinality: 0 }))"});
  // The Set lists hold LogicalSet records and not operators, so they print without Set( ) around
  // them. Two entries show the separator between records, and the untouched on_match prints as [].
  cases.push_back(
      {LogicalMerge{.table_name = "Person",
                    .table_id = 1,
                    .properties = {{"id", integer(1)}},
                    .on_create = {set_of("age"), set_of("name")}},
       R"(Merge(LogicalMerge { table_name: "Person", table_id: 1, properties: [("id", Constant(Integer(1)))], on_match: [], on_create: [LogicalSet { table_name: "Person", table_id: 1, is_node: true, items: [SetItem { column_name: "age", column_idx: 2, value: Constant(Integer(5)) }], emit_count: false, cardinality: 0 }, LogicalSet { table_name: "Person", table_id: 1, is_node: true, items: [SetItem { column_name: "name", column_idx: 2, value: Constant(Integer(5)) }], emit_count: false, cardinality: 0 }], cardinality: 0 }))"});
  // The counterpart of the Merge above: on_match is filled and on_create is empty, so mixing up
  // the two lists would be seen in one case or the other.
  cases.push_back(
      {LogicalMergeRel{.rel_table_name = "KNOWS",
                       .rel_table_id = 4,
                       .src_node_var = "a",
                       .dst_node_var = "b",
                       .on_match = {set_of("since")}},
       R"(MergeRel(LogicalMergeRel { rel_table_name: "KNOWS", rel_table_id: 4, edge_var: "", src_node_var: "a", dst_node_var: "b", properties: [], on_match: [LogicalSet { table_name: "Person", table_id: 1, is_node: true, items: [SetItem { column_name: "since", column_idx: 2, value: Constant(Integer(5)) }], emit_count: false, cardinality: 0 }], on_create: [], cardinality: 0 }))"});
  cases.push_back(
      {LogicalSemiJoin{.join_keys = {var("k")}, .left = boxed(limit(1)), .right = boxed(limit(2))},
       R"(SemiJoin(LogicalSemiJoin { join_keys: [Variable("k")], left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), cardinality: 0 }))"});
  // Without join keys the field still prints, as [].
  cases.push_back(
      {LogicalAntiJoin{.join_keys = {}, .left = boxed(limit(1)), .right = boxed(limit(2))},
       R"(AntiJoin(LogicalAntiJoin { join_keys: [], left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), cardinality: 0 }))"});
  // Both build keys are the same variable; the list keeps the duplicate and does not merge it.
  cases.push_back(
      {LogicalIntersect{.num_build_sides = 2,
                        .build_key_exprs = {var("c"), var("c")},
                        .left = boxed(limit(1)),
                        .right = boxed(limit(2))},
       R"(Intersect(LogicalIntersect { num_build_sides: 2, build_key_exprs: [Variable("c"), Variable("c")], left: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), right: Limit(LogicalLimit { limit: 2, offset: 0, children: [], cardinality: 0 }), cardinality: 0 }))"});
  cases.push_back(
      {LogicalExplain{.inner = boxed(limit(1)),
                      .explain_type = parser::ExplainType::Profile,
                      .cardinality = 1},
       R"(Explain(LogicalExplain { inner: Limit(LogicalLimit { limit: 1, offset: 0, children: [], cardinality: 0 }), explain_type: Profile, cardinality: 1 }))"});
  // The edge variable is optional and prints as Some("e"), while source and target are plain
  // strings. The direction is an ExtendDirection, printed as Bwd, and not the parser's Direction
  // used by ScanRel and Extend.
  cases.push_back(
      {LogicalRecursiveExtend{.source_var = "a",
                              .source_table_id = 1,
                              .edge_var = "e",
                              .target_var = "b",
                              .rel_table_ids = {4},
                              .rel_labels = {"KNOWS"},
                              .lower_bound = 2,
                              .upper_bound = 5,
                              .direction = ExtendDirection::Bwd,
                              .semantic = PathSemantic::Trail},
       R"(RecursiveExtend(LogicalRecursiveExtend { source_var: "a", source_table_id: 1, edge_var: Some("e"), target_var: "b", rel_table_ids: [4], rel_labels: ["KNOWS"], lower_bound: 2, upper_bound: 5, direction: Bwd, semantic: Trail, weight_property: None, cost_output_name: None, to_source: false, cardinality: 0 }))"});
  // The mark is an optional expression, so its text is nested twice: Some( ) around Variable("m").
  cases.push_back(
      {LogicalAccumulate{
           .accumulate_type = AccumulateType::Optional, .flat_exprs = {var("a")}, .mark = var("m")},
       R"(Accumulate(LogicalAccumulate { accumulate_type: Optional, flat_exprs: [Variable("a")], mark: Some(Variable("m")), children: [], cardinality: 0 }))"});
  // Index 0 is a value that was set: it must print as Some(0) and not be taken for a missing one.
  cases.push_back(
      {LogicalExpressionsScan{.expressions = {"a"}, .outer_accumulate_idx = 0},
       R"(ExpressionsScan(LogicalExpressionsScan { expressions: ["a"], outer_accumulate_idx: Some(0), cardinality: 0 }))"});
  // This record has no cardinality field, which is why its text ends after the table id. The
  // cardinality test below checks what it reports instead.
  cases.push_back({LogicalCountRelTable{.table_name = "KNOWS", .table_id = 4},
                   R"(CountRelTable(LogicalCountRelTable { table_name: "KNOWS", table_id: 4 }))"});
  // Built from defaults alone, it shows that a record with nothing set still prints its fields.
  cases.push_back({LogicalPartitioner{},
                   R"(Partitioner(LogicalPartitioner { children: [], cardinality: 0 }))"});
  // Only the edge column is optional, so the node column prints as a bare 1 and the edge column as
  // Some(2). Each property entry is a triple of name, flag and list of names.
  cases.push_back(
      {LogicalPathPropertyProbe{.cardinality = 3,
                                .node_ids_col_idx = 1,
                                .edge_ids_col_idx = 2,
                                .properties = {{"Person", true, {"name", "age"}}}},
       R"(PathPropertyProbe(LogicalPathPropertyProbe { children: [], cardinality: 3, node_ids_col_idx: 1, edge_ids_col_idx: Some(2), properties: [("Person", true, ["name", "age"])] }))"});
  // The default value is raw bytes and prints as numbers. The byte 255 is there because printing
  // it as a character, or as a signed byte, would not give 255.
  cases.push_back(
      {LogicalCreateNodeTable{
           .name = "T",
           .columns = {CatalogColumn{"id", LogicalType::Int64, true, CompressionType::Uncompressed,
                                     std::vector<uint8_t>{1, 255}}},
           .primary_key = "id",
           .cardinality = 1},
       R"(CreateNodeTable(LogicalCreateNodeTable { name: "T", columns: [CatalogColumn { name: "id", logical_type: Int64, is_primary_key: true, compression: Uncompressed, default_value: Some([1, 255]) }], primary_key: "id", if_not_exists: false, cardinality: 1 }))"});
  // Only the name and type are passed to make_catalog_column; the expected text shows the rest: no
  // primary key, Uncompressed, no default value.
  cases.push_back(
      {LogicalCreateRelTable{.name = "R",
                             .from = "A",
                             .to = "B",
                             .columns = {make_catalog_column("w", LogicalType::Double)},
                             .if_not_exists = true,
                             .cardinality = 1},
       R"(CreateRelTable(LogicalCreateRelTable { name: "R", from: "A", to: "B", columns: [CatalogColumn { name: "w", logical_type: Double, is_primary_key: false, compression: Uncompressed, default_value: None }], if_not_exists: true, cardinality: 1 }))"});
  cases.push_back({LogicalDropTable{.name = "T", .cardinality = 1},
                   R"(DropTable(LogicalDropTable { name: "T", cardinality: 1 }))"});
  // The action prints as the record of the alternative it holds, here RenameTable { ... }, with no
  // wrapper to mark the choice.
  cases.push_back(
      {LogicalAlterTable{
           .table_name = "T", .action = parser::alter::RenameTable{"x"}, .cardinality = 1},
       R"(AlterTable(LogicalAlterTable { table_name: "T", action: RenameTable { new_name: "x" }, cardinality: 1 }))"});
  cases.push_back(
      {LogicalCreateIndex{.index_type = IndexType::Art,
                          .index_name = "i",
                          .table_name = "T",
                          .column_name = "c",
                          .cardinality = 1},
       R"(CreateIndex(LogicalCreateIndex { index_type: Art, index_name: "i", table_name: "T", column_name: "c", cardinality: 1 }))"});
  cases.push_back(
      {LogicalDropIndex{.index_name = "i", .table_name = "T", .cardinality = 1},
       R"(DropIndex(LogicalDropIndex { index_name: "i", table_name: "T", cardinality: 1 }))"});
  cases.push_back(
      {LogicalCreateVectorIndex{.index_name = "v",
                                .table_name = "Doc",
                                .column_name = "emb",
                                .metric = "cosine",
                                .dimensions = 3,
                                .cardinality = 1},
       R"(CreateVectorIndex(LogicalCreateVectorIndex { index_name: "v", table_name: "Doc", column_name: "emb", metric: "cosine", dimensions: 3, cardinality: 1 }))"});
  // A sequence that counts down, so that the signs of the start, the step and the minimum are all
  // printed. The maximum of 0 is a real bound here.
  cases.push_back(
      {LogicalCreateSequence{.name = "s",
                             .start_with = -1,
                             .increment = -2,
                             .min_value = -10,
                             .max_value = 0,
                             .cycle = true,
                             .cardinality = 1},
       R"(CreateSequence(LogicalCreateSequence { name: "s", if_not_exists: false, or_replace: false, start_with: -1, increment: -2, min_value: -10, max_value: 0, cycle: true, cardinality: 1 }))"});
  cases.push_back(
      {LogicalDropSequence{.name = "s", .if_exists = true, .cardinality = 1},
       R"(DropSequence(LogicalDropSequence { name: "s", if_exists: true, cardinality: 1 }))"});
  // A string literal in a property prints as Constant(String("Al")): the literal's type inside the
  // constant, and the text in quotes.
  cases.push_back(
      {LogicalCreateDml{
           .table_name = "Person",
           .table_id = 1,
           .properties = {{"name", Expression::constant(parser::Literal::string("Al"))}},
           .cardinality = 1},
       R"(CreateDml(LogicalCreateDml { table_name: "Person", table_id: 1, properties: [("name", Constant(String("Al")))], cardinality: 1 }))"});
  cases.push_back(
      {LogicalCreateNode{.table_name = "Person", .table_id = 1, .out_var_name = "n"},
       R"(CreateNode(LogicalCreateNode { table_name: "Person", table_id: 1, out_var_name: "n", properties: [], cardinality: 0 }))"});
  cases.push_back(
      {LogicalCreateRel{
           .table_name = "KNOWS", .table_id = 4, .src_node_name = "a", .dst_node_name = "b"},
       R"(CreateRel(LogicalCreateRel { table_name: "KNOWS", table_id: 4, src_node_name: "a", dst_node_name: "b", out_var_name: "", properties: [], cardinality: 0 }))"});
  // Extend has a field after its cardinality, names_without_rows, which is printed last. The
  // relationship variable is a plain string and prints as "" when there is none.
  cases.push_back(
      {LogicalExtend{.rel_table_name = "KNOWS",
                     .rel_table_id = 4,
                     .bound_node_var = "a",
                     .direction = parser::Direction::Both,
                     .dst_node_var = "b",
                     .dst_table_name = "Person",
                     .dst_table_id = 1},
       R"(Extend(LogicalExtend { rel_table_name: "KNOWS", rel_table_id: 4, rel_var: "", bound_node_var: "a", direction: Both, dst_node_var: "b", dst_table_name: "Person", dst_table_id: 1, fts_query: None, cardinality: 0, names_without_rows: false }))"});
  // An empty map prints as {}, where an empty list prints as [].
  cases.push_back(
      {LogicalExportDatabase{
           .file_path = "/d", .file_type = "csv", .options = {}, .cardinality = 1},
       R"(ExportDatabase(LogicalExportDatabase { file_path: "/d", file_type: "csv", schema_only: false, options: {}, cardinality: 1 }))"});
  // The query holds a real tab and a real line break. The raw literal expects them as \t and \n,
  // because an unescaped line break would split the one-line form.
  cases.push_back(
      {LogicalImportDatabase{.file_path = "/d", .query = "CREATE\tX;\n", .cardinality = 1},
       R"(ImportDatabase(LogicalImportDatabase { file_path: "/d", query: "CREATE\tX;\n", index_query: "", cardinality: 1 }))"});
  cases.push_back(
      {LogicalCreateFtsIndex{
           .index_name = "f", .table_name = "Doc", .column_name = "body", .cardinality = 1},
       R"(CreateFtsIndex(LogicalCreateFtsIndex { index_name: "f", table_name: "Doc", column_name: "body", tokenizer: None, if_not_exists: false, cardinality: 1 }))"});
  // The same record as inside the ScanNode, now an operator: the record text is identical and only
  // gains FtsScan( ) around it.
  cases.push_back(
      {fts,
       R"(FtsScan(LogicalFtsScan { index_name: "idx", query_string: "a \"b\"", table_name: "Doc", column_name: "body", cardinality: 0, hit_limit: None, ranked: true }))"});
  cases.push_back({LogicalEmptyResult{}, R"(EmptyResult(LogicalEmptyResult { cardinality: 0 }))"});
  cases.push_back(
      {LogicalMultiplicityReducer{.key_columns = {0, 2}},
       R"(MultiplicityReducer(LogicalMultiplicityReducer { key_columns: [0, 2], children: [], cardinality: 0 }))"});
  cases.push_back({LogicalSkip{.offset = 4},
                   R"(Skip(LogicalSkip { offset: 4, children: [], cardinality: 0 }))"});
  // A null value prints as the bare word Null, with no type or parentheses.
  cases.push_back(
      {LogicalInsert{
           .table_name = "T", .table_id = 2, .columns = {"a"}, .values = {{Value::null()}}},
       R"(Insert(LogicalInsert { table_name: "T", table_id: 2, columns: ["a"], values: [[Null]], cardinality: 0 }))"});
  cases.push_back(
      {LogicalExtensionClause{.action = parser::ExtensionAction::Load, .extension_name = "json"},
       R"(ExtensionClause(LogicalExtensionClause { action: Load, extension_name: "json", cardinality: 0 }))"});
  // The caller checks the number of cases against the number of kinds, so a new kind needs an
  // entry at the position of its enumerator, not simply at the end.
  return cases;
}

// Walks the table once and checks for each operator its number, its text, its names and a copy.
// The index i is at once the position in the table and the expected kind.
TEST(LogicalOperatorTest, EveryKindIsBuiltCopiedAndPrintedInDeclaredOrder) {
  const std::vector<KindCase> cases = kind_cases();
  // An assertion that ends the test: with a case missing or too many, the positions below would no
  // longer match the kinds and nearly every later check would fail for the same reason.
  ASSERT_EQ(cases.size(), kNumLogicalOperatorKinds);
  for (size_t i = 0; i < cases.size(); ++i) {
    const LogicalOperator& op = cases[i].op;
    // The expected text goes into the message, since the two numbers alone would not tell which
    // case is out of place.
    EXPECT_EQ(static_cast<size_t>(op.kind()), i) << cases[i].expected;
    EXPECT_EQ(op.to_debug_string(), cases[i].expected);
    // Ties the two name functions to the literal: a Limit must start with "Limit(LogicalLimit { ".
    // The text is compared with the table and not with the operator's own print.
    EXPECT_TRUE(cases[i].expected.starts_with(std::string(op.kind_name()) + "(" +
                                              record_name(op.kind()) + " { "));
    // The copy is compared by value and also by both printed forms, so a field that equality left
    // out would still show in the text.
    const LogicalOperator copy = op;
    EXPECT_EQ(copy, op);
    EXPECT_EQ(copy.to_debug_string(), cases[i].expected);
    EXPECT_EQ(copy.to_pretty_string(), op.to_pretty_string());
  }
}

// Changes a limit nested in the copy from 1 to 9. The source must still read 1, which fails if
// copying a box only copies a pointer.
TEST(LogicalOperatorTest, CopyIsDeep) {
  LogicalOperator join =
      LogicalHashJoin{.build_side = OperatorBox(limit(1)), .probe_side = OperatorBox(limit(2))};
  LogicalOperator copy = join;
  copy.as<LogicalHashJoin>().build_side->as<LogicalLimit>().limit = 9;
  EXPECT_EQ(join.as<LogicalHashJoin>().build_side->as<LogicalLimit>().limit, 1u);
  // Both are hash joins and differ only inside a box, so this also requires equality to compare
  // the nested operators and not the kinds alone.
  EXPECT_NE(copy, join);
}

// The kinds of the nested operators, in children order.
std::string child_kinds(const LogicalOperator& op) {
  // Gathers the full one-line text of each child, not just its kind, with a space between two
  // children. An operator without children gives the empty string. The full text is needed to tell
  // limit(1) from limit(2), which are of the same kind.
  std::string out;
  for (const LogicalOperator* c : op.children()) {
    out += (out.empty() ? "" : " ") + c->to_debug_string();
  }
  return out;
}

TEST(LogicalOperatorTest, ChildrenAndCardinality) {
  // The expected strings are put together from these two texts, so this test checks the order of
  // children and does not depend on how a Limit prints.
  const std::string l1 = limit(1).to_debug_string();
  const std::string l2 = limit(2).to_debug_string();
  // The second member is what child_kinds must return: l2 + " " + l1 for the hash join, "" for an
  // operator with no children.
  struct Case {
    LogicalOperator op;
    std::string children;
  };
  const std::vector<Case> cases = {
      // HashJoin: the probe side (second field) comes first.
      {LogicalHashJoin{.build_side = boxed(limit(1)), .probe_side = boxed(limit(2))},
       l2 + " " + l1},
      {LogicalUnion{.left = boxed(limit(1)), .right = boxed(limit(2))}, l1 + " " + l2},
      {LogicalCrossProduct{.left = boxed(limit(1)), .right = boxed(limit(2))}, l1 + " " + l2},
      {LogicalExplain{.inner = boxed(limit(1))}, l1},
      {LogicalFilter{.expression = var("x"), .children = {limit(1), limit(2)}}, l1 + " " + l2},
      {LogicalPathPropertyProbe{.children = plan_of(limit(2))}, l2},
      // Not children: sub-plans of Foreach, Set lists of Merge, a scan's
      // full-text query; leaves have none.
      {LogicalForeach{.sub_plans = {plan_of(limit(1))}}, ""},
      {LogicalMerge{.on_match = {set_of("a")}}, ""},
      {LogicalScanNode{.fts_query = LogicalFtsScan{}}, ""},
      {LogicalCountRelTable{}, ""},
      {LogicalEmptyResult{}, ""},
  };
  for (const Case& c : cases) {
    // The operator's own text goes into the message, since a list of children does not tell which
    // case failed.
    EXPECT_EQ(child_kinds(c.op), c.children) << c.op.to_debug_string();
  }

  // A count over a relationship table reports a cardinality of 1 and ignores what it is given:
  // after setting 50 it still reads 1. Code that assigns estimates to a whole plan can thus call
  // the setter on it without a check of its own.
  LogicalOperator count = LogicalCountRelTable{.table_name = "KNOWS"};
  count.set_cardinality(50);
  EXPECT_EQ(count.cardinality(), 1u);
  // The ordinary case, for contrast: a scan reports the 7 it was built with, then the 12 it was
  // given.
  LogicalOperator scan = LogicalScanNode{.cardinality = 7};
  EXPECT_EQ(scan.cardinality(), 7u);
  scan.set_cardinality(12);
  EXPECT_EQ(scan.cardinality(), 12u);

  // On an operator that is not const, children() gives pointers to the nested operators
  // themselves. A cardinality set through them must be visible in the join; pointers to copies
  // would leave it at 0.
  LogicalOperator join =
      LogicalHashJoin{.build_side = boxed(limit(1)), .probe_side = boxed(limit(2))};
  for (LogicalOperator* child : join.children()) child->set_cardinality(3);
  EXPECT_EQ(join.as<LogicalHashJoin>().build_side->cardinality(), 3u);
}

// The multi-line form puts each field on a line of its own, indents by four spaces per level and
// ends each entry with a comma, the last one included. The outermost closing parenthesis has none.
TEST(LogicalOperatorTest, MultiLineForm) {
  // The empty child list stays on its line as [] and is not opened over two lines.
  EXPECT_EQ(limit(10).to_pretty_string(),
            "Limit(\n"
            "    LogicalLimit {\n"
            "        limit: 10,\n"
            "        offset: 0,\n"
            "        children: [],\n"
            "        cardinality: 0,\n"
            "    },\n"
            ")");
  // The table name contains a comma, quotes and braces, the very characters that shape the layout.
  // Inside a quoted string they must not break the line or change the indent, and the escaped
  // quotes must not end the string early.
  const LogicalOperator scan = LogicalScanNode{
      .table_name = "a, \"b\" {c}", .alias = "x", .columns = {"p", "q"}, .predicate = var("x")};
  // Some( ) and Variable( ) open a level just as records and lists do, so the predicate is two
  // levels deeper than its field. None stays on the line.
  EXPECT_EQ(scan.to_pretty_string(),
            "ScanNode(\n"
            "    LogicalScanNode {\n"
            "        table_name: \"a, \\\"b\\\" {c}\",\n"
            "        table_id: 0,\n"
            "        alias: Some(\n"
            "            \"x\",\n"
            "        ),\n"
            "        columns: [\n"
            "            \"p\",\n"
            "            \"q\",\n"
            "        ],\n"
            "        cardinality: 0,\n"
            "        fts_query: None,\n"
            "        predicate: Some(\n"
            "            Variable(\n"
            "                \"x\",\n"
            "            ),\n"
            "        ),\n"
            "    },\n"
            ")");
  // A map entry takes one line with key and value together, where a list element would stand
  // alone.
  const LogicalOperator copy =
      LogicalCopyFrom{.table_name = "T", .options = {{"k", "v"}}, .cardinality = 0};
  EXPECT_EQ(copy.to_pretty_string(),
            "CopyFrom(\n"
            "    LogicalCopyFrom {\n"
            "        table_name: \"T\",\n"
            "        table_id: 0,\n"
            "        file_path: \"\",\n"
            "        options: {\n"
            "            \"k\": \"v\",\n"
            "        },\n"
            "        cardinality: 0,\n"
            "    },\n"
            ")");
  // Pairs are containers too; an empty map stays on its line.
  EXPECT_EQ(pretty_form(R"(X { a: (Variable("k"), true), m: {} })"),
            "X {\n"
            "    a: (\n"
            "        Variable(\n"
            "            \"k\",\n"
            "        ),\n"
            "        true,\n"
            "    ),\n"
            "    m: {},\n"
            "}");
}

}  // namespace
}  // namespace ruvo::planner
