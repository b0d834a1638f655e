/*
 * Checks row-by-row evaluation of CASE and of the list predicates ALL, ANY, NONE and SINGLE.
 * Expressions are run as query text over a small chunk, and the printed type and values, or the
 * error text, are compared with a table of expectations. A second test counts sequence calls to
 * show that a CASE branch is evaluated just for the rows that reach it.
 */
#include "processor/row_routines.h"

#include <gtest/gtest.h>

#include "executor_fixture.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// Takes the fixture's plain context and adds the executor's row routines, which both tests
// evaluate with.
EvalContext routines_context() {
  EvalContext ctx = context();
  ctx.row_routines = executor_row_routines();
  return ctx;
}

TEST(RowRoutines, CaseAndListPredicates) {
  // x holds a Null in the middle and l ends in one, so an expression over them meets a Null beside
  // real values. ANY(e IN l WHERE e = x) is true for row 0 alone, where x is 1 and l is [1, 5].
  const DataChunk chunk =
      chunk_of({{"x", column_of({I(1), N(), I(3)})},
                {"l", column_of({Value::make_list({I(1), I(5)}), Value::make_list({}), N()})}});
  const EvalContext ctx = routines_context();
  const Case cases[] = {
      {"CASE WHEN x > 1 THEN 'a' ELSE 'b' END", "String: b, b, a"},
      {"CASE x WHEN 1 THEN 'one' WHEN 3 THEN 'three' END", "String: one, null, three"},
      {"CASE x WHEN 1 THEN 'one' ELSE 'other' END", "String: one, other, other"},
      {"CASE x WHEN NULL THEN 'null' ELSE 'no' END", "String: no, no, no"},
      {"CASE WHEN x = 3 THEN 1 END", "Int64: null, null, 1"},
      {"CASE WHEN x = 1 THEN 1 / 1 WHEN x = 3 THEN 'text' END", "error: "},
      {"CASE WHEN x IS NULL THEN 0 ELSE 10 / x END", "Int64: 10, 0, 3"},
      // The branches the rows reach type the result: numbers meet in their
      // common type, a branch no row reaches does not count.
      {"CASE WHEN x = 1 THEN 1 ELSE 2.5 END", "Double: 1, 2.5, 2.5"},
      {"CASE WHEN x = 9 THEN 'text' ELSE x END", "Int64: 1, null, 3"},
      {"CASE WHEN x = 3 THEN 'text' ELSE 1 END",
       "error: CASE results have different types: Int64 and String"},
      {"ALL(e IN l WHERE e > 0)", "Bool: true, true, false"},  // vacuous over []
      {"ANY(e IN l WHERE e > 4)", "Bool: true, false, false"},
      {"NONE(e IN l WHERE e > 4)", "Bool: false, true, false"},
      {"SINGLE(e IN [1, 2] WHERE e > 0)", "Bool: false, false, false"},
      {"SINGLE(e IN [1, 2] WHERE e > 1)", "Bool: true, true, true"},
      {"ANY(e IN l WHERE e = x)", "Bool: true, false, false"},
      {"ANY(e IN [1, 'a'] WHERE e = 'a')", "Bool: true, true, true"},
  };
  for (const Case& c : cases) {
    const std::string got = row_eval_text(ctx, c.expression, chunk);
    // The bare prefix accepts whatever message follows it; other expectations must match in full.
    if (c.expected == "error: ") {
      EXPECT_TRUE(got.starts_with("error: ")) << c.expression << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.expression;
    }
  }
}

TEST(RowRoutines, CaseBranchesRunOncePerServedRow) {
  EvalContext ctx = routines_context();
  auto calls = std::make_shared<int>(0);
  // Hands out 1, 2 and so on, so an extra call shows both in the count and in the values. Of x = 1
  // to 4 just the last two rows pass x > 2, and they draw 1 and 2.
  ctx.sequence_callback = std::make_shared<const SequenceCallback>(
      [calls](std::string_view, SequenceOp) -> Result<int64_t, ExecutionError> {
        return ++*calls;
      });
  const DataChunk chunk = chunk_of({{"x", column_of({I(1), I(2), I(3), I(4)})}});
  const std::string got = row_eval_text(ctx, "CASE WHEN x > 2 THEN nextval('s') ELSE 0 END", chunk);
  EXPECT_EQ(got, "Int64: 0, 0, 1, 2");
  EXPECT_EQ(*calls, 2);
}

}  // namespace
}  // namespace ruvo::processor
