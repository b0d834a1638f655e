#pragma once

// The printed form of bound statements, in the parse tree's structural form
// (records as Type { field: value, ... }): what EXPLAIN and tests show.
// Expressions print as the parse tree prints them; types by their names.

#include <string>

#include "binder/bound_statement.h"

namespace ruvo::binder {

void append_structural(std::string& out, const BoundStatement& s);
void append_structural(std::string& out, const BoundQuery& q);
void append_structural(std::string& out, const BoundClause& c);
void append_structural(std::string& out, const BoundVariable& v);
void append_structural(std::string& out, const BoundPattern& p);
void append_structural(std::string& out, const BoundEdge& e);
void append_structural(std::string& out, const BoundExpression& e);
void append_structural(std::string& out, const BoundSortKey& k);
void append_structural(std::string& out, const BoundProjection& p);
void append_structural(std::string& out, const BoundPatternClause& c);
void append_structural(std::string& out, const BoundFtsQuery& q);
void append_structural(std::string& out, const BoundUnwind& u);
void append_structural(std::string& out, const BoundForeach& f);
void append_structural(std::string& out, const BoundDelete& d);
void append_structural(std::string& out, const BoundDeleteTarget& t);
void append_structural(std::string& out, const BoundSetItem& i);
void append_structural(std::string& out, const CreateItem& i);
void append_structural(std::string& out, const CreateNodeSpec& n);
void append_structural(std::string& out, const CreateRelSpec& r);
void append_structural(std::string& out, const BoundMerge& m);

template <typename T>
std::string bound_form(const T& value) {
  std::string out;
  append_structural(out, value);
  return out;
}

}  // namespace ruvo::binder
