#pragma once

// The one road from Connection.query and Connection.execute to the engine.
// run_statements splits the text into statements (Connection::split_statements), translates every
// one of them from the client dialect under the translator lock before any
// of them runs (a translation error runs nothing), and then carries out the
// actions one after another on the engine connection, with the parameters
// (main::Connection::query with a map of them). Each statement is a call
// of its own to the engine, so a failure does not undo what the statements
// before it did.
//
// The result is that of the last statement that produced one; a text
// without statements gives the message "(empty statement)", one whose
// statements produced none (skipped, tolerated, found existing) "(ok)".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/connection.h"
#include "main/query_result.h"
#include "main/statement_parameters.h"
#include "python/dialect/translator_state.h"
#include "python/runner/run_error.h"

namespace ruvo::python::runner {

inline constexpr char kEmptyStatementMessage[] = "(empty statement)";
inline constexpr char kOkMessage[] = "(ok)";
inline constexpr char kConnectionClosed[] = "Connection is closed";

// An engine result with the names of its columns: the field names of its
// first chunk, else "col0", "col1", ... up to its column count; none for a
// message result.
struct ResultRecord {
  main::QueryResult result;
  std::vector<std::string> column_names;
};

ResultRecord to_binding_result(main::QueryResult result);

// The last text a caller ran that is one statement no translator rule
// takes: it runs as written whatever the translator state holds, so the
// same text runs again without being split and translated. Empty at first.
struct PlainText {
  std::string text;
  std::string statement;
};

// `engine` is null once the connection is closed; a text that translates
// then fails with "Connection is closed" before anything runs. `plain`,
// when given, is the caller's PlainText, read and kept up to date.
Result<ResultRecord, RunError> run_statements(dialect::TranslatorState& translator,
                                              main::Connection* engine, std::string_view text,
                                              const main::ParamMap* params,
                                              PlainText* plain = nullptr);

// A row position in the chunks of a result: the next row to read, chunks
// without rows passed over wherever they stand.
class RowCursor {
 public:
  struct Row {
    const DataChunk* chunk;
    uint64_t row;
  };
  // The row at the cursor, or none at the end. Does not move.
  std::optional<Row> peek(const std::vector<DataChunk>& chunks);
  // Moves past the row peek() gave.
  void advance(const std::vector<DataChunk>& chunks);
  // Calls `visit(Row)` for every row from the cursor to the end, without
  // moving it.
  template <typename Visit>
  void for_each_remaining(const std::vector<DataChunk>& chunks, Visit&& visit) const {
    uint64_t row = row_index_;
    for (size_t c = chunk_index_; c < chunks.size(); ++c, row = 0) {
      for (; row < chunks[c].num_rows(); ++row) visit(Row{&chunks[c], row});
    }
  }

 private:
  size_t chunk_index_ = 0;
  uint64_t row_index_ = 0;
};

}  // namespace ruvo::python::runner
