#pragma once

// execute_plan: runs a plan, the list of logical operators as the planner
// and optimizer left it, one operator after the other on the caller's
// thread. Each operator takes the whole output of the one before (the first
// takes the unit chunk: no columns, one row; a stretch cut by a Limit takes
// it in slices, below) and gives a new list of chunks.
// The first error ends the run unchanged; the failing operator's write set
// is not merged, what earlier operators merged stays. An empty plan gives
// one empty chunk.
//
// Besides sequencing, the executor works out the limit hint for joins from
// the operators after the current one (the first Limit after any
// Projections: limit + offset, saturating), and hands each Extend what the
// operators after it read, as the optimizer recorded it on the operator
// (`consumer_reads`; for a top-level Extend traced on standard error when
// RUVO_DEBUG_EXTEND is set), and each node scan and hash join the same when
// scans are pruned: a scan then reads only the columns needed, a join keeps
// only those. (A RecursiveExtend reads its record itself.) A node scan
// followed by an Aggregate may run as one step (see scan_aggregate.h), and
// so may an Extend followed by an Aggregate without keys, a Filter on the
// far node between them (see extend_aggregate.h), and two Extends followed
// by an Aggregate counting their matches (see two_hop_aggregate.h), with the
// same result.
//
// Operators that go row by row (Extend, an OptionalExtend, Filter,
// Projection, Flatten and Unwind without plans of their own) between an
// operator and a Limit run over growing slices of their input (8 rows, or
// limit + offset when more, doubled at each slice), each slice's rows after
// the last's, until the Limit has its rows or the input is spent: what is
// cut away is never computed, and the rows kept are those one run over the
// whole input would put first.
//
// A RecursiveExtend followed by an Aggregate whose group keys are all
// properties of the traversal's input runs in parts: the input rows are cut
// by their group key (equal keys in one part, parts in the order their keys
// are first met, at least 64 keys and at most 64 parts) and each part is
// traversed and aggregated before the next, so that only one part's paths
// are held at once; the results of the parts follow one another.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/operator_family.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

// Whether the operators of a family can run: its routine is built in and
// carries out every kind of the family.
bool family_runs(OperatorFamily family);

// Operators reach the executor through the context (`plan_runner`), which
// both functions set.
ChunksResult execute_plan(ExecutionContext& context, std::span<const planner::LogicalOperator> plan,
                          bool top_level);

// The same with a given first input instead of the unit chunk (a partition
// fed to a child plan). An empty plan passes its input on.
ChunksResult execute_plan_on(ExecutionContext& context,
                             std::span<const planner::LogicalOperator> plan, bool top_level,
                             std::vector<DataChunk> input);

// The limit hint for the operator at `position`.
std::optional<uint64_t> limit_hint(std::span<const planner::LogicalOperator> plan, size_t position);

}  // namespace ruvo::processor
