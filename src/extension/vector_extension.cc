// The VECTOR extension's scalar functions. Each takes two lists of Int64,
// Int32, Double or Float items and answers a Double; vectors of different
// lengths, or two empty ones, give 0.0. Arguments after the second are
// ignored. A Null that reaches a body (the evaluator answers Null rows
// itself) is refused by the list conversion.

#include <cmath>
#include <string>
#include <vector>

#include "extension/extension.h"
#include "vector/distance.h"

namespace ruvo::extension {
namespace {

using distance::Vec;

struct VectorScalar {
  std::string_view name;
  double (*compute)(Vec a, Vec b);
};

constexpr VectorScalar kVectorScalars[] = {
    {"cosine_similarity", [](Vec a, Vec b) { return distance::cosine_similarity(a, b); }},
    {"euclidean_distance", [](Vec a, Vec b) { return std::sqrt(distance::squared_l2(a, b)); }},
    {"dot_product", [](Vec a, Vec b) { return distance::dot(a, b); }},
    {"l2_distance", [](Vec a, Vec b) { return distance::squared_l2(a, b); }},
};

FunctionResult evaluate(const VectorScalar& fn, Args args) {
  if (args.size() < 2) return fail(std::string(fn.name) + " requires 2 arguments");
  RUVO_ASSIGN_OR_RETURN(std::vector<double> a, args[0].to_f64_vec());
  RUVO_ASSIGN_OR_RETURN(std::vector<double> b, args[1].to_f64_vec());
  if (a.size() != b.size() || a.empty()) return Value::make_double(0.0);
  return Value::make_double(fn.compute(a, b));
}

}  // namespace

Result<void, ExtensionError> load_vector_extension(SharedFunctionRegistry& registry) {
  const std::string scan = "vector_similarity_scan";
  registry.with_lock([&](FunctionRegistry& r) {
    r.register_table_function(scan, TableFunction{TableFunctionKind::ExtensionTable, scan});
  });
  for (const VectorScalar& fn : kVectorScalars) {
    registry.register_scalar_udf(
        fn.name, ScalarFunction::user_defined(std::string(fn.name),
                                              [&fn](Args args) { return evaluate(fn, args); }));
  }
  return {};
}

}  // namespace ruvo::extension
