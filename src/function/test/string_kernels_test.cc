// The column forms of the text functions agree with the row forms row by
// row, and refuse what they cannot do alike.

#include "function/string_kernels.h"

#include <gtest/gtest.h>

#include <optional>

#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

using Rows = std::vector<std::optional<std::string>>;

// Builds an Arrow string column in which nullopt becomes a null slot, kept distinct from the empty
// text. A failed append is recorded as a test failure, but building goes on.
std::shared_ptr<arrow::Array> strings(const Rows& rows) {
  arrow::StringBuilder b;
  for (const auto& r : rows) {
    EXPECT_TRUE((r ? b.Append(*r) : b.AppendNull()).ok());
  }
  return b.Finish().ValueOrDie();
}

// Reads one slot back as a Value so that column results can be compared with row results. The null
// check comes first because a null slot holds no meaningful value.
Value cell(const arrow::Array& a, int64_t i) {
  if (a.IsNull(i)) return N();
  switch (a.type_id()) {
    case arrow::Type::BOOL:
      return B(static_cast<const arrow::BooleanArray&>(a).Value(i));
    case arrow::Type::INT64:
      return I(static_cast<const arrow::Int64Array&>(a).Value(i));
    default:
      // Any type other than BOOL and INT64 is cast to a string array without a check, so a kernel
      // with another result type needs its own case above.
      return S(std::string(static_cast<const arrow::StringArray&>(a).GetView(i)));
  }
}

// Holds a null, an empty text and a literal percent sign beside plain words, so each kernel meets
// them in one column.
const Rows kAscii = {"Hello", std::nullopt, "", "abcXYZ09", "a%b", "hello world"};
const Rows kMixed = {"h\xC3\xA9llo",
                     "stra\xC3\x9F"
                     "e",
                     std::nullopt, "\xF0\x9F\x98\x80x", "A"};
const Rows kNumbers = {"42", "-7", std::nullopt, "+0", "9223372036854775807"};

// The constants are the arguments that follow the column, the same for all rows.
struct KernelCase {
  const char* name;
  std::vector<Value> constants;
};

const KernelCase kCases[] = {
    {"upper", {}},
    {"lower", {}},
    {"length", {}},
    {"substring", {I(2)}},
    {"substring", {I(2), I(3)}},
    {"substring", {I(9), I(1)}},
    {"substring", {I(1), I(-1)}},
    {"substring", {I(2), D(1)}},
    {"contains", {S("l")}},
    {"contains", {S("")}},
    {"starts_with", {S("h")}},
    {"ends_with", {S("o")}},
    {"regex_matches", {S("^[a-z]+$")}},
    {"regex_matches", {S("\\w\\s")}},
    {"like", {S("%l_o%")}},
};

// Runs every case over three columns, each whole and sliced. The row form is the reference: no
// expected values are written here, so a mistake shared by both forms would not show.
TEST(StringKernelsTest, AgreeWithTheRowFormsRowByRow) {
  for (const Rows& rows : {kAscii, kMixed, kNumbers}) {
    const auto whole = strings(rows);
    // A slice starting at row 1 reads through the array's offset.
    for (const auto& column : {whole, whole->Slice(1)}) {
      for (const KernelCase& c : kCases) {
        const ScalarFunction* fn = builtin_registry().lookup_scalar(c.name);
        ASSERT_NE(fn, nullptr);
        const auto out = string_kernels::evaluate(*fn, *column, c.constants);
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
        ASSERT_EQ((*out)->length(), column->length());
        for (int64_t i = 0; i < column->length(); ++i) {
          // Rebuilds the row call: the cell of this row first, then the constants in their order.
          // A null cell becomes a Null argument, for which evaluate_row gives Null.
          std::vector<Value> args = {cell(*column, i)};
          args.insert(args.end(), c.constants.begin(), c.constants.end());
          const auto want = fn->evaluate_row(args);
          ASSERT_TRUE(want.ok());
          EXPECT_TRUE(matches(cell(**out, i), *want)) << c.name << " row " << i;
        }
      }
    }
  }
}

TEST(StringKernelsTest, IntegerCastAndRefusals) {
  const ScalarFunction* cast = builtin_registry().lookup_scalar("int");
  const auto out = string_kernels::evaluate(*cast, *strings(kNumbers), {});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(matches(cell(**out, 0), I(42)));
  EXPECT_TRUE(matches(cell(**out, 1), I(-7)));
  EXPECT_TRUE((*out)->IsNull(2));
  EXPECT_TRUE(matches(cell(**out, 4), I(kMax)));

  struct Refusal {
    const char* name;
    std::shared_ptr<arrow::Array> column;
    std::vector<Value> constants;
  };
  // A kernel refuses the column as a whole: in the first case "1" could be cast, but " 2" makes
  // the entire call fail. reverse is refused for a plain text column although its row form works,
  // and upper is refused for a column of Int64.
  const std::vector<Refusal> refusals = {
      {"int", strings({"1", " 2"}), {}},  // a row the row form fails
      {"contains", strings(kAscii), {N()}},
      {"contains", strings(kAscii), {I(1)}},
      {"contains", strings(kAscii), {}},
      {"substring", strings(kAscii), {I(0)}},
      {"substring", strings(kAscii), {D(1)}},
      {"regex_matches", strings(kAscii), {S("(")}},
      {"reverse", strings(kAscii), {}},
      {"upper", arrow::MakeArrayOfNull(arrow::int64(), 2).ValueOrDie(), {}},
  };
  for (const Refusal& r : refusals) {
    const ScalarFunction* fn = builtin_registry().lookup_scalar(r.name);
    EXPECT_FALSE(string_kernels::evaluate(*fn, *r.column, r.constants).ok()) << r.name;
  }
}

}  // namespace
}  // namespace ruvo
