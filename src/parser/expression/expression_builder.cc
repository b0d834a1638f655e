#include "parser/expression/expression_builder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "parser/expression/case_builder.h"
#include "parser/expression/comparison_suffix_builder.h"
#include "parser/expression/expression_lists.h"
#include "parser/expression/literal_builder.h"
#include "parser/parameter_values.h"
#include "parser/query_builder.h"

namespace ruvo::parser {

namespace {

// The operator words and symbols of the chain rules; words compare without
// regard to ASCII letter case, symbols exactly.
struct OperatorText {
  std::string_view text;
  BinaryOperator op;
  bool word;
};
constexpr OperatorText kChainOperators[] = {
    {"OR", BinaryOperator::Or, true},       {"XOR", BinaryOperator::Xor, true},
    {"AND", BinaryOperator::And, true},     {"+", BinaryOperator::Add, false},
    {"-", BinaryOperator::Subtract, false}, {"*", BinaryOperator::Multiply, false},
    {"/", BinaryOperator::Divide, false},   {"%", BinaryOperator::Modulo, false},
};
constexpr OperatorText kComparisonOperators[] = {
    {"=", BinaryOperator::Equal, false},       {"<>", BinaryOperator::NotEqual, false},
    {"<", BinaryOperator::LessThan, false},    {"<=", BinaryOperator::LessThanOrEqual, false},
    {">", BinaryOperator::GreaterThan, false}, {">=", BinaryOperator::GreaterThanOrEqual, false},
};

struct QuantifierWord {
  std::string_view word;
  Quantifier quantifier;
};
constexpr QuantifierWord kQuantifiers[] = {
    {"ANY", Quantifier::Any},
    {"ALL", Quantifier::All},
    {"NONE", Quantifier::None},
    {"SINGLE", Quantifier::Single},
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool matches(const OperatorText& entry, std::string_view text) {
  if (!entry.word) return entry.text == text;
  if (entry.text.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != entry.text[i]) return false;
  }
  return true;
}

template <size_t N>
std::optional<BinaryOperator> lookup(const OperatorText (&table)[N], std::string_view text) {
  for (const OperatorText& entry : table) {
    if (matches(entry, text)) return entry.op;
  }
  return std::nullopt;
}

Unexpected<std::string> cannot_parse(const Pair& pair) {
  return build_error("Cannot parse: " + std::string(pair.name()));
}

bool is_chain_rule(Rule r) {
  switch (r) {
    case Rule::expression:
    case Rule::or_expr:
    case Rule::xor_expr:
    case Rule::and_expr:
    case Rule::not_expr:
    case Rule::additive_expr:
    case Rule::multiplicative_expr:
    case Rule::unary_expr:
      return true;
    default:
      return false;
  }
}

// first op second op third ...: folded to the left. Each operator is looked
// up before its right operand is built.
BuildResult<Expression> build_left_fold(const Pair& pair) {
  auto it = pair.children().begin();
  const auto end = pair.children().end();
  RUVO_ASSIGN_OR_RETURN(Expression result, build_expression(*it));
  ++it;
  while (it != end) {
    const Pair op_pair = *it;
    if (++it == end) break;
    auto op = lookup(kChainOperators, op_pair.text());
    if (!op) return cannot_parse(op_pair);
    RUVO_ASSIGN_OR_RETURN(Expression operand, build_expression(*it));
    result = Expression::binary(*op, std::move(result), std::move(operand));
    ++it;
  }
  return result;
}

BuildResult<Expression> build_comparison(const Pair& pair, size_t children) {
  const Pair first = *pair.first_child();
  RUVO_ASSIGN_OR_RETURN(Expression left, build_expression(first));
  const Pair second = *first.next();
  if (children == 2) return build_comparison_suffix(second, std::move(left));
  auto op = lookup(kComparisonOperators, second.text());
  if (!op) return cannot_parse(second);
  RUVO_ASSIGN_OR_RETURN(Expression right, build_expression(*second.next()));
  return Expression::binary(*op, std::move(left), std::move(right));
}

BuildResult<Expression> build_postfix(const Pair& pair) {
  auto it = pair.children().begin();
  const auto end = pair.children().end();
  RUVO_ASSIGN_OR_RETURN(Expression base, build_expression(*it));
  for (++it; it != end; ++it) {
    const Pair step = *it;
    if (step.rule() == Rule::expression) {
      RUVO_ASSIGN_OR_RETURN(Expression index, build_expression(step));
      expr::FunctionCall call{"list_extract", {}};
      call.args.reserve(2);
      call.args.push_back(std::move(base));
      call.args.push_back(Expression::binary(BinaryOperator::Add, std::move(index),
                                             Expression::constant(Literal::integer(1))));
      base = std::move(call);
    } else if (step.rule() == Rule::property_access) {
      auto key = step.first_child();
      if (!key) return cannot_parse(step);
      base = expr::PropertyAccess{make_box(std::move(base)), identifier_name(*key)};
    }
  }
  return base;
}

// A call written as name(args): DISTINCT, the expression arguments and a
// lone star.
BuildResult<Expression> build_function_call(std::string name, const Pair& args, bool star_counts) {
  bool distinct = false;
  std::vector<Expression> arguments;
  for (Pair arg : args.children()) {
    switch (arg.rule()) {
      case Rule::distinct_flag:
        distinct = true;
        break;
      case Rule::expression: {
        RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(arg));
        arguments.push_back(std::move(built));
        break;
      }
      case Rule::star:
        if (star_counts) arguments.emplace_back(expr::Star{});
        break;
      default:
        break;
    }
  }
  if (distinct) {
    RUVO_ASSIGN_OR_RETURN(name, distinct_function_name(name));
    if (star_counts) {
      if (arguments.size() != 1 || arguments[0].kind() == ExpressionKind::Star) {
        return build_error("DISTINCT requires exactly one non-* argument");
      }
    } else if (arguments.size() != 1) {
      return build_error("DISTINCT requires exactly one argument");
    }
  }
  return Expression(expr::FunctionCall{std::move(name), std::move(arguments)});
}

// function_args handed in by itself: the name is the text before "(".
BuildResult<Expression> build_function_args(const Pair& pair) {
  if (!pair.first_child()) return Expression::constant(Literal::null());
  const std::string_view text = pair.text();
  const size_t paren = text.find('(');
  return build_function_call(std::string(text.substr(0, paren)), pair, false);
}

BuildResult<Expression> build_list_predicate(const Pair& pair) {
  const std::string_view text = pair.text();
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) break;
    word.push_back(ascii_upper(c));
  }
  std::optional<Quantifier> quantifier;
  for (const QuantifierWord& q : kQuantifiers) {
    if (q.word == word) quantifier = q.quantifier;
  }
  auto var = pair.first_child();
  std::optional<Pair> list = var ? var->next() : std::nullopt;
  std::optional<Pair> predicate = list ? list->next() : std::nullopt;
  if (!quantifier || !predicate) return cannot_parse(pair);
  RUVO_ASSIGN_OR_RETURN(Expression list_expr, build_expression(*list));
  RUVO_ASSIGN_OR_RETURN(Expression predicate_expr, build_expression(*predicate));
  return Expression(expr::ListPredicate{*quantifier, make_box(std::move(list_expr)),
                                        std::string(var->text()),
                                        make_box(std::move(predicate_expr))});
}

BuildResult<Expression> build_lambda(const Pair& pair) {
  auto var = pair.first_child();
  std::optional<Pair> body = var ? var->next() : std::nullopt;
  if (!body) return cannot_parse(pair);
  RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(*body));
  return Expression(expr::Lambda{std::string(var->text()), make_box(std::move(built))});
}

BuildResult<Expression> build_map(const Pair& pair) {
  expr::Map map;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::property_key_value) continue;
    RUVO_ASSIGN_OR_RETURN(PropertyEntry entry, build_property_entry(child));
    map.entries.push_back(std::move(entry));
  }
  return Expression(std::move(map));
}

// A reference is built as its value when the statement is built with
// parameter values that hold it (parameter_values.h), else as a Parameter.
BuildResult<Expression> build_parameter(const Pair& pair) {
  std::string name = parameter_name(pair);
  if (ParameterValues* values = building_parameter_values()) {
    if (std::optional<Expression> value = values->expression_for(name)) return std::move(*value);
  }
  return Expression(expr::Parameter{std::move(name)});
}

BuildResult<Expression> build_number(const Pair& pair) {
  if (pair.rule() == Rule::integer) {
    auto v = read_int64(pair.text());
    if (!v.ok()) return build_error("Int: " + std::string(v.error()));
    return Expression::constant(Literal::integer(*v));
  }
  auto v = read_f64(pair.text());
  if (!v.ok()) return build_error("Float: " + std::string(v.error()));
  return Expression::constant(Literal::floating(*v));
}

// The negation of a number, as folding gives it; none for anything else
// and for the smallest Int64, which has no negation of its width.
std::optional<Literal> negated(const Literal& literal) {
  if (const auto* i = std::get_if<int64_t>(&literal.value); i != nullptr && *i != INT64_MIN) {
    return Literal::integer(-*i);
  }
  if (const auto* d = std::get_if<double>(&literal.value)) return Literal::floating(-*d);
  return std::nullopt;
}

// A list item's value when the item is the negation of a number.
std::optional<Literal> negated_number(const Expression& item) {
  const auto* unary = item.get_if<expr::UnaryOp>();
  if (unary == nullptr || unary->op != UnaryOperator::Negate) return std::nullopt;
  const auto* constant = unary->operand->get_if<expr::Constant>();
  return constant != nullptr ? negated(constant->literal) : std::nullopt;
}

// A list item that is a number, with or without one minus sign before it:
// the rule and text of the number.
struct SignedNumber {
  Rule rule;
  std::string_view text;  // the number without its sign
  bool negative;
};

// A list item written as the list reader of the parse takes a number: "-"
// and blanks, digits, for a float "." digits and an exponent, then blanks.
// The parse makes of such a text the chain of single pairs down to the number
// that signed_number walks, so the number is found in the text itself.
// Sets `number` and gives true for such an item. (Both this and
// signed_number fill a number in place rather than returning an optional
// one: copying that through a list of numbers stalls on its padding.)
bool plain_number(std::string_view item, SignedNumber& number) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t n = item.size();
  size_t i = 0;
  const bool negative = n > 0 && item[0] == '-';
  if (negative) {
    ++i;
    while (i < n && is_blank(item[i])) ++i;
  }
  const size_t start = i;
  const auto digits = [&] {
    const size_t from = i;
    while (i < n && is_digit(item[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  Rule rule = Rule::integer;
  if (i < n && item[i] == '.') {
    rule = Rule::float_;
    ++i;
    digits();
    if (i < n && (item[i] == 'e' || item[i] == 'E')) {
      ++i;
      if (i < n && item[i] == '-') ++i;
      if (!digits()) return false;
    }
  }
  const size_t end = i;
  while (i < n && is_blank(item[i])) ++i;
  if (i != n) return false;
  number = SignedNumber{rule, item.substr(start, end - start), negative};
  return true;
}

// A list item written as a plain number, with or without one minus sign,
// into `number`; false for any other item (a number whose own text carries
// a sign among them).
bool signed_number(const Pair& item, SignedNumber& number) {
  if (plain_number(item.text(), number)) return true;
  Pair pair = item;
  bool negative = false;
  while (pair.rule() != Rule::literal) {
    const Rule rule = pair.rule();
    const auto first = pair.first_child();
    if (!first || first->next()) return false;
    if (rule == Rule::unary_expr && pair.text().starts_with('-')) {
      if (negative) return false;
      negative = true;
    } else if (!is_chain_rule(rule) && rule != Rule::comparison_expr &&
               rule != Rule::postfix_expr && rule != Rule::primary) {
      return false;
    }
    pair = *first;
  }
  const auto literal = pair.first_child();
  if (!literal || (literal->rule() != Rule::integer && literal->rule() != Rule::float_) ||
      literal->text().starts_with('-')) {
    return false;
  }
  number = SignedNumber{literal->rule(), literal->text(), negative};
  return true;
}

// The items of a list; a negated number among them is built as the
// constant it folds to, whether written so or given by a reference. A
// number is read as its literal is, with the same errors.
BuildResult<Expression> build_list(const Pair& pair) {
  expr::List list;
  list.items.reserve(pair.child_count());
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::expression) continue;
    SignedNumber number{};
    if (signed_number(child, number)) {
      RUVO_ASSIGN_OR_RETURN(Literal value, read_number_literal(number.rule, number.text));
      std::optional<Literal> folded =
          number.negative ? negated(value) : std::optional<Literal>(std::move(value));
      if (folded) {
        list.items.emplace_back(expr::Constant{std::move(*folded)});
      } else {
        list.items.push_back(
            Expression::unary(UnaryOperator::Negate, Expression::constant(std::move(value))));
      }
      continue;
    }
    RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(child));
    if (std::optional<Literal> value = negated_number(built)) {
      built = Expression::constant(std::move(*value));
    }
    list.items.push_back(std::move(built));
  }
  return Expression(std::move(list));
}

}  // namespace

// The name of a parameter is its identifier: whatever stands between "$"
// and the name (blanks, a comment) is not part of it.
std::string parameter_name(const Pair& pair) {
  if (auto id = pair.first_child()) return identifier_name(*id);
  std::string_view text = pair.text();
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return std::string(text);
}

BuildResult<Expression> build_expression(const Pair& in) {
  Pair pair = in;
  // Levels with a single inner pair pass straight through, in this loop.
  for (;;) {
    const Rule rule = pair.rule();
    const auto first = pair.first_child();
    const bool single = first && !first->next();
    if (is_chain_rule(rule)) {
      if (!first) break;
      if (!single) {
        const size_t children = pair.child_count();
        if (children == 2 && rule == Rule::not_expr) {
          RUVO_ASSIGN_OR_RETURN(Expression operand, build_expression(*first->next()));
          return Expression::unary(UnaryOperator::Not, std::move(operand));
        }
        if (children >= 3) return build_left_fold(pair);
        break;
      }
      if (rule == Rule::unary_expr && !pair.text().empty() && pair.text().front() == '-') {
        RUVO_ASSIGN_OR_RETURN(Expression operand, build_expression(*first));
        return Expression::unary(UnaryOperator::Negate, std::move(operand));
      }
      pair = *first;
      continue;
    }
    if (rule == Rule::comparison_expr && single) {
      pair = *first;
      continue;
    }
    if (rule == Rule::primary && first &&
        !(first->rule() == Rule::variable && first->next() &&
          first->next()->rule() == Rule::function_args && !first->next()->next())) {
      pair = *first;
      continue;
    }
    if (rule == Rule::literal && first) return build_literal(*first);
    break;
  }

  const auto first = pair.first_child();
  switch (pair.rule()) {
    case Rule::comparison_expr:
      if (!first) break;
      return build_comparison(pair, pair.child_count());
    case Rule::postfix_expr:
      if (!first) break;
      return build_postfix(pair);
    case Rule::property_access:
      return build_error("property_access should be handled within postfix_expr");
    case Rule::primary:
      // Reached only for name(args): other primaries pass through above.
      if (!first) break;
      return build_function_call(std::string(first->text()), *first->next(), true);
    case Rule::lambda_expr:
      return build_lambda(pair);
    case Rule::list_predicate:
      return build_list_predicate(pair);
    case Rule::case_expr:
      return build_case_expression(pair);
    case Rule::exists_subquery: {
      if (!first) break;
      RUVO_ASSIGN_OR_RETURN(Query query, build_query(*first));
      return Expression(expr::ExistsSubquery{make_box(std::move(query))});
    }
    case Rule::parameter:
      return build_parameter(pair);
    case Rule::function_args:
      return build_function_args(pair);
    case Rule::literal:
      break;  // without its inner pair
    case Rule::string:
      return Expression::constant(Literal::string(decode_string_literal(pair.text())));
    case Rule::integer:
    case Rule::float_:
      return build_number(pair);
    case Rule::boolean_literal:
    case Rule::null_literal:
      return build_literal(pair);
    case Rule::list_literal:
      return build_list(pair);
    case Rule::map_literal:
      return build_map(pair);
    case Rule::variable:
      return Expression(expr::Variable{std::string(pair.text())});
    default:
      break;
  }
  // Any other rule: its first inner pair.
  if (first) return build_expression(*first);
  return cannot_parse(pair);
}

}  // namespace ruvo::parser
