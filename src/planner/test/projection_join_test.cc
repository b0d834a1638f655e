// The pieces of query planning on hand-built inputs: expression lookup in
// a projection, full-text attachment, and the join-tree helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "planner/join_tree.h"
#include "planner/projection_planner.h"
#include "planner_fixture.h"

namespace ruvo::planner {
namespace {

using binder::BoundExpression;
using parser::BinaryOperator;
using parser::Expression;
namespace expr = parser::expr;

Expression variable(const std::string& name) { return expr::Variable{name}; }
// Takes the base by value and moves it into the box, so the new expression owns its whole subtree
// and a caller may pass a temporary or a copy.
Expression prop(Expression base, const std::string& key) {
  return expr::PropertyAccess{parser::make_box(std::move(base)), key};
}
Expression int_constant(int64_t i) { return Expression::constant(parser::Literal::integer(i)); }
Expression eq(Expression l, Expression r) {
  return Expression::binary(BinaryOperator::Equal, std::move(l), std::move(r));
}
// The type and the flag are the same for all items, so the items differ only by expression and
// alias.
BoundExpression item(Expression e, std::optional<std::string> alias = std::nullopt) {
  return BoundExpression{std::move(e), LogicalType::Any, false, std::move(alias)};
}

// Asks whether the items already yield an expression, which lets a sort run after the projection
// instead of before it. The rows cover an equal expression, an alias equal to a variable's name,
// an alias spelled like the property access, and a bare variable that covers its properties.
TEST(ProjectionPlannerTest, ProjectionContainsExpression) {
  struct Case {
    std::vector<BoundExpression> items;
    Expression e;
    bool found;
  };
  const std::vector<Case> cases = {
      {{item(variable("a"))}, variable("a"), true},
      {{item(prop(variable("a"), "x"), "v")}, variable("v"), true},
      {{item(prop(variable("a"), "x"), "V")}, variable("v"), false},  // aliases keep case
      {{item(variable("b"))}, variable("a"), false},
      {{item(prop(variable("a"), "x"))}, prop(variable("a"), "x"), true},
      {{item(int_constant(1), "a.x")}, prop(variable("a"), "x"), true},  // the "v.p" alias
      {{item(variable("a"))}, prop(variable("a"), "x"), true},           // the bare variable
      {{item(prop(variable("a"), "y"))}, prop(variable("a"), "x"), false},
      // A property of a property: found only by an equal expression.
      {{item(prop(variable("a"), "x"))}, prop(prop(variable("a"), "x"), "y"), false},
      {{item(prop(prop(variable("a"), "x"), "y"))}, prop(prop(variable("a"), "x"), "y"), true},
      {{item(eq(variable("a"), int_constant(1)), "k")}, eq(variable("a"), int_constant(1)), true},
      {{item(eq(variable("a"), int_constant(1)))}, eq(variable("a"), int_constant(2)), false},
      // Floats compare by value: NaN never equals itself.
      {{item(Expression::constant(parser::Literal::floating(std::nan(""))))},
       Expression::constant(parser::Literal::floating(std::nan(""))),
       false},
      {{item(Expression::constant(parser::Literal::floating(0.0)))},
       Expression::constant(parser::Literal::floating(-0.0)),
       true},
  };
  // The structural form names the failing row, since the table has no labels.
  for (const Case& c : cases) {
    EXPECT_EQ(projection_contains_expression(c.items, c.e), c.found)
        << parser::structural_form(c.e);
  }
}

// Two union sides hold the same three operators except for the last table, so one call must reach
// both sides, match scans by their own table and extends by their destination table, and leave
// alone a scan that already has a query.
TEST(ProjectionPlannerTest, AttachFtsQueryReachesEveryMatchingScanAndExtend) {
  auto side = [](const char* other_table) {
    Plan plan;
    plan.push_back(LogicalScanNode{.table_name = "Doc", .alias = "d"});
    plan.push_back(LogicalExtend{.rel_table_name = "R", .dst_table_name = "Doc"});
    plan.push_back(LogicalScanNode{.table_name = other_table});
    // A projection with children and no expressions, the same wrapper that side_outline unwraps.
    return OperatorBox(LogicalProjection{.children = std::move(plan)});
  };
  const LogicalFtsScan query{"idx", "q", "Doc", "body", 0};
  const LogicalFtsScan earlier{"old", "q", "Doc", "body", 0};
  LogicalOperator op = LogicalUnion{.left = side("Person"), .right = side("Doc"), .all = true};
  // A scan that holds a query keeps it.
  op.as<LogicalUnion>().right->as<LogicalProjection>().children[2].as<LogicalScanNode>().fts_query =
      earlier;
  // Changes `op` in place, so the results are read back from the same tree below.
  attach_fts_query(op, query);
  std::vector<std::string> got;
  for (const LogicalOperator* s : op.children()) {
    for (const LogicalOperator& child : s->as<LogicalProjection>().children) {
      const auto* scan = child.get_if<LogicalScanNode>();
      // A child that isn't a scan is read as an Extend, the one other kind that `side` builds.
      const auto& fts = scan ? scan->fts_query : child.as<LogicalExtend>().fts_query;
      got.push_back(fts ? fts->index_name : "-");
    }
  }
  // Left side first: the Doc scan and the extend to Doc get "idx", the Person scan gets nothing.
  // On the right the third operator scans Doc too, but keeps "old".
  EXPECT_EQ(got, (std::vector<std::string>{"idx", "idx", "-", "idx", "idx", "old"}));
}

// Splitting must return the conjuncts from left to right however the ANDs nest, and collecting
// must find names at any depth of the expression kinds listed.
TEST(JoinTreeTest, SplitConjunctsAndCollectVariables) {
  const Expression a_x = prop(variable("a"), "x");
  // ((a.x = 1) AND ((b = 2) AND c)) OR d: not split below the OR.
  const Expression nested = Expression::binary(
      BinaryOperator::And, eq(a_x, int_constant(1)),
      Expression::binary(BinaryOperator::And, eq(variable("b"), int_constant(2)), variable("c")));
  std::vector<std::string> parts;
  for (const Expression& e : split_conjuncts(nested)) parts.push_back(testing::expr_text(e));
  EXPECT_EQ(parts, (std::vector<std::string>{"(a.x = 1)", "(b = 2)", "c"}));
  // The root is an OR, so the whole expression comes back as one piece, although its left side
  // holds three conjuncts.
  EXPECT_EQ(split_conjuncts(Expression::binary(BinaryOperator::Or, nested, variable("d"))).size(),
            1u);

  struct Case {
    Expression e;
    std::set<std::string> variables;
  };
  // The four parts use different names, so a part that the collector skips shows up as a missing
  // letter.
  parser::CaseExpr case_expr;
  case_expr.subject = parser::make_box(variable("s"));
  case_expr.alternatives.push_back({variable("w"), variable("t")});
  case_expr.else_expr = parser::make_box(variable("e"));
  // Variables that an expression introduces itself count as well: v of the list predicate and x of
  // the lambda. A conjunct with such a variable beside an outer one thus names two and isn't
  // pushed into a scan. Parameters and constants add nothing.
  const std::vector<Case> cases = {
      {nested, {"a", "b", "c"}},
      {expr::FunctionCall{"f", {variable("p"), parser::expr::Parameter{"q"}, int_constant(1)}},
       {"p"}},
      {expr::Map{{{"k", variable("m")}}}, {"m"}},
      {expr::List{{variable("l"), Expression::unary(parser::UnaryOperator::Not, variable("n"))}},
       {"l", "n"}},
      {expr::Case{case_expr}, {"s", "w", "t", "e"}},
      {expr::ListPredicate{parser::Quantifier::All, parser::make_box(prop(variable("a"), "l")), "v",
                           parser::make_box(eq(variable("v"), int_constant(0)))},
       {"a", "v"}},
      {expr::Lambda{"x", parser::make_box(Expression::binary(BinaryOperator::Add, variable("x"),
                                                             variable("y")))},
       {"x", "y"}},
      {expr::ExistsSubquery{}, {}},
      {Expression(), {}},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so names found in an earlier one can't hide a miss.
    std::set<std::string> got;
    collect_variables(c.e, got);
    EXPECT_EQ(got, c.variables) << parser::structural_form(c.e);
  }
}

// Follows one predicate through pushing, key collection and the building of the tree.
TEST(JoinTreeTest, PushDownAndEqualities) {
  Plan parts;
  parts.push_back(LogicalScanNode{.table_name = "A", .alias = "a", .predicate = variable("p")});
  parts.push_back(LogicalScanNode{.table_name = "B"});  // no alias: nothing pushed
  parts.push_back(LogicalUnwind{.expression = variable("l"), .variable = "u"});
  // Three conjuncts, one for each outcome: a.x = 1 names one variable and can be pushed, a.x = u.y
  // names two and is a join equality, and 3 = 3 names none and is neither.
  const Expression where = Expression::binary(
      BinaryOperator::And,
      Expression::binary(BinaryOperator::And, eq(prop(variable("a"), "x"), int_constant(1)),
                         eq(prop(variable("a"), "x"), prop(variable("u"), "y"))),
      eq(int_constant(3), int_constant(3)));
  // The scan's own predicate p stays on the left and the pushed conjunct is AND-ed to it: p
  // becomes (p AND (a.x = 1)).
  push_single_variable_conjuncts(parts, where);
  EXPECT_EQ(testing::outline(parts), "Scan(A as a {(p AND (a.x = 1))}) ; Scan(B) ; Unwind(l AS u)");

  std::vector<JoinEquality> equalities;
  collect_join_equalities(where, equalities);
  // Has to be an ASSERT: with no equality found, reading element 0 below would be out of bounds.
  ASSERT_EQ(equalities.size(), 1u);
  EXPECT_EQ(equalities[0].left_var, "a");
  EXPECT_EQ(equalities[0].right_var, "u");

  // An Unwind part has no name: joined by a cross product even though an
  // equality ties it to the tree.
  BoundExpression predicate = item(where);
  Plan out;
  // Building the tree pushes the conjuncts itself. They were already pushed above, so a.x = 1
  // stands twice in the scan of the expected text. `parts` is moved from here and can't be
  // outlined afterwards.
  flatten_join_tree(build_join_tree(std::move(parts), &predicate), out);
  EXPECT_EQ(testing::outline(out),
            "Cross(Cross(Scan(A as a {((p AND (a.x = 1)) AND (a.x = 1))}) ; Scan(B)) ; "
            "Unwind(l AS u))");
}

}  // namespace
}  // namespace ruvo::planner
