// Node groups: append limits and texts, zone maps (widening, Nulls, NaN,
// kinds without an order, the skip test), version records, and finding a
// table row among the groups.

#include "storage/table/node_group.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "storage/column/column_chunk.h"
#include "storage/storage_error.h"

namespace ruvo::storage {
namespace {

// NaN compares false with every number and with itself, so the tests below compare a NaN bound by
// its debug text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Value i64(int64_t v) { return Value::make_int64(v); }
Value f64(double v) { return Value::make_double(v); }
Value str(std::string s) { return Value::make_string(std::move(s)); }
Value blob(std::vector<uint8_t> b) { return Value::make_blob(std::move(b)); }

// Feeds the values through update one at a time, the path that update_all is held against below.
ZoneMap zone_of(const std::vector<Value>& values) {
  ZoneMap z;
  for (const Value& v : values) z.update(v);
  return z;
}

// The text names the kind as well as the number, as in Int64(-2), and "-" stands for a bound that
// is not there.
std::string describe(const std::optional<Value>& v) { return v ? v->to_debug_string() : "-"; }

TEST(NodeGroup, AppendChecksWidthThenCapacity) {
  NodeGroup g(3, 0);
  // The last two arguments say whether the row goes into the version records and under which
  // number; with false nothing is recorded.
  auto wide = g.append({i64(1), i64(2), i64(3), i64(4)}, false, 0);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind(), StorageError::Kind::Page);
  EXPECT_EQ(wide.error().first(), "column count mismatch: expected 3 values, got 4");
  // A refused row must leave no trace, or the columns would come to differ in length.
  EXPECT_EQ(g.row_count(), 0u);

  // 4096 rows fill a group, so the append after this loop is the first one refused for lack of
  // room.
  for (int64_t r = 0; r < 4096; ++r) ASSERT_TRUE(g.append({i64(r), i64(r), i64(r)}, false, 0).ok());
  auto full = g.append({i64(0), i64(0), i64(0)}, false, 0);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().to_string(), "page: node group is already full");
  // Width is checked before fullness.
  EXPECT_EQ(g.append({i64(0)}, false, 0).error().first(),
            "column count mismatch: expected 3 values, got 1");
  EXPECT_EQ(g.row_count(), 4096u);
  EXPECT_EQ(*g.value(4095, 2), i64(4095));
  // Neither refused append may have reached some of the columns: each must still hold exactly one
  // value per row.
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(g.column(c).size(), 4096u);
}

TEST(NodeGroup, ZoneMapsWiden) {
  // The bounds are given as debug texts. A map that is not usable may still hold bounds, but they
  // do not cover every value it was given.
  struct Case {
    std::string name;
    std::vector<Value> values;
    std::string min, max;
    bool no_nulls;
    bool usable;
  };
  // Nulls only clear no_nulls and leave the bounds and usable alone. A NaN spoils usable; coming
  // first it also becomes both bounds and stays, as no later number compares below or above it. A
  // value of another kind spoils usable without moving the bounds. Blobs have no order here, so
  // the first one stays as both bounds. 0.0 and -0.0 compare equal, so the zero seen first remains
  // the minimum. Texts compare by unsigned bytes, which puts C3 A9 after "z".
  const std::vector<Case> cases = {
      {"only nulls", {Value(), Value()}, "-", "-", false, true},
      {"ints with a null",
       {i64(5), Value(), i64(-2), i64(9)},
       "Int64(-2)",
       "Int64(9)",
       false,
       true},
      {"nan in the middle",
       {f64(2.0), f64(kNaN), f64(1.0)},
       "Double(1.0)",
       "Double(2.0)",
       true,
       false},
      {"nan first", {f64(kNaN), f64(1.0), f64(3.0)}, "Double(NaN)", "Double(NaN)", true, false},
      // A long text is no bound (no copy of it is held): the map is unusable.
      {"a long text among short ones",
       {Value::make_string("b"), Value::make_string(std::string(ZoneMap::kLongestBound + 1, 'a')),
        Value::make_string("c")},
       "String(\"b\")",
       "String(\"c\")",
       true,
       false},
      {"a long text first",
       {Value::make_string(std::string(ZoneMap::kLongestBound + 1, 'z')), Value::make_string("c")},
       "String(\"c\")",
       "String(\"c\")",
       true,
       false},
      {"blobs keep the first",
       {blob({0x62}), blob({0x61})},
       "Blob([98])",
       "Blob([98])",
       true,
       false},
      {"strings, prefix first",
       {str("ab"), str("a")},
       "String(\"a\")",
       "String(\"ab\")",
       true,
       true},
      {"strings by unsigned bytes",
       {str("\xc3\xa9"), str("z")},
       "String(\"z\")",
       "String(\"\xc3\xa9\")",
       true,
       true},
      {"another kind", {i64(1), Value::make_int32(7), i64(3)}, "Int64(1)", "Int64(3)", true, false},
      {"another kind after nulls",
       {Value(), i64(1), Value(), i64(-3), Value::make_int32(-7), i64(9), Value()},
       "Int64(-3)",
       "Int64(9)",
       false,
       false},
      {"zeros keep the first",
       {f64(0.0), f64(-0.0), f64(1.5), f64(-0.0)},
       "Double(0.0)",
       "Double(1.5)",
       true,
       true},
      {"nan after a run",
       {f64(1.0), f64(3.0), f64(kNaN), f64(0.5)},
       "Double(0.5)",
       "Double(3.0)",
       true,
       false},
      {"dates",
       {Value::make_date(3), Value::make_date(-1), Value::make_date(7)},
       "Date(Date(-1))",
       "Date(Date(7))",
       true,
       true},
      {"unsigned",
       {Value::make_uint64(1ull << 63), Value::make_uint64(1)},
       "UInt64(1)",
       "UInt64(9223372036854775808)",
       true,
       true},
      {"internal ids",
       {Value::make_internal_id({2, 1}), Value::make_internal_id({1, 9})},
       "InternalID(InternalID { table_id: 1, offset: 9 })",
       "InternalID(InternalID { table_id: 2, offset: 1 })",
       true,
       true},
  };
  for (const auto& c : cases) {
    // One by one, all at once, and at once in two parts.
    ZoneMap all;
    // update_all has to end in the same state as update called for each value, whatever the mix of
    // Nulls, NaN and kinds.
    all.update_all(c.values);
    ZoneMap halves;
    const std::span<const Value> values(c.values);
    // Three values split into one and two, so the second call has to carry on from the bounds and
    // flags the first one left, such as a NaN or a long text seen alone.
    halves.update_all(values.first(values.size() / 2));
    halves.update_all(values.subspan(values.size() / 2));
    for (const ZoneMap& z : {zone_of(c.values), all, halves}) {
      EXPECT_EQ(describe(z.min()), c.min) << c.name;
      EXPECT_EQ(describe(z.max()), c.max) << c.name;
      EXPECT_EQ(z.no_nulls(), c.no_nulls) << c.name;
      EXPECT_EQ(z.usable(), c.usable) << c.name;
    }
  }
  // DTime is a signed count underneath, yet has no order.
  const ZoneMap dtimes = zone_of({Value::make_dtime(5), Value::make_dtime(1)});
  // As with blobs, the first value stays as both bounds: the 1 that follows does not lower the
  // minimum.
  EXPECT_EQ(*dtimes.min(), Value::make_dtime(5));
  EXPECT_EQ(*dtimes.max(), Value::make_dtime(5));
  EXPECT_FALSE(dtimes.usable());
}

// A skip claims that no row of the group can satisfy the comparison, so a wrong true would lose
// rows, while false merely costs a read. Wherever the map cannot decide, the answer must be false.
TEST(NodeGroup, ZoneMapSkipTest) {
  const ZoneMap ints = zone_of({i64(10), i64(20)});
  const ZoneMap five = zone_of({f64(5.0), f64(5.0)});
  const ZoneMap five_and_nan = zone_of({f64(5.0), f64(kNaN)});
  // The 7 leaves both bounds at 5.0, so the bounds alone would suggest that each value equals 5.0;
  // usable is what tells this map from the one above it.
  const ZoneMap five_and_int = zone_of({f64(5.0), i64(7)});
  struct Case {
    const ZoneMap* z;
    std::string op;
    Value constant;
    bool skip;
  };
  // With bounds 10 and 20, "< 10" is skipped because even the smallest value fails it, while "<=
  // 10" is not, as the 10 itself passes. "<>" can be skipped only when both bounds equal the
  // constant, as they do for 5.0. A constant of another kind, a NaN constant and an operator such
  // as LIKE rule nothing out, so the group is read.
  const std::vector<Case> cases = {
      {&ints, "=", i64(9), true},
      {&ints, "==", i64(21), true},
      {&ints, "=", i64(10), false},
      {&ints, "<", i64(10), true},
      {&ints, "<", i64(11), false},
      {&ints, "<=", i64(9), true},
      {&ints, "<=", i64(10), false},
      {&ints, ">", i64(20), true},
      {&ints, ">", i64(19), false},
      {&ints, ">=", i64(21), true},
      {&ints, ">=", i64(20), false},
      {&ints, "<>", i64(10), false},
      {&ints, "=", f64(30.0), false},
      {&ints, "LIKE", i64(99), false},
      {&five, "<>", f64(5.0), true},
      {&five, "!=", f64(5.0), true},
      {&five, "=", f64(kNaN), false},
      // A NaN row satisfies x <> 5.0, so its group must be read.
      {&five_and_nan, "<>", f64(5.0), false},
      {&five_and_nan, ">", f64(6.0), false},
      // So does a value of another kind the column holds.
      {&five_and_int, "<>", f64(5.0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.z->can_skip(c.op, c.constant), c.skip) << c.op << " " << c.constant;
  }
  // A map that has seen no value has no bounds to compare with, and so does not allow a skip.
  EXPECT_FALSE(ZoneMap().can_skip("=", i64(1)));
}

TEST(NodeGroup, SetValueOnlyWidens) {
  NodeGroup g(1, 0);
  ASSERT_TRUE(g.append({i64(5)}, false, 0).ok());
  ASSERT_TRUE(g.append({i64(6)}, false, 0).ok());
  // The arguments are row, column and value. This overwrites the 5, the only value at the lower
  // bound.
  ASSERT_TRUE(g.set_value(0, 0, Value()).ok());
  ASSERT_TRUE(g.set_value(1, 0, i64(100)).ok());
  // The minimum stays 5 although no row holds it any more: a replacement does not shrink the
  // bounds. Bounds that are too wide cost a needless read at worst, whereas bounds that are too
  // narrow would hide rows.
  EXPECT_EQ(describe(g.column(0).zone_map().min()), "Int64(5)");
  EXPECT_EQ(describe(g.column(0).zone_map().max()), "Int64(100)");
  EXPECT_FALSE(g.column(0).zone_map().no_nulls());
  EXPECT_TRUE(g.value(0, 0)->is_null());
  EXPECT_EQ(g.set_value(2, 0, i64(1)).error().to_string(),
            "page: ColumnChunk index 2 out of bounds (len=2)");

  // The new column gets a Null for each of the two rows already there, which keeps the columns
  // equally long, and its zone map counts those Nulls.
  g.add_null_column();
  EXPECT_EQ(g.column_count(), 2u);
  EXPECT_TRUE(g.value(1, 1)->is_null());
  EXPECT_FALSE(g.column(1).zone_map().no_nulls());
}

// Appends the values to the chunk, then replaces one when asked; whether
// the replacement succeeded.
bool fill_chunk(ColumnChunk& chunk, const std::vector<Value>& appended,
                const std::optional<std::pair<size_t, Value>>& replaced) {
  for (const Value& v : appended) chunk.append(v);
  // With nothing to replace the result is true, so callers can assert it for every case.
  return !replaced || chunk.set_value(replaced->first, replaced->second).ok();
}

// A chunk holds only a plain array of its numbers while every value is an
// Int64 or every value a Double, and only its texts in one buffer while
// every value is a String of at most kLongestText bytes, in step with appends
// and replacements; a Null keeps the plain form (the whole-column forms are
// then withheld); a value of another kind, a Null before any value, a longer
// text, or a text of another length over a row before the last, turns it into
// a list of Values. Either way every value reads back as it was stored, kind
// included.
TEST(NodeGroup, ColumnChunkPlainArrays) {
  // The length is passed because a string built from the literal alone would end at the zero byte.
  const std::string nul("a\0b", 3);
  const std::string longest(ColumnChunk::PlainStrings::kLongestText, 'x');
  // At most one of int64s, doubles and strings is set, and it names the whole-column form expected
  // at the end. When none is set, plain_with_nulls tells a plain chunk that holds Nulls from one
  // that has become a list of Values. So {3, Null, 5} is plain with its array withheld, and
  // replacing the Null with 4 brings back {3, 4, 5}.
  const struct {
    const char* what;
    std::vector<Value> appended;
    std::optional<std::pair<size_t, Value>> replaced;
    std::optional<std::vector<int64_t>> int64s;
    std::optional<std::vector<double>> doubles;
    std::optional<std::vector<std::string>> strings = std::nullopt;
    bool plain_with_nulls = false;
  } cases[] = {
      {"integers", {i64(3), i64(-1)}, std::nullopt, std::vector<int64_t>{3, -1}, std::nullopt},
      {"numbers",
       {f64(0.5), f64(-0.0)},
       std::nullopt,
       std::nullopt,
       std::vector<double>{0.5, -0.0}},
      {"integer replaced",
       {i64(3), i64(4)},
       std::pair{size_t{1}, i64(9)},
       std::vector<int64_t>{3, 9},
       std::nullopt},
      {"number replaced",
       {f64(1), f64(2)},
       std::pair{size_t{0}, f64(7)},
       std::nullopt,
       std::vector<double>{7, 2}},
      {"a Null replaces",
       {i64(3), i64(4)},
       std::pair{size_t{0}, Value()},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true},
      {"a Null appended to numbers",
       {f64(1), Value(), f64(2)},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true},
      {"a Null replaced by an integer",
       {i64(3), Value(), i64(5)},
       std::pair{size_t{1}, i64(4)},
       std::vector<int64_t>{3, 4, 5},
       std::nullopt},
      {"a Null first", {Value(), i64(4)}, std::nullopt, std::nullopt, std::nullopt},
      {"kinds mixed", {i64(1), f64(1)}, std::nullopt, std::nullopt, std::nullopt},
      {"a Double replaces", {i64(1)}, std::pair{size_t{0}, f64(1)}, std::nullopt, std::nullopt},
      {"texts",
       {str("a"), str(""), str(nul), str("bcd")},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::vector<std::string>{"a", "", nul, "bcd"}},
      {"a text as long replaces",
       {str("ab"), str("cd"), str("e")},
       std::pair{size_t{0}, str("xy")},
       std::nullopt,
       std::nullopt,
       std::vector<std::string>{"xy", "cd", "e"}},
      {"a longer last text replaces",
       {str("ab"), str("cd")},
       std::pair{size_t{1}, str("cdef")},
       std::nullopt,
       std::nullopt,
       std::vector<std::string>{"ab", "cdef"}},
      {"a shorter last text replaces",
       {str("ab"), str("cd")},
       std::pair{size_t{1}, str("")},
       std::nullopt,
       std::nullopt,
       std::vector<std::string>{"ab", ""}},
      {"a longer text replaces before the last",
       {str("ab"), str("cd")},
       std::pair{size_t{0}, str("abc")},
       std::nullopt,
       std::nullopt},
      {"a shorter text replaces before the last",
       {str("ab"), str("cd")},
       std::pair{size_t{0}, str("")},
       std::nullopt,
       std::nullopt},
      {"a Null replaces a text",
       {str("ab"), str("cd")},
       std::pair{size_t{1}, Value()},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true},
      {"a longer text replaces a Null before the last",
       {str("ab"), Value(), str("cd")},
       std::pair{size_t{1}, str("x")},
       std::nullopt,
       std::nullopt},
      {"an integer replaces a text",
       {str("ab")},
       std::pair{size_t{0}, i64(1)},
       std::nullopt,
       std::nullopt},
      {"the longest text",
       {str("a"), str(longest)},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::vector<std::string>{"a", longest}},
      {"a longer text", {str("a"), str(longest + "x")}, std::nullopt, std::nullopt, std::nullopt},
      {"a text past the longest replaces",
       {str("a")},
       std::pair{size_t{0}, str(longest + "x")},
       std::nullopt,
       std::nullopt},
      {"a Null after texts",
       {str("a"), Value()},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true},
      {"a Null before texts", {Value(), str("a")}, std::nullopt, std::nullopt, std::nullopt},
      {"an integer after texts", {str("a"), i64(1)}, std::nullopt, std::nullopt, std::nullopt},
      {"a text after integers",
       {i64(1), i64(2), str("a")},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a text replaces a number",
       {f64(1), f64(2)},
       std::pair{size_t{1}, str("b")},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnChunk chunk;
    ASSERT_TRUE(fill_chunk(chunk, c.appended, c.replaced));
    // An ASSERT, because the lines below dereference the pointer whenever the case expects an
    // array.
    ASSERT_EQ(chunk.int64s() != nullptr, c.int64s.has_value());
    if (c.int64s) {
      EXPECT_EQ(*chunk.int64s(), *c.int64s);
    }
    ASSERT_EQ(chunk.doubles() != nullptr, c.doubles.has_value());
    if (c.doubles) {
      EXPECT_EQ(*chunk.doubles(), *c.doubles);
    }
    ASSERT_EQ(chunk.strings() != nullptr, c.strings.has_value());
    if (c.strings) {
      // The buffer holds the texts and nothing else.
      std::string joined;
      for (const std::string& text : *c.strings) joined += text;
      // Replacing the last text must cut off its old bytes: "ab", "cd" with "cd" replaced by
      // "cdef" leaves "abcdef", and replaced by "" leaves "ab".
      EXPECT_EQ(std::string(chunk.strings()->chars.begin(), chunk.strings()->chars.end()), joined);
      std::vector<std::string> texts;
      for (size_t i = 0; i < chunk.size(); ++i) texts.emplace_back(chunk.strings()->text(i));
      EXPECT_EQ(texts, *c.strings);
    }
    // The list of Values exists exactly when the chunk is not plain. A plain chunk with Nulls has
    // no list either, although its three whole-column forms are null as well.
    EXPECT_EQ(chunk.value_list() == nullptr,
              c.int64s || c.doubles || c.strings || c.plain_with_nulls);
    // Only Nulls kept in the plain form are counted: the case "a Null first" stores a Null in a
    // list of Values and still expects a count of 0.
    EXPECT_EQ(chunk.null_rows() > 0, c.plain_with_nulls);
    std::vector<Value> expected = c.appended;
    if (c.replaced) expected[c.replaced->first] = c.replaced->second;
    ASSERT_EQ(chunk.size(), expected.size());
    const std::vector<Value> copied = chunk.copy_values();
    for (size_t i = 0; i < expected.size(); ++i) {
      // Comparing debug texts checks the kind too, so an integer 1 that came back as a Double 1
      // would be noticed.
      const std::string want = expected[i].to_debug_string();
      EXPECT_EQ(chunk.value(i).to_debug_string(), want) << i;
      // value, stored and copy_values are separate ways to read a row, and all three must agree
      // whichever form the chunk is in.
      EXPECT_EQ(chunk.stored(i)->to_debug_string(), want) << i;
      EXPECT_EQ(copied[i].to_debug_string(), want) << i;
    }
    // An index one past the last row gives a null pointer, so callers of stored can test the
    // pointer for the end.
    EXPECT_EQ(chunk.stored(expected.size()), nullptr);
  }
  // Values moved in as a list keep the array in step too.
  ColumnChunk moved;
  std::vector<Value> values = {i64(5), i64(6), i64(7)};
  // The numbers are a first index and a count, not a first and an end: 1 and 2 take the 6 and the
  // 7.
  moved.append_values(values, 1, 2);
  ASSERT_NE(moved.int64s(), nullptr);
  EXPECT_EQ(*moved.int64s(), (std::vector<int64_t>{6, 7}));
  // A list whose values stop fitting the array part way turns the chunk
  // into Values, the numbers (and Nulls) before included.
  std::vector<Value> mixed = {i64(8), Value(), f64(9.5)};
  moved.append_values(mixed, 0, 3);
  EXPECT_EQ(moved.int64s(), nullptr);
  ASSERT_NE(moved.value_list(), nullptr);
  std::vector<std::string> held;
  for (const Value& v : *moved.value_list()) held.push_back(v.to_debug_string());
  EXPECT_EQ(held,
            (std::vector<std::string>{"Int64(6)", "Int64(7)", "Int64(8)", "Null", "Double(9.5)"}));
}

// Texts moved in as a list go into the buffer, until a value that is not a
// text turns the chunk into Values, the texts before included; a chunk whose
// values were released keeps texts in a buffer again.
TEST(NodeGroup, ColumnChunkTextsMovedIn) {
  ColumnChunk chunk;
  std::vector<Value> texts = {str("skipped"), str("a"), str("bc")};
  chunk.append_values(texts, 1, 2);
  ASSERT_NE(chunk.strings(), nullptr);
  // Each entry is the offset at which its text ends in the shared buffer: "a" ends at 1 and "bc"
  // at 3, so a text starts where the one before it ends.
  EXPECT_EQ(chunk.strings()->ends, (std::vector<uint32_t>{1, 3}));
  chunk.append(str("d"));
  std::vector<Value> mixed = {str("e"), Value(), i64(1)};
  chunk.append_values(mixed, 0, 3);
  EXPECT_EQ(chunk.strings(), nullptr);
  ASSERT_NE(chunk.value_list(), nullptr);
  std::vector<std::string> held;
  for (const Value& v : *chunk.value_list()) held.push_back(v.to_debug_string());
  EXPECT_EQ(held, (std::vector<std::string>{"String(\"a\")", "String(\"bc\")", "String(\"d\")",
                                            "String(\"e\")", "Null", "Int64(1)"}));
  // Releasing empties the chunk and also drops the list form, so the next text starts a plain
  // buffer although the chunk had turned into Values before.
  chunk.release_values();
  EXPECT_EQ(chunk.size(), 0u);
  chunk.append(str("g"));
  ASSERT_NE(chunk.strings(), nullptr);
  EXPECT_EQ(*chunk.stored(0), str("g"));
}

// A chunk keeps its lists' elements in one plain array while every value
// is a non-empty list of Doubles only, or of Floats only; a replacement of
// the same length and kind writes in place, anything else drops it.
TEST(NodeGroup, ColumnChunkPlainLists) {
  const auto doubles = [](std::vector<double> xs) {
    std::vector<Value> items;
    for (double x : xs) items.push_back(f64(x));
    return Value::make_list(std::move(items));
  };
  const Value floats = Value::make_list({Value::make_float(1.5f), Value::make_float(2)});
  // An unset elements means that no plain array may be left. Lists are stricter than texts and
  // numbers: a last list of another length drops the array, where a last text may change its
  // length, and a Null drops it too, where the other plain forms keep going.
  const struct {
    const char* what;
    std::vector<Value> appended;
    std::optional<std::pair<size_t, Value>> replaced;
    std::optional<std::vector<double>> elements;
    // The ends count elements, not bytes: lists of two and one elements end at 2 and 3.
    std::vector<uint32_t> ends;
  } cases[] = {
      {"lengths differ",
       {doubles({1, 2}), doubles({3})},
       std::nullopt,
       std::vector<double>{1, 2, 3},
       {2, 3}},
      {"same length replaced",
       {doubles({1, 2}), doubles({3})},
       std::pair{size_t{0}, doubles({4, 5})},
       std::vector<double>{4, 5, 3},
       {2, 3}},
      {"other length replaced",
       {doubles({1, 2}), doubles({3})},
       std::pair{size_t{1}, doubles({4, 5})},
       std::nullopt,
       {}},
      {"a Null replaces", {doubles({1})}, std::pair{size_t{0}, Value()}, std::nullopt, {}},
      {"Floats replace", {doubles({1, 2})}, std::pair{size_t{0}, floats}, std::nullopt, {}},
      {"a Null first", {Value(), doubles({1})}, std::nullopt, std::nullopt, {}},
      {"an empty list", {doubles({1}), doubles({})}, std::nullopt, std::nullopt, {}},
      {"kinds mixed in a list",
       {Value::make_list({f64(1), i64(2)})},
       std::nullopt,
       std::nullopt,
       {}},
      {"Doubles then Floats", {doubles({1, 2}), floats}, std::nullopt, std::nullopt, {}},
      {"integers", {Value::make_list({i64(1)})}, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnChunk chunk;
    ASSERT_TRUE(fill_chunk(chunk, c.appended, c.replaced));
    const ColumnChunk::PlainLists* lists = chunk.float_lists();
    ASSERT_EQ(lists != nullptr, c.elements.has_value());
    if (c.elements) {
      // Doubles and Floats share this one accessor, and element tells which of the two arrays
      // holds the numbers.
      EXPECT_EQ(lists->element, ValueKind::Double);
      EXPECT_EQ(lists->doubles, *c.elements);
      EXPECT_EQ(lists->ends, c.ends);
    }
  }
  // Floats are kept as Floats, and values moved in as a list too.
  ColumnChunk moved;
  std::vector<Value> values = {floats, floats};
  moved.append_values(values, 0, 2);
  ASSERT_NE(moved.float_lists(), nullptr);
  // The elements stay in single precision and are joined in row order: two lists of two make four
  // floats, with ends at 2 and 4.
  EXPECT_EQ(moved.float_lists()->floats, (std::vector<float>{1.5f, 2, 1.5f, 2}));
  EXPECT_EQ(moved.float_lists()->ends, (std::vector<uint32_t>{2, 4}));
}

TEST(NodeGroup, VersionRecordsByPosition) {
  NodeGroup g(1, 0);
  // The row is stored although its record is dropped, so number 3 does not appear in the records
  // checked below.
  ASSERT_TRUE(g.append({i64(0)}, true, 3).ok());  // no chunks yet: not recorded
  g.ensure_version_chunks();
  g.ensure_version_chunks();  // a second call keeps the records
  // One chunk covers 1024 rows, so the 4096 rows of a group need four.
  ASSERT_EQ(g.version_chunks().size(), 4u);
  EXPECT_EQ(g.rows_per_version_chunk(), 1024u);
  // Row 0 is already there, so i is also the row's position in the group. Rows 1 to 3 are recorded
  // under 7, rows 4 to 1023 not at all, and rows 1024 to 1029 under 8.
  for (int i = 1; i < 1030; ++i) {
    ASSERT_TRUE(g.append({i64(i)}, i <= 3 || i >= 1024, i <= 3 ? 7 : 8).ok());
  }
  EXPECT_EQ(g.version_chunks()[0].inserted(), (VersionRecords{{7, {1, 2, 3}}}));
  // Positions count from the start of the chunk, not of the group: row 1024 is position 0 of the
  // second chunk, and row 1029 is position 5.
  EXPECT_EQ(g.version_chunks()[1].inserted(), (VersionRecords{{8, {0, 1, 2, 3, 4, 5}}}));
  g.version_chunks()[1].record_delete(9, 476);
  // The same deletion noted twice is kept twice; the records do not merge duplicates.
  g.version_chunks()[1].record_delete(9, 476);
  EXPECT_EQ(g.version_chunks()[1].deleted(), (VersionRecords{{9, {476, 476}}}));
  g.version_chunks()[1].clear();
  EXPECT_TRUE(g.version_chunks()[1].inserted().empty());
  EXPECT_TRUE(g.version_chunks()[1].deleted().empty());
  // A copied group has its own records.
  NodeGroup copy = g;
  copy.version_chunks()[0].record_insert(7, 4);
  // The copy now has a fourth position under 7. Still finding three here shows that the copy did
  // not write into the records of g.
  EXPECT_EQ(g.version_chunks()[0].inserted().at(7).size(), 3u);
}

TEST(NodeGroup, FindsTableRows) {
  std::vector<NodeGroup> groups;
  // The first group is filled to its 4096 rows and the second gets 10, so the table's last row is
  // 4105.
  for (uint64_t start : {0u, 4096u}) {
    // The reference is good only until the next emplace_back, which may move the groups, so it is
    // taken afresh in each round.
    NodeGroup& g = groups.emplace_back(2, start);
    for (uint64_t r = 0; r < (start == 0 ? 4096 : 10); ++r) {
      // Column 0 holds the row's own number in the table, so the value found later proves which
      // row was read.
      ASSERT_TRUE(g.append({Value::make_uint64(start + r), str("x")}, false, 0).ok());
    }
  }
  struct Case {
    uint64_t row;
    size_t column;
    std::optional<uint64_t> found;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},
      {4095, 0, 4095},
      {4096, 0, 4096},
      {4105, 0, 4105},
      {4106, 0, std::nullopt},  // the table's row count
      {5, 2, std::nullopt},     // no such column
  };
  for (const auto& c : cases) {
    // A row or column that does not exist comes back as null, not as an error, so the pointer has
    // to be tested before use.
    const StoredValue v = node_group_value(groups, c.row, c.column);
    ASSERT_EQ(v != nullptr, c.found.has_value()) << c.row;
    if (v) {
      EXPECT_EQ(v->as_uint64(), *c.found);
    }
  }
  // A group's start belongs to that group: 4096 is the first row of the second one, and 4095 the
  // last of the first.
  EXPECT_EQ(find_node_group(groups, 4096), &groups[1]);
  EXPECT_EQ(find_node_group(groups, 4095), &groups[0]);
  EXPECT_EQ(find_node_group({}, 0), nullptr);
  // A row before every start belongs to no stored row.
  std::vector<NodeGroup> late;
  late.emplace_back(1, 100);
  ASSERT_TRUE(late[0].append({i64(1)}, false, 0).ok());
  // Row 0 lies before the only group's start of 100. Subtracting the start without a check would
  // wrap around in unsigned arithmetic to a huge position.
  EXPECT_EQ(node_group_value(late, 0, 0), nullptr);
}

}  // namespace
}  // namespace ruvo::storage
