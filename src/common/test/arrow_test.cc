// The engine links Arrow and Parquet from the pyarrow wheel; these tests prove
// that the headers and libraries found at build time work together.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include <filesystem>

namespace {

// The null goes in through a call of its own because AppendValues with a plain value list marks
// each entry as valid; the length of 4 counts that null row as well.
TEST(ArrowLink, BuildsInt64AndUtf8Arrays) {
  arrow::Int64Builder ints;
  ASSERT_TRUE(ints.AppendValues({1, 2, 3}).ok());
  ASSERT_TRUE(ints.AppendNull().ok());
  std::shared_ptr<arrow::Array> int_array;
  ASSERT_TRUE(ints.Finish(&int_array).ok());
  EXPECT_EQ(int_array->length(), 4);
  EXPECT_EQ(int_array->null_count(), 1);
  // Value(2) reads the raw slot without looking at the validity bitmap, so the index has to be a
  // non-null row; row 3 is the null.
  EXPECT_EQ(std::static_pointer_cast<arrow::Int64Array>(int_array)->Value(2), 3);

  arrow::StringBuilder strings;
  ASSERT_TRUE(strings.Append("näive").ok());
  ASSERT_TRUE(strings.Append("").ok());
  std::shared_ptr<arrow::Array> str_array;
  ASSERT_TRUE(strings.Finish(&str_array).ok());
  EXPECT_TRUE(str_array->type()->Equals(arrow::utf8()));
  EXPECT_EQ(std::static_pointer_cast<arrow::StringArray>(str_array)->GetString(0), "näive");
}

// The 100 rows are written with at most 64 in a row group, so the file holds two groups (64 and 36
// rows) and reading has to join them.
TEST(ArrowLink, ParquetSnappyRoundTrip) {
  auto schema = arrow::schema({arrow::field("id", arrow::int64()),
                               arrow::field("name", arrow::utf8())});
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(ids.Append(i).ok());
    ASSERT_TRUE(names.Append("row-" + std::to_string(i)).ok());
  }
  auto table = arrow::Table::Make(schema, {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});

  // The process id in the name keeps test processes running at the same time from writing over
  // each other's file.
  auto path = std::filesystem::temp_directory_path() /
              ("ruvo-arrow-test-" + std::to_string(::getpid()) + ".parquet");
  {
    auto out = arrow::io::FileOutputStream::Open(path.string()).ValueOrDie();
    auto props = parquet::WriterProperties::Builder().compression(arrow::Compression::SNAPPY)->build();
    ASSERT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), out, 64, props).ok());
    // Closing the stream before the file is opened again makes sure that its end, where Parquet
    // keeps the footer, has been written.
    ASSERT_TRUE(out->Close().ok());
  }
  auto in = arrow::io::ReadableFile::Open(path.string()).ValueOrDie();
  auto reader = parquet::arrow::OpenFile(in, arrow::default_memory_pool()).ValueOrDie();
  // Equal data would come back under any codec, so the column chunk's metadata is what shows that
  // Snappy was used.
  EXPECT_EQ(reader->parquet_reader()->metadata()->RowGroup(0)->ColumnChunk(0)->compression(),
            arrow::Compression::SNAPPY);
  auto back = reader->ReadTable().ValueOrDie();
  std::filesystem::remove(path);
  EXPECT_TRUE(back->Equals(*table));
}

}  // namespace
