/*
 * Rewrites one statement at a time by its text: the first entry of kRules whose keyword opens the
 * statement hands the text after it to a handler, and a statement no rule takes comes back
 * unchanged as Run. Handlers peel names and parenthesised parts off the text, then build a new
 * statement with the names passed through main::write_identifier. CALL dispatches a second time,
 * by procedure name, through kProcedures. Handlers share TranslatorTables: creating a node table
 * records its columns, creating a vector index reads a dimension from them and records the indexed
 * column, and a later vector query looks that column up.
 */
#include "python/dialect/translate.h"

#include <algorithm>

#include "base/utf8.h"
#include "base/white_space.h"
#include "catalog/case_mapping.h"
#include "main/parameter_literal.h"
#include "python/dialect/text.h"

namespace ruvo::python::dialect {
namespace {

using Translated = Result<TranslatedStatement, TranslateError>;

// Gives an Unexpected rather than a Translated, so that both the rules and the argument readers,
// whose Results hold different values, can return it.
Unexpected<TranslateError> fail(std::string message) {
  return make_unexpected(TranslateError{std::move(message)});
}

// Drops white space, one unbroken run of `c`, then white space again. With ',' the text ",, since
// DATE" becomes "since DATE", while ", , x" keeps its second comma.
std::string_view skip_leading(std::string_view text, char c) {
  text = trim_white_space_start(text);
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return trim_white_space_start(text);
}

// The text after a plain (byte) prefix of the upper-cased `text`, or nullopt.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
  // White space behind the prefix stays in the result, for the caller's take_identifier to remove:
  // "from A" with the prefix FROM gives " A".
  const UpperText upper(text, prefix.size());
  if (!upper.text().starts_with(prefix)) return std::nullopt;
  return text.substr(upper.original_offset(prefix.size()));
}

// The parenthesised part of `text` from its first '(': the text between the
// parentheses and the text after the closing one.
struct Parenthesised {
  std::string_view inner;
  std::string_view after;
};
// Kept apart so that create_table and call can word the two cases differently; pattern_name treats
// both as no match.
enum class ParenFault { Missing, Unbalanced };
Result<Parenthesised, ParenFault> parenthesised(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return make_unexpected(ParenFault::Missing);
  const auto close = find_matching_paren(text, open);
  if (!close) return make_unexpected(ParenFault::Unbalanced);
  // For "(a b) x" open is 0 and close is 4, so inner starts at 1 with length 3, "a b", and after
  // is " x". Both are untrimmed views into `text`.
  return Parenthesised{text.substr(open + 1, *close - open - 1), text.substr(*close + 1)};
}

// ---- Node and relationship tables ----

std::vector<ColumnInfo> node_columns(std::string_view body) {
  static constexpr std::string_view kNoColumn[] = {"PRIMARY KEY", "FROM", "TO"};
  std::vector<ColumnInfo> columns;
  // Only outer commas separate columns, so a type with a comma of its own, such as DECIMAL(10, 2),
  // stays in one piece with its name.
  for (std::string_view piece : split_arguments(body)) {
    piece = trim_white_space(piece);
    if (piece.empty()) continue;
    const UpperText upper(piece);
    bool column = true;
    for (std::string_view prefix : kNoColumn) column = column && !upper.text().starts_with(prefix);
    if (!column) continue;
    const Identifier id = take_identifier(piece);
    // The type is rebuilt without white space because array_dimension expects none: "emb FLOAT [
    // 384 ]" gives the name emb and the type FLOAT[384], recorded with length 384. Stepping by
    // decoded character instead of byte also catches white space that takes several bytes.
    std::string type;
    for (size_t i = 0; i < id.rest.size();) {
      size_t length;
      const char32_t c = decode_utf8(id.rest, i, length);
      if (!is_white_space(c)) type.append(id.rest.substr(i, length));
      i += length;
    }
    columns.push_back({std::string(id.name), array_dimension(type)});
  }
  return columns;
}

// `text` starts after the rule's keyword, while `written` is the whole statement, kept only for
// handing it to the engine untouched. IF NOT EXISTS is left out of the rebuilt statement and shows
// in the result type instead.
Translated create_table(std::string_view kind, std::string_view written, std::string_view text,
                        TranslatorTables& state) {
  const bool node = kind == "NODE";
  bool if_not_exists = false;
  if (auto rest = after_keyword(text, "IF NOT EXISTS")) {
    if_not_exists = true;
    text = *rest;
  } else if (auto rest = after_keyword(text, "IF EXISTS")) {
    text = *rest;
  }
  const std::string prefix = "Cannot translate CREATE " + std::string(kind) + " TABLE: ";
  const Identifier table = take_identifier(text);
  if (table.name.empty()) return fail(prefix + "missing table name: " + std::string(text));
  // Anything but the column list after the name is the engine's parse error.
  const std::string_view after_name = trim_white_space_start(table.rest);
  if (!after_name.empty() && after_name.front() != '(') return Run{std::string(written)};
  // At this point after_name is empty or opens with '(', so Missing can only mean that nothing
  // follows the table name.
  const auto parts = parenthesised(after_name);
  if (!parts.ok()) {
    return fail(
        prefix +
        (parts.error() == ParenFault::Missing ? "missing column list: " : "unbalanced parens: ") +
        std::string(text));
  }
  const std::string_view body = trim_white_space(parts->inner);
  const std::string_view tail = trim_white_space(parts->after);
  if (!tail.empty()) return fail(prefix + "unexpected trailing content: " + std::string(tail));
  const std::string name = main::write_identifier(table.name);

  std::string statement;
  if (node) {
    statement = "CREATE NODE TABLE " + name + " (" + std::string(body) + ")";
    // Recorded during translation, before the engine has run the statement. A later declaration of
    // the same table replaces the whole list.
    state.set_table_columns(table.name, node_columns(body));
  } else {
    // For "FROM A TO B, since DATE" the steps leave " A TO B, since DATE", then the name A, then "
    // B, since DATE", then the name B with ", since DATE" as the rest. The endpoints are rewritten
    // as identifiers and the properties are copied as they stand.
    const auto after_from = after_prefix(body, "FROM");
    if (!after_from) return fail("REL TABLE body must start with FROM, got: " + std::string(body));
    const Identifier from = take_identifier(*after_from);
    if (from.name.empty()) return fail("REL TABLE missing FROM table: " + std::string(body));
    const auto after_to = after_prefix(trim_white_space_start(from.rest), "TO");
    const Identifier to = after_to ? take_identifier(*after_to) : Identifier{};
    if (to.name.empty()) return fail("REL TABLE missing TO table: " + std::string(body));
    // The comma is taken off here and put back below only when properties follow, so "FROM A TO B"
    // and "FROM A TO B," both end in "TO B)" with no dangling comma.
    const std::string properties(trim_white_space(skip_leading(to.rest, ',')));
    const std::string source = main::write_identifier(from.name);
    const std::string destination = main::write_identifier(to.name);
    statement = "CREATE REL TABLE " + name + " (FROM " + source + " TO " + destination +
                (properties.empty() ? "" : ", " + properties) + ")";
  }
  // Whether the table exists is for the runner to find out, so the name travels beside the
  // statement, in the form read from the text and not as write_identifier gives it.
  if (if_not_exists) return CreateIfNotExists{std::string(table.name), std::move(statement)};
  return Run{std::move(statement)};
}

Translated create_node_table(std::string_view statement, std::string_view text,
                             TranslatorTables& state) {
  return create_table("NODE", statement, text, state);
}

Translated create_rel_table(std::string_view statement, std::string_view text,
                            TranslatorTables& state) {
  return create_table("REL", statement, text, state);
}

// Leaves the translator state alone, since the drop has not happened yet; for the IF EXISTS form
// the runner forgets the table once the engine has succeeded.
Translated drop_table(std::string_view, std::string_view text, TranslatorTables&) {
  bool if_exists = false;
  if (auto rest = after_keyword(text, "IF EXISTS")) {
    if_exists = true;
    text = *rest;
  }
  const Identifier table = take_identifier(text);
  if (table.name.empty()) {
    return fail("Cannot translate DROP TABLE: missing table name: " + std::string(text));
  }
  // Exactly one table per statement: for "DROP TABLE A, B" the rest ", B" is reported instead of
  // being dropped silently.
  if (!trim_white_space(table.rest).empty()) {
    return fail("Cannot translate DROP TABLE: unexpected trailing content: " +
                std::string(table.rest));
  }
  const std::string name = main::write_identifier(table.name);
  std::string statement = "DROP TABLE " + name;
  if (if_exists) return DropIfExists{std::string(table.name), std::move(statement)};
  return Run{std::move(statement)};
}

Translated alter_table(std::string_view, std::string_view text, TranslatorTables&) {
  const Identifier table = take_identifier(text);
  if (table.name.empty()) {
    return fail("Cannot translate ALTER TABLE: missing table name: " + std::string(text));
  }
  const std::string name = main::write_identifier(table.name);
  const std::string_view action = trim_white_space_start(table.rest);
  const auto added = after_keyword(action, "ADD");
  // For every action but ADD only the table name is rewritten; the action's text goes to the
  // engine for it to judge.
  if (!added) return Run{"ALTER TABLE " + name + " " + std::string(action)};

  const Identifier column = take_identifier(*added);
  if (column.name.empty()) {
    return fail("Cannot translate ALTER TABLE " + std::string(table.name) +
                " ADD: missing column name: " + std::string(*added));
  }
  // For "age INT64 DEFAULT 0" the rest is " INT64 DEFAULT 0", which is cut at the white space
  // before DEFAULT and leaves the type INT64. The type is checked before the clause is refused, so
  // "age DEFAULT 0" is reported as a missing type.
  const auto default_at = find_default_clause(column.rest);
  const std::string_view type =
      trim_white_space(column.rest.substr(0, default_at.value_or(column.rest.size())));
  if (type.empty()) {
    return fail("Cannot translate ALTER TABLE " + std::string(table.name) + " ADD " +
                std::string(column.name) + ": missing type");
  }
  // Columns carry no default: dropping the clause would leave every row,
  // old and new, reading NULL where the program asked for a value.
  if (default_at) {
    return fail("Cannot translate ALTER TABLE " + std::string(table.name) + " ADD " +
                std::string(column.name) +
                ": DEFAULT is not supported; add the column without it and SET its value");
  }
  const std::string column_name = main::write_identifier(column.name);
  // Tolerating the engine's "already exists" lets a program repeat its schema set-up: adding a
  // column a second time counts as success.
  return RunTolerating{"ALTER TABLE " + name + " ADD " + column_name + " " + std::string(type),
                       kAlreadyExists};
}

// ---- Vector indexes ----

// The index statement; the dimension comes from the recorded columns of
// `table`, and the index is recorded as covering `column`.
Translated vector_index(std::string_view index, std::string_view table, std::string_view column,
                        std::string_view metric, TranslatorTables& state) {
  // Stays empty when the table is not recorded, when it has no such column, or when the column is
  // not a fixed-size numeric array; all three are written as dims=0 below.
  std::optional<uint64_t> dims;
  if (const auto* columns = state.table_columns(table)) {
    for (const ColumnInfo& info : *columns) {
      if (ascii_iequals(info.name, column)) {
        dims = info.dims;
        break;
      }
    }
  }
  const std::string index_name = main::write_identifier(index);
  const std::string table_name = main::write_identifier(table);
  const std::string column_name = main::write_identifier(column);
  const std::string metric_name = main::write_identifier(metric);
  // Kept so that query_vector_index_call can name the column later, as the query's own arguments
  // give only the table and the index.
  state.set_vector_index(table, index, column);
  // Without a recorded dimension (a table made before the database was
  // reopened) the engine takes the column's declared length, or refuses.
  return RunTolerating{"CREATE VECTOR INDEX " + index_name + " ON (" + table_name + "." +
                           column_name + ") WITH (metric=" + metric_name +
                           ", dims=" + (dims ? std::to_string(*dims) : std::string("0")) + ")",
                       kAlreadyExists};
}

// The name of a pattern part "(v:Name)" or "(v.name)" after the first
// `keyword` of `text`, and the text after its closing parenthesis.
std::optional<std::pair<std::string, std::string_view>> pattern_name(std::string_view text,
                                                                     std::string_view keyword,
                                                                     char separator) {
  // Upper-cased without a limit, because the keyword may stand anywhere in the text.
  const UpperText upper(text);
  const size_t at = upper.text().find(keyword);
  if (at == std::string::npos) return std::nullopt;
  const auto parts = parenthesised(text.substr(upper.original_offset(at + keyword.size())));
  if (!parts.ok()) return std::nullopt;
  // For "FOR (v:Doc) ON (v.emb)" the first call reads the variable v, skips ':' and returns Doc
  // with " ON (v.emb)" as the remaining text; the second call, given that text, ON and '.',
  // returns emb. The variable itself is discarded, so the two patterns are not compared.
  const Identifier variable = take_identifier(trim_white_space(parts->inner));
  std::string name = take_identifier(skip_leading(variable.rest, separator)).name;
  if (name.empty()) return std::nullopt;
  return std::pair{std::move(name), parts->after};
}

Translated create_vector_index(std::string_view statement, std::string_view text,
                               TranslatorTables& state) {
  bool if_not_exists = false;
  if (auto rest = after_keyword(text, "IF NOT EXISTS")) {
    if_not_exists = true;
    text = *rest;
  }
  const Identifier index = take_identifier(text);
  if (index.name.empty()) {
    return fail("Cannot translate CREATE VECTOR INDEX: missing index name: " + std::string(text));
  }
  // FOR is what tells the client's form from the engine's. A statement in the engine's form is
  // passed on whole and its index is not recorded, so a later query finds no column in the state.
  if (UpperText(index.rest).text().find("FOR") == std::string::npos) {
    if (if_not_exists) {
      return fail("CREATE VECTOR INDEX " + std::string(index.name) +
                  " without the client dialect's FOR (v:T) ON (v.col) OPTIONS {...} form cannot be "
                  "made idempotent: IF NOT EXISTS is not supported here");
    }
    return Run{std::string(statement)};  // the engine's own form
  }
  const auto label = pattern_name(index.rest, "FOR", ':');
  // ON is searched only in the text after the label's closing parenthesis, which fixes the order
  // of the two patterns. A failed label also ends up as an empty column, so one test covers both.
  const auto column = label ? pattern_name(label->second, "ON", '.') : std::nullopt;
  if (!column) {
    return fail("Cannot parse the client dialect's CREATE VECTOR INDEX " + std::string(index.name) +
                ": expected FOR (v:T) ON (v.col)");
  }
  // if_not_exists needs no handling from here on: vector_index tolerates "already exists" whether
  // or not the clause was written.
  return vector_index(index.name, label->first, column->first, "cosine", state);
}

// ---- Procedure calls ----

struct Call {
  std::string name;     // as assembled, parts without backticks
  std::string written;  // the name as the engine reads it
  std::string_view argument_text;
  std::vector<std::string_view> arguments;  // trimmed
  std::string_view tail;
};

// An argument that is absent and one that is empty inside its quotes, such as '', fail alike. The
// result is a view into the statement being translated, without the quotes.
Result<std::string_view, TranslateError> string_argument(const Call& call, size_t position) {
  const std::string_view value = position < call.arguments.size()
                                     ? strip_quotes(call.arguments[position])
                                     : std::string_view();
  if (value.empty()) {
    return fail("CALL " + call.name + ": expected positional string argument at index " +
                std::to_string(position));
  }
  return value;
}

// Unlike string_argument this keeps the quotes, because the query's vector and k are passed on as
// query text, which may be an expression or a parameter.
Result<std::string_view, TranslateError> plain_argument(const Call& call, size_t position) {
  if (position >= call.arguments.size() || call.arguments[position].empty()) {
    return fail("CALL " + call.name + ": expected argument at index " + std::to_string(position));
  }
  return call.arguments[position];
}

Translated drop_vector_index_call(const Call& call, TranslatorTables&) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view table, string_argument(call, 0));
  RUVO_ASSIGN_OR_RETURN(const std::string_view index, string_argument(call, 1));
  const std::string index_name = main::write_identifier(index);
  const std::string table_name = main::write_identifier(table);
  // Dropping an index that is not there is an error naming it.
  return Run{"DROP INDEX " + index_name + " ON " + table_name};
}

// The metric of the first argument from position 3 on that begins with
// METRIC ("metric := 'l2'", "metric='l2'"); cosine when there is none.
std::string_view metric_argument(const Call& call) {
  // Positions 0 to 2 hold the table, the index and the column.
  for (size_t i = 3; i < call.arguments.size(); ++i) {
    const std::string_view argument = call.arguments[i];
    if (!UpperText(argument).text().starts_with("METRIC")) continue;
    size_t separator = argument.find(':');
    if (separator == std::string_view::npos) separator = argument.find('=');
    if (separator == std::string_view::npos) return "cosine";
    // "metric := 'l2'" is split at ':', leaving "= 'l2'", so the '=' still has to go before the
    // quotes can be stripped. "metric='l2'" has no ':' and is split at '=', where there is nothing
    // left to skip. Both give l2.
    const std::string_view value = strip_quotes(skip_leading(argument.substr(separator + 1), '='));
    return value.empty() ? "cosine" : value;
  }
  return "cosine";
}

Translated create_vector_index_call(const Call& call, TranslatorTables& state) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view table, string_argument(call, 0));
  RUVO_ASSIGN_OR_RETURN(const std::string_view index, string_argument(call, 1));
  RUVO_ASSIGN_OR_RETURN(const std::string_view column, string_argument(call, 2));
  // The procedure takes the table first and the index second; vector_index takes them the other
  // way round.
  return vector_index(index, table, column, metric_argument(call), state);
}

// "WHERE ..." from the first WHERE of `tail` that stands outside quotes and
// parentheses and is followed by the end, ASCII white space or '('.
std::optional<std::string> where_clause(std::string_view tail) {
  static constexpr std::string_view kWhere = "WHERE";
  // The quote character that opened the current stretch, or 0 outside quotes. Only the same
  // character closes it, so the apostrophe in "it's" between double quotes changes nothing.
  char quote = 0;
  long depth = 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (c == '\'' || c == '"' || c == '`') {
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      }
      continue;
    }
    if (quote != 0) continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A ')' without its '(' takes depth below 0, and WHERE is then not recognised until depth is
      // back at 0.
      --depth;
    } else if (depth == 0 && tail.size() - i >= kWhere.size()) {
      // ASCII upper-casing keeps the length, so `i` and `end` index `tail` directly with no
      // mapping back. The size test above keeps these five bytes inside the text.
      std::string word(tail.substr(i, kWhere.size()));
      for (char& ch : word) ch = ascii_upper(ch);
      const size_t end = i + kWhere.size();
      if (word == kWhere && (end == tail.size() || is_ascii_space(tail[end]) || tail[end] == '(')) {
        // Everything up to the end of the tail is kept, including what follows the condition:
        // "YIELD n where n.x > 1 RETURN n" gives "WHERE n.x > 1 RETURN n".
        return "WHERE " + std::string(trim_white_space(tail.substr(end)));
      }
    }
  }
  return std::nullopt;
}

Translated query_vector_index_call(const Call& call, TranslatorTables& state) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view table_argument, plain_argument(call, 0));
  RUVO_ASSIGN_OR_RETURN(const std::string_view index_argument, plain_argument(call, 1));
  RUVO_ASSIGN_OR_RETURN(const std::string_view vector, plain_argument(call, 2));
  RUVO_ASSIGN_OR_RETURN(const std::string_view k, plain_argument(call, 3));
  // Names lose their quotes here, since the state is keyed by bare names; vector and k keep
  // theirs.
  const std::string_view table = strip_quotes(table_argument);
  const std::string_view index = strip_quotes(index_argument);
  // The index's column as recorded here; empty when not recorded, for the
  // runner to read from the catalog.
  std::string column;
  // Copied out, because the pointer leads into the shared state and the result may outlive the
  // translator lock.
  if (const std::string* recorded = state.vector_index(table, index)) column = *recorded;
  return VectorQuery{std::string(table), std::string(index), std::string(vector),
                     std::string(k),     std::move(column),  where_clause(call.tail)};
}

struct Procedure {
  std::string_view name;  // lower-cased
  Translated (*translate)(const Call&, TranslatorTables&);
};
constexpr Procedure kProcedures[] = {
    {"drop_vector_index", drop_vector_index_call},
    {"create_vector_index", create_vector_index_call},
    {"query_vector_index", query_vector_index_call},
};

Translated call(std::string_view, std::string_view text, TranslatorTables& state) {
  Call call;
  Identifier part = take_identifier(text);
  call.name = std::string(part.name);
  call.written = main::write_identifier(part.name);
  // Collects a dotted name part by part: "a . b(1)" gives the name "a.b", and each part is passed
  // through write_identifier by itself so that the dots stay outside any quoting.
  for (;;) {
    const std::string_view rest = trim_white_space_start(part.rest);
    if (rest.empty() || rest.front() != '.') break;
    const Identifier next = take_identifier(rest.substr(1));
    if (next.name.empty()) break;
    const std::string written = main::write_identifier(next.name);
    call.name += "." + std::string(next.name);
    call.written += "." + written;
    part = next;
  }
  const std::string_view rest = trim_white_space_start(part.rest);
  const auto parts = parenthesised(rest);
  if (!parts.ok()) {
    return fail((parts.error() == ParenFault::Missing ? "CALL is missing '(': "
                                                      : "CALL has unbalanced parens: ") +
                std::string(rest));
  }
  call.argument_text = trim_white_space(parts->inner);
  call.tail = trim_white_space(parts->after);
  // The whole dotted name is compared, regardless of case: QUERY_VECTOR_INDEX matches,
  // x.query_vector_index does not and goes to the engine as a plain call.
  const std::string lowered = unicode_to_lower(call.name);
  for (const Procedure& procedure : kProcedures) {
    if (procedure.name != lowered) continue;
    // Only the translated procedures read the arguments one by one.
    for (std::string_view argument : split_arguments(call.argument_text)) {
      call.arguments.push_back(trim_white_space(argument));
    }
    return procedure.translate(call, state);
  }
  // The argument list is copied as one text, so its commas and quoting reach the engine as
  // written. The tail was trimmed and follows the closing parenthesis directly.
  return Run{"CALL " + call.written + "(" + std::string(call.argument_text) + ")" +
             std::string(call.tail)};
}

Translated skip(std::string_view, std::string_view, TranslatorTables&) { return Skip{}; }

// The rule chain, tried in order; the first rule whose keyword holds decides.
// A plain rule matches the upper-cased statement by byte prefix alone.
struct Rule {
  std::string_view keyword;
  // True: the keyword may run straight on into other text. False: starts_with_keyword also asks
  // for white space or the end behind it, so CALL does not take "CALLS".
  bool plain_prefix;
  Translated (*translate)(std::string_view statement, std::string_view after, TranslatorTables&);
};
// No keyword here is the beginning of another, so the order does not change the outcome now. A new
// keyword that extends an existing plain one would have to stand before it.
constexpr Rule kRules[] = {
    {"INSTALL", true, skip},
    {"UNINSTALL", true, skip},
    {"LOAD EXTENSION", true, skip},
    {"CREATE NODE TABLE", false, create_node_table},
    {"CREATE REL TABLE", false, create_rel_table},
    {"DROP TABLE", false, drop_table},
    {"ALTER TABLE", false, alter_table},
    {"CREATE VECTOR INDEX", false, create_vector_index},
    {"CALL", false, call},
};

bool rule_applies(const Rule& rule, const UpperText& upper) {
  return rule.plain_prefix ? upper.text().starts_with(rule.keyword)
                           : starts_with_keyword(upper.text(), rule.keyword);
}

// The characters a rule's keyword test reads: the longest keyword and the
// byte after it.
constexpr size_t kRuleChars =
    std::ranges::max(kRules, {}, [](const Rule& r) { return r.keyword.size(); }).keyword.size() + 1;

}  // namespace

bool has_translation_rule(std::string_view statement) {
  // Shares rule_applies and the character limit with translate_statement, so the two agree on
  // which statements are taken. The longest keyword, CREATE VECTOR INDEX, has 19 bytes, which
  // makes the limit 20 characters.
  const UpperText upper(statement, kRuleChars);
  for (const Rule& rule : kRules) {
    if (rule_applies(rule, upper)) return true;
  }
  return false;
}

Translated translate_statement(std::string_view statement, TranslatorTables& state) {
  const UpperText upper(statement, kRuleChars);
  for (const Rule& rule : kRules) {
    if (!rule_applies(rule, upper)) continue;
    // The keyword's length counts upper-cased bytes and must be mapped back: "ınstall x"
    // upper-cases to "INSTALL X", where the keyword ends at byte 7, but in the original it ends at
    // byte 8 because ı takes two bytes.
    const std::string_view after =
        trim_white_space_start(statement.substr(upper.original_offset(rule.keyword.size())));
    return rule.translate(statement, after, state);
  }
  return Run{std::string(statement)};
}

}  // namespace ruvo::python::dialect
