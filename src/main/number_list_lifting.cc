#include "main/number_list_lifting.h"

#include <charconv>
#include <cmath>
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

  std::optional<std::vector<parser::Literal>> read(size_t at, size_t& end) {
    i_ = at + 1;
    std::vector<parser::Literal> items;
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
      std::optional<parser::Literal> item = number(rule, text_.substr(start, i_ - start), negative);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      blanks();
      if (take(',')) continue;
      if (!take(']')) return std::nullopt;
      break;
    }
    if (items.size() < kLiftedListItems) return std::nullopt;
    end = i_;
    return items;
  }

 private:
  // A list item's number, its minus sign folded in, as the list's literal
  // gives it (the largest Int64's digits are the most a literal reads).
  // The digits are read straight; a number they do not hold exactly (too
  // large an integer, a float beyond the range) is read as the literal is.
  static std::optional<parser::Literal> number(parser::Rule rule, std::string_view digits,
                                               bool negative) {
    const char* end = digits.data() + digits.size();
    if (rule == parser::Rule::integer) {
      int64_t v = 0;
      const auto read = std::from_chars(digits.data(), end, v);
      if (read.ec == std::errc() && read.ptr == end) {
        return parser::Literal::integer(negative ? -v : v);
      }
    } else {
      double v = 0;
      const auto read = std::from_chars(digits.data(), end, v);
      if (read.ec == std::errc() && read.ptr == end) {
        return parser::Literal::floating(negative ? -v : v);
      }
    }
    auto literal = parser::read_number_literal(rule, digits);
    if (!literal.ok()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&literal->value)) {
      return parser::Literal::integer(negative ? -*i : *i);
    }
    const double d = std::get<double>(literal->value);
    return parser::Literal::floating(negative ? -d : d);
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

Value LiftedText::list_value(size_t i) const {
  std::vector<Value> items;
  items.reserve(lists[i].size());
  for (const parser::Literal& item : lists[i]) {
    if (const auto* v = std::get_if<int64_t>(&item.value)) {
      items.push_back(Value::make_int64(*v));
    } else {
      items.push_back(Value::make_double(std::get<double>(item.value)));
    }
  }
  return Value::make_list(std::move(items));
}

parser::ParameterMap LiftedText::values(std::vector<Value>& storage) const {
  storage.clear();
  storage.reserve(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) storage.push_back(list_value(i));
  parser::ParameterMap out;
  for (size_t i = 0; i < names.size(); ++i) out.emplace(names[i], &storage[i]);
  return out;
}

std::optional<parser::Expression> LiftedText::list_expression(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    // Each number as the constant it is, as a list item given by a value is
    // built; a list holding an infinity has no literal.
    parser::expr::List list;
    list.items.reserve(lists[i].size());
    for (const parser::Literal& item : lists[i]) {
      if (const auto* d = std::get_if<double>(&item.value); d != nullptr && !std::isfinite(*d)) {
        return std::nullopt;
      }
      list.items.push_back(parser::Expression::constant(item));
    }
    return parser::Expression(std::move(list));
  }
  return std::nullopt;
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
      if (auto list = reader.read(i, end)) {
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
  std::vector<Value> storage;
  const parser::ParameterMap values = lifted.values(storage);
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

// Puts the lifted lists in place of the references among the operands of
// `e`, as the statement builder builds a reference that has a value; false
// for a reference without one or without a literal.
bool put_lists(parser::Expression& e, const LiftedText& lifted) {
  namespace expr = parser::expr;
  if (const auto* reference = e.get_if<expr::Parameter>()) {
    std::optional<parser::Expression> list = lifted.list_expression(reference->name);
    if (!list) return false;
    e = std::move(*list);
    return true;
  }
  const auto all = [&](std::vector<parser::Expression>& items) {
    for (parser::Expression& item : items) {
      if (!put_lists(item, lifted)) return false;
    }
    return true;
  };
  if (auto* list = e.get_if<expr::List>()) return all(list->items);
  if (auto* call = e.get_if<expr::FunctionCall>()) return all(call->args);
  if (auto* b = e.get_if<expr::BinaryOp>()) {
    return put_lists(*b->left, lifted) && put_lists(*b->right, lifted);
  }
  if (auto* u = e.get_if<expr::UnaryOp>()) return put_lists(*u->operand, lifted);
  if (auto* access = e.get_if<expr::PropertyAccess>()) return put_lists(*access->object, lifted);
  // Any other expression is kept as it is: a reference left in it makes the
  // statement unlike the one built with the values, and it is not kept.
  return true;
}

// The kept call with the lists put in; none where a list has no place.
std::optional<parser::Statement> with_lists(const parser::Statement& kept,
                                            const LiftedText& lifted) {
  parser::Statement out = kept;
  for (parser::Expression& arg : out.as<parser::StatementKind::StandaloneCall>().args) {
    if (!put_lists(arg, lifted)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<parser::Statement> LiftedStatements::parse(std::string_view text) {
  const std::optional<LiftedText> lifted = lift_number_lists(text);
  if (!lifted) return std::nullopt;
  if (kept_ && lifted->text == text_) {
    if (auto statement = with_lists(*kept_, *lifted)) return statement;
  }
  std::optional<parser::Statement> parsed = parse_lifted(*lifted);
  if (!parsed || parsed->kind() != parser::StatementKind::StandaloneCall) return parsed;
  // The call with its references kept, when its values put back give the
  // call just built.
  kept_.reset();
  parser::ParameterValues counted(nullptr);
  auto with_references = parser::parse_statement(lifted->text, counted);
  if (with_references.ok() && with_references->kind() == parser::StatementKind::StandaloneCall) {
    const std::optional<parser::Statement> put = with_lists(*with_references, *lifted);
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
