// The statement runner: splitting a text, the road of each statement (with
// its parameters) to an in-memory engine, and the row cursor.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "processor/plan_executor.h"
#include "python/runner/statement_runner.h"

namespace ruvo::python::runner {
namespace {

// ---- splitting -------------------------------------------------------------

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator goes before each part but the first, so {"a", "b"} gives "a|b" and an empty list
  // gives "".
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
  return out;
}

// Tests the split on its own, without an engine or translator. Pieces that are blank after
// trimming are dropped: the three semicolons of "  ;; \n ; " leave four pieces and no statement.
TEST(SplitStatements, CutsAtSemicolonsOutsideQuotesOnly) {
  struct Case {
    const char* text;
    const char* expected;  // the statements joined by "|"
  };
  const Case cases[] = {
      {"", ""},
      {"  ;; \n ; ", ""},
      {"RETURN 1;", "RETURN 1"},
      {" RETURN 1 ; RETURN 2 ", "RETURN 1|RETURN 2"},
      {"RETURN 'a;b'; RETURN \"c;d\"; RETURN `e;f`", "RETURN 'a;b'|RETURN \"c;d\"|RETURN `e;f`"},
      // A quote of another kind inside quotes is plain text.
      {"RETURN \"it's;\"; RETURN 2", "RETURN \"it's;\"|RETURN 2"},
      // A backslash escapes nothing: the quote after it closes the string.
      {"RETURN 'a\\'; RETURN 2", "RETURN 'a\\'|RETURN 2"},
      // A comment is plain text: its semicolon splits.
      {"RETURN 1 // a; b\n", "RETURN 1 // a|b"},
      // An unclosed quote runs to the end.
      {"RETURN 'a; b", "RETURN 'a; b"},
      // Unicode white space is trimmed.
      {"\u00a0RETURN 1\u2003;\u3000", "RETURN 1"},
      // Longer texts, quotes and semicolons at each place of the words the
      // scan passes over.
      {"RETURN [1.5, 2.5, 3.5];RETURN [4.5, 5.5]", "RETURN [1.5, 2.5, 3.5]|RETURN [4.5, 5.5]"},
      {"RETURN 'abcdefghijkl;mnopqrstuvwx'; RETURN 1234567;",
       "RETURN 'abcdefghijkl;mnopqrstuvwx'|RETURN 1234567"},
      {"RETURN 12345678901234567890 AS `a;b`", "RETURN 12345678901234567890 AS `a;b`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(main::Connection::split_statements(c.text)), c.expected) << c.text;
}

// ---- through the engine ---------------------------------------------------------

struct Engine {
  Engine() {
    auto opened = main::Database::open(":memory:");
    EXPECT_TRUE(opened.ok());
    db = *opened;
    connection = std::make_unique<main::Connection>(db);
  }
  // The outcome of a text: "error: <message>", the message of a message
  // result, or the rows as "a,b|c,d" in display form.
  std::string run(std::string_view text, const main::ParamMap* params = nullptr) {
    // The fixture's translator and connection serve each call, so tables made by one run are there
    // for the next. No PlainText is passed, so none is kept between calls.
    auto record = run_statements(translator, connection.get(), text, params);
    if (!record.ok()) return "error: " + record.error().message;
    return describe(*record);
  }
  // A message result gives its message alone. Otherwise the column names come first in brackets,
  // then a space before each row and commas between its cells, as in "[a,b] 1,x"; without rows
  // just the names are left.
  static std::string describe(const ResultRecord& record) {
    if (record.result.message) return "message: " + *record.result.message;
    std::string out = "[";
    for (size_t i = 0; i < record.column_names.size(); ++i) {
      out += (i ? "," : "") + record.column_names[i];
    }
    out += "]";
    for (const DataChunk& chunk : record.result.chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        out += " ";
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          auto v = chunk.get_value(c, r);
          out += (c ? "," : "") + (v ? v->to_display_string() : std::string("NULL"));
        }
      }
    }
    return out;
  }

  // Members are destroyed in reverse order, so the connection goes before the fixture lets go of
  // the database it was made on.
  std::shared_ptr<main::Database> db;
  dialect::TranslatorState translator;
  std::unique_ptr<main::Connection> connection;
};

// The scripts guarded by this both create tables (Ddl) and insert nodes (Update), so one family
// alone is not enough to run them.
bool engine_writes() {
  return processor::family_runs(processor::OperatorFamily::Ddl) &&
         processor::family_runs(processor::OperatorFamily::Update);
}

// The engine pointer is null, as on a closed connection. The empty message must come before the
// engine is looked at, or these texts would fail with "Connection is closed".
TEST(StatementRunner, EmptyTextsGiveTheEmptyStatementMessageEvenWhenClosed) {
  dialect::TranslatorState translator;
  for (const char* text : {"", "  ", ";", " ;; \n;"}) {
    auto record = run_statements(translator, nullptr, text, nullptr);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->result.message, kEmptyStatementMessage);
    EXPECT_TRUE(record->column_names.empty());
    EXPECT_EQ(record->result.total_rows, 0u);
  }
}

// Both calls get a null engine. "RETURN 1" translates, so it reports the closed connection; the
// DROP TABLE text fails in translation, which comes before the engine check. Moving that check to
// the front would change the second message.
TEST(StatementRunner, ClosedConnectionReportsATranslationErrorFirst) {
  dialect::TranslatorState translator;
  auto closed = run_statements(translator, nullptr, "RETURN 1", nullptr);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message, "Connection is closed");
  auto untranslatable = run_statements(translator, nullptr, "DROP TABLE T CASCADE", nullptr);
  ASSERT_FALSE(untranslatable.ok());
  EXPECT_EQ(untranslatable.error().message,
            "Cannot translate DROP TABLE: unexpected trailing content:  CASCADE");
}

TEST(StatementRunner, OutcomesOfWholeTexts) {
  Engine engine;
  // The map goes with each text of the table. It holds just n, so $n + 1 is 4 and $missing has no
  // value.
  const main::ParamMap params = {{"n", Value::make_int64(3)}};
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"RETURN 1 AS a, 'x' AS b", "[a,b] 1,x"},
      {"RETURN 1; RETURN 2 AS two", "[two] 2"},
      {"INSTALL json; LOAD EXTENSION json", "message: (ok)"},
      {"RETURN $n + 1 AS m", "[m] 4"},
      // The engine's own text, unchanged; the first statement ran.
      {"RETURN 1; RETURN 1 +; RETURN 3", "error: Parse error: ..."},
      // Translation comes first: nothing runs.
      {"RETURN $missing; DROP TABLE T CASCADE",
       "error: Cannot translate DROP TABLE: unexpected trailing content:  CASCADE"},
      {"RETURN $missing", "error: Missing parameter $missing \u2014 provide it via params= dict"},
  };
  for (const Case& c : cases) {
    const std::string got = engine.run(c.text, &params);
    const std::string want = c.expected;
    // An expected text ending in "..." is compared as a prefix, without those three characters,
    // which leaves the rest of the parse error open. Other texts must match exactly.
    if (want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << c.text << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.text;
    }
  }
  // Without a map a reference reaches the engine as written, and the
  // engine refuses it as it runs.
  EXPECT_EQ(engine.run("RETURN $n"),
            "error: Execute error: Missing parameter $n \u2014 provide it via params= dict");
}

TEST(StatementRunner, StatementsBeforeAFailureHaveTakenEffect) {
  if (!engine_writes()) GTEST_SKIP() << "the schema and write operators are not built in";
  Engine engine;
  // The third of four statements fails, after the table and node 1 are made. The first 19
  // characters of the outcome are exactly "error: Parse error:".
  EXPECT_EQ(engine
                .run("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id)); CREATE (:T {id: 1}); "
                     "RETURN 1 +; CREATE (:T {id: 2})")
                .substr(0, 19),
            "error: Parse error:");
  // Id 1 is there because its CREATE ran before the failure; id 2 is missing because the run
  // stopped at the failing statement.
  EXPECT_EQ(engine.run("MATCH (t:T) RETURN t.id AS id"), "[id] 1");
  // A tolerated "not found" produces no result and keeps the last one.
  EXPECT_EQ(engine.run("MATCH (t:T) RETURN t.id AS id; DROP TABLE IF EXISTS Missing"), "[id] 1");
}

TEST(StatementRunner, ClientDialectScriptAgainstTheEngine) {
  if (!engine_writes()) GTEST_SKIP() << "the schema and write operators are not built in";
  Engine engine;
  // The second CREATE NODE TABLE names fewer columns. It is skipped, so Doc keeps year and emb,
  // which the inserts need. The second CREATE VECTOR INDEX finds idx in place and must not make
  // the script an error.
  const std::string script = engine.run(
      "CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, year INT64, emb FLOAT[3], "
      "PRIMARY KEY(id)); "
      "CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, PRIMARY KEY(id)); "
      "CREATE (:Doc {id: 1, year: 1999, emb: [1.0, 0.0, 0.0]}); "
      "CREATE (:Doc {id: 2, year: 2010, emb: [0.9, 0.1, 0.0]}); "
      "CREATE (:Doc {id: 3, year: 2020, emb: [0.0, 1.0, 0.0]}); "
      "CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.emb) OPTIONS {x: 1}; "
      "CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.emb)");
  EXPECT_FALSE(script.starts_with("error:")) << script;
  EXPECT_EQ(engine.run("MATCH (d:Doc) RETURN d.id AS id ORDER BY id"), "[id] 1 2 3");
  // The query vector equals that of id 1, whose year 1999 the WHERE clause shuts out. Were the
  // filter applied after taking the two nearest, ids 1 and 2, one row would be left; two rows show
  // that it comes before the cut.
  auto nearest = run_statements(
      engine.translator, engine.connection.get(),
      "CALL query_vector_index('Doc', 'idx', [1.0, 0.0, 0.0], 2) WHERE node.year > 2000", nullptr);
  ASSERT_TRUE(nearest.ok()) << nearest.error().message;
  EXPECT_EQ(nearest->column_names, (std::vector<std::string>{"node", "distance"}));
  EXPECT_EQ(nearest->result.total_rows, 2u);

  // Only a table of exactly that name makes IF NOT EXISTS skip.
  EXPECT_EQ(engine.run("CREATE SEQUENCE Thing; "
                       "CREATE NODE TABLE IF NOT EXISTS Thing(id INT64, PRIMARY KEY(id))"),
            "error: Bind error: Table 'Thing' already exists");
  // The table names differ in case: doc is not Doc, so a new table is made, with 0 rows while Doc
  // holds three.
  EXPECT_EQ(engine.run("CREATE NODE TABLE IF NOT EXISTS doc(id INT64, PRIMARY KEY(id)); "
                       "MATCH (d:doc) RETURN count(*) AS n"),
            "[n] 0");
}

TEST(BindingResult, ColumnNamesFromTheFirstChunkElseByPosition) {
  auto column = [] {
    arrow::Int64Builder builder;
    EXPECT_TRUE(builder.Append(1).ok());
    return *builder.Finish();
  };
  DataChunk unnamed({column(), column()}, {PhysicalType::Int64, PhysicalType::Int64});
  EXPECT_EQ(to_binding_result(main::QueryResult::with_rows({unnamed})).column_names,
            (std::vector<std::string>{"col0", "col1"}));
  DataChunk named = DataChunk({column()}, {PhysicalType::Int64}).with_field_names({"a"});
  EXPECT_EQ(to_binding_result(main::QueryResult::with_rows({named})).column_names,
            (std::vector<std::string>{"a"}));
  EXPECT_TRUE(to_binding_result(main::QueryResult::with_message("done")).column_names.empty());
}

// ---- the cursor ---------------------------------------------------------------

std::vector<DataChunk> chunks_of(std::vector<int64_t> sizes) {
  std::vector<DataChunk> chunks;
  // Counts on across the chunks, so a value is its row's position in the whole result: sizes {2,
  // 0, 5} give 0 and 1, then nothing, then 2 to 6.
  int64_t next = 0;
  for (int64_t size : sizes) {
    arrow::Int64Builder builder;
    for (int64_t i = 0; i < size; ++i) EXPECT_TRUE(builder.Append(next++).ok());
    chunks.emplace_back(std::vector<std::shared_ptr<arrow::Array>>{*builder.Finish()},
                        std::vector<PhysicalType>{PhysicalType::Int64});
  }
  return chunks;
}

TEST(RowCursor, PassesOverEmptyChunksWhereverTheyStand) {
  // Empty chunks stand in the middle, at the front and at the end; the last case has no chunks.
  // The other three add up to 7 rows each.
  for (const auto& sizes : std::vector<std::vector<int64_t>>{{2, 0, 5}, {0, 0, 7}, {7, 0}, {}}) {
    const auto chunks = chunks_of(sizes);
    RowCursor cursor;
    std::vector<int64_t> remaining;
    cursor.for_each_remaining(chunks, [&](const RowCursor::Row& row) {
      remaining.push_back(*row.chunk->get_i64(0, row.row));
    });
    std::vector<int64_t> read;
    while (auto row = cursor.peek(chunks)) {
      read.push_back(*row->chunk->get_i64(0, row->row));
      cursor.advance(chunks);
      // After two of 7 rows the walk must count 5 without moving the cursor. With {2, 0, 5} the
      // first chunk is used up here, so the walk has to cross the empty one and start the third at
      // row 0.
      if (read.size() == 2) {
        size_t left = 0;
        cursor.for_each_remaining(chunks, [&](const RowCursor::Row&) { ++left; });
        EXPECT_EQ(left, remaining.size() - 2);
      }
    }
    EXPECT_EQ(read, remaining);
    // For {2, 0, 5} this is 7. The sum reads the first two sizes whenever there are any, and at
    // most three, so a new case needs none, two or three sizes.
    EXPECT_EQ(read.size(), sizes.empty() ? 0u
                                         : static_cast<size_t>(sizes[0] + sizes[1] +
                                                               (sizes.size() > 2 ? sizes[2] : 0)));
    EXPECT_FALSE(cursor.peek(chunks).has_value());
  }
}

}  // namespace
}  // namespace ruvo::python::runner
