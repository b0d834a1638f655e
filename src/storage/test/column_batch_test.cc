// Column batches appended to one another keep their rows in order and every
// block but the last full, whether blocks move over whole or row by row.

#include "storage/table/column_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ruvo::storage {
namespace {

ColumnBatch rows_from(int64_t first, int64_t count) {
  ColumnBatch batch(2);
  for (int64_t i = first; i < first + count; ++i) {
    batch.begin_row();
    batch.add(0, Value::make_int64(i));
    batch.add(1, Value::make_string("s" + std::to_string(i)));
  }
  return batch;
}

TEST(ColumnBatch, AppendKeepsRowsInOrderAndBlocksFull) {
  constexpr int64_t kBlock = ColumnBatch::kBlockRows;
  // The sizes of the batches appended in turn to an empty one.
  const std::vector<std::vector<int64_t>> cases = {
      {2 * kBlock, kBlock + 3, 5, kBlock},  // whole blocks, then a part-full one taken row by row
      {3, 7, kBlock - 10, 2 * kBlock + 1},  // a part-full last block filled across a block's end
      {kBlock, 0, kBlock},                  // an empty batch in between
      {1},
  };
  for (const std::vector<int64_t>& sizes : cases) {
    ColumnBatch all(2);
    int64_t total = 0;
    for (int64_t size : sizes) {
      ColumnBatch next = rows_from(total, size);
      all.append(std::move(next));
      EXPECT_TRUE(next.empty());
      total += size;
    }
    ASSERT_EQ(all.row_count(), static_cast<uint64_t>(total));
    const auto blocks = all.blocks();
    for (size_t b = 0; b + 1 < blocks.size(); ++b) {
      ASSERT_EQ(blocks[b][0].size(), ColumnBatch::kBlockRows);
      ASSERT_EQ(blocks[b][1].size(), ColumnBatch::kBlockRows);
    }
    for (int64_t r = 0; r < total; ++r) {
      ASSERT_EQ(all.at(r, 0).as_int64(), r);
      ASSERT_EQ(all.at(r, 1).as_string(), "s" + std::to_string(r));
    }
  }
}

TEST(ColumnBatch, AppendOfNoColumnsCountsRows) {
  ColumnBatch all(0);
  ColumnBatch next(0);
  for (int i = 0; i < 5; ++i) next.begin_row();
  all.append(std::move(next));
  EXPECT_EQ(all.row_count(), 5u);
  EXPECT_TRUE(next.empty());
}

}  // namespace
}  // namespace ruvo::storage
