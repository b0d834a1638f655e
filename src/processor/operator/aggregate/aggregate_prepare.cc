// The Aggregate operator's input prepared for its paths, and the choice of
// the paths that can take it.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/allocation.h"
#include "function/function_registry.h"
#include "parser/structural_form.h"
#include "processor/execution_error.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/aggregate/aggregate_internal.h"
#include "processor/operator/scan/column_read.h"
#include "processor/spread_fields.h"

namespace ruvo::processor::aggregate_detail {
namespace {

constexpr std::string_view kDistinctSuffix = "_DISTINCT";

bool has_star(const std::vector<Expression>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const Expression& e) { return e.get_if<pe::Star>() != nullptr; });
}

std::string expression_text(const Expression& e) {
  std::string out;
  parser::append_structural(out, e);
  return out;
}

// The constant number of a percentile's fraction argument.
Result<double, ExecutionError> constant_fraction(const Expression& e) {
  if (const auto* c = e.get_if<pe::Constant>()) {
    if (const auto* i = std::get_if<int64_t>(&c->literal.value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&c->literal.value)) return *d;
  }
  return fail("The percentile fraction must be a constant number, got " +
              std::string(parser::kExpressionKindWords.name(e.kind())));
}

Result<PreparedCall, ExecutionError> prepare_call(const planner::AggregateCall& call) {
  PreparedCall prepared;
  std::string_view base = call.first;
  if (base.size() >= kDistinctSuffix.size() && base.ends_with(kDistinctSuffix)) {
    prepared.distinct = true;
    base.remove_suffix(kDistinctSuffix.size());
  }
  const std::vector<Expression>& args = call.second;
  const std::string lookup =
      base == "COUNT" && has_star(args) ? std::string("COUNT(*)") : std::string(base);
  const AggregateFunction* named = builtin_aggregate(lookup);
  if (named == nullptr) return fail("Unknown aggregate function: " + call.first);
  prepared.fn = *named;
  if (named->kind == AggregateKind::PercentileDisc ||
      named->kind == AggregateKind::PercentileCont) {
    double p = 0.5;
    if (args.size() >= 2) {
      RUVO_ASSIGN_OR_RETURN(p, constant_fraction(args[1]));
    }
    if (!(p >= 0 && p <= 1)) return fail("The percentile fraction must lie between 0 and 1");
    prepared.fn = AggregateFunction::percentile(named->kind, p);
  } else if (named->kind == AggregateKind::StringAgg) {
    std::string separator = ",";
    if (args.size() >= 2) {
      const auto* c = args[1].get_if<pe::Constant>();
      const auto* s = c ? std::get_if<std::string>(&c->literal.value) : nullptr;
      if (s == nullptr) return fail("The separator of " + call.first + " must be a constant text");
      separator = *s;
    }
    prepared.fn = AggregateFunction::string_agg(std::move(separator));
  }
  if (!args.empty() && !has_star(args) && named->kind != AggregateKind::CountStar) {
    prepared.arg = &args[0];
  }
  return prepared;
}

// The input column a variable or property names, if any. A node or
// relationship variable spread over its "{var}.{column}" fields is read
// whole (collect(n) gathers the nodes), but where `identity_suffices` (a
// count: it counts the rows where n is bound) its "_id" column stands for it,
// unless the node may lie in several tables ("{var}._label" tells them).
std::optional<size_t> named_column(const Expression& e, const std::vector<std::string>& fields,
                                   bool identity_suffices) {
  if (const auto* v = e.get_if<pe::Variable>()) {
    const auto id = std::ranges::find(fields, v->name + "._id");
    if (id != fields.end()) {
      if (!identity_suffices || std::ranges::find(fields, v->name + "._label") != fields.end()) {
        return std::nullopt;
      }
      return static_cast<size_t>(id - fields.begin());
    }
    return find_field_index(v->name, fields);
  }
  // A property is only ever its own variable's "{var}.{key}" column: another
  // variable's column or an alias of the same name is not it.
  if (const auto* p = e.get_if<pe::PropertyAccess>()) {
    if (const auto* v = p->object->get_if<pe::Variable>()) {
      const std::string full = v->name + "." + p->key;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == full) return i;
      }
    }
  }
  return std::nullopt;
}

// Whether a key `v.k` is already among the fields of a node `v` that is
// also a key (and so spread): a second copy would break the node's columns.
bool spread_elsewhere(const Expression& key, const std::vector<Expression>& group_by,
                      const std::vector<DataChunk>& input) {
  const auto* access = key.get_if<pe::PropertyAccess>();
  const auto* v = access != nullptr ? access->object->get_if<pe::Variable>() : nullptr;
  if (v == nullptr) return false;
  const Expression whole{pe::Variable{v->name}};
  if (std::find(group_by.begin(), group_by.end(), whole) == group_by.end()) return false;
  return std::any_of(input.begin(), input.end(), [&](const DataChunk& chunk) {
    const auto& fields = chunk.field_names();
    return std::ranges::find(fields, v->name + "._id") != fields.end() &&
           std::ranges::find(fields, v->name + "." + access->key) != fields.end();
  });
}

// The group keys with each node or relationship variable spread over its
// fields (`spread_fields` of the first chunk that has "{var}._id"), so that
// the groups carry the whole node on to the items after them.
std::vector<Expression> spread_keys(const std::vector<Expression>& group_by,
                                    const std::vector<DataChunk>& input) {
  std::vector<Expression> out;
  for (const Expression& key : group_by) {
    const auto* v = key.get_if<pe::Variable>();
    std::vector<size_t> spread;
    const DataChunk* holder = nullptr;
    for (const DataChunk& chunk : input) {
      if (v == nullptr || !spread.empty()) break;
      spread = spread_fields(v->name, chunk.field_names());
      holder = &chunk;
    }
    if (spread.empty()) {
      if (!spread_elsewhere(key, group_by, input)) out.push_back(key);
      continue;
    }
    for (const size_t field : spread) {
      out.emplace_back(pe::PropertyAccess{parser::make_box(Expression(pe::Variable{v->name})),
                                          holder->field_names()[field].substr(v->name.size() + 1)});
    }
  }
  return out;
}

bool is_one_of(AggregateKind kind, std::initializer_list<AggregateKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Every chunk holds each argument column with one Arrow type.
bool uniform_arguments(const Prepared& p) {
  for (const std::optional<size_t>& col : p.arg_column) {
    if (!col) continue;
    const arrow::DataType* type = nullptr;
    for (const DataChunk& chunk : p.chunks) {
      const arrow::DataType& t = *chunk.column(*col)->type();
      if (t.id() == arrow::Type::NA) return false;
      if (type != nullptr && !type->Equals(t)) return false;
      type = &t;
    }
  }
  return true;
}

// Every DISTINCT call reads an Int64 column in every chunk.
bool int64_distinct_arguments(const Prepared& p) {
  for (size_t i = 0; i < p.calls.size(); ++i) {
    if (!p.calls[i].distinct) continue;
    if (!p.arg_column[i] || !all_columns_of(p, *p.arg_column[i], arrow::Type::INT64)) return false;
  }
  return true;
}

}  // namespace

Result<Prepared, ExecutionError> prepare(const planner::LogicalAggregate& agg,
                                         const std::vector<DataChunk>& input,
                                         const AggregateRun& run) {
  Prepared out;
  for (const planner::AggregateCall& call : agg.aggregates) {
    RUVO_ASSIGN_OR_RETURN(PreparedCall prepared, prepare_call(call));
    out.calls.push_back(std::move(prepared));
  }
  out.keys = spread_keys(agg.group_by, input);
  out.num_keys = out.keys.size();
  std::vector<const Expression*> reads;
  // Per read: whether a spread variable's identity column stands for it.
  std::vector<bool> identity;
  for (const Expression& key : out.keys) {
    reads.push_back(&key);
    identity.push_back(false);
  }
  for (const PreparedCall& call : out.calls) {
    out.arg_column.push_back(call.arg ? std::optional<size_t>(reads.size()) : std::nullopt);
    if (call.arg) {
      reads.push_back(call.arg);
      identity.push_back(call.fn.kind == AggregateKind::Count);
    }
  }
  // Per read, the field it reads in every chunk, while each chunk has it.
  std::vector<std::optional<std::string>> fields(reads.size());
  std::vector<bool> one_field(reads.size(), !run.bounds.empty());
  for (const DataChunk& chunk : input) {
    out.total_rows += chunk.num_rows();
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (size_t read = 0; read < reads.size(); ++read) {
      const Expression* e = reads[read];
      if (const std::optional<size_t> c = named_column(*e, chunk.field_names(), identity[read]);
          c && *c < chunk.num_columns()) {
        if (one_field[read]) {
          const std::string& field = chunk.field_names()[*c];
          one_field[read] = !fields[read] || *fields[read] == field;
          fields[read] = field;
        }
        columns.push_back(chunk.column(*c));
        types.push_back(chunk.column_types()[*c]);
        continue;
      }
      one_field[read] = false;
      // A column other chunks hold and this one lacks reads as nulls, as
      // does anything of a chunk without rows (an empty match carries no
      // columns to evaluate against).
      if (chunk.num_rows() == 0 ||
          std::any_of(input.begin(), input.end(), [&](const DataChunk& other) {
            const std::optional<size_t> c = named_column(*e, other.field_names(), identity[read]);
            return c && *c < other.num_columns();
          })) {
        columns.push_back(allocated(
            arrow::MakeArrayOfNull(arrow::null(), static_cast<int64_t>(chunk.num_rows()))));
        types.push_back(PhysicalType::Any);
        continue;
      }
      if (run.eval == nullptr) {
        return fail("Aggregate input is not a column of its input: " + expression_text(*e));
      }
      RUVO_ASSIGN_OR_RETURN(TypedArray a, evaluate(*run.eval, *e, chunk));
      if (static_cast<uint64_t>(a.length()) != chunk.num_rows()) {
        return fail("Aggregate input gave " + std::to_string(a.length()) + " values for " +
                    std::to_string(chunk.num_rows()) + " rows: " + expression_text(*e));
      }
      columns.push_back(std::move(a.array));
      types.push_back(a.physical_type);
    }
    out.chunks.emplace_back(std::move(columns), std::move(types), chunk.num_rows());
  }
  out.bounds.resize(reads.size());
  for (size_t read = 0; read < reads.size(); ++read) {
    if (!one_field[read] || !fields[read]) continue;
    for (const ColumnBounds& b : run.bounds) {
      if (b.field == *fields[read]) out.bounds[read] = std::pair{b.lo, b.hi};
    }
  }
  return out;
}

// Every chunk holds `column` with this Arrow type and this physical type.
bool all_columns_of(const Prepared& p, size_t column, arrow::Type::type type,
                    PhysicalType physical) {
  return std::all_of(p.chunks.begin(), p.chunks.end(), [&](const DataChunk& c) {
    return c.column(column)->type_id() == type && c.column_types()[column] == physical;
  });
}

bool all_columns_of(const Prepared& p, size_t column, arrow::Type::type type) {
  return std::all_of(p.chunks.begin(), p.chunks.end(),
                     [&](const DataChunk& c) { return c.column(column)->type_id() == type; });
}

std::vector<AggregatePath> eligible_paths(const Prepared& p) {
  using K = AggregateKind;
  const auto all = [&](std::initializer_list<AggregateKind> kinds) {
    return std::all_of(p.calls.begin(), p.calls.end(),
                       [&](const PreparedCall& c) { return is_one_of(c.fn.kind, kinds); });
  };
  const bool fast_input = p.total_rows > 0 && uniform_arguments(p);
  const bool grouped_kinds = all({K::Count, K::Sum, K::Avg, K::Min, K::Max, K::CountStar});
  if (std::any_of(p.calls.begin(), p.calls.end(),
                  [](const PreparedCall& c) { return c.distinct; })) {
    if (fast_input && grouped_kinds && int64_distinct_arguments(p)) {
      return {AggregatePath::DistinctFast, AggregatePath::Distinct};
    }
    return {AggregatePath::Distinct};
  }
  std::vector<AggregatePath> out;
  if (p.num_keys == 0 && all({K::Count, K::CountStar})) out.push_back(AggregatePath::CountOnly);
  if (fast_input && p.num_keys > 0 && grouped_kinds) {
    out.push_back(AggregatePath::GroupedFast);
  }
  if (fast_input && p.num_keys == 0 && !p.calls.empty() && all({K::Sum, K::Avg, K::Min, K::Max})) {
    out.push_back(AggregatePath::GlobalFast);
  }
  // Without keys, every row in one group: COUNT beside the other calls.
  if (fast_input && p.num_keys == 0 && !p.calls.empty() && grouped_kinds) {
    out.push_back(AggregatePath::GroupedFast);
  }
  out.push_back(AggregatePath::General);
  return out;
}

}  // namespace ruvo::processor::aggregate_detail
