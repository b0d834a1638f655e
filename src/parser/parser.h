#pragma once

// The parser component: the query grammar's runtime, its parse tree, the
// parse entry that turns statement text into the `statement` pair (or a
// rendered parse error), the expression, clause and pattern types of the
// built tree with their structural form, the expression, clause and statement builders, and
// `parse_statement`, from statement text to `Statement`.

#include "parser/expression.h"
#include "parser/expression/expression_builder.h"
#include "parser/grammar_rules.h"
#include "parser/parse_entry.h"
#include "parser/parse_error.h"
#include "parser/parse_statement.h"
#include "parser/parse_tree.h"
#include "parser/query.h"
#include "parser/statement.h"
#include "parser/structural_form.h"
