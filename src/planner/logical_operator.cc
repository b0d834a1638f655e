/*
 * Turns plan operators into text and walks their nested operators. Both jobs visit the record in
 * the operator variant and then go over its fields() tuple, so neither needs code per kind.
 * Printing starts at put_operator and recurses through put, which picks a form from the static
 * type of each value. The walk collects direct children only; a caller that wants the whole tree
 * must recurse. Labels fall back on the printed form, and the multi-line form is made from it.
 */
#include "planner/logical_operator.h"

#include <limits>

#include "base/float_format.h"
#include "binder/bound_form.h"
#include "parser/structural_form.h"
#include "parser/structural_writer.h"
#include "planner/pretty_form.h"

namespace ruvo::planner {

namespace {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
// Plan derives from std::vector, and a partial specialization does not match a derived class.
// Without this line a Plan would miss the list branch of put.
template <>
struct IsVector<Plan> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};

template <typename T>
concept FieldRecord = requires { T::kFieldNames; };

// The position of a record in the operator variant; the variant's size for
// a record that is no operator's.
template <typename R, size_t I = 0>
constexpr size_t record_index() {
  // This test must come first: naming the alternative at I == size would not compile.
  // LogicalScanRel stops at 1, while SetItem runs through all 59 alternatives and yields 59.
  if constexpr (I == std::variant_size_v<LogicalOperator::Record>) {
    return I;
  } else if constexpr (std::is_same_v<R, std::variant_alternative_t<I, LogicalOperator::Record>>) {
    return I;
  } else {
    return record_index<R, I + 1>();
  }
}

// Declared ahead because the helpers below call put for nested values and put calls them back.
template <typename T>
void put(std::string& out, const T& v);

void put_quoted(std::string& out, const std::string& s) {
  parser::append_structural_quoted(out, s);
}

// The kind name stands outside the parentheses and the record name inside, as in
// Limit(LogicalLimit { ... }).
void put_operator(std::string& out, const LogicalOperator& op) {
  out += op.kind_name();
  out += '(';
  std::visit([&](const auto& record) { put(out, record); }, op.record());
  out += ')';
}

template <typename R>
void put_record_name(std::string& out) {
  constexpr size_t index = record_index<R>();
  if constexpr (index < kNumLogicalOperatorKinds) {
    out += "Logical";
    out += kLogicalOperatorKinds.names()[index];
  } else {
    // A new field record that is neither an operator's nor SetItem stops the build here until it
    // is given a name.
    static_assert(std::is_same_v<R, SetItem>, "a record without a printed name");
    out += "SetItem";
  }
}

template <FieldRecord R>
void put_record(std::string& out, const R& record) {
  put_record_name<R>(out);
  out += " { ";
  // The comma fold runs left to right, so i pairs each field with its name: the separator tests i
  // before the name lookup advances it. kFieldNames and fields() must therefore agree in order and
  // length.
  size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((out += (i == 0 ? "" : ", "), out += R::kFieldNames[i++], out += ": ", put(out, field)),
         ...);
      },
      record.fields());
  out += " }";
}

// Written out by hand, so a field added to CatalogColumn is printed only once it is added here
// too.
void put_column(std::string& out, const CatalogColumn& c) {
  out += "CatalogColumn { name: ";
  put_quoted(out, c.name);
  out += ", logical_type: ";
  out += logical_type_name(c.logical_type);
  out += ", is_primary_key: ";
  out += c.is_primary_key ? "true" : "false";
  out += ", compression: ";
  out += compression_type_name(c.compression);
  out += ", default_value: ";
  put(out, c.default_value);
  out += " }";
}

// The first matching branch wins, and types are compared exactly. bool has to precede the integral
// branch, since it is integral too and would print as 1 or 0. A type that no branch names goes to
// parser::append_structural, which must accept it.
template <typename T>
void put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    put_quoted(out, v);
  } else if constexpr (std::is_same_v<T, double>) {
    append_f64_debug(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (TabledEnum<T>) {
    out += enum_table(v).name(v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v.has_value()) {
      out += "None";
      return;
    }
    out += "Some(";
    put(out, *v);
    out += ')';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      put(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsPair<T>::value || IsTuple<T>::value) {
    out += '(';
    size_t i = 0;
    std::apply([&](const auto&... member) { ((out += (i++ ? ", " : ""), put(out, member)), ...); },
               v);
    out += ')';
  } else if constexpr (std::is_same_v<T, OptionMap>) {
    parser::form::put(out, v);
  } else if constexpr (std::is_same_v<T, LogicalOperator>) {
    put_operator(out, v);
  } else if constexpr (std::is_same_v<T, OperatorBox>) {
    // Prints the boxed operator as if it stood there itself; the dereference relies on a box never
    // being null.
    put_operator(out, *v);
  } else if constexpr (FieldRecord<T>) {
    put_record(out, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    v.fmt_debug(out);
  } else if constexpr (std::is_same_v<T, CatalogColumn>) {
    put_column(out, v);
  } else if constexpr (std::is_same_v<T, binder::BoundExpression>) {
    binder::append_structural(out, v);
  } else {
    // Expressions, directions, EXPLAIN types, extension actions and ALTER
    // actions print as the parse tree prints them.
    parser::append_structural(out, v);
  }
}

// The fields whose operators are children, in child order.
template <typename R>
auto child_fields_of(R& record) {
  // Only LogicalHashJoin supplies child_fields(), which swaps its sides for the walk while
  // printing keeps the build side first.
  if constexpr (requires { record.child_fields(); }) {
    return record.child_fields();
  } else {
    return record.fields();
  }
}

template <typename Op, typename R>
void collect_children(R& record, std::vector<Op*>& out) {
  std::apply(
      [&](auto&... field) {
        (
            [&](auto& f) {
              using F = std::remove_cvref_t<decltype(f)>;
              // Only fields of exactly these two types count, which is what leaves out Foreach's
              // vector of plans and Merge's Set lists. The pointers lead into the record itself,
              // so growing a Plan may leave them dangling. A Filter with two operators in its Plan
              // adds two pointers, a HashJoin adds probe, then build.
              if constexpr (std::is_same_v<F, Plan>) {
                for (auto& child : f) out.push_back(&child);
              } else if constexpr (std::is_same_v<F, OperatorBox>) {
                out.push_back(f.get());
              }
            }(field),
            ...);
      },
      child_fields_of(record));
}

}  // namespace

uint64_t LogicalOperator::cardinality() const {
  return std::visit(
      [](const auto& r) -> uint64_t {
        // Whether the field exists is settled at compile time, so a record declared without one
        // reports 1 with no warning.
        if constexpr (requires { r.cardinality; }) {
          return r.cardinality;
        } else {
          return 1;
        }
      },
      record_);
}

void LogicalOperator::set_cardinality(uint64_t value) {
  std::visit(
      [value](auto& r) {
        // Without the field the value is dropped: after setting 500 on a CountRelTable,
        // cardinality() still returns 1.
        if constexpr (requires { r.cardinality; }) r.cardinality = value;
      },
      record_);
}

std::vector<const LogicalOperator*> LogicalOperator::children() const {
  std::vector<const LogicalOperator*> out;
  std::visit([&](const auto& r) { collect_children(r, out); }, record_);
  return out;
}

std::vector<LogicalOperator*> LogicalOperator::children() {
  std::vector<LogicalOperator*> out;
  std::visit([&](auto& r) { collect_children(r, out); }, record_);
  return out;
}

std::string LogicalOperator::explain_label() const {
  return std::visit(
      [this](const auto& r) -> std::string {
        // A record opts in by defining explain_label(). LogicalSkip does not, so an offset of 5
        // gives Skip(LogicalSkip { offset: 5, children: [], cardinality: 0 }).
        if constexpr (requires { r.explain_label(); }) {
          return r.explain_label();
        } else {
          return to_debug_string();
        }
      },
      record_);
}

// Appends to out and leaves what it already holds.
void LogicalOperator::fmt_debug(std::string& out) const { put_operator(out, *this); }

std::string LogicalOperator::to_debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

std::string LogicalOperator::to_pretty_string() const { return pretty_form(to_debug_string()); }

// Builds at run time the name that put_record_name writes for an operator's record; the prefix
// must stay the same in both.
std::string record_name(LogicalOperatorKind kind) {
  return "Logical" + std::string(kLogicalOperatorKinds.name(kind));
}

// An empty plan gives [].
std::string plan_debug_string(const Plan& plan) {
  std::string out;
  put(out, plan);
  return out;
}

// Called with the bare record, put skips the kind wrapper: the text starts with LogicalSet { and
// not with Set(.
void fmt_debug(std::string& out, const LogicalSet& set) { put(out, set); }
void fmt_debug(std::string& out, const LogicalFtsScan& scan) { put(out, scan); }

}  // namespace ruvo::planner
