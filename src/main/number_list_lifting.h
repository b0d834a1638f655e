#pragma once

// Long lists of plain numbers lifted out of a statement text. A text that
// writes, say, a query vector of 64 numbers spends much of its run reading
// them through the grammar; the same text with each such list replaced by
// a reference, built with the lists' values (parser/parameter_values.h),
// gives the statement the text itself gives, at the cost of one reading of
// each number.
//
// A list is lifted only where its literal stands as an operand: its "["
// follows "(", "," or "[" (so it is no subscript and no relationship
// pattern), within the first kLiftedListReach bytes of the text (so the
// grammar's depth bound falls on the list as it falls on its reference),
// outside quotes and comments, and it holds at least kLiftedListItems plain
// numbers and nothing else: an optional "-", digits, and for a float "."
// digits and an exponent, with blanks (no comments) around them. Each
// number is read as the literal of a list item is read, an integer as an
// Int64 and a float as a Double, a minus sign folded in; a list holding a
// number its literal refuses stays in the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "parser/expression.h"
#include "parser/parameter_values.h"
#include "parser/statement.h"

namespace ruvo::main {

inline constexpr size_t kLiftedListItems = 16;
inline constexpr size_t kLiftedListReach = 128;

// A text with its lists replaced by references, and the lists' numbers.
struct LiftedText {
  std::string text;
  std::vector<std::string> names;
  std::vector<std::vector<parser::Literal>> lists;

  // The list of the reference `names[i]` as a value.
  Value list_value(size_t i) const;
  // The values by reference name, made into `storage`.
  parser::ParameterMap values(std::vector<Value>& storage) const;
  // The expression the statement builder builds for the reference `name`
  // given its value; none for a name not lifted and for a list without a
  // literal.
  std::optional<parser::Expression> list_expression(std::string_view name) const;
};

// None when the text holds no list to lift.
std::optional<LiftedText> lift_number_lists(std::string_view text);

// parse_with_lifted_lists with the last standalone CALL it built kept with
// references in place of the lists: a text that differs from the one before
// only in the numbers of its lists takes that statement with its own lists
// put in, without a parse. The statement is kept only when, put together
// so, it is the statement built with the first text's values.
class LiftedStatements {
 public:
  std::optional<parser::Statement> parse(std::string_view text);

 private:
  std::string text_;  // the lifted text of `kept_`
  std::optional<parser::Statement> kept_;
};

// The statement of `text`, built from the text with its lists lifted and
// their values: the statement the text itself gives. None when the text
// holds no list to lift, or when the lifted text is not certain to give
// that statement (it fails to parse, holds references of its own, or is
// no query or standalone CALL); the text is then parsed as it stands.
std::optional<parser::Statement> parse_with_lifted_lists(std::string_view text);

}  // namespace ruvo::main
