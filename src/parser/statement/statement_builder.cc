/*
 * Turns one parsed statement into a `Statement` by switching on the rule of its node.
 * build_statement unwraps an outer `statement` node, uses the helpers here for query, CALL,
 * ANALYZE, transaction, extension and database forms, and hands UNION, DDL and graph nodes to the
 * DDL dispatch. That dispatch also lists EXPORT and IMPORT with the builders defined here, so both
 * routes give the same result. Errors travel up as results. The top-level flag on the parameter
 * values is shared state, set only while a query is being built.
 */
#include "parser/statement/statement_builder.h"

#include "catalog/case_mapping.h"
#include "parser/clause/merge_set_builder.h"
#include "parser/clause/pattern_builder.h"
#include "parser/expression/expression_builder.h"
#include "parser/expression/literal_builder.h"
#include "parser/parameter_values.h"
#include "parser/parse_entry.h"
#include "parser/query_builder.h"
#include "parser/statement/ddl_builder.h"
#include "parser/statement/option_values.h"

namespace ruvo::parser {

namespace {

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Cuts `keyword` off the front of `text` when the text begins with it in any
// ASCII letter case; the rest keeps its case.
bool cut_keyword(std::string_view& text, std::string_view keyword) {
  if (text.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = text[i];
    // Only the text is folded, so `keyword` has to be given in upper case. A `t` becomes `T`,
    // while a character such as `*` is compared as it is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  text.remove_prefix(keyword.size());
  return true;
}

// A query, or MERGE standing alone (with a RETURN it is a query).
BuildResult<Statement> build_query_statement(const Pair& node) {
  const auto first = node.first_child();
  // A lone MERGE has to pass two tests: the statement has a single child, and that query clause
  // holds nothing but the merge clause. Anything more at either level leads to the query builder
  // below.
  const bool alone = first && !first->next();
  if (alone && first->rule() == Rule::query_clause) {
    const auto clause = first->first_child();
    if (clause && clause->rule() == Rule::merge_clause && !clause->next()) {
      RUVO_ASSIGN_OR_RETURN(MergeStatement merge, build_merge_clause(*clause));
      return Statement(std::move(merge));
    }
  }
  // The statement's own query: its top-level UNWIND may keep its list as
  // a reference to the values.
  ParameterValues* values = building_parameter_values();
  if (values != nullptr) values->set_top_level(true);
  // The result is kept whole until the flag is cleared. Returning an error straight from this call
  // would leave the flag set on the parameter values.
  auto query = build_query(node);
  if (values != nullptr) values->set_top_level(false);
  if (!query.ok()) return make_unexpected(std::move(query).error());
  return Statement(std::move(*query));
}

// The function name and arguments come from the `call_clause` children, but the projection is
// looked up on the statement node itself. Arguments keep their written order, and the first one
// that fails ends the build.
BuildResult<Statement> build_call(const Pair& node) {
  stmt::StandaloneCall call;
  for (Pair clause : node.children()) {
    if (clause.rule() != Rule::call_clause) continue;
    for (Pair child : clause.children()) {
      if (child.rule() == Rule::function_name) {
        call.function_name = std::string(child.text());
      } else if (child.rule() == Rule::call_args) {
        for (Pair arg : child.children()) {
          if (arg.rule() != Rule::expression) continue;
          RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(arg));
          call.args.push_back(std::move(built));
        }
      }
    }
  }
  if (call.function_name.empty()) return build_error("CALL requires a function name");
  RUVO_ASSIGN_OR_RETURN(call.projection, build_return_child(node));
  return Statement(std::move(call));
}

// ANALYZE [TABLE] name, or ANALYZE * for every table. The keywords are
// compared without regard to letter case, the name kept as written.
Statement build_analyze(const Pair& node) {
  std::string_view text = trim_white_space(node.text());
  // Each cut is followed by a trim because the next comparison starts at the very first character.
  // `analyze table Person` becomes `table Person`, then `Person`. `analyze *` becomes `*`, which
  // leaves the table name at its initial value.
  if (cut_keyword(text, "ANALYZE")) text = trim_white_space(text);
  if (cut_keyword(text, "TABLE")) text = trim_white_space(text);
  stmt::Analyze analyze;
  if (text != "*") analyze.table_name = std::string(text);
  return Statement(std::move(analyze));
}

struct CommandWord {
  std::string_view word;
  bool whole;  // the text must be the word alone, not begin with it
};

// The first of `words` that the upper-cased text of `node` begins with (or
// is), by its index.
template <size_t N>
std::optional<size_t> command_of(const Pair& node, const CommandWord (&words)[N]) {
  // The text is upper-cased here, so the words in the array must be upper case too. The first
  // match wins, so a word that begins another would have to stand after it.
  const std::string upper = unicode_to_upper(node.text());
  for (size_t i = 0; i < N; ++i) {
    if (words[i].whole ? upper == words[i].word : starts_with(upper, words[i].word)) return i;
  }
  return std::nullopt;
}

// The index of the match is cast to TransactionCommand, so the entries must stay in the order of
// its enumerators. `begin transaction` matches BEGIN at index 0, while CHECKPOINT matches only
// when it is the entire text.
constexpr CommandWord kTransactionWords[] = {
    {"BEGIN", false}, {"COMMIT", false}, {"ROLLBACK", false}, {"CHECKPOINT", true}};
// Cast by index in the same way, to ExtensionAction. INSTALL does not match `UNINSTALL x`, since
// the comparison starts at the first character.
constexpr CommandWord kExtensionWords[] = {
    {"INSTALL", false}, {"LOAD", false}, {"UNINSTALL", false}};

BuildResult<Statement> build_transaction(const Pair& node) {
  const auto command = command_of(node, kTransactionWords);
  if (!command) return build_error("Unknown transaction command: " + std::string(node.text()));
  return Statement(stmt::Transaction{static_cast<TransactionCommand>(*command)});
}

BuildResult<Statement> build_extension(const Pair& node) {
  stmt::Extension extension;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) extension.extension_name = identifier_name(child);
  }
  const auto action = command_of(node, kExtensionWords);
  if (!action) return build_error("Unknown extension command: " + std::string(node.text()));
  if (extension.extension_name.empty()) return build_error("Extension name is required");
  extension.action = static_cast<ExtensionAction>(*action);
  return Statement(std::move(extension));
}

// The `key = literal` entries of an ATTACH or LOAD FROM option list, keys as
// written.
void collect_options(const Pair& list, OptionMap& options) {
  for (Pair option : list.children()) {
    std::string key;
    std::string value;
    for (Pair child : option.children()) {
      if (child.rule() == Rule::identifier) key = identifier_name(child);
      if (child.rule() == Rule::literal) value = option_value_of_literal(child);
    }
    // Unlike the export options, the key is not upper-cased, so `Mode` and `mode` are two entries.
    // A repeated key keeps its last value.
    options.insert_or_assign(std::move(key), std::move(value));
  }
}

// The node is a wrapper whose first child tells the form. ATTACH and LOAD FROM test for empty
// text, which catches a missing string as well as an empty one; DETACH and USE test for the
// identifier child itself.
BuildResult<Statement> build_multi_db(const Pair& node) {
  const auto first = node.first_child();
  if (!first) return build_error("Empty multi-DB statement");
  const Pair form = *first;
  switch (form.rule()) {
    case Rule::attach_database: {
      stmt::AttachDatabase attach;
      for (Pair child : form.children()) {
        if (child.rule() == Rule::string) attach.path = decode_string_literal(child.text());
        if (child.rule() == Rule::identifier) attach.alias = identifier_name(child);
        if (child.rule() == Rule::attach_options) collect_options(child, attach.options);
      }
      if (attach.path.empty() || attach.alias.empty()) {
        return build_error("ATTACH requires a path and an alias");
      }
      return Statement(std::move(attach));
    }
    case Rule::detach_database: {
      auto alias = first_identifier_text(form);
      if (!alias) return build_error("DETACH requires an alias");
      return Statement(stmt::DetachDatabase{std::move(*alias)});
    }
    case Rule::use_database: {
      auto alias = first_identifier_text(form);
      if (!alias) return build_error("USE requires a database alias");
      return Statement(stmt::UseDatabase{std::move(*alias)});
    }
    case Rule::load_from: {
      stmt::LoadFrom load;
      for (Pair child : form.children()) {
        if (child.rule() == Rule::string) load.path = decode_string_literal(child.text());
        if (child.rule() == Rule::load_options) collect_options(child, load.options);
      }
      if (load.path.empty()) return build_error("LOAD FROM requires a file path");
      return Statement(std::move(load));
    }
    default:
      return build_error("Unexpected multi-DB rule: " + std::string(form.name()));
  }
}

stmt::DatabaseFile database_file(const Pair& node) {
  stmt::DatabaseFile out;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::string) {
      out.file_path = decode_string_literal(trim_white_space(child.text()));
    }
    // Each child is offered here; those that are neither an option list nor an option, such as the
    // path string, add nothing.
    collect_export_options(child, out.options);
  }
  return out;
}

}  // namespace

BuildResult<MergeStatement> build_merge_clause(const Pair& merge_clause) {
  return build_merge(merge_clause);
}

BuildResult<std::vector<Pattern>> build_create_patterns(const Pair& create_dml_statement) {
  return build_patterns(create_dml_statement);
}

Statement build_export_database(const Pair& node) {
  return Statement(stmt::ExportDatabase{database_file(node)});
}

Statement build_import_database(const Pair& node) {
  return Statement(stmt::ImportDatabase{database_file(node)});
}

BuildResult<Statement> build_statement(const Pair& in) {
  Pair node = in;
  if (node.rule() == Rule::statement) {
    const auto first = node.first_child();
    if (!first) return build_error("Empty statement");
    node = *first;
  }
  switch (node.rule()) {
    case Rule::export_database:
      return build_export_database(node);
    case Rule::import_database:
      return build_import_database(node);
    case Rule::create_dml_statement: {
      // With a RETURN clause the whole CREATE is built as a query; without one, only its patterns
      // are kept.
      if (node.first_child_of(Rule::return_clause)) {
        RUVO_ASSIGN_OR_RETURN(Query query, build_create_query(node));
        return Statement(std::move(query));
      }
      RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> patterns, build_create_patterns(node));
      return Statement(stmt::CreateDml{std::move(patterns)});
    }
    case Rule::call_statement:
      return build_call(node);
    case Rule::union_statement:
      // The union node goes on as it is because the dispatch table lists its rule. The
      // `ddl_statement` and `graph_statement` wrappers below are not in that table, so their first
      // child goes on instead.
      return build_ddl_statement(node);
    case Rule::analyze_statement:
      return build_analyze(node);
    case Rule::transaction_statement:
      return build_transaction(node);
    case Rule::extension_statement:
      return build_extension(node);
    case Rule::multi_db_statement:
      return build_multi_db(node);
    case Rule::ddl_statement:
    case Rule::graph_statement: {
      const auto first = node.first_child();
      if (!first) return build_error("Empty DDL");
      return build_ddl_statement(*first);
    }
    case Rule::query_statement:
      return build_query_statement(node);
    default:
      return build_error("Unexpected rule: " + std::string(node.name()));
  }
}

}  // namespace ruvo::parser
