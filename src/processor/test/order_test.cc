/*
 * Checks ORDER BY and top-k by running the operators on built chunks and comparing their rows, as
 * text, with an order worked out separately. Small inputs have literal expected rows. Large sorts
 * are compared with std::stable_sort over row positions, and top-k with a plain bounded heap fed
 * one row at a time. Most inputs carry a row number beside the key, so the text shows which of
 * several equal rows came out where. Random and generated keys are reproducible, so a failure
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "executor_fixture.h"
#include "processor/operator/order/binary_heap.h"
#include "processor/operator/order/order_by.h"
#include "processor/operator/order/sort_keys.h"

namespace ruvo::processor {
namespace {

using namespace testing;

planner::LogicalOrderBy order_by(std::vector<std::string> keys) {
  planner::LogicalOrderBy o;
  o.sort_keys = sort_keys(std::move(keys));
  return o;
}

planner::LogicalTopK top_k(std::vector<std::string> keys, uint64_t limit, uint64_t offset) {
  planner::LogicalTopK t;
  t.sort_keys = sort_keys(std::move(keys));
  t.limit = limit;
  t.offset = offset;
  return t;
}

// Runs one sort in a fresh context. With `registry` false the context has no function registry,
// which makes a computed key such as "x + 1" fail.
ChunksResult order(std::vector<DataChunk> input, std::vector<std::string> keys,
                   bool registry = true) {
  ExecutionContext ctx = make_context(registry);
  OperatorContext op_ctx(ctx);
  return execute_order_by(order_by(std::move(keys)), std::move(input), op_ctx);
}

TEST(OrderBy, KeyOrder) {
  const double nan = std::nan("");
  // Column k of mixed cells and a row number.
  const DataChunk doubles =
      chunk_of({{"k", column_of({D(2.5), N(), D(nan), D(-0.0), D(-1), D(0.0)})},
                {"i", column_of({I(0), I(1), I(2), I(3), I(4), I(5)})}});
  // The expected order of these texts is bytewise: the empty text, then "B" before "a" because
  // upper case has the smaller byte, then "a" before "ab" as its prefix.
  const DataChunk texts = chunk_of({{"k", column_of({S("ab"), S("a"), N(), S("B"), S("")})},
                                    {"i", column_of({I(0), I(1), I(2), I(3), I(4)})}});
  const Value s3 = Value::make_int16(3);
  const Value s_2 = Value::make_int16(-2);
  const DataChunk shorts = chunk_of({{"k", column_of({s3, N(), s_2}, PhysicalType::Int16)},
                                     {"i", column_of({I(0), I(1), I(2)})}});
  const DataChunk lists =
      chunk_of({{"k", column_of({Value::make_list({I(2)}), Value::make_list({I(1)})})},
                {"i", column_of({I(0), I(1)})}});
  // Null ranks above every value and NaN above every number, so both come last ascending and first
  // descending. -0.0 and 0.0 are equal keys: rows 3 and 5 keep their input order in both
  // directions, which is why "-0|3" precedes "0|5" even under DESC.
  const struct {
    DataChunk input;
    std::string key;
    std::vector<std::string> rows;
  } cases[] = {
      {doubles, "k", {"-1|4", "-0|3", "0|5", "2.5|0", "NaN|2", "null|1"}},
      {doubles, "k DESC", {"null|1", "NaN|2", "2.5|0", "-0|3", "0|5", "-1|4"}},
      {texts, "k", {"|4", "B|3", "a|1", "ab|0", "null|2"}},
      {shorts, "k", {"-2|2", "3|0", "null|1"}},
      {shorts, "k DESC", {"null|1", "3|0", "-2|2"}},
      {lists, "k", {"List([Int64(1)])|1", "List([Int64(2)])|0"}},
      {lists, "k DESC", {"List([Int64(2)])|0", "List([Int64(1)])|1"}},
  };
  for (const auto& c : cases) {
    auto out = order({c.input}, {c.key});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    std::vector<std::string> rows;
    for (const DataChunk& chunk : *out) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t col = 0; col < chunk.num_columns(); ++col) {
          if (col > 0) row += '|';
          // An empty result stands for a null cell, so it has to be tested before the value's kind
          // is read.
          const auto v = chunk.get_value(col, r);
          if (!v) {
            row += "null";
          } else if (v->kind() == ValueKind::List) {
            // Lists are written in their debug form, which shows the element type, as in
            // "List([Int64(1)])".
            v->fmt_debug(row);
          } else if (v->kind() == ValueKind::Double && std::isnan(v->as_double())) {
            // NaN is spelled out here so that the expected text does not depend on how a NaN is
            // displayed.
            row += "NaN";
          } else if (v->kind() == ValueKind::Double && v->as_double() == 0 &&
                     std::signbit(v->as_double())) {
            // -0.0 == 0.0 holds, so only the sign bit tells the two zeros apart; without this
            // branch a swap of rows 3 and 5 would show in the row number alone.
            row += "-0";
          } else {
            v->append_display(row);
          }
        }
        rows.push_back(row);
      }
    }
    EXPECT_EQ(rows, c.rows) << c.key;
  }
}

TEST(OrderBy, ComputedKeysAndChunking) {
  std::vector<DataChunk> input;
  // Chunks start at 0, 70, 140 and 210; the last holds min(70, 250 - 210) = 40 rows.
  for (int64_t first = 0; first < 250; first += 70) {
    input.push_back(int_chunk(first, std::min<int64_t>(70, 250 - first)));
  }
  auto out = order(input, {"x % 7", "x DESC"});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  // The output is cut anew into chunks of 100 rows, whatever the input sizes of 70, 70, 70 and 40
  // were.
  EXPECT_EQ(chunk_sizes(*out), (std::vector<uint64_t>{100, 100, 50}));
  // The computed key x % 7 serves the sort only and does not appear as an output column.
  EXPECT_EQ(out->front().num_columns(), 1u);
  EXPECT_EQ(out->front().field_names(), std::vector<std::string>{"x"});
  const auto rows = row_texts(*out);
  // Remainder 0 sorts first, and within it the largest x: 245 = 35 * 7, then 238 = 34 * 7.
  EXPECT_EQ(rows[0], "245");
  EXPECT_EQ(rows[1], "238");
  auto refused = order({int_chunk(0, 3)}, {"x + 1"}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "No function registry available for computed ORDER BY key");
  // No chunks at all is an error even for a plain column key, while a chunk of zero rows, tested
  // next, sorts to one empty chunk that keeps its column.
  auto no_input = order({}, {"x"}, false);
  ASSERT_FALSE(no_input.ok());
  auto empty = order({int_chunk(0, 0)}, {"x + 1"});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ(empty->front().num_columns(), 1u);
}

// Rows (key, row number) with many equal keys, sorted both ways, compared
// with a stable sort of the same rows.
TEST(OrderBy, StableAndBlockSortsAgree) {
  // The sizes are 10000, one row more, and two and a half times as many; 10000 is also the block
  // length given to block_merge_sort in a later test.
  for (int64_t n : {10000, 10001, 25000}) {
    // Seeding with n gives each size the same rows on every run. The draws below share one
    // generator, so adding or reordering one changes all later values.
    std::mt19937_64 random(static_cast<uint64_t>(n));
    std::vector<Value> keys;
    std::vector<Value> second;
    std::vector<Value> doubles;
    std::vector<Value> texts;
    std::vector<Value> ids;
    std::vector<std::pair<std::optional<int64_t>, int64_t>> expected;
    for (int64_t i = 0; i < n; ++i) {
      // Only 50 key values for at least 10000 rows, so each occurs about 200 times and ties are
      // the normal case.
      const int64_t k = static_cast<int64_t>(random() % 50);
      const bool null = random() % 97 == 0;
      keys.push_back(null ? N() : I(k));
      second.push_back(I(static_cast<int64_t>(random() % 3)));
      // One value in 40 each for null, NaN and -0.0. The rest are k / 3 - 5, which is exactly 0.0
      // for k = 15, so both zeros meet as equal keys.
      const uint64_t d = random() % 40;
      doubles.push_back(d == 0   ? N()
                        : d == 1 ? D(std::nan(""))
                        : d == 2 ? D(-0.0)
                                 : D(static_cast<double>(k) / 3.0 - 5.0));
      // Zero to three letters "a" and a digit: k = 5 gives "a5", while k = 0 and k = 36 both give
      // "0". Texts therefore differ in length, share prefixes and repeat. They are null in the
      // same rows as the keys.
      texts.push_back(
          null ? N() : S(std::string(static_cast<size_t>(k % 4), 'a') + std::to_string(k % 9)));
      ids.push_back(I(i));
    }
    const DataChunk chunk =
        chunk_of({{"k", column_of(keys)}, {"s", column_of(second)}, {"i", column_of(ids)}});
    const DataChunk more = chunk_of({{"d", column_of(doubles)}, {"t", column_of(texts)}});
    const std::map<char, const std::vector<Value>*> columns = {
        {'k', &keys}, {'s', &second}, {'d', &doubles}, {'t', &texts}};
    // "k DESC" alone is absent: for one descending Int64 key, block_merge_sort reverses equal rows
    // within a block, as DescendingRadixReversesEqualRowsPerBlock shows, and a stable sort would
    // not reproduce that.
    for (const std::vector<std::string>& written_keys : {std::vector<std::string>{"k"},
                                                         {"k", "s DESC"},
                                                         {"s", "k DESC"},
                                                         {"d"},
                                                         {"d DESC"},
                                                         {"t"},
                                                         {"t DESC"}}) {
      // Keys on d and t sort the chunk `more`, which has only those two columns; keys on k and s
      // sort `chunk`, which has the row number too.
      if (written_keys.front()[0] == 'd' || written_keys.front()[0] == 't') {
        auto out = order({more}, written_keys);
        ASSERT_TRUE(out.ok());
        std::vector<size_t> positions(static_cast<size_t>(n));
        std::iota(positions.begin(), positions.end(), size_t{0});
        const std::vector<Value>& column = *columns.at(written_keys.front()[0]);
        const bool desc = written_keys.front().ends_with(" DESC");
        // Descending tests c > 0 instead of negating the ascending answer. Equal rows thus give
        // false both ways, which keeps the comparison a strict weak ordering and leaves ties in
        // input order.
        std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
          const auto c = compare_key_values(column[a], column[b]);
          return desc ? c > 0 : c < 0;
        });
        std::vector<std::string> want;
        for (size_t p : positions) {
          // Builds the cells joined with "|", the form row_texts gives for the output.
          want.push_back((doubles[p].is_null() ? "null" : doubles[p].to_display_string()) + "|" +
                         (texts[p].is_null() ? "null" : texts[p].to_display_string()));
        }
        EXPECT_EQ(row_texts(*out), want) << n << " " << written_keys.front();
        continue;
      }
      auto out = order({chunk}, written_keys);
      ASSERT_TRUE(out.ok());
      // Check the order and, where the sort promises it, stability.
      std::vector<std::string> rows = row_texts(*out);
      ASSERT_EQ(rows.size(), static_cast<size_t>(n));
      std::vector<size_t> positions(static_cast<size_t>(n));
      std::iota(positions.begin(), positions.end(), size_t{0});
      // Keys are compared in the order written, and a later key counts only while all earlier ones
      // tie.
      std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
        for (const std::string& key : written_keys) {
          const bool desc = key.ends_with(" DESC");
          const auto& column = key[0] == 'k' ? keys : second;
          auto c = compare_key_values(column[a], column[b]);
          // Comparing 0 with an ordering flips it: less becomes greater and equal stays equal, so
          // a tie still falls through to the next key.
          if (desc) c = 0 <=> c;
          if (c != 0) return c < 0;
        }
        // Rows equal on every key are left in input order by std::stable_sort; the row number in
        // the output makes a departure from that visible.
        return false;
      });
      std::vector<std::string> want;
      for (size_t p : positions) {
        want.push_back((keys[p].is_null() ? "null" : keys[p].to_display_string()) + "|" +
                       second[p].to_display_string() + "|" + std::to_string(p));
      }
      EXPECT_EQ(rows, want) << n << " " << written_keys.front();
    }
  }
}

// A null has to rank above even the largest Int64. If a sort stood the maximum in for null, the
// two would tie, and DESC would be unable to put the null first except by chance.
TEST(OrderBy, NullAfterTheLargestInt64InLargeSorts) {
  std::vector<Value> keys;
  for (int64_t i = 0; i < 10001; ++i) keys.push_back(I(i));
  // The null sits just before the maximum in the input, and the ascending sort has to swap them:
  // row 5 ends at position 10000 and row 6 at 9999.
  keys[5] = N();
  keys[6] = I(std::numeric_limits<int64_t>::max());
  auto asc = order({chunk_of({{"k", column_of(keys)}})}, {"k"});
  ASSERT_TRUE(asc.ok());
  auto rows = row_texts(*asc);
  EXPECT_EQ(rows[10000], "null");
  EXPECT_EQ(rows[9999], "9223372036854775807");
  auto desc = order({chunk_of({{"k", column_of(keys)}})}, {"k DESC"});
  ASSERT_TRUE(desc.ok());
  rows = row_texts(*desc);
  EXPECT_EQ(rows[0], "null");
  EXPECT_EQ(rows[1], "9223372036854775807");
}

// Pins the order of equal rows for a descending radix sort by blocks of 10000: each block comes
// out reversed, but the blocks keep their order, because merging takes ties from the earlier
// block.
TEST(BlockMergeSort, DescendingRadixReversesEqualRowsPerBlock) {
  std::vector<Value> same(25000, I(4));
  const KeyColumn key = KeyColumn::read({chunk_of({{"k", column_of(same)}})}, 0);
  // The sort key points at `key` and does not own it, so the column must live until the sort is
  // done.
  const SortKey sort_key{&key, false};
  const std::vector<uint64_t> rows = block_merge_sort(std::span(&sort_key, 1), same.size(), 10000);
  ASSERT_EQ(rows.size(), 25000u);
  // The blocks are rows 0 to 9999, 10000 to 19999 and 20000 to 24999. Reversed one by one they
  // give 9999 down to 0, then 19999 down to 10000, then 24999 down to 20000.
  EXPECT_EQ(rows[0], 9999u);
  EXPECT_EQ(rows[9999], 0u);
  EXPECT_EQ(rows[10000], 19999u);
  EXPECT_EQ(rows[20000], 24999u);
  EXPECT_EQ(rows.back(), 20000u);
}

TEST(TopK, WindowsAndBudgets) {
  const DataChunk five = chunk_of({{"k", column_of({I(4), I(1), N(), I(3), I(2)})}});
  const DataChunk ten = int_chunk(0, 10, "k");
  // The window is cut after sorting, so {3, 2} on 0 to 9 gives 2, 3, 4. A limit of UINT64_MAX with
  // offset 1 must not wrap: the sum would become 0 and keep nothing, while four rows are expected.
  // An offset past the last row, or a limit of 0, gives no rows.
  const struct {
    DataChunk input;
    std::string key;
    uint64_t limit;
    uint64_t offset;
    std::vector<std::string> rows;
  } cases[] = {
      {five, "k", UINT64_MAX, 1, {"2", "3", "4", "null"}},
      {five, "k DESC", 2, 0, {"null", "4"}},
      {ten, "k", 3, 2, {"2", "3", "4"}},
      {ten, "k", 3, 20, {}},
      {ten, "k", 0, 0, {}},
      {ten, "k DESC", UINT64_MAX, UINT64_MAX, {}},
  };
  ExecutionContext ctx = make_context();
  for (const auto& c : cases) {
    OperatorContext op_ctx(ctx);
    auto out = execute_top_k(top_k({c.key}, c.limit, c.offset), {c.input}, op_ctx);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(row_texts(*out), c.rows) << c.key << " " << c.limit << "/" << c.offset;
  }
  ExecutionContext bare = make_context(false);
  OperatorContext bare_ctx(bare);
  // Limit 0 would give no rows anyway, but the computed key still fails without a registry, so an
  // empty window does not hide the error.
  auto refused = execute_top_k(top_k({"k + 1"}, 0, 0), {ten}, bare_ctx);
  ASSERT_FALSE(refused.ok());
}

// The rows a heap of `budget` rows keeps of `keys` (read as `key`), in
// order, each as "key|row".
std::vector<std::string> heap_kept(const std::vector<Value>& keys, const KeyColumn& key,
                                   bool ascending, uint64_t budget) {
  const SortKey sort_key{&key, ascending};
  // Compares by the key and its direction, so the heap's largest row is the one that comes last in
  // the requested order. Among rows with equal keys, the heap's own moves decide which stay and in
  // what order, so a reference built on a full sort could differ.
  auto compare = [&sort_key](uint64_t a, uint64_t b) {
    return compare_rows(std::span(&sort_key, 1), a, b);
  };
  // Room for one row above the budget, because each row is pushed before the worst is popped.
  BinaryMaxHeap<uint64_t, decltype(compare)> heap(compare, budget + 1);
  for (uint64_t row = 0; row < keys.size(); ++row) {
    heap.push(row);
    if (heap.size() > budget) heap.pop();
  }
  std::vector<std::string> kept;
  // Empties the heap in the order of `compare`, which is already the output order: for a
  // descending key the largest comes first.
  for (uint64_t row : std::move(heap).sort_ascending()) {
    kept.push_back((keys[row].is_null() ? "null" : keys[row].to_display_string()) + "|" +
                   std::to_string(row));
  }
  return kept;
}

// The kept rows and their order follow the heap's steps exactly, with and
// without rows equal on the key, whatever rows the operator passes over.
TEST(TopK, FollowsTheHeapSteps) {
  ExecutionContext ctx = make_context();
  // Modulus 7 leaves seven values and so many ties. 1000003 is prime and larger than the row
  // count, so the keys that are not null are all distinct.
  for (uint64_t modulus : {7ULL, 1000003ULL}) {
    std::vector<Value> keys;
    std::vector<Value> ids;
    for (int64_t i = 0; i < 3000; ++i) {
      // For i = 1 the key is 5 with modulus 7 and 427799 with 1000003. Every 101st row is null, 30
      // of the 3000, so a descending top-k sees ties for either modulus: budgets up to 17 keep
      // only nulls.
      keys.push_back(i % 101 == 0 ? N() : I(static_cast<int64_t>((i * 2654435761ULL) % modulus)));
      ids.push_back(I(i));
    }
    const DataChunk chunk = chunk_of({{"k", column_of(keys)}, {"i", column_of(ids)}});
    const KeyColumn key = KeyColumn::read({chunk}, 0);
    for (bool ascending : {true, false}) {
      for (uint64_t budget : {1ULL, 5ULL, 10ULL, 16ULL, 17ULL, 40ULL}) {
        OperatorContext op_ctx(ctx);
        // With offset 0 the limit alone is the heap's budget, so the output can be compared with
        // heap_kept row for row.
        auto out = execute_top_k(top_k({ascending ? "k" : "k DESC"}, budget, 0), {chunk}, op_ctx);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(row_texts(*out), heap_kept(keys, key, ascending, budget))
            << modulus << " " << ascending << " " << budget;
      }
    }
  }
}

// Many pieces of rows, whose best keys are found in parallel so that the
// heap passes over whole pieces: whether the kept rows are all distinct (one
// answer), tie across pieces, a piece drops a row tying one it keeps, or
// pieces are passed over while kept rows tie and tied rows enter after
// them, the rows and their order are the heap's.
TEST(TopK, PiecesOfRowsFollowTheHeapSteps) {
  ExecutionContext ctx = make_context();
  // 68 full pieces of 1024 rows and a part of one, whose length is not a
  // multiple of the keys a piece's best key is found from at once.
  constexpr int64_t kRows = 70103;
  // Each shape gives the key of a row as a plain function. The budget is passed along because one
  // shape places its ties according to it.
  const struct {
    const char* name;
    Value (*key)(int64_t row, uint64_t budget);
  } shapes[] = {
      {"distinct",
       [](int64_t i, uint64_t) {
         // Multiples of a number modulo the prime 1000003 do not repeat within 70103 rows, so
         // exactly one answer is right.
         return I(static_cast<int64_t>((static_cast<uint64_t>(i) * 2654435761ULL) % 1000003));
       }},
      {"distinct doubles",
       [](int64_t i, uint64_t) {
         return D(static_cast<double>((static_cast<uint64_t>(i) * 2654435761ULL) % 1000003) / 7.0);
       }},
      {"seven values", [](int64_t i, uint64_t) { return I(i % 7); }},
      {"pairs in two pieces", [](int64_t i, uint64_t) { return I(i % 70001); }},
      // Rows 0 and 1 tie; budget - 1 smaller rows follow, so that the
      // piece drops one of the tied rows and keeps the other.
      {"a tied row dropped",
       [](int64_t i, uint64_t budget) {
         if (i < 2) return I(50);
         // For budget 16, rows 2 to 16 have keys 2 to 16: fifteen rows below 50, leaving one place
         // for the two rows with key 50. For budget 1 no smaller row follows, and the tied pair
         // competes for the only place.
         if (static_cast<uint64_t>(i) < budget + 1) return I(i);
         return I(1000000 + i);
       }},
      {"NaN, infinities and signed zeros",
       [](int64_t i, uint64_t) {
         constexpr double kInf = std::numeric_limits<double>::infinity();
         if (i % 1013 == 5) return D(std::nan(""));
         // Row 3 is -infinity and row 980 is +infinity. Negative infinity occurs 36 times and NaN
         // 70 times, so even 16 kept rows all tie, ascending on the one and descending on the
         // other.
         if (i % 977 == 3) return D(i % 2 == 0 ? kInf : -kInf);
         if (i % 331 == 0) return D(i % 2 == 0 ? 0.0 : -0.0);
         return D(static_cast<double>(i % 5003) / 3.0);
       }},
      // The best key of either order only in the last rows of the last piece.
      {"best keys last",
       [](int64_t i, uint64_t) {
         // All other keys lie between 0 and 1000002, so NaN wins descending and -1 wins ascending.
         // A search that stopped before the odd rows at the end of the last piece would miss both.
         if (i == kRows - 2) return D(std::nan(""));
         if (i == kRows - 1) return D(-1.0);
         return D(static_cast<double>((static_cast<uint64_t>(i) * 2654435761ULL) % 1000003));
       }},
      // The rows that fill the heap tie, at the end of the first piece;
      // the next piece passes over as a whole, then tied rows enter again.
      {"passed between ties",
       [](int64_t i, uint64_t) {
         // Rows 1008 to 1023 are 16 rows, the larger budget, with each key from 0 to 3 four times.
         // Ascending, rows 1024 to 2047 cannot enter; from row 2048 on, a key of 0 can still push
         // out a larger one.
         if ((i >= 1008 && i < 1024) || i >= 2048) return I(i % 4);
         return I(1000000 + i);
       }},
  };
  for (const auto& shape : shapes) {
    for (uint64_t budget : {1ULL, 16ULL}) {
      std::vector<Value> keys;
      std::vector<Value> ids;
      for (int64_t i = 0; i < kRows; ++i) {
        // Keys are built again for each budget, since a shape may depend on it.
        keys.push_back(shape.key(i, budget));
        ids.push_back(I(i));
      }
      const DataChunk chunk = chunk_of({{"k", column_of(keys)}, {"i", column_of(ids)}});
      const KeyColumn key = KeyColumn::read({chunk}, 0);
      for (bool ascending : {true, false}) {
        OperatorContext op_ctx(ctx);
        auto out = execute_top_k(top_k({ascending ? "k" : "k DESC"}, budget, 0), {chunk}, op_ctx);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(row_texts(*out), heap_kept(keys, key, ascending, budget))
            << shape.name << " " << ascending << " " << budget;
      }
    }
  }
}

}  // namespace
}  // namespace ruvo::processor
