#pragma once

// The parser component: the query grammar's runtime, its parse tree, and the
// parse entry that turns statement text into the `statement` pair (or a
// rendered parse error) for the statement builders.

#include "parser/grammar_rules.h"
#include "parser/parse_entry.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"
