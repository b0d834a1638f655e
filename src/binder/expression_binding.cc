#include "binder/expression_binding.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "binder/query_binding.h"
#include "catalog/case_mapping.h"

namespace ruvo::binder {
namespace {

namespace expr = parser::expr;
using parser::BinaryOperator;
using parser::Expression;

// What a parent keeps of a bound child.
struct Typed {
  LogicalType type = LogicalType::Any;
  bool constant = false;
};

// How a call's result type follows from its first argument's.
enum class ResultRule : uint8_t {
  Fixed,     // the entry's type, whatever the argument
  Argument,  // the argument's type (MIN, MAX)
  Number,    // the argument's type when it is Int64 or Double, else Any
  Fraction,  // Double when the argument is Double, else Any
};

struct FunctionType {
  std::string_view name;
  LogicalType type;
  ResultRule rule = ResultRule::Fixed;
};

// The result types of calls by upper-cased name; every other name is Any.
constexpr FunctionType kFunctionTypes[] = {
    {"SUM", LogicalType::Any, ResultRule::Number},
    {"MIN", LogicalType::Any, ResultRule::Argument},
    {"MAX", LogicalType::Any, ResultRule::Argument},
    {"AVG", LogicalType::Double},
    {"INT", LogicalType::Int64},
    {"COUNT", LogicalType::Int64},
    {"INT64", LogicalType::Int64},
    {"NEXTVAL", LogicalType::Int64},
    {"CURRVAL", LogicalType::Int64},
    {"ABS", LogicalType::Any, ResultRule::Number},
    {"LOG", LogicalType::Double},
    {"EXP", LogicalType::Double},
    {"SIN", LogicalType::Double},
    {"COS", LogicalType::Double},
    {"TAN", LogicalType::Double},
    {"CEIL", LogicalType::Any, ResultRule::Fraction},
    {"SQRT", LogicalType::Double},
    {"FLOOR", LogicalType::Any, ResultRule::Fraction},
    {"ROUND", LogicalType::Any, ResultRule::Fraction},
    {"CEILING", LogicalType::Any, ResultRule::Fraction},
    {"TRIM", LogicalType::String},
    {"BOOL", LogicalType::Bool},
    {"BLOB", LogicalType::Blob},
    {"UPPER", LogicalType::String},
    {"LOWER", LogicalType::String},
    {"UCASE", LogicalType::String},
    {"LCASE", LogicalType::String},
    {"FLOAT", LogicalType::Double},
    {"DOUBLE", LogicalType::Double},
    {"STRING", LogicalType::String},
    {"REPLACE", LogicalType::String},
    {"BOOLEAN", LogicalType::Bool},
    {"TO_UPPER", LogicalType::String},
    {"TO_LOWER", LogicalType::String},
    {"SUBSTRING", LogicalType::String},
    {"CONTAINS", LogicalType::Bool},
    {"ENDS_WITH", LogicalType::Bool},
    {"STARTS_WITH", LogicalType::Bool},
    {"DATE", LogicalType::Date},
    {"TIMESTAMP", LogicalType::Timestamp},
};

constexpr std::string_view kDistinctSuffix = "_DISTINCT";

// Nodes and relationships have no order: ORDER BY, MIN, MAX and the
// ordering comparisons refuse them (equality still takes them). The plural
// that names them in the refusal; none for every other type.
std::optional<std::string_view> unordered_kind(LogicalType type) {
  if (type == LogicalType::Node) return "nodes";
  if (type == LogicalType::Rel) return "relationships";
  return std::nullopt;
}

bool orders(BinaryOperator op) {
  return op == BinaryOperator::LessThan || op == BinaryOperator::LessThanOrEqual ||
         op == BinaryOperator::GreaterThan || op == BinaryOperator::GreaterThanOrEqual;
}

// The refusal of MIN or MAX over nodes or relationships.
std::optional<std::string> unordered_extreme(std::string_view name, LogicalType argument) {
  const std::optional<std::string_view> kind = unordered_kind(argument);
  if (!kind) return std::nullopt;
  std::string upper = unicode_to_upper(name);
  if (upper.ends_with(kDistinctSuffix)) upper.resize(upper.size() - kDistinctSuffix.size());
  if (upper != "MIN" && upper != "MAX") return std::nullopt;
  return upper + " has no order to take " + std::string(*kind) +
         " by: take it of one of their properties instead";
}

LogicalType literal_type(parser::Literal::Kind kind) {
  switch (kind) {
    case parser::Literal::Kind::Null:
      return LogicalType::Any;
    case parser::Literal::Kind::Bool:
      return LogicalType::Bool;
    case parser::Literal::Kind::Integer:
      return LogicalType::Int64;
    case parser::Literal::Kind::Float:
      return LogicalType::Double;
    case parser::Literal::Kind::String:
      return LogicalType::String;
  }
  return LogicalType::Any;
}

LogicalType binary_type(BinaryOperator op, LogicalType left, LogicalType right) {
  switch (op) {
    case BinaryOperator::Add:
    case BinaryOperator::Subtract:
    case BinaryOperator::Multiply:
    case BinaryOperator::Divide:
    case BinaryOperator::Modulo:
      return left == LogicalType::Double || right == LogicalType::Double ? LogicalType::Double
                                                                         : LogicalType::Int64;
    case BinaryOperator::Concat:
      return LogicalType::String;
    default:
      return LogicalType::Bool;
  }
}

class TypeBinder {
 public:
  TypeBinder(const BinderContext& ctx, const Scope& scope) : ctx_(ctx), scope_(scope) {}

  BindResult<Typed> bind(const Expression& e) {
    switch (e.kind()) {
      case parser::ExpressionKind::Constant:
        return Typed{literal_type(e.as<expr::Constant>().literal.kind()), true};
      case parser::ExpressionKind::Variable: {
        RUVO_ASSIGN_OR_RETURN(const LogicalType type, variable_type(e.as<expr::Variable>().name));
        return Typed{type, false};
      }
      case parser::ExpressionKind::PropertyAccess:
        return property(e.as<expr::PropertyAccess>());
      case parser::ExpressionKind::FunctionCall: {
        const auto& call = e.as<expr::FunctionCall>();
        LogicalType first = LogicalType::Any;
        for (const Expression& arg : call.args) {
          const auto* lambda = arg.get_if<expr::Lambda>();
          if (lambda != nullptr && call.name == "list_reduce") {
            RUVO_TRY(bind_reduce_step(*lambda));
          } else {
            RUVO_ASSIGN_OR_RETURN(const Typed bound, bind(arg));
            if (&arg == &call.args.front()) first = bound.type;
          }
        }
        RUVO_TRY(check_argument_count(call));
        if (const std::optional<std::string> refusal = unordered_extreme(call.name, first)) {
          return bind_error(*refusal);
        }
        return Typed{function_result_type(call.name, first), false};
      }
      case parser::ExpressionKind::BinaryOp:
        return binary(e);
      case parser::ExpressionKind::UnaryOp: {
        const auto& op = e.as<expr::UnaryOp>();
        RUVO_ASSIGN_OR_RETURN(const Typed operand, bind(*op.operand));
        const bool negate = op.op == parser::UnaryOperator::Negate;
        return Typed{negate ? operand.type : LogicalType::Bool, operand.constant};
      }
      case parser::ExpressionKind::List:
        for (const Expression& item : e.as<expr::List>().items) RUVO_TRY(bind(item));
        return Typed{LogicalType::List, false};
      case parser::ExpressionKind::Map:
        for (const auto& entry : e.as<expr::Map>().entries) RUVO_TRY(bind(entry.second));
        return Typed{LogicalType::Map, false};
      case parser::ExpressionKind::ExistsSubquery:
        RUVO_TRY(bind_query(ctx_, *e.as<expr::ExistsSubquery>().query, scope_));
        return Typed{LogicalType::Bool, false};
      case parser::ExpressionKind::Case:
        return case_type(e.as<expr::Case>().case_expr);
      case parser::ExpressionKind::ListPredicate: {
        const auto& p = e.as<expr::ListPredicate>();
        RUVO_TRY(bind(*p.list));
        RUVO_TRY(bind_extended(p.var_name, *p.predicate));
        return Typed{LogicalType::Bool, false};
      }
      case parser::ExpressionKind::Lambda: {
        const auto& l = e.as<expr::Lambda>();
        RUVO_TRY(bind_extended(l.var_name, *l.body));
        return Typed{LogicalType::Any, false};
      }
      case parser::ExpressionKind::Parameter:
      case parser::ExpressionKind::Star:
        break;
    }
    return Typed{LogicalType::Any, false};
  }

 private:
  BindResult<LogicalType> variable_type(const std::string& name) {
    if (const BoundVariable* v = find_variable(scope_, name)) {
      return variable_logical_type(*v);
    }
    if (name == "*" || unicode_to_upper(name) == "COUNT") return LogicalType::Int64;
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx_, LockWording::Poisoned));
    const CatalogEntry* entry = guard->find_entry(name);
    if (entry == nullptr) return bind_error("Variable '" + name + "' not in scope");
    return entry->kind() == CatalogEntryKind::NodeTable ? LogicalType::Node : LogicalType::Rel;
  }

  BindResult<Typed> property(const expr::PropertyAccess& access) {
    RUVO_ASSIGN_OR_RETURN(const Typed object, bind(*access.object));
    const auto* variable = access.object->get_if<expr::Variable>();
    if (variable == nullptr) return Typed{LogicalType::Any, false};
    const BoundVariable* v = find_variable(scope_, variable->name);
    if (v == nullptr) return Typed{object.type, false};
    if (v->is_rel_list) {
      return bind_error("Variable '" + v->name +
                        "' holds the relationships of a variable-length pattern, a list without "
                        "property '" +
                        access.key + "'");
    }
    if (!v->table_name.has_value()) return Typed{LogicalType::Any, false};
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx_, LockWording::Poisoned));
    const auto type = guard->column_type(*v->table_name, access.key);
    if (!type) {
      return bind_error("Property '" + access.key + "' not found on table '" + *v->table_name +
                        "'");
    }
    return Typed{*type, false};
  }

  // Operator chains are left-deep and as deep as they are long: the left
  // spine is walked with a loop, only right operands recurse.
  BindResult<Typed> binary(const Expression& e) {
    std::vector<const expr::BinaryOp*> spine;
    const Expression* leftmost = &e;
    while (const auto* op = leftmost->get_if<expr::BinaryOp>()) {
      spine.push_back(op);
      leftmost = op->left.get();
    }
    RUVO_ASSIGN_OR_RETURN(Typed acc, bind(*leftmost));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      RUVO_ASSIGN_OR_RETURN(const Typed right, bind(*(*it)->right));
      if (orders((*it)->op)) {
        for (const LogicalType side : {acc.type, right.type}) {
          if (const std::optional<std::string_view> kind = unordered_kind(side)) {
            return bind_error("The " + std::string(*kind) +
                              " have no order to compare them by: compare one of their "
                              "properties instead");
          }
        }
      }
      acc = Typed{binary_type((*it)->op, acc.type, right.type), acc.constant && right.constant};
    }
    return acc;
  }

  BindResult<Typed> case_type(const parser::CaseExpr& c) {
    if (c.subject) RUVO_TRY(bind(**c.subject));
    std::optional<LogicalType> first_then;
    for (const parser::CaseAlternative& alt : c.alternatives) {
      RUVO_TRY(bind(alt.when));
      RUVO_ASSIGN_OR_RETURN(const Typed then, bind(alt.then));
      if (!first_then && then.type != LogicalType::Any) first_then = then.type;
    }
    LogicalType else_type = LogicalType::Any;
    if (c.else_expr) {
      RUVO_ASSIGN_OR_RETURN(const Typed e, bind(**c.else_expr));
      else_type = e.type;
    }
    return Typed{first_then.value_or(else_type), false};
  }

  // Binds `body` with `name` appended to the scope as a value variable.
  BindResult<Typed> bind_extended(const std::string& name, const Expression& body) {
    Scope extended = scope_;
    extended.push_back(value_variable(name));
    return TypeBinder(ctx_, extended).bind(body);
  }

  // The step of list_reduce binds the accumulator, its own variable, and
  // the element: the one other variable its body names, as it runs.
  BindResult<Typed> bind_reduce_step(const expr::Lambda& lambda) {
    std::set<std::string> bound = {lambda.var_name};
    std::set<std::string> element;
    parser::collect_free_variables(*lambda.body, bound, element);
    Scope extended = scope_;
    extended.push_back(value_variable(lambda.var_name));
    if (element.size() == 1) extended.push_back(value_variable(*element.begin()));
    return TypeBinder(ctx_, extended).bind(*lambda.body);
  }

  // A built-in scalar called with more arguments than it reads is refused
  // here rather than having the extra ones ignored; so is an aggregate
  // called with too few or too many, and a star anywhere but count(*).
  BindResult<void> check_argument_count(const expr::FunctionCall& call) const {
    if (!ctx_.functions) return {};
    const bool star = std::ranges::any_of(
        call.args, [](const Expression& a) { return a.get_if<expr::Star>() != nullptr; });
    std::string_view name = call.name;
    if (name.size() > kDistinctSuffix.size() &&
        unicode_to_upper(name.substr(name.size() - kDistinctSuffix.size())) == kDistinctSuffix) {
      name.remove_suffix(kDistinctSuffix.size());
    }
    if (const std::optional<AggregateFunction> fn = ctx_.functions->find_aggregate(name)) {
      const AggregateArity arity = aggregate_arity(fn->kind);
      const bool counts_rows = star && call.args.size() == 1 && fn->kind == AggregateKind::Count;
      if (counts_rows) return {};
      std::string message =
          argument_count_error(name, arity.least, arity.most, call.args.size(), star);
      if (!message.empty()) return bind_error(message);
      return {};
    }
    const std::optional<ScalarFunction> fn = ctx_.functions->find_scalar(call.name);
    if (!fn) return {};
    std::string message = star ? fn->star_argument_error(call.name)
                               : fn->excess_arguments_error(call.name, call.args.size());
    if (!message.empty()) return bind_error(message);
    return {};
  }

  const BinderContext& ctx_;
  const Scope& scope_;
};

// The calls that read what a node or relationship is rather than what it
// holds.
enum class ElementCall : uint8_t { Id, Label, Labels, Type };

inline constexpr auto kElementCalls = make_enum_table<ElementCall>({
    {ElementCall::Id, "ID"},
    {ElementCall::Label, "LABEL"},
    {ElementCall::Labels, "LABELS"},
    {ElementCall::Type, "TYPE"},
});

// A node or relationship travels through a plan as its columns
// ("{var}.{col}" and its identity "{var}._id"), never as one value; a call
// of kElementCalls over one becomes what reads those columns. ID(v) is its
// "_id" column; LABEL(v), LABELS(v) of a node and TYPE(v) of a relationship
// are the name of the table it ranges over (a one-item list for LABELS),
// Null in a row without it (an OPTIONAL MATCH that found nothing).
class ElementCalls {
 public:
  // Without a context, a variable without a table name is left alone.
  ElementCalls(const BinderContext* ctx, const Scope& scope) : ctx_(ctx), scope_(scope) {}

  // Walks the tree with a stack of its own: operator chains are as deep
  // as they are long.
  BindResult<void> rewrite(Expression& root) {
    struct Pending {
      Expression* e;
      // The names a lambda or list predicate around it binds to its own
      // values, hiding the scope's.
      std::vector<std::string> hidden;
    };
    std::vector<Pending> stack;
    stack.push_back({&root, {}});
    while (!stack.empty()) {
      Pending at = std::move(stack.back());
      stack.pop_back();
      if (auto* call = at.e->get_if<expr::FunctionCall>()) {
        RUVO_ASSIGN_OR_RETURN(std::optional<Expression> read, element_read(*call, at.hidden));
        if (read) {
          *at.e = std::move(*read);
          continue;
        }
      }
      if (const auto* l = at.e->get_if<expr::Lambda>()) at.hidden.push_back(l->var_name);
      if (const auto* p = at.e->get_if<expr::ListPredicate>()) at.hidden.push_back(p->var_name);
      parser::visit_children(*at.e,
                             [&](Expression& child) { stack.push_back({&child, at.hidden}); });
    }
    return {};
  }

 private:
  BindResult<std::optional<Expression>> element_read(const expr::FunctionCall& call,
                                                     const std::vector<std::string>& hidden) {
    const std::optional<ElementCall> which = kElementCalls.from_name(unicode_to_upper(call.name));
    const auto* var = call.args.size() == 1 ? call.args.front().get_if<expr::Variable>() : nullptr;
    const BoundVariable* v = which && var && std::ranges::find(hidden, var->name) == hidden.end()
                                 ? find_variable(scope_, var->name)
                                 : nullptr;
    // A record without a table and not a node is a value or a relationship
    // without a label: only TYPE, which reads nothing else, takes it for
    // the latter (LABEL of a text is the text).
    const bool element = v != nullptr && (v->is_node || v->table_name);
    if (v == nullptr || (!element && *which != ElementCall::Type) ||
        (*which == ElementCall::Labels && !v->is_node) ||
        (*which == ElementCall::Type && v->is_node)) {
      return std::optional<Expression>();
    }
    Expression id =
        expr::PropertyAccess{parser::make_box(Expression(expr::Variable{var->name})), "_id"};
    if (*which == ElementCall::Id) return std::optional<Expression>(std::move(id));
    RUVO_ASSIGN_OR_RETURN(std::optional<std::string> table, table_of(*v));
    if (!table) return std::optional<Expression>();
    Expression label = Expression::constant(parser::Literal::string(std::move(*table)));
    if (*which == ElementCall::Labels) {
      std::vector<Expression> items;
      items.push_back(std::move(label));
      label = expr::List{std::move(items)};
    }
    parser::CaseExpr choice;
    choice.alternatives.push_back({Expression::unary(parser::UnaryOperator::IsNull, std::move(id)),
                                   Expression::constant(parser::Literal::null())});
    choice.else_expr = parser::make_box(std::move(label));
    return std::optional<Expression>(expr::Case{std::move(choice)});
  }

  // The table of the variable: its label, or, without one, the only table
  // of its kind (the planner refuses a variable without a label when
  // there are more).
  BindResult<std::optional<std::string>> table_of(const BoundVariable& v) {
    if (v.table_name) return v.table_name;
    if (ctx_ == nullptr) return std::optional<std::string>();
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(*ctx_, LockWording::Poisoned));
    const CatalogEntryKind kind =
        v.is_node ? CatalogEntryKind::NodeTable : CatalogEntryKind::RelTable;
    std::optional<std::string> only;
    for (const auto& [id, entry] : guard->entries) {
      if (entry.kind() != kind) continue;
      if (only) return std::optional<std::string>();
      only = entry.name();
    }
    return only;
  }

  const BinderContext* ctx_;
  const Scope& scope_;
};

}  // namespace

LogicalType function_result_type(std::string_view name, LogicalType argument) {
  std::string upper = unicode_to_upper(name);
  if (upper.ends_with(kDistinctSuffix)) upper.resize(upper.size() - kDistinctSuffix.size());
  for (const FunctionType& f : kFunctionTypes) {
    if (upper != f.name) continue;
    switch (f.rule) {
      case ResultRule::Fixed:
        return f.type;
      case ResultRule::Argument:
        return argument;
      case ResultRule::Number:
        return argument == LogicalType::Int64 || argument == LogicalType::Double ? argument
                                                                                 : LogicalType::Any;
      case ResultRule::Fraction:
        return argument == LogicalType::Double ? argument : LogicalType::Any;
    }
  }
  return LogicalType::Any;
}

BindResult<BoundExpression> bind_expression(const BinderContext& ctx,
                                            const parser::Expression& expression,
                                            const Scope& scope) {
  return bind_expression(ctx, parser::Expression(expression), scope);
}

BindResult<BoundExpression> bind_expression(const BinderContext& ctx,
                                            parser::Expression&& expression, const Scope& scope) {
  RUVO_ASSIGN_OR_RETURN(const Typed typed, TypeBinder(ctx, scope).bind(expression));
  RUVO_TRY(ElementCalls(&ctx, scope).rewrite(expression));
  return BoundExpression{std::move(expression), typed.type, typed.constant, std::nullopt};
}

void rewrite_element_calls(parser::Expression& expression, const Scope& scope) {
  // Without a context nothing is looked up, and nothing can fail.
  (void)ElementCalls(nullptr, scope).rewrite(expression);
}

BindResult<BoundSortKey> bind_sort_key(const BinderContext& ctx, const parser::OrderByItem& item,
                                       const std::vector<ProjectedColumn>& columns,
                                       const Scope& scope) {
  std::optional<BoundExpression> bound;
  if (const auto* variable = item.expression.get_if<expr::Variable>()) {
    for (const ProjectedColumn& column : columns) {
      if (column.name == variable->name) {
        bound = BoundExpression{item.expression, column.logical_type, false, {}};
        break;
      }
    }
  }
  if (!bound) {
    RUVO_ASSIGN_OR_RETURN(bound, bind_expression(ctx, item.expression, scope));
  }
  if (const std::optional<std::string_view> kind = unordered_kind(bound->resolved_type)) {
    return bind_error("ORDER BY has no order to sort " + std::string(*kind) +
                      " by: sort on one of their properties instead");
  }
  return BoundSortKey{std::move(*bound), item.ascending};
}

Scope project_scope(const std::vector<BoundExpression>& items, const Scope& scope) {
  Scope out;
  for (const BoundExpression& item : items) {
    const auto* variable = item.expression.get_if<expr::Variable>();
    const BoundVariable* record = variable ? find_variable(scope, variable->name) : nullptr;
    if (record != nullptr) {
      BoundVariable carried = *record;
      if (item.alias) carried.name = *item.alias;
      out.push_back(std::move(carried));
    } else if (item.alias) {
      out.push_back(value_variable(*item.alias, item.resolved_type));
    }
  }
  return out;
}

}  // namespace ruvo::binder
