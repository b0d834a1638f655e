/*
 * Supplies the lookups and small rules that expression evaluation rests on: turning literals into
 * values, names into column positions, properties into their source, and sequence calls into rows.
 * A property goes through resolve_property, which tries the variable's own property column, then
 * the child of a struct column, then the column's values by key, and otherwise leaves the base to
 * the caller. Chunk and context come in as arguments and no state is kept here between calls.
 * Lookups that merely find nothing return an empty optional or pointer, while failures the user
 * should see return an ExecutionError.
 */
#include "processor/expression/evaluator_internal.h"

#include <algorithm>
#include <utility>

#include "processor/execution_error.h"
#include "processor/spread_fields.h"

namespace ruvo::processor::detail {

// The literal's kind and the type held in its value must agree, since std::get throws on a
// mismatch. Null leaves the switch and becomes the default Value.
Value literal_value(const parser::Literal& literal) {
  using K = parser::Literal::Kind;
  switch (literal.kind()) {
    case K::Bool:
      return Value::make_bool(std::get<bool>(literal.value));
    case K::Integer:
      return Value::make_int64(std::get<int64_t>(literal.value));
    case K::Float:
      return Value::make_double(std::get<double>(literal.value));
    case K::String:
      return Value::make_string(std::get<std::string>(literal.value));
    case K::Null:
      break;
  }
  return Value();
}

// Reads a name as a decimal position with at most one leading plus sign: "+12" gives 1, then 1 *
// 10 + 2 = 12. An empty name, a lone "+", "-1" and "1a" give none, so the caller treats them as
// ordinary names.
std::optional<uint64_t> column_position(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    // Without the checked arithmetic a long run of digits would wrap round to a small,
    // valid-looking position. 18446744073709551615 still fits; one more gives none.
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::optional<size_t> field_position(const DataChunk& chunk, std::string_view name) {
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size(); ++i) {
    // With duplicate names the first one wins.
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<std::vector<Value>> element_values(const DataChunk& chunk, std::string_view var) {
  const std::vector<size_t> columns = spread_fields(std::string(var), chunk.field_names());
  if (columns.empty()) return std::nullopt;
  for (const size_t c : columns) {
    // One column out of range gives up the whole element, so no struct is built with some of its
    // fields silently left out.
    if (c >= chunk.num_columns()) return std::nullopt;
  }
  // The length of the variable's name plus the dot: for "n" it is 2, which cuts "n.name" down to
  // the field name "name".
  const size_t prefix = var.size() + 1;
  std::vector<Value> rows;
  rows.reserve(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    // The last of the spread columns decides whether the element exists in this row. If it is Null
    // or absent the whole row is Null, not a struct full of Null fields, so the order given by
    // spread_fields matters.
    const std::optional<Value> id = chunk.get_value(columns.back(), r);
    if (!id || id->is_null()) {
      rows.emplace_back();
      continue;
    }
    std::vector<StructField> fields;
    fields.reserve(columns.size());
    for (const size_t c : columns) {
      fields.push_back(
          {chunk.field_names()[c].substr(prefix), chunk.get_value(c, r).value_or(Value())});
    }
    rows.push_back(Value::make_struct(std::move(fields)));
  }
  return rows;
}

std::string field_name_list(const DataChunk& chunk) {
  std::string out = "[";
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  out += ']';
  return out;
}

// Gives exactly one output for each input, in the same order, so the results still line up with
// the rows.
std::vector<Value> values_by_key(std::span<const Value> values, std::string_view key) {
  std::vector<Value> out;
  out.reserve(values.size());
  for (const Value& v : values) out.push_back(v.get_by_key(key));
  return out;
}

namespace {

// The values of field `key` of a struct column, one a row (Null where the
// struct is Null), read straight from the struct's child when that holds
// plain cells (Int64, Double, String, Bool) which read as the struct's
// field values read; none otherwise.
std::shared_ptr<arrow::Array> struct_field_cells(const DataChunk& chunk, size_t column,
                                                 std::string_view key) {
  if (column >= chunk.num_columns() || chunk.column(column) == nullptr) return nullptr;
  // A column without a declared type counts as Any, and the Arrow type below then decides whether
  // it is a struct.
  const PhysicalType type =
      column < chunk.column_types().size() ? chunk.column_types()[column] : PhysicalType::Any;
  const std::shared_ptr<arrow::Array>& array = chunk.column(column);
  const auto rows = static_cast<int64_t>(chunk.num_rows());
  if ((type != PhysicalType::Struct && type != PhysicalType::Any) ||
      array->type_id() != arrow::Type::STRUCT || array->length() < rows) {
    return nullptr;
  }
  const auto& st = static_cast<const arrow::StructArray&>(*array);
  const auto& st_type = static_cast<const arrow::StructType&>(*st.type());
  for (int f = 0; f < st_type.num_fields(); ++f) {
    // The first child with the key's name settles the matter: if its type is not one of the four
    // plain ones, the caller falls back to reading values row by row.
    if (st_type.field(f)->name() != key) continue;
    switch (st_type.field(f)->type()->id()) {
      case arrow::Type::INT64:
      case arrow::Type::DOUBLE:
      case arrow::Type::STRING:
      case arrow::Type::BOOL:
        break;
      default:
        return nullptr;
    }
    // Flattening merges the struct's own nulls into the child. Reading the child directly could
    // show a leftover value in a row whose struct is Null.
    auto flat = st.GetFlattenedField(f);
    if (!flat.ok()) return nullptr;
    // The array may be longer than the chunk's row count, so the result is cut to one cell a row.
    return (*flat)->length() == rows ? *flat : (*flat)->Slice(0, rows);
  }
  return nullptr;
}

Result<size_t, ExecutionError> matched_column(const DataChunk& chunk, size_t pos,
                                              std::string_view prop, Form form) {
  // The form changes only the wording of the error; the range check is the same for both. It fails
  // when a field name has no column behind it.
  if (pos < chunk.num_columns()) return pos;
  if (form == Form::Columnar) {
    return fail("Property '" + std::string(prop) + "' not found in chunk");
  }
  return fail("Column '" + std::string(prop) + "' (index " + std::to_string(pos) +
              ") not found in chunk");
}

}  // namespace

Result<PropertySource, ExecutionError> resolve_property(const parser::expr::PropertyAccess& access,
                                                        const DataChunk& chunk, Form form) {
  using Kind = PropertySource::Kind;
  const auto* var = access.object->get_if<parser::expr::Variable>();
  // Only a variable's own "{var}.{key}" column is its property: a bare
  // column of the key's name is an alias or another variable's.
  if (chunk.field_names().empty() || !var) return PropertySource{Kind::Base, 0, {}, nullptr};
  // For the variable n and the key age this looks for a field named exactly "n.age".
  if (const auto pos = field_position(chunk, var->name + "." + access.key)) {
    RUVO_ASSIGN_OR_RETURN(const size_t c, matched_column(chunk, *pos, access.key, form));
    return PropertySource{Kind::Column, c, {}, nullptr};
  }
  const std::optional<size_t> base_column = field_position(chunk, var->name);
  if (base_column) {
    if (auto cells = struct_field_cells(chunk, *base_column, access.key)) {
      // A child whose cells are all null is not taken, nor is one of zero rows, since 0 < 0 is
      // false. Both go on to the lookup by value below.
      if (cells->null_count() < cells->length()) {
        return PropertySource{Kind::Array, 0, {}, std::move(cells)};
      }
    }
  }
  // Else each row's value of the base's column by key, Null where a row has
  // none (never the base value itself).
  if (base_column) {
    std::vector<Value> values;
    values.reserve(chunk.num_rows());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // When the base's field has no column behind it, each row becomes Null instead of an error,
      // unlike the property column case above.
      std::optional<Value> cell =
          *base_column < chunk.num_columns()
              ? TypedArray{chunk.column(*base_column), PhysicalType::Any}.get_value(
                    static_cast<int64_t>(r))
              : std::nullopt;
      values.push_back(cell ? cell->get_by_key(access.key) : Value());
    }
    return PropertySource{Kind::Values, 0, std::move(values), nullptr};
  }
  return PropertySource{Kind::Base, 0, {}, nullptr};
}

Result<ScalarFunction, ExecutionError> find_function(const EvalContext& ctx,
                                                     std::string_view name) {
  // The registry is tested first, so a context without one gets its own message and not that of an
  // unknown function.
  if (!ctx.function_registry) return fail("No function registry configured");
  std::optional<ScalarFunction> fn = ctx.function_registry->find_scalar(name);
  if (!fn) return fail("Unknown function: '" + std::string(name) + "'");
  return std::move(*fn);
}

DataChunk row_of(const DataChunk& chunk, uint64_t row) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& c : chunk.columns()) {
    // A slice shares the column's buffers, so taking one row copies no data. A missing or too
    // short column is passed on as it is, which keeps the later columns at the positions the field
    // names refer to.
    columns.push_back(
        c && static_cast<int64_t>(row) < c->length() ? c->Slice(static_cast<int64_t>(row), 1) : c);
  }
  return DataChunk(std::move(columns), chunk.column_types(), 1)
      .with_field_names(chunk.field_names());
}

std::optional<Value> logic_short_cut(std::string_view name, const Value& left, const Value& right) {
  // AND: false on either side decides false; OR: true decides true. Short
  // of that, a Null on either side decides Null; the rest (two Bools, or
  // another kind beside a Bool) is left to the function.
  const bool decisive = name == "OR";
  // The deciding value must be looked for before Null: Null OR true is true, while Null OR false
  // is Null. Testing for Null first would turn both into Null. Any name other than "OR" is handled
  // as AND.
  auto is = [decisive](const Value& v) {
    return v.kind() == ValueKind::Bool && v.as_bool() == decisive;
  };
  if (is(left) || is(right)) return Value::make_bool(decisive);
  if (left.is_null() || right.is_null()) return Value();
  return std::nullopt;
}

bool is_overflow_message(std::string_view message) {
  for (std::string_view m : checked::kOverflowMessages) {
    // The whole message must match; one that merely contains an overflow text does not count.
    if (message == m) return true;
  }
  return false;
}

Result<std::vector<Value>, ExecutionError> sequence_rows(const EvalContext& ctx,
                                                         std::string_view name,
                                                         const ScalarFunction& fn,
                                                         const TypedArray* names, size_t rows) {
  // Both the pointer and the function it points to are tested, because calling an empty
  // std::function throws.
  if (!ctx.sequence_callback || !*ctx.sequence_callback) {
    return fail("No sequence callback configured for '" + std::string(name) + "'");
  }
  // The function's code is cast directly, so the codes it is registered with must be the numbers
  // of SequenceOp.
  const auto op = static_cast<SequenceOp>(fn.code());
  const std::string_view function = op == SequenceOp::Next ? "nextval" : "currval";
  std::vector<Value> out(rows);
  for (size_t r = 0; r < rows; ++r) {
    std::optional<Value> v;
    // Two cases are kept apart: without a names column v stays unset and a null pointer is passed
    // on, while a missing cell in a column is passed on as a Null value.
    if (names != nullptr) v = names->get_value(static_cast<int64_t>(r)).value_or(Value());
    auto sequence = sequence_name_argument(function, v ? &*v : nullptr);
    if (!sequence.ok()) return fail(std::move(sequence).error());
    Result<int64_t, ExecutionError> next = (*ctx.sequence_callback)(*sequence, op);
    if (!next.ok()) {
      // A callback error in the first row fails the whole call. In a later row it leaves that row
      // Null and the loop goes on, whereas a bad sequence name fails the call in whichever row it
      // occurs.
      if (r == 0) return make_unexpected(std::move(next).error());
      continue;
    }
    out[r] = Value::make_int64(*next);
  }
  return out;
}

}  // namespace ruvo::processor::detail
