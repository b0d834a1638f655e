#pragma once

// The updating clauses: DELETE and SET resolve their variables through the
// scope; CREATE statements resolve every node through its label; MERGE
// resolves a node through its label or a node variable in scope, and binds
// its ON CREATE / ON MATCH assignments against the table of the variable
// they name.

#include <vector>

#include "binder/binder_context.h"
#include "binder/bound_pattern.h"
#include "binder/bound_statement.h"
#include "binder/bound_variable.h"
#include "parser/query.h"

namespace ruvo::binder {

BindResult<BoundDelete> bind_delete(const parser::DeleteClause& clause, const Scope& scope);
// A SET on a variable that ranges over a table must name one of its columns.
BindResult<std::vector<BoundSetItem>> bind_set(const BinderContext& ctx,
                                               const std::vector<parser::SetItem>& items,
                                               const Scope& scope);

// The CREATE of a statement or of a FOREACH body: sees no scope.
BindResult<std::vector<CreateItem>> bind_create_dml(const BinderContext& ctx,
                                                    const std::vector<parser::Pattern>& patterns);

// The CREATE clause of a query: the labelled nodes and relationships of its
// patterns must name only columns of their tables, as in a CREATE statement.
BindResult<void> check_created_properties(const BinderContext& ctx,
                                          const std::vector<BoundPattern>& patterns);

struct MergeBinding {
  BoundMerge merge;
  // The variables the MERGE introduces, for the caller's scope.
  std::vector<BoundVariable> introduced;
};
BindResult<MergeBinding> bind_merge(const BinderContext& ctx, const parser::MergeStatement& merge,
                                    const Scope& scope);

}  // namespace ruvo::binder
