// Family 5: list construction, access, search, ordering, aggregation and the
// quantifiers. Arguments are never changed; results are new lists.
//
// Element equality is Value::eq (kind-exact: Int64 1 and Double 1.0 differ).
// The sort order puts Null first; pairs that do not compare count as equal,
// so stable sorts leave them in place and running minima pass them over.

#include <algorithm>
#include <cmath>

#include "function/checked_int.h"
#include "function/list_helpers.h"
#include "function/scalar_body.h"
#include "function/text_ops.h"

namespace ruvo {
namespace {

using ValueList = std::vector<Value>;

// The pointer refers to the list inside v and copies nothing, so it must not outlive v. The
// message parameter lets a caller word its own error.
Result<const ValueList*, std::string> expect_list(const Value& v,
                                                  std::string_view message = "Expected list") {
  if (v.kind() != ValueKind::List) return fail(message);
  return &v.as_list();
}

// Both tests are strict. For a pair that does not compare, both are false, so neither can stand in
// for the negation of the other.
bool sorts_before(const Value& a, const Value& b) { return sort_order(a, b) == Ordering::Less; }
bool sorts_after(const Value& a, const Value& b) { return sort_order(a, b) == Ordering::Greater; }

// An element is the value searched for when equal to it as "=" and IN
// find it (Int64 1 is Double 1.0), or when it is the very same value.
bool same_element(const Value& e, const Value& x) { return e.eq(x) || values_match(e, x); }

// A linear scan, since the two kinds of equality in same_element cannot be served by one sorted
// order or key. has_all and has_any run it once per element they test.
bool contains(const ValueList& list, const Value& x) {
  return std::any_of(list.begin(), list.end(), [&](const Value& e) { return same_element(e, x); });
}

// Without arguments this gives an empty list.
FunctionResult creation_body(Args args) {
  return Value::make_list(ValueList(args.begin(), args.end()));
}

FunctionResult extract_body(Args args) {
  // A map or struct subscript (m[k]) looks up a key; only a text is one.
  if (args[0].kind() == ValueKind::Struct || args[0].kind() == ValueKind::Map) {
    // Only args[1]'s kind is named here; the container itself is never searched in this function.
    return fail("A map or struct is looked up by a STRING key, not by a value of type " +
                std::string(value_type_name(args[1])));
  }
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  if (args[1].kind() != ValueKind::Int64) return fail("Index must be integer");
  const int64_t i = args[1].as_int64();
  // Must come before the unsigned cast below, which would turn a negative index into a huge one
  // and report it as out of bounds.
  if (i < 1) return fail("List index must be >= 1");
  if (static_cast<uint64_t>(i) > list->size()) {
    // The position in the message counts from 0, unlike the argument: index 4 on a list of three
    // reports "Index 3 out of bounds".
    return fail("Index " + std::to_string(i - 1) + " out of bounds");
  }
  return (*list)[static_cast<size_t>(i - 1)];
}

FunctionResult list_concat_body(Args args) {
  ValueList out;
  for (const Value& a : args) {
    if (a.kind() == ValueKind::List) {
      // Lists are opened one level only, and anything else, Null included, is added as one
      // element: [1, 2], 3 and [[4]] give [1, 2, 3, [4]].
      out.insert(out.end(), a.as_list().begin(), a.as_list().end());
    } else {
      out.push_back(a);
    }
  }
  return Value::make_list(std::move(out));
}

FunctionResult len_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  return Value::make_int64(static_cast<int64_t>(list->size()));
}

template <bool kDescending>
FunctionResult sort_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  // The sort works in place, so it needs its own copy; the argument's list is read-only.
  ValueList out = *list;
  // Descending order has its own helper because reversing an ascending result would also flip
  // elements that compare as equal.
  if (kDescending) {
    sort_values_descending(out);
  } else {
    sort_values_ascending(out);
  }
  return Value::make_list(std::move(out));
}

FunctionResult reverse_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  return Value::make_list(ValueList(list->rbegin(), list->rend()));
}

FunctionResult contains_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  return Value::make_bool(contains(*list, args[1]));
}

template <bool kAtFront>
FunctionResult add_element_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  ValueList out;
  out.reserve(list->size() + 1);
  // The same insert serves both functions; the flag decides whether the new element goes in before
  // or after it.
  if (kAtFront) out.push_back(args[1]);
  out.insert(out.end(), list->begin(), list->end());
  if (!kAtFront) out.push_back(args[1]);
  return Value::make_list(std::move(out));
}

FunctionResult slice_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  if (args[1].kind() != ValueKind::Int64) return fail("Slice start must be integer");
  const int64_t start = args[1].as_int64();
  const auto len = static_cast<int64_t>(list->size());
  if (start < 1) return fail("Slice start index must be >= 1");
  // Since start is at least 1, an empty list always ends here and never yields an empty slice.
  if (start > len) return fail("Slice start index out of bounds");
  // Without a third argument the slice runs to the last element.
  int64_t end = len;
  if (args.size() > 2) {
    if (args[2].kind() != ValueKind::Int64) return fail("Slice end must be integer");
    end = args[2].as_int64();
    if (end < 1) return fail("Slice end index must be >= 1");
    // An end before the start is an error, not an empty result, so a successful slice holds at
    // least one element.
    if (end < start || end > len) return fail("Slice end index out of bounds");
  }
  // Both bounds count from 1 and are included. For [a, b, c, d] with 2 and 3, the iterators are
  // begin + 1 and begin + 3, which gives [b, c].
  return Value::make_list(ValueList(list->begin() + (start - 1), list->begin() + end));
}

FunctionResult range_body(Args args) {
  const Value& first = args[0];
  // With a single argument that value is the stop and the start is 0, so 5 means from 0 towards 5.
  // With two or more, the first is the start.
  const Value& second = args.size() > 1 ? args[1] : args[0];
  if (first.kind() != ValueKind::Int64 || second.kind() != ValueKind::Int64) {
    return fail("RANGE requires integer arguments");
  }
  const int64_t start = args.size() > 1 ? first.as_int64() : 0;
  const int64_t stop = second.as_int64();
  const int64_t step =
      args.size() > 2 && args[2].kind() == ValueKind::Int64 ? args[2].as_int64() : 1;
  // Tested before range_count, as steps of 0 never move from start towards stop and no count would
  // fit them.
  if (step == 0) return fail("Step of range cannot be 0");
  RUVO_ASSIGN_OR_RETURN(ValueList out,
                        build_range_list(start, step, range_count(start, stop, step)));
  return Value::make_list(std::move(out));
}

// The non-Null elements whose debug text was not seen before, in order.
ValueList distinct_elements(const ValueList& list) {
  DistinctKeySet seen;
  ValueList out;
  for (const Value& e : list) {
    // The Null test comes first, so a Null never enters the set. insert reports whether the key is
    // new, which keeps the first of several equal elements.
    if (!e.is_null() && seen.insert(e)) out.push_back(e);
  }
  return out;
}

FunctionResult distinct_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  return Value::make_list(distinct_elements(*list));
}

FunctionResult unique_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  // Counts the distinct values without Null: [1, 1, NULL, 2] gives 2.
  return Value::make_int64(static_cast<int64_t>(distinct_elements(*list).size()));
}

// list_sum and list_product: Nulls skipped. A list of Int64 values folds in
// checked Int64 arithmetic (an overflow is the library's overflow error);
// a Double among them makes the whole fold binary64, in list order.
template <bool kProduct>
FunctionResult fold_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  bool saw_double = false;
  // Kinds are checked in a pass of their own, so a non-numeric element is reported even when the
  // numbers before it would overflow, and the accumulator type is settled before any arithmetic.
  for (const Value& e : *list) {
    if (e.kind() == ValueKind::Double) {
      saw_double = true;
    } else if (e.kind() != ValueKind::Int64 && !e.is_null()) {
      return fail(kProduct ? "LIST_PRODUCT requires numeric list"
                           : "LIST_SUM requires numeric list");
    }
  }
  if (saw_double) {
    double acc = kProduct ? 1.0 : 0.0;
    for (const Value& e : *list) {
      if (e.is_null()) continue;
      // An Int64 beyond 2^53 in magnitude may be rounded by this conversion, so one Double in the
      // list can change how exactly the integers count.
      const double x =
          e.kind() == ValueKind::Double ? e.as_double() : static_cast<double>(e.as_int64());
      acc = kProduct ? acc * x : acc + x;
    }
    return Value::make_double(acc);
  }
  // Empty and all-Null lists also come here, as no Double was seen, and return the Int64 start
  // value: 0 for a sum, 1 for a product.
  int64_t acc = kProduct ? 1 : 0;
  for (const Value& e : *list) {
    if (e.is_null()) continue;
    const std::optional<int64_t> next =
        kProduct ? checked::mul(acc, e.as_int64()) : checked::add(acc, e.as_int64());
    // Every partial result must fit, not only the final one. The largest Int64 followed by 1 and
    // -1 fails at the second element, although the full sum would fit.
    if (!next) return fail(kProduct ? checked::kInt64MulOverflow : checked::kInt64AddOverflow);
    acc = *next;
  }
  return Value::make_int64(acc);
}

FunctionResult any_value_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  for (const Value& e : *list) {
    if (!e.is_null()) return e;
  }
  // Reached for an empty list and for one that holds nothing but Null.
  return Value::null();
}

FunctionResult to_string_body(Args args) {
  // The delimiter comes first and the list second, the reverse of the other list functions with
  // two arguments.
  RUVO_ASSIGN_OR_RETURN(const std::string delimiter, argument_text(args[0]));
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[1]));
  std::string out;
  // A flag is used because out may still be empty after an element with empty text: "" and "a"
  // joined by "," must give ",a". Skipped Nulls leave no delimiter behind.
  bool first = true;
  for (const Value& e : *list) {
    if (e.is_null()) continue;
    if (!first) out += delimiter;
    first = false;
    append_value_text(out, e);
  }
  return Value::make_string(std::move(out));
}

FunctionResult position_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  for (size_t i = 0; i < list->size(); ++i) {
    // Returns the first match, counted from 1, which leaves 0 free to mean not found.
    if (same_element((*list)[i], args[1])) return Value::make_int64(static_cast<int64_t>(i + 1));
  }
  return Value::make_int64(0);
}

FunctionResult count_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  // Counts every match under the same equality as contains and list_position, so a count of 0 goes
  // with position 0.
  return Value::make_int64(std::count_if(list->begin(), list->end(),
                                         [&](const Value& e) { return same_element(e, args[1]); }));
}

FunctionResult has_all_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  RUVO_ASSIGN_OR_RETURN(const ValueList* sub, expect_list(args[1]));
  // A Null in the second list is treated as found, and an empty second list gives true. Each other
  // element may scan the whole first list.
  return Value::make_bool(std::all_of(
      sub->begin(), sub->end(), [&](const Value& e) { return e.is_null() || contains(*list, e); }));
}

FunctionResult has_any_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  RUVO_ASSIGN_OR_RETURN(const ValueList* other,
                        expect_list(args[1], "Expected list for second argument"));
  // Unlike list_has_all, a Null here is not set apart but searched for like any value. An empty
  // second list gives false.
  return Value::make_bool(std::any_of(other->begin(), other->end(),
                                      [&](const Value& e) { return contains(*list, e); }));
}

enum class Quantifier : uint8_t { Any, All, None, Single };

// The quantifier is fixed at compile time, so each instance has one live case; what counts as true
// is left to the truthy helpers.
template <Quantifier kQ>
FunctionResult quantifier_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  switch (kQ) {
    case Quantifier::Any:
      return Value::make_bool(any_truthy(*list));
    case Quantifier::All:
      // Vacuously true for an empty list.
      return Value::make_bool(all_truthy(*list));
    case Quantifier::None:
      return Value::make_bool(none_truthy(*list));
    case Quantifier::Single:
      // Needs the full count rather than a first hit: two true elements make it false, and so does
      // an empty list.
      return Value::make_bool(count_truthy(*list) == 1);
  }
  // All four Quantifier values return above; this line only gives the function an end on every
  // path the compiler considers.
  return Value::null();
}

template <bool kMax>
FunctionResult extreme_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ValueList* list, expect_list(args[0]));
  // Also guards front() below, which must not be called on an empty list.
  if (list->empty()) return Value::null();
  // Points into the argument's list, so candidates are tracked without copying and only the winner
  // is copied on return.
  const Value* best = &list->front();
  for (const Value& e : *list) {
    // The strict comparison keeps the earliest of equal elements. One that does not compare with
    // the current best never replaces it, so in a list of mixed kinds the result can depend on
    // order.
    if (kMax ? sorts_after(e, *best) : sorts_before(e, *best)) best = &e;
  }
  return *best;
}

// Always fails with its message, whatever the arguments. A reference template argument must name
// an object with static storage, so the messages are constants at namespace scope and cannot be
// passed as literals.
template <const std::string_view& kMessage>
FunctionResult lambda_body(Args) {
  return fail(kMessage);
}

constexpr std::string_view kTransform =
    "list_transform requires a lambda expression \u2014 use in a query context";
constexpr std::string_view kFilter =
    "list_filter requires a lambda expression \u2014 use in a query context";
constexpr std::string_view kReduce =
    "list_reduce requires a lambda expression \u2014 use in a query context";

// The number after a body is how many further arguments it takes beyond its required ones:
// list_slice needs two and allows a third, range needs one and allows two more. Both bodies test
// args.size() before reading those. Entries without the number read only their required arguments,
// so the two figures must stay in step with the bodies.
constexpr ScalarBody kListBodies[] = {
    {0, "list_creation", 0, {}, creation_body, false, kAnyMoreArgs},
    {1, "list_extract", 2, {}, extract_body},
    {2, "list_concat", 0, {}, list_concat_body, false, kAnyMoreArgs},
    {3, "list_len", 1, {}, len_body},
    {4, "list_sort", 1, {}, sort_body<false>},
    {5, "list_reverse", 1, {}, reverse_body},
    {6, "list_contains", 2, {}, contains_body},
    {7, "list_append", 2, {}, add_element_body<false>},
    {8, "list_prepend", 2, {}, add_element_body<true>},
    {9, "list_slice", 2, {}, slice_body, false, 1},
    {kRangeCode, "range", 1, {}, range_body, false, 2},
    {11, "list_distinct", 1, {}, distinct_body},
    {12, "list_unique", 1, {}, unique_body},
    {13, "list_sum", 1, {}, fold_body<false>},
    {14, "list_product", 1, {}, fold_body<true>},
    {15, "list_any_value", 1, {}, any_value_body},
    {16, "list_to_string", 2, "list_to_string requires delimiter and list arguments",
     to_string_body},
    {17, "list_position", 2, {}, position_body},
    {18, "list_has_all", 2, {}, has_all_body},
    {19, "list_reverse_sort", 1, {}, sort_body<true>},
    {20, "any", 1, {}, quantifier_body<Quantifier::Any>},
    {21, "all", 1, {}, quantifier_body<Quantifier::All>},
    {22, "none", 1, {}, quantifier_body<Quantifier::None>},
    {23, "single", 1, {}, quantifier_body<Quantifier::Single>},
    {24, "list_count", 2, {}, count_body},
    {25, "list_min", 1, {}, extreme_body<false>},
    {26, "list_max", 1, {}, extreme_body<true>},
    {27, "list_has_any", 2, {}, has_any_body},
    {28, "list_transform", 0, {}, lambda_body<kTransform>, false, kAnyMoreArgs},
    {29, "list_filter", 0, {}, lambda_body<kFilter>, false, kAnyMoreArgs},
    {30, "list_reduce", 0, {}, lambda_body<kReduce>, false, kAnyMoreArgs},
};

constexpr ScalarFamilyTable kListTable = {ScalarFamily::List, {}, kListBodies};

}  // namespace

// The one way to the table from outside, as everything above has internal linkage. The table is a
// compile-time constant, so the reference stays valid for the whole run.
const ScalarFamilyTable& list_family() { return kListTable; }

}  // namespace ruvo
