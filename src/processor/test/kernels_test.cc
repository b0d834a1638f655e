// The column kernels on their own: types they take and refuse, nulls, and
// arrays that start inside their buffers.

#include <limits>

#include "eval_fixture.h"
#include "processor/expression/kernels.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// Turns a result or a refusal into one text, either the type with its values or "error: " with the
// message, so accepted and refused inputs fit in the same table.
std::string binary_text(std::string_view kernel, const TypedArray& l, const TypedArray& r) {
  return text_or_error(apply_binary_kernel(kernel, l, r));
}

// Three rows 1, 2, 3 of a temporal Arrow type.
template <typename Builder>
std::shared_ptr<arrow::Array> temporal(std::shared_ptr<arrow::DataType> type) {
  // The type is passed to the builder because a timestamp needs its unit, which the builder class
  // alone does not fix.
  Builder builder(type, arrow::default_memory_pool());
  for (int v : {1, 2, 3}) EXPECT_TRUE(builder.Append(v).ok());
  return builder.Finish().ValueOrDie();
}

TEST(BinaryKernels, TypesTakenAndRefused) {
  const TypedArray i64 = column_of({I(7), N(), I(-7)});
  const TypedArray i32 = column_of({Value::make_int32(7), N(), Value::make_int32(-7)});
  const TypedArray u8 = column_of({Value::make_uint8(250), Value::make_uint8(1), N()});
  const TypedArray bools = column_of({B(true), B(false), N()});
  const TypedArray texts = column_of({S("b"), S("a"), N()});
  // Tagged Int64 although the Arrow array is a date. The kernels have to go by the Arrow type,
  // since add refuses this column by its date32 name.
  const TypedArray date = {temporal<arrow::Date32Builder>(arrow::date32()), PhysicalType::Int64};
  const TypedArray stamp = {
      temporal<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MICRO)),
      PhysicalType::Int64};
  const struct {
    const char* kernel;
    // The operands are references, and some cases bind them to temporaries. Brace initialisation
    // of the aggregate extends the life of those temporaries to that of the array, so they are
    // still valid in the loop below.
    const TypedArray& left;
    const TypedArray& right;
    std::string expected;
  } cases[] = {
      {"add", i32, i32, "Int32: 14, null, -14"},
      {"mod", i64, column_of({I(2), I(0), I(2)}), "Int64: 1, null, -1"},
      {"div", i64, column_of({I(2), I(0), I(-2)}), "Int64: 3, null, 3"},
      {"sub", u8, column_of({Value::make_uint8(250), Value::make_uint8(1), N()}),
       "UInt8: 0, 0, null"},
      {"add", u8, u8, "error: Arrow add failed: integer overflow"},
      {"add", i64, i32, "error: Arrow add failed: arrays of different types int64 and int32"},
      {"lt", date, stamp,
       "error: Arrow lt failed: arrays of different types date32[day] and timestamp[us]"},
      {"add", date, date, "error: Arrow add failed: no arithmetic over date32[day]"},
      {"lt", texts, column_of({S("c"), S("a"), S("a")}), "Bool: true, false, null"},
      {"gt_eq", bools, column_of({B(false), B(true), B(true)}), "Bool: true, false, null"},
      {"eq", i64, column_of({I(7), I(1)}), "error: Arrow eq failed: arrays of different lengths"},
      {"and", i64, bools, "error: Arrow and: expected BooleanArray, got int64"},
      {"xor", bools, texts, "error: Arrow xor: expected BooleanArray, got string"},
      {"eq", column_of({Value::make_list({I(1)})}), column_of({Value::make_list({I(1)})}),
       "error: Arrow eq failed: no comparison over list<item: int64>"},
      {"pow", i64, i64, "error: Unknown binary kernel: pow"},
  };
  // Integer division cuts toward zero and mod takes the sign of the left operand: -7 div -2 is 3
  // and -7 mod 2 is -1. In the middle row a null meets a divisor of 0 and gives null, not an
  // error. For uint8, 250 - 250 fits, but 250 + 250 exceeds 255 and fails the whole call.
  for (const auto& c : cases) {
    EXPECT_EQ(binary_text(c.kernel, c.left, c.right), c.expected) << c.kernel;
  }
}

TEST(BinaryKernels, OverflowInANullRowRefusesNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const TypedArray big = column_of({I(kMax), I(1)});
  const TypedArray masked = column_of({N(), I(2)});
  // A null row still has a slot in the value buffer, and its content means nothing. Overflow may
  // count only where both operands are valid, so the largest int64 beside a null gives null.
  EXPECT_EQ(binary_text("add", big, masked), "Int64: null, 3");
  // The slot under the null divisor could hold a zero, so the division must skip that row as well.
  EXPECT_EQ(binary_text("div", column_of({I(1), I(4)}), column_of({N(), I(2)})), "Int64: null, 2");
  // Here the overflow is in a valid row, 2 times the largest int64, and one such row refuses the
  // whole call.
  EXPECT_EQ(binary_text("mul", big, column_of({I(2), N()})),
            "error: Arrow mul failed: integer overflow");
}

TEST(BinaryKernels, SlicedArraysReadFromTheirOffset) {
  // 20 rows so that the slices start inside a validity byte.
  std::vector<Value> a, b;
  // Values and nulls repeat at different intervals on the two sides: nulls at every third and
  // every fifth row. Reading from a wrong offset would therefore change the result in some row.
  for (int i = 0; i < 20; ++i) {
    a.push_back(i % 3 == 0 ? N() : B(i % 2 == 0));
    b.push_back(i % 5 == 0 ? N() : B(i % 4 < 2));
  }
  const TypedArray left = column_of(a);
  const TypedArray right = column_of(b);
  for (const char* kernel : {"and", "or", "xor", "eq"}) {
    const TypedArray whole = apply_binary_kernel(kernel, left, right).value();
    // The two slices start at different offsets, 3 and 5, so a kernel that applied one side's
    // offset to both would be caught.
    const TypedArray l{left.array->Slice(3, 13), PhysicalType::Bool};
    const TypedArray r{right.array->Slice(5, 13), PhysicalType::Bool};
    const TypedArray sliced = apply_binary_kernel(kernel, l, r).value();
    // Row i of the sliced result must equal the kernel run on left row 3 + i and right row 5 + i
    // alone. For i = 1 that is left row 4, true, and right row 6, false: "and" gives false and
    // "or" gives true.
    for (int64_t i = 0; i < 13; ++i) {
      const TypedArray one_l{left.array->Slice(3 + i, 1), PhysicalType::Bool};
      const TypedArray one_r{right.array->Slice(5 + i, 1), PhysicalType::Bool};
      const TypedArray single = apply_binary_kernel(kernel, one_l, one_r).value();
      EXPECT_EQ(sliced.get_value(i), single.get_value(0)) << kernel << " row " << i;
    }
    EXPECT_EQ(whole.length(), 20);
  }
  const TypedArray ints = column_of({I(1), N(), I(3), I(4), N(), I(6), I(7), I(8), I(9), I(10)});
  // The tail holds 4, null, 6, 7, 8, 9 and 10. Ignoring the offset would start the sums at 1 + 1 =
  // 2 instead of 8.
  const TypedArray tail{ints.array->Slice(3, 7), PhysicalType::Int64};
  EXPECT_EQ(binary_text("add", tail, tail), "Int64: 8, null, 12, 14, 16, 18, 20");
  EXPECT_EQ(text_or_error(apply_unary_kernel("is_null", tail)),
            "Bool: false, true, false, false, false, false, false");
  EXPECT_EQ(text_or_error(apply_unary_kernel("negate", tail)),
            "Int64: -4, null, -6, -7, -8, -9, -10");
}

TEST(UnaryKernels, NotNegateAndNullTests) {
  const TypedArray u = column_of({Value::make_uint8(1)});
  // The smallest int32 has no positive counterpart in its type, so negating it overflows.
  const TypedArray min32 = column_of({Value::make_int32(std::numeric_limits<int32_t>::min()), N()});
  // An array of Arrow's null type has no validity bitmap, so is_null cannot rely on reading one
  // and must still report each row as null.
  const TypedArray nulls = {arrow::MakeArrayOfNull(arrow::null(), 2).ValueOrDie(),
                            PhysicalType::Any};
  const struct {
    const char* kernel;
    const TypedArray& operand;
    std::string expected;
  } cases[] = {
      {"not", column_of({B(true), N()}), "Bool: false, null"},
      {"not", u, "error: Arrow not: expected BooleanArray, got uint8"},
      {"negate", u, "error: Arrow negate failed: no negation over uint8"},
      {"negate", min32, "error: Arrow negate failed: integer overflow"},
      {"negate", column_of({Value::make_float(0.0f)}), "Float: -0"},
      {"is_null", nulls, "Bool: true, true"},
      {"is_not_null", min32, "Bool: true, false"},
      {"abs", u, "error: Unknown unary kernel: abs"},
  };
  // Negating the float 0 gives -0, which subtracting it from zero would not. The null tests return
  // plain true or false, never null, even for null rows.
  for (const auto& c : cases) {
    EXPECT_EQ(text_or_error(apply_unary_kernel(c.kernel, c.operand)), c.expected) << c.kernel;
  }
}

}  // namespace
}  // namespace ruvo::processor
