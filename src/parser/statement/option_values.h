#pragma once

// Small readers the statement builders share: option lists, option values,
// signed numbers and the next name among a node's children.

#include <cstdint>
#include <optional>
#include <string>

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/statement.h"

namespace ruvo::parser {

// The `key = literal` options below EXPORT and IMPORT DATABASE: an
// `export_options` node hands each child on, an `export_option` node inserts
// its key upper-cased (full Unicode) with its literal decoded as a string;
// an option without a key, and a node of any other rule, add nothing.
void collect_export_options(const Pair& node, OptionMap& options);

// The value of one ATTACH or LOAD FROM option: a string decoded, any other
// literal as written (42, -1.5, TRUE, NULL).
std::string option_value_of_literal(const Pair& literal);

// The number held by a node's `minus` and `integer` children: each integer is
// read as a signed 64-bit decimal and negated when a `minus` child came
// before it; the last one counts. Messages: "Invalid integer '{}': {}" (the
// text and the reason; negating the smallest value is "number too large to
// fit in target type") and "Missing integer value".
BuildResult<int64_t> signed_integer_of_children(const Pair& node);

// The text of the first `identifier` child of `node`, if any.
std::optional<std::string> first_identifier_text(const Pair& node);

// The text of a node made of keywords and names only (no strings), with its
// "//" comments removed and white space trimmed at both ends: what decides
// between keyword forms, so that a comment holding a keyword decides nothing.
std::string keyword_text(const Pair& node);

// The next child at or after `it` whose rule is `identifier`, leaving `it`
// just behind it; none when the children run out.
std::optional<Pair> first_identifier_child(Pair::ChildIterator& it, Pair::ChildIterator end);

}  // namespace ruvo::parser
