#include "main/number_list_lifting.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "parser/expression/literal_builder.h"
#include "parser/parse_statement.h"
#include "parser/structural_form.h"

namespace ruvo::main {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a list literal may open: after these, "[" begins an operand.
bool opens_operand(char c) { return c == '(' || c == ',' || c == '['; }

// Reads the plain number list whose "[" is at `at`: its values, and the
// position after its "]". None for anything else, and for a list with a
// number its literal refuses.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : text_(text) {}

  std::optional<Value> read(size_t at, size_t& end) {
    i_ = at + 1;
    std::vector<Value> items;
    items.reserve(kLiftedListItems);
    for (;;) {
      blanks();
      const bool negative = take('-');
      if (negative) blanks();
      const size_t start = i_;
      if (!digits()) return std::nullopt;
      parser::Rule rule = parser::Rule::integer;
      if (take('.')) {
        rule = parser::Rule::float_;
        digits();
        if (take('e') || take('E')) {
          take('-');
          if (!digits()) return std::nullopt;
        }
      }
      std::optional<Value> item = number(rule, text_.substr(start, i_ - start), negative);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      blanks();
      if (take(',')) continue;
      if (!take(']')) return std::nullopt;
      break;
    }
    if (items.size() < kLiftedListItems) return std::nullopt;
    end = i_;
    return Value::make_list(std::move(items));
  }

 private:
  // A list item's number, its minus sign folded in, as the list's literal
  // gives it (the largest Int64's digits are the most a literal reads).
  // The digits are read straight; a number they do not hold exactly (too
  // large an integer, a float beyond the range) is read as the literal is.
  static std::optional<Value> number(parser::Rule rule, std::string_view digits, bool negative) {
    const char* end = digits.data() + digits.size();
    if (rule == parser::Rule::integer) {
      int64_t v = 0;
      const auto read = std::from_chars(digits.data(), end, v);
      if (read.ec == std::errc() && read.ptr == end) return Value::make_int64(negative ? -v : v);
    } else {
      double v = 0;
      const auto read = std::from_chars(digits.data(), end, v);
      if (read.ec == std::errc() && read.ptr == end) return Value::make_double(negative ? -v : v);
    }
    auto literal = parser::read_number_literal(rule, digits);
    if (!literal.ok()) return std::nullopt;
    return item_value(*literal, negative);
  }

  static Value item_value(const parser::Literal& literal, bool negative) {
    if (literal.kind() == parser::Literal::Kind::Integer) {
      const int64_t v = std::get<int64_t>(literal.value);
      return Value::make_int64(negative ? -v : v);
    }
    const double v = std::get<double>(literal.value);
    return Value::make_double(negative ? -v : v);
  }

  void blanks() {
    while (i_ < text_.size() && is_blank(text_[i_])) ++i_;
  }
  bool take(char c) {
    if (i_ >= text_.size() || text_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool digits() {
    const size_t from = i_;
    while (i_ < text_.size() && is_digit(text_[i_])) ++i_;
    return i_ > from;
  }

  std::string_view text_;
  size_t i_ = 0;
};

}  // namespace

parser::ParameterMap LiftedText::values() const {
  parser::ParameterMap out;
  for (size_t i = 0; i < names.size(); ++i) out.emplace(names[i], &lists[i]);
  return out;
}

std::optional<LiftedText> lift_number_lists(std::string_view text) {
  LiftedText out;
  ListReader reader(text);
  size_t copied = 0;  // the text up to here is in out.text
  char before = 0;    // the last character outside blanks, quotes and comments
  const size_t reach = std::min(text.size(), kLiftedListReach);
  size_t i = 0;
  while (i < reach) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text or name runs to its closing quote; only quoted texts
      // know backslash escapes.
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (c != '`' && text[i] == '\\') ++i;
      }
      ++i;
      before = c;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.size(), text.find('\n', i));
      continue;
    }
    size_t end = 0;
    if (c == '[' && opens_operand(before)) {
      if (std::optional<Value> list = reader.read(i, end)) {
        out.text.append(text.substr(copied, i - copied));
        out.names.push_back("ruvo_number_list_" + std::to_string(out.names.size()));
        out.text += '$';
        out.text += out.names.back();
        out.lists.push_back(std::move(*list));
        copied = end;
        i = end;
        before = ']';
        continue;
      }
    }
    if (!is_blank(c)) before = c;
    ++i;
  }
  if (out.lists.empty()) return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

namespace {

// The statement of a lifted text, built with its values; none where
// parse_with_lifted_lists gives none.
std::optional<parser::Statement> parse_lifted(const LiftedText& lifted) {
  const parser::ParameterMap values = lifted.values();
  // No list is kept for UNWIND to read as it runs: each is built in place,
  // as its literal is.
  const parser::ParameterMap none;
  parser::ParameterValues taken(&values, &none);
  auto parsed = parser::parse_statement(lifted.text, taken);
  const size_t lists = lifted.lists.size();
  if (!parsed.ok() || taken.references() != lists || taken.replaced() != lists ||
      taken.kept() != 0) {
    return std::nullopt;
  }
  const parser::StatementKind kind = parsed->kind();
  if (kind != parser::StatementKind::Query && kind != parser::StatementKind::StandaloneCall) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Puts the values in place of the references among the operands of `e`, as
// the statement builder builds a reference that has a value; false for a
// reference without one or without a literal.
bool put_values(parser::Expression& e, const parser::ParameterMap& values) {
  namespace expr = parser::expr;
  if (const auto* reference = e.get_if<expr::Parameter>()) {
    const auto it = values.find(reference->name);
    if (it == values.end()) return false;
    std::optional<parser::Expression> value = parser::value_expression(*it->second);
    if (!value) return false;
    e = std::move(*value);
    return true;
  }
  const auto all = [&](std::vector<parser::Expression>& items) {
    for (parser::Expression& item : items) {
      if (!put_values(item, values)) return false;
    }
    return true;
  };
  if (auto* list = e.get_if<expr::List>()) return all(list->items);
  if (auto* call = e.get_if<expr::FunctionCall>()) return all(call->args);
  if (auto* b = e.get_if<expr::BinaryOp>()) {
    return put_values(*b->left, values) && put_values(*b->right, values);
  }
  if (auto* u = e.get_if<expr::UnaryOp>()) return put_values(*u->operand, values);
  if (auto* access = e.get_if<expr::PropertyAccess>()) return put_values(*access->object, values);
  // Any other expression is kept as it is: a reference left in it makes the
  // statement unlike the one built with the values, and it is not kept.
  return true;
}

// The kept call with the values put in; none where a value has no place.
std::optional<parser::Statement> with_values(const parser::Statement& kept,
                                             const parser::ParameterMap& values) {
  parser::Statement out = kept;
  for (parser::Expression& arg : out.as<parser::StatementKind::StandaloneCall>().args) {
    if (!put_values(arg, values)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<parser::Statement> LiftedStatements::parse(std::string_view text) {
  const std::optional<LiftedText> lifted = lift_number_lists(text);
  if (!lifted) return std::nullopt;
  if (kept_ && lifted->text == text_) {
    if (auto statement = with_values(*kept_, lifted->values())) return statement;
  }
  std::optional<parser::Statement> parsed = parse_lifted(*lifted);
  if (!parsed || parsed->kind() != parser::StatementKind::StandaloneCall) return parsed;
  // The call with its references kept, when its values put back give the
  // call just built.
  kept_.reset();
  parser::ParameterValues counted(nullptr);
  auto with_references = parser::parse_statement(lifted->text, counted);
  if (with_references.ok() && with_references->kind() == parser::StatementKind::StandaloneCall) {
    const std::optional<parser::Statement> put = with_values(*with_references, lifted->values());
    if (put && *put == *parsed &&
        parser::structural_form(*put) == parser::structural_form(*parsed)) {
      kept_ = std::move(*with_references);
      text_ = lifted->text;
    }
  }
  return parsed;
}

std::optional<parser::Statement> parse_with_lifted_lists(std::string_view text) {
  const std::optional<LiftedText> lifted = lift_number_lists(text);
  if (!lifted) return std::nullopt;
  return parse_lifted(*lifted);
}

}  // namespace ruvo::main
