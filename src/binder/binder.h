#pragma once

// The binder: a parsed statement resolved against the catalog into a bound
// statement (names checked, scopes kept, expressions typed), with the
// catalog changes of the table and index statements entered on the way.

#include "binder/binder_context.h"
#include "binder/bound_clause.h"
#include "binder/bound_expression.h"
#include "binder/bound_form.h"
#include "binder/bound_pattern.h"
#include "binder/bound_statement.h"
#include "binder/bound_variable.h"
#include "binder/expression_binding.h"
#include "binder/pattern_binding.h"
#include "binder/projection_binding.h"
#include "binder/query_binding.h"
#include "binder/statement_binding.h"
#include "binder/type_names.h"
#include "binder/update_binding.h"
