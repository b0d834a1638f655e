/*
 * Reads options, numbers and names out of parse nodes for the statement builders. The functions
 * keep no state of their own: a caller passes a node and takes back a value, except that export
 * options go into the caller's map and the identifier search moves the caller's iterator. Strings
 * are decoded through the literal builder, and integers are checked for range before they are
 * negated.
 */
#include "parser/statement/option_values.h"

#include <limits>

#include "catalog/case_mapping.h"
#include "parser/expression/literal_builder.h"
#include "parser/parse_entry.h"

namespace ruvo::parser {

void collect_export_options(const Pair& node, OptionMap& options) {
  if (node.rule() == Rule::export_options) {
    for (Pair child : node.children()) collect_export_options(child, options);
    return;
  }
  if (node.rule() != Rule::export_option) return;
  std::string key;
  std::string value;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::literal) value = decode_string_literal(child.text());
    if (child.rule() == Rule::identifier) key = identifier_name(child);
  }
  // Upper-casing makes `header` and `HEADER` one entry, and the later one replaces the earlier.
  if (!key.empty()) options.insert_or_assign(unicode_to_upper(key), std::move(value));
}

std::string option_value_of_literal(const Pair& literal) {
  const auto first = literal.first_child();
  if (!first) return std::string(literal.text());
  if (first->rule() == Rule::string) return decode_string_literal(first->text());
  return std::string(first->text());
}

BuildResult<int64_t> signed_integer_of_children(const Pair& node) {
  bool negative = false;
  std::optional<int64_t> value;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::minus) {
      negative = true;
    } else if (child.rule() == Rule::integer) {
      const std::string_view text = trim_white_space(child.text());
      auto v = read_int64(text);
      auto invalid = [&](std::string_view reason) {
        return build_error("Invalid integer '" + std::string(text) + "': " + std::string(reason));
      };
      if (!v.ok()) return invalid(v.error());
      // Negating the smallest 64-bit value would overflow, which is undefined for signed integers,
      // so it is refused before the negation below.
      if (negative && *v == std::numeric_limits<int64_t>::min()) {
        return invalid("number too large to fit in target type");
      }
      value = negative ? -*v : *v;
    }
  }
  if (!value) return build_error("Missing integer value");
  return *value;
}

std::string keyword_text(const Pair& node) {
  const std::string_view text = node.text();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      // Jumps to the line break that ends the comment. The break itself is then copied, so the
      // words on either side stay apart. A comment with no line break after it runs to the end of
      // the text and finishes the loop.
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
    }
    out.push_back(text[i]);
  }
  return std::string(trim_white_space(out));
}

std::optional<Pair> first_identifier_child(Pair::ChildIterator& it, Pair::ChildIterator end) {
  while (it != end) {
    const Pair child = *it;
    // Stepping before the test leaves the iterator behind the match, so a second call finds the
    // next identifier.
    ++it;
    if (child.rule() == Rule::identifier) return child;
  }
  return std::nullopt;
}

}  // namespace ruvo::parser

namespace ruvo::parser {

std::optional<std::string> first_identifier_text(const Pair& node) {
  auto it = node.children().begin();
  if (auto id = first_identifier_child(it, node.children().end())) return identifier_name(*id);
  return std::nullopt;
}

}  // namespace ruvo::parser
