#pragma once

// The client-dialect translator: turns one statement written for another
// graph database's client into the action the statement runner carries out
// on the engine. It works on text only, asks the engine nothing and consults
// and updates only the translator state, whose lock the caller holds.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "python/dialect/translate_error.h"
#include "python/dialect/translator_state.h"

namespace ruvo::python::dialect {

// Not run at all.
struct Skip {
  bool operator==(const Skip&) const = default;
};
// Run the statement.
struct Run {
  std::string statement;
  bool operator==(const Run&) const = default;
};
// Run the statement; an engine error whose lower-cased text contains one of
// the tolerated texts counts as success without a result.
struct RunTolerating {
  std::string statement;
  std::span<const std::string_view> tolerated;
};
// Run the statement unless a table named `table` exists.
struct CreateIfNotExists {
  std::string table;  // as written
  std::string statement;
  bool operator==(const CreateIfNotExists&) const = default;
};
// Run the statement; an error containing "not found" counts as success
// without a result, and success forgets `table` in the translator state.
struct DropIfExists {
  std::string table;  // as written
  std::string statement;
  bool operator==(const DropIfExists&) const = default;
};
// A nearest-neighbour query over `table` by cosine similarity of `column`
// to `vector`, best `k` first, optionally filtered by `where_clause`
// ("WHERE ..."). `vector` and `k` are query text, written as given.
struct VectorQuery {
  std::string table;
  std::string index;
  std::string vector;
  std::string k;
  std::string column;  // empty: the index's column, read from the catalog
  std::optional<std::string> where_clause;
  bool operator==(const VectorQuery&) const = default;
};

using TranslatedStatement =
    std::variant<Skip, Run, RunTolerating, CreateIfNotExists, DropIfExists, VectorQuery>;

// The fixed tolerated lists.
inline constexpr std::string_view kAlreadyExists[] = {"already exists"};
inline constexpr std::string_view kNotFound[] = {"not found"};

// `statement` is trimmed and not empty.
Result<TranslatedStatement, TranslateError> translate_statement(std::string_view statement,
                                                                TranslatorTables& state);

// Whether a rule of the translator takes `statement`; when none does, it
// translates to Run of itself whatever the translator state holds.
bool has_translation_rule(std::string_view statement);

}  // namespace ruvo::python::dialect
