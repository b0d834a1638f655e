/*
 * Lets a statement be built with parameter values in place of references. A ParameterValuesScope
 * installs a ParameterValues for the current thread, and builders reach it through
 * building_parameter_values. Values become the expressions their literals would build, or nothing
 * when they have no such form. A list for UNWIND instead stays a Parameter, with its value
 * recorded in kept_values_. The counters record how many references were seen, replaced and kept.
 */
#include "parser/parameter_values.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "base/thread_cache.h"

namespace ruvo::parser {

namespace {

// Null while no scope is active on this thread; scopes on other threads are not seen here.
thread_local ParameterValues* tls_building RUVO_STATIC_TLS = nullptr;

// A number below zero, and a negative zero, read as a negation of the
// magnitude the literal spells; as a list item, as the constant itself.
template <typename T>
Expression signed_constant(T magnitude, bool negative, Literal (*make)(T), bool item) {
  // The magnitude must not be negative. For -5 an item gives Constant(-5), as build_list folds it,
  // and any other place gives Negate(Constant(5)).
  if (item) return Expression::constant(make(negative ? -magnitude : magnitude));
  Expression constant = Expression::constant(make(magnitude));
  if (!negative) return constant;
  return Expression::unary(UnaryOperator::Negate, std::move(constant));
}

// Recurses from write into list or entries and back. One part without a literal form makes the
// whole value give nullopt, so no partly converted value gets out.
class ExpressionWriter {
 public:
  // `item`: the value is an item of a list.
  std::optional<Expression> write(const Value& value, bool item = false) {
    switch (value.kind()) {
      case ValueKind::Null:
        return Expression::constant(Literal::null());
      case ValueKind::Bool:
        return Expression::constant(Literal::boolean(value.as_bool()));
      case ValueKind::Int64: {
        const int64_t v = value.as_int64();
        // The smallest Int64 has no magnitude of its own width.
        if (v == INT64_MIN) return std::nullopt;
        // Negating v cannot overflow, since INT64_MIN has already been turned away.
        return signed_constant<int64_t>(v < 0 ? -v : v, v < 0, &Literal::integer, item);
      }
      case ValueKind::Double: {
        const double v = value.as_double();
        if (!std::isfinite(v)) return std::nullopt;
        // signbit catches -0.0, which a comparison with zero would miss; its magnitude 0.0 is then
        // negated.
        return signed_constant<double>(std::fabs(v), std::signbit(v), &Literal::floating, item);
      }
      case ValueKind::String:
        return Expression::constant(Literal::string(value.as_string()));
      case ValueKind::List:
        return list(value.as_list());
      case ValueKind::Struct:
        return entries(value.as_struct(),
                       [](const StructField& f) -> const std::string* { return &f.name; });
      case ValueKind::Map:
        return entries(value.as_map(), [](const MapEntry& e) -> const std::string* {
          // A null name makes entries give up, so a map with even one key that is not a string has
          // no expression.
          return e.key.kind() == ValueKind::String ? &e.key.as_string() : nullptr;
        });
      default:
        return std::nullopt;
    }
  }

 private:
  std::optional<Expression> list(const std::vector<Value>& items) {
    expr::List out;
    out.items.reserve(items.size());
    for (const Value& item : items) {
      std::optional<Expression> e = write(item, true);
      if (!e) return std::nullopt;
      out.items.push_back(std::move(*e));
    }
    return Expression(std::move(out));
  }

  template <typename Entry, typename Name>
  std::optional<Expression> entries(const std::vector<Entry>& in, Name name_of) {
    expr::Map out;
    out.entries.reserve(in.size());
    for (const Entry& entry : in) {
      const std::string* name = name_of(entry);
      if (name == nullptr) return std::nullopt;
      // The item flag is not passed on: -5 as a map value stays a Negate even when the map itself
      // sits in a list, matching build_map, which folds nothing.
      std::optional<Expression> e = write(entry.value);
      if (!e) return std::nullopt;
      out.entries.emplace_back(*name, std::move(*e));
    }
    return Expression(std::move(out));
  }
};

// Declared ahead because unwound and unwound_entries call each other.
template <bool Make, typename Entry, typename Name>
bool unwound_entries(const std::vector<Entry>& in, Value* out, size_t depth, Name name_of);

// The constant image of a literal, as UNWIND reads a list of constants:
// numbers as themselves, maps (and structs) as maps with text keys.
// `Make` false only checks. A list, map or struct at `depth`
// kMaxParameterNesting or deeper has no literal.
template <bool Make>
bool unwound(const Value& value, Value* out, size_t depth) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::String:
      if constexpr (Make) *out = value;
      return true;
    case ValueKind::Int64:
      // One negative number refuses the whole value: [1, -2] has no image here, though
      // ExpressionWriter can write it.
      if (value.as_int64() < 0) return false;
      if constexpr (Make) *out = value;
      return true;
    case ValueKind::Double: {
      const double v = value.as_double();
      if (!std::isfinite(v) || std::signbit(v)) return false;
      if constexpr (Make) *out = value;
      return true;
    }
    case ValueKind::List: {
      // The outermost container is at depth 0 and each level adds one, so kMaxParameterNesting
      // nested containers pass and one more fails, even if empty.
      if (depth >= kMaxParameterNesting) return false;
      const std::vector<Value>& items = value.as_list();
      std::vector<Value> made;
      if constexpr (Make) made.resize(items.size());
      // When only checking, made stays empty, so no element address may be formed; the null
      // pointer is never written through.
      for (size_t i = 0; i < items.size(); ++i) {
        if (!unwound<Make>(items[i], Make ? &made[i] : nullptr, depth + 1)) return false;
      }
      if constexpr (Make) *out = Value::make_list(std::move(made));
      return true;
    }
    case ValueKind::Struct:
      return unwound_entries<Make>(
          value.as_struct(), out, depth,
          [](const StructField& f) -> const std::string* { return &f.name; });
    case ValueKind::Map:
      return unwound_entries<Make>(
          value.as_map(), out, depth, [](const MapEntry& e) -> const std::string* {
            return e.key.kind() == ValueKind::String ? &e.key.as_string() : nullptr;
          });
    default:
      return false;
  }
}

template <bool Make, typename Entry, typename Name>
bool unwound_entries(const std::vector<Entry>& in, Value* out, size_t depth, Name name_of) {
  if (depth >= kMaxParameterNesting) return false;
  std::vector<MapEntry> made;
  if constexpr (Make) made.reserve(in.size());
  for (const Entry& entry : in) {
    const std::string* name = name_of(entry);
    if (name == nullptr) return false;
    if constexpr (Make) {
      Value item;
      if (!unwound<Make>(entry.value, &item, depth + 1)) return false;
      // Struct field names become string keys here, which is how structs turn into maps; repeated
      // keys are not merged.
      made.push_back({Value::make_string(*name), std::move(item)});
    } else if (!unwound<Make>(entry.value, nullptr, depth + 1)) {
      return false;
    }
  }
  if constexpr (Make) *out = Value::make_map(std::move(made));
  return true;
}

}  // namespace

std::optional<Value> unwound_value(const Value& value) {
  Value out;
  if (!unwound<true>(value, &out, 0)) return std::nullopt;
  return out;
}

// Runs the same template as unwound_value without building anything, so the two agree on which
// values qualify.
bool has_unwound_value(const Value& value) { return unwound<false>(value, nullptr, 0); }

std::optional<Expression> value_expression(const Value& value) {
  return ExpressionWriter().write(value);
}

const Value* ParameterValues::find(std::string_view name) {
  // Counted before the lookup, so a reference to an unknown name counts too.
  ++references_;
  if (values_ == nullptr) return nullptr;
  const auto it = values_->find(std::string(name));
  return it == values_->end() ? nullptr : it->second;
}

std::optional<Expression> ParameterValues::expression_for(std::string_view name) {
  const Value* value = find(name);
  if (value == nullptr) return std::nullopt;
  std::optional<Expression> e = value_expression(*value);
  // Not counted when the value has no literal form; build_parameter then leaves a Parameter in
  // place.
  if (e) ++replaced_;
  return e;
}

// With an unwound_ table, the name must map to this very Value object, compared by address; an
// equal copy or an absent name is refused. Without one, the value is checked afresh.
bool ParameterValues::known_unwound(const std::string& name, const Value& value) const {
  if (unwound_ == nullptr) return has_unwound_value(value);
  const auto it = unwound_->find(name);
  return it != unwound_->end() && it->second == &value;
}

std::optional<Expression> ParameterValues::unwound_list_for(std::string_view name) {
  // Looks the value up directly instead of through find, so a refusal leaves every counter
  // unchanged.
  if (!top_level_query() || values_ == nullptr) return std::nullopt;
  std::string key(name);
  const auto it = values_->find(key);
  if (it == values_->end() || it->second->kind() != ValueKind::List ||
      !known_unwound(key, *it->second)) {
    return std::nullopt;
  }
  ++references_;
  ++replaced_;
  ++kept_;
  // Copies key before the next line moves it away. A name used twice keeps a single entry here,
  // while kept_ rises each time.
  kept_values_.insert_or_assign(key, it->second);
  return Expression(expr::Parameter{std::move(key)});
}

std::optional<uint64_t> ParameterValues::count_for(std::string_view name) {
  const Value* value = find(name);
  // A Double such as 10.0 is refused, and so is a negative count, which the cast below would wrap
  // to a huge number. The reference has been counted by then.
  if (value == nullptr || value->kind() != ValueKind::Int64 || value->as_int64() < 0) {
    return std::nullopt;
  }
  ++replaced_;
  return static_cast<uint64_t>(value->as_int64());
}

ParameterValues* building_parameter_values() { return tls_building; }

// Remembers the pointer it replaces, so scopes can nest: the inner one hides the outer until it
// ends. They must end in reverse order, on the thread that opened them.
ParameterValuesScope::ParameterValuesScope(ParameterValues* values) : previous_(tls_building) {
  tls_building = values;
}

ParameterValuesScope::~ParameterValuesScope() { tls_building = previous_; }

}  // namespace ruvo::parser
