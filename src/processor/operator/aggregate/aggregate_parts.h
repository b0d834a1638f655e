#pragma once

// An Aggregate fed its input in parts, as a pipeline hands them over: each
// part is aggregated on its own (its partial groups), and the partial groups
// are merged into the running ones, so that the rows of every part never
// exist at once.
//
// It takes an Aggregate without children whose every call is COUNT,
// COUNT(*), SUM, AVG, MIN or MAX without DISTINCT: a part's AVG is taken as
// its SUM and COUNT, and the merged groups give what one Aggregate over all
// the parts gives (SUM and AVG keep their exact integer totals; a total of
// Doubles may round otherwise, as any other order of the rows would).
// Group order is unspecified, as the Aggregate's.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "processor/operator/aggregate/aggregate.h"

namespace ruvo::processor {

class AggregateParts {
 public:
  // None when the Aggregate's calls cannot be merged part by part.
  static std::optional<AggregateParts> start(const planner::LogicalAggregate& agg);

  AggregateParts(AggregateParts&&) noexcept;
  AggregateParts& operator=(AggregateParts&&) noexcept;
  ~AggregateParts();

  // The partial groups of one part (any thread may run it, for several
  // parts at once).
  ChunksResult partial(std::vector<DataChunk> part, const AggregateRun& run) const;
  // Merges a part's partial groups into the running ones; one call at a
  // time.
  Result<void, ExecutionError> merge(std::vector<DataChunk> partial_groups);
  // Whether any part was merged.
  bool merged_any() const;
  // The Aggregate's output over every part merged.
  ChunksResult finish();

  struct State;

 private:
  explicit AggregateParts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ruvo::processor
