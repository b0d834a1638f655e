#include "python/runner/statement_runner.h"

#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include "python/dialect/translate.h"
#include "python/dialect/vector_query.h"

namespace ruvo::python::runner {

namespace {

using dialect::TranslatedStatement;

Unexpected<RunError> fail(std::string message) {
  return make_unexpected(RunError{std::move(message)});
}

// What an action gives: a result, or nothing (skipped, tolerated, found).
using Produced = Result<std::optional<main::QueryResult>, RunError>;

ResultRecord message_record(const char* message) {
  return ResultRecord{main::QueryResult::with_message(message), {}};
}

// The kind texts show_tables gives node and relationship tables.
bool is_table_kind(std::string_view kind) { return kind == "NODE" || kind == "REL"; }

// The text values of column `column` of every row of a result, in order;
// null cells and other kinds are passed over.
std::vector<std::string> text_column(const main::QueryResult& result, size_t column) {
  std::vector<std::string> texts;
  for (const DataChunk& chunk : result.chunks) {
    if (column >= chunk.num_columns()) continue;
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      std::optional<Value> value = chunk.get_value(column, row);
      if (value && value->kind() == ValueKind::String) texts.push_back(value->as_string());
    }
  }
  return texts;
}

class Execution {
 public:
  Execution(dialect::TranslatorState& translator, main::Connection& engine,
            const main::ParamMap* params)
      : translator_(translator), engine_(engine), params_(params) {}

  Produced operator()(const dialect::Skip&) { return std::nullopt; }

  Produced operator()(const dialect::Run& action) { return run(action.statement); }
  // A statement no translator rule takes, as that Run would run it.
  Produced run_plain(std::string_view statement) { return run(statement); }

  Produced operator()(const dialect::RunTolerating& action) {
    main::EngineResult<main::QueryResult> result = engine_.query(action.statement, params_);
    if (result.ok()) return std::optional(std::move(result).value());
    if (dialect::tolerates(action.tolerated, result.error().message())) return std::nullopt;
    return fail(result.error().message());
  }

  // Skipped only when a node or relationship table of exactly that name
  // exists (entry names are case-sensitive); any other entry of the name
  // lets the statement run and the engine report the clash.
  Produced operator()(const dialect::CreateIfNotExists& action) {
    RUVO_ASSIGN_OR_RETURN(main::QueryResult tables, query_verbatim("CALL show_tables()"));
    const std::vector<std::string> names = text_column(tables, 0);
    const std::vector<std::string> kinds = text_column(tables, 1);
    for (size_t i = 0; i < names.size() && i < kinds.size(); ++i) {
      if (names[i] == action.table && is_table_kind(kinds[i])) return std::nullopt;
    }
    return run(action.statement);
  }

  Produced operator()(const dialect::DropIfExists& action) {
    auto result = engine_.query(action.statement);
    if (!result.ok()) {
      if (dialect::tolerates(dialect::kNotFound, result.error().message())) return std::nullopt;
      return fail(result.error().message());
    }
    // A poisoned lock keeps the entry: the state is only ever a hint.
    if (auto lock = translator_.lock(); lock.ok()) (*lock)->remove_table(action.table);
    return std::optional(std::move(result).value());
  }

  Produced operator()(const dialect::VectorQuery& action) {
    std::vector<std::string> columns;
    if (auto lock = translator_.lock(); lock.ok()) {
      if (const auto* known = (*lock)->table_columns(action.table)) {
        for (const dialect::ColumnInfo& column : *known) columns.push_back(column.name);
      }
    }
    if (columns.empty()) {
      RUVO_ASSIGN_OR_RETURN(main::QueryResult info,
                            query_verbatim(dialect::table_info_call(action.table)));
      for (std::string& name : text_column(info, 1)) {
        if (!dialect::is_internal_column(name)) columns.push_back(std::move(name));
      }
      if (columns.empty()) return fail("Table '" + action.table + "' not found");
    }
    dialect::VectorQuery query = action;
    if (query.column.empty()) {
      // The column the index covers, from the catalog's list of indexes
      // (name, table, kind, column).
      RUVO_ASSIGN_OR_RETURN(main::QueryResult indexes, query_verbatim("CALL show_indexes()"));
      const std::vector<std::string> names = text_column(indexes, 0);
      const std::vector<std::string> tables = text_column(indexes, 1);
      const std::vector<std::string> covered = text_column(indexes, 3);
      for (size_t i = 0; i < names.size() && i < tables.size() && i < covered.size(); ++i) {
        if (names[i] == query.index && tables[i] == query.table) query.column = covered[i];
      }
      if (query.column.empty()) {
        return fail("Vector index '" + query.index + "' not found on table '" + query.table + "'");
      }
    }
    auto text = dialect::vector_query_text(query, columns);
    if (!text.ok()) return fail(std::move(text).error().message);
    return run(*text);
  }

 private:
  Produced run(std::string_view statement) {
    main::EngineResult<main::QueryResult> result = engine_.query(statement, params_);
    if (!result.ok()) return fail(result.error().message());
    return std::optional(std::move(result).value());
  }

  Result<main::QueryResult, RunError> query_verbatim(std::string_view text) {
    auto result = engine_.query(text);
    if (!result.ok()) return fail(result.error().message());
    return std::move(result).value();
  }

  dialect::TranslatorState& translator_;
  main::Connection& engine_;
  const main::ParamMap* params_;
};

}  // namespace

ResultRecord to_binding_result(main::QueryResult result) {
  ResultRecord record{std::move(result), {}};
  if (record.result.message) return record;
  const auto& chunks = record.result.chunks;
  if (!chunks.empty() && !chunks.front().field_names().empty()) {
    record.column_names = chunks.front().field_names();
  } else {
    for (uint64_t i = 0; i < record.result.num_columns; ++i) {
      record.column_names.push_back("col" + std::to_string(i));
    }
  }
  return record;
}

Result<ResultRecord, RunError> run_statements(dialect::TranslatorState& translator,
                                              main::Connection* engine, std::string_view text,
                                              const main::ParamMap* params, PlainText* plain) {
  if (plain != nullptr && !plain->statement.empty() && plain->text == text) {
    // A poisoned translator lock fails the text as its translation would.
    if (auto lock = translator.lock(); !lock.ok()) return fail(lock.error().message);
    if (engine == nullptr) return fail(kConnectionClosed);
    Execution execution(translator, *engine, params);
    RUVO_ASSIGN_OR_RETURN(std::optional<main::QueryResult> produced,
                          execution.run_plain(plain->statement));
    if (!produced) return message_record(kOkMessage);
    return to_binding_result(std::move(*produced));
  }
  const std::vector<std::string> statements = main::Connection::split_statements(text);
  if (statements.empty()) return message_record(kEmptyStatementMessage);
  if (plain != nullptr && statements.size() == 1 &&
      !dialect::has_translation_rule(statements.front())) {
    *plain = PlainText{std::string(text), statements.front()};
  }

  std::vector<TranslatedStatement> actions;
  actions.reserve(statements.size());
  bool short_of_memory = false;
  {
    auto lock = translator.lock();
    if (!lock.ok()) return fail(lock.error().message);
    // Each change a translation makes to the tables is whole or not made
    // when memory runs out: the lock is released as usual, unpoisoned, and
    // the text fails as any statement short of memory does.
    try {
      for (const std::string& statement : statements) {
        auto action = dialect::translate_statement(statement, **lock);
        if (!action.ok()) return fail(std::move(action).error().message);
        actions.push_back(std::move(action).value());
      }
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
    }
  }
  if (short_of_memory) throw std::bad_alloc();
  if (engine == nullptr) return fail(kConnectionClosed);

  Execution execution(translator, *engine, params);
  std::optional<ResultRecord> last;
  for (const TranslatedStatement& action : actions) {
    RUVO_ASSIGN_OR_RETURN(std::optional<main::QueryResult> produced, std::visit(execution, action));
    if (produced) last = to_binding_result(std::move(*produced));
  }
  if (!last) return message_record(kOkMessage);
  return std::move(*last);
}

std::optional<RowCursor::Row> RowCursor::peek(const std::vector<DataChunk>& chunks) {
  while (chunk_index_ < chunks.size() && row_index_ >= chunks[chunk_index_].num_rows()) {
    ++chunk_index_;
    row_index_ = 0;
  }
  if (chunk_index_ == chunks.size()) return std::nullopt;
  return Row{&chunks[chunk_index_], row_index_};
}

void RowCursor::advance(const std::vector<DataChunk>& chunks) {
  if (chunk_index_ >= chunks.size()) return;
  if (++row_index_ >= chunks[chunk_index_].num_rows()) {
    ++chunk_index_;
    row_index_ = 0;
  }
}

}  // namespace ruvo::python::runner
