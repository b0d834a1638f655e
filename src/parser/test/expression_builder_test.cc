// The expression builder over parsed statements: every expression form with
// its structural form, precedence and folding, the comparison suffixes,
// calls with DISTINCT, CASE, list predicates, and the builder's messages.

#include "parser/expression/expression_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parser/expression/case_builder.h"
#include "parser/expression/comparison_suffix_builder.h"
#include "parser/expression/expression_lists.h"
#include "parser/expression/literal_builder.h"
#include "parser/parser.h"
#include "parser/structural_form.h"

namespace ruvo::parser {
namespace {

// The first pair of `rule` in the parse of `statement`, in text order.
std::optional<Pair> find_pair(const ParsedStatement& parsed, Rule rule) {
  // The returned Pair holds a raw pointer into the parse tree, so the ParsedStatement passed in
  // must outlive it. Callers therefore keep the parse result in a named local for as long as they
  // use the pair.
  const auto tokens = parsed.tree->tokens();
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    // An outer pair starts before the pairs inside it, so where a rule nests in itself the
    // outermost one is found: for (a + 1) * 2 that is the expression for the whole text, not the
    // one in parentheses.
    if (tokens[i].is_start && tokens[i].rule == rule) return Pair(parsed.tree.get(), i);
  }
  return std::nullopt;
}

// Builds the first pair of `rule` in `statement` with `build`; the
// structural form, or "error: " and the message.
template <typename Build>
std::string built_form(const std::string& statement, Rule rule, Build build) {
  auto parsed = parse_query(statement);
  // A parser rejection gets a prefix of its own, so a row that expects a builder message, which
  // starts with "error: ", cannot pass because the statement failed to parse.
  if (!parsed.ok()) return "parse error: " + parsed.error().message();
  auto pair = find_pair(*parsed, rule);
  // A rule that is absent from the statement shows up as a mismatch in the row's form and is never
  // dereferenced.
  if (!pair) return "no pair";
  auto built = build(*pair);
  if (!built.ok()) return "error: " + built.error();
  // The form is printed while the parse result is still in scope, so nothing that refers to the
  // tree leaves this function.
  return structural_form(*built);
}

// The form of the first returned expression of RETURN <text>.
std::string returned(const std::string& text) {
  // The text follows RETURN directly, so the first expression pair is the whole of it. A row that
  // holds several return items would have just its first one checked.
  return built_form("RETURN " + text, Rule::expression, build_expression);
}

// One row of a table: the expression as written in a statement, and the form or "error: " message
// it must give. Both are borrowed pointers, so a row built from a std::string needs that string to
// live until expect_forms returns.
struct Case {
  const char* text;
  const char* form;
};

void expect_forms(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(returned(c.text), c.form) << c.text;
}

// The rows are escaped twice, once for C++ and once for the query language. The row 'C:\\data'
// reaches the parser with one backslash; \d is no known escape, so the backslash stays in the
// value, and the form then doubles it again.
TEST(ExpressionBuilder, Literals) {
  // A single minus before a number is an operator, but a second one belongs to the literal. So -
  // -9223372036854775808 builds as Negate over the smallest int64, while the same digits with one
  // minus fail in the Messages test. The float rows sit on both sides of the switch to exponents:
  // 9999999999999998.0 and 0.0001 print plainly, 1e16 and 1e-5 do not.
  expect_forms({
      {"NULL", "Constant(Null)"},
      {"TRUE", "Constant(Bool(true))"},
      {"true", "Constant(Bool(true))"},
      {"True", "Constant(Bool(true))"},
      {"false", "Constant(Bool(false))"},
      {"42", "Constant(Integer(42))"},
      {"007", "Constant(Integer(7))"},
      {"9223372036854775807", "Constant(Integer(9223372036854775807))"},
      // The sign of a signed integer literal reads downwards: no overflow.
      {"- -9223372036854775808", "UnaryOp(Negate, Constant(Integer(-9223372036854775808)))"},
      {"1.0", "Constant(Float(1.0))"},
      {"2.5", "Constant(Float(2.5))"},
      {"1.", "Constant(Float(1.0))"},
      {"1.0e16", "Constant(Float(1e16))"},
      {"1.E5", "Constant(Float(100000.0))"},
      {"9999999999999998.0", "Constant(Float(9999999999999998.0))"},
      {"0.0001", "Constant(Float(0.0001))"},
      {"0.00001", "Constant(Float(1e-5))"},
      {"1.5e-5", "Constant(Float(1.5e-5))"},
      {"1.5e400", "Constant(Float(inf))"},
      {"- -0.0", "UnaryOp(Negate, Constant(Float(-0.0)))"},
      {"'it\\'s'", "Constant(String(\"it's\"))"},
      {"'say \"hi\"'", "Constant(String(\"say \\\"hi\\\"\"))"},
      {"\"it's\"", "Constant(String(\"it's\"))"},
      {"''", "Constant(String(\"\"))"},
      {"'a\\tb'", "Constant(String(\"a\\tb\"))"},
      {"'a\\nb\\r'", "Constant(String(\"a\\nb\\r\"))"},
      {"'C:\\data'", "Constant(String(\"C:\\\\data\"))"},
      {"'a\\\\b'", "Constant(String(\"a\\\\b\"))"},
      {"'x\\u0041'", "Constant(String(\"x\\\\u0041\"))"},
      {"'x\\0'", "Constant(String(\"x\\\\0\"))"},
      // Combining marks and unprintable characters print as code points.
      {"'e\u0301'", "Constant(String(\"e\\u{301}\"))"},
      {"'a\u200Bb\u00A0c\u0085'", "Constant(String(\"a\\u{200b}b\\u{a0}c\\u{85}\"))"},
      {"'\x01\x7F'", "Constant(String(\"\\u{1}\\u{7f}\"))"},
      {"'caf\u00E9 \u65E5\u672C'", "Constant(String(\"caf\u00E9 \u65E5\u672C\"))"},
      {"'//not a comment'", "Constant(String(\"//not a comment\"))"},
  });
}

// From loosest to tightest the rows fix OR, XOR or AND, NOT, comparison, addition, multiplication,
// then unary minus. Keywords match in any case, and a comment between operands leaves no trace in
// the tree.
TEST(ExpressionBuilder, OperatorsAndPrecedence) {
  // Operators of equal rank fold to the left: 10 / 2 % 3 is (10 / 2) % 3, which is 2, where
  // folding to the right would give 5. Parentheses and unary plus shape the tree but add no node.
  // Outside a list -5 stays a Negate over 5; inside one it becomes a single constant, as
  // NumberListItems shows.
  expect_forms({
      {"1 + 2 * 3",
       "BinaryOp(Add, Constant(Integer(1)), BinaryOp(Multiply, Constant(Integer(2)), "
       "Constant(Integer(3))))"},
      {"10 / 2 % 3",
       "BinaryOp(Modulo, BinaryOp(Divide, Constant(Integer(10)), Constant(Integer(2))), "
       "Constant(Integer(3)))"},
      {"a - b - c",
       "BinaryOp(Subtract, BinaryOp(Subtract, Variable(\"a\"), Variable(\"b\")), Variable(\"c\"))"},
      {"(1 + 2) * 3",
       "BinaryOp(Multiply, BinaryOp(Add, Constant(Integer(1)), Constant(Integer(2))), "
       "Constant(Integer(3)))"},
      {"a or b AND c",
       "BinaryOp(Or, Variable(\"a\"), BinaryOp(And, Variable(\"b\"), Variable(\"c\")))"},
      {"a Xor b OR c xor d",
       "BinaryOp(Or, BinaryOp(Xor, Variable(\"a\"), Variable(\"b\")), "
       "BinaryOp(Xor, Variable(\"c\"), Variable(\"d\")))"},
      {"NOT a = 1", "UnaryOp(Not, BinaryOp(Equal, Variable(\"a\"), Constant(Integer(1))))"},
      {"not a", "UnaryOp(Not, Variable(\"a\"))"},
      {"-x", "UnaryOp(Negate, Variable(\"x\"))"},
      {"+x", "Variable(\"x\")"},
      {"-5", "UnaryOp(Negate, Constant(Integer(5)))"},
      {"- 2.5", "UnaryOp(Negate, Constant(Float(2.5)))"},
      {"a = b", "BinaryOp(Equal, Variable(\"a\"), Variable(\"b\"))"},
      {"a <> b", "BinaryOp(NotEqual, Variable(\"a\"), Variable(\"b\"))"},
      {"a < b", "BinaryOp(LessThan, Variable(\"a\"), Variable(\"b\"))"},
      {"a <= b", "BinaryOp(LessThanOrEqual, Variable(\"a\"), Variable(\"b\"))"},
      {"a > b", "BinaryOp(GreaterThan, Variable(\"a\"), Variable(\"b\"))"},
      {"a >= b", "BinaryOp(GreaterThanOrEqual, Variable(\"a\"), Variable(\"b\"))"},
      {"a + 1 > b * 2",
       "BinaryOp(GreaterThan, BinaryOp(Add, Variable(\"a\"), Constant(Integer(1))), "
       "BinaryOp(Multiply, Variable(\"b\"), Constant(Integer(2))))"},
      {"a // note\n + b", "BinaryOp(Add, Variable(\"a\"), Variable(\"b\"))"},
  });
}

// Negation takes two shapes. NOT IN and IS NOT NULL have operators of their own, while NOT STARTS
// WITH, NOT ENDS WITH and NOT CONTAINS wrap the plain comparison in Not. Code that matches on
// these trees has to expect both.
TEST(ExpressionBuilder, ComparisonSuffixes) {
  // BETWEEN has no node of its own: a.b BETWEEN 1 AND 5 becomes a.b >= 1 AND a.b <= 5, so both
  // bounds are inclusive and the left operand appears twice in the tree. The right operand of a
  // suffix may be a sum, as in a IN b + c.
  expect_forms({
      {"a IS NULL", "UnaryOp(IsNull, Variable(\"a\"))"},
      {"a IS NOT NULL", "UnaryOp(IsNotNull, Variable(\"a\"))"},
      // The alternative that matched decides, never a comment's text.
      {"a IS // NOT\n NULL", "UnaryOp(IsNull, Variable(\"a\"))"},
      {"a IS // NULL?\n NOT // hmm\n NULL", "UnaryOp(IsNotNull, Variable(\"a\"))"},
      {"a IN [1, 2]",
       "BinaryOp(In, Variable(\"a\"), List([Constant(Integer(1)), Constant(Integer(2))]))"},
      {"a NOT IN [1, 2]",
       "BinaryOp(NotIn, Variable(\"a\"), List([Constant(Integer(1)), Constant(Integer(2))]))"},
      {"a IN b + c",
       "BinaryOp(In, Variable(\"a\"), BinaryOp(Add, Variable(\"b\"), Variable(\"c\")))"},
      {"a STARTS WITH 'x'", "BinaryOp(StartsWith, Variable(\"a\"), Constant(String(\"x\")))"},
      {"a NOT STARTS WITH 'x'",
       "UnaryOp(Not, BinaryOp(StartsWith, Variable(\"a\"), Constant(String(\"x\"))))"},
      {"a ENDS WITH 'x'", "BinaryOp(EndsWith, Variable(\"a\"), Constant(String(\"x\")))"},
      {"a NOT ENDS WITH 'x'",
       "UnaryOp(Not, BinaryOp(EndsWith, Variable(\"a\"), Constant(String(\"x\"))))"},
      {"a CONTAINS 'x'", "BinaryOp(Contains, Variable(\"a\"), Constant(String(\"x\")))"},
      {"a NOT CONTAINS 'x'",
       "UnaryOp(Not, BinaryOp(Contains, Variable(\"a\"), Constant(String(\"x\"))))"},
      {"a LIKE 'x%'", "BinaryOp(Like, Variable(\"a\"), Constant(String(\"x%\")))"},
      {"a.b BETWEEN 1 AND 5",
       "BinaryOp(And, BinaryOp(GreaterThanOrEqual, PropertyAccess(Variable(\"a\"), \"b\"), "
       "Constant(Integer(1))), BinaryOp(LessThanOrEqual, PropertyAccess(Variable(\"a\"), \"b\"), "
       "Constant(Integer(5))))"},
      {"NOT a IS NULL", "UnaryOp(Not, UnaryOp(IsNull, Variable(\"a\")))"},
  });
}

// A plain call keeps its name as written, so Count(x) stays "Count". With DISTINCT the name is
// lowercased and gets a suffix, so stdDev becomes "stddev_distinct" and DISTINCT leaves no other
// mark in the tree.
TEST(ExpressionBuilder, PostfixCallsAndParameters) {
  // Indexing turns into a list_extract call whose index is the written one plus 1, kept as an Add
  // node and not computed: xs[0] holds 0 + 1, not 1. Postfix steps nest from the left, so in
  // a.b[0].c the outermost node is the access to c.
  expect_forms({
      {"xs[0]",
       "FunctionCall(\"list_extract\", [Variable(\"xs\"), BinaryOp(Add, Constant(Integer(0)), "
       "Constant(Integer(1)))])"},
      {"xs[i][j]",
       "FunctionCall(\"list_extract\", [FunctionCall(\"list_extract\", [Variable(\"xs\"), "
       "BinaryOp(Add, Variable(\"i\"), Constant(Integer(1)))]), BinaryOp(Add, Variable(\"j\"), "
       "Constant(Integer(1)))])"},
      {"a.b[0].c",
       "PropertyAccess(FunctionCall(\"list_extract\", [PropertyAccess(Variable(\"a\"), \"b\"), "
       "BinaryOp(Add, Constant(Integer(0)), Constant(Integer(1)))]), \"c\")"},
      {"n.`odd key`", "PropertyAccess(Variable(\"n\"), \"odd key\")"},
      {"count(*)", "FunctionCall(\"count\", [Star])"},
      {"Count(x)", "FunctionCall(\"Count\", [Variable(\"x\")])"},
      {"f()", "FunctionCall(\"f\", [])"},
      {"f(1, 'a')", "FunctionCall(\"f\", [Constant(Integer(1)), Constant(String(\"a\"))])"},
      {"COUNT(DISTINCT x)", "FunctionCall(\"count_distinct\", [Variable(\"x\")])"},
      {"stdDev(DISTINCT x)", "FunctionCall(\"stddev_distinct\", [Variable(\"x\")])"},
      {"collect(DISTINCT n.a)",
       "FunctionCall(\"collect_distinct\", [PropertyAccess(Variable(\"n\"), \"a\")])"},
      {"$limit", "Parameter(\"limit\")"},
      // The name is the identifier alone.
      {"$ name", "Parameter(\"name\")"},
      {"$// c\nname", "Parameter(\"name\")"},
      {"$`odd`", "Parameter(\"odd\")"},
  });
}

// The word None stands for two things in these forms: as subject or else_expr it is an absent
// optional, as quantifier it is the NONE( ... ) predicate.
TEST(ExpressionBuilder, ListsMapsCaseAndQuantifiers) {
  // A map is a list of entries in written order and keeps duplicate keys: {a: 1, a: 2} has two
  // entries named a. The two CASE rows differ in their subject: without one each when is a
  // condition, with one it is a value such as 1.
  expect_forms({
      {"[]", "List([])"},
      {"[1, 'a', [2]]",
       "List([Constant(Integer(1)), Constant(String(\"a\")), List([Constant(Integer(2))])])"},
      {"{a: 1, a: 2}", "Map([(\"a\", Constant(Integer(1))), (\"a\", Constant(Integer(2)))])"},
      {"{`k y`: [x]}", "Map([(\"k y\", List([Variable(\"x\")]))])"},
      {"CASE WHEN a > 1 THEN 'big' END",
       "Case(CaseExpr { subject: None, alternatives: [CaseAlternative { when: "
       "BinaryOp(GreaterThan, Variable(\"a\"), Constant(Integer(1))), then: "
       "Constant(String(\"big\")) }], else_expr: None })"},
      {"CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END",
       "Case(CaseExpr { subject: Some(Variable(\"x\")), alternatives: [CaseAlternative { when: "
       "Constant(Integer(1)), then: Constant(String(\"one\")) }, CaseAlternative { when: "
       "Constant(Integer(2)), then: Constant(String(\"two\")) }], else_expr: "
       "Some(Constant(String(\"many\"))) })"},
      {"ANY(x IN [1, 2] WHERE x > 1)",
       "ListPredicate { quantifier: Any, list: List([Constant(Integer(1)), "
       "Constant(Integer(2))]), var_name: \"x\", predicate: BinaryOp(GreaterThan, "
       "Variable(\"x\"), Constant(Integer(1))) }"},
      {"ALL(y IN l WHERE y)",
       "ListPredicate { quantifier: All, list: Variable(\"l\"), var_name: \"y\", predicate: "
       "Variable(\"y\") }"},
      {"NONE(y IN l WHERE y)",
       "ListPredicate { quantifier: None, list: Variable(\"l\"), var_name: \"y\", predicate: "
       "Variable(\"y\") }"},
      {"SINGLE (x IN l WHERE x)",
       "ListPredicate { quantifier: Single, list: Variable(\"l\"), var_name: \"x\", predicate: "
       "Variable(\"x\") }"},
      {"x -> x + 1",
       "Lambda { var_name: \"x\", body: BinaryOp(Add, Variable(\"x\"), Constant(Integer(1))) }"},
      {"f(x -> x)", "FunctionCall(\"f\", [Lambda { var_name: \"x\", body: Variable(\"x\") }])"},
  });
}

// Numbers as list items, whether written plainly (read from their text) or
// otherwise (read through their pairs): each is the constant its value is,
// a minus sign folded in, with the messages of the literal.
TEST(ExpressionBuilder, NumberListItems) {
  // In a list -2 is Integer(-2) and - -3 is Integer(3), but -y stays a Negate because there is no
  // constant to fold. The digits are read before the sign is applied, so -9223372036854775808
  // fails here too, although the value would fit. Floats out of range do not fail: 1.5e400 is inf
  // and -2.5e-400 is -0.0, with its sign kept.
  expect_forms({
      {"[1, -2, 3.5, - 4.25, -0.0]",
       "List([Constant(Integer(1)), Constant(Integer(-2)), Constant(Float(3.5)), "
       "Constant(Float(-4.25)), Constant(Float(-0.0))])"},
      {"[1.5e3, -2.5E-2, 1., -1.e5, 1.5e400, -2.5e-400]",
       "List([Constant(Float(1500.0)), Constant(Float(-0.025)), Constant(Float(1.0)), "
       "Constant(Float(-100000.0)), Constant(Float(inf)), Constant(Float(-0.0))])"},
      {"[007, -9223372036854775807, 9223372036854775807]",
       "List([Constant(Integer(7)), Constant(Integer(-9223372036854775807)), "
       "Constant(Integer(9223372036854775807))])"},
      {"[[1, -2], [], [-3.5, [4]]]",
       "List([List([Constant(Integer(1)), Constant(Integer(-2))]), List([]), "
       "List([Constant(Float(-3.5)), List([Constant(Integer(4))])])])"},
      // Comments beside an item, and items that are no plain numbers.
      {"[-1 // one\n, - // two\n 2.5, x, -y, - -3, 4 + 5]",
       "List([Constant(Integer(-1)), Constant(Float(-2.5)), Variable(\"x\"), "
       "UnaryOp(Negate, Variable(\"y\")), Constant(Integer(3)), "
       "BinaryOp(Add, Constant(Integer(4)), Constant(Integer(5)))])"},
      {"[1, -9223372036854775808]",
       "error: Int: number too large to fit in target type (for string "
       "'9223372036854775808')"},
      {"[x, - 99999999999999999999]",
       "error: Int: number too large to fit in target type (for string "
       "'99999999999999999999')"},
  });
}

TEST(ExpressionBuilder, Messages) {
  // The number is one above the largest int64. The message quotes the digits without a sign, so
  // one text serves the rows with and without a minus. It is a named local because the rows below
  // borrow its c_str().
  const std::string too_large =
      "error: Int: number too large to fit in target type (for string '9223372036854775808')";
  // Errors pass up unchanged, with no context added on the way. In foo(DISTINCT a, b) both the
  // name and the argument count are wrong and the name is reported; the count message appears for
  // sum, which is an aggregate. The quoted function name keeps its written case, as in 'UPPER'.
  expect_forms({
      {"9223372036854775808", too_large.c_str()},
      // The sign is an operator of its own: the digits alone are read.
      {"-9223372036854775808", too_large.c_str()},
      {"99999999999999999999999",
       "error: Int: number too large to fit in target type (for string "
       "'99999999999999999999999')"},
      {"sum(DISTINCT a, b)", "error: DISTINCT requires exactly one non-* argument"},
      {"foo(DISTINCT a, b)", "error: DISTINCT is only supported in aggregate functions, got 'foo'"},
      {"lower(DISTINCT x)",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"UPPER(DISTINCT x)",
       "error: DISTINCT is only supported in aggregate functions, got 'UPPER'"},
      // A message from deep inside is the message of the whole expression.
      {"[1, {k: lower(DISTINCT x)}]",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"CASE WHEN a THEN 9223372036854775808 END", too_large.c_str()},
      {"CASE lower(DISTINCT x) WHEN 1 THEN 2 END",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"a BETWEEN 1 AND 9223372036854775808", too_large.c_str()},
      {"a IN [9223372036854775808]", too_large.c_str()},
      {"ANY(x IN l WHERE x = 9223372036854775808)", too_large.c_str()},
  });
}

// Pairs handed to the builders by themselves, as the statement builders may.
TEST(ExpressionBuilder, PairsHandedInDirectly) {
  // Like Case, but with a whole statement and the rule whose first pair goes to the builder.
  struct Direct {
    const char* statement;
    Rule rule;
    const char* form;
  };
  // These rows pin what build_expression does with pairs it does not normally get at the top.
  // Function arguments alone give Constant(Null) when empty and otherwise a call with an empty
  // name. A bare integer pair reports overflow without quoting the digits, while the unary_expr
  // row around the same digits quotes them. A property_map is followed down through first children
  // until it ends at an identifier, which is refused.
  const std::vector<Direct> cases = {
      {"RETURN a.b", Rule::property_access,
       "error: property_access should be handled within postfix_expr"},
      {"RETURN count(*)", Rule::star, "error: Cannot parse: star"},
      {"RETURN a AS b", Rule::identifier, "error: Cannot parse: identifier"},
      {"RETURN f()", Rule::function_args, "Constant(Null)"},
      {"RETURN f(a, b)", Rule::function_args,
       "FunctionCall(\"\", [Variable(\"a\"), Variable(\"b\")])"},
      {"RETURN 9223372036854775808", Rule::integer,
       "error: Int: number too large to fit in target type"},
      {"RETURN -9223372036854775808 + 1", Rule::unary_expr,
       "error: Int: number too large to fit in target type (for string "
       "'9223372036854775808')"},
      {"RETURN 'a\\'b'", Rule::string, "Constant(String(\"a'b\"))"},
      {"RETURN 2.5", Rule::float_, "Constant(Float(2.5))"},
      {"RETURN TRUE", Rule::boolean_literal, "Constant(Bool(true))"},
      {"RETURN NULL", Rule::null_literal, "Constant(Null)"},
      {"RETURN x", Rule::variable, "Variable(\"x\")"},
      // Any other rule: its first inner pair, down to one without children.
      {"MATCH (n {k: 1}) RETURN n", Rule::property_map, "error: Cannot parse: identifier"},
      {"RETURN (a)", Rule::primary, "Variable(\"a\")"},
  };
  for (const Direct& c : cases) {
    EXPECT_EQ(built_form(c.statement, c.rule, build_expression), c.form) << c.statement;
  }
  // build_literal handles scalar literals and names the rule it refuses; a list literal has to go
  // through build_expression.
  EXPECT_EQ(built_form("RETURN [1]", Rule::list_literal, build_literal),
            "error: Unknown literal: list_literal");
  // The minus lies outside the integer pair, so the quoted text has no sign. Unlike
  // build_expression on the same kind of pair, build_literal adds the digits to the message.
  EXPECT_EQ(built_form("RETURN -9223372036854775808", Rule::integer, build_literal),
            "error: Int: number too large to fit in target type (for string "
            "'9223372036854775808')");
  // The result is already wrapped as a Case expression, not a bare CaseExpr record.
  EXPECT_EQ(built_form("RETURN CASE WHEN a THEN 1 END", Rule::case_expr, build_case_expression),
            "Case(CaseExpr { subject: None, alternatives: [CaseAlternative { when: "
            "Variable(\"a\"), then: Constant(Integer(1)) }], else_expr: None })");
  // A suffix pair with the left operand given.
  auto suffix_form = [](const std::string& statement, Rule rule) {
    // The suffix pair does not contain the operand on its left, so the caller supplies it. The
    // statements say a and the helper passes x; an x in the form shows that the given operand was
    // used.
    return built_form(statement, rule, [](const Pair& p) {
      return build_comparison_suffix(p, Expression(expr::Variable{"x"}));
    });
  };
  EXPECT_EQ(suffix_form("RETURN a IS NOT NULL", Rule::is_check_op),
            "UnaryOp(IsNotNull, Variable(\"x\"))");
  EXPECT_EQ(suffix_form("RETURN a NOT IN l", Rule::not_in_op),
            "BinaryOp(NotIn, Variable(\"x\"), Variable(\"l\"))");
  // Just the operand after LIKE is built: the form has neither a Like operator nor the left side
  // a.
  EXPECT_EQ(built_form("RETURN a LIKE b - c", Rule::like_op, build_right_operand),
            "BinaryOp(Subtract, Variable(\"b\"), Variable(\"c\"))");
  // Map entries, one at a time.
  auto entry = [](const Pair& p) -> BuildResult<Expression> {
    // A lone entry has no structural form of its own, so it is wrapped in a one-entry map that
    // built_form can print. A failed entry leaves the lambda here with its error.
    RUVO_ASSIGN_OR_RETURN(PropertyEntry e, build_property_entry(p));
    return Expression(expr::Map{{std::move(e)}});
  };
  EXPECT_EQ(built_form("RETURN {`k`: 1}", Rule::property_key_value, entry),
            "Map([(\"k\", Constant(Integer(1)))])");
  // An error in the entry's value comes out as the entry's error, without mention of the key.
  EXPECT_EQ(built_form("RETURN {k: lower(DISTINCT x)}", Rule::property_key_value, entry),
            "error: DISTINCT is only supported in aggregate functions, got 'lower'");
}

TEST(LiteralDecoding, Strings) {
  // The text includes its quotes, as in the statement; decoded is the resulting value and not its
  // printed form.
  struct Decode {
    std::string_view text;
    std::string decoded;
  };
  const std::vector<Decode> cases = {
      {"'it\\'s'", "it's"},
      {"'say \"hi\"'", "say \"hi\""},
      {"\"it's\"", "it's"},
      {"''", ""},
      {"'a\\tb'", "a\tb"},
      {"'C:\\data'", "C:\\data"},
      {"'a\\\\b'", "a\\b"},
      {"'x\\u0041'", "x\\u0041"},
      {"'\\n\\r\\t\\\"\\''", "\n\r\t\"'"},
      {"'\\b\\f\\0\\x'", "\\b\\f\\0\\x"},
      {"'\\\u00E9'", "\\\u00E9"},
      {"'ends\\", "ends\\"},
      {"'\\\\\\\\'", "\\\\"},
      {"bare", "bare"},
  };
  for (const Decode& c : cases) EXPECT_EQ(decode_string_literal(c.text), c.decoded) << c.text;
}

TEST(LiteralDecoding, Numbers) {
  // An absent value means the read must fail, and only then does reason count.
  struct Int {
    std::string_view text;
    std::optional<int64_t> value;
    std::string_view reason;
  };
  // read_int64 takes a sign itself, so the smallest int64 is readable here although a statement
  // with a single minus cannot write it. In 99999999999999999999x the overflow is met before the
  // x, and in 1x99999999999999999999 the x comes first, which decides the message.
  const std::vector<Int> ints = {
      {"0", 0, ""},
      {"+5", 5, ""},
      {"-0", 0, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"12a", std::nullopt, "invalid digit found in string"},
      {"--1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      // The first fault in reading order is reported.
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
      {"1x99999999999999999999", std::nullopt, "invalid digit found in string"},
  };
  for (const Int& c : ints) {
    auto r = read_int64(c.text);
    if (c.value) {
      // ASSERT guards the dereference on the next line: a failed result has no value to read. It
      // ends the whole test, so later rows are not checked after it fires.
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.reason) << c.text;
    }
  }
  struct Float {
    std::string_view text;
    const char* form;  // the printed literal, or the reason
  };
  // Going out of range is no error: 1.5e400 is inf and 1e-400 is 0.0. The words inf, Infinity and
  // NaN are read as numbers. Hexadecimal digits, nan(1) and leading blanks are refused, although
  // C's strtod takes all three, so a plain strtod could not stand in for this function.
  const std::vector<Float> floats = {
      {"0.5", "Float(0.5)"},
      {"-2.25", "Float(-2.25)"},
      {"+1.5", "Float(1.5)"},
      {"5.", "Float(5.0)"},
      {".5", "Float(0.5)"},
      {"1e3", "Float(1000.0)"},
      {"1E-3", "Float(0.001)"},
      {"1.5e400", "Float(inf)"},
      {"-1.5e400", "Float(-inf)"},
      {"1e-400", "Float(0.0)"},
      {"inf", "Float(inf)"},
      {"-Infinity", "Float(-inf)"},
      {"NaN", "Float(NaN)"},
      {"0.1", "Float(0.1)"},
      {"", "cannot parse float from empty string"},
      {".", "invalid float literal"},
      {"1e", "invalid float literal"},
      {"0x10", "invalid float literal"},
      {"nan(1)", "invalid float literal"},
      {" 1.0", "invalid float literal"},
      {"1.0.0", "invalid float literal"},
  };
  for (const Float& c : floats) {
    auto r = read_f64(c.text);
    // Comparing the printed form instead of the number lets the NaN row work, since NaN is not
    // equal to itself, and lets one column hold either a value or a reason.
    EXPECT_EQ(r.ok() ? structural_form(Literal::floating(*r)) : std::string(r.error()), c.form)
        << c.text;
  }
}

// The name is matched as a whole and in any case: Sum gives sum_distinct, but counts is refused
// even though it begins with count.
TEST(DistinctNames, AggregatesOnly) {
  struct Name {
    const char* written;
    const char* result;
  };
  const std::vector<Name> cases = {
      {"count", "count_distinct"},
      {"Sum", "sum_distinct"},
      {"AVG", "avg_distinct"},
      {"min", "min_distinct"},
      {"max", "max_distinct"},
      {"stdDev", "stddev_distinct"},
      {"COLLECT", "collect_distinct"},
      {"variance", "variance_distinct"},
      {"lower", "DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"counts", "DISTINCT is only supported in aggregate functions, got 'counts'"},
      {"", "DISTINCT is only supported in aggregate functions, got ''"},
  };
  for (const Name& c : cases) {
    auto r = distinct_function_name(c.written);
    // Success and failure share one expected column; the two cannot be confused, as a failure is a
    // whole sentence that quotes the name as written.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << c.written;
  }
}

TEST(ExpressionLists, CollectsOnlyExpressions) {
  auto parsed = parse_query("RETURN CASE WHEN a THEN b END");
  ASSERT_TRUE(parsed.ok());
  auto when = find_pair(*parsed, Rule::case_when);
  ASSERT_TRUE(when);
  auto built = collect_expressions(when->children());
  ASSERT_TRUE(built.ok());
  // The pair yields the condition a and then the result b. Checking element 1 for b also fixes the
  // order, which matters because position tells the two apart.
  ASSERT_EQ(built->size(), 2u);
  EXPECT_EQ(structural_form((*built)[1]), "Variable(\"b\")");
  // No expression among the pairs: an empty list.
  auto start = find_pair(*parsed, Rule::case_expr_start);
  ASSERT_TRUE(start);
  auto none = collect_expressions(start->children());
  // Finding nothing is a success with an empty list, so a caller that needs an expression must
  // check the size itself.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Nesting as deep as the grammar's bound allows builds into a tree of that
// depth.
TEST(ExpressionBuilder, DeepNestingWithinTheGrammarBound) {
  constexpr int kDepth = 200;
  std::string lists = std::string(kDepth, '[') + "1" + std::string(kDepth, ']');
  std::string expected = "Constant(Integer(1))";
  // The expected form grows from the inside out, one List around the previous text per round, and
  // so ends with as many levels as there are brackets.
  for (int i = 0; i < kDepth; ++i) expected = "List([" + expected + "])";
  EXPECT_EQ(returned(lists), expected);
  std::string sums = "x";
  std::string sums_expected = "Variable(\"x\")";
  for (int i = 0; i < kDepth; ++i) {
    // The parentheses put the depth on the right: two rounds give (1 - (1 - x)). Without them 1 -
    // 1 - x would fold to the left and test a different tree.
    sums = "(1 - " + sums + ")";
    sums_expected = "BinaryOp(Subtract, Constant(Integer(1)), " + sums_expected + ")";
  }
  EXPECT_EQ(returned(sums), sums_expected);
}

// A long flat chain: the grammar reads it flat, the builder folds it into a
// tree as deep as the chain is long.
TEST(ExpressionBuilder, LongChainBuildsCopiesComparesPrintsAndDrops) {
  constexpr int kTerms = 100'000;
  // The first term stands outside the loop, so the chain has kTerms comparisons joined by kTerms -
  // 1 ORs, numbered 0 to 99999.
  std::string text = "n.id = 0";
  for (int i = 1; i < kTerms; ++i) text += " OR n.id = " + std::to_string(i);
  auto parsed = parse_query("MATCH (n) WHERE " + text + " RETURN n");
  ASSERT_TRUE(parsed.ok());
  // WHERE comes before RETURN in the text, so the first expression is the long chain and not the
  // returned n.
  auto pair = find_pair(*parsed, Rule::expression);
  ASSERT_TRUE(pair);
  auto built = build_expression(*pair);
  ASSERT_TRUE(built.ok());
  int depth = 0;
  // The chain folds to the left, so following left operands passes each OR once and stops at the
  // innermost comparison, n.id = 0. For three terms the tree is Or(Or(t0, t1), t2) and the depth
  // is 2.
  for (const Expression* e = &*built;
       e->kind() == ExpressionKind::BinaryOp && e->as<expr::BinaryOp>().op == BinaryOperator::Or;
       e = &*e->as<expr::BinaryOp>().left) {
    ++depth;
  }
  EXPECT_EQ(depth, kTerms - 1);
  // From here on copying, comparing, printing and, at the end of the test, destroying each meet a
  // tree 99,999 ORs deep. A routine that calls itself once per level would need that many nested
  // calls, so a change to any of them can exhaust the stack here.
  Expression copy = *built;
  EXPECT_TRUE(copy == *built);
  const std::string form = structural_form(copy);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
  // that does not search the very long text.
  EXPECT_EQ(form.rfind("BinaryOp(Or, BinaryOp(Or, ", 0), 0u);
  // The last term is the right operand of the outermost OR. The four closing parentheses end
  // Integer, Constant, the Equal comparison and that OR.
  const std::string tail = "Constant(Integer(99999))))";
  EXPECT_EQ(form.substr(form.size() - tail.size()), tail);
  size_t ors = 0;
  for (size_t at = form.find("BinaryOp(Or,"); at != std::string::npos;
       at = form.find("BinaryOp(Or,", at + 1)) {
    ++ors;
  }
  EXPECT_EQ(ors, static_cast<size_t>(kTerms - 1));
  // The innermost comparison differs: equality walks all the way down.
  Expression* inner = &copy;
  // The same walk to the left as above, but through the copy and with a mutable pointer, so that
  // the node it ends on can be changed.
  while (inner->kind() == ExpressionKind::BinaryOp &&
         inner->as<expr::BinaryOp>().op == BinaryOperator::Or) {
    inner = &*inner->as<expr::BinaryOp>().left;
  }
  // The innermost n.id = 0 becomes n.id = -1, a value that no term of the chain has.
  inner->as<expr::BinaryOp>().right = make_box(Expression::constant(Literal::integer(-1)));
  // This also shows that the copy is deep: if both trees shared nodes, the change would appear in
  // both and they would still be equal.
  EXPECT_FALSE(copy == *built);
}

}  // namespace
}  // namespace ruvo::parser
