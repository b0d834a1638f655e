/*
 * Carries out the schema requests that a running plan hands over, each ending in one line of text
 * or an error. SchemaCatalogService::call chooses the branch by the type held in the request:
 * sequence requests change the catalog directly under its lock, while export and import work
 * through a Connection of their own. An import passes its text through split_script, which cuts
 * and cleans the statements, and then through import_statements, which runs them in order and
 * counts the outcomes.
 */
#include "main/schema_catalog.h"

#include <sstream>
#include <utility>
#include <variant>

#include "base/white_space.h"
#include "main/connection.h"
#include "main/database.h"
#include "main/export_database.h"

namespace ruvo::main {
namespace {

using ServiceResult = Result<std::string, ExecutionError>;

ServiceResult failure(std::string text) {
  return make_unexpected(ExecutionError::other(std::move(text)));
}

bool comment_or_blank(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  return trimmed.empty() || trimmed.starts_with("//");
}

// A statement's text without its leading blank and "//" lines.
std::string clean_statement(std::string_view piece) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The `<=` lets a piece that ends in a newline yield a last empty line. The loop still ends,
  // because the last line sets start to piece.size() + 1.
  while (start <= piece.size()) {
    size_t end = piece.find('\n', start);
    if (end == std::string_view::npos) end = piece.size();
    std::string_view line = piece.substr(start, end - start);
    if (end < piece.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // Skipping stops at the first line with text; a "//" line further down stays part of the
  // statement.
  size_t first = 0;
  while (first < lines.size() && comment_or_blank(lines[first])) ++first;
  std::string joined;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return std::string(trim_white_space(joined));
}

ServiceResult create_sequence(Database& db, const processor::schema_request::CreateSequence& s) {
  // The guard lives to the end of the function, so no other holder of the lock can change the
  // catalog between the outcome and the answer.
  auto catalog = db.catalog()->lock();
  const CatalogOutcome outcome = catalog->create_sequence(s.name, s.start_with, s.increment,
                                                          s.min_value, s.max_value, s.cycle);
  const std::string exists = "Sequence '" + s.name + "' already exists";
  switch (outcome.kind) {
    case CatalogOutcome::Kind::Created:
      return "Sequence '" + s.name + "' created";
    case CatalogOutcome::Kind::AlreadyExists:
      if (s.if_not_exists) return exists;
      return failure(exists);
    default: {
      std::ostringstream debug;
      debug << outcome;
      return failure("Failed to create sequence: " + debug.str());
    }
  }
}

ServiceResult drop_sequence(Database& db, const processor::schema_request::DropSequence& s) {
  auto catalog = db.catalog()->lock();
  const CatalogEntry* entry = catalog->find_entry(s.name);
  // The kind is checked before remove_entry runs, so a table of the same name is left alone. The
  // lock taken above covers both steps. A removal that does not report Dropped falls through to
  // the not-found text.
  if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence &&
      catalog->remove_entry(s.name).kind == CatalogOutcome::Kind::Dropped) {
    return "Sequence '" + s.name + "' dropped";
  }
  std::string text = "Sequence '" + s.name + "' not found";
  if (s.if_exists) return text;
  return failure(std::move(text));
}

}  // namespace

std::vector<std::string> split_script(std::string_view text) {
  enum class Inside : uint8_t { Nothing, Single, Double, Backtick };
  std::vector<std::string> out;
  const auto end_piece = [&](std::string_view piece) {
    // Empty pieces vanish here: "a;;b" gives "a" and "b".
    std::string statement = clean_statement(piece);
    if (!statement.empty()) out.push_back(std::move(statement));
  };
  Inside inside = Inside::Nothing;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (inside) {
      case Inside::Nothing:
        if (c == ';') {
          end_piece(text.substr(start, i - start));
          start = i + 1;
        } else if (c == '\'') {
          inside = Inside::Single;
        } else if (c == '"') {
          inside = Inside::Double;
        } else if (c == '`') {
          inside = Inside::Backtick;
        }
        break;
      case Inside::Single:
      case Inside::Double:
        if (c == '\\') {
          // Together with the loop's own step this passes over the escaped character, so the quote
          // in 'it\'s; x' does not close the string and its ';' does not split.
          ++i;
        } else if (c == (inside == Inside::Single ? '\'' : '"')) {
          inside = Inside::Nothing;
        }
        break;
      case Inside::Backtick:
        // A backslash has no meaning here, unlike in the quoted strings: the next backtick closes
        // the name whatever stands before it.
        if (c == '`') inside = Inside::Nothing;
        break;
    }
  }
  // The last statement needs no ';'. A quote left open also ends here, with everything since the
  // last split as one piece.
  if (start < text.size()) end_piece(text.substr(start));
  return out;
}

ImportCounts import_statements(Connection& connection, std::span<const std::string> statements) {
  ImportCounts counts;
  for (const std::string& statement : statements) {
    auto result = connection.query(statement);
    if (result.ok()) {
      ++counts.succeeded;
      continue;
    }
    ++counts.failed;
    // Later failures add to the count but do not replace the first statement and its error.
    if (!counts.first_failed_statement) {
      counts.first_failed_statement = statement;
      counts.first_error = result.error().to_string();
    }
  }
  return counts;
}

Result<std::string, ExecutionError> SchemaCatalogService::call(
    const processor::SchemaCatalogRequest& request) {
  using namespace processor::schema_request;
  Database& db = *database_;
  if (const auto* s = std::get_if<CreateSequence>(&request)) return create_sequence(db, *s);
  if (const auto* s = std::get_if<DropSequence>(&request)) return drop_sequence(db, *s);
  if (const auto* s = std::get_if<ExportDatabase>(&request)) {
    Connection connection(database_);
    auto exported =
        export_database(connection, ExportRequest{s->file_path, s->file_type, {}, s->schema_only});
    if (!exported.ok()) return failure(exported.error().to_string());
    return exported->message.value_or("Database exported to '" + s->file_path + "'");
  }
  // std::get throws if the request holds another type, so a new kind of request needs its own
  // branch above this line.
  const auto& s = std::get<ImportDatabase>(request);
  Connection connection(database_);
  std::vector<std::string> statements = split_script(s.query);
  // Index statements are appended after the main script, so they run once its statements have been
  // tried.
  for (std::string& more : split_script(s.index_query)) statements.push_back(std::move(more));
  const ImportCounts counts = import_statements(connection, statements);
  // Failed statements do not fail the import: five statements with one failure answer a success
  // with 4 imported and 1 skipped.
  return "Imported " + std::to_string(counts.succeeded) + " statement(s) from '" + s.file_path +
         "' (" + std::to_string(counts.failed) + " skipped)";
}

}  // namespace ruvo::main
