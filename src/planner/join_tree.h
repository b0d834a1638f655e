#pragma once

// The join tree of a query's pattern parts (node scans, traversals, UNWINDs,
// the plan before a WITH): a left fold in written order, no reordering (the
// optimizer orders joins by cost). A part is joined by a hash join on the
// WHERE's equalities that tie it to the parts before it, else by a cross
// product. Conjuncts of the WHERE on one scan's variable alone are copied
// into that scan's predicate; the WHERE itself stays whole for the Filter
// that the query planner places above the joined parts.

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "binder/bound_expression.h"
#include "parser/box.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::planner {

struct JoinTree {
  struct Leaf {
    LogicalOperator op;
  };
  // left: the tree so far; right: the part added.
  struct Join {
    std::vector<parser::Expression> keys;
    parser::Box<JoinTree> left;
    parser::Box<JoinTree> right;
  };
  struct Cross {
    parser::Box<JoinTree> left;
    parser::Box<JoinTree> right;
  };
  std::variant<Leaf, Join, Cross> node;
};

// One equality between properties (or values) of two different variables.
struct JoinEquality {
  std::string left_var;   // root variable of the left side
  std::string right_var;  // root variable of the right side
  parser::Expression expression;
};

// Folds the parts (at least two) into a tree. With a predicate, its
// single-variable conjuncts are first pushed into the scans.
JoinTree build_join_tree(Plan parts, const binder::BoundExpression* predicate);

// Appends the tree's operator (consuming the tree): a leaf's operator, or
// the HashJoin or CrossProduct of the last part added, every side wrapped in
// a Projection without expressions.
void flatten_join_tree(JoinTree tree, Plan& out);

// Adds to each aliased node scan the conjuncts that name its alias and no
// other variable and that the scan can evaluate (see
// `reads_only_properties_of`), combined left-deep with AND after any
// predicate it has.
void push_single_variable_conjuncts(Plan& parts, const parser::Expression& predicate);

// Whether `e` reads nothing but properties of `var`, constants and
// parameters, through operators, list literals and, with `calls`, function
// calls. A node scan evaluates its predicate over the node's columns alone:
// only such an expression can be one. The node itself, another variable, a
// CASE, a map, a list predicate or an EXISTS subquery are read after the
// scan, where the rows carry them.
bool reads_only_properties_of(const parser::Expression& e, const std::string& var, bool calls);

// The equalities between two variables among the conjuncts, left to right.
void collect_join_equalities(const parser::Expression& e, std::vector<JoinEquality>& out);

// Copies of the conjuncts of nested ANDs, left to right.
std::vector<parser::Expression> split_conjuncts(const parser::Expression& e);

// The names of the variables an expression refers to (a list predicate's or
// lambda's own variable included; nothing inside EXISTS).
void collect_variables(const parser::Expression& e, std::set<std::string>& out);

// Left-deep AND of the expressions (at least one), in order.
parser::Expression and_all(std::vector<parser::Expression> conjuncts);

// The name of a part: a node scan's alias, a rel scan's table; none (empty)
// for every other operator.
std::string part_name(const LogicalOperator& op);

// The variables an operator and the operators below it bind.
void collect_bound_names(const LogicalOperator& op, std::set<std::string>& out);

// The variables a plan's rows carry at its end: a projection with items
// keeps only what its items name.
std::set<std::string> plan_output_names(const Plan& plan);

}  // namespace ruvo::planner
