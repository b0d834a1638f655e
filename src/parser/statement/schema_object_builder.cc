// CREATE SEQUENCE, DROP SEQUENCE, CREATE MACRO, CREATE TYPE, COMMENT ON TABLE
// and the graph statements.

#include "catalog/case_mapping.h"
#include "parser/expression/expression_builder.h"
#include "parser/expression/literal_builder.h"
#include "parser/statement/ddl_steps.h"
#include "parser/statement/option_values.h"

namespace ruvo::parser::ddl {

namespace {

// The comparison is with the front of the node's text, so `no cycle` upper-cases to `NO CYCLE` and
// matches, while `CYCLE` and `MINVALUE 1` do not.
bool written_as_no(const Pair& node) { return unicode_to_upper(node.text()).starts_with("NO"); }

// MINVALUE n or NO MINVALUE (none), and likewise MAXVALUE.
BuildResult<std::optional<int64_t>> sequence_bound(const Pair& node) {
  // The empty optional is a success that means no bound, distinct from the error a clause without
  // a number gives below.
  if (written_as_no(node)) return std::optional<int64_t>();
  RUVO_ASSIGN_OR_RETURN(int64_t v, signed_integer_of_children(node));
  return std::optional<int64_t>(v);
}

// A macro parameter: its name, and its default value when one is written.
struct MacroParam {
  std::string name;
  std::optional<Expression> default_value;
};

// The first identifier is the name. A `literal` child is a wrapper, so its first child is what
// goes to the literal builder. A parameter without a literal leaves the default empty, and
// create_macro sorts the parameters by that.
BuildResult<MacroParam> macro_param(const Pair& node) {
  MacroParam param;
  bool named = false;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !named) {
      param.name = identifier_name(child);
      named = true;
    } else if (child.rule() == Rule::literal) {
      const auto value = child.first_child();
      if (!value) return build_error("Unknown literal: " + std::string(child.name()));
      RUVO_ASSIGN_OR_RETURN(param.default_value, build_literal(*value));
    }
  }
  return param;
}

}  // namespace

// Children are handled by their rule alone, so the order of the clauses has no effect, and a
// repeated clause overwrites what the earlier one set. A clause whose number cannot be read
// returns its error at once, before the check for the name.
BuildResult<Statement> create_sequence(const Pair& node) {
  stmt::CreateSequence seq;
  bool named = false;
  for (Pair child : node.children()) {
    switch (child.rule()) {
      case Rule::identifier:
        if (!named) seq.name = identifier_name(child);
        named = true;
        break;
      case Rule::or_replace:
        seq.or_replace = true;
        break;
      case Rule::if_not_exists:
        seq.if_not_exists = true;
        break;
      case Rule::sequence_start_with: {
        RUVO_ASSIGN_OR_RETURN(seq.start_with, signed_integer_of_children(child));
        break;
      }
      case Rule::sequence_increment_by: {
        RUVO_ASSIGN_OR_RETURN(seq.increment, signed_integer_of_children(child));
        break;
      }
      case Rule::sequence_minvalue: {
        RUVO_ASSIGN_OR_RETURN(seq.min_value, sequence_bound(child));
        break;
      }
      case Rule::sequence_maxvalue: {
        RUVO_ASSIGN_OR_RETURN(seq.max_value, sequence_bound(child));
        break;
      }
      case Rule::sequence_cycle:
        seq.cycle = !written_as_no(child);
        break;
      default:
        break;
    }
  }
  // This covers both a node without an identifier and one whose name text is empty.
  if (seq.name.empty()) return build_error("Missing sequence name");
  return Statement(std::move(seq));
}

BuildResult<Statement> drop_sequence(const Pair& node) {
  stmt::DropSequence drop;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) drop.name = identifier_name(child);
    if (child.rule() == Rule::if_exists) drop.if_exists = true;
  }
  if (drop.name.empty()) return build_error("Missing sequence name for DROP SEQUENCE");
  return Statement(std::move(drop));
}

// The macro's name is the first identifier directly below the node. Parameter names sit lower,
// inside `macro_params`, so they cannot be mistaken for it. A missing body is reported only after
// the walk, so an error in a parameter comes first.
BuildResult<Statement> create_macro(const Pair& node) {
  stmt::CreateMacro macro;
  bool named = false;
  std::optional<Expression> body;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !named) {
      macro.name = identifier_name(child);
      named = true;
    } else if (child.rule() == Rule::expression) {
      RUVO_ASSIGN_OR_RETURN(body, build_expression(child));
    } else if (child.rule() == Rule::macro_params) {
      for (Pair param_node : child.children()) {
        if (param_node.rule() != Rule::macro_param) continue;
        RUVO_ASSIGN_OR_RETURN(MacroParam param, macro_param(param_node));
        // The default decides the list, and written order is kept only within each list. For the
        // parameters a, b with default 1, and c, the positional names are a and c, and the
        // defaults hold b alone.
        if (param.default_value) {
          macro.default_args.emplace_back(std::move(param.name), std::move(*param.default_value));
        } else {
          macro.positional_args.push_back(std::move(param.name));
        }
      }
    }
  }
  if (!body) return build_error("CREATE MACRO requires an AS expression");
  macro.expression = std::move(*body);
  return Statement(std::move(macro));
}

// Takes the first name and the first type and ignores later ones. The checks refuse both an absent
// and an empty text, so the optionals dereferenced at the end are filled.
BuildResult<Statement> create_type(const Pair& node) {
  std::optional<std::string> name;
  std::optional<std::string> type_name;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !name) name = identifier_name(child);
    if (child.rule() == Rule::type_name && !type_name) type_name = type_text(child);
  }
  if (!name || name->empty()) return build_error("CREATE TYPE requires a name");
  if (!type_name || type_name->empty()) return build_error("CREATE TYPE requires a type");
  return Statement(stmt::CreateType{std::move(*name), std::move(*type_name)});
}

// Only the table name is required: without a string child the comment text keeps its initial
// value. The first identifier is the table, and the last string counts.
BuildResult<Statement> comment_on_table(const Pair& node) {
  stmt::CommentOn comment;
  bool named = false;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !named) {
      comment.table_name = identifier_name(child);
      named = true;
    } else if (child.rule() == Rule::string) {
      comment.comment = decode_string_literal(child.text());
    }
  }
  if (comment.table_name.empty()) return build_error("COMMENT ON requires a table name");
  return Statement(std::move(comment));
}

// Serves the three graph rules of the dispatch table, so the node's rule picks both the verb in
// the message and the payload type. DROP is the fallback in both places: a further rule routed
// here would be built as a DropGraph unless it got its own branch.
BuildResult<Statement> graph_statement(const Pair& node) {
  std::string name;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) name = identifier_name(child);
  }
  const Rule rule = node.rule();
  if (name.empty()) {
    const char* verb = rule == Rule::create_graph ? "CREATE"
                       : rule == Rule::use_graph  ? "USE"
                                                  : "DROP";
    return build_error(std::string(verb) + " GRAPH requires a name");
  }
  if (rule == Rule::create_graph) return Statement(stmt::CreateGraph{{std::move(name)}});
  if (rule == Rule::use_graph) return Statement(stmt::UseGraph{{std::move(name)}});
  return Statement(stmt::DropGraph{{std::move(name)}});
}

}  // namespace ruvo::parser::ddl
