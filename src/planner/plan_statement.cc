/*
 * Turns a bound statement into a logical plan. plan_statement visits the payload and picks a
 * plan_payload overload by its type: queries, unions, merges and multi-part creates go on to the
 * other planners, while most other statements become a single operator that takes over the
 * payload's fields. A payload type without an overload gives an empty plan, which only EXPLAIN
 * refuses here. Calls of the vector scan take their own path, because their arguments must be
 * constants that expression_to_value or plain_numbers can read at planning time. Payloads are
 * consumed by move, except on the vector scan path, which only reads the call.
 */
#include "planner/plan_statement.h"

#include <limits>
#include <string_view>
#include <utility>

#include "function/function_result.h"
#include "function/value_order.h"
#include "planner/projection_planner.h"
#include "planner/query_planner.h"
#include "planner/update_planner.h"

namespace ruvo::planner {

namespace {

namespace bound = binder::bound;
namespace stmt = parser::stmt;
namespace expr = parser::expr;

// Must stay in lower case: is_vector_scan_name folds the name it is given and compares it with
// this text as it stands.
constexpr std::string_view kVectorScanName = "vector_similarity_scan";
constexpr std::string_view kVectorScanArity =
    "vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, top_k";
constexpr std::string_view kVectorScanTable =
    "First argument to vector_similarity_scan must be a table name string";
constexpr std::string_view kVectorScanColumn =
    "Second argument to vector_similarity_scan must be a column name string";
// Used both alone and with ", got ..." added behind it, so it has to read well as the start of a
// longer sentence.
constexpr std::string_view kVectorScanVector =
    "Third argument to vector_similarity_scan must be a list of numbers";
// What a refused query vector was, in words: a list by the first item that
// is no number.
std::string given_vector(const Value& v) {
  // Naming the offending item tells more than naming the whole list: for [1, 'a'] the text is "a
  // list holding " and then what given_value says of 'a'. A list whose items all pass
  // numeric_value falls through to the description of the list itself.
  if (v.kind() != ValueKind::List) return given_value(v);
  for (const Value& item : v.as_list()) {
    if (!numeric_value(item)) return "a list holding " + given_value(item);
  }
  return given_value(v);
}

constexpr std::string_view kVectorScanTopK =
    "Fourth argument to vector_similarity_scan must be a positive integer";
constexpr std::string_view kEmptyExplain = "Cannot EXPLAIN an empty plan";

Plan one(LogicalOperator op) {
  Plan plan;
  plan.push_back(std::move(op));
  return plan;
}

// ASCII letters compared without regard to case; nothing else folds.
bool is_vector_scan_name(std::string_view name) {
  // Equal length is tested first, so the loop can index both texts with i and a mere prefix of the
  // name does not match.
  if (name.size() != kVectorScanName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // The range test changes A to Z alone, so the underscores of the name are compared as they
    // are: VECTOR_Similarity_scan matches, a name with other punctuation does not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kVectorScanName[i]) return false;
  }
  return true;
}

// Gives the text only of a string literal. A variable, a number or a NULL gives none, and the
// caller chooses the message, since it knows which argument it was reading.
std::optional<std::string> string_argument(const parser::Expression& e) {
  auto value = expression_to_value(e);
  if (!value || value->kind() != ValueKind::String) return std::nullopt;
  return value->as_string();
}

// The numbers of a list written as plain numbers (a negative one as the
// negation of its literal), read straight into doubles as the list's value
// would give them; none for any other expression.
std::optional<std::vector<double>> plain_numbers(const parser::Expression& e) {
  // Avoids building a Value for each item of what may be a long vector. None means only that this
  // short way does not apply, not that the argument is wrong. An empty list gives an empty vector,
  // which is not the same as none.
  const auto* list = e.get_if<expr::List>();
  if (list == nullptr) return std::nullopt;
  std::vector<double> out;
  out.reserve(list->items.size());
  for (const parser::Expression& item : list->items) {
    const auto* unary = item.get_if<expr::UnaryOp>();
    const bool negative = unary != nullptr && unary->op == parser::UnaryOperator::Negate;
    // Looks through one negation at most: -1.5 is read as its literal 1.5 with the sign kept in
    // `negative`, while a double negation or any other operator leaves no constant here and ends
    // the short way.
    const auto* constant = (negative ? *unary->operand : item).get_if<expr::Constant>();
    if (constant == nullptr) return std::nullopt;
    const parser::Literal& literal = constant->literal;
    if (literal.kind() == parser::Literal::Kind::Float) {
      const double d = std::get<double>(literal.value);
      out.push_back(negative ? -d : d);
      continue;
    }
    if (literal.kind() != parser::Literal::Kind::Integer) return std::nullopt;
    const int64_t i = std::get<int64_t>(literal.value);
    // The smallest int64 has no positive counterpart, so negating it would overflow, which is
    // undefined for signed integers. expression_to_value keeps the same rule, so the fallback does
    // not accept such an item either.
    if (negative && i == std::numeric_limits<int64_t>::min()) return std::nullopt;
    out.push_back(static_cast<double>(negative ? -i : i));
  }
  return out;
}

// Checks the arguments from left to right and stops at the first bad one, so a call with several
// mistakes reports the leftmost. Nothing is looked up in the tables here: the table and column
// names go into the operator as written.
PlanResult<Plan> plan_vector_scan(const stmt::StandaloneCall& call) {
  const auto& args = call.args;
  if (args.size() <= 3) return plan_error(kVectorScanArity);
  auto table = string_argument(args[0]);
  if (!table) return plan_error(kVectorScanTable);
  auto column = string_argument(args[1]);
  if (!column) return plan_error(kVectorScanColumn);
  // Tries the short way first and falls back to the general reading, which also supplies the
  // error. For [1, x] with a variable x there is no constant value, so the plain message is given;
  // when a constant value exists but to_f64_vec refuses it, the message also says what was given.
  std::optional<std::vector<double>> vector = plain_numbers(args[2]);
  if (!vector) {
    const auto vector_value = expression_to_value(args[2]);
    if (!vector_value) return plan_error(kVectorScanVector);
    auto read = vector_value->to_f64_vec();
    if (!read.ok()) {
      return plan_error(std::string(kVectorScanVector) + ", got " + given_vector(*vector_value));
    }
    vector = std::move(read).value();
  }
  const auto top_k = expression_to_value(args[3]);
  // Only an integer literal above zero passes: 10 is taken, while 0, -5, 2.0 and '10' are refused.
  // The test also makes the cast to uint64_t below sound, since a negative value would wrap to a
  // huge count.
  if (!top_k || top_k->kind() != ValueKind::Int64 || top_k->as_int64() <= 0) {
    return plan_error(kVectorScanTopK);
  }
  const auto k = static_cast<uint64_t>(top_k->as_int64());
  return one(LogicalVectorSimilarityScan{.table_name = std::move(*table),
                                         .column_name = std::move(*column),
                                         .query_vector = std::move(*vector),
                                         .top_k = k,
                                         .alias = std::nullopt,
                                         .cardinality = k});
}

// One plan per payload type; each payload type is held by one kind only.
// The kinds without an operator plan fall to the template.
template <typename Payload>
PlanResult<Plan> plan_payload(Payload&&, const PlanTables&) {
  // Chosen only when no overload below fits exactly. Because Payload&& binds to anything, an
  // overload taking T&& wins only for a non-const rvalue; a payload passed as an lvalue or as
  // const would land here and silently give an empty plan. A new payload type without its own
  // overload compiles and ends here too.
  return Plan{};
}

PlanResult<Plan> plan_payload(binder::BoundQuery&& query, const PlanTables& tables) {
  return plan_query(std::move(query), tables);
}

// The RETURN after a CALL: its items read the call's columns by name.
binder::BoundProjection call_projection(parser::ReturnClause clause) {
  // Builds by hand the projection that plan_projection_clause expects. No column types are looked
  // up, so each item is marked Any and not constant, even when it is a literal.
  binder::BoundProjection out;
  for (parser::ReturnItem& item : clause.expressions) {
    out.items.push_back(binder::BoundExpression{.expression = std::move(item.expression),
                                                .resolved_type = LogicalType::Any,
                                                .is_constant = false,
                                                .alias = std::move(item.alias)});
  }
  out.distinct = clause.distinct;
  if (clause.order_by) {
    // The optional is engaged only when the clause has an ORDER BY, so its absence stays distinct
    // from an empty list of keys.
    out.order_by.emplace();
    for (parser::OrderByItem& key : *clause.order_by) {
      out.order_by->push_back(binder::BoundSortKey{
          .expression = binder::BoundExpression{.expression = std::move(key.expression),
                                                .resolved_type = LogicalType::Any,
                                                .is_constant = false,
                                                .alias = std::nullopt},
          .ascending = key.ascending});
    }
  }
  out.limit = clause.limit;
  out.skip = clause.skip;
  return out;
}

// A vector scan's call is read where it stands: of its arguments the plan
// keeps only values, and the query vector written into it may be long.
PlanResult<Plan> plan_vector_call(const stmt::StandaloneCall& call) {
  // The call is const, so its RETURN clause is copied while the arguments are read in place. A
  // refused argument returns before the projection is planned.
  RUVO_ASSIGN_OR_RETURN(Plan plan, plan_vector_scan(call));
  if (call.projection) plan_projection_clause(plan, call_projection(*call.projection));
  return plan;
}

PlanResult<Plan> plan_payload(stmt::StandaloneCall&& call, const PlanTables&) {
  // Must come before anything is moved out of the call, because the vector path reads the name's
  // arguments and projection whole.
  if (is_vector_scan_name(call.function_name)) return plan_vector_call(call);
  std::optional<parser::ReturnClause> projection = std::move(call.projection);
  Plan plan = one(LogicalStandaloneCall{.function_name = std::move(call.function_name),
                                        .args = std::move(call.args),
                                        .cardinality = 1});
  if (projection) plan_projection_clause(plan, call_projection(std::move(*projection)));
  return plan;
}

// Like the other overloads that only build one operator, this moves the strings and lists out of
// the statement, leaves `tables` unused and has no error of its own.
PlanResult<Plan> plan_payload(bound::CreateNodeTable&& s, const PlanTables&) {
  return one(LogicalCreateNodeTable{.name = std::move(s.name),
                                    .columns = std::move(s.columns),
                                    .primary_key = std::move(s.primary_key),
                                    .if_not_exists = s.if_not_exists,
                                    .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::CreateRelTable&& s, const PlanTables&) {
  return one(LogicalCreateRelTable{.name = std::move(s.name),
                                   .from = std::move(s.from),
                                   .to = std::move(s.to),
                                   .columns = std::move(s.columns),
                                   .if_not_exists = s.if_not_exists,
                                   .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::DropTable&& s, const PlanTables&) {
  return one(LogicalDropTable{.name = std::move(s.name), .cardinality = 1});
}

// The table's columns that the bound statement carries are not kept.
PlanResult<Plan> plan_payload(bound::CopyFrom&& s, const PlanTables&) {
  return one(LogicalCopyFrom{.table_name = std::move(s.table_name),
                             .table_id = s.table_id,
                             .file_path = std::move(s.file_path),
                             .options = std::move(s.options),
                             .cardinality = 0});
}

PlanResult<Plan> plan_payload(stmt::AlterTable&& s, const PlanTables&) {
  return one(LogicalAlterTable{
      .table_name = std::move(s.table_name), .action = std::move(s.action), .cardinality = 1});
}

PlanResult<Plan> plan_payload(stmt::CreateVectorIndex&& s, const PlanTables&) {
  return one(LogicalCreateVectorIndex{.index_name = std::move(s.index_name),
                                      .table_name = std::move(s.table_name),
                                      .column_name = std::move(s.column_name),
                                      .metric = std::move(s.metric),
                                      .dimensions = s.dimensions,
                                      .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::CreateIndex&& s, const PlanTables&) {
  return one(LogicalCreateIndex{.index_type = s.index_type,
                                .index_name = std::move(s.index_name),
                                .table_name = std::move(s.table_name),
                                .column_name = std::move(s.column_name),
                                .cardinality = 1});
}

PlanResult<Plan> plan_payload(stmt::DropIndex&& s, const PlanTables&) {
  return one(LogicalDropIndex{.index_name = std::move(s.index_name),
                              .table_name = std::move(s.table_name),
                              .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::Union&& s, const PlanTables& tables) {
  // Each side is planned as a query of its own and then folded into one operator, since
  // LogicalUnion holds a single operator per side. The left side goes first, so if both fail its
  // error is the one returned.
  RUVO_ASSIGN_OR_RETURN(Plan left, plan_query(std::move(s.left), tables));
  RUVO_ASSIGN_OR_RETURN(Plan right, plan_query(std::move(s.right), tables));
  return one(LogicalUnion{.left = OperatorBox(as_one_operator(std::move(left))),
                          .right = OperatorBox(as_one_operator(std::move(right))),
                          .all = s.all,
                          .cardinality = 0});
}

PlanResult<Plan> plan_payload(binder::BoundMerge&& s, const PlanTables&) { return plan_merge(s); }

// One node: a CreateDml of its table. Several parts: every node, then
// every relationship, so that a relationship's ends exist before it.
PlanResult<Plan> plan_payload(bound::CreateDml&& s, const PlanTables&) {
  // Counts only nodes that name a table. One such node and no relationship takes the single
  // operator below; one node with a relationship, or two nodes, goes to plan_create_items, which
  // receives the full list, including the items not counted here.
  size_t nodes = 0;
  bool rels = false;
  for (const binder::CreateItem& item : s.items) {
    nodes += item.node && !item.node->table_name.empty() ? 1 : 0;
    rels = rels || item.rel.has_value();
  }
  if (nodes > 1 || rels) return plan_create_items(std::move(s.items));
  // At most one item can qualify by now, so the loop merely finds it: with a node without a table
  // followed by one of Person, the first is skipped and the second returned. If none qualifies the
  // plan is empty.
  for (binder::CreateItem& item : s.items) {
    if (!item.node || item.node->table_name.empty()) continue;
    return one(LogicalCreateDml{.table_name = std::move(item.node->table_name),
                                .table_id = item.node->table_id,
                                .properties = std::move(item.node->properties),
                                .cardinality = 1});
  }
  return Plan{};
}

PlanResult<Plan> plan_payload(bound::Explain&& s, const PlanTables& tables) {
  // Plans the inner statement through the same dispatch as a top-level one. Moving it selects the
  // consuming overload of plan_statement and spares a copy.
  RUVO_ASSIGN_OR_RETURN(Plan inner, plan_statement(std::move(*s.inner), tables));
  // Has to precede as_one_operator, which would otherwise be given no operators. Payloads that
  // fall to the template, and a create without any node of a table, are the cases that end here.
  if (inner.empty()) return plan_error(kEmptyExplain);
  return one(LogicalExplain{.inner = OperatorBox(as_one_operator(std::move(inner))),
                            .explain_type = s.explain_type,
                            .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::CreateSequence&& s, const PlanTables&) {
  return one(LogicalCreateSequence{.name = std::move(s.name),
                                   .if_not_exists = s.if_not_exists,
                                   .or_replace = s.or_replace,
                                   .start_with = s.start_with,
                                   .increment = s.increment,
                                   .min_value = s.min_value,
                                   .max_value = s.max_value,
                                   .cycle = s.cycle,
                                   .cardinality = 1});
}

PlanResult<Plan> plan_payload(stmt::DropSequence&& s, const PlanTables&) {
  // Whether the sequence exists is not asked at this point; if_exists travels with the operator.
  return one(
      LogicalDropSequence{.name = std::move(s.name), .if_exists = s.if_exists, .cardinality = 1});
}

PlanResult<Plan> plan_payload(bound::ExportDatabase&& s, const PlanTables&) {
  return one(LogicalExportDatabase{.file_path = std::move(s.file_path),
                                   .file_type = std::move(s.file_type),
                                   .schema_only = s.schema_only,
                                   .options = std::move(s.options),
                                   .cardinality = 1});
}

// A directory without an index script has the empty index text.
PlanResult<Plan> plan_payload(bound::ImportDatabase&& s, const PlanTables&) {
  return one(LogicalImportDatabase{.file_path = std::move(s.file_path),
                                   .query = std::move(s.query),
                                   .index_query = std::move(s.index_query).value_or(""),
                                   .cardinality = 1});
}

PlanResult<Plan> plan_payload(stmt::CreateFtsIndex&& s, const PlanTables&) {
  return one(LogicalCreateFtsIndex{.index_name = std::move(s.index_name),
                                   .table_name = std::move(s.table_name),
                                   .column_name = std::move(s.column_name),
                                   .tokenizer = std::move(s.tokenizer),
                                   .if_not_exists = s.if_not_exists,
                                   .cardinality = 1});
}

}  // namespace

// Reads literals, negated number literals and lists of these, nested to any depth; variables,
// calls and arithmetic give none. A NULL literal gives a value that is null, so callers must keep
// that apart from having no value at all.
std::optional<Value> expression_to_value(const parser::Expression& e) {
  if (const auto* constant = e.get_if<expr::Constant>()) {
    const auto& v = constant->literal.value;
    switch (constant->literal.kind()) {
      case parser::Literal::Kind::Null:
        return Value::null();
      case parser::Literal::Kind::Bool:
        return Value::make_bool(std::get<bool>(v));
      case parser::Literal::Kind::Integer:
        return Value::make_int64(std::get<int64_t>(v));
      case parser::Literal::Kind::Float:
        return Value::make_double(std::get<double>(v));
      case parser::Literal::Kind::String:
        return Value::make_string(std::get<std::string>(v));
    }
  }
  // A negative number is written as the negation of its literal.
  if (const auto* unary = e.get_if<expr::UnaryOp>();
      unary != nullptr && unary->op == parser::UnaryOperator::Negate &&
      unary->operand->get_if<expr::Constant>() != nullptr) {
    // Only a number can be negated: a negated string, bool or NULL gives none, as does the
    // smallest int64, whose negation would overflow. A double negation never enters this branch,
    // since its operand is not a constant, and ends as none at the bottom.
    const parser::Literal& literal = unary->operand->as<expr::Constant>().literal;
    if (literal.kind() == parser::Literal::Kind::Integer &&
        std::get<int64_t>(literal.value) != std::numeric_limits<int64_t>::min()) {
      return Value::make_int64(-std::get<int64_t>(literal.value));
    }
    if (literal.kind() == parser::Literal::Kind::Float) {
      return Value::make_double(-std::get<double>(literal.value));
    }
    return std::nullopt;
  }
  if (const auto* list = e.get_if<expr::List>()) {
    // A list with an element that is not constant has no constant value:
    // leaving the element out would change the list.
    std::vector<Value> items;
    items.reserve(list->items.size());
    for (const parser::Expression& item : list->items) {
      // The recursion lets items be negative or lists themselves: [1, [2, -3]] is read whole,
      // while [1, [2, x]] has no value because the inner list has none.
      auto value = expression_to_value(item);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return Value::make_list(std::move(items));
  }
  return std::nullopt;
}

PlanResult<Plan> plan_statement(binder::BoundStatement&& statement, const PlanTables& tables) {
  // The std::move matters for more than speed: inside the lambda `payload` is an lvalue, and
  // passed as such it would match the catch-all template instead of its T&& overload.
  return std::visit([&](auto&& payload) { return plan_payload(std::move(payload), tables); },
                    std::move(statement.payload()));
}

PlanResult<Plan> plan_statement(const binder::BoundStatement& statement, const PlanTables& tables) {
  // A caller that keeps its statement gets a vector scan planned without copying the query vector.
  // This holds for a direct call only; one inside an EXPLAIN is copied with the rest of the
  // statement.
  const auto* call = std::get_if<stmt::StandaloneCall>(&statement.payload());
  if (call != nullptr && is_vector_scan_name(call->function_name)) return plan_vector_call(*call);
  // The explicit copy is a temporary, so it selects the consuming overload and leaves the caller's
  // statement intact. Passing `statement` itself would call this same function again without end.
  return plan_statement(binder::BoundStatement(statement), tables);
}

}  // namespace ruvo::planner
