#pragma once

// The structural form: the single-line text into which every parse-tree
// value prints. It is external behaviour: messages quote expressions and
// clauses in it, EXPLAIN prints operators in it, macro bodies are stored as
// it and the optimizer compares expressions by it, so names, separators and
// spaces are fixed:
//
//   Kind                     a kind without payload (Star, Null, Add, Any)
//   Kind(a, b)               a positional kind
//   Type { field: v, ... }   a record
//   [a, b]   (key, value)    a list; a key and expression pair
//   None   Some(v)           an optional value; a box prints as its value
//   "text"                   \\ \" \t \r \n \0 escaped; Grapheme_Extend and
//                            unprintable characters as \u{hex}
//   true  42  -7             booleans and integers
//   1.0  0.0001  1e16  1.5e-5  NaN  inf   floats (shortest round-trip digits)

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/expression.h"
#include "parser/parse_entry.h"
#include "parser/query.h"

namespace ruvo::parser {

void append_structural(std::string& out, const Expression& e);
void append_structural(std::string& out, const Literal& l);
void append_structural(std::string& out, const CaseExpr& c);
void append_structural(std::string& out, const CaseAlternative& a);
void append_structural(std::string& out, BinaryOperator op);
void append_structural(std::string& out, UnaryOperator op);
void append_structural(std::string& out, Quantifier q);
void append_structural(std::string& out, const Query& q);
void append_structural(std::string& out, const Clause& c);
void append_structural(std::string& out, const MatchClause& c);
void append_structural(std::string& out, const OptionalMatchClause& c);
void append_structural(std::string& out, const WhereClause& c);
void append_structural(std::string& out, const CreateClause& c);
void append_structural(std::string& out, const ReturnClause& c);
void append_structural(std::string& out, const ReturnItem& i);
void append_structural(std::string& out, const OrderByItem& i);
void append_structural(std::string& out, const SetClause& c);
void append_structural(std::string& out, const SetItem& i);
void append_structural(std::string& out, const DeleteClause& c);
void append_structural(std::string& out, const UnwindClause& c);
void append_structural(std::string& out, const ForeachClause& c);
void append_structural(std::string& out, const MergeStatement& c);
void append_structural(std::string& out, const Pattern& p);
void append_structural(std::string& out, const NodePattern& p);
void append_structural(std::string& out, const EdgePattern& p);
void append_structural(std::string& out, const FtsQuery& q);
void append_structural(std::string& out, Direction d);
void append_structural(std::string& out, ExplainType t);

// Text between double quotes, escaped as above.
void append_structural_quoted(std::string& out, std::string_view text);

template <typename T>
std::string structural_form(const T& value) {
  std::string out;
  append_structural(out, value);
  return out;
}

}  // namespace ruvo::parser
