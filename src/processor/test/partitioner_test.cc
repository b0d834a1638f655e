/*
 * Checks that partition_chunks cuts chunks into batches of bounded size without moving or changing
 * a cell. One helper builds chunks of number, text, list and struct columns; the main test cuts
 * them, then walks each source and its pieces in step and compares cell by cell. The last test
 * covers a chunk without columns and a batch size of 0.
 */
#include "processor/partitioner.h"

#include <gtest/gtest.h>

#include "eval_fixture.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// A chunk of `rows` rows: an Int64 column with a null every 7th row, a
// text column with texts longer than 255 bytes, a list column and a struct
// column.
DataChunk rows_chunk(int64_t rows) {
  std::vector<Value> ints, texts, lists, structs;
  for (int64_t i = 0; i < rows; ++i) {
    ints.push_back(i % 7 == 0 ? Value() : I(i));
    // The letter depends on the row, so a text taken from a neighbouring row is noticed.
    texts.push_back(S(std::string(300, static_cast<char>('a' + i % 26))));
    lists.push_back(Value::make_list({I(i), N()}));
    structs.push_back(Value::make_struct({{"k", S("v")}, {"n", Value::make_list({I(i)})}}));
  }
  DataChunk chunk = chunk_of({{"i", column_of(ints)},
                              {"t", column_of(texts)},
                              {"l", column_of(lists)},
                              {"s", column_of(structs)}});
  // The extra data is set only so that the test can see when it survives a cut.
  chunk.set_aux(ChunkAux{{1}, 2});
  return chunk;
}

std::vector<uint64_t> sizes(const std::vector<DataChunk>& chunks) {
  std::vector<uint64_t> out;
  for (const DataChunk& c : chunks) out.push_back(c.num_rows());
  return out;
}

TEST(Partitioner, CutsIntoBatchesAndKeepsCells) {
  // Each input chunk is cut on its own: 2000 rows give 1024 and 976, and the 10 rows of the next
  // chunk do not fill up the 976.
  const struct {
    std::vector<int64_t> inputs;
    std::vector<uint64_t> expected;
  } cases[] = {
      {{1024}, {1024}},
      {{0}, {0}},
      {{1025}, {1024, 1}},
      {{3000}, {1024, 1024, 952}},
      {{2000, 10}, {1024, 976, 10}},
  };
  for (const auto& c : cases) {
    std::vector<DataChunk> in;
    for (int64_t rows : c.inputs) in.push_back(rows_chunk(rows));
    const std::vector<DataChunk> out = partition_chunks(in, kPartitionBatchRows);
    EXPECT_EQ(sizes(out), c.expected);
    // Every cell comes out where it went in.
    size_t piece = 0;
    for (const DataChunk& source : in) {
      uint64_t row = 0;
      // An empty source still has one piece, so the loop must run once for it; the break below
      // then ends it, as `row` would never advance.
      while (row < source.num_rows() || (source.num_rows() == 0 && row == 0)) {
        const DataChunk& p = out[piece++];
        EXPECT_EQ(p.field_names(), source.field_names());
        EXPECT_EQ(p.column_types(), source.column_types());
        // A chunk that fits in one batch keeps its extra data; the pieces of a cut chunk carry
        // none.
        EXPECT_EQ(p.aux().has_value(), source.num_rows() <= kPartitionBatchRows);
        for (uint64_t r = 0; r < p.num_rows(); ++r) {
          for (size_t c = 0; c < p.num_columns(); ++c) {
            // Row r of a piece is row `row + r` of its source, where `row` counts the rows of the
            // pieces before it.
            ASSERT_EQ(TypedArray{p.column(c)}.get_value(static_cast<int64_t>(r)),
                      TypedArray{source.column(c)}.get_value(static_cast<int64_t>(row + r)));
          }
        }
        row += p.num_rows();
        if (source.num_rows() == 0) break;
      }
    }
  }
}

TEST(Partitioner, ChunksWithoutColumnsAndBatchZero) {
  // Without columns the row count is all there is to cut: 2048 becomes two batches of 1024.
  const DataChunk empty({}, {}, 2048);
  EXPECT_EQ(sizes(partition_chunks({empty}, kPartitionBatchRows)),
            (std::vector<uint64_t>{1024, 1024}));
  // Batch size 0 means no cutting, so the chunk stays whole.
  EXPECT_EQ(sizes(partition_chunks({rows_chunk(3000)}, 0)), (std::vector<uint64_t>{3000}));
}

}  // namespace
}  // namespace ruvo::processor
