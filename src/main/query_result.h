#pragma once

// QueryResult: what one statement gives back when it does not fail. Three
// forms: rows (the chunks the plan produced), a message (a statement
// without rows: a setting, DDL, transaction control, an empty plan) and the
// empty result (an all-white-space text). A message result has no chunks;
// the column names of a row result are the field names of its first chunk.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/data_chunk.h"

namespace ruvo::main {

struct QueryResult {
  std::vector<DataChunk> chunks;
  std::optional<std::string> message;
  uint64_t total_rows = 0;
  uint64_t num_columns = 0;

  static QueryResult empty() { return {}; }
  static QueryResult with_message(std::string text) {
    QueryResult r;
    r.message = std::move(text);
    return r;
  }
  static QueryResult with_rows(std::vector<DataChunk> chunks) {
    QueryResult r;
    for (const auto& c : chunks) r.total_rows += c.num_rows();
    r.num_columns = chunks.empty() ? 0 : chunks.front().num_columns();
    r.chunks = std::move(chunks);
    return r;
  }
};

// The message of a plan without operators.
inline constexpr char kNoResultMessage[] = "Query executed (no result)";

}  // namespace ruvo::main
