// Hash, semi and anti joins, their keys, the cross product and its cap, and
// the join family run through the plan executor.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "executor_fixture.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/hash_join.h"
#include "processor/operator/join/intersect.h"
#include "processor/operator/join/join_keys.h"
#include "processor/operator/join/optional_match.h"
#include "processor/operator/join/semi_join.h"

namespace ruvo::processor {
namespace {

using namespace testing;  // NOLINT
using Rows = std::vector<std::string>;

// Gives a cell the Int32 kind explicitly, so a test can set an Int32 key column against an Int64
// one and check that the join compares values across the two widths.
Value I32(int32_t v) { return Value::make_int32(v); }

DataChunk one_column(std::string name, std::vector<Value> values) {
  return chunk_of({{std::move(name), column_of(std::move(values))}});
}

// The key column has to stay first: on_first_columns passes no key expressions, and the join then
// keys on column 0 of both sides. The tag column marks where a row came from, so a test can check
// which partner was taken and not only how many.
DataChunk key_and_tag(std::string key_name, std::vector<Value> keys, std::string tag_name,
                      std::vector<Value> tags) {
  return chunk_of({{std::move(key_name), column_of(std::move(keys))},
                   {std::move(tag_name), column_of(std::move(tags))}});
}

// An empty expression list makes prepare_join_keys pair the first column of the build side with
// the first column of the probe side. Argument order matters throughout: build comes before probe
// here, in the join and in the joined rows.
PreparedJoin on_first_columns(std::vector<DataChunk> build, std::vector<DataChunk> probe) {
  return prepare_join_keys({}, std::move(build), std::move(probe)).value();
}

// Each text is one joined row, the build side's columns followed by the probe side's. With build
// columns k and id and probe column k, the text "6|993|6" reads as build key 6, build id 993,
// probe key 6.
Rows hash_rows(std::vector<DataChunk> build, std::vector<DataChunk> probe) {
  return row_texts(hash_join(on_first_columns(std::move(build), std::move(probe))).value());
}

// A join side: the rows of UNWIND list AS variable, optionally projected
// to `items`, under a Projection without expressions.
planner::OperatorBox side(std::string_view list, std::string variable,
                          std::vector<std::string> items = {}) {
  planner::LogicalUnwind u;
  u.expression = parse_expression(list);
  u.variable = std::move(variable);
  planner::LogicalProjection wrapper;
  // The order of the children counts: the unwind has to come first because the optional projection
  // reads the variable that it binds.
  wrapper.children.push_back(u);
  if (!items.empty()) wrapper.children.push_back(projection_op(std::move(items)));
  return parser::make_box(planner::LogicalOperator(std::move(wrapper)));
}

// --- hash join --------------------------------------------------------------

// A build side of `rows` keys i % 7 spread over chunks of 300 rows, probed
// with keys 0..9: the serial and the parallel build must agree row for row.
Rows join_with_build_rows(int64_t rows) {
  std::vector<DataChunk> build;
  // The chunk size does not divide the row count, so the last chunk is shorter than the rest. For
  // 1000 rows the chunks hold 300, 300, 300 and 100 rows, and one more row makes the last of them
  // 101 long.
  for (int64_t first = 0; first < rows; first += 300) {
    std::vector<Value> keys;
    std::vector<Value> ids;
    for (int64_t i = first; i < std::min(rows, first + 300); ++i) {
      keys.push_back(I(i % 7));
      ids.push_back(I(i));
    }
    build.push_back(key_and_tag("k", keys, "id", ids));
  }
  // Probe keys 7, 8 and 9 have no partner, and each build row meets exactly one of the keys 0 to
  // 6. The join therefore returns as many rows as the build side has, which is what the size
  // checks of the caller count on.
  return hash_rows(std::move(build), {int_chunk(0, 10, "k")});
}

// Runs the same join with kParallelBuildRows build rows and with one more, then derives the second
// result from the first. The size assertions also pin that constant at 1000; if it changes, the
// ids 993 and 1000 used in the expected rows have to change with it.
TEST(HashJoin, SerialAndParallelBuildsGiveTheSameRows) {
  const Rows serial = join_with_build_rows(static_cast<int64_t>(kParallelBuildRows));
  const Rows at_threshold = join_with_build_rows(static_cast<int64_t>(kParallelBuildRows) + 1);
  ASSERT_EQ(serial.size(), 1000u);
  ASSERT_EQ(at_threshold.size(), 1001u);
  // The extra build row (id 1000, key 6) joins probe key 6 after its 142
  // serial partners; everything else stands in the same place.
  Rows expected = serial;
  const auto last_six = std::find(expected.rbegin(), expected.rend(), "6|993|6");
  ASSERT_NE(last_six, expected.rend());
  // The base() of a reverse iterator points one past the element found, so the insertion lands
  // directly behind the row of id 993. The insertion invalidates last_six, which is not used
  // afterwards.
  expected.insert(last_six.base(), "6|1000|6");
  EXPECT_EQ(at_threshold, expected);
  // Build keys are i % 7, so probe key 0 meets the ids 0, 7, 14 and so on, in rising order. The
  // first two rows show that partners keep build order within one probe row.
  EXPECT_EQ(serial.front(), "0|0|0");
  EXPECT_EQ(serial[1], "0|7|0");
}

// Key 7 sits in the first and the last build chunk, and probe key 1 occurs in both probe chunks.
// Probe row p1 must therefore list c0r0 before c2r0, and p2 must find c0r1 again although p0
// already matched it.
TEST(HashJoin, PartnersFollowProbeOrderThenBuildOrderAcrossChunks) {
  std::vector<DataChunk> build{key_and_tag("k", {I(7), I(1)}, "b", {S("c0r0"), S("c0r1")}),
                               key_and_tag("k", {I(2)}, "b", {S("c1r0")}),
                               key_and_tag("k", {I(7)}, "b", {S("c2r0")})};
  std::vector<DataChunk> probe{key_and_tag("k", {I(1)}, "p", {S("p0")}),
                               key_and_tag("k", {I(7), I(1)}, "p", {S("p1"), S("p2")})};
  EXPECT_EQ(hash_rows(std::move(build), std::move(probe)),
            (Rows{"1|c0r1|1|p0", "7|c0r0|7|p1", "7|c2r0|7|p1", "1|c0r1|1|p2"}));
}

struct KeyCase {
  const char* name;
  std::vector<Value> build;
  std::vector<Value> probe;
  // The number of joined rows expected. Counting rows instead of comparing texts keeps the cases
  // independent of how each kind of value is printed.
  size_t pairs;
};

// Checks which values count as equal keys. The mixed number cases each carry one near miss: 2
// against 2.5 and 0.5 against 0 would also pair if doubles were cut to integers, giving two pairs
// instead of one. Zero and negative zero differ in their bits, so hashing the raw bits alone would
// lose their match, while NaN must not match even itself.
TEST(HashJoin, KeyEqualityByColumnTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<KeyCase> cases = {
      {"int32 meets int64", {I32(-5), I32(3)}, {I(-5), I(4)}, 1},
      {"int64 meets int32", {I(-5)}, {I32(-5)}, 1},
      {"nan matches nothing", {D(nan), D(1.5)}, {D(nan), D(1.5)}, 1},
      {"zero meets negative zero", {D(0.0)}, {D(-0.0)}, 1},
      {"null matches nothing", {N(), I(2)}, {N(), I(2)}, 1},
      {"texts byte for byte", {S("a"), S("B")}, {S("A"), S("B")}, 1},
      {"three build partners", {I(1), I(1), I(1)}, {I(1)}, 3},
      {"int64 meets double", {I(1), I(2)}, {D(1.0), D(2.5)}, 1},
      {"double meets int32", {D(-3.0), D(0.5)}, {I32(-3), I32(0)}, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash_rows({one_column("a", c.build)}, {one_column("b", c.probe)}).size(), c.pairs);
  }
}

// One integer key pair takes the flat table, two pairs the general map:
// keying twice on the same column must give the very same rows.
TEST(HashJoin, FlatTableGivesTheGeneralPathsRows) {
  // Tags join the given prefix with the row's position, so "b1_2" is row 2 of the build chunk
  // tagged "b1_". Every joined row then names both of its sources, and a change of order shows up
  // in the comparison even between equal keys.
  const auto keyed = [](std::vector<Value> keys, const char* tag) {
    std::vector<Value> tags;
    for (size_t i = 0; i < keys.size(); ++i) tags.push_back(S(tag + std::to_string(i)));
    return key_and_tag("k", std::move(keys), "t", std::move(tags));
  };
  // Makes new chunks on each call, because each of the two joins is handed its own. The side mixes
  // nulls, a negative key, repeats across chunks and a chunk without rows. The key 1 << 40 must
  // keep its full width: cut to 32 bits it would be 0 and wrongly pair with the probe key 0.
  const auto build = [&] {
    return std::vector<DataChunk>{keyed({I(3), N(), I(-1), I(3), I(0)}, "b0_"),
                                  keyed({I(3), I(7), I(-1)}, "b1_"),
                                  chunk_of({{"k", column_of({}, PhysicalType::Int64)},
                                            {"t", column_of({}, PhysicalType::String)}}),
                                  keyed({I(int64_t{1} << 40), I(7), I(3)}, "b3_")};
  };
  // Int32 probe keys meet Int64 build keys.
  const auto probe = [&] {
    return std::vector<DataChunk>{keyed({I32(7), I32(3), N(), I32(1)}, "p0_"),
                                  keyed({I32(-1), I32(0)}, "p1_"), keyed({I32(5), I32(3)}, "p2_")};
  };
  // Both sides call their column just "k", so neither a.k nor b.k is found by its full name. Each
  // operand resolves through the bare property name instead.
  const Rows flat = row_texts(
      hash_join(prepare_join_keys({parse_expression("a.k = b.k")}, build(), probe()).value())
          .value());
  // Repeating the condition leaves the set of matching rows unchanged, so a difference between the
  // two results can only come from the path taken.
  const Rows general = row_texts(
      hash_join(prepare_join_keys({parse_expression("a.k = b.k"), parse_expression("a.k = b.k")},
                                  build(), probe())
                    .value())
          .value());
  EXPECT_EQ(flat, general);
  // Key 3 has four build rows, 7 and -1 have two each, and 0 has one. The probe keys 7, 3, -1, 0
  // and 3 give 2 + 4 + 2 + 1 + 4 = 13 rows, while null, 1 and 5 give none.
  EXPECT_EQ(flat.size(), 13u);
  EXPECT_EQ(flat.front(), "7|b1_1|7|p0_0");
}

// More probe rows than one worker looks up, and more pairs than one worker
// gathers: the flat table's pieces, laid end to end, give the general
// path's rows in its order.
TEST(HashJoin, ProbePiecesGiveTheGeneralPathsRows) {
  // Each key from 0 to 999 occurs three times, 1000 rows apart, so every matching probe row yields
  // three pairs. Key 0, for example, carries the x values 0.5, 1000.5 and 2000.5.
  const auto build = [] {
    std::vector<Value> keys;
    std::vector<Value> xs;
    for (int64_t i = 0; i < 3000; ++i) {
      keys.push_back(I(i % 1000));
      xs.push_back(D(static_cast<double>(i) + 0.5));
    }
    return std::vector<DataChunk>{key_and_tag("k", keys, "x", xs)};
  };
  // Returns the probe chunks together with the number of probe rows that have a partner, so the
  // expected result size is counted from the keys themselves and does not rest on either join
  // path.
  const auto probe = [] {
    std::vector<DataChunk> out;
    int64_t matched = 0;
    for (int64_t first = 0; first < 150000; first += 50000) {
      std::vector<Value> keys;
      std::vector<Value> ys;
      for (int64_t i = first; i < first + 50000; ++i) {
        // 7919 shares no factor with 1500, so any 1500 consecutive rows go through each key from 0
        // to 1499 once, in scattered order: 0, 419, 838, 1257 and so on. Keys from 1000 up have no
        // partner, which leaves gaps among the matches.
        const int64_t k = (i * 7919) % 1500;
        matched += k < 1000 ? 1 : 0;
        keys.push_back(I(k));
        ys.push_back(I(i));
      }
      out.push_back(key_and_tag("k", keys, "y", ys));
    }
    return std::pair{std::move(out), matched};
  };
  // flat_probe is moved into the first join, so the second one calls probe() again. The generator
  // has no outside input and yields the same rows both times.
  auto [flat_probe, matched] = probe();
  const Rows flat = row_texts(
      hash_join(prepare_join_keys({parse_expression("a.k = b.k")}, build(), std::move(flat_probe))
                    .value())
          .value());
  const Rows general = row_texts(
      hash_join(prepare_join_keys({parse_expression("a.k = b.k"), parse_expression("a.k = b.k")},
                                  build(), probe().first)
                    .value())
          .value());
  // The 150000 probe rows hold 100 full rounds of the 1500 keys, each with 1000 matches. That
  // makes matched 100000 and the result 300000 rows. The size is asserted first because the rows
  // compared below are only meaningful when it holds.
  ASSERT_EQ(flat.size(), static_cast<size_t>(3 * matched));
  EXPECT_EQ(flat, general);
  EXPECT_EQ(flat.front(), "0|0.5|0|0");
  EXPECT_EQ(flat[1], "0|1000.5|0|0");
}

// Key and value columns without nulls, spread over chunks of equal and of
// unequal lengths: the rows are read from the chunks where they lie,
// whether the pairs take every probe row in order or not.
TEST(HashJoin, RowsFromEveryChunkOfASideWithoutNulls) {
  // The chunks hold 1, 2 and 1 rows and their keys are out of order, so a build row's position in
  // the whole side cannot be mistaken for its position in a chunk. Key 4 is never probed and must
  // not appear.
  const auto build = [] {
    return std::vector<DataChunk>{key_and_tag("k", {I(2)}, "x", {D(0.5)}),
                                  key_and_tag("k", {I(1), I(4)}, "x", {D(1.5), D(4.5)}),
                                  key_and_tag("k", {I(3)}, "x", {D(2.5)})};
  };
  struct Case {
    const char* name;
    std::vector<DataChunk> probe;
    Rows rows;
  };
  std::vector<Case> cases;
  // The probe chunks are of equal length here and key 9 drops out, so the pairs skip a probe row.
  // In the second case the lengths are 1 and 2 and each probe row matches once, so the pairs run
  // through the probe side without a gap.
  cases.push_back({"some probe rows unmatched",
                   {key_and_tag("k", {I(3), I(1)}, "y", {I(30), I(10)}),
                    key_and_tag("k", {I(9), I(2)}, "y", {I(90), I(20)})},
                   {"3|2.5|3|30", "1|1.5|1|10", "2|0.5|2|20"}});
  cases.push_back({"every probe row in order",
                   {key_and_tag("k", {I(1)}, "y", {I(10)}),
                    key_and_tag("k", {I(2), I(3)}, "y", {I(20), I(30)})},
                   {"1|1.5|1|10", "2|0.5|2|20", "3|2.5|3|30"}});
  // The loop variable is a mutable reference because the probe chunks are moved out of the case.
  // The build side is made afresh for each join.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash_rows(build(), std::move(c.probe)), c.rows);
  }
}

// The checks are on the list of chunks, not on its rows: without a match the join returns no chunk
// at all, not a chunk with zero rows. The last line covers sides that both have rows but share no
// key, 0 to 2 against 5 to 7.
TEST(HashJoin, EmptySidesGiveNoChunk) {
  EXPECT_TRUE(hash_join(on_first_columns({}, {int_chunk(0, 3)})).value().empty());
  EXPECT_TRUE(hash_join(on_first_columns({int_chunk(0, 3)}, {})).value().empty());
  EXPECT_TRUE(hash_join(on_first_columns({int_chunk(0, 3)}, {int_chunk(5, 3)})).value().empty());
}

// --- join keys --------------------------------------------------------------

std::vector<parser::Expression> keys_of(std::vector<std::string> texts) {
  std::vector<parser::Expression> out;
  for (const std::string& text : texts) out.push_back(parse_expression(text));
  return out;
}

TEST(JoinKeys, EveryKeyPairMustMatch) {
  // The first row of a agrees with b on x but has y = 1 against 2, so only the second row may
  // pair. A join that looked at the first key pair alone would return two rows.
  const DataChunk a =
      chunk_of({{"a.x", column_of({I(1), I(1)})}, {"a.y", column_of({I(1), I(2)})}});
  const DataChunk b = chunk_of({{"b.x", column_of({I(1)})}, {"b.y", column_of({I(2)})}});
  PreparedJoin p = prepare_join_keys(keys_of({"a.x = b.x", "a.y = b.y"}), {a}, {b}).value();
  // The two position lists run in parallel: entry i of each belongs to the i-th key pair.
  EXPECT_EQ(p.build_key_columns, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(p.probe_key_columns, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(row_texts(hash_join(p).value()), (Rows{"1|2|1|2"}));
  EXPECT_EQ(row_texts(semi_join(p).value()), (Rows{"1|2"}));
  // Equal on the first pair only: no pair.
  const DataChunk c = chunk_of({{"b.x", column_of({I(1)})}, {"b.y", column_of({I(3)})}});
  p = prepare_join_keys(keys_of({"a.x = b.x", "a.y = b.y"}), {a}, {c}).value();
  EXPECT_TRUE(hash_join(p).value().empty());
  // The anti join returns rows of the probe side, here the single row of c, and nothing of the
  // build side.
  EXPECT_EQ(row_texts(anti_join(p).value()), (Rows{"1|3"}));
}

TEST(JoinKeys, OperandsResolveByFullNameThenPropertyThenVariable) {
  // The order of the names sets the lookups against each other. "b.name" must reach position 2
  // although "name" stands at 0, and "a.name" must take the bare "name" at 0 before the variable
  // "a" at 1.
  const std::vector<std::string> names = {"name", "a", "b.name"};
  const struct {
    const char* operand;
    size_t column;
    std::optional<std::string> property;
    bool found;
  } cases[] = {
      {"b.name", 2, std::nullopt, true},
      {"a.name", 0, std::nullopt, true},  // the bare property name
      {"a.age", 1, "age", true},          // pulled out of a's cells
      {"c.age", 0, std::nullopt, false},
      {"f(a)", 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    const JoinKeyColumn k = resolve_key_column(parse_expression(c.operand), names);
    EXPECT_EQ(k.column, c.column);
    EXPECT_EQ(k.property, c.property);
    // An operand that is not found reports column 0, which is also a valid position, so callers
    // have to look at found before they use the column.
    EXPECT_EQ(k.found, c.found);
  }
  // Written either way round, a key resolves to the same positions.
  const DataChunk build = chunk_of({{"x", column_of({I(0)})}, {"a.name", column_of({S("n")})}});
  const DataChunk probe = chunk_of({{"b.name", column_of({S("n")})}});
  for (const char* key : {"a.name = b.name", "b.name = a.name"}) {
    const PreparedJoin p = prepare_join_keys(keys_of({key}), {build}, {probe}).value();
    EXPECT_EQ(p.build_key_columns, std::vector<size_t>{1}) << key;
    EXPECT_EQ(p.probe_key_columns, std::vector<size_t>{0}) << key;
  }
}

TEST(JoinKeys, StructCellsGiveOneTemporaryColumnRemovedAfterTheJoin) {
  auto person = [](std::string name) {
    return Value::make_struct({{"name", S(std::move(name))}, {"age", I(3)}});
  };
  const DataChunk build = chunk_of({{"a", column_of({person("x"), person("y"), N()})}});
  const DataChunk probe = chunk_of({{"b.name", column_of({S("y"), S("x")})}});
  // Both expressions state the same equality with the operands swapped. The property is pulled out
  // of the struct cells once, and both key pairs share that column, hence the key columns {1, 1}
  // with an extracted count of 1.
  const PreparedJoin p =
      prepare_join_keys(keys_of({"a.name = b.name", "b.name = a.name"}), {build}, {probe}).value();
  EXPECT_EQ(p.build_extracted, 1u);
  EXPECT_EQ(p.build_key_columns, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(p.build_chunks[0].field_names(),
            (std::vector<std::string>{"a", "__join_extract_0_name"}));
  // A null struct gives a null in the extracted column, so this build row has a null key and pairs
  // with nothing.
  EXPECT_EQ(row_texts({p.build_chunks[0]})[2], "null|null");
  // The joined columns are a, the extracted name and b.name. The range excludes its end, so
  // position_range(1, 2) names just position 1.
  const std::vector<DataChunk> joined =
      remove_key_columns(hash_join(p).value(), position_range(1, 2));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].field_names(), (std::vector<std::string>{"a", "b.name"}));
  EXPECT_EQ(joined[0].num_rows(), 2u);
  // Checks that the list of column types shrinks together with the names and the columns.
  EXPECT_EQ(joined[0].column_types().size(), 2u);
}

TEST(JoinKeys, ComputedOperandsAreEvaluatedOnTheSideBindingTheirVariables) {
  const EvalContext eval = context();
  const DataChunk build = key_and_tag("i", {I(1), N(), I(3), I(5)}, "t", {I(0), I(0), I(0), I(0)});
  const DataChunk probe = chunk_of({{"b.id", column_of({I(2), I(4), N(), I(6), I(7)})}});
  const struct {
    const char* key;
    Rows rows;
  } cases[] = {
      // Null on either side matches nothing; an integer meets an equal float.
      {"b.id = i + 1", {"1|0|2", "3|0|4", "5|0|6"}},
      {"b.id * 1.0 = i + 1", {"1|0|2", "3|0|4", "5|0|6"}},
      {"i * 2 = b.id - 0", {"1|0|2", "3|0|6"}},
      {"b.id + 1 = -i", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The evaluator is passed by pointer and is needed here because i + 1 and its like are not
    // columns of either side. With i = 1, 3 and 5 the first key computes 2, 4 and 6, which meet
    // the b.id values 2, 4 and 6; b.id 7 is left over.
    const PreparedJoin p = prepare_join_keys(keys_of({c.key}), {build}, {probe}, &eval).value();
    // The build side's operand is computed into a column after i and t;
    // the probe side's follows b.id unless it is b.id itself.
    EXPECT_EQ(p.build_extracted, 1u);
    // Joined rows hold i, t, the computed build column, b.id and then the computed probe columns.
    // The positions to remove are therefore 2 and those from 4 on: {2} for "b.id = i + 1" and {2,
    // 4} for "b.id * 1.0 = i + 1".
    std::vector<size_t> temporary = position_range(2, 3);
    for (size_t k = 0; k < p.probe_extracted; ++k) temporary.push_back(4 + k);
    std::vector<DataChunk> joined = remove_key_columns(hash_join(p).value(), temporary);
    Rows rows = row_texts(joined);
    // Only the set of pairs is compared in this test; the order of joined rows is checked by the
    // hash join tests.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
  }
  // Without the evaluator a computed key fails; with a side without rows
  // nothing is computed.
  EXPECT_FALSE(prepare_join_keys(keys_of({"b.id = i + 1"}), {build}, {probe}).ok());
  const DataChunk none = chunk_of({{"b.id", column_of({}, PhysicalType::Int64)}});
  const PreparedJoin p =
      prepare_join_keys(keys_of({"b.id = i + 1"}), {build}, {none}, nullptr).value();
  EXPECT_EQ(p.build_extracted, 0u);
  EXPECT_TRUE(hash_join(p).value().empty());
}

TEST(JoinKeys, RemovingPositionsKeepsTheRest) {
  std::vector<NamedColumn> columns;
  for (int i = 0; i < 6; ++i) columns.push_back({"c" + std::to_string(i), column_of({I(i)})});
  // Positions may come in any order, and one beyond the last column is ignored: of 5, 3 and 9,
  // only c5 and c3 go away from the six columns.
  const std::vector<DataChunk> out = remove_key_columns({chunk_of(columns)}, {5, 3, 9});
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"c0", "c1", "c2", "c4"}));
  EXPECT_EQ(row_texts(out), (Rows{"0|1|2|4"}));
}

// --- semi and anti join -----------------------------------------------------

TEST(SemiAntiJoin, NullKeysNeverMatchAndKindsMustAgree) {
  // The left side only supplies keys, and the rows returned come from the right side. A right row
  // with a null key appears in neither result once the left side has rows: in the first case the
  // right keys 1, null and 2 split into semi 1 and anti 2. Three equal left keys still give the
  // right row once.
  const struct {
    const char* name;
    std::vector<Value> left;
    std::vector<Value> right;
    Rows semi;
    Rows anti;
  } cases[] = {
      {"null keys", {N(), I(1)}, {I(1), N(), I(2)}, {"1"}, {"2"}},
      {"all left keys null", {N(), N()}, {I(1), N()}, {}, {"1"}},
      {"one row for many partners", {I(4), I(4), I(4)}, {I(4)}, {"4"}, {}},
      {"int32 meets int64", {I32(5)}, {I(5), I(6)}, {"5"}, {"6"}},
      {"double meets int64", {D(5.0)}, {I(5), I(6)}, {"5"}, {"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedJoin p = on_first_columns({one_column("l", c.left)}, {one_column("r", c.right)});
    EXPECT_EQ(row_texts(semi_join(p).value()), c.semi);
    EXPECT_EQ(row_texts(anti_join(p).value()), c.anti);
  }
}

// With no left chunk there is nothing to compare against, so the anti join keeps the whole right
// side, including the null key that it drops when left rows exist.
TEST(SemiAntiJoin, ALeftWithoutChunks) {
  const PreparedJoin p = on_first_columns({}, {one_column("r", {I(1), N()})});
  EXPECT_TRUE(semi_join(p).value().empty());
  const std::vector<DataChunk> all = anti_join(p).value();
  EXPECT_EQ(row_texts(all), (Rows{"1", "null"}));
  EXPECT_EQ(all[0].field_names(), std::vector<std::string>{"r"});
}

// --- cross product ----------------------------------------------------------

TEST(CrossProduct, LeftRowMajorAcrossChunks) {
  // The full product has 5 x 2 = 10 rows, and the hint of 4 stops after the left rows 0 and 1.
  // Each left row goes through the whole right side before the next one starts.
  const std::vector<DataChunk> out =
      cross_product({int_chunk(0, 2, "l"), int_chunk(2, 3, "l")}, {int_chunk(10, 2, "x")}, 4)
          .value();
  EXPECT_EQ(row_texts(out), (Rows{"0|10", "0|11", "1|10", "1|11"}));
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"l", "x"}));
  // Columns of the same name are both kept, so a later step cannot tell them apart by name alone.
  const std::vector<DataChunk> same_name =
      cross_product({int_chunk(0, 1)}, {int_chunk(5, 1)}, std::nullopt).value();
  EXPECT_EQ(same_name[0].field_names(), (std::vector<std::string>{"x", "x"}));
}

TEST(CrossProduct, CapAndHint) {
  // The cap of this process is the default (the tests run without the
  // variable).
  const auto product = [](int64_t nl, int64_t nr, std::optional<uint64_t> hint) {
    return cross_product({int_chunk(0, nl)}, {int_chunk(0, nr)}, hint);
  };
  EXPECT_EQ(product(300, 400, std::nullopt).error().message(),
            "cross product of 300 x 400 = 120000 rows exceeds safety limit 100000; add a LIMIT "
            "or a join condition");
  // 250 x 400 is exactly 100000, so the cap is inclusive: a product of that size passes, and only
  // a larger one is refused.
  EXPECT_EQ(product(250, 400, std::nullopt).value()[0].num_rows(), 100000u);
  // The hint bounds the rows that are produced, so a product over the cap goes through when only
  // three of its rows are wanted.
  EXPECT_EQ(row_texts(product(300, 400, 3).value()), (Rows{"0|0", "0|1", "0|2"}));
  // A hint of 0 still gives one chunk, with its columns but no rows. An empty side, as in the last
  // two checks, gives no chunk, whether it has no chunks or one chunk without rows.
  const std::vector<DataChunk> none = product(300, 400, 0).value();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].num_rows(), 0u);
  EXPECT_TRUE(cross_product({}, {int_chunk(0, 3)}, std::nullopt).value().empty());
  EXPECT_TRUE(product(0, 3, std::nullopt).value().empty());
}

TEST(CrossProduct, CapTexts) {
  // The whole text must be decimal digits after an optional plus sign. A trailing space, a minus
  // sign or an exponent puts the default in force, and so does a number one above the largest
  // uint64_t. Zero counts as a real cap and does not mean that none was set.
  const struct {
    const char* text;
    uint64_t cap;
  } cases[] = {{"+500", 500},
               {"500", 500},
               {"0", 0},
               {"18446744073709551615", 18446744073709551615ULL},
               {"500 ", kDefaultMaxCrossRows},
               {"-500", kDefaultMaxCrossRows},
               {"5e3", kDefaultMaxCrossRows},
               {"", kDefaultMaxCrossRows},
               {"+", kDefaultMaxCrossRows},
               {"18446744073709551616", kDefaultMaxCrossRows}};
  for (const auto& c : cases) EXPECT_EQ(parse_max_cross_rows(c.text), c.cap) << c.text;
  EXPECT_EQ(parse_max_cross_rows(nullptr), kDefaultMaxCrossRows);
}

// The variable is read once per process, so each case runs in a child.
TEST(CrossProductDeathTest, CapIsReadOnceFromTheEnvironment) {
  // The threadsafe style runs the test binary again for the child instead of only forking. The
  // child therefore starts without the cap that earlier tests in this process may have read
  // already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With a cap of 6, the product 2 x 3 passes and 7 x 1 fails. Changing the variable to 100
  // afterwards must leave the cap at 6. The exit code carries the verdict to the parent, where the
  // expectation is checked.
  EXPECT_EXIT(
      {
        setenv("RUVO_MAX_CROSS_ROWS", "+6", 1);
        const bool first_ok = cross_product({int_chunk(0, 2)}, {int_chunk(0, 3)}, {}).ok();
        const auto over = cross_product({int_chunk(0, 7)}, {int_chunk(0, 1)}, {});
        setenv("RUVO_MAX_CROSS_ROWS", "100", 1);
        const bool still_six = max_cross_rows() == 6;
        std::_Exit(first_ok && !over &&
                           over.error().message().find("limit 6;") != std::string::npos && still_six
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A cap of 0 refuses even a product of one row.
  EXPECT_EXIT(
      {
        setenv("RUVO_MAX_CROSS_ROWS", "0", 1);
        std::_Exit(!cross_product({int_chunk(0, 1)}, {int_chunk(0, 1)}, {}) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- optional match ---------------------------------------------------------

TEST(OptionalMatch, JoinsOnEverySharedIdAndPadsUnmatchedRows) {
  // The right side lists its key columns in the other order, so keys have to be found by name on
  // each side. Left row (1, 11) meets b 11 only together with a 2 and stays unmatched, and a null
  // id matches nothing but its row is still kept.
  const DataChunk left = chunk_of({{"a._id", column_of({I(1), I(1), I(2), N()})},
                                   {"b._id", column_of({I(10), I(11), I(10), I(10)})}});
  const DataChunk right = chunk_of({{"b._id", column_of({I(10), I(10), I(11)})},
                                    {"a._id", column_of({I(1), I(1), I(2)})},
                                    {"c", column_of({S("x"), S("y"), S("z")})}});
  const std::vector<DataChunk> out =
      optional_match(keys_of({"a._id", "b._id"}), {left}, {right}).value();
  // The first left row has two partners and gives two rows; the other three give one padded row
  // each. Both sides' key columns stay in the output, which is why the two id names occur twice.
  EXPECT_EQ(row_texts(out), (Rows{"1|10|10|1|x", "1|10|10|1|y", "1|11|null|null|null",
                                  "2|10|null|null|null", "null|10|null|null|null"}));
  EXPECT_EQ(out[0].field_names(),
            (std::vector<std::string>{"a._id", "b._id", "b._id", "a._id", "c"}));
}

TEST(OptionalMatch, SidesWithoutRowsOrKeys) {
  const std::vector<parser::Expression> keys = keys_of({"a._id"});
  const DataChunk left = one_column("a._id", {I(1), I(2)});
  EXPECT_TRUE(optional_match(keys, {}, {left}).value().empty());
  // A right side without chunks has no known columns, so the left rows come back as they are. A
  // chunk without rows, as in the next check, does name its columns, and each of them is filled
  // with null.
  EXPECT_EQ(row_texts(optional_match(keys, {left}, {}).value()), (Rows{"1", "2"}));
  const DataChunk no_rows = chunk_of(
      {{"a._id", column_of({}, PhysicalType::Int64)}, {"c", column_of({}, PhysicalType::String)}});
  EXPECT_EQ(row_texts(optional_match(keys, {left}, {no_rows}).value()),
            (Rows{"1|null|null", "2|null|null"}));
  // Without keys each left row pairs with each right row, in left row order.
  EXPECT_EQ(row_texts(optional_match({}, {left}, {one_column("z", {S("p"), S("q")})}).value()),
            (Rows{"1|p", "1|q", "2|p", "2|q"}));
  // A right side that found nothing and named nothing binds its own
  // variables (not the left side's) to Null.
  const std::vector<DataChunk> unbound =
      optional_match(keys, {left}, {empty_chunk()}, {"a", "c", "o"}).value();
  EXPECT_EQ(row_texts(unbound), (Rows{"1|null|null", "2|null|null"}));
  EXPECT_EQ(unbound[0].field_names(), (std::vector<std::string>{"a._id", "c", "o"}));
  EXPECT_EQ(row_texts(optional_match(keys, {left}, {}, {"c"}).value()), (Rows{"1|null", "2|null"}));
  // Keys of two number kinds meet where "=" finds them equal.
  EXPECT_EQ(row_texts(optional_match(keys, {left}, {one_column("a._id", {I32(1)})}).value()),
            (Rows{"1|1", "2|null"}));
}

// --- intersect --------------------------------------------------------------

TEST(Intersect, EveryBuildSideMustHoldTheKeyAndCombinationsComeInOrder) {
  // Each build side must hold the probe key, and a key gives one row for each combination of its
  // partners. Key 5 has 2, 2 and 1 partners and gives 4 rows, key 1 has 1, 1 and 2 and gives 2,
  // and key 7 gives none.
  auto ctx = make_context();
  planner::LogicalUnion first_two;
  first_two.left = side("[{k: 5, a: 'a1'}, {k: 5, a: 'a2'}, {k: 1, a: 'a3'}]", "n",
                        {"n.k AS n._id", "n.a AS a"});
  first_two.right = side("[{k: 5, b: 'b1'}, {k: 1, b: 'b2'}, {k: 5, b: 'b3'}]", "n",
                         {"n.k AS n._id", "n.b AS b"});
  planner::LogicalUnion sides;
  // The build sides are nested unions: the first two form the left branch of the outer union and
  // the third is its right branch. Their order in the tree fixes the order of the output columns
  // behind the probe key.
  sides.left = parser::make_box(planner::LogicalOperator(std::move(first_two)));
  sides.right = side("[5, 1, 1]", "c", {"c AS n._id"});
  planner::LogicalIntersect intersect;
  intersect.left = parser::make_box(planner::LogicalOperator(std::move(sides)));
  intersect.right = side("[1, 5, 7]", "k", {"k AS n._id"});
  // No side has a column n.x; the key values still come from the n._id columns.
  intersect.build_key_exprs = keys_of({"n.x"});
  auto out = run_plan(ctx, {intersect});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Rows follow the probe keys 1, 5, 7, and the last build side changes fastest. The two equal
  // rows for key 1 come from the repeated 1 in the third side.
  EXPECT_EQ(row_texts(*out), (Rows{"1|1|a3|1|b2|1", "1|1|a3|1|b2|1", "5|5|a1|5|b1|5",
                                   "5|5|a1|5|b3|5", "5|5|a2|5|b1|5", "5|5|a2|5|b3|5"}));
  EXPECT_EQ((*out)[0].field_names(),
            (std::vector<std::string>{"n._id", "n._id", "a", "n._id", "b", "n._id"}));
}

TEST(Intersect, KeyColumnLookupOrder) {
  // This list offers every form at once, so n._id has to win although it stands last. The lists
  // after it take away one form at a time: n.id comes next, then the bare n, and position 0 is the
  // answer when nothing fits.
  const std::vector<std::string> names = {"m", "n", "n.id", "n._id"};
  EXPECT_EQ(intersect_key_column(names, "n"), 3u);
  EXPECT_EQ(intersect_key_column({"n", "n.id"}, "n"), 1u);
  EXPECT_EQ(intersect_key_column({"m", "n"}, "n"), 1u);
  EXPECT_EQ(intersect_key_column({"m", "x"}, "n"), 0u);
  EXPECT_EQ(intersect_key_column(names, ""), 0u);
}

// --- through the plan executor ----------------------------------------------

TEST(JoinFamily, CrossProductReadsTheLimitHint) {
  auto ctx = make_context();
  planner::LogicalCrossProduct cross;
  cross.left = side("range(0, 299)", "a");
  cross.right = side("range(0, 399)", "b");
  // Limit 5 after skipping 2 needs the first 7 rows of the product, so the hint must cover both
  // numbers. The 120000 rows of the full product would exceed the cap, and the projection in
  // between must not hide the limit.
  auto limited = run_plan(ctx, {cross, projection_op({"a", "b"}), limit_op(5, 2)});
  ASSERT_TRUE(limited.ok()) << limited.error().message();
  EXPECT_EQ(row_texts(*limited), (Rows{"0|2", "0|3", "0|4", "0|5", "0|6"}));
  auto ten = run_plan(ctx, {cross, limit_op(10, 0)});
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(row_texts(*ten).size(), 10u);
  planner::LogicalOrderBy order;
  order.sort_keys = sort_keys({"a"});
  // A sort has to see all its input before the limit can apply, so the limit gives the product no
  // hint here and the cap takes effect.
  auto unhinted = run_plan(ctx, {cross, order, limit_op(5, 0)});
  ASSERT_FALSE(unhinted.ok());
  EXPECT_EQ(unhinted.error().message(),
            "cross product of 300 x 400 = 120000 rows exceeds safety limit 100000; add a LIMIT "
            "or a join condition");
}

// A semi or anti join of UNWIND left AS a with UNWIND right AS b on a = b.
template <typename Record>
planner::LogicalOperator keyed_on_a_b(std::string_view left, std::string_view right) {
  Record join;
  join.left = side(left, "a");
  join.right = side(right, "b");
  join.join_keys = keys_of({"a = b"});
  return join;
}

TEST(JoinFamily, ChildrenRunInOrderAndErrorsPassOn) {
  auto ctx = make_context();
  planner::LogicalHashJoin join;
  join.build_side = side("[1, 2, 3]", "a");
  join.probe_side = side("[3, 1, 4]", "b");
  join.join_keys = keys_of({"a = b"});
  auto joined = run_plan(ctx, {join});
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  // Rows follow the probe list 3, 1, 4 and not the build list.
  EXPECT_EQ(row_texts(*joined), (Rows{"3|3", "1|1"}));

  // The rows kept are those of the right child, so the output column is b: the semi join keeps 2,
  // which a also holds, and the anti join below keeps 5.
  auto kept = run_plan(ctx, {keyed_on_a_b<planner::LogicalSemiJoin>("[1, 2]", "[2, 5]")});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(row_texts(*kept), Rows{"2"});
  EXPECT_EQ((*kept)[0].field_names(), std::vector<std::string>{"b"});
  auto rest = run_plan(ctx, {keyed_on_a_b<planner::LogicalAntiJoin>("[1, 2]", "[2, 5]")});
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(row_texts(*rest), Rows{"5"});

  // Dividing by a text fails when the right child runs, and the join must report that error
  // instead of treating the child as empty. The cross product below does the same for its first
  // child.
  auto failed = run_plan(ctx, {keyed_on_a_b<planner::LogicalAntiJoin>("[1, 2]", "1 / 'x'")});
  ASSERT_FALSE(failed.ok());
  auto first_fails =
      run_plan(ctx, {planner::LogicalCrossProduct{side("1 / 'x'", "a"), side("[1]", "b"), 0}});
  ASSERT_FALSE(first_fails.ok());
}

}  // namespace
}  // namespace ruvo::processor
