// COPY TO, COPY FROM and UNION.

#include "catalog/case_mapping.h"
#include "parser/expression/literal_builder.h"
#include "parser/parse_entry.h"
#include "parser/query_builder.h"
#include "parser/statement/ddl_steps.h"
#include "parser/statement/option_values.h"

namespace ruvo::parser::ddl {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The COPY FROM options by the rule of their first child.
struct CopyOptionKey {
  Rule rule;
  std::string_view key;
};
constexpr CopyOptionKey kCopyOptionKeys[] = {
    {Rule::header_option, "header"},
    {Rule::delim_option, "delim"},
    {Rule::escape_option, "escape"},
    {Rule::quote_option, "quote"},
};

void take_copy_option(const Pair& option, OptionMap& options) {
  const auto first = option.first_child();
  if (!first) return;
  for (const CopyOptionKey& entry : kCopyOptionKeys) {
    if (entry.rule != first->rule()) continue;
    for (Pair value : first->children()) {
      if (value.rule() == Rule::string) {
        options.insert_or_assign(std::string(entry.key), decode_string_literal(value.text()));
      } else if (value.rule() == Rule::integer || value.rule() == Rule::boolean_literal) {
        options.insert_or_assign(std::string(entry.key), std::string(value.text()));
      }
    }
  }
}

// The format a file is written in when no FORMAT option names one: Parquet
// for a file name ending in ".parquet" (any case), as COPY FROM reads it,
// else CSV.
CopyFormat format_of_path(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return CopyFormat::Csv;
  return ascii_iequals(name.substr(dot + 1), "parquet") ? CopyFormat::Parquet : CopyFormat::Csv;
}

// Takes one option into `copy`; true when it was a FORMAT option.
bool take_copy_to_option(const Pair& option, stmt::CopyTo& copy) {
  const auto first = option.first_child();
  if (!first) return false;
  if (first->rule() == Rule::format_option) {
    // The format word ends the option; a comment before it holds no choice.
    const std::string format = unicode_to_upper(keyword_text(*first));
    if (format.ends_with("CSV")) {
      copy.format = CopyFormat::Csv;
    } else if (format.ends_with("PARQUET")) {
      copy.format = CopyFormat::Parquet;
    }
    return true;
  }
  if (first->rule() == Rule::header_option) {
    for (Pair value : first->children()) {
      if (value.rule() == Rule::integer || value.rule() == Rule::boolean_literal) {
        copy.header = ascii_iequals(value.text(), "true") || value.text() == "1";
      }
    }
  }
  return false;
}

}  // namespace

BuildResult<Statement> copy_to(const Pair& node) {
  stmt::CopyTo copy;
  bool has_query = false;
  bool has_format = false;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::query_statement) {
      RUVO_ASSIGN_OR_RETURN(copy.query, build_query(child));
      has_query = true;
    } else if (child.rule() == Rule::string) {
      copy.file_path = decode_string_literal(child.text());
    } else if (child.rule() == Rule::copy_to_options) {
      for (Pair option : child.children()) {
        if (option.rule() == Rule::copy_to_option && take_copy_to_option(option, copy)) {
          has_format = true;
        }
      }
    }
  }
  if (!has_query) return build_error("COPY TO requires a query in parentheses");
  if (!has_format) copy.format = format_of_path(copy.file_path);
  return Statement(std::move(copy));
}

Statement copy_from(const Pair& node) {
  stmt::CopyFrom copy;
  bool named = false;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !named) {
      copy.table_name = identifier_name(child);
      named = true;
    } else if (child.rule() == Rule::string && copy.file_path.empty()) {
      copy.file_path = decode_string_literal(child.text());
    } else if (child.rule() == Rule::copy_options) {
      for (Pair option : child.children()) {
        if (option.rule() == Rule::copy_option) take_copy_option(option, copy.options);
      }
    }
  }
  return Statement(std::move(copy));
}

BuildResult<Statement> union_statement(const Pair& node) {
  const auto left = node.first_child();
  if (!left) return build_error("Missing left query");
  stmt::Union out;
  RUVO_ASSIGN_OR_RETURN(out.left, build_query(*left));
  const auto keyword = left->next();
  if (!keyword) return build_error("Missing UNION");
  // ALL, when written, ends the keyword; without it the keyword's text ends
  // with the blanks or comments before the right query, which may hold the
  // letters ALL themselves.
  out.all = unicode_to_upper(keyword_text(*keyword)).ends_with("ALL");
  const auto right = keyword->next();
  if (!right) return build_error("Missing right query");
  RUVO_ASSIGN_OR_RETURN(out.right, build_query(*right));
  return Statement(std::move(out));
}

}  // namespace ruvo::parser::ddl
