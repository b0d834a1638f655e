/*
 * Turns parse-tree pairs into the owned clause records of a Query. Clauses are dispatched in
 * append_clause, which picks a builder by the pair's rule and appends the result to a list in the
 * order the pairs arrive. A FOREACH body goes back through the same dispatcher, filling a list of
 * its own. The first builder that fails ends the build, and its error is returned in place of a
 * partial query. build_query also reports its nesting to the current ParameterValues, which the
 * UNWIND builder consults.
 */
#include "parser/query_builder.h"

#include "parser/clause/merge_set_builder.h"
#include "parser/clause/pattern_builder.h"
#include "parser/clause/projection_builder.h"
#include "parser/expression/expression_builder.h"
#include "parser/parameter_values.h"
#include "parser/parse_entry.h"

namespace ruvo::parser {

namespace {

using Clauses = std::vector<Clause>;

// The condition of a `where_clause`, or the text of a pair that has none.
BuildResult<Expression> build_inner_expression(const Pair& pair) {
  const auto inner = pair.first_child_of(Rule::expression);
  if (!inner) return build_error("Cannot parse: " + std::string(pair.name()));
  return build_expression(*inner);
}

BuildResult<ReturnClause> build_projection(const Pair& pair, bool distinct) {
  ReturnClause out;
  out.distinct = distinct;
  // The parts are built one after another and the first error wins, so a bad ORDER BY is reported
  // ahead of a bad SKIP, LIMIT or item.
  RUVO_ASSIGN_OR_RETURN(out.order_by, build_order_by(pair));
  RUVO_ASSIGN_OR_RETURN(SkipLimit bounds, build_skip_limit(pair));
  out.limit = bounds.limit;
  out.skip = bounds.skip;
  out.limit_param = std::move(bounds.limit_param);
  out.skip_param = std::move(bounds.skip_param);
  RUVO_ASSIGN_OR_RETURN(out.expressions, build_projection_items(pair));
  return out;
}

// The search text of USING FTS INDEX name('text'): the string as written,
// trimmed, with its single quotes dropped from both ends; escapes stay and
// double quotes are kept.
std::string fts_query_text(std::string_view text) {
  // Trimming comes first because a blank outside the quotes would stop both loops at once. The
  // loops drop whole runs of quotes: ''a'b'' becomes a'b, and a text of quotes alone becomes
  // empty.
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  return std::string(text);
}

BuildResult<MatchClause> build_match(const Pair& pair) {
  MatchClause match;
  if (auto fts = pair.first_child_of(Rule::using_fts_clause)) {
    FtsQuery q;
    for (Pair child : fts->children()) {
      if (child.rule() == Rule::identifier) q.index_name = identifier_name(child);
      if (child.rule() == Rule::string) q.query_string = fts_query_text(child.text());
    }
    // Set only when the clause is present, so a plain MATCH keeps an empty optional.
    match.fts_query = std::move(q);
  }
  RUVO_ASSIGN_OR_RETURN(match.patterns, build_patterns(pair));
  return match;
}

BuildResult<DeleteClause> build_delete(const Pair& pair) {
  DeleteClause del;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::detach_kw) {
      del.detach = true;
    } else if (child.rule() == Rule::expression) {
      RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(child));
      del.expressions.push_back(std::move(built));
    }
  }
  return del;
}

// The name of a list written as a bare reference ("$rows"), else none.
std::optional<std::string_view> bare_reference(std::string_view text) {
  // Only trailing blanks are dropped; a leading one fails the '$' test below. So "$rows " gives
  // "rows", while "$rows[0]" and "$1" give none. The result is a view into the caller's text.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // Refusing a lone "$" leaves at least one character for the front() call after the prefix is
  // removed.
  if (text.size() < 2 || text.front() != '$') return std::nullopt;
  text.remove_prefix(1);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(text.front())) return std::nullopt;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return std::nullopt;
  }
  return text;
}

// The list of a top-level UNWIND written as a bare reference may stay a
// reference (parameter_values.h); anything else is built as written.
BuildResult<Expression> build_unwound_list(const Pair& pair) {
  // There may be no current values, hence the null test. In that case, inside a nested query, or
  // when unwound_list_for returns nothing, the list is built as an ordinary expression.
  ParameterValues* values = building_parameter_values();
  if (values != nullptr && values->top_level_query()) {
    if (const auto name = bare_reference(pair.text())) {
      if (std::optional<Expression> kept = values->unwound_list_for(*name)) {
        return std::move(*kept);
      }
    }
  }
  return build_expression(pair);
}

BuildResult<UnwindClause> build_unwind(const Pair& pair) {
  UnwindClause unwind;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::expression) {
      RUVO_ASSIGN_OR_RETURN(unwind.expression, build_unwound_list(child));
    } else if (child.rule() == Rule::variable) {
      unwind.variable = std::string(child.text());
    }
  }
  return unwind;
}

// Declared ahead because build_foreach and append_clause call each other.
Result<void, std::string> append_clause(const Pair& pair, Clauses& out);

BuildResult<ForeachClause> build_foreach(const Pair& pair) {
  ForeachClause foreach;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::variable) {
      foreach
        .variable = std::string(child.text());
    } else if (child.rule() == Rule::expression) {
      RUVO_ASSIGN_OR_RETURN(foreach.expression, build_expression(child));
    } else if (child.rule() == Rule::foreach_body) {
      for (Pair body : child.children()) {
        const Rule r = body.rule();
        if (r == Rule::create_clause_inline || r == Rule::set_clause || r == Rule::delete_clause) {
          // Appends to the FOREACH's own list, not the enclosing query's, so the body stays
          // nested; an error in one body clause fails the whole FOREACH.
          RUVO_TRY(append_clause(body, foreach.clauses));
        }
      }
    }
  }
  return foreach;
}

// K has to be given by the caller: RETURN and WITH share one record type, so the type alone could
// not pick the variant's slot. A failed build leaves the list untouched.
template <ClauseKind K, typename Built>
Result<void, std::string> push(Clauses& out, Built built) {
  if (!built.ok()) return make_unexpected(std::move(built).error());
  out.push_back(Clause::make<K>(std::move(built).value()));
  return {};
}

// Appends the clause (or clauses) that one clause pair stands for; a pair of
// another rule adds nothing.
Result<void, std::string> append_clause(const Pair& pair, Clauses& out) {
  switch (pair.rule()) {
    case Rule::return_clause:
      return push<ClauseKind::Return>(
          out, build_projection(pair, pair.first_child_of(Rule::distinct_flag).has_value()));
    case Rule::with_clause:
      return push<ClauseKind::With>(out, build_projection(pair, false));
    case Rule::match_clause:
      return push<ClauseKind::Match>(out, build_match(pair));
    case Rule::optional_match_clause: {
      RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> patterns, build_patterns(pair));
      // Pushed before the WHERE is built, since a condition belongs to the clause just ahead of
      // it: OPTIONAL MATCH (n) WHERE n.x > 1 yields two entries, OptionalMatch then Where.
      out.push_back(
          Clause::make<ClauseKind::OptionalMatch>(OptionalMatchClause{std::move(patterns)}));
      // Its WHERE follows it in the clause list, as a MATCH's does.
      if (auto where = pair.first_child_of(Rule::where_clause)) return append_clause(*where, out);
      return {};
    }
    case Rule::where_clause: {
      RUVO_ASSIGN_OR_RETURN(Expression condition, build_inner_expression(pair));
      out.push_back(Clause::make<ClauseKind::Where>(WhereClause{std::move(condition)}));
      return {};
    }
    case Rule::unwind_clause:
      return push<ClauseKind::Unwind>(out, build_unwind(pair));
    case Rule::foreach_clause:
      return push<ClauseKind::Foreach>(out, build_foreach(pair));
    case Rule::create_clause_inline: {
      RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> patterns, build_patterns(pair));
      out.push_back(Clause::make<ClauseKind::Create>(CreateClause{std::move(patterns)}));
      return {};
    }
    case Rule::delete_clause:
      return push<ClauseKind::Delete>(out, build_delete(pair));
    case Rule::set_clause: {
      RUVO_ASSIGN_OR_RETURN(std::vector<SetItem> items, build_set_items(pair));
      out.push_back(Clause::make<ClauseKind::Set>(SetClause{std::move(items)}));
      return {};
    }
    case Rule::merge_clause:
      return push<ClauseKind::Merge>(out, build_merge(pair));
    default:
      return {};
  }
}

}  // namespace

BuildResult<Query> build_query(const Pair& query_statement) {
  // Counts how deep the query being built is nested, for the values.
  struct Depth {
    // Fetched once, so that entering and leaving reach the same object. The destructor also runs
    // on the early returns below, which keeps the count balanced when a clause fails.
    ParameterValues* values = building_parameter_values();
    Depth() {
      if (values != nullptr) values->enter_query();
    }
    ~Depth() {
      if (values != nullptr) values->leave_query();
    }
    // A copy would leave the query a second time without having entered it.
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth;
  Query query;
  for (Pair child : query_statement.children()) {
    // A RETURN can be a direct child, while other clauses come wrapped in a query_clause; one loop
    // over both keeps the written order.
    if (child.rule() == Rule::return_clause) {
      RUVO_TRY(append_clause(child, query.clauses));
    } else if (child.rule() == Rule::query_clause) {
      for (Pair clause : child.children()) RUVO_TRY(append_clause(clause, query.clauses));
    }
  }
  return query;
}

BuildResult<Query> build_create_query(const Pair& create_dml_statement) {
  Query query;
  // The patterns hang directly on the statement pair, so the CREATE record is made here instead of
  // through append_clause.
  RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> patterns, build_patterns(create_dml_statement));
  query.clauses.push_back(Clause::make<ClauseKind::Create>(CreateClause{std::move(patterns)}));
  if (auto projection = create_dml_statement.first_child_of(Rule::return_clause)) {
    RUVO_TRY(append_clause(*projection, query.clauses));
  }
  return query;
}

BuildResult<std::optional<ReturnClause>> build_return_child(const Pair& node) {
  const auto projection = node.first_child_of(Rule::return_clause);
  // A missing RETURN is a success holding an empty optional, distinct from a RETURN that failed to
  // build.
  if (!projection) return std::optional<ReturnClause>();
  Clauses clauses;
  RUVO_TRY(append_clause(*projection, clauses));
  // On success a return_clause pair appends exactly one Return record, so front() exists and has
  // that kind; it is moved out because the list is local.
  return std::optional<ReturnClause>(std::move(clauses.front().as<ClauseKind::Return>()));
}

}  // namespace ruvo::parser
