// Family 11: two numeric lists as binary64 vectors: cosine similarity,
// distances, inner product, cross product and intersection. Sums add term by
// term in position order starting from -0.0, so a sum of no terms is -0.0.

#include <bit>
#include <cmath>
#include <unordered_set>

#include "function/column_kernels.h"
#include "function/scalar_body.h"

namespace ruvo {
namespace {

using Vec = std::vector<double>;
using column_kernels::vector_measure;
using column_kernels::VectorMeasure;

// Int64, Double and Float elements only (Float widened).
Result<Vec, std::string> argument_vector(const Value& v) {
  // Two list arguments are copied into vectors of doubles, checked for equal length, and then
  // measured, crossed or intersected by one body instantiated per operation. The measures come
  // from vector_measure, and array_vector_measure at the end gives the measure behind a function
  // code. Its switch and the codes in the table must therefore change together.
  if (v.kind() != ValueKind::List) return fail("Expected list/array");
  Vec out;
  out.reserve(v.as_list().size());
  for (const Value& e : v.as_list()) {
    // Narrower integers, nulls and nested lists all end in the error. An Int64 beyond 2^53 may be
    // rounded by the conversion.
    switch (e.kind()) {
      case ValueKind::Int64:
        out.push_back(static_cast<double>(e.as_int64()));
        break;
      case ValueKind::Double:
        out.push_back(e.as_double());
        break;
      case ValueKind::Float:
        out.push_back(e.as_float());
        break;
      default:
        return fail("Expected numeric value in array, got " + std::string(value_type_name(e)));
    }
  }
  return out;
}

enum class ArrayOp : uint8_t { Cosine, Distance, Inner, Cross, Squared, Intersect };

template <ArrayOp kOp>
FunctionResult array_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const Vec a, argument_vector(args[0]));
  RUVO_ASSIGN_OR_RETURN(const Vec b, argument_vector(args[1]));
  // Applies to every operation, the intersection included, and runs after both conversions, so a
  // bad element is reported before a length mismatch.
  if (a.size() != b.size()) return fail("Arrays must have the same length");
  const size_t n = a.size();
  switch (kOp) {
    case ArrayOp::Cosine:
      return Value::make_double(
          vector_measure(VectorMeasure::CosineSimilarity, a.data(), b.data(), n));
    case ArrayOp::Distance:
      return Value::make_double(vector_measure(VectorMeasure::Distance, a.data(), b.data(), n));
    case ArrayOp::Squared:
      return Value::make_double(
          vector_measure(VectorMeasure::SquaredDistance, a.data(), b.data(), n));
    case ArrayOp::Inner:
      return Value::make_double(vector_measure(VectorMeasure::InnerProduct, a.data(), b.data(), n));
    case ArrayOp::Cross:
      // The lengths are equal by now, so testing n covers both vectors. For example, [1, 0, 0] and
      // [0, 1, 0] give [0, 0, 1].
      if (n != 3) return fail("Cross product requires 3D arrays");
      return Value::make_list({Value::make_double(a[1] * b[2] - a[2] * b[1]),
                               Value::make_double(a[2] * b[0] - a[0] * b[2]),
                               Value::make_double(a[0] * b[1] - a[1] * b[0])});
    case ArrayOp::Intersect: {
      // Elements are compared by bit pattern: 0.0 and -0.0 count as different, and a NaN matches a
      // NaN of the same bits, which == would never do.
      std::unordered_set<uint64_t> bits;
      for (double x : b) bits.insert(std::bit_cast<uint64_t>(x));
      std::vector<Value> out;
      // Walking a keeps its order and its repeats: [1, 2, 2] with [2, 3, 4] gives [2, 2].
      for (double x : a) {
        if (bits.count(std::bit_cast<uint64_t>(x)) != 0) out.push_back(Value::make_double(x));
      }
      return Value::make_list(std::move(out));
    }
  }
  return Value::null();
}

// Codes 2 and 3 are two names for the same body.
constexpr ScalarBody kArrayBodies[] = {
    {0, "array_cosine_similarity", 2, "Array function CosineSimilarity requires 2 arguments",
     array_body<ArrayOp::Cosine>},
    {1, "array_distance", 2, "Array function Distance requires 2 arguments",
     array_body<ArrayOp::Distance>},
    {2, "array_inner_product", 2, "Array function InnerProduct requires 2 arguments",
     array_body<ArrayOp::Inner>},
    {3, "array_dot_product", 2, "Array function DotProduct requires 2 arguments",
     array_body<ArrayOp::Inner>},
    {4, "array_cross_product", 2, "Array function CrossProduct requires 2 arguments",
     array_body<ArrayOp::Cross>},
    {5, "array_squared_distance", 2, "Array function SquaredDistance requires 2 arguments",
     array_body<ArrayOp::Squared>},
    {6, "array_intersect", 2, "Array function Intersect requires 2 arguments",
     array_body<ArrayOp::Intersect>},
};

constexpr ScalarFamilyTable kArrayTable = {ScalarFamily::Array, {}, kArrayBodies};

}  // namespace

const ScalarFamilyTable& array_family() { return kArrayTable; }

std::optional<VectorMeasure> column_kernels::array_vector_measure(uint8_t code) {
  switch (code) {
    case 0:
      return VectorMeasure::CosineSimilarity;
    case 1:
      return VectorMeasure::Distance;
    case 2:
    case 3:
      return VectorMeasure::InnerProduct;
    case 5:
      return VectorMeasure::SquaredDistance;
    // Cross product (4) and intersection (6) return lists, not a single number, so they have no
    // measure; unknown codes get the same answer.
    default:
      return std::nullopt;
  }
}

}  // namespace ruvo
