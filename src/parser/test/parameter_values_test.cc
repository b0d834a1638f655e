/*
 * Parses statements whose `$name` references have values bound to them and compares the result
 * with the same statement parsed from plain text. In most tests a ParameterMap from names to value
 * pointers is wrapped in a ParameterValues, which goes into `parse_statement` beside the text. The
 * parse fills that object's counters, so `references()`, `replaced()` and `kept()` are read only
 * afterwards, and each parse gets a new object to keep its counts apart. The expected side is
 * parsed without values, either from the text with literals written in or, where a reference must
 * survive, from the text itself. The maps hold pointers, so the values are declared before them
 * and outlive the parse.
 */
#include "parser/parameter_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "parser/parse_statement.h"

namespace ruvo::parser {
namespace {

// Empty braces make an empty vector here, so `list_of({})` is a list without items and not a list
// holding one null.
Value list_of(std::vector<Value> items) { return Value::make_list(std::move(items)); }

// A statement built with values is the one built from the text with the
// values' literals written in, in every place a reference can stand.
TEST(ParameterValues, BuildTheStatementOfTheLiterals) {
  struct Case {
    Value value;
    std::string literal;
  };
  // Each literal must parse to exactly the bound value's form: -0.0 keeps its sign, 1e20 is
  // written out with a final `.0` so that it reads as a float, and a backquote inside a key is
  // doubled, so a`b becomes `a``b`.
  const std::vector<Case> cases = {
      {Value::null(), "NULL"},
      {Value::make_bool(true), "TRUE"},
      {Value::make_int64(42), "42"},
      {Value::make_int64(-7), "-7"},
      {Value::make_double(2.5), "2.5"},
      {Value::make_double(-0.0), "-0.0"},
      {Value::make_double(1e20), "100000000000000000000.0"},
      {Value::make_string("it's \\ \"x\""), "'it\\'s \\\\ \"x\"'"},
      {list_of({Value::make_int64(1), Value::make_string("a"), list_of({})}), "[1, 'a', []]"},
      {Value::make_struct({{"a", Value::make_int64(1)}, {"b c", list_of({Value::null()})}}),
       "{a: 1, `b c`: [NULL]}"},
      {Value::make_struct({{"a`b", Value::make_int64(1)}}), "{`a``b`: 1}"},
  };
  // `{}` marks a place for the value. The braces of a property map are not mistaken for it,
  // because only an opening brace directly followed by a closing one matches.
  const std::vector<std::string> shapes = {
      "RETURN {}",
      "MATCH (n:T {id: {}}) WHERE n.x > {} RETURN n.x",
      "UNWIND {} AS r CREATE (:T {id: r})",
      "MATCH (n) SET n.v = {} RETURN [{}, 1]",
  };
  for (const std::string& shape : shapes) {
    for (const Case& c : cases) {
      // A top-level UNWIND keeps such a list as a reference (below).
      if (shape.starts_with("UNWIND {}") && c.value.kind() == ValueKind::List &&
          has_unwound_value(c.value)) {
        continue;
      }
      std::string with_reference;
      std::string with_literal;
      size_t references = 0;
      // One pass over the shape writes both texts, so inserted literals are never searched for
      // `{}`. The extra increment steps over the closing brace. With 42, the MATCH shape gives
      // `{id: $p}` and `n.x > $p` on one side, `{id: 42}` and `n.x > 42` on the other, and two
      // references.
      for (size_t at = 0; at < shape.size(); ++at) {
        if (shape.compare(at, 2, "{}") == 0) {
          with_reference += "$p";
          with_literal += c.literal;
          ++references;
          ++at;
        } else {
          with_reference += shape[at];
          with_literal += shape[at];
        }
      }
      const ParameterMap map = {{"p", &c.value}};
      ParameterValues values(&map);
      auto built = parse_statement(with_reference, values);
      auto expected = parse_statement(with_literal);
      ASSERT_TRUE(built.ok()) << with_reference;
      ASSERT_TRUE(expected.ok()) << with_literal;
      EXPECT_EQ(*built, *expected) << with_literal;
      // Occurrences are counted, not names: `$p` standing twice in a statement counts as two.
      EXPECT_EQ(values.references(), references) << with_literal;
      EXPECT_EQ(values.replaced(), references) << with_literal;
    }
  }
}

TEST(ParameterValues, LimitAndSkipTakeNonNegativeIntegers) {
  const Value three = Value::make_int64(3);
  const Value minus = Value::make_int64(-1);
  const Value text = Value::make_string("3");
  const ParameterMap map = {{"n", &three}, {"m", &minus}, {"s", &text}};
  ParameterValues values(&map);
  // One value may serve several references, so `$n` is replaced in both clauses and counted twice.
  auto built = parse_statement("MATCH (n) RETURN n LIMIT $n SKIP $n", values);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(*built, *parse_statement("MATCH (n) RETURN n LIMIT 3 SKIP 3"));
  EXPECT_EQ(values.replaced(), 2u);

  // A negative integer and the string "3" are both left alone: the parse still succeeds, the
  // reference is counted and nothing is replaced. The string is not converted to a number.
  for (const char* text_of : {"MATCH (n) RETURN n LIMIT $m", "MATCH (n) RETURN n LIMIT $s"}) {
    ParameterValues refused(&map);
    ASSERT_TRUE(parse_statement(text_of, refused).ok());
    EXPECT_EQ(refused.references(), 1u) << text_of;
    EXPECT_EQ(refused.replaced(), 0u) << text_of;
  }
}

// Values without a literal, and names the values do not hold, stay
// references; without values references are only counted.
TEST(ParameterValues, WhatHasNoLiteralStaysAReference) {
  // The magnitude of the least int64 is one above the largest int64, so it cannot be written as a
  // minus before an int64. The last entry shows that a single blob inside a list, even an empty
  // one, keeps the whole list a reference.
  const std::vector<Value> kept = {
      Value::make_int64(std::numeric_limits<int64_t>::min()),
      Value::make_double(std::nan("")),
      Value::make_double(-INFINITY),
      Value::make_blob(Blob{1, 2}),
      list_of({Value::make_blob(Blob{})}),
  };
  for (const Value& value : kept) {
    const ParameterMap map = {{"p", &value}};
    ParameterValues values(&map);
    auto built = parse_statement("RETURN $p", values);
    ASSERT_TRUE(built.ok());
    // Both sides hold the reference and not the value, so the NaN case compares equal although NaN
    // differs from itself.
    EXPECT_EQ(*built, *parse_statement("RETURN $p")) << value.to_debug_string();
    EXPECT_EQ(values.replaced(), 0u) << value.to_debug_string();
  }
  const Value one = Value::make_int64(1);
  const ParameterMap map = {{"p", &one}};
  ParameterValues values(&map);
  // `$ p` with a blank names the same parameter as `$p`. Of the three references only `$q` is
  // missing from the map, which leaves two replaced.
  ASSERT_TRUE(parse_statement("RETURN $p + $q + $ p", values).ok());
  EXPECT_EQ(values.references(), 3u);
  EXPECT_EQ(values.replaced(), 2u);

  ParameterValues counted(nullptr);
  ASSERT_TRUE(parse_statement("MATCH (n {id: $a}) RETURN n LIMIT $b", counted).ok());
  EXPECT_EQ(counted.references(), 2u);
  EXPECT_EQ(counted.replaced(), 0u);
}

// The list of a top-level UNWIND written as a bare reference stays a
// reference when its literal is made of constants only; any other UNWIND
// list, and one in a subquery or a union, is built as its literal.
TEST(ParameterValues, ATopLevelUnwindKeepsAListOfConstants) {
  const Value constants = list_of({Value::make_int64(1), Value::null(), Value::make_double(0.5),
                                   list_of({Value::make_string("a")}),
                                   Value::make_struct({{"id", Value::make_int64(2)}})});
  // A minus sign is enough to have a list built as its literal: neither [-1] nor [-0.0] is kept,
  // while a key that needs backquotes does no harm.
  const Value negative = list_of({Value::make_int64(-1)});
  const Value negative_zero = list_of({Value::make_double(-0.0)});
  const Value quoted_key = list_of({Value::make_struct({{"b c", Value::make_int64(1)}})});
  const Value scalar = Value::make_int64(3);
  struct Case {
    std::string text;  // "$p" stands for the value
    const Value* value;
    std::string literal;
    // True means the built statement must equal `text` parsed without values, `$p` included; false
    // means it must equal the text with `literal` written in.
    bool kept;
  };
  // An earlier UNWIND or a following MERGE does not stop the list from being kept. `$p + [1]` is
  // no bare reference, and behind an EXPLAIN prefix the list is built as well.
  const std::vector<Case> cases = {
      {"UNWIND $p AS r RETURN r", &constants, "[1, NULL, 0.5, ['a'], {id: 2}]", true},
      {"UNWIND [1] AS x UNWIND $p AS r RETURN x, r", &constants, "[1, NULL, 0.5, ['a'], {id: 2}]",
       true},
      {"UNWIND $p AS r MERGE (n:T {id: r}) ON MATCH SET n.x = r", &constants,
       "[1, NULL, 0.5, ['a'], {id: 2}]", true},
      {"UNWIND $p AS r RETURN r", &negative, "[-1]", false},
      {"UNWIND $p AS r RETURN r", &negative_zero, "[-0.0]", false},
      {"UNWIND $p AS r RETURN r", &quoted_key, "[{`b c`: 1}]", true},
      {"UNWIND $p AS r RETURN r", &scalar, "3", false},
      {"UNWIND $p + [1] AS r RETURN r", &constants, "[1, NULL, 0.5, ['a'], {id: 2}]", false},
      {"MATCH (n) WHERE EXISTS { UNWIND $p AS r RETURN r } RETURN n", &constants,
       "[1, NULL, 0.5, ['a'], {id: 2}]", false},
      {"UNWIND $p AS r RETURN r UNION UNWIND $p AS r RETURN r", &constants,
       "[1, NULL, 0.5, ['a'], {id: 2}]", false},
      {"EXPLAIN UNWIND $p AS r RETURN r", &constants, "[1, NULL, 0.5, ['a'], {id: 2}]", false},
  };
  for (const Case& c : cases) {
    std::string literal_text = c.text;
    size_t references = 0;
    // The search restarts from the beginning after each replacement, so it ends only because no
    // literal contains `$p`. The UNION case goes round twice and expects two references.
    for (size_t at; (at = literal_text.find("$p")) != std::string::npos; ++references) {
      literal_text.replace(at, 2, c.literal);
    }
    const ParameterMap map = {{"p", c.value}};
    ParameterValues values(&map);
    auto built = parse_statement(c.text, values);
    ASSERT_TRUE(built.ok()) << c.text << ": " << built.error();
    auto expected = parse_statement(c.kept ? c.text : literal_text);
    ASSERT_TRUE(expected.ok()) << literal_text;
    EXPECT_EQ(*built, *expected) << c.text;
    EXPECT_EQ(values.references(), references) << c.text;
    // A kept reference counts as replaced too: the first case has one reference, one replaced and
    // one kept.
    EXPECT_EQ(values.replaced(), references) << c.text;
    EXPECT_EQ(values.kept(), c.kept ? 1u : 0u) << c.text;
    // The yes-or-no check and the conversion must agree on each value, including the scalar and
    // the negative numbers, since callers may ask one without the other.
    EXPECT_EQ(has_unwound_value(*c.value), unwound_value(*c.value).has_value()) << c.text;
  }
  // A struct reads as the map its literal evaluates to.
  EXPECT_EQ(unwound_value(constants)->to_debug_string(),
            list_of({Value::make_int64(1), Value::null(), Value::make_double(0.5),
                     list_of({Value::make_string("a")}),
                     Value::make_map({{Value::make_string("id"), Value::make_int64(2)}})})
                .to_debug_string());
}

// Lists already known to be read as constants are kept without a walk over
// them; a list not among them is built as its literal, and only the lists
// kept are handed on.
TEST(ParameterValues, KnownUnwoundListsDecideWhatIsKept) {
  const Value rows = list_of({Value::make_struct({{"id", Value::make_int64(1)}})});
  const Value other = list_of({Value::make_int64(2)});
  const ParameterMap map = {{"p", &rows}, {"q", &other}};
  struct Case {
    std::string text;
    // The lists known beforehand, by name; a list is kept only if its name leads to the same value
    // here as in `map`.
    ParameterMap unwound;
    std::vector<std::string> kept;
  };
  // In the first case `$q` is unknown and so is built as its literal. In the third it is known but
  // stands in RETURN, where nothing is kept. An empty map of known lists keeps nothing, even
  // though `rows` consists of constants.
  const std::vector<Case> cases = {
      {"UNWIND $p AS r UNWIND $q AS s RETURN r, s", {{"p", &rows}}, {"p"}},
      {"UNWIND $p AS r UNWIND $q AS s RETURN r, s", {{"p", &rows}, {"q", &other}}, {"p", "q"}},
      {"UNWIND $p AS r RETURN r, $q", {{"p", &rows}, {"q", &other}}, {"p"}},
      {"UNWIND $p AS r RETURN r", {}, {}},
      // A value of another name, or another value of the name, is not known.
      {"UNWIND $p AS r RETURN r", {{"p", &other}}, {}},
  };
  for (const Case& c : cases) {
    ParameterValues values(&map, &c.unwound);
    auto built = parse_statement(c.text, values);
    ASSERT_TRUE(built.ok()) << c.text;
    EXPECT_EQ(values.references(), values.replaced()) << c.text;
    EXPECT_EQ(values.kept(), c.kept.size()) << c.text;
    ASSERT_EQ(values.kept_values().size(), c.kept.size()) << c.text;
    for (const std::string& name : c.kept) {
      // Pointers are compared, so the list handed on must be the very object in `map` and not an
      // equal copy.
      EXPECT_EQ(values.kept_values().at(name), map.at(name)) << c.text;
    }
  }
}

// A value nested too deep for a literal is not read as constants either.
TEST(ParameterValues, UnwoundValuesKeepToTheNestingBound) {
  for (bool as_struct : {false, true}) {
    Value shallow = Value::make_int64(1);
    // Wraps the integer in exactly kMaxParameterNesting levels, the deepest nesting still
    // accepted. The new value is complete before it is assigned, so moving `shallow` into its own
    // replacement is well defined.
    for (size_t i = 0; i < kMaxParameterNesting; ++i) {
      shallow = as_struct ? Value::make_struct({{"a", std::move(shallow)}})
                          : list_of({std::move(shallow)});
    }
    EXPECT_TRUE(has_unwound_value(shallow)) << as_struct;
    EXPECT_TRUE(unwound_value(shallow).has_value()) << as_struct;
    // One level more crosses the bound. The outer level is a list in both rounds, so the struct
    // round also shows that lists and structs count towards the same bound.
    const Value deep = list_of({shallow});
    EXPECT_FALSE(has_unwound_value(deep)) << as_struct;
    EXPECT_FALSE(unwound_value(deep).has_value()) << as_struct;
  }
}

}  // namespace
}  // namespace ruvo::parser
