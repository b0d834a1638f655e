/*
 * Checks grouping and aggregation by building a logical aggregate from short texts, running it
 * over small hand-made or large computed chunks, and comparing the rows as printed text. Most
 * tests force an execution path through the run settings: the table of cases holds every path
 * offered to one written-out answer, while the large inputs take the row-wise path's output as the
 * reference for the fast one. Others fix which path is listed first, the names of the output
 * columns, the error texts, the sizes of the output chunks and the count of a relationship table's
 * live edges.
 */
#include "processor/operator/aggregate/aggregate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "executor_fixture.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor::testing {
namespace {

namespace pe = parser::expr;

// A call "name(arg, ...)"; the argument "*" is the star.
struct Call {
  // A `_DISTINCT` ending asks for the call over distinct values; the rest is the name shown, so
  // SUM_DISTINCT over n.x gives a column called SUM(n.x).
  std::string name;
  // May be empty, which one of the error checks uses to get a call without arguments.
  std::vector<std::string> args;
};

// Builds the operator the way a plan would hold it: keys and arguments are parsed expressions, so
// a text such as "x + 1" or "{k: g}" becomes a computed input and not a column name. Keys come
// before calls in the output columns, each in the order given here.
planner::LogicalAggregate aggregate_of(std::vector<Call> calls, std::vector<std::string> keys) {
  planner::LogicalAggregate agg;
  for (const std::string& k : keys) agg.group_by.push_back(expr_of(k));
  for (const Call& c : calls) {
    std::vector<parser::Expression> args;
    for (const std::string& a : c.args) {
      args.push_back(a == "*" ? parser::Expression(pe::Star{}) : expr_of(a));
    }
    // The name is passed on in the letter case given. The column name tests rely on that: count(*)
    // and COUNT(*) are two different output names.
    agg.aggregates.emplace_back(c.name, std::move(args));
  }
  return agg;
}

// Every row as its cells' debug prints, sorted (group order is unspecified).
std::vector<std::string> debug_rows(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> out = row_texts(chunks, true);
  // This is the order of text and not of numbers, and expected lists must be written in it:
  // "Int64(-1)" comes before "Int64(-3)", and both before "Int64(2)", because '-' sorts before the
  // digits. Likewise the Double rows precede "Null", and "Null" precedes the String rows.
  std::sort(out.begin(), out.end());
  return out;
}

DataChunk column_chunk(std::vector<NamedColumn> columns) { return chunk_of(std::move(columns)); }

// One chunk with the single column x. Called with no values it still gives a chunk, one of zero
// rows, which is a different input from having no chunks at all.
DataChunk xs(std::vector<Value> values) {
  return column_chunk({{"x", column_of(std::move(values))}});
}

// One chunk with a key column g and an argument column x; both lists must have the same length,
// since they are columns of the same rows.
DataChunk gx(std::vector<Value> g, std::vector<Value> x) {
  return column_chunk({{"g", column_of(std::move(g))}, {"x", column_of(std::move(x))}});
}

// A NaN is not equal even to itself, so results are compared through their printed form, where it
// reads Double(NaN).
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One input with the answer that every path offered for it must give. The answer is worked out by
// hand, so a mistake shared by all paths still shows.
struct AggregateCase {
  const char* what;
  std::vector<Call> calls;
  std::vector<std::string> keys;
  std::vector<DataChunk> input;
  std::vector<std::string> expected;  // sorted debug rows
  // A lower bound on the paths offered. Cases that leave it at 1 demand only that some path takes
  // them, as with arguments whose type changes between chunks.
  size_t min_paths = 1;               // how many paths must take the case
};

// The table covers where paths are most likely to part: nulls in keys and arguments, NaN and
// signed zeros, the ends of the Int64 range, groups spread over chunks, and inputs without rows. A
// null key forms a group of its own, apart from 0 and from the empty text, while a null argument
// is skipped by everything except count(*).
std::vector<AggregateCase> cases() {
  // As an example, "grouped distinct over chunks" gives group 1 the values 5, null, 5: one
  // distinct value, distinct sum 5, full sum 10, maximum 5. Group 2 has 5, 5, 7 in some order: two
  // distinct values, distinct sum 12, full sum 17, maximum 7. A column absent from a chunk reads
  // as null there, so in that case group 2 ends with a Null sum and a count of 0.
  return {
      {"Int32 sum widens to 64 bits",
       {{"sum", {"x"}}},
       {},
       {column_chunk({{"x", column_of({Value::make_int32(2147483647), Value::make_int32(1)})}})},
       {"Int64(2147483648)"},
       2},
      {"Int32 sum widens per group",
       {{"sum", {"x"}}},
       {"g"},
       {column_chunk({{"g", column_of({I(1), I(1)})},
                      {"x", column_of({Value::make_int32(2147483647), Value::make_int32(1)})}})},
       {"Int64(1)|Int64(2147483648)"},
       2},
      {"avg skips null", {{"avg", {"x"}}}, {}, {xs({I(1), I(2), N()})}, {"Double(1.5)"}, 2},
      {"grouped avg skips null",
       {{"avg", {"x"}}},
       {"g"},
       {gx({I(7), I(7), I(7)}, {I(1), I(2), N()})},
       {"Int64(7)|Double(1.5)"},
       2},
      {"count distinct",
       {{"COUNT_DISTINCT", {"x"}}, {"count", {"x"}}},
       {},
       {xs({I(1), I(1), N(), I(2)})},
       {"Int64(2)|Int64(3)"},
       2},
      {"sum distinct",
       {{"SUM_DISTINCT", {"x"}}},
       {},
       {xs({I(2), I(2), I(3), N()})},
       {"Int64(5)"},
       2},
      {"grouped distinct over chunks",
       {{"COUNT_DISTINCT", {"x"}},
        {"SUM_DISTINCT", {"x"}},
        {"sum", {"x"}},
        {"MAX_DISTINCT", {"x"}}},
       {"g"},
       {gx({I(1), I(2), I(1)}, {I(5), I(5), N()}), gx({I(1), I(2), I(2)}, {I(5), I(7), I(5)})},
       {"Int64(1)|Int64(1)|Int64(5)|Int64(10)|Int64(5)",
        "Int64(2)|Int64(2)|Int64(12)|Int64(17)|Int64(7)"},
       2},

      {"distinct Int64 1 and Double 1.0 differ",
       {{"count_DISTINCT", {"x"}}},
       {},
       {xs({I(1)}), xs({D(1.0)})},
       {"Int64(2)"}},
      {"max with NaN", {{"max", {"x"}}}, {}, {xs({D(1.0), D(kNaN)})}, {"Double(NaN)"}, 2},
      {"min of signed zeros", {{"min", {"x"}}}, {}, {xs({D(-0.0), D(0.0)})}, {"Double(-0.0)"}, 2},
      {"min over Int32 is Int64",
       {{"min", {"x"}}},
       {},
       {column_chunk({{"x", column_of({Value::make_int32(5), Value::make_int32(-3)})}})},
       {"Int64(-3)"},
       2},
      {"one group's keys spread over chunks",
       {{"count", {"*"}}, {"sum", {"x"}}, {"COUNT", {"*"}}},
       {"g"},
       {gx({I(1), I(2)}, {I(10), I(20)}), gx({I(2), I(1)}, {I(30), I(40)})},
       {"Int64(1)|Int64(2)|Int64(50)|Int64(2)", "Int64(2)|Int64(2)|Int64(50)|Int64(2)"},
       2},
      {"a chunk missing the argument column",
       {{"sum", {"x"}}, {"count", {"x"}}},
       {"g"},
       {gx({I(1)}, {I(5)}), column_chunk({{"g", column_of({I(1), I(2)})}})},
       {"Int64(1)|Int64(5)|Int64(1)", "Int64(2)|Null|Int64(0)"}},
      {"count skips nulls, count(*) does not",
       {{"count", {"x"}}, {"COUNT", {"*"}}},
       {},
       {xs({I(1), N(), I(3)})},
       {"Int64(2)|Int64(3)"},
       2},
      {"count over an Int16 column",
       {{"count", {"x"}}},
       {"g"},
       {gx({I(1), I(1), I(2)}, {Value::make_int16(4), N(), Value::make_int16(-4)})},
       {"Int64(1)|Int64(1)", "Int64(2)|Int64(1)"},
       2},
      {"null and 0 are two groups; the NaN rows one group",
       {{"COUNT", {"*"}}},
       {"g"},
       {column_chunk({{"g", column_of({N(), I(0), N()})}}),
        column_chunk({{"g", column_of({D(kNaN), D(kNaN), D(1.0)})}})},
       // One output column holds both chunks' keys, so 0 comes out as a Double.
       {"Double(0.0)|Int64(1)", "Double(1.0)|Int64(1)", "Double(NaN)|Int64(2)", "Null|Int64(2)"},
       2},
      {"Double keys: signed zeros differ, the NaN rows one group, null one group",
       {{"COUNT", {"*"}}, {"sum", {"x"}}},
       {"g"},
       {gx({D(kNaN), D(-0.0), N(), D(0.0), D(kNaN)}, {I(1), I(2), I(3), I(4), I(5)}),
        gx({D(-0.0), N(), D(2.5)}, {I(10), I(20), I(30)})},
       {"Double(-0.0)|Int64(2)|Int64(12)", "Double(0.0)|Int64(1)|Int64(4)",
        "Double(2.5)|Int64(1)|Int64(30)", "Double(NaN)|Int64(2)|Int64(6)",
        "Null|Int64(2)|Int64(23)"},
       2},
      {"text keys over chunks: the empty text and null differ",
       {{"COUNT", {"*"}}, {"max", {"x"}}},
       {"g"},
       {gx({S("a"), N(), S("")}, {I(1), I(2), I(3)}),
        gx({S("a"), S(""), S("b")}, {I(4), I(5), I(6)})},
       {"Null|Int64(1)|Int64(2)", "String(\"\")|Int64(2)|Int64(5)",
        "String(\"a\")|Int64(2)|Int64(4)", "String(\"b\")|Int64(1)|Int64(6)"},
       2},
      {"Int64 keys with null and 0; a group whose arguments are all null",
       {{"sum", {"x"}}, {"count", {"x"}}, {"min", {"x"}}, {"max", {"x"}}, {"avg", {"x"}}},
       {"g"},
       {gx({I(0), N(), I(0), N(), I(3)}, {N(), I(-4), N(), I(6), I(7)})},
       {"Int64(0)|Null|Int64(0)|Null|Null|Null",
        "Int64(3)|Int64(7)|Int64(1)|Int64(7)|Int64(7)|Double(7.0)",
        "Null|Int64(2)|Int64(2)|Int64(-4)|Int64(6)|Double(1.0)"},
       2},
      {"Int64 keys at both ends of the range, and a null key",
       {{"COUNT", {"*"}}, {"sum", {"x"}}},
       {"g"},
       {gx({I(std::numeric_limits<int64_t>::min()), I(std::numeric_limits<int64_t>::max()), N()},
           {I(1), I(2), I(3)}),
        gx({I(-1), I(std::numeric_limits<int64_t>::min())}, {I(4), I(5)})},
       {"Int64(-1)|Int64(1)|Int64(4)", "Int64(-9223372036854775808)|Int64(2)|Int64(6)",
        "Int64(9223372036854775807)|Int64(1)|Int64(2)", "Null|Int64(1)|Int64(3)"},
       2},
      {"distinct values at both ends of the Int64 range",
       {{"COUNT_DISTINCT", {"x"}}, {"MIN_DISTINCT", {"x"}}},
       {"g"},
       {gx({I(1), I(1), I(1), I(2)},
           {I(std::numeric_limits<int64_t>::min()), I(std::numeric_limits<int64_t>::max()),
            I(std::numeric_limits<int64_t>::min()), N()})},
       {"Int64(1)|Int64(2)|Int64(-9223372036854775808)", "Int64(2)|Int64(0)|Null"},
       2},
      {"negative Int64 keys close together, over chunks without nulls",
       {{"COUNT", {"*"}}, {"sum", {"x"}}, {"min", {"x"}}, {"count", {"x"}}},
       {"g"},
       {gx({I(-3), I(2), I(-3)}, {I(1), I(2), I(3)}), gx({I(2), I(-1)}, {I(-4), I(5)})},
       {"Int64(-1)|Int64(1)|Int64(5)|Int64(5)|Int64(1)",
        "Int64(-3)|Int64(2)|Int64(4)|Int64(1)|Int64(2)",
        "Int64(2)|Int64(2)|Int64(-2)|Int64(-4)|Int64(2)"},
       2},
      {"Int64 1 and Double 1.0 are two groups",
       {{"COUNT", {"*"}}},
       {"g"},
       {column_chunk({{"g", column_of({I(1)})}}), column_chunk({{"g", column_of({D(1.0)})}})},
       // Two groups; their one output column is Double.
       {"Double(1.0)|Int64(1)", "Double(1.0)|Int64(1)"},
       2},
      {"two keys",
       {{"sum", {"x"}}},
       {"a", "b"},
       {column_chunk({{"a", column_of({I(1), I(1), I(1)})},
                      {"b", column_of({S("p"), S("q"), S("p")})},
                      {"x", column_of({I(1), I(2), I(3)})}})},
       {"Int64(1)|String(\"p\")|Int64(4)", "Int64(1)|String(\"q\")|Int64(2)"},
       2},
      {"min and max over strings",
       {{"min", {"x"}}, {"max", {"x"}}},
       {"g"},
       {gx({I(1), I(1), I(1)}, {S("b"), S("a"), S("c")})},
       {"Int64(1)|String(\"a\")|String(\"c\")"},
       2},
      {"mixed integer and double sum",
       {{"sum", {"x"}}},
       {},
       {xs({I(1), I(2)}), xs({D(0.5)})},
       {"Double(3.5)"}},
      {"percentile_disc takes its fraction",
       {{"percentile_disc", {"x", "0.9"}}},
       {},
       {xs({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10)})},
       {"Double(9.0)"}},
      {"string_agg prints non-texts in debug form",
       {{"string_agg", {"x", "'-'"}}},
       {},
       {column_chunk({{"x", column_of({S("a")})}}), column_chunk({{"x", column_of({I(7)})}})},
       {"String(\"a-Int64(7)\")"}},
      {"group_concat separates by commas",
       {{"GROUP_CONCAT", {"x"}}},
       {},
       {xs({S("a"), S("b")})},
       {"String(\"a,b\")"}},
      {"count_if counts true only",
       {{"count_if", {"x"}}},
       {},
       {column_chunk({{"x", column_of({B(true), B(false), N(), B(true)})}})},
       {"Int64(2)"}},
      {"a computed argument is evaluated",
       {{"sum", {"x + 1"}}},
       {"g % 2"},
       {gx({I(1), I(2), I(3)}, {I(10), I(20), I(30)})},
       {"Int64(0)|Int64(21)", "Int64(1)|Int64(42)"},
       2},
      {"a struct key is kept",
       {{"COUNT", {"*"}}},
       {"{k: g}"},
       {column_chunk({{"g", column_of({I(1), I(1), I(2)})}})},
       {"Struct([(\"k\", Int64(1))])|Int64(2)", "Struct([(\"k\", Int64(2))])|Int64(1)"}},
      {"no rows without keys",
       {{"count", {"x"}}, {"COUNT", {"*"}}, {"collect", {"x"}}, {"sum", {"x"}}, {"avg", {"x"}}},
       {},
       {},
       {"Int64(0)|Int64(0)|List([])|Null|Null"}},
      {"without calls, the distinct keys",
       {},
       {"g"},
       {gx({I(2), I(1), I(2)}, {I(0), I(0), I(0)})},
       {"Int64(1)", "Int64(2)"},
       2},
      {"count only over no rows", {{"count", {"x"}}}, {}, {xs({})}, {"Int64(0)"}, 2},
      {"counts beside totals without keys",
       {{"COUNT", {"*"}},
        {"count", {"x"}},
        {"sum", {"x"}},
        {"avg", {"x"}},
        {"min", {"x"}},
        {"max", {"x"}}},
       {},
       {xs({I(3), N()}), xs({I(-1)})},
       {"Int64(3)|Int64(2)|Int64(2)|Double(1.0)|Int64(-1)|Int64(3)"},
       2},
      {"a count beside a Double total without keys",
       {{"COUNT", {"*"}}, {"sum", {"x"}}},
       {},
       {xs({D(0.5), N(), D(2.0)})},
       {"Int64(3)|Double(2.5)"},
       2},
  };
}

// Asks which paths can take a case, then forces them one by one and holds each to the same
// expected rows.
TEST(Aggregate, EveryPathGivesTheSameResult) {
  ExecutionContext ctx = make_context();
  OperatorContext op_ctx(ctx);
  // Kept in a local for the whole test, because every run below carries a pointer into it.
  const std::optional<EvalContext> eval = op_ctx.eval_context();
  for (const AggregateCase& c : cases()) {
    SCOPED_TRACE(c.what);
    const planner::LogicalAggregate agg = aggregate_of(c.calls, c.keys);
    // No storage is needed for rows handed in directly. The evaluation context is given because
    // some cases compute their inputs, such as the argument x + 1 or the key g % 2.
    const AggregateRun base{nullptr, &*eval, {}};
    auto paths = aggregate_paths(agg, c.input, base);
    ASSERT_TRUE(paths.ok()) << paths.error().to_string();
    // Without this bound, a fast path that stopped accepting a case would just drop out of the
    // loop below, and the test would go on passing while checking less.
    EXPECT_GE(paths->size(), c.min_paths);
    for (AggregatePath path : *paths) {
      SCOPED_TRACE(kAggregatePaths.name(path));
      // A fresh copy for each path, so that the base keeps its path unset.
      AggregateRun run = base;
      run.force_path = path;
      auto out = execute_aggregate(agg, c.input, run);
      ASSERT_TRUE(out.ok()) << out.error().to_string();
      EXPECT_EQ(debug_rows(*out), c.expected);
    }
  }
}

// The rows in chunks of `rows` rows (the last one shorter).
std::vector<DataChunk> gx_chunks(const std::vector<Value>& g, const std::vector<Value>& x,
                                 size_t rows) {
  std::vector<DataChunk> out;
  // Takes the half-open range [begin, end): 150003 rows cut by 4096 give 36 full chunks and a last
  // one of 2547. `rows` must be above zero, or `begin` would not advance, and x must be at least
  // as long as g. An empty g gives no chunks.
  for (size_t begin = 0; begin < g.size(); begin += rows) {
    const size_t end = std::min(g.size(), begin + rows);
    out.push_back(
        gx({g.begin() + static_cast<ptrdiff_t>(begin), g.begin() + static_cast<ptrdiff_t>(end)},
           {x.begin() + static_cast<ptrdiff_t>(begin), x.begin() + static_cast<ptrdiff_t>(end)}));
  }
  return out;
}

// Rows enough for the Int64 loops to split them into pieces (the last of
// a length no multiple of the lanes a piece folds in), in one chunk or in
// many small ones that pieces take together: the groups keep the order of
// their first rows and every total its exact value.
TEST(Aggregate, ManyRowsGiveTheSameResultOnEveryPath) {
  std::vector<Value> g;
  std::vector<Value> x;
  for (int64_t i = 0; i < 150003; ++i) {
    g.push_back(I((i * 7919 + 13) % 997 - 400));
    // One row in a thousand, 150 in all, carries a quarter of the Int64 maximum; the others run
    // from -500 to 499. Four such values still fit in a 64-bit sum and five do not, which decides
    // below where a sum may be asked for.
    x.push_back(I(i % 1000 == 7 ? INT64_MAX / 4 : i % 1000 - 500));
  }
  // One chunk for everything, then chunks of two sizes that do not divide the row count, so the
  // last chunk is short in both.
  const std::vector<size_t> chunk_rows = {g.size(), 4096, 999};
  // Keys of 5003 values (folded by the groups met), of 37 (at their slots,
  // in lanes) and of 997 (at their slots); without keys, one group.
  for (const int64_t values : {5003, 37, 997}) {
    for (size_t i = 0; i < g.size(); ++i) {
      // 7919 shares no factor with any of the three key counts, so any run of `values` rows in a
      // row meets each key exactly once. The keys therefore fill the range from -400 to values -
      // 401 without gaps, and the number of groups is exactly `values`.
      g[i] = I((static_cast<int64_t>(i) * 7919 + 13) % values - 400);
    }
    for (size_t rows : chunk_rows) {
      const std::vector<DataChunk> input = gx_chunks(g, x, rows);
      for (const std::vector<std::string>& keys : {std::vector<std::string>{"g"}, {}}) {
        // Without keys g plays no part, so one round of the outer loop is enough.
        if (keys.empty() && values != 997) continue;
        SCOPED_TRACE(std::to_string(values) + " values, chunks of " + std::to_string(rows) +
                     (keys.empty() ? " no keys" : " keys"));
        // Over every row, or over groups this few, the total overflows (see
        // OverflowIsAnErrorOnEveryPath).
        std::vector<Call> calls = {
            {"count", {"*"}}, {"min", {"x"}}, {"max", {"x"}}, {"avg", {"x"}}};
        // With 997 or 5003 keys the 150 large values all land in different groups, so each sum
        // stays far inside the range. With 37 keys they go round the groups in turn, 150 = 4 * 37
        // + 2, so two groups receive five of them and overflow.
        if (!keys.empty() && values != 37) calls.push_back({"sum", {"x"}});
        const planner::LogicalAggregate agg = aggregate_of(calls, keys);
        // All inputs are plain columns here, so the run needs no evaluation context; only the path
        // is set.
        auto fast = execute_aggregate(agg, input, {nullptr, nullptr, AggregatePath::GroupedFast});
        auto general = execute_aggregate(agg, input, {nullptr, nullptr, AggregatePath::General});
        ASSERT_TRUE(fast.ok()) << fast.error().to_string();
        ASSERT_TRUE(general.ok()) << general.error().to_string();
        // Compared without sorting, so the order of the groups has to agree too and not only their
        // contents.
        EXPECT_EQ(row_texts(*fast, true), row_texts(*general, true));
        // Guards against both paths losing or splitting groups in the same way: one row per key
        // value, or a single row without keys.
        EXPECT_EQ(debug_rows(*fast).size(), keys.empty() ? 1u : static_cast<size_t>(values));
      }
    }
  }

  // DISTINCT per group and over every row, over values of a narrow span
  // (a flag per group and value, in bytes or bits) and of a wide one (a set
  // of the pairs met).
  for (const int64_t span : {300, 100000}) {
    // Replaces the earlier arguments, large values included, by exactly `span` different ones
    // starting at -50. The sum of the distinct values then stays small and cannot overflow.
    for (size_t i = 0; i < x.size(); ++i) x[i] = I(static_cast<int64_t>(i) * 7919 % span - 50);
    for (size_t rows : chunk_rows) {
      const std::vector<DataChunk> spread = gx_chunks(g, x, rows);
      for (const std::vector<std::string>& keys : {std::vector<std::string>{"g"}, {}}) {
        SCOPED_TRACE(std::to_string(span) + (keys.empty() ? " no keys" : " keys"));
        const planner::LogicalAggregate distinct =
            aggregate_of({{"COUNT_DISTINCT", {"x"}}, {"SUM_DISTINCT", {"x"}}}, keys);
        // The path made for Int64 values, held against the general distinct path just below on the
        // same chunks.
        auto quick =
            execute_aggregate(distinct, spread, {nullptr, nullptr, AggregatePath::DistinctFast});
        auto plain =
            execute_aggregate(distinct, spread, {nullptr, nullptr, AggregatePath::Distinct});
        ASSERT_TRUE(quick.ok()) << quick.error().to_string();
        ASSERT_TRUE(plain.ok()) << plain.error().to_string();
        // Unsorted again, so DISTINCT must also keep the groups in the same order on both paths.
        EXPECT_EQ(row_texts(*quick, true), row_texts(*plain, true));
      }
    }
  }
}

// SUM, AVG and COUNT of Double values per group, keyed by small and sparse
// Int64 keys (Nulls among them), by Double keys and without keys, over
// Nulls, NaN, infinities, signed zeros and totals whose bits depend on the
// order of their additions, in one chunk or many: each result is the row
// path's, bit for bit.
TEST(Aggregate, DoubleTotalsPerGroupAreTheRowPathsBitForBit) {
  const double kInf = std::numeric_limits<double>::infinity();
  // The first three values show why the order of additions matters: (1e16 + 1.0) - 1e16 is 0 in
  // double arithmetic, as 1e16 + 1.0 rounds back to 1e16, while (1e16 - 1e16) + 1.0 is 1.
  const std::vector<double> odd = {1e16, 1.0, -1e16, 0.1, -0.0, 3.25, kNaN, kInf, -kInf, 1e-300};
  std::vector<Value> x;
  std::vector<Value> small;
  std::vector<Value> sparse;
  std::vector<Value> doubles;
  for (int64_t i = 0; i < 20011; ++i) {
    // Spreads the positions 0 to 1008 evenly over the rows, so ten rows in every 1009 pick a value
    // from `odd` and the rest take an ordinary one between -11 and about 24.5.
    const auto at = static_cast<size_t>(i * 31 % 1009);
    // NaN and the infinities only in a few groups, so that most totals stay
    // numbers.
    const double v = at < odd.size() ? odd[at] : static_cast<double>(i % 97) * 0.37 - 11.0;
    x.push_back(i % 13 == 5 ? N() : D(v));
    // Keys from -5 to 5 and null, twelve groups in all.
    small.push_back(i % 17 == 3 ? N() : I(i % 11 - 5));
    // 3001 keys set 1000003 apart, from -1500000000 to 1500009000, a range far wider than the
    // number of rows.
    sparse.push_back(I((i * 7919) % 3001 * 1000003 - 1500000000));
    // Both -0.0 and 0.0 occur as keys here and have to stay separate groups, which makes eight
    // groups with the halves from 0.5 to 3.
    doubles.push_back(i % 19 == 0 ? D(-0.0) : D(static_cast<double>(i % 7) / 2));
  }
  for (const std::vector<Value>* key : {&small, &sparse, &doubles}) {
    for (size_t rows : {x.size(), size_t{1000}}) {
      const std::vector<DataChunk> input = gx_chunks(*key, x, rows);
      for (const std::vector<std::string>& keys : {std::vector<std::string>{"g"}, {}}) {
        SCOPED_TRACE("chunks of " + std::to_string(rows) + (keys.empty() ? " no keys" : " keys"));
        const planner::LogicalAggregate agg = aggregate_of(
            {{"sum", {"x"}}, {"avg", {"x"}}, {"count", {"x"}}, {"count", {"*"}}}, keys);
        auto fast = execute_aggregate(agg, input, {nullptr, nullptr, AggregatePath::GroupedFast});
        auto general = execute_aggregate(agg, input, {nullptr, nullptr, AggregatePath::General});
        ASSERT_TRUE(fast.ok()) << fast.error().to_string();
        ASSERT_TRUE(general.ok()) << general.error().to_string();
        // Sorted on both sides, so this compares the totals and leaves the order of the groups to
        // the other tests. The debug form tells -0.0 from 0.0 and shows NaN as text, so those
        // compare as well.
        EXPECT_EQ(debug_rows(*fast), debug_rows(*general));
      }
    }
  }
  // A group of Nulls alone: its SUM and AVG are Null, its COUNT 0.
  const planner::LogicalAggregate agg =
      aggregate_of({{"sum", {"x"}}, {"avg", {"x"}}, {"count", {"x"}}}, {"g"});
  // Group 1 holds only nulls and group 2 the single value 2.5, which is then both its sum and its
  // average.
  auto out = execute_aggregate(agg, {gx({I(1), I(1), I(2)}, {N(), N(), D(2.5)})},
                               {nullptr, nullptr, AggregatePath::GroupedFast});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(debug_rows(*out),
            (std::vector<std::string>{"Int64(1)|Null|Null|Int64(0)",
                                      "Int64(2)|Double(2.5)|Double(2.5)|Int64(1)"}));
}

// DISTINCT calls without keys over values of a narrow span (a byte per
// value), of a wide one (a bit per value) and of sparse ones, repeated or
// all distinct (dealt out to hash sets), some of them null, in chunks that
// parts of the rows take on the pool: each call's result is the row path's,
// with or without bounds from the input's producer, wider than the values
// or, when wrong, narrower.
TEST(Aggregate, DistinctWithoutKeysGivesTheRowPathsResults) {
  const planner::LogicalAggregate distinct = aggregate_of({{"COUNT_DISTINCT", {"x"}},
                                                           {"SUM_DISTINCT", {"x"}},
                                                           {"AVG_DISTINCT", {"x"}},
                                                           {"MIN_DISTINCT", {"x"}},
                                                           {"MAX_DISTINCT", {"x"}}},
                                                          {});
  const struct {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    int64_t (*value)(int64_t row);
    int64_t lo, hi;  // the values' bounds
  } value_sets[] = {
      {"narrow", [](int64_t i) { return i * 7919 % 300 - 50; }, -50, 249},
      {"wide", [](int64_t i) { return i * 7919 % 100000 - 50; }, -50, 99949},
      {"sparse, repeated", [](int64_t i) { return (i * 7919 % 5003 - 2500) * 1000000007; },
       -2500 * int64_t{1000000007}, 2502 * int64_t{1000000007}},
      {"sparse, each once", [](int64_t i) { return i * 100003 - 70000; }, -70000,
       150002 * int64_t{100003} - 70000},
  };
  for (const auto& set : value_sets) {
    std::vector<Value> g;
    std::vector<Value> x;
    for (int64_t i = 0; i < 150003; ++i) {
      // A constant filler: the aggregate has no keys, and g is there only because the chunk helper
      // takes two columns.
      g.push_back(I(0));
      // The nulls miss the first and the last row, so the lowest and highest values of the last
      // set, which rises with the row number, are really present.
      x.push_back(i % 977 == 5 ? N() : I(set.value(i)));
    }
    const std::vector<DataChunk> input = gx_chunks(g, x, 4096);
    // Run once per set of values and without bounds; every bounded run below is compared with this
    // one result.
    auto plain = execute_aggregate(distinct, input, {nullptr, nullptr, AggregatePath::Distinct});
    ASSERT_TRUE(plain.ok()) << plain.error().to_string();
    const int64_t span = set.hi - set.lo;
    // In turn: no bounds, the exact ones, wider on both sides, and too narrow at the low end. For
    // the narrow set, running from -50 to 249, these are -50..249, -60..548 and 99..249, so under
    // the last one the values from -50 to 98 lie outside what was promised.
    const std::vector<std::optional<std::pair<int64_t, int64_t>>> bounds = {
        std::nullopt, std::pair{set.lo, set.hi}, std::pair{set.lo - 10, set.hi + span},
        std::pair{set.lo + span / 2, set.hi}};
    for (const auto& b : bounds) {
      SCOPED_TRACE(std::string(set.what) +
                   (b ? " " + std::to_string(b->first) + ".." + std::to_string(b->second) : ""));
      AggregateRun run{nullptr, nullptr, AggregatePath::DistinctFast};
      // Bounds are given per column name, with both ends belonging to the range.
      if (b) run.bounds = {{"x", b->first, b->second}};
      auto quick = execute_aggregate(distinct, input, run);
      ASSERT_TRUE(quick.ok()) << quick.error().to_string();
      EXPECT_EQ(row_texts(*quick, true), row_texts(*plain, true));
    }
  }
}

// Bounds the input's producer gives for the key may be wider than its
// values (rows deleted or changed since), or, when wrong, narrower: every
// such run gives the groups, their order and their results of a run without
// bounds.
TEST(Aggregate, KeyBoundsFromTheProducerNeverChangeTheResult) {
  std::vector<Value> g;
  std::vector<Value> x;
  for (int64_t i = 0; i < 70001; ++i) {
    // All 301 keys from -150 to 150 occur, so the first pair of bounds tried below is the exact
    // one.
    g.push_back(I((i * 7919 + 13) % 301 - 150));
    x.push_back(I(i % 1000 - 500));
  }
  const std::vector<DataChunk> input = gx_chunks(g, x, 4096);
  const planner::LogicalAggregate agg = aggregate_of(
      {{"count", {"*"}}, {"sum", {"x"}}, {"min", {"x"}}, {"max", {"x"}}, {"avg", {"x"}}}, {"g"});
  // The reference is made on the row-wise path with no bounds given.
  auto plain = execute_aggregate(agg, input, {nullptr, nullptr, AggregatePath::General});
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  // After the exact pair come one wider on both sides, one that cuts off the low keys, one that
  // misses only the key 150, one stretched far upwards, and one that covers a single key out of
  // 301.
  const std::vector<std::pair<int64_t, int64_t>> bounds = {{-150, 150}, {-1000, 5000},  {-100, 150},
                                                           {-150, 149}, {-150, 100000}, {0, 0}};
  for (const auto& [lo, hi] : bounds) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    AggregateRun run{nullptr, nullptr, AggregatePath::GroupedFast};
    // The entry for x is wrong as well, since x runs from -500 to 499, and it stands before the
    // one for g. Neither may change the minimum, the maximum or the groups.
    run.bounds = {{"x", 0, 0}, {"g", lo, hi}};
    auto fast = execute_aggregate(agg, input, run);
    ASSERT_TRUE(fast.ok()) << fast.error().to_string();
    // Unsorted, since the order of the groups must not depend on the bounds either.
    EXPECT_EQ(row_texts(*fast, true), row_texts(*plain, true));
  }
}

// Goes through the plan executor instead of calling the operator directly, so a computed argument
// is evaluated in the context the plan supplies: 3 * 2 + 4 * 2 = 14.
TEST(Aggregate, RunsInAPlan) {
  ExecutionContext ctx = make_context();
  auto out = run_plan(ctx, {aggregate_of({{"sum", {"x * 2"}}}, {"g"})},
                      std::vector<DataChunk>{gx({I(1), I(1)}, {I(3), I(4)})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(row_texts(*out), std::vector<std::string>{"1|14"});
  // A call over a computed argument is named by its function alone; over a plain column it would
  // be sum(x).
  EXPECT_EQ((*out)[0].field_names(), (std::vector<std::string>{"g", "sum"}));
}

// Fixes the path listed first for each kind of input. Small changes to the calls move it: a
// maximum alone and without keys goes to GlobalFast, but a sum beside COUNT(*) goes to
// GroupedFast; a collect, an input without rows or an argument that changes type between chunks
// leads to General. Distinct calls take the fast path for Int64 and the plain one for Double, or
// when a collect stands beside them.
TEST(Aggregate, PathChoice) {
  const struct {
    const char* what;
    std::vector<Call> calls;
    std::vector<std::string> keys;
    std::vector<DataChunk> input;
    AggregatePath first;
  } choices[] = {
      {"distinct over Int64",
       {{"SUM_DISTINCT", {"x"}}},
       {},
       {xs({I(1)})},
       AggregatePath::DistinctFast},
      {"distinct over Double",
       {{"SUM_DISTINCT", {"x"}}},
       {},
       {xs({D(1)})},
       AggregatePath::Distinct},
      {"distinct with collect",
       {{"COUNT_DISTINCT", {"x"}}, {"collect", {"x"}}},
       {},
       {xs({I(1)})},
       AggregatePath::Distinct},
      {"counts", {{"count", {"x"}}, {"COUNT", {"*"}}}, {}, {xs({I(1)})}, AggregatePath::CountOnly},
      {"no rows", {{"sum", {"x"}}}, {"x"}, {xs({})}, AggregatePath::General},
      {"grouped", {{"sum", {"x"}}}, {"x"}, {xs({I(1)})}, AggregatePath::GroupedFast},
      {"global", {{"max", {"x"}}}, {}, {xs({I(1)})}, AggregatePath::GlobalFast},
      {"global with a count",
       {{"COUNT", {"*"}}, {"sum", {"x"}}},
       {},
       {xs({I(1)})},
       AggregatePath::GroupedFast},
      {"collect", {{"collect", {"x"}}}, {}, {xs({I(1)})}, AggregatePath::General},
      {"argument types differ",
       {{"sum", {"x"}}},
       {},
       {xs({I(1)}), xs({D(1)})},
       AggregatePath::General},
  };
  for (const auto& c : choices) {
    // Only the list of paths is asked for and nothing is aggregated, so empty run settings are
    // enough.
    auto paths = aggregate_paths(aggregate_of(c.calls, c.keys), c.input, {});
    ASSERT_TRUE(paths.ok()) << c.what;
    EXPECT_EQ(paths->front(), c.first) << c.what;
  }
}

TEST(Aggregate, OverflowIsAnErrorOnEveryPath) {
  // Both rows share one key, so the largest Int64 and 1 meet in a single sum with keys as well as
  // without them.
  const std::vector<DataChunk> input = {
      gx({I(1), I(1)}, {I(std::numeric_limits<int64_t>::max()), I(1)})};
  for (const std::vector<std::string>& keys : {std::vector<std::string>{"g"}, {}}) {
    // With the count beside it, a sum without keys is a call set that GroupedFast takes, as
    // PathChoice shows.
    const planner::LogicalAggregate agg = aggregate_of({{"sum", {"x"}}, {"COUNT", {"*"}}}, keys);
    for (AggregatePath path : {AggregatePath::General, AggregatePath::GroupedFast}) {
      auto out = execute_aggregate(agg, input, {nullptr, nullptr, path});
      ASSERT_FALSE(out.ok()) << kAggregatePaths.name(path) << " " << keys.size();
      // The text must be the same on both paths, so that the choice of path cannot be seen from
      // the error.
      EXPECT_EQ(out.error().to_string(), "Int64 addition overflow");
    }
  }
}

// Covers how inputs are found among the columns, by name or by position, and how outputs are
// named. One input with columns of three variables serves the first three runs, and `out` is
// reused between them.
TEST(Aggregate, NamesKindsAndErrors) {
  const std::vector<DataChunk> input = {column_chunk({{"a.name", column_of({S("x")})},
                                                      {"b.name", column_of({S("y")})},
                                                      {"n.x", column_of({I(1)})}})};
  // The key c.name could not be found either, as the next run shows, but the unknown function is
  // what gets reported.
  auto out = execute_aggregate(
      aggregate_of(
          {{"count", {"*"}}, {"COUNT", {"*"}}, {"SUM_DISTINCT", {"n.x"}}, {"_DISTINCT", {}}},
          {"b.name", "c.name", "#2"}),
      input, {});
  // "_DISTINCT" with no arguments has the empty name and is an unknown call.
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "Unknown aggregate function: _DISTINCT");

  // Another variable's column of the same key is not c's.
  out = execute_aggregate(aggregate_of({{"count", {"*"}}}, {"c.name"}), input, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(
      out.error().to_string(),
      "Aggregate input is not a column of its input: PropertyAccess(Variable(\"c\"), \"name\")");

  // The key "+2" names no column and is read as a position counted from 0: column 2 is n.x, whose
  // value is 1. The output column keeps the text of the key as its name.
  out = execute_aggregate(
      aggregate_of({{"count", {"*"}}, {"COUNT", {"*"}}, {"SUM_DISTINCT", {"n.x"}}},
                   {"b.name", "#+2"}),
      input, {});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].field_names(),
            (std::vector<std::string>{"b.name", "+2", "count(*)", "COUNT(*)", "SUM(n.x)"}));
  // The cells are b.name, column 2, the two counts of the single row, and the distinct sum of n.x.
  EXPECT_EQ(debug_rows(*out),
            std::vector<std::string>{"String(\"y\")|Int64(1)|Int64(1)|Int64(1)|Int64(1)"});

  // A name made of digits can serve as a position.
  EXPECT_EQ(find_field_index("2", {"a", "b", "c"}), 2u);
  // A negative position or a sign without digits finds nothing.
  EXPECT_EQ(find_field_index("-2", {"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(find_field_index("+", {"a", "b", "c"}), std::nullopt);
  // This number is larger than 64 bits can hold and must give no position, not one that has
  // wrapped round.
  EXPECT_EQ(find_field_index("99999999999999999999", {"a"}), std::nullopt);
  // The exact name wins over a.name, although that column comes first.
  EXPECT_EQ(find_field_index("name", {"a.name", "name"}), 1u);
  // Another variable's property of the same name is not the variable.
  EXPECT_EQ(find_field_index("name", {"a.name", "b._id"}), std::nullopt);

  // Messages are compared by their beginning, because some go on to print the expression at fault.
  const struct {
    planner::LogicalAggregate agg;
    std::string message;
  } errors[] = {
      {aggregate_of({{"median", {"x"}}}, {}), "Unknown aggregate function: median"},
      {aggregate_of({{"percentile_cont", {"x", "x"}}}, {}),
       "The percentile fraction must be a constant number, got a variable"},
      {aggregate_of({{"sum", {"y"}}}, {}), "Aggregate input is not a column of its input: "},
  };
  for (const auto& e : errors) {
    auto bad = execute_aggregate(e.agg, {xs({I(1)})}, {});
    ASSERT_FALSE(bad.ok()) << e.message;
    EXPECT_TRUE(bad.error().to_string().starts_with(e.message)) << bad.error().to_string();
  }
  // An operator of another kind is answered with an error result, even though there is no input to
  // work on.
  auto other = execute_aggregate(planner::LogicalOperator(planner::LogicalLimit{}), {}, {});
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().to_string().starts_with("Not an aggregate operator: "));
}

// Calls that share a display name get columns of their own, and a
// projection reading them by the optimizer's names finds each one.
TEST(Aggregate, CallsSharingANameGetUniqueColumns) {
  ExecutionContext ctx = make_context();
  auto out = run_plan(
      ctx,
      {aggregate_of(
           {{"AVG", {"x * 2"}}, {"AVG", {"x * 3"}}, {"COUNT", {"x"}}, {"COUNT_DISTINCT", {"x"}}},
           {}),
       projection_op({"AVG", "AVG_2", "#COUNT(x)", "#COUNT(x)_2"})},
      std::vector<DataChunk>{gx({I(1), I(1)}, {I(3), I(3)})});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  // With x = 3 in both rows the averages are 6 and 9; the plain count is 2 and the distinct count
  // 1.
  EXPECT_EQ(row_texts(*out), std::vector<std::string>{"6|9|2|1"});
}

// With keys and no rows there are no groups, unlike the run without keys, which gives one row of
// totals even then. The names are still handed on, so the chunk has two field names but no
// columns.
TEST(Aggregate, EmptyInputWithKeysGivesAnEmptyNamedChunk) {
  auto out = execute_aggregate(aggregate_of({{"sum", {"x"}}}, {"g"}), {}, {});
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].num_rows(), 0u);
  EXPECT_EQ((*out)[0].num_columns(), 0u);
  EXPECT_EQ((*out)[0].field_names(), (std::vector<std::string>{"g", "sum(x)"}));
}

TEST(Aggregate, Chunking) {
  std::vector<Value> keys;
  // Every key is different, so the 5000 rows give 5000 groups and the output must be cut.
  for (int64_t i = 0; i < 5000; ++i) keys.push_back(I(i));
  const std::vector<DataChunk> input = {xs(keys)};
  for (AggregatePath path : {AggregatePath::GroupedFast, AggregatePath::General}) {
    auto out =
        execute_aggregate(aggregate_of({{"sum", {"x"}}}, {"x"}), input, {nullptr, nullptr, path});
    ASSERT_TRUE(out.ok());
    // Output is cut at 2048 rows: 2048 + 2048 + 904 = 5000. Both paths must cut at the same
    // places.
    EXPECT_EQ(chunk_sizes(*out), (std::vector<uint64_t>{2048, 2048, 904}));
    for (const DataChunk& c : *out)
      EXPECT_EQ(c.field_names(), (std::vector<std::string>{"x", "sum(x)"}));
  }
  auto collected = execute_aggregate(aggregate_of({{"collect", {"x"}}}, {"x"}), input, {});
  ASSERT_TRUE(collected.ok());
  // With a collect among the calls the whole result comes in one chunk.
  EXPECT_EQ(chunk_sizes(*collected), (std::vector<uint64_t>{5000}));

  // Keys of any length.
  for (size_t len : {255u, 256u, 5000u}) {
    auto texts =
        execute_aggregate(aggregate_of({{"COUNT", {"*"}}}, {"x"}),
                          {xs({S(std::string(len, 'a')), S("b"), S(std::string(len, 'a'))})}, {});
    ASSERT_TRUE(texts.ok()) << texts.error().to_string();
    EXPECT_EQ(texts->front().get_value(0, 0), S(std::string(len, 'a')));
    // get_value takes the column first and then the row, so this is the count of the first group:
    // the long key, met in rows 0 and 2.
    EXPECT_EQ(texts->front().get_value(1, 0), Value::make_int64(2));
  }
}

// Counting a relationship table reads the storage and not the input chunks, so each run here
// passes no input. Without storage it is an error; with storage, an unknown table counts as empty.
TEST(Aggregate, CountRelTableCountsLiveEdges) {
  planner::LogicalCountRelTable count;
  count.table_name = "Knows";
  auto none = execute_aggregate(count, {}, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "No table catalog for CountRelTable");

  storage::StorageManager storage;
  const uint64_t person = storage.create_node_table("Person", {});
  count.table_id = storage.create_rel_table("Knows", person, person, {});
  {
    // The inner block ends the life of this table handle before the count below reads the table.
    auto table = storage.rel_tables().get_mut(count.table_id);
    ASSERT_TRUE(table.has_value());
    for (uint64_t e = 0; e < 3; ++e) ASSERT_TRUE((*table)->insert_edge(e, e + 1, {}).ok());
    // Three edges go in and one is deleted, so 2 must be counted and not the 3 ever inserted.
    ASSERT_TRUE((*table)->delete_edge(1).ok());
  }
  const AggregateRun run{&storage, nullptr, {}};
  auto live = execute_aggregate(count, {}, run);
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 1u);
  // The count comes back as a single value in a chunk that carries no field names.
  EXPECT_TRUE((*live)[0].field_names().empty());
  EXPECT_EQ(debug_rows(*live), std::vector<std::string>{"Int64(2)"});

  // An id that neither of the two tables created above is expected to have.
  count.table_id = 999;
  auto unknown = execute_aggregate(count, {}, run);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(debug_rows(*unknown), std::vector<std::string>{"Int64(0)"});
}

}  // namespace
}  // namespace ruvo::processor::testing
