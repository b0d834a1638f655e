/*
 * Binds a parsed query clause by clause, in source order, into one flat list of bound records,
 * while a running scope holds the variables visible so far. The size check runs first, so an
 * oversized query is refused before anything is bound. The handlers share the list and the scope,
 * and the first error ends the binding and discards both. FOREACH takes one of two routes: after
 * clauses that yield rows it is rewritten into an unwind followed by its body, otherwise it
 * becomes a single record that holds its body as bound statements.
 */
#include "binder/query_binding.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "binder/binder_messages.h"
#include "binder/bound_statement.h"
#include "binder/expression_binding.h"
#include "binder/pattern_binding.h"
#include "binder/projection_binding.h"
#include "binder/update_binding.h"
#include "parser/expression.h"

namespace ruvo::binder {
namespace {

namespace expr = parser::expr;
using parser::ClauseKind;
using parser::Expression;

// The conditions of the property maps of a MATCH's named parts, element by
// element, node before edge, folded from the left with AND.
std::optional<Expression> property_condition(const std::vector<BoundPattern>& patterns) {
  // Stays empty when no named element has a property, which tells match() to add no condition at
  // all.
  std::optional<Expression> folded;
  auto add = [&](const std::string& variable, const parser::PropertyList& properties) {
    for (const auto& [key, value] : properties) {
      Expression access =
          expr::PropertyAccess{parser::make_box(Expression(expr::Variable{variable})), key};
      Expression condition =
          Expression::binary(parser::BinaryOperator::Equal, std::move(access), value);
      // The first condition stands alone and later ones wrap it from the left: (n {a: 1, b: 2, c:
      // 3}) becomes ((n.a = 1 AND n.b = 2) AND n.c = 3).
      folded = folded ? Expression::binary(parser::BinaryOperator::And, std::move(*folded),
                                           std::move(condition))
                      : std::move(condition);
    }
  };
  // An element without a variable adds nothing, because a property access needs a name to refer
  // to. The patterns are only read, so their property lists remain in the bound records.
  for (const BoundPattern& p : patterns) {
    if (p.node_variable) add(*p.node_variable, p.node_properties);
    if (p.edge && p.edge->variable) add(*p.edge->variable, p.edge->properties);
  }
  return folded;
}

// Each clause, and each separate part of a MATCH pattern, adds a level to
// the plan, which planning, optimizing and running walk recursively; a query
// with more levels than this is refused instead of exhausting the stack.
constexpr size_t kMaxQueryLevels = 256;

// The parts of a pattern list that no relationship links to the one before.
size_t pattern_parts(const std::vector<parser::Pattern>& patterns) {
  // A pattern entry is a node plus an optional edge to the next entry, so a new part begins
  // wherever the previous entry has no edge. For (a)-[]->(b), (c) the entries are a with an edge,
  // b and c: a and c each start a part, giving 2. An empty list gives 0.
  size_t parts = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i == 0 || !patterns[i - 1].edge) ++parts;
  }
  return parts;
}

// Counts one level per clause, plus one per pattern part for MATCH and OPTIONAL MATCH. A MATCH of
// two unlinked parts followed by RETURN is 2 clauses + 2 parts = 4 levels.
BindResult<void> check_query_levels(const parser::Query& query) {
  const std::string limit = std::to_string(kMaxQueryLevels);
  // Exactly 256 clauses pass this test. It comes before the walk so that the message can name
  // clauses alone as the cause.
  if (query.clauses.size() > kMaxQueryLevels) {
    return bind_error("statement too deeply nested: more than " + limit + " clauses");
  }
  size_t levels = query.clauses.size();
  for (const parser::Clause& clause : query.clauses) {
    if (clause.kind() == ClauseKind::Match) {
      levels += pattern_parts(clause.as<ClauseKind::Match>().patterns);
    } else if (clause.kind() == ClauseKind::OptionalMatch) {
      levels += pattern_parts(clause.as<ClauseKind::OptionalMatch>().patterns);
    }
  }
  // A query can pass the first test and fail here: 200 MATCH clauses of one part each make 400
  // levels.
  if (levels > kMaxQueryLevels) {
    return bind_error("statement too deeply nested: more than " + limit +
                      " clauses and pattern parts");
  }
  return {};
}

// Serves one query only: bind() moves the clause list and the scope out at the end, so an instance
// must not be used again. The context is held by reference and has to outlive the binder.
class QueryBinder {
 public:
  QueryBinder(const BinderContext& ctx, Scope outer) : ctx_(ctx), scope_(std::move(outer)) {}

  BindResult<BoundQuery> bind(parser::Query query) {
    RUVO_TRY(check_query_levels(query));
    for (size_t i = 0; i < query.clauses.size(); ++i) {
      parser::Clause& clause = query.clauses[i];
      // The choice depends on what has been bound so far, so it is made anew for each FOREACH. The
      // position is passed along because the rewritten form is accepted only as the last clause.
      if (clause.kind() == ClauseKind::Foreach && binds_rows()) {
        RUVO_TRY(
            foreach_over_rows(clause.as<ClauseKind::Foreach>(), i + 1 == query.clauses.size()));
      } else {
        RUVO_TRY(bind_clause(clause));
      }
    }
    // The final scope leaves with the clauses, so the caller also learns which variables are
    // visible at the end.
    return BoundQuery{std::move(clauses_), std::move(scope_)};
  }

 private:
  BindResult<void> bind_clause(parser::Clause& clause) {
    switch (clause.kind()) {
      case ClauseKind::Match:
        return match(clause.as<ClauseKind::Match>());
      case ClauseKind::OptionalMatch:
        return pattern_clause<BoundClauseKind::OptionalMatch>(
            clause.as<ClauseKind::OptionalMatch>().patterns, false);
      case ClauseKind::Create:
        return pattern_clause<BoundClauseKind::Create>(clause.as<ClauseKind::Create>().patterns,
                                                       true);
      case ClauseKind::Where:
        return where(clause.as<ClauseKind::Where>().expression);
      // The scope is left as it was, unlike WITH below: the output names of a RETURN do not become
      // variables here.
      case ClauseKind::Return: {
        RUVO_ASSIGN_OR_RETURN(
            auto p, bind_projection(ctx_, std::move(clause.as<ClauseKind::Return>()), scope_));
        add<BoundClauseKind::Return>(std::move(p));
        return {};
      }
      case ClauseKind::With: {
        RUVO_ASSIGN_OR_RETURN(
            auto p, bind_projection(ctx_, std::move(clause.as<ClauseKind::With>()), scope_));
        // The new scope is computed from the old one and the projected items, so this must come
        // before the next line moves the projection away. Names that the projection drops are no
        // longer found by later clauses.
        scope_ = project_scope(p.items, scope_);
        add<BoundClauseKind::With>(std::move(p));
        return {};
      }
      case ClauseKind::Unwind:
        return unwind(clause.as<ClauseKind::Unwind>());
      case ClauseKind::Foreach:
        return foreach (clause.as<ClauseKind::Foreach>());
      case ClauseKind::Delete: {
        RUVO_ASSIGN_OR_RETURN(auto d, bind_delete(clause.as<ClauseKind::Delete>(), scope_));
        add<BoundClauseKind::Delete>(std::move(d));
        return {};
      }
      case ClauseKind::Set: {
        RUVO_ASSIGN_OR_RETURN(auto s, bind_set(ctx_, clause.as<ClauseKind::Set>().items, scope_));
        add<BoundClauseKind::Set>(std::move(s));
        return {};
      }
      case ClauseKind::Merge: {
        RUVO_ASSIGN_OR_RETURN(auto m, bind_merge(ctx_, clause.as<ClauseKind::Merge>(), scope_));
        // The introduced variables move into the scope and the merge itself into the record. They
        // are separate members, so one move leaves the other intact.
        for (BoundVariable& v : m.introduced) scope_.push_back(std::move(v));
        add<BoundClauseKind::Merge>(std::move(m.merge));
        return {};
      }
    }
    // Each case above returns, so only a kind without a case gets here, and it would add nothing
    // to the query.
    return {};
  }

  // K ties the record to its kind at compile time, so a payload of the wrong type does not build.
  template <BoundClauseKind K>
  void add(BoundClause::PayloadOf<K> record) {
    clauses_.push_back(BoundClause::make<K>(std::move(record)));
  }

  // Shared by OPTIONAL MATCH and CREATE, which differ in the record kind and in create_mode. Only
  // create mode checks the property values against the catalog context, and it does so before the
  // scope changes.
  template <BoundClauseKind K>
  BindResult<void> pattern_clause(const std::vector<parser::Pattern>& patterns, bool create_mode) {
    RUVO_ASSIGN_OR_RETURN(auto bound, bind_pattern_list(ctx_, patterns, scope_, create_mode));
    if (create_mode) RUVO_TRY(check_created_properties(ctx_, bound.patterns));
    // Copied rather than moved, since the record built on the next line takes the same list of
    // variables.
    scope_.insert(scope_.end(), bound.defined.begin(), bound.defined.end());
    add<K>(BoundPatternClause{std::move(bound.patterns), std::move(bound.defined), std::nullopt});
    return {};
  }

  // Binds the patterns, resolves an optional full-text query to the table and column of its index,
  // and turns inline property maps into a separate condition. MATCH (n {a: 1}) therefore yields
  // two records, a Match followed by a Where on n.a = 1.
  BindResult<void> match(const parser::MatchClause& clause) {
    RUVO_ASSIGN_OR_RETURN(auto bound, bind_pattern_list(ctx_, clause.patterns, scope_, false));
    std::optional<BoundFtsQuery> fts;
    if (clause.fts_query) {
      fts = BoundFtsQuery{clause.fts_query->index_name, clause.fts_query->query_string, {}, {}};
      // The guard lasts only to the end of this block, so the catalog is released before the
      // property condition is bound below.
      RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx_, LockWording::Error));
      const auto it = guard->fts_indexes.find(fts->index_name);
      // Searching an index that is not there would restrict nothing.
      if (it == guard->fts_indexes.end()) {
        return bind_error("FTS index '" + fts->index_name + "' not found");
      }
      fts->table_name = it->second.table_name;
      fts->column_name = it->second.column_name;
    }
    // The pattern's variables must be in scope before the condition is bound, because the
    // condition refers to them by name.
    scope_.insert(scope_.end(), bound.defined.begin(), bound.defined.end());
    // Must be built before the patterns are moved into the record on the next statement.
    std::optional<Expression> condition = property_condition(bound.patterns);
    add<BoundClauseKind::Match>(
        BoundPatternClause{std::move(bound.patterns), std::move(bound.defined), std::move(fts)});
    if (condition) {
      RUVO_ASSIGN_OR_RETURN(BoundExpression where,
                            bind_expression(ctx_, std::move(*condition), scope_));
      add<BoundClauseKind::Where>(std::move(where));
    }
    return {};
  }

  // A type of Any passes because it is not known until the query runs. A condition known to be of
  // some other type than Bool, such as a plain number, is refused here.
  BindResult<void> where(Expression& condition) {
    RUVO_ASSIGN_OR_RETURN(BoundExpression bound,
                          bind_expression(ctx_, std::move(condition), scope_));
    if (bound.resolved_type != LogicalType::Bool && bound.resolved_type != LogicalType::Any) {
      return bind_error("WHERE clause must be boolean, got " +
                        std::string(logical_type_name(bound.resolved_type)));
    }
    add<BoundClauseKind::Where>(std::move(bound));
    return {};
  }

  // The list is checked before its variable enters the scope, so in UNWIND x AS x the first x must
  // be bound by an earlier clause. The record keeps the parsed expression, not a bound one.
  BindResult<void> unwind(parser::UnwindClause& clause) {
    RUVO_ASSIGN_OR_RETURN(const LogicalType type, unwound_type(clause.expression));
    if (type != LogicalType::List && type != LogicalType::Array && type != LogicalType::Any) {
      return message({"UNWIND requires a list, got a value of type ", logical_type_name(type)});
    }
    if (clause.variable.empty()) return bind_error("UNWIND requires a variable name");
    RUVO_TRY(check_names_in_scope(clause.expression));
    scope_.push_back(value_variable(clause.variable));
    add<BoundClauseKind::Unwind>(
        BoundUnwind{std::move(clause.variable), std::move(clause.expression)});
    return {};
  }

  // The list of an UNWIND or FOREACH is evaluated only when its rows are
  // made, where a name no clause bound would read as Null; it is refused
  // here instead, as in any other expression.
  BindResult<void> check_names_in_scope(const Expression& expression) const {
    // Nothing counts as bound at the start, so the walk gathers each name the expression takes
    // from outside. The set is sorted: with b and a both missing, the error names a.
    std::set<std::string> bound;
    std::set<std::string> names;
    parser::collect_free_variables(expression, bound, names);
    for (const std::string& name : names) {
      if (find_variable(scope_, name) == nullptr) {
        return bind_error("Variable '" + name + "' not in scope");
      }
    }
    return {};
  }

  // The type UNWIND sees in the expression: it takes a list literal, a
  // variable or a parameter (Any: their values are checked when the rows
  // are unwound), or any other expression whose type is a list or not known
  // before it runs (a function result, a property).
  BindResult<LogicalType> unwound_type(const Expression& expression) {
    const auto kind = expression.kind();
    if (kind == parser::ExpressionKind::Variable || kind == parser::ExpressionKind::Parameter ||
        kind == parser::ExpressionKind::List) {
      return LogicalType::Any;
    }
    // Binds a copy, because the caller still needs the original for its record. Only the resulting
    // type is used, though an error in the expression also surfaces here.
    RUVO_ASSIGN_OR_RETURN(BoundExpression bound,
                          bind_expression(ctx_, Expression(expression), scope_));
    return bound.resolved_type;
  }

  // Narrower than UNWIND: a parameter or a function result is refused, whatever its type. Both
  // FOREACH routes call this before they move the expression or the variable away.
  static BindResult<void> check_foreach(const parser::ForeachClause& clause) {
    const auto kind = clause.expression.kind();
    if (kind != parser::ExpressionKind::Variable && kind != parser::ExpressionKind::List) {
      return given_error("FOREACH requires a list or a variable holding one, got ",
                         clause.expression);
    }
    if (clause.variable.empty()) return bind_error("FOREACH requires a variable name");
    return {};
  }

  // Whether a clause bound so far yields rows a FOREACH body must see: any
  // clause but a FOREACH, whose lone form runs its body once per element.
  bool binds_rows() const {
    // False while nothing is bound, so a leading FOREACH, or several in a row, all take the lone
    // form.
    return std::ranges::any_of(
        clauses_, [](const BoundClause& c) { return c.kind() != BoundClauseKind::Foreach; });
  }

  // A FOREACH after clauses that bind rows runs its body once per row and
  // element with the row's variables in scope: as the last clause it is
  // exactly an UNWIND of its list followed by its body's clauses, and the
  // query answers no rows.
  BindResult<void> foreach_over_rows(parser::ForeachClause& clause, bool last) {
    // Catches a mix such as FOREACH, MATCH, FOREACH: the last one does see rows, but a lone
    // FOREACH already stands earlier in the list.
    const bool after_foreach = std::ranges::any_of(
        clauses_, [](const BoundClause& c) { return c.kind() == BoundClauseKind::Foreach; });
    if (!last || after_foreach) {
      return bind_error("FOREACH after other clauses must be the last clause of its query");
    }
    RUVO_TRY(check_foreach(clause));
    // The whole body is checked up front because bind_clause, used below, would also accept kinds
    // such as RETURN or MATCH.
    for (const parser::Clause& nested : clause.clauses) {
      const auto kind = nested.kind();
      if (kind != ClauseKind::Create && kind != ClauseKind::Delete && kind != ClauseKind::Set) {
        return given_error("FOREACH can hold only CREATE, DELETE and SET clauses, got ", nested);
      }
    }
    // Takes only the list and the variable. The nested clauses stay in place for the loop that
    // follows.
    parser::UnwindClause loop{std::move(clause.expression), std::move(clause.variable)};
    RUVO_TRY(unwind(loop));
    // The body is bound in the query's own scope, so a variable made by a CREATE here is visible
    // to a later SET in the same body. In the lone form it is not.
    for (parser::Clause& nested : clause.clauses) RUVO_TRY(bind_clause(nested));
    return {};
  }

  BindResult<void> foreach (parser::ForeachClause& clause) {
    RUVO_TRY(check_foreach(clause));
    RUVO_TRY(check_names_in_scope(clause.expression));
    // A copy, so the loop variable is visible to the body while it is being bound and the query's
    // scope stays unchanged until all of it has succeeded.
    Scope body_scope = scope_;
    body_scope.push_back(value_variable(clause.variable));
    std::vector<BoundStatement> body;
    // Each nested clause gets the same scope, as foreach_statement cannot change it.
    for (parser::Clause& nested : clause.clauses) {
      RUVO_ASSIGN_OR_RETURN(BoundStatement s, foreach_statement(nested, body_scope));
      body.push_back(std::move(s));
    }
    // Has to precede the record below, which moves the variable's name away.
    scope_.push_back(value_variable(clause.variable));
    add<BoundClauseKind::Foreach>(
        BoundForeach{std::move(clause.variable), std::move(clause.expression), std::move(body)});
    return {};
  }

  // Binds one body clause as a statement of its own. CREATE is bound without the scope, while
  // DELETE and SET receive it and so can name the loop variable.
  BindResult<BoundStatement> foreach_statement(const parser::Clause& nested, const Scope& scope) {
    switch (nested.kind()) {
      case ClauseKind::Create: {
        RUVO_ASSIGN_OR_RETURN(auto items,
                              bind_create_dml(ctx_, nested.as<ClauseKind::Create>().patterns));
        return BoundStatement(bound::CreateDml{std::move(items)});
      }
      case ClauseKind::Delete: {
        RUVO_ASSIGN_OR_RETURN(auto d, bind_delete(nested.as<ClauseKind::Delete>(), scope));
        return wrapped<BoundClauseKind::Delete>(std::move(d), scope);
      }
      case ClauseKind::Set: {
        RUVO_ASSIGN_OR_RETURN(auto s, bind_set(ctx_, nested.as<ClauseKind::Set>().items, scope));
        return wrapped<BoundClauseKind::Set>(std::move(s), scope);
      }
      // For the lone form this is where the kinds allowed in a body are enforced, one clause at a
      // time.
      default:
        return given_error("FOREACH can hold only CREATE, DELETE and SET clauses, got ", nested);
    }
  }

  // A one-clause query over the FOREACH body's scope.
  template <BoundClauseKind K>
  static BoundStatement wrapped(BoundClause::PayloadOf<K> record, const Scope& scope) {
    // The scope is copied into the new query, since the remaining body clauses still use the
    // caller's.
    std::vector<BoundClause> clauses;
    clauses.push_back(BoundClause::make<K>(std::move(record)));
    return BoundStatement(BoundQuery{std::move(clauses), scope});
  }

  const BinderContext& ctx_;
  std::vector<BoundClause> clauses_;
  // What the next clause may name. It starts as the enclosing scope and is handed out with the
  // result.
  Scope scope_;
};

}  // namespace

// Each call makes a fresh binder, so nested and sibling queries share nothing but the context.
BindResult<BoundQuery> bind_query(const BinderContext& ctx, parser::Query query, Scope outer) {
  return QueryBinder(ctx, std::move(outer)).bind(std::move(query));
}

}  // namespace ruvo::binder
