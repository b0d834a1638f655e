/*
 * Resolves a built-in scalar function, given as a family and a one-byte code, to its body, then
 * runs it or words the refusal of a call whose argument count is wrong. evaluate_row() applies the
 * Null rule and hands the row on to evaluate(), which checks only the lower argument bound. The
 * upper bound and a star argument are separate questions, so a caller that wants them refused has
 * to ask excess_arguments_error() and star_argument_error() itself.
 */
#include "function/scalar_function.h"

#include <array>
#include <string>

#include "function/scalar_body.h"

namespace ruvo {
namespace {

// (family, code) -> body, filled once from the family tables.
struct Dispatch {
  std::array<const ScalarFamilyTable*, kNumScalarFamilies> families{};
  std::array<std::array<const ScalarBody*, 256>, kNumScalarFamilies> bodies{};

  Dispatch() {
    // Every family table the library has, in no particular order.
    const ScalarFamilyTable* const tables[] = {
        &arithmetic_family(), &comparison_family(), &boolean_family(), &utility_family(),
        &interval_family(),   &sequence_family(),   &string_family(),  &cast_family(),
        &date_family(),       &list_family(),       &map_family(),     &struct_family(),
        &union_family(),      &schema_family(),     &path_family(),    &array_family(),
        &hash_family(),       &blob_family(),       &uuid_family(),
    };
    for (const ScalarFamilyTable* table : tables) {
      const auto f = static_cast<size_t>(table->family);
      families[f] = table;
      // The table keeps addresses, not copies, so the family tables and their bodies must outlive
      // it. A slot that no table fills stays nullptr, which the lookups below read as an unknown
      // code.
      for (const ScalarBody& body : table->bodies) bodies[f][body.code] = &body;
    }
  }
};

const Dispatch& dispatch() {
  // A local static is initialised once even when threads race for it, and the table is only read
  // afterwards, so lookups need no lock.
  static const Dispatch d;
  return d;
}

}  // namespace

std::string arity_error(const ScalarFamilyTable& family, const ScalarBody& body, size_t given) {
  if (given >= body.min_args) return {};
  // The most specific wording wins: the family's message for an empty call, then the body's own,
  // then a built one such as "f requires 2 arguments" for label f and min_args 2.
  if (given == 0 && !family.empty_call_message.empty()) {
    return std::string(family.empty_call_message);
  }
  if (!body.arity_message.empty()) return std::string(body.arity_message);
  std::string m(body.label);
  m += " requires ";
  m += std::to_string(body.min_args);
  m += body.min_args == 1 ? " argument" : " arguments";
  return m;
}

std::string argument_count_error(std::string_view name, size_t least, size_t most, size_t given,
                                 bool star) {
  // For a star, `given` is ignored: the star is one too many where least is 0, and otherwise
  // stands where a needed argument is missing.
  const bool too_many = star ? least == 0 : given > most;
  if (!star && !too_many && given >= least) return {};
  // The bound the call passes: the one side of a range it misses.
  const size_t bound = too_many ? most : least;
  std::string m = too_many ? "Too many arguments for " : "Too few arguments for ";
  m += name;
  m += ": it takes ";
  // A range of 1 to 2 given 3 reads "at most 2 arguments, got 3"; a fixed count drops the
  // qualifier.
  if (least != most) m += too_many ? "at most " : "at least ";
  m += std::to_string(bound);
  m += bound == 1 ? " argument, got " : " arguments, got ";
  m += star ? std::string("*") : std::to_string(given);
  return m;
}

std::string ScalarFunction::excess_arguments_error(std::string_view name, size_t given) const {
  if (is_user_defined()) return {};
  const ScalarBody* body = dispatch().bodies[static_cast<size_t>(family_)][code_];
  // kAnyMoreArgs marks an open upper bound and is no count, so it must be caught before the sum
  // below.
  if (body == nullptr || body->optional_args == kAnyMoreArgs) return {};
  const size_t most = size_t{body->min_args} + body->optional_args;
  if (given <= most) return {};
  return argument_count_error(name, body->min_args, most, given);
}

std::string ScalarFunction::star_argument_error(std::string_view name) const {
  const ScalarBody* body =
      is_user_defined() ? nullptr : dispatch().bodies[static_cast<size_t>(family_)][code_];
  // With optional arguments only, the count error would say "too many" although an argument fits,
  // hence the separate message.
  if (body == nullptr || (body->min_args == 0 && body->optional_args != 0)) {
    return "Argument * of " + std::string(name) + " is no value: only count takes *";
  }
  return argument_count_error(name, body->min_args, size_t{body->min_args} + body->optional_args, 0,
                              true);
}

bool ScalarFunction::receives_nulls() const {
  if (is_user_defined()) return false;
  const ScalarBody* body = dispatch().bodies[static_cast<size_t>(family_)][code_];
  return body != nullptr && body->receives_nulls;
}

FunctionResult ScalarFunction::evaluate_row(Args args) const {
  if (!receives_nulls()) {
    for (const Value& v : args) {
      if (v.is_null()) return Value::null();
    }
  }
  return evaluate(args);
}

FunctionResult ScalarFunction::evaluate(Args args) const {
  if (is_user_defined() || udf_) {
    if (!udf_ || !*udf_) return fail("User-defined function '" + name_ + "' has no body");
    return (*udf_)(args);
  }
  const Dispatch& d = dispatch();
  const auto f = static_cast<size_t>(family_);
  const ScalarBody* body = d.bodies[f][code_];
  if (body == nullptr) {
    return fail("Function " + std::string(scalar_family_name(family_)) + " code " +
                std::to_string(code_) + " is not available");
  }
  // families[f] is set whenever a body of that family is, since both come from the same table.
  if (std::string message = arity_error(*d.families[f], *body, args.size()); !message.empty()) {
    return fail(std::move(message));
  }
  return body->fn(args);
}

}  // namespace ruvo
