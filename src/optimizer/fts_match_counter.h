#pragma once

// FtsMatchCounter: how many documents of a full-text index match a query
// on one field. The optimizer only hands it to its cardinality estimates.
// This base answers nothing (the estimate then falls back to the table's
// row count); the engine derives the counter over its full-text indexes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ruvo::optimizer {

class FtsMatchCounter {
 public:
  virtual ~FtsMatchCounter() = default;

  // The number of matching documents, or none when it cannot be told.
  virtual std::optional<uint64_t> count(std::string_view index_name, std::string_view column_name,
                                        std::string_view query_string) const;
};

}  // namespace ruvo::optimizer
