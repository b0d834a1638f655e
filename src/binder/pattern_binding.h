#pragma once

// Binding of one pattern element of MATCH, OPTIONAL MATCH or a query's
// CREATE: labels resolved to tables (the first label only, matched exactly),
// variables defined or reused, anonymous parts entered under their fixed
// names.
//
// Reuse rules: a relationship variable is never bound twice. A node variable
// already visible is reused in create mode whatever it holds; otherwise only
// when it is a node variable whose table is the label's (or no label is
// written).

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binder/binder_context.h"
#include "binder/bound_pattern.h"
#include "binder/bound_variable.h"
#include "parser/query.h"

namespace ruvo::binder {

struct PatternBinding {
  BoundPattern pattern;
  // The records the element defines: none, one or two, node before edge.
  std::vector<BoundVariable> defined;
};

// The first record of each name of a scope, found in constant time, so that
// a pattern of many elements binds in time linear in its length.
class ScopeIndex {
 public:
  explicit ScopeIndex(const Scope& scope) {
    for (const BoundVariable& v : scope) add(v);
  }
  void add(const BoundVariable& v) { first_.try_emplace(v.name, v); }
  const BoundVariable* find(std::string_view name) const {
    auto it = first_.find(name);
    return it == first_.end() ? nullptr : &it->second;
  }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, BoundVariable, NameHash, std::equal_to<>> first_;
};

// `visible`: the scope before the clause followed by the variables the
// clause's earlier elements defined.
BindResult<PatternBinding> bind_pattern(const BinderContext& ctx, const parser::Pattern& pattern,
                                        const ScopeIndex& visible, bool create_mode);

// Every element of a pattern clause in order, each seeing what the earlier
// ones defined; the bound patterns and all variables defined.
struct PatternListBinding {
  std::vector<BoundPattern> patterns;
  std::vector<BoundVariable> defined;
};
BindResult<PatternListBinding> bind_pattern_list(const BinderContext& ctx,
                                                 const std::vector<parser::Pattern>& patterns,
                                                 const Scope& scope, bool create_mode);

}  // namespace ruvo::binder
