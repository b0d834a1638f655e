// The parse-tree types: their structural form, structural equality, deep
// copy, and deep or long trees that must not exhaust the call stack.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "parser/expression.h"
#include "parser/query.h"
#include "parser/structural_form.h"

namespace ruvo::parser {
namespace {

Expression var(const char* name) { return expr::Variable{name}; }
Expression integer(int64_t v) { return Expression::constant(Literal::integer(v)); }
Expression floating(double v) { return Expression::constant(Literal::floating(v)); }
Expression text(const char* s) { return Expression::constant(Literal::string(s)); }
// Lists built by moving: an initializer list would copy its elements.
std::vector<Expression> items(Expression a) {
  std::vector<Expression> v;
  v.push_back(std::move(a));
  return v;
}
// The order of the two is relied on: deep_nesting passes its nested value second, and
// NestingRoundTrips walks back down through items[1].
std::vector<Expression> items(Expression a, Expression b) {
  std::vector<Expression> v = items(std::move(a));
  v.push_back(std::move(b));
  return v;
}
PropertyList entry(const char* key, Expression value) {
  PropertyList p;
  // Builds the pair in place from the moved value; a braced list of entries would copy the whole
  // subtree under it.
  p.emplace_back(key, std::move(value));
  return p;
}
Expression prop(Expression object, const char* key) {
  return expr::PropertyAccess{make_box(std::move(object)), key};
}

TEST(StructuralForm, Literals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Form {
    Literal literal;
    const char* form;
  };
  // The float rows sit on both sides of the switch to exponent form: 9999999999999998.0, the
  // largest double below 1e16, is still written out while 1e16 is not, and 0.0001 is written out
  // while 0.00001 becomes 1e-5. The string rows cover escapes: the row with a NUL passes its
  // length 3, since a plain C string would end after "a", and the lone byte 0xFF, which is not
  // valid UTF-8, comes out as the replacement character U+FFFD.
  const std::vector<Form> cases = {
      {Literal::null(), "Null"},
      {Literal::boolean(true), "Bool(true)"},
      {Literal::boolean(false), "Bool(false)"},
      {Literal::integer(42), "Integer(42)"},
      {Literal::integer(INT64_MIN), "Integer(-9223372036854775808)"},
      {Literal::floating(1.0), "Float(1.0)"},
      {Literal::floating(0.5), "Float(0.5)"},
      {Literal::floating(-2.25), "Float(-2.25)"},
      {Literal::floating(1e16), "Float(1e16)"},
      {Literal::floating(9999999999999998.0), "Float(9999999999999998.0)"},
      {Literal::floating(0.0001), "Float(0.0001)"},
      {Literal::floating(0.00001), "Float(1e-5)"},
      {Literal::floating(1e-7), "Float(1e-7)"},
      {Literal::floating(1.5e-5), "Float(1.5e-5)"},
      {Literal::floating(-0.0), "Float(-0.0)"},
      {Literal::floating(std::nan("")), "Float(NaN)"},
      {Literal::floating(inf), "Float(inf)"},
      {Literal::floating(-inf), "Float(-inf)"},
      {Literal::string("q\"b\\n\n\t\r"), "String(\"q\\\"b\\\\n\\n\\t\\r\")"},
      {Literal::string(std::string("a\0b", 3)), "String(\"a\\0b\")"},
      {Literal::string("it's"), "String(\"it's\")"},
      {Literal::string("a\u0308\u2028\uE000"), "String(\"a\\u{308}\\u{2028}\\u{e000}\")"},
      {Literal::string("\xFF"), "String(\"\\u{fffd}\")"},
  };
  for (const Form& c : cases) EXPECT_EQ(structural_form(c.literal), c.form);
}

TEST(StructuralForm, ExpressionKinds) {
  CaseExpr case_expr;
  // Subject and else stay unset here so that the table sees them as None; both are filled in
  // further down, after the table has been compared.
  case_expr.alternatives.push_back({var("a"), integer(1)});
  struct Form {
    Expression e;
    const char* form;
  };
  std::vector<Form> cases;
  // A default-constructed Expression is the star, so an expression nobody has set prints as Star
  // and not as Null or as nothing.
  cases.push_back({Expression(), "Star"});
  cases.push_back({Expression::constant(Literal::null()), "Constant(Null)"});
  cases.push_back({expr::Parameter{"p"}, "Parameter(\"p\")"});
  cases.push_back({prop(var("n"), "k"), "PropertyAccess(Variable(\"n\"), \"k\")"});
  cases.push_back({expr::FunctionCall{"f", {}}, "FunctionCall(\"f\", [])"});
  cases.push_back({Expression::binary(BinaryOperator::Add, integer(1), floating(2.5)),
                   "BinaryOp(Add, Constant(Integer(1)), Constant(Float(2.5)))"});
  cases.push_back({Expression::unary(UnaryOperator::IsNotNull, var("x")),
                   "UnaryOp(IsNotNull, Variable(\"x\"))"});
  cases.push_back({expr::List{}, "List([])"});
  // Entries print in the order they were given, "k" before "j"; sorting the keys would break this
  // row.
  cases.push_back({expr::Map{{{"k", integer(1)}, {"j", expr::List{}}}},
                   "Map([(\"k\", Constant(Integer(1))), (\"j\", List([]))])"});
  cases.push_back({expr::Case{case_expr},
                   "Case(CaseExpr { subject: None, alternatives: [CaseAlternative { when: "
                   "Variable(\"a\"), then: Constant(Integer(1)) }], else_expr: None })"});
  // ListPredicate and Lambda print with named fields in braces, unlike kinds such as Variable or
  // BinaryOp, which print their parts by position in parentheses.
  cases.push_back(
      {expr::ListPredicate{Quantifier::Single, make_box(var("l")), "x", make_box(var("x"))},
       "ListPredicate { quantifier: Single, list: Variable(\"l\"), var_name: \"x\", "
       "predicate: Variable(\"x\") }"});
  cases.push_back(
      {expr::Lambda{"x", make_box(var("x"))}, "Lambda { var_name: \"x\", body: Variable(\"x\") }"});
  Query q;
  // An EXISTS expression holds a whole Query, so printing an expression can lead into clauses and
  // from there back into expressions.
  q.clauses.push_back(Clause::make<ClauseKind::Where>(WhereClause{var("m")}));
  cases.push_back({expr::ExistsSubquery{make_box(q)},
                   "ExistsSubquery(Query { clauses: [Where(WhereClause { expression: "
                   "Variable(\"m\") })] })"});
  for (const Form& c : cases) EXPECT_EQ(structural_form(c.e), c.form);

  EXPECT_EQ(structural_form(case_expr.alternatives[0]),
            "CaseAlternative { when: Variable(\"a\"), then: Constant(Integer(1)) }");
  // The copy of case_expr held in the table is not touched by this. An optional part that is
  // present prints inside Some(...), where the table's row showed None.
  case_expr.subject = make_box(var("s"));
  case_expr.else_expr = make_box(integer(0));
  EXPECT_EQ(structural_form(case_expr),
            "CaseExpr { subject: Some(Variable(\"s\")), alternatives: [CaseAlternative { when: "
            "Variable(\"a\"), then: Constant(Integer(1)) }], else_expr: "
            "Some(Constant(Integer(0))) }");
  EXPECT_EQ(structural_form(BinaryOperator::GreaterThanOrEqual), "GreaterThanOrEqual");
  EXPECT_EQ(structural_form(BinaryOperator::Like), "Like");
  EXPECT_EQ(structural_form(UnaryOperator::Negate), "Negate");
  EXPECT_EQ(structural_form(Quantifier::None), "None");
}

Pattern node(const char* name, std::vector<std::string> labels, PropertyList props = {}) {
  // A null name means a node without a variable. It is tested first because a std::string must not
  // be built from a null pointer. The edge starts out absent, and callers that need one assign it
  // afterwards.
  return Pattern{NodePattern{name ? std::optional<std::string>(name) : std::nullopt,
                             std::move(labels), std::move(props)},
                 std::nullopt};
}

TEST(StructuralForm, Clauses) {
  Pattern a = node("a", {"Person"}, {{"id", integer(1)}});
  // The last two values are the hop bounds, 1 to 3; the braces before them are an empty property
  // list.
  a.edge = EdgePattern{"r", {"KNOWS"}, Direction::LeftToRight, {}, 1, 3};
  Pattern b = node(nullptr, {});
  // An edge with nothing set is still an edge: it prints as Some(...) with direction Both and no
  // bounds, whereas a pattern without an edge, such as node "m" below, prints edge: None.
  b.edge = EdgePattern{};
  const std::string a_form =
      "Pattern { node: Some(NodePattern { variable: Some(\"a\"), labels: [\"Person\"], "
      "properties: [(\"id\", Constant(Integer(1)))] }), edge: Some(EdgePattern { variable: "
      "Some(\"r\"), labels: [\"KNOWS\"], direction: LeftToRight, properties: [], lower_bound: "
      "Some(1), upper_bound: Some(3) }) }";
  const std::string b_form =
      "Pattern { node: Some(NodePattern { variable: None, labels: [], properties: [] }), edge: "
      "Some(EdgePattern { variable: None, labels: [], direction: Both, properties: [], "
      "lower_bound: None, upper_bound: None }) }";
  EXPECT_EQ(structural_form(a), a_form);
  EXPECT_EQ(structural_form(b), b_form);

  ReturnClause ret;
  ret.expressions.push_back({var("n"), std::nullopt});
  ret.expressions.push_back({integer(1), "one"});
  // The copy has to be taken before the assignments below, because the With row expects the two
  // items together with the default value of every other field.
  ReturnClause with = ret;
  ret.distinct = true;
  ret.order_by = std::vector<OrderByItem>{{var("n"), false}};
  // The limit is a number while the skip is a parameter name. Each has its own field, so the
  // expected form shows limit and skip_param as Some and their counterparts limit_param and skip
  // as None.
  ret.limit = 10;
  ret.skip_param = "s";
  ForeachClause each{"x", var("xs"), {}};
  // The braces open, from the outside in, the clause, its list of items and one item made of
  // property and value.
  each.clauses.push_back(
      Clause::make<ClauseKind::Set>(SetClause{{{prop(var("n"), "k"), var("x")}}}));
  each.clauses.push_back(Clause::make<ClauseKind::Create>(CreateClause{{node("m", {})}}));

  struct Form {
    Clause clause;
    std::string form;
  };
  std::vector<Form> cases;
  // The form of the pattern is spliced in unchanged, so a change to how patterns print is made
  // once in a_form and holds for this row too.
  cases.push_back({Clause::make<ClauseKind::Match>(MatchClause{{a}, std::nullopt}),
                   "Match(MatchClause { patterns: [" + a_form + "], fts_query: None })"});
  cases.push_back({Clause::make<ClauseKind::Match>(MatchClause{{}, FtsQuery{"docs", "graph db"}}),
                   "Match(MatchClause { patterns: [], fts_query: Some(FtsQuery { index_name: "
                   "\"docs\", query_string: \"graph db\" }) })"});
  cases.push_back({Clause::make<ClauseKind::Return>(ret),
                   "Return(ReturnClause { expressions: [ReturnItem { expression: "
                   "Variable(\"n\"), alias: None }, ReturnItem { expression: "
                   "Constant(Integer(1)), alias: Some(\"one\") }], distinct: true, order_by: "
                   "Some([OrderByItem { expression: Variable(\"n\"), ascending: false }]), "
                   "limit: Some(10), skip: None, limit_param: None, skip_param: Some(\"s\") })"});
  // WITH carries the same ReturnClause record as RETURN, so only the outer name in the printed
  // form tells the two apart.
  cases.push_back({Clause::make<ClauseKind::With>(with),
                   "With(ReturnClause { expressions: [ReturnItem { expression: "
                   "Variable(\"n\"), alias: None }, ReturnItem { expression: "
                   "Constant(Integer(1)), alias: Some(\"one\") }], distinct: false, order_by: "
                   "None, limit: None, skip: None, limit_param: None, skip_param: None })"});
  cases.push_back({Clause::make<ClauseKind::Where>(WhereClause{var("w")}),
                   "Where(WhereClause { expression: Variable(\"w\") })"});
  cases.push_back({Clause::make<ClauseKind::Create>(CreateClause{{b}}),
                   "Create(CreateClause { patterns: [" + b_form + "] })"});
  cases.push_back({Clause::make<ClauseKind::Delete>(DeleteClause{true, {var("n")}}),
                   "Delete(DeleteClause { detach: true, expressions: [Variable(\"n\")] })"});
  cases.push_back({Clause::make<ClauseKind::OptionalMatch>(OptionalMatchClause{{}}),
                   "OptionalMatch(OptionalMatchClause { patterns: [] })"});
  cases.push_back({Clause::make<ClauseKind::Unwind>(UnwindClause{expr::List{}, "x"}),
                   "Unwind(UnwindClause { expression: List([]), variable: \"x\" })"});
  cases.push_back({Clause::make<ClauseKind::Foreach>(each),
                   "Foreach(ForeachClause { variable: \"x\", expression: Variable(\"xs\"), "
                   "clauses: [Set(SetClause { items: [SetItem { property: "
                   "PropertyAccess(Variable(\"n\"), \"k\"), value: Variable(\"x\") }] }), "
                   "Create(CreateClause { patterns: [Pattern { node: Some(NodePattern { "
                   "variable: Some(\"m\"), labels: [], properties: [] }), edge: None }] })] })"});
  // The three lists are the patterns, the items for on_create and those for on_match. Only the
  // middle one is filled, so swapping the two item lists would show.
  cases.push_back(
      {Clause::make<ClauseKind::Merge>(MergeStatement{{}, {{var("a"), integer(1)}}, {}}),
       "Merge(MergeStatement { patterns: [], on_create: [SetItem { property: "
       "Variable(\"a\"), value: Constant(Integer(1)) }], on_match: [] })"});
  for (const Form& c : cases) EXPECT_EQ(structural_form(c.clause), c.form);

  EXPECT_EQ(structural_form(Query{}), "Query { clauses: [] }");
  EXPECT_EQ(structural_form(Direction::RightToLeft), "RightToLeft");
  EXPECT_EQ(structural_form(ExplainType::PhysicalPlan), "PhysicalPlan");
  EXPECT_EQ(structural_form(ExplainType::LogicalPlan), "LogicalPlan");
  EXPECT_EQ(structural_form(ExplainType::Profile), "Profile");
}

TEST(Equality, StructuralRules) {
  const double nan = std::nan("");
  // Floats compare by number, not by bits: NaN differs even from another NaN, and 0.0 equals -0.0
  // although structural_form keeps the minus sign. Equal trees can therefore print differently,
  // and trees that print alike can be unequal.
  EXPECT_FALSE(floating(nan) == floating(nan));
  EXPECT_TRUE(floating(0.0) == floating(-0.0));
  // The kind counts before the value: integer 1 and float 1.0 differ, as do a variable and a
  // parameter of the same name.
  EXPECT_FALSE(integer(1) == floating(1.0));
  EXPECT_FALSE(var("a") == expr::Parameter{"a"});
  EXPECT_FALSE(var("a") == var("A"));
  EXPECT_TRUE(Expression::binary(BinaryOperator::Add, var("a"), integer(1)) ==
              Expression::binary(BinaryOperator::Add, var("a"), integer(1)));
  EXPECT_FALSE(Expression::binary(BinaryOperator::Add, var("a"), integer(1)) ==
               Expression::binary(BinaryOperator::Subtract, var("a"), integer(1)));
  // Map entries in another order differ.
  Expression m1 = expr::Map{{{"a", integer(1)}, {"b", integer(2)}}};
  Expression m2 = expr::Map{{{"b", integer(2)}, {"a", integer(1)}}};
  EXPECT_FALSE(m1 == m2);
  // The shorter list is a prefix of the longer one, so a comparison that stopped at the end of the
  // first list would wrongly call them equal.
  EXPECT_FALSE(Expression(expr::List{{var("a")}}) == Expression(expr::List{{var("a"), var("b")}}));
  CaseExpr with_else;
  with_else.else_expr = make_box(integer(1));
  EXPECT_FALSE(Expression(expr::Case{with_else}) == Expression(expr::Case{CaseExpr{}}));
  // Subqueries compare by their clauses.
  Query q1;
  q1.clauses.push_back(Clause::make<ClauseKind::Where>(WhereClause{var("x")}));
  // q2 starts as a copy, so the first check compares two separate but equal queries; the edit
  // below then reaches q2 alone.
  Query q2 = q1;
  EXPECT_TRUE(Expression(expr::ExistsSubquery{make_box(q1)}) ==
              Expression(expr::ExistsSubquery{make_box(q2)}));
  q2.clauses[0].as<ClauseKind::Where>().expression = var("y");
  EXPECT_FALSE(Expression(expr::ExistsSubquery{make_box(q1)}) ==
               Expression(expr::ExistsSubquery{make_box(q2)}));
  // Return and With hold the same record but are different clauses.
  EXPECT_FALSE(Clause::make<ClauseKind::Return>({}) == Clause::make<ClauseKind::With>({}));
  // A full-text query makes a MATCH different; index names compare exactly.
  EXPECT_FALSE(Clause::make<ClauseKind::Match>({}) ==
               Clause::make<ClauseKind::Match>(MatchClause{{}, FtsQuery{"d", "q"}}));
  EXPECT_FALSE((FtsQuery{"Docs", "q"}) == (FtsQuery{"docs", "q"}));
}

TEST(DeepCopy, EqualAndIndependent) {
  CaseExpr c;
  c.subject = make_box(var("s"));
  c.alternatives.push_back({integer(1), text("one")});
  Query q;
  q.clauses.push_back(Clause::make<ClauseKind::Where>(WhereClause{prop(var("m"), "k")}));
  // The position of each argument matters below: 0 is the CASE, 1 the map, 2 the subquery, 3 the
  // list predicate and 4 the lambda.
  Expression original = expr::FunctionCall{
      "f",
      {expr::Case{c}, expr::Map{{{"k", expr::List{{floating(0.5), var("v")}}}}},
       expr::ExistsSubquery{make_box(q)},
       expr::ListPredicate{Quantifier::All, make_box(var("l")), "x",
                           make_box(Expression::unary(UnaryOperator::Not, var("x")))},
       expr::Lambda{"y", make_box(Expression::binary(BinaryOperator::Concat, var("y"),
                                                     expr::Parameter{"p"}))}}};
  // The text is taken before anything is copied or edited. Comparing only copy with original would
  // not reveal an edit that reached both through shared parts; this record does.
  const std::string form = structural_form(original);
  Expression copy = original;
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(structural_form(copy), form);
  // Changing the copy anywhere leaves the original as it was.
  auto& args = copy.as<expr::FunctionCall>().args;
  // The three edits go through different owners: a vector inside the CASE, the boxed query and the
  // boxed predicate. If the copy shared any of these with the original, the form check below would
  // fail.
  args[0].as<expr::Case>().case_expr.alternatives[0].then = text("uno");
  args[2].as<expr::ExistsSubquery>().query->clauses.clear();
  *args[3].as<expr::ListPredicate>().predicate = var("z");
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(structural_form(original), form);
  // Assignment copies too, and a value may take over one of its own parts.
  Expression assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  // The source lives inside the target. The assignment has to take the map out before it destroys
  // the old function call, or it would read a value that is already gone.
  assigned = std::move(assigned.as<expr::FunctionCall>().args[1]);
  EXPECT_EQ(structural_form(assigned),
            "Map([(\"k\", List([Constant(Float(0.5)), Variable(\"v\")]))])");
  Expression lambda = original.as<expr::FunctionCall>().args[4];
  // The same overlap, this time through a box: the lambda is replaced by its own body, whose box
  // belongs to the value being overwritten.
  lambda = std::move(*lambda.as<expr::Lambda>().body);
  EXPECT_EQ(structural_form(lambda), "BinaryOp(Concat, Variable(\"y\"), Parameter(\"p\"))");
}

// One level of every kind that nests, in turn, `depth` levels deep.
Expression deep_nesting(int depth) {
  Expression e = var("leaf");
  for (int i = 0; i < depth; ++i) {
    // Step i wraps what step i - 1 built, so i = 0 is next to the leaf and i = depth - 1 is
    // outermost. For depth 3,000 the outermost step is 2,999 % 9 = 2, a property access; for
    // 100,000 it is 99,999 % 9 = 0, a list.
    switch (i % 9) {
      case 0:
        // e is moved at every step, so a step costs the same at any depth; copying it would make
        // the build quadratic in depth.
        e = expr::List{items(integer(i), std::move(e))};
        break;
      case 1:
        e = Expression::unary(UnaryOperator::Not, std::move(e));
        break;
      case 2:
        e = prop(std::move(e), "k");
        break;
      case 3:
        e = expr::FunctionCall{"f", items(std::move(e))};
        break;
      case 4:
        e = expr::Map{entry("k", std::move(e))};
        break;
      case 5: {
        CaseExpr c;
        // The nested value goes into the subject and the alternative stays small. The walk in
        // NestingRoundTrips depends on this choice, as it does on the position used by every other
        // case.
        c.subject = make_box(std::move(e));
        c.alternatives.push_back({integer(1), var("t")});
        e = expr::Case{std::move(c)};
        break;
      }
      case 6:
        e = expr::ListPredicate{Quantifier::Any, make_box(var("l")), "x", make_box(std::move(e))};
        break;
      case 7:
        e = expr::Lambda{"x", make_box(std::move(e))};
        break;
      default:
        // Reached for i % 9 == 8. The nested value is the right operand here;
        // LongLeftChainInsideClauses covers nesting on the left.
        e = Expression::binary(BinaryOperator::Add, integer(i), std::move(e));
        break;
    }
  }
  return e;
}

TEST(DeepTrees, NestingRoundTrips) {
  for (int depth : {3'000, 100'000}) {
    // The trees of a round are destroyed when it ends, so destruction is exercised at this depth
    // along with copying, comparing and printing.
    Expression e = deep_nesting(depth);
    Expression copy = e;
    EXPECT_TRUE(copy == e) << depth;
    const std::string form = structural_form(e);
    EXPECT_EQ(structural_form(copy), form) << depth;
    EXPECT_NE(form.find("Variable(\"leaf\")"), std::string::npos);
    // The innermost leaf differs: equality sees it.
    Expression other = deep_nesting(depth);
    Expression* inner = &other;
    // Walks down in the reverse order of the build, starting at the outermost step. Each case must
    // choose the child that the same case of deep_nesting filled, so a kind added there needs a
    // matching step here and the same divisor in both switches.
    for (int i = depth - 1; i >= 0; --i) {
      switch (i % 9) {
        case 0:
          inner = &inner->as<expr::List>().items[1];
          break;
        case 1:
          inner = &*inner->as<expr::UnaryOp>().operand;
          break;
        case 2:
          inner = &*inner->as<expr::PropertyAccess>().object;
          break;
        case 3:
          inner = &inner->as<expr::FunctionCall>().args[0];
          break;
        case 4:
          inner = &inner->as<expr::Map>().entries[0].second;
          break;
        case 5:
          // The subject is an optional box: the first star opens the optional, the second the box.
          inner = &**inner->as<expr::Case>().case_expr.subject;
          break;
        case 6:
          inner = &*inner->as<expr::ListPredicate>().predicate;
          break;
        case 7:
          inner = &*inner->as<expr::Lambda>().body;
          break;
        default:
          inner = &*inner->as<expr::BinaryOp>().right;
          break;
      }
    }
    // Shows that the walk ended on the leaf before it is overwritten; otherwise the inequality
    // below could come from a change made somewhere else.
    EXPECT_EQ(structural_form(*inner), "Variable(\"leaf\")");
    *inner = var("other");
    EXPECT_FALSE(other == e) << depth;
  }
}

TEST(DeepTrees, LongLeftChainInsideClauses) {
  Expression chain = var("x0");
  // Each turn puts the chain so far on the left: i = 1 gives Or(x0, 1) and i = 2 gives Or(Or(x0,
  // 1), 2). The result has 99,999 operators, with x0 at the bottom.
  for (int i = 1; i < 100'000; ++i) {
    chain = Expression::binary(BinaryOperator::Or, std::move(chain), integer(i));
  }
  Query q;
  q.clauses.push_back(Clause::make<ClauseKind::Where>(WhereClause{std::move(chain)}));
  // Wrapped this way, the deep chain is reached only through a box, a query and a clause, so the
  // handling of depth has to hold across those borders too.
  Expression exists = expr::ExistsSubquery{make_box(std::move(q))};
  Expression copy = exists;
  EXPECT_TRUE(copy == exists);
  // The contents are already compared above. Each form runs to about 4 million characters, so
  // comparing sizes keeps a failure report down to two numbers.
  EXPECT_EQ(structural_form(copy).size(), structural_form(exists).size());
}

}  // namespace
}  // namespace ruvo::parser
