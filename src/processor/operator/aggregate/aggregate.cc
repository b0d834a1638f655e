#include "processor/operator/aggregate/aggregate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/task_system.h"
#include "function/accumulator.h"
#include "function/aggregate_function.h"
#include "function/function_registry.h"
#include "function/utf8_text.h"
#include "optimizer/aggregate_rules.h"
#include "parser/structural_form.h"
#include "planner/projection_planner.h"
#include "processor/execution_error.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::Expression;

constexpr uint64_t kChunkRows = 2048;
constexpr std::string_view kDistinctSuffix = "_DISTINCT";

bool has_star(const std::vector<Expression>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const Expression& e) { return e.get_if<pe::Star>() != nullptr; });
}

// One call: its function, DISTINCT flag and its value argument (none for
// COUNT(*) and for a COUNT over a star).
struct PreparedCall {
  AggregateFunction fn;
  bool distinct = false;
  const Expression* arg = nullptr;
};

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
  return fail("The percentile fraction must be a constant number: " + expression_text(e));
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
// relationship variable spread over its "{var}.{column}" fields stands for
// its internal id: count(n) counts the rows where n is bound, collect(n)
// gathers the ids.
std::optional<size_t> named_column(const Expression& e, const std::vector<std::string>& fields) {
  if (const auto* v = e.get_if<pe::Variable>()) {
    if (const auto found = find_field_index(v->name, fields)) return found;
    const std::string id = v->name + "._id";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == id) return i;
    }
    return std::nullopt;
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

// The operator's input reduced to what it reads: per chunk, the key columns
// then one column per call with a value argument, all num_rows long. A
// column a chunk lacks is an all-null column of type Any.
struct Prepared {
  std::vector<PreparedCall> calls;
  std::vector<Expression> keys;  // the group keys, a node's spread out
  size_t num_keys = 0;
  std::vector<std::optional<size_t>> arg_column;  // per call: column in `chunks`
  std::vector<DataChunk> chunks;
  uint64_t total_rows = 0;
};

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
  for (const Expression& key : out.keys) reads.push_back(&key);
  for (const PreparedCall& call : out.calls) {
    out.arg_column.push_back(call.arg ? std::optional<size_t>(reads.size()) : std::nullopt);
    if (call.arg) reads.push_back(call.arg);
  }
  for (const DataChunk& chunk : input) {
    out.total_rows += chunk.num_rows();
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (const Expression* e : reads) {
      if (const std::optional<size_t> c = named_column(*e, chunk.field_names());
          c && *c < chunk.num_columns()) {
        columns.push_back(chunk.column(*c));
        types.push_back(chunk.column_types()[*c]);
        continue;
      }
      // A column other chunks hold and this one lacks reads as nulls, as
      // does anything of a chunk without rows (an empty match carries no
      // columns to evaluate against).
      if (chunk.num_rows() == 0 ||
          std::any_of(input.begin(), input.end(), [&](const DataChunk& other) {
            const std::optional<size_t> c = named_column(*e, other.field_names());
            return c && *c < other.num_columns();
          })) {
        columns.push_back(
            arrow::MakeArrayOfNull(arrow::null(), static_cast<int64_t>(chunk.num_rows()))
                .ValueOrDie());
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

// Every DISTINCT call reads an Int64 column in every chunk.
bool int64_distinct_arguments(const Prepared& p) {
  for (size_t i = 0; i < p.calls.size(); ++i) {
    if (!p.calls[i].distinct) continue;
    if (!p.arg_column[i] || !all_columns_of(p, *p.arg_column[i], arrow::Type::INT64)) return false;
  }
  return true;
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
  out.push_back(AggregatePath::General);
  return out;
}

// ---- group keys

Value cell(const DataChunk& chunk, size_t column, uint64_t row) {
  std::optional<Value> v = chunk.get_value(column, row);
  return v ? std::move(*v) : Value();
}

Value group_key(const DataChunk& chunk, size_t num_keys, uint64_t row) {
  if (num_keys == 0) return Value();
  if (num_keys == 1) return cell(chunk, 0, row);
  std::vector<Value> parts;
  parts.reserve(num_keys);
  for (size_t k = 0; k < num_keys; ++k) parts.push_back(cell(chunk, k, row));
  return Value::make_list(std::move(parts));
}

// Key equality: Value equality, except that a Double equals only a Double
// of the same sign and value (a NaN equals nothing), inside Lists too.
bool key_equal(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::Double && b.kind() == ValueKind::Double) {
    return a.as_double() == b.as_double() &&
           std::signbit(a.as_double()) == std::signbit(b.as_double());
  }
  if (a.kind() == ValueKind::List && b.kind() == ValueKind::List) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!key_equal(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Groups in first-met order, found by the key's hash and then key equality.
template <typename Group>
class GroupTable {
 public:
  // The group of `key`, made by `make` when new.
  template <typename Make>
  Group& find_or_add(Value key, Make&& make) {
    std::vector<size_t>& bucket = index_[key.hash64()];
    for (size_t g : bucket) {
      if (key_equal(keys_[g], key)) return groups_[g];
    }
    bucket.push_back(groups_.size());
    keys_.push_back(std::move(key));
    groups_.push_back(make());
    return groups_.back();
  }
  std::vector<Value>& keys() { return keys_; }
  std::vector<Group>& groups() { return groups_; }

 private:
  std::unordered_map<uint64_t, std::vector<size_t>> index_;
  std::vector<Value> keys_;
  std::vector<Group> groups_;
};

// One output column with a row per group: built straight into an Arrow
// array, or held as Values and converted chunk by chunk.
struct OutputColumn {
  std::shared_ptr<arrow::Array> array;
  PhysicalType type = PhysicalType::Any;
  std::vector<Value> values;  // when `array` is unset
};

// The finished groups column by column: the key columns, then one column
// per call.
struct Results {
  size_t groups = 0;
  std::vector<OutputColumn> columns;
};

// The groups' keys as key columns; several keys come as one List per group.
std::vector<OutputColumn> key_columns(std::vector<Value> keys, size_t num_keys) {
  std::vector<OutputColumn> out(num_keys);
  if (num_keys == 1) {
    out[0].values = std::move(keys);
    return out;
  }
  for (OutputColumn& column : out) column.values.reserve(keys.size());
  for (Value& key : keys) {
    if (num_keys == 0) break;
    const std::vector<Value>& parts = key.as_list();
    for (size_t k = 0; k < num_keys; ++k) out[k].values.push_back(parts[k]);
  }
  return out;
}

// Results from the groups' keys and their per-call values.
Results results_of(std::vector<Value> keys, std::vector<std::vector<Value>> values, size_t num_keys,
                   size_t num_calls) {
  Results out;
  out.groups = keys.size();
  out.columns = key_columns(std::move(keys), num_keys);
  for (size_t i = 0; i < num_calls; ++i) {
    OutputColumn column;
    column.values.reserve(values.size());
    for (std::vector<Value>& group : values) column.values.push_back(std::move(group[i]));
    out.columns.push_back(std::move(column));
  }
  return out;
}

// A column of Int64 numbers without nulls.
Result<OutputColumn, ExecutionError> int64_output(const std::vector<int64_t>& numbers) {
  arrow::Int64Builder builder;
  if (!builder.AppendValues(numbers).ok()) return fail("Cannot build a result column");
  arrow::Result<std::shared_ptr<arrow::Array>> array = builder.Finish();
  if (!array.ok()) return fail(array.status().ToString());
  return OutputColumn{std::move(*array), PhysicalType::Int64, {}};
}

std::vector<Accumulator> fresh_accumulators(const std::vector<PreparedCall>& calls) {
  std::vector<Accumulator> out;
  out.reserve(calls.size());
  for (const PreparedCall& c : calls) out.emplace_back(c.fn);
  return out;
}

Result<std::vector<Value>, ExecutionError> finalize_all(const std::vector<Accumulator>& accs) {
  std::vector<Value> out;
  out.reserve(accs.size());
  for (const Accumulator& a : accs) {
    Result<Value, std::string> v = a.finalize();
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<void, ExecutionError> fold(Accumulator& acc, const Value& v) {
  Result<void, std::string> r = acc.update(v);
  if (!r) return fail(r.error());
  return {};
}

// ---- paths

// The values a DISTINCT call has folded for one group, by hash.
class SeenValues {
 public:
  // True when `v` is new (and now recorded).
  bool insert(const Value& v) {
    std::vector<Value>& bucket = by_hash_[v.hash64()];
    if (std::find(bucket.begin(), bucket.end(), v) != bucket.end()) return false;
    bucket.push_back(v);
    return true;
  }

 private:
  std::unordered_map<uint64_t, std::vector<Value>> by_hash_;
};

struct RowGroup {
  std::vector<Accumulator> accs;
  std::vector<SeenValues> seen;  // per call; used by DISTINCT calls only
};

// General and Distinct: every row folded into its group's accumulators.
Result<Results, ExecutionError> row_path(const Prepared& p) {
  GroupTable<RowGroup> table;
  const Value one = Value::make_int64(1);
  for (const DataChunk& chunk : p.chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      RowGroup& g = table.find_or_add(group_key(chunk, p.num_keys, row), [&] {
        return RowGroup{fresh_accumulators(p.calls), std::vector<SeenValues>(p.calls.size())};
      });
      for (size_t i = 0; i < p.calls.size(); ++i) {
        if (!p.arg_column[i]) {
          RUVO_TRY(fold(g.accs[i], one));
          continue;
        }
        Value v = cell(chunk, *p.arg_column[i], row);
        if (v.is_null()) continue;
        // STRING_AGG joins texts as they are and other values in their
        // debug print (Int64(7)).
        if (p.calls[i].fn.kind == AggregateKind::StringAgg && v.kind() != ValueKind::String) {
          v = Value::make_string(v.to_debug_string());
        }
        if (p.calls[i].distinct && !g.seen[i].insert(v)) continue;
        RUVO_TRY(fold(g.accs[i], v));
      }
    }
  }
  std::vector<std::vector<Value>> values;
  values.reserve(table.groups().size());
  for (RowGroup& g : table.groups()) {
    RUVO_ASSIGN_OR_RETURN(std::vector<Value> group, finalize_all(g.accs));
    values.push_back(std::move(group));
  }
  return results_of(std::move(table.keys()), std::move(values), p.num_keys, p.calls.size());
}

// Only COUNT and COUNT(*) without keys: counts from chunk and column sizes.
Results count_only_path(const Prepared& p) {
  std::vector<Value> counts;
  for (size_t i = 0; i < p.calls.size(); ++i) {
    int64_t n = 0;
    for (const DataChunk& chunk : p.chunks) {
      if (!p.arg_column[i]) {
        n += static_cast<int64_t>(chunk.num_rows());
      } else {
        const arrow::Array& a = *chunk.column(*p.arg_column[i]);
        n += a.type_id() == arrow::Type::NA ? 0 : a.length() - a.null_count();
      }
    }
    counts.push_back(Value::make_int64(n));
  }
  return results_of({Value()}, {std::move(counts)}, 0, p.calls.size());
}

Result<void, ExecutionError> fold_column(Accumulator& acc, const arrow::Array& column) {
  Result<void, std::string> r = acc.update_column(column);
  if (!r) return fail(r.error());
  return {};
}

// No keys, only SUM, AVG, MIN and MAX: each argument column folded whole.
Result<Results, ExecutionError> global_fast_path(const Prepared& p) {
  std::vector<Accumulator> accs = fresh_accumulators(p.calls);
  for (size_t i = 0; i < p.calls.size(); ++i) {
    for (const DataChunk& chunk : p.chunks) {
      RUVO_TRY(fold_column(accs[i], *chunk.column(*p.arg_column[i])));
    }
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, finalize_all(accs));
  return results_of({Value()}, {std::move(values)}, 0, p.calls.size());
}

// The first slot to probe for a 64-bit key in a table of `slots` slots (a
// power of two): the top bits of the key times an odd constant, which every
// key bit reaches (the low bits of a Double's image are often all zero).
size_t home_slot(uint64_t key, size_t slots) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(slots)));
}

// Numbers filed under keys: open addressing over a power-of-two table of
// slots, grown at half load. `Hash` gives a key's 64-bit image; keys with
// equal images are told apart by ==.
template <typename Key, typename Hash>
class NumberMap {
 public:
  NumberMap() : slots_(1024) {}

  size_t size() const { return size_; }

  // The number filed under `key`; `next`, now filed, when the key is new.
  uint32_t find_or_add(const Key& key, uint32_t next) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = Hash{}(key);
    Slot& slot = probe(key, hash);
    if (!slot.used) {
      slot = {key, hash, next, true};
      ++size_;
    }
    return slot.number;
  }

 private:
  struct Slot {
    Key key{};
    uint64_t hash = 0;
    uint32_t number = 0;
    bool used = false;
  };

  Slot& probe(const Key& key, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = home_slot(hash, slots_.size());
    while (slots_[i].used && (slots_[i].hash != hash || !(slots_[i].key == key))) {
      i = (i + 1) & mask;
    }
    return slots_[i];
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.used) probe(s.key, s.hash) = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

struct BitsOf {
  uint64_t operator()(int64_t key) const { return static_cast<uint64_t>(key); }
};

// A 64-bit key (an Int64, or a Double's bits) to its group number.
using Int64GroupMap = NumberMap<int64_t, BitsOf>;
// A text to its group number. The views point into the input columns, which
// outlive the map.
using StringGroupMap = NumberMap<std::string_view, std::hash<std::string_view>>;

// The groups of the input: every row's group number (rows numbered across
// the chunks in order), each group's number of rows, and the key columns
// with one row per group in number order.
struct RowGroups {
  std::vector<uint32_t> ids;
  std::vector<uint64_t> sizes;
  std::vector<OutputColumn> keys;
};

Result<OutputColumn, ExecutionError> finished(arrow::ArrayBuilder& builder, PhysicalType type) {
  arrow::Result<std::shared_ptr<arrow::Array>> array = builder.Finish();
  if (!array.ok()) return fail(array.status().ToString());
  return OutputColumn{std::move(*array), type, {}};
}

// Numbers the rows by a single key column of one type. `find(value, next)`
// gives the group of a non-null key, `next` when the key opens a group;
// null keys share one group.
template <typename ArrayType, typename BuilderType, typename Find>
Result<RowGroups, ExecutionError> number_by_column(const Prepared& p, PhysicalType type,
                                                   Find find) {
  RowGroups out;
  out.ids.resize(p.total_rows);
  uint32_t* id = out.ids.data();
  BuilderType keys;
  std::optional<uint32_t> null_group;
  for (const DataChunk& chunk : p.chunks) {
    const auto& column = static_cast<const ArrayType&>(*chunk.column(0));
    if (column.null_count() == 0) {
      for (int64_t row = 0; row < column.length(); ++row) {
        const auto next = static_cast<uint32_t>(out.sizes.size());
        const uint32_t g = find(column.GetView(row), next);
        if (g == next) {
          if (!keys.Append(column.GetView(row)).ok()) return fail("Cannot build the key column");
          out.sizes.push_back(0);
        }
        ++out.sizes[g];
        *id++ = g;
      }
      continue;
    }
    for (int64_t row = 0; row < column.length(); ++row) {
      const auto next = static_cast<uint32_t>(out.sizes.size());
      uint32_t g;
      if (column.IsNull(row)) {
        if (!null_group) null_group = next;
        g = *null_group;
        if (g == next && !keys.AppendNull().ok()) return fail("Cannot build the key column");
      } else {
        g = find(column.GetView(row), next);
        if (g == next && !keys.Append(column.GetView(row)).ok()) {
          return fail("Cannot build the key column");
        }
      }
      if (g == next) out.sizes.push_back(0);
      ++out.sizes[g];
      *id++ = g;
    }
  }
  RUVO_ASSIGN_OR_RETURN(OutputColumn key, finished(keys, type));
  out.keys.push_back(std::move(key));
  return out;
}

// Any keys: each row's key as a Value, filed in a GroupTable.
RowGroups number_by_values(const Prepared& p) {
  RowGroups out;
  out.ids.reserve(p.total_rows);
  GroupTable<uint32_t> table;
  for (const DataChunk& chunk : p.chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      const auto next = static_cast<uint32_t>(table.groups().size());
      const uint32_t g = table.find_or_add(group_key(chunk, p.num_keys, row), [&] { return next; });
      if (g == next) out.sizes.push_back(0);
      ++out.sizes[g];
      out.ids.push_back(g);
    }
  }
  out.keys = key_columns(std::move(table.keys()), p.num_keys);
  return out;
}

// Rows of an Int64 column handed to one worker: rows [begin, begin + rows)
// of one chunk's array, `first_row` the first one's number among all rows.
struct Int64Piece {
  const arrow::Int64Array* values;
  int64_t begin;
  int64_t rows;
  uint64_t first_row;
};

// The most rows of one piece.
constexpr int64_t kPieceRows = int64_t{1} << 16;

// The column cut into pieces, in row order.
std::vector<Int64Piece> int64_pieces(const Prepared& p, size_t column) {
  std::vector<Int64Piece> out;
  uint64_t first_row = 0;
  for (const DataChunk& chunk : p.chunks) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk.column(column));
    for (int64_t begin = 0; begin < values.length(); begin += kPieceRows) {
      out.push_back({&values, begin, std::min(kPieceRows, values.length() - begin),
                     first_row + static_cast<uint64_t>(begin)});
    }
    first_row += static_cast<uint64_t>(values.length());
  }
  return out;
}

// Runs body(piece index) for every piece on the data-parallel pool; false
// when the pool fails.
template <typename Body>
bool for_each_piece(size_t pieces, Body body) {
  return parallel_for(pieces, 1,
                      [&](size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) body(i);
                      })
      .ok();
}

// Whether every chunk's `column` is free of nulls.
bool without_nulls(const Prepared& p, size_t column) {
  return std::all_of(p.chunks.begin(), p.chunks.end(),
                     [&](const DataChunk& c) { return c.column(column)->null_count() == 0; });
}

// Per group, `step(state, value)` folded over every value of an Int64
// column without nulls, piece by piece in parallel (one state per group and
// piece, starting at `init`), the pieces' states then joined in row order
// by `join(state, piece_state)`. None when the pieces' states would not pay
// (one piece, or more states than rows).
template <typename T, typename Step, typename Join>
std::optional<std::vector<T>> fold_pieces(const Prepared& p, size_t column, const RowGroups& groups,
                                          T init, Step step, Join join) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  const size_t n = groups.sizes.size();
  if (pieces.size() < 2 || n * pieces.size() > p.total_rows) return std::nullopt;
  std::vector<std::vector<T>> states(pieces.size());
  const bool done = for_each_piece(pieces.size(), [&](size_t i) {
    const Int64Piece& piece = pieces[i];
    std::vector<T>& state = states[i];
    state.assign(n, init);
    const int64_t* v = piece.values->raw_values() + piece.begin;
    const uint32_t* ids = groups.ids.data() + piece.first_row;
    for (int64_t r = 0; r < piece.rows; ++r) step(state[ids[r]], v[r]);
  });
  if (!done) return std::nullopt;
  std::vector<T> out = std::move(states.front());
  for (size_t i = 1; i < states.size(); ++i) {
    for (size_t g = 0; g < n; ++g) join(out[g], states[i][g]);
  }
  return out;
}

// The smallest and largest non-null value of an Int64 column; none when
// every value is null.
std::optional<std::pair<int64_t, int64_t>> int64_range(const Prepared& p, size_t column) {
  struct Range {
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    bool any = false;
  };
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  std::vector<Range> ranges(pieces.size());
  const auto scan = [&](size_t i) {
    const Int64Piece& piece = pieces[i];
    Range r;
    const int64_t* v = piece.values->raw_values() + piece.begin;
    const bool nulls = piece.values->null_count() > 0;
    for (int64_t k = 0; k < piece.rows; ++k) {
      if (nulls && piece.values->IsNull(piece.begin + k)) continue;
      r.lo = std::min(r.lo, v[k]);
      r.hi = std::max(r.hi, v[k]);
      r.any = true;
    }
    ranges[i] = r;
  };
  if (pieces.size() < 2 || !for_each_piece(pieces.size(), scan)) {
    for (size_t i = 0; i < pieces.size(); ++i) scan(i);
  }
  Range all;
  for (const Range& r : ranges) {
    all.lo = std::min(all.lo, r.lo);
    all.hi = std::max(all.hi, r.hi);
    all.any = all.any || r.any;
  }
  if (!all.any) return std::nullopt;
  return std::pair{all.lo, all.hi};
}

// The number of values from the smallest to the largest, less one.
uint64_t span_of(const std::pair<int64_t, int64_t>& range) {
  return static_cast<uint64_t>(range.second) - static_cast<uint64_t>(range.first);
}

// Int64 numbers spanning fewer than this many values, or fewer than there
// are rows, are looked up in a table indexed by their distance from the
// smallest one rather than in a hash map.
constexpr uint64_t kDirectKeySpan = uint64_t{1} << 16;

// Rows numbered by one Int64 key without nulls whose values lie in
// [lo, lo + span], pieces of rows in parallel: each piece lists the values
// in the order it first meets them, the lists taken in row order number the
// groups (so groups come in the order of their first rows, as one pass over
// the rows gives them), then each piece numbers its rows and counts its
// groups' rows. None on one piece, or when the pool fails.
std::optional<RowGroups> number_by_slots(const Prepared& p, int64_t lo, uint64_t span) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, 0);
  if (pieces.size() < 2) return std::nullopt;
  const auto slot = [lo](int64_t v) {
    return static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
  };
  std::vector<std::vector<uint32_t>> met(pieces.size());
  bool done = for_each_piece(pieces.size(), [&](size_t i) {
    const Int64Piece& piece = pieces[i];
    std::vector<uint8_t> seen(span + 1, 0);
    const int64_t* v = piece.values->raw_values() + piece.begin;
    for (int64_t r = 0; r < piece.rows; ++r) {
      const uint64_t s = slot(v[r]);
      if (seen[s] == 0) {
        seen[s] = 1;
        met[i].push_back(static_cast<uint32_t>(s));
      }
    }
  });
  if (!done) return std::nullopt;
  constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> group_of(span + 1, kNoGroup);
  arrow::Int64Builder keys;
  uint32_t groups = 0;
  for (const std::vector<uint32_t>& slots : met) {
    for (uint32_t s : slots) {
      if (group_of[s] != kNoGroup) continue;
      group_of[s] = groups++;
      if (!keys.Append(lo + static_cast<int64_t>(s)).ok()) return std::nullopt;
    }
  }
  RowGroups out;
  out.ids.resize(p.total_rows);
  std::vector<std::vector<uint64_t>> sizes(pieces.size());
  done = for_each_piece(pieces.size(), [&](size_t i) {
    const Int64Piece& piece = pieces[i];
    sizes[i].assign(groups, 0);
    const int64_t* v = piece.values->raw_values() + piece.begin;
    uint32_t* id = out.ids.data() + piece.first_row;
    for (int64_t r = 0; r < piece.rows; ++r) {
      const uint32_t g = group_of[slot(v[r])];
      id[r] = g;
      ++sizes[i][g];
    }
  });
  if (!done) return std::nullopt;
  out.sizes.assign(groups, 0);
  for (const std::vector<uint64_t>& part : sizes) {
    for (uint32_t g = 0; g < groups; ++g) out.sizes[g] += part[g];
  }
  Result<OutputColumn, ExecutionError> key = finished(keys, PhysicalType::Int64);
  if (!key) return std::nullopt;
  out.keys.push_back(std::move(*key));
  return out;
}

// A single Int64, Double or text key is hashed as its own type: NaN keys
// open a group each, -0.0 and +0.0 differ by their bits.
Result<RowGroups, ExecutionError> number_groups(const Prepared& p) {
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::INT64, PhysicalType::Int64)) {
    const std::optional<std::pair<int64_t, int64_t>> range = int64_range(p, 0);
    const uint64_t span = range ? span_of(*range) : 0;
    if (range && span < kDirectKeySpan && without_nulls(p, 0)) {
      if (std::optional<RowGroups> numbered = number_by_slots(p, range->first, span)) {
        return std::move(*numbered);
      }
    }
    if (range && span < std::max(kDirectKeySpan, p.total_rows)) {
      constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();
      std::vector<uint32_t> slots(span + 1, kNoGroup);
      const auto lo = static_cast<uint64_t>(range->first);
      return number_by_column<arrow::Int64Array, arrow::Int64Builder>(
          p, PhysicalType::Int64, [&](int64_t v, uint32_t next) {
            uint32_t& slot = slots[static_cast<uint64_t>(v) - lo];
            if (slot == kNoGroup) slot = next;
            return slot;
          });
    }
    Int64GroupMap map;
    return number_by_column<arrow::Int64Array, arrow::Int64Builder>(
        p, PhysicalType::Int64, [&](int64_t v, uint32_t next) { return map.find_or_add(v, next); });
  }
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::DOUBLE, PhysicalType::Double)) {
    Int64GroupMap map;
    return number_by_column<arrow::DoubleArray, arrow::DoubleBuilder>(
        p, PhysicalType::Double, [&](double v, uint32_t next) {
          return std::isnan(v) ? next : map.find_or_add(std::bit_cast<int64_t>(v), next);
        });
  }
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::STRING, PhysicalType::String)) {
    StringGroupMap map;
    return number_by_column<arrow::StringArray, arrow::StringBuilder>(
        p, PhysicalType::String,
        [&](std::string_view v, uint32_t next) { return map.find_or_add(v, next); });
  }
  return number_by_values(p);
}

// Runs `body(values, first_row)` over every chunk's `column` as an Int64
// array, `first_row` the number of the chunk's first row.
template <typename Body>
void for_int64_chunks(const Prepared& p, size_t column, Body body) {
  uint64_t first_row = 0;
  for (const DataChunk& chunk : p.chunks) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk.column(column));
    body(values, first_row);
    first_row += static_cast<uint64_t>(values.length());
  }
}

// Folds `step(group, value)` over the non-null values of an Int64 column,
// only over the rows `only` marks when given.
template <typename Step>
void fold_int64(const Prepared& p, size_t column, const RowGroups& groups,
                const std::vector<uint8_t>* only, Step step) {
  for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
    const int64_t* v = values.raw_values();
    const uint32_t* ids = groups.ids.data() + first_row;
    const uint8_t* marked = only ? only->data() + first_row : nullptr;
    const int64_t rows = values.length();
    if (values.null_count() == 0 && marked == nullptr) {
      for (int64_t r = 0; r < rows; ++r) step(ids[r], v[r]);
      return;
    }
    for (int64_t r = 0; r < rows; ++r) {
      if (values.IsValid(r) && (marked == nullptr || marked[r] != 0)) step(ids[r], v[r]);
    }
  });
}

// Per group, the count, exact total or extreme of an Int64 column's
// non-null values (of the rows `only` marks, when given), finalised as the
// accumulators would and built straight into an Arrow column.
Result<OutputColumn, ExecutionError> int64_column_results(const Prepared& p, size_t column,
                                                          AggregateKind kind,
                                                          const RowGroups& groups,
                                                          const std::vector<uint8_t>* only) {
  using K = AggregateKind;
  const size_t n = groups.sizes.size();
  std::vector<int64_t> count(n, 0);
  std::vector<__int128> total;
  std::vector<int64_t> extreme;
  // Without nulls and without marked rows each group's values are its rows:
  // the group sizes are the counts.
  const bool every_row =
      only == nullptr && std::all_of(p.chunks.begin(), p.chunks.end(), [&](const DataChunk& c) {
        return c.column(column)->null_count() == 0;
      });
  if (every_row) count.assign(groups.sizes.begin(), groups.sizes.end());
  const auto fold_counted = [&](auto step) {
    if (every_row) {
      fold_int64(p, column, groups, nullptr, step);
    } else {
      fold_int64(p, column, groups, only, [&](uint32_t g, int64_t v) {
        ++count[g];
        step(g, v);
      });
    }
  };
  switch (kind) {
    case K::Sum:
    case K::Avg: {
      const auto add = [](__int128& t, int64_t v) { t += v; };
      if (auto folded =
              every_row ? fold_pieces<__int128>(p, column, groups, 0, add, add) : std::nullopt) {
        total = std::move(*folded);
        break;
      }
      total.assign(n, 0);
      fold_counted([&](uint32_t g, int64_t v) { total[g] += v; });
      break;
    }
    case K::Min:
    case K::Max: {
      const bool min = kind == K::Min;
      const int64_t init =
          min ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      const auto keep = [min](int64_t& e, int64_t v) { e = min ? std::min(e, v) : std::max(e, v); };
      if (auto folded = every_row ? fold_pieces<int64_t>(p, column, groups, init, keep, keep)
                                  : std::nullopt) {
        extreme = std::move(*folded);
        break;
      }
      extreme.assign(n, init);
      fold_counted([&](uint32_t g, int64_t v) { keep(extreme[g], v); });
      break;
    }
    default:
      fold_counted([](uint32_t, int64_t) {});
      return int64_output(count);
  }
  if (kind == K::Avg) {
    arrow::DoubleBuilder out;
    if (!out.Reserve(static_cast<int64_t>(n)).ok()) return fail("Cannot build a result column");
    for (size_t g = 0; g < n; ++g) {
      if (count[g] == 0) {
        out.UnsafeAppendNull();
      } else {
        out.UnsafeAppend(static_cast<double>(total[g]) / static_cast<double>(count[g]));
      }
    }
    return finished(out, PhysicalType::Double);
  }
  arrow::Int64Builder out;
  if (!out.Reserve(static_cast<int64_t>(n)).ok()) return fail("Cannot build a result column");
  for (size_t g = 0; g < n; ++g) {
    if (count[g] == 0) {
      out.UnsafeAppendNull();
    } else if (kind == K::Sum) {
      if (total[g] < std::numeric_limits<int64_t>::min() ||
          total[g] > std::numeric_limits<int64_t>::max()) {
        NumericTotal t;
        t.add_integer(total[g]);
        return fail(t.value().error());
      }
      out.UnsafeAppend(static_cast<int64_t>(total[g]));
    } else {
      out.UnsafeAppend(extreme[g]);
    }
  }
  return finished(out, PhysicalType::Int64);
}

// A group and a value met in it.
struct GroupValue {
  uint32_t group = 0;
  int64_t value = 0;
  bool operator==(const GroupValue&) const = default;
};

struct GroupValueBits {
  uint64_t operator()(const GroupValue& k) const {
    return static_cast<uint64_t>(k.value) ^
           (static_cast<uint64_t>(k.group) * 0xC2B2AE3D27D4EB4FULL);
  }
};

// The rows of an Int64 column whose value their group meets for the first
// time (null values never count): 1 marks such a row.
std::vector<uint8_t> first_of_each_value(const Prepared& p, size_t column,
                                         const RowGroups& groups) {
  std::vector<uint8_t> out(groups.ids.size(), 0);
  // Values spanning few numbers per group are marked in a table with a
  // flag per group and number.
  const std::optional<std::pair<int64_t, int64_t>> range = int64_range(p, column);
  if (!range) return out;
  const uint64_t width = span_of(*range) + 1;
  const uint64_t limit = std::max(kDirectKeySpan, p.total_rows);
  if (width != 0 && width <= limit && groups.sizes.size() <= limit / width) {
    const auto lo = static_cast<uint64_t>(range->first);
    const uint64_t flags = width * groups.sizes.size();
    const std::vector<Int64Piece> pieces = int64_pieces(p, column);
    // Without nulls, pieces of rows mark the first rows of their own values
    // in parallel; the marks of a piece whose value an earlier piece met
    // are then taken back, pieces in row order.
    if (pieces.size() >= 2 && flags * pieces.size() <= p.total_rows && without_nulls(p, column)) {
      std::vector<std::vector<uint64_t>> firsts(pieces.size());
      const bool done = for_each_piece(pieces.size(), [&](size_t i) {
        const Int64Piece& piece = pieces[i];
        std::vector<uint8_t> met(flags, 0);
        const int64_t* v = piece.values->raw_values() + piece.begin;
        for (int64_t r = 0; r < piece.rows; ++r) {
          const uint64_t row = piece.first_row + static_cast<uint64_t>(r);
          const uint64_t flag = groups.ids[row] * width + (static_cast<uint64_t>(v[r]) - lo);
          if (met[flag] != 0) continue;
          met[flag] = 1;
          out[row] = 1;
          firsts[i].push_back(row);
        }
      });
      if (done) {
        std::vector<uint8_t> met(flags, 0);
        for (size_t i = 0; i < pieces.size(); ++i) {
          const int64_t* v = pieces[i].values->raw_values() + pieces[i].begin;
          for (uint64_t row : firsts[i]) {
            const int64_t value = v[row - pieces[i].first_row];
            uint8_t& flag = met[groups.ids[row] * width + (static_cast<uint64_t>(value) - lo)];
            out[row] = flag == 0;
            flag = 1;
          }
        }
        return out;
      }
      std::fill(out.begin(), out.end(), 0);
    }
    std::vector<uint8_t> met(flags, 0);
    for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
      for (int64_t r = 0; r < values.length(); ++r) {
        const uint64_t row = first_row + static_cast<uint64_t>(r);
        if (!values.IsValid(r)) continue;
        uint8_t& flag =
            met[groups.ids[row] * width + (static_cast<uint64_t>(values.Value(r)) - lo)];
        out[row] = flag == 0;
        flag = 1;
      }
    });
    return out;
  }
  NumberMap<GroupValue, GroupValueBits> seen;
  for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
    for (int64_t r = 0; r < values.length(); ++r) {
      const uint64_t row = first_row + static_cast<uint64_t>(r);
      if (!values.IsValid(r)) continue;
      const auto next = static_cast<uint32_t>(seen.size());
      if (seen.find_or_add({groups.ids[row], values.Value(r)}, next) == next) out[row] = 1;
    }
  });
  return out;
}

// Per group, the accumulator's result over the group's values of `column`
// (any type), taking each group's rows out of the concatenated column.
Result<OutputColumn, ExecutionError> taken_column_results(
    const Prepared& p, size_t column, const AggregateFunction& fn, const RowGroups& groups,
    std::vector<std::vector<uint64_t>>& positions) {
  const size_t n = groups.sizes.size();
  if (positions.empty()) {
    positions.resize(n);
    for (uint64_t r = 0; r < groups.ids.size(); ++r) positions[groups.ids[r]].push_back(r);
  }
  Result<std::shared_ptr<arrow::Array>, std::string> arg = concatenated_column(p.chunks, column);
  if (!arg) return fail(arg.error());
  OutputColumn out;
  out.values.reserve(n);
  for (size_t g = 0; g < n; ++g) {
    Result<std::shared_ptr<arrow::Array>, std::string> taken = take_rows(**arg, positions[g]);
    if (!taken) return fail(taken.error());
    Accumulator acc(fn);
    RUVO_TRY(fold_column(acc, **taken));
    Result<Value, std::string> v = acc.finalize();
    if (!v) return fail(v.error());
    out.values.push_back(std::move(*v));
  }
  return out;
}

// Every row in one group, without key columns.
RowGroups one_group(const Prepared& p) {
  RowGroups out;
  out.ids.assign(p.total_rows, 0);
  out.sizes = {p.total_rows};
  return out;
}

// COUNT, COUNT(*), SUM, AVG, MIN and MAX, DISTINCT ones over Int64
// columns: rows numbered by group first (all in one group without keys),
// then each call's column folded per group: Int64 columns in one pass over
// the rows (a DISTINCT call's over the first row of each of its group's
// values), other columns by taking each group's values.
Result<Results, ExecutionError> grouped_fast_path(const Prepared& p) {
  RowGroups groups;
  if (p.num_keys == 0) {
    groups = one_group(p);
  } else {
    RUVO_ASSIGN_OR_RETURN(groups, number_groups(p));
  }
  std::vector<std::vector<uint64_t>> positions;  // per group, made on first need
  Results out;
  out.groups = groups.sizes.size();
  out.columns = std::move(groups.keys);
  for (size_t i = 0; i < p.calls.size(); ++i) {
    const std::optional<size_t> arg = p.arg_column[i];
    if (!arg) {
      std::vector<int64_t> rows(groups.sizes.begin(), groups.sizes.end());
      RUVO_ASSIGN_OR_RETURN(OutputColumn column, int64_output(rows));
      out.columns.push_back(std::move(column));
    } else if (all_columns_of(p, *arg, arrow::Type::INT64)) {
      std::vector<uint8_t> first;
      if (p.calls[i].distinct) first = first_of_each_value(p, *arg, groups);
      RUVO_ASSIGN_OR_RETURN(OutputColumn column,
                            int64_column_results(p, *arg, p.calls[i].fn.kind, groups,
                                                 p.calls[i].distinct ? &first : nullptr));
      out.columns.push_back(std::move(column));
    } else {
      RUVO_ASSIGN_OR_RETURN(OutputColumn column,
                            taken_column_results(p, *arg, p.calls[i].fn, groups, positions));
      out.columns.push_back(std::move(column));
    }
  }
  return out;
}

// ---- emitting

bool is_list(const Value& v) { return v.kind() == ValueKind::List; }

// Rows [start, start + rows) of a result column as an Arrow column.
Result<TypedArray, ExecutionError> output_slice(const OutputColumn& column, size_t start,
                                                size_t rows) {
  if (column.array) {
    return TypedArray{column.array->Slice(static_cast<int64_t>(start), static_cast<int64_t>(rows)),
                      column.type};
  }
  return values_to_column(std::span<const Value>(column.values.data() + start, rows));
}

// The key columns then the result columns, in 2048-row chunks, or in one
// chunk when some result is a List.
ChunksResult emit(const Results& results, size_t num_keys, size_t num_calls) {
  const size_t n = results.groups;
  if (n == 0) {
    if (num_keys > 0 || num_calls == 0) return std::vector<DataChunk>{empty_chunk()};
    return std::vector<DataChunk>{};
  }
  const bool any_list = std::any_of(
      results.columns.begin(), results.columns.end(),
      [](const OutputColumn& c) { return std::any_of(c.values.begin(), c.values.end(), is_list); });
  const size_t chunk_rows = any_list ? n : kChunkRows;
  std::vector<DataChunk> out;
  for (size_t start = 0; start < n; start += chunk_rows) {
    const size_t rows = std::min(n - start, chunk_rows);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (const OutputColumn& column : results.columns) {
      RUVO_ASSIGN_OR_RETURN(TypedArray slice, output_slice(column, start, rows));
      columns.push_back(std::move(slice.array));
      types.push_back(slice.physical_type);
    }
    out.emplace_back(std::move(columns), std::move(types), rows);
  }
  return out;
}

// Without keys and without input rows: one row of fresh results.
Result<Results, ExecutionError> empty_global(const Prepared& p) {
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, finalize_all(fresh_accumulators(p.calls)));
  return results_of({Value()}, {std::move(values)}, 0, p.calls.size());
}

Result<Results, ExecutionError> run_path(AggregatePath path, const Prepared& p) {
  switch (path) {
    case AggregatePath::CountOnly:
      return count_only_path(p);
    case AggregatePath::GroupedFast:
    case AggregatePath::DistinctFast:
      return grouped_fast_path(p);
    case AggregatePath::GlobalFast:
      return global_fast_path(p);
    case AggregatePath::Distinct:
    case AggregatePath::General:
      return row_path(p);
  }
  return fail("unknown aggregation path");
}

// An integer of a narrower kind as Int64.
void widen(Value& v) {
  switch (v.kind()) {
    case ValueKind::Int8:
      v = Value::make_int64(v.as_int8());
      break;
    case ValueKind::Int16:
      v = Value::make_int64(v.as_int16());
      break;
    case ValueKind::Int32:
      v = Value::make_int64(v.as_int32());
      break;
    case ValueKind::UInt8:
      v = Value::make_int64(v.as_uint8());
      break;
    case ValueKind::UInt16:
      v = Value::make_int64(v.as_uint16());
      break;
    case ValueKind::UInt32:
      v = Value::make_int64(v.as_uint32());
      break;
    default:
      break;
  }
}

// MIN and MAX of a narrower integer kind give Int64, as SUM does.
void widen_extremes(const std::vector<PreparedCall>& calls, size_t num_keys, Results& results) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].fn.kind != AggregateKind::Min && calls[i].fn.kind != AggregateKind::Max) continue;
    for (Value& v : results.columns[num_keys + i].values) widen(v);
  }
}

ChunksResult aggregate(const planner::LogicalAggregate& agg, std::vector<DataChunk> input,
                       const AggregateRun& run) {
  RUVO_ASSIGN_OR_RETURN(Prepared p, prepare(agg, input, run));
  input.clear();
  const std::vector<AggregatePath> paths = eligible_paths(p);
  AggregatePath path = paths.front();
  if (run.force_path) {
    if (std::find(paths.begin(), paths.end(), *run.force_path) == paths.end()) {
      return fail("The " + std::string(kAggregatePaths.name(*run.force_path)) +
                  " path cannot take this aggregation");
    }
    path = *run.force_path;
  }
  RUVO_ASSIGN_OR_RETURN(Results results, run_path(path, p));
  widen_extremes(p.calls, p.num_keys, results);
  if (results.groups == 0 && p.num_keys == 0 && !p.calls.empty()) {
    RUVO_ASSIGN_OR_RETURN(results, empty_global(p));
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks, emit(results, p.num_keys, p.calls.size()));
  std::vector<std::string> names;
  for (const Expression& key : p.keys) names.push_back(planner::group_key_name(key));
  for (std::string& name : optimizer::aggregate_output_names(agg.aggregates)) {
    names.push_back(std::move(name));
  }
  for (DataChunk& chunk : chunks) chunk = std::move(chunk).with_field_names(names);
  return chunks;
}

ChunksResult count_rel_table(const planner::LogicalCountRelTable& count, const AggregateRun& run) {
  if (run.storage == nullptr) return fail("No table catalog for CountRelTable");
  int64_t live = 0;
  if (auto table = run.storage->rel_tables().get(count.table_id)) {
    const UnseenRows* unseen =
        run.unseen != nullptr && run.unseen->hides_any(count.table_id) ? run.unseen : nullptr;
    (*table)->for_each_live_edge([&](uint64_t edge, uint64_t, uint64_t) {
      if (unseen == nullptr || !unseen->hides(count.table_id, edge)) ++live;
    });
    // Edges other running transactions deleted count until they commit.
    for (const auto& [edge, image] : edge_images(run.unseen, **table)) {
      if (image.deleted && !(*table)->is_live(edge)) ++live;
    }
  }
  std::vector<DataChunk> out;
  out.emplace_back(std::vector<std::shared_ptr<arrow::Array>>{std::make_shared<arrow::Int64Array>(
                       1, arrow::Buffer::FromString(
                              std::string(reinterpret_cast<const char*>(&live), sizeof live)))},
                   std::vector<PhysicalType>{PhysicalType::Int64}, 1);
  return out;
}

}  // namespace

std::optional<size_t> find_field_index(std::string_view name,
                                       const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  std::string_view digits = name.starts_with('+') ? name.substr(1) : name;
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) overflow = true;
      v = v * 10 + d;
    }
    if (!overflow && v < fields.size()) return static_cast<size_t>(v);
  }
  const std::string suffix = "." + std::string(name);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].ends_with(suffix)) return i;
  }
  return std::nullopt;
}

Result<std::vector<AggregatePath>, ExecutionError> aggregate_paths(
    const planner::LogicalAggregate& agg, const std::vector<DataChunk>& input,
    const AggregateRun& run) {
  RUVO_ASSIGN_OR_RETURN(Prepared p, prepare(agg, input, run));
  return eligible_paths(p);
}

ChunksResult execute_aggregate(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                               const AggregateRun& run) {
  if (const auto* agg = op.get_if<planner::LogicalAggregate>()) {
    return aggregate(*agg, std::move(input), run);
  }
  if (const auto* count = op.get_if<planner::LogicalCountRelTable>()) {
    return count_rel_table(*count, run);
  }
  return fail("Not an aggregate operator: " + op.to_debug_string());
}

}  // namespace ruvo::processor
