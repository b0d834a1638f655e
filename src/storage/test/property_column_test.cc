// Property columns of relationship tables: whatever kinds are written, in
// whatever order, with Nulls, sets and appends of other columns, every read
// gives back the value written, kind and all.

#include "storage/table/property_column.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ruvo::storage {
namespace {

struct Set {
  size_t at;
  Value value;
};

struct ColumnCase {
  std::string name;
  std::vector<Value> pushed;
  std::vector<Set> sets;        // after the pushes
  std::vector<Value> appended;  // another column appended last
  bool words;                   // whether it ends up taken by an Int64 column as it is
};

Value I(int64_t v) { return Value::make_int64(v); }
Value D(double v) { return Value::make_double(v); }

std::vector<ColumnCase> cases() {
  const Value null;
  const double huge = std::numeric_limits<double>::max();
  return {
      {"int64 with nulls",
       {null, I(-1), I(std::numeric_limits<int64_t>::min()), null},
       {},
       {},
       true},
      {"doubles", {D(0.5), D(-0.0), D(huge), null}, {{3, D(2.25)}}, {D(1.5)}, false},
      {"uint64 past int64",
       {Value::make_uint64(std::numeric_limits<uint64_t>::max())},
       {},
       {},
       false},
      {"int32 keeps its kind", {Value::make_int32(7), null}, {}, {}, false},
      {"timestamps", {Value::make_timestamp(-5), Value::make_timestamp(1)}, {}, {}, false},
      {"nulls then a kind", {null, null}, {{1, I(3)}}, {I(4)}, true},
      {"a second kind", {I(1), D(1.0), I(2)}, {}, {}, false},
      {"a string", {I(1), Value::make_string("x"), null}, {{0, I(9)}}, {}, false},
      {"set to another kind", {D(1.0), D(2.0)}, {{0, I(1)}}, {}, false},
      {"set to null", {I(1), I(2)}, {{0, null}}, {}, true},
      {"appended of another kind", {I(1)}, {}, {Value::make_string("y"), null}, false},
      {"appended into empty", {}, {}, {I(5), null}, true},
      {"only nulls", {null}, {}, {null}, true},
  };
}

TEST(PropertyColumn, ReadsGiveBackEveryValueWritten) {
  for (const ColumnCase& c : cases()) {
    SCOPED_TRACE(c.name);
    PropertyColumn column;
    std::vector<Value> expected;
    for (const Value& v : c.pushed) {
      column.push_back(v);
      expected.push_back(v);
    }
    for (const Set& s : c.sets) {
      column.set(s.at, s.value);
      expected[s.at] = s.value;
    }
    column.append(PropertyColumn(c.appended));
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    ASSERT_EQ(column.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(column[i].kind(), expected[i].kind()) << i;
      EXPECT_EQ(column[i], expected[i]) << i;
      EXPECT_EQ(column.is_null(i), expected[i].is_null()) << i;
    }
    EXPECT_TRUE(column == expected);
    EXPECT_EQ(column.stored_as(ValueKind::Int64), c.words);
  }
}

// Growing keeps the values and adds Nulls; cutting drops the tail, and the
// column then takes values of its kind as before.
TEST(PropertyColumn, ResizeAddsNullsAndCuts) {
  PropertyColumn column(2);
  EXPECT_TRUE(column == (std::vector<Value>{Value(), Value()}));
  column.set(1, D(1.25));
  column.resize(4);
  EXPECT_TRUE(column == (std::vector<Value>{Value(), D(1.25), Value(), Value()}));
  column.resize(2);
  column.push_back(D(3.5));
  EXPECT_TRUE(column == (std::vector<Value>{Value(), D(1.25), D(3.5)}));
  EXPECT_TRUE(column.stored_as(ValueKind::Double));
  EXPECT_FALSE(column == (std::vector<Value>{Value(), D(1.25)}));
}

}  // namespace
}  // namespace ruvo::storage
