/*
 * Applies one parsed suffix to a left operand that is already built. IS checks take no right
 * operand and BETWEEN takes two, so both are handled first; the other rules are looked up in a
 * table and take one. Right operands are the suffix's `additive_expr` children, picked by
 * position.
 */
#include "parser/expression/comparison_suffix_builder.h"

#include <optional>
#include <string_view>

#include "parser/expression/expression_builder.h"

namespace ruvo::parser {

namespace {

struct SuffixShape {
  Rule rule;
  BinaryOperator op;
  bool negated;  // Not around the operator
};

// NOT IN has an operator of its own; the other negated forms wrap the positive one, so NOT
// CONTAINS becomes Not(Contains(left, right)).
constexpr SuffixShape kSuffixes[] = {
    {Rule::in_op, BinaryOperator::In, false},
    {Rule::not_in_op, BinaryOperator::NotIn, false},
    {Rule::starts_with_op, BinaryOperator::StartsWith, false},
    {Rule::not_starts_with_op, BinaryOperator::StartsWith, true},
    {Rule::ends_with_op, BinaryOperator::EndsWith, false},
    {Rule::not_ends_with_op, BinaryOperator::EndsWith, true},
    {Rule::contains_op, BinaryOperator::Contains, false},
    {Rule::not_contains_op, BinaryOperator::Contains, true},
    {Rule::like_op, BinaryOperator::Like, false},
};

// The position after the implicit whitespace (blanks, tabs, line breaks and
// "//" comments up to the line feed) that starts at `pos`.
size_t skip_implicit_whitespace(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos;
    } else if (text.substr(pos, 2) == "//") {
      const size_t lf = text.find('\n', pos);
      // Stops on the line feed itself, which the next round skips as whitespace.
      pos = lf == std::string_view::npos ? text.size() : lf;
    } else {
      break;
    }
  }
  return pos;
}

// IS NOT NULL versus IS NULL, by the alternative that matched: the word
// right after "IS" and the whitespace or comments behind it (a comment's
// text never decides it).
bool is_not_null_check(std::string_view text) {
  // Starts past the two letters of "IS", which the text must hold. In "IS // NOT", a line feed and
  // "NULL", the scan lands on "NULL".
  const size_t after_is = skip_implicit_whitespace(text, 2);
  return text.substr(after_is, 3) == "NOT";
}

std::optional<Pair> nth_child_of_rule(const Pair& pair, Rule rule, int n) {
  for (Pair child : pair.children()) {
    // `n` drops only on a matching rule: with n = 1 the first match is passed over and the second
    // returned.
    if (child.rule() == rule && n-- == 0) return child;
  }
  return std::nullopt;
}

BuildResult<Expression> build_operand(const Pair& suffix, int n) {
  auto operand = nth_child_of_rule(suffix, Rule::additive_expr, n);
  if (!operand) return build_error("Cannot parse: " + std::string(suffix.name()));
  return build_expression(*operand);
}

}  // namespace

BuildResult<Expression> build_right_operand(const Pair& suffix) { return build_operand(suffix, 0); }

BuildResult<Expression> build_comparison_suffix(const Pair& suffix, Expression left) {
  const Rule rule = suffix.rule();
  if (rule == Rule::is_check_op) {
    const auto op =
        is_not_null_check(suffix.text()) ? UnaryOperator::IsNotNull : UnaryOperator::IsNull;
    return Expression::unary(op, std::move(left));
  }
  if (rule == Rule::between_op) {
    RUVO_ASSIGN_OR_RETURN(Expression lower, build_operand(suffix, 0));
    RUVO_ASSIGN_OR_RETURN(Expression upper, build_operand(suffix, 1));
    // x BETWEEN 1 AND 5 becomes And(x >= 1, x <= 5). Each side owns its operand, and the copy is
    // made first because the order in which the arguments below are evaluated is unspecified.
    Expression copy = left;
    return Expression::binary(
        BinaryOperator::And,
        Expression::binary(BinaryOperator::GreaterThanOrEqual, std::move(copy), std::move(lower)),
        Expression::binary(BinaryOperator::LessThanOrEqual, std::move(left), std::move(upper)));
  }
  for (const SuffixShape& shape : kSuffixes) {
    if (shape.rule != rule) continue;
    RUVO_ASSIGN_OR_RETURN(Expression right, build_right_operand(suffix));
    Expression out = Expression::binary(shape.op, std::move(left), std::move(right));
    if (shape.negated) out = Expression::unary(UnaryOperator::Not, std::move(out));
    return out;
  }
  return build_error("Cannot parse: " + std::string(suffix.name()));
}

}  // namespace ruvo::parser
