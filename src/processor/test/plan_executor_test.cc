/*
 * Checks how a plan is run from its first operator to its last: what an empty plan returns, what
 * the first operator is fed, how an error ends the run, and how kinds map to operator families.
 * Further tests cover the row limit passed back to earlier operators and the debug trace on
 * stderr. The rest concern the state in ExecutionContext: the write set that merges and is taken
 * out, and the snapshot and undo list that operator contexts share.
 */
#include "processor/plan_executor.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "executor_fixture.h"
#include "processor/operator_family.h"

namespace ruvo::processor {
namespace {

using namespace testing;
using planner::LogicalOperator;

TEST(PlanExecutor, EmptyPlanAndUnitChunk) {
  ExecutionContext ctx = make_context();
  // An empty plan gives one chunk with no columns and no rows, not an empty list.
  auto empty = execute_plan(ctx, {}, true);
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ(empty->front().num_columns(), 0u);
  EXPECT_EQ(empty->front().num_rows(), 0u);

  // The first operator sees one row without columns: a constant comes out
  // once.
  auto one = run_plan(ctx, {projection_op({"1 + 1 AS two"})});
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  EXPECT_EQ(row_texts(*one), std::vector<std::string>{"2"});
  EXPECT_EQ(one->front().field_names(), std::vector<std::string>{"two"});
}

TEST(PlanExecutor, ErrorStopsThePlan) {
  ExecutionContext ctx = make_context(false);
  // The projection needs evaluation and there is no registry: the limit
  // after it never runs, and the error comes back unchanged.
  auto out = run_plan(ctx, {projection_op({"1 + 1"}), limit_op(0, 0)});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "No function registry available for expression projection");
  EXPECT_TRUE(ctx.take_write_set().empty());
}

TEST(PlanExecutor, FamiliesNotBuiltNameTheKind) {
  ExecutionContext ctx = make_context();
  // The context has no table catalog, so each operator fails on that check; the texts differ in
  // wording and are pinned one by one.
  const struct {
    LogicalOperator op;
    std::string expected;
  } cases[] = {
      {planner::LogicalVectorSimilarityScan{},
       "No table catalog available for VECTOR SIMILARITY SCAN"},
      {planner::LogicalInsert{}, "No table catalog available for INSERT"},
      {planner::LogicalDropTable{}, "DROP TABLE requires a table catalog"},
  };
  for (const auto& c : cases) {
    auto out = run_plan(ctx, {c.op});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), c.expected);
  }
}

TEST(PlanExecutor, EveryKindHasAFamily) {
  // Walks all kinds, so a new one whose family is not in kOperatorFamilies fails here and is named
  // in the message.
  for (planner::LogicalOperatorKind kind : planner::kLogicalOperatorKinds.values()) {
    EXPECT_TRUE(kOperatorFamilies.index_of(family_of(kind)).has_value())
        << planner::kLogicalOperatorKinds.name(kind);
  }
  EXPECT_EQ(family_of(planner::LogicalOperatorKind::TopK), OperatorFamily::Projection);
  EXPECT_EQ(family_of(planner::LogicalOperatorKind::Skip), OperatorFamily::Ddl);
}

TEST(PlanExecutor, LimitHint) {
  const LogicalOperator join = planner::LogicalHashJoin{};
  const LogicalOperator projection = projection_op({"a"});
  // The hint is how many rows the operator at index 0 need produce. Projections keep the row
  // count, so the limit is seen through them: 10 + 5 = 15. A filter may drop rows, so no bound
  // holds before it. UINT64_MAX plus 1 stays at UINT64_MAX instead of wrapping to 0, and without a
  // limit there is no hint.
  const struct {
    std::vector<LogicalOperator> plan;
    std::optional<uint64_t> expected;
  } cases[] = {
      {{join, projection, projection, limit_op(10, 5)}, 15},
      {{join, filter_op("a"), limit_op(10, 5)}, std::nullopt},
      {{join, limit_op(UINT64_MAX, 1)}, UINT64_MAX},
      {{join, projection}, std::nullopt},
      {{join}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_hint(c.plan, 0), c.expected);
}

TEST(PlanExecutor, ExtendPruneTrace) {
  // The reads come from the optimizer's record on the Extend; without one
  // the tail is shown.
  planner::LogicalExtend recorded;
  // A record with no reads still counts as a record: it allows pruning with empty lists, unlike
  // the Extend below that has none.
  recorded.consumer_reads = ExpressionReferences{};
  const LogicalOperator extend = recorded;
  const LogicalOperator unrecorded = planner::LogicalExtend{};

  // The trace: the Extend fails (no update operators yet), after printing.
  ExecutionContext ctx = make_context();
  ::setenv("RUVO_DEBUG_EXTEND", "", 1);
  ::testing::internal::CaptureStderr();
  (void)run_plan(ctx, {extend});
  std::string last = ::testing::internal::GetCapturedStderr();
  // The variable is set to an empty text and the trace still prints, so being set is enough.
  EXPECT_EQ(last, "[extend_prune] op#0 allow_prune tail len=0 fields= vars=\n");
  ::testing::internal::CaptureStderr();
  (void)run_plan(ctx, {unrecorded, extend});
  std::string disabled = ::testing::internal::GetCapturedStderr();
  // Only the start is compared, because the printed operator goes on after "Extend(". Here op#0 is
  // the Extend without a record, and tail[0] is the one after it.
  EXPECT_TRUE(
      disabled.starts_with("[extend_prune] op#0 DISABLED (tail not analyzable)\n"
                           "[extend_prune]   tail[0] Extend(\n"))
      << disabled;
  // Nested runs are not traced.
  ::testing::internal::CaptureStderr();
  (void)execute_plan(ctx, std::vector<LogicalOperator>{extend}, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::setenv("RUVO_DEBUG_EXTEND", "\xff", 1);
  ::testing::internal::CaptureStderr();
  (void)run_plan(ctx, {extend});
  // The byte 0xff cannot occur in UTF-8, and a value that is not valid text leaves the trace off.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::unsetenv("RUVO_DEBUG_EXTEND");
}

TEST(PlanExecutor, WriteSetsMergeInOrder) {
  ExecutionContext ctx = make_context();
  ctx.merge_write_set({{1, 2}});
  ctx.merge_write_set({{3, 4}, {5, 6}});
  // Merging appends in call order, and taking the set leaves it empty, so a second take returns
  // nothing.
  EXPECT_EQ(ctx.take_write_set(), (WriteSet{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_TRUE(ctx.take_write_set().empty());
}

TEST(ExecutionContext, DefaultsAndSharedState) {
  // Held by pointer so that the test can destroy the context midway, while a copy of the undo
  // list's pointer is still in use.
  auto holder =
      std::make_unique<ExecutionContext>(SharedFunctionRegistry::with_builtins(), nullptr, nullptr);
  ExecutionContext& moved = *holder;
  EXPECT_FALSE(moved.read_version.has_value());
  EXPECT_FALSE(moved.txn_id.has_value());
  EXPECT_TRUE(moved.snapshot->empty());
  EXPECT_FALSE(moved.subquery_executor);
  moved.read_version = 5;
  // Replaces the read version together with the snapshot: passing no version clears the 5 set just
  // before.
  moved.with_snapshot(std::nullopt, Snapshot{{1, 2}});
  EXPECT_FALSE(moved.read_version.has_value());
  EXPECT_EQ(moved.snapshot->size(), 1u);
  // Operator contexts share the snapshot and the lists, never copy them.
  OperatorContext a(moved);
  OperatorContext b(moved);
  // Compares addresses, since equal contents would not show that the snapshot is shared.
  EXPECT_EQ(a.snapshot.get(), b.snapshot.get());
  EXPECT_EQ(a.execution_context.undo_entries.get(), moved.undo_entries.get());
  // The undo list outlives the context while the caller holds it.
  auto undo = moved.undo_entries;
  undo->append(transaction::UndoEntry{});
  holder.reset();
  EXPECT_EQ(undo->size(), 1u);
}

}  // namespace
}  // namespace ruvo::processor
