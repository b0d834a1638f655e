/*
 * Turns a `case_expr` pair into a Case node in one pass over its children, building the inner
 * expressions through the expression builders; the first one that fails ends the build and the
 * partly filled node is dropped.
 */
#include "parser/expression/case_builder.h"

#include "parser/expression/expression_builder.h"
#include "parser/expression/expression_lists.h"

namespace ruvo::parser {

BuildResult<Expression> build_case_expression(const Pair& case_expr) {
  expr::Case out;
  CaseExpr& c = out.case_expr;
  for (Pair part : case_expr.children()) {
    switch (part.rule()) {
      case Rule::case_subject:
        if (auto first = part.first_child()) {
          RUVO_ASSIGN_OR_RETURN(Expression subject, build_expression(*first));
          c.subject = make_box(std::move(subject));
        }
        break;
      case Rule::case_when: {
        RUVO_ASSIGN_OR_RETURN(auto pair, collect_expressions(part.children()));
        // The first expression is the WHEN value, the second the THEN result; any other count
        // fails before the indexing below.
        if (pair.size() != 2) return build_error("Cannot parse: " + std::string(part.name()));
        c.alternatives.push_back(CaseAlternative{std::move(pair[0]), std::move(pair[1])});
        break;
      }
      case Rule::case_else:
        for (Pair inner : part.children()) {
          if (inner.rule() != Rule::expression) continue;
          RUVO_ASSIGN_OR_RETURN(Expression value, build_expression(inner));
          c.else_expr = make_box(std::move(value));
          // Leaves the loop, not the switch: the first `expression` child is the value.
          break;
        }
        break;
      default:
        break;  // the CASE and END keywords
    }
  }
  return Expression(std::move(out));
}

}  // namespace ruvo::parser
