/*
 * Checks that a statement run with values for its $ references behaves as the same text with
 * literals written in. The fixture fills a small table, with_values runs a text through the
 * connection's parameter call, and rendered turns rows or errors into one string, so both ways can
 * be compared directly. Further tests count how often a plan is made or reused, look at which scan
 * a key filter gets, and pin down which statements are declined and left to the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binder/statement_binding.h"
#include "main/connection.h"
#include "main/database.h"
#include "parser/parse_statement.h"

namespace ruvo::main {
namespace {

// The rows of a result as debug texts, or the error text.
std::string rendered(const EngineResult<QueryResult>& result) {
  // Errors become text as well, so a statement that must fail is compared by its message. Two
  // columns give a line such as "Int64(5), Double(2.5)", and a result without rows gives "".
  if (!result.ok()) return "error: " + result.error().message();
  std::string out;
  for (const DataChunk& chunk : result->chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      for (size_t column = 0; column < chunk.num_columns(); ++column) {
        const std::optional<Value> v = chunk.get_value(column, row);
        out += v ? v->to_debug_string() : "?";
        out += column + 1 < chunk.num_columns() ? ", " : "\n";
      }
    }
  }
  return out;
}

// Sets up table T with 20 rows: ids 0 to 19, x at half the id, and the name 'n' throughout. The
// expected values in the tests below rest on these numbers.
struct ParameterRoad : ::testing::Test {
  void SetUp() override {
    db = *Database::open(":memory:");
    connection = std::make_unique<Connection>(db);
    for (const char* text :
         {"CREATE NODE TABLE T(id INT64, name STRING, x DOUBLE, PRIMARY KEY(id))",
          "UNWIND range(0, 19) AS i CREATE (:T {id: i, name: 'n', x: i * 0.5})"}) {
      auto done = connection->query(text);
      ASSERT_TRUE(done.ok()) << text << ": " << done.error().message();
    }
  }

  // The outcome of `text` run with `values` ("declined" when the engine
  // leaves the text to be written out).
  std::string with_values(const std::string& text, const parser::ParameterMap& values,
                          size_t references) {
    // An empty optional means declined, which differs from an error result. The map holds
    // pointers, so the values must stay alive during the call, and references is the number of
    // places where the text uses a parameter.
    auto result = connection->query(text, values, references);
    return result ? rendered(*result) : "declined";
  }

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> connection;
};

// Each statement with values gives what the text with the literals written
// in gives, rows or error, on the first run and on later runs with other
// values.
TEST_F(ParameterRoad, RunsAsTheTextWithTheLiterals) {
  const Value i5 = Value::make_int64(5);
  const Value i17 = Value::make_int64(17);
  const Value i99 = Value::make_int64(99);
  const Value minus = Value::make_int64(-3);
  const Value s5 = Value::make_string("5");
  const Value name = Value::make_string("n");
  const Value d2 = Value::make_double(2.0);
  const Value null = Value::null();
  const Value yes = Value::make_bool(true);
  const Value rows = Value::make_list({Value::make_struct({{"a", Value::make_int64(1)}}),
                                       Value::make_struct({{"a", Value::make_int64(2)}})});
  const Value nested = Value::make_list(
      {Value::make_struct({{"a", Value::make_int64(3)},
                           {"b", Value::make_list({Value::make_string("x"), Value::null()})}}),
       Value::null(), Value::make_struct({{"a", Value::make_double(0.5)}})});
  const Value scalars = Value::make_list(
      {Value::make_int64(4), Value::make_int64(4), Value::make_int64(30), Value::null()});
  const Value negative = Value::make_list({Value::make_int64(-1), Value::make_int64(2)});
  const Value none = Value::make_list({});
  // The value and the literal must denote the same thing, since the literal's run supplies the
  // expected outcome.
  struct Case {
    std::string text;
    const Value* value;
    std::string literal;
    bool declined = false;  // left to the written text
  };
  const std::vector<Case> cases = {
      {"MATCH (n:T {id: $k}) RETURN n.x", &i5, "5"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &i17, "17"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &i99, "99"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &minus, "-3"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &s5, "'5'"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &d2, "2.0"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &null, "NULL"},
      {"MATCH (n:T {id: $k}) RETURN n.x", &yes, "TRUE"},
      {"MATCH (n:T) WHERE n.id = $k RETURN n.name", &i17, "17"},
      {"MATCH (n:T) WHERE $k < n.id RETURN n.id", &i17, "17"},
      {"MATCH (n:T) WHERE n.name = $k RETURN n.id", &name, "'n'"},
      {"MATCH (n:T) WHERE n.x > $k AND n.id < 7 RETURN n.id", &d2, "2.0"},
      {"MATCH (n:T) RETURN n.id ORDER BY n.id LIMIT $k", &i5, "5"},
      {"MATCH (n:T) RETURN n.id ORDER BY n.id LIMIT $k", &minus, "-3", true},
      {"UNWIND $k AS r RETURN r.a + 1", &rows, "[{a: 1}, {a: 2}]"},
      {"UNWIND $k AS r RETURN r, r.a, r.b", &nested, "[{a: 3, b: ['x', NULL]}, NULL, {a: 0.5}]"},
      {"UNWIND [1, 2] AS x UNWIND $k AS r RETURN x, r", &scalars, "[4, 4, 30, NULL]"},
      {"UNWIND $k AS r RETURN r", &negative, "[-1, 2]"},
      {"UNWIND $k AS r RETURN r", &none, "[]"},
      {"UNWIND $k AS r MATCH (n:T {id: r}) RETURN n.x", &scalars, "[4, 4, 30, NULL]"},
      {"UNWIND $k AS r MERGE (n:T {id: r.a}) ON MATCH SET n.name = 'm' RETURN n.id, n.name", &rows,
       "[{a: 1}, {a: 2}]"},
      {"UNWIND $k AS r RETURN r", &i5, "5"},
      {"RETURN $k + 1, $k", &name, "'n'"},
  };
  // The second round meets plans kept from the first, and changed data too: MERGE has renamed rows
  // 1 and 2 to 'm', so the filter on 'n' finds 20 rows in round one and 18 in round two. Both ways
  // see the same table, so the comparison still holds.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string literal_text = c.text;
      size_t references = 0;
      // Writes the literal over each $k from the left and counts them: "RETURN $k + 1, $k" becomes
      // "RETURN 'n' + 1, 'n'" with references at 2. A literal that itself contained "$k" would
      // keep this loop from ending.
      for (size_t at; (at = literal_text.find("$k")) != std::string::npos; ++references) {
        literal_text.replace(at, 2, c.literal);
      }
      // The literal text runs first and the values second, against the same table. A writing case
      // must therefore give the same rows when repeated, as the MERGE does by setting a fixed
      // name. For a declined case the literal text is not run.
      const std::string expected =
          c.declined ? "declined" : rendered(connection->query(literal_text));
      EXPECT_EQ(with_values(c.text, {{"k", c.value}}, references), expected) << literal_text;
    }
  }
}

TEST_F(ParameterRoad, AKeptPlanServesEveryValueOfItsKinds) {
  const std::string text = "MATCH (n:T {id: $k}) RETURN n.x";
  const Connection::PlanCounts before = connection->plan_counts();
  std::vector<Value> keys;
  for (int64_t k = 0; k < 25; ++k) keys.push_back(Value::make_int64(k));
  for (const Value& k : keys) {
    // Keys 0 to 19 exist and 20 to 24 do not. Key 7 gives "Double(3.5)" and a line break, key 22
    // an empty string. A miss uses the kept plan just as a hit does.
    const std::string expected =
        k.as_int64() < 20 ? Value::make_double(k.as_int64() * 0.5).to_debug_string() + "\n" : "";
    EXPECT_EQ(with_values(text, {{"k", &k}}, 1), expected) << k.as_int64();
  }
  // Of the 25 runs the first one plans and the other 24 reuse that plan.
  EXPECT_EQ(connection->plan_counts().planned, before.planned + 1);
  EXPECT_EQ(connection->plan_counts().reused, before.reused + 24);

  // Another kind of value is planned for on its own; the first kind's plan
  // stays.
  const Value text_key = Value::make_string("3");
  EXPECT_EQ(with_values(text, {{"k", &text_key}}, 1),
            rendered(connection->query("MATCH (n:T {id: '3'}) RETURN n.x")));
  EXPECT_EQ(with_values(text, {{"k", &keys[3]}}, 1), "Double(1.5)\n");
  // One more than after the loop, from the integer key 3. Neither the string key nor the literal
  // text found a plan to reuse.
  EXPECT_EQ(connection->plan_counts().reused, before.reused + 25);

  // A change of the catalog plans again.
  ASSERT_TRUE(connection->query("CREATE NODE TABLE U(id INT64, PRIMARY KEY(id))").ok());
  // Read after the CREATE, so that whatever planning that statement did is not counted against the
  // lookup.
  const uint64_t planned = connection->plan_counts().planned;
  EXPECT_EQ(with_values(text, {{"k", &keys[4]}}, 1), "Double(2.0)\n");
  EXPECT_EQ(connection->plan_counts().planned, planned + 1);
}

// The plan a statement runs with.
planner::Plan plan_of(Database& db, Connection& c, std::string_view text) {
  binder::BinderContext context{db.catalog(), db.functions(), db.shared_io()};
  // The parse and bind results are used without a check, so this helper is only for texts known to
  // be valid for the catalog.
  auto bound = binder::bind_statement(context, std::move(*parser::parse_statement(text)));
  return *c.plan_and_optimize(*bound);
}

// The index serves equality and ranges on the key when the literal is an integer like the key. A
// double literal such as 5.0 is answered by a filter instead, though it finds the same row, and x
// is not the key at all.
TEST_F(ParameterRoad, KeyLookupsReadTheKeyIndex) {
  struct Case {
    const char* text;
    bool by_index;
  };
  const Case cases[] = {
      {"MATCH (n:T {id: 5}) RETURN n.x", true},
      {"MATCH (n:T) WHERE n.id = 5 RETURN n.x", true},
      {"MATCH (n:T) WHERE n.id >= 5 AND n.id < 9 RETURN n.x", true},
      {"MATCH (n:T) WHERE n.id = 5.0 RETURN n.x", false},
      {"MATCH (n:T) WHERE n.x = 5 RETURN n.x", false},
  };
  for (const Case& c : cases) {
    const planner::Plan plan = plan_of(*db, *connection, c.text);
    ASSERT_FALSE(plan.empty());
    // The first operator of the plan is the one that reads the table, so its kind tells whether
    // the key index is used.
    EXPECT_EQ(plan.front().kind() == planner::LogicalOperatorKind::ArtIndexRangeScan, c.by_index)
        << c.text;
  }
  // Read through the index or not, the rows are those of the filter.
  EXPECT_EQ(rendered(connection->query("MATCH (n:T) WHERE n.id >= 5 AND n.id < 7 RETURN n.x")),
            "Double(2.5)\nDouble(3.0)\n");
  EXPECT_EQ(rendered(connection->query("MATCH (n:T) WHERE n.id = 5.0 RETURN n.x")),
            "Double(2.5)\n");
}

// What the engine cannot take as values it leaves to the caller, having
// done nothing.
TEST_F(ParameterRoad, DeclinesWhatItCannotBuild) {
  // Four reasons to decline: a SET statement, a blob value, a reference spelled with a space that
  // the count of 1 leaves out, and a text whose parenthesis is not closed.
  const Value one = Value::make_int64(1);
  const Value blob = Value::make_blob(Blob{1});
  EXPECT_EQ(with_values("SET spill_threshold = $k", {{"k", &one}}, 1), "declined");
  EXPECT_EQ(with_values("RETURN $k", {{"k", &blob}}, 1), "declined");
  EXPECT_EQ(with_values("RETURN $k + $ k", {{"k", &one}}, 1), "declined");
  EXPECT_EQ(with_values("CREATE (:T {id: $k}", {{"k", &one}}, 1), "declined");
  // The table still holds just the fixture's own row with key 1, so the declined CREATE left
  // nothing behind.
  EXPECT_EQ(rendered(connection->query("MATCH (n:T {id: 1}) RETURN n.id")), "Int64(1)\n");
}

}  // namespace
}  // namespace ruvo::main
