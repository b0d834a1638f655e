// The Parquet reader and writer: column lookup and type acceptance, cell
// conversions, writer naming, builders and error texts, damaged files, and
// round trips of every column kind, and which columns keep a dictionary.

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "formats/arrow_cell.h"
#include "formats/export_columns.h"
#include "formats/parquet_reader.h"
#include "formats/parquet_writer.h"
#include "formats/test/format_test_files.h"
#include "storage/storage_error.h"

namespace ruvo::formats {
namespace {

using L = LogicalType;
using TypePtr = std::shared_ptr<arrow::DataType>;

// Checks the Parquet code from both ends. Most tests build Arrow arrays, write them to a temporary
// file through the fixture and read them back as rows of Value under a chosen catalog, then
// compare values or exact error texts. The writer tests go the other way, from chunks or rows
// through the export functions to a file. Two tests use no file at all: one converts cells
// straight from arrays, one inspects the arrays that the export builders produce. The last test
// also opens its file with the Parquet library itself, to see the encoding chosen and to compare
// the data independently of the row reader.
Value string_value(const char* s) { return Value::make_string(s); }

// Numbers in the JSON are in the type's own storage unit: "[86400000]" as date64 is one day in
// milliseconds, and "[1500]" as a millisecond timestamp is 1.5 seconds. A JSON null becomes a null
// slot.
std::shared_ptr<arrow::Array> array_of(const TypePtr& type, const std::string& json) {
  auto array = arrow::json::ArrayFromJSONString(type, json);
  if (!array.ok()) ADD_FAILURE() << array.status().ToString();
  return *array;
}

// GoogleTest makes a new fixture object for each test, so the directory, the registry and the file
// counter start afresh and no test sees another's files.
class ParquetTest : public ::testing::Test {
 protected:
  // Writes a file of the named arrays.
  std::string write_arrays(
      const std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>>& columns) {
    // Each field takes its type from its array, so a test decides the type handed to the Parquet
    // writer by the array it passes, without the type choice that the export builders make from
    // values.
    arrow::FieldVector fields;
    arrow::ArrayVector arrays;
    for (const auto& [name, array] : columns) {
      fields.push_back(arrow::field(name, array->type()));
      arrays.push_back(array);
    }
    // The first array sets the row count, and RecordBatch::Make does not compare lengths, so
    // callers must pass arrays of equal length. Without columns the batch has 0 rows.
    const int64_t rows = arrays.empty() ? 0 : arrays[0]->length();
    // The counter gives each call its own name, in1.parquet, then in2.parquet, so a test that
    // writes in a loop never reads an earlier case's file.
    const std::string path = files_.path("in" + std::to_string(++count_) + ".parquet");
    auto done = write_batch_file(*local_file_io(), path,
                                 *arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string. After a failed write the path still goes back to the caller, whose own read is
    // then likely to fail as well.
    EXPECT_TRUE(done.ok()) << done.error().to_string();
    return path;
  }
  Result<std::vector<Row>, ParquetReadError> read(const std::string& path,
                                                  std::vector<CatalogColumn> columns) {
    return read_parquet_file(path, registry_, columns);
  }
  // The single cell of a one-row file with column "c" of `array`, read as `type`.
  Result<Value, ParquetReadError> read_cell(const std::shared_ptr<arrow::Array>& array,
                                            LogicalType type, int64_t row = 0) {
    // The array may hold more than one row; `row` then picks the cell. The whole file is converted
    // first, so a bad cell in another row also makes this call fail.
    auto rows = read(write_arrays({{"c", array}}), {make_catalog_column("c", type)});
    if (!rows.ok()) return make_unexpected(std::move(rows).error());
    return (*rows)[static_cast<size_t>(row)][0];
  }

  // Owns the temporary directory that the paths returned by write_arrays point into, so those
  // paths are of use only while the fixture lives.
  TestFiles files_;
  FileSystemRegistry registry_;
  int count_ = 0;
};

// Covers acceptance twice: first the bare yes-or-no rule on type pairs, then the errors that the
// reader reports when a real file breaks it.
TEST_F(ParquetTest, TypeAcceptance) {
  struct Case {
    LogicalType column;
    TypePtr file;
    bool accepted;
  };
  // Integers may widen but not narrow, and signed and unsigned do not mix even where the values
  // would fit, as uint8 into Int16. Integers do not pass as Double, nor int32 as Serial.
  // Acceptance looks at the type alone and does not promise that the cells convert: second
  // durations into Interval and large binary into Blob pass here, yet ConversionErrors shows both
  // failing at row 0.
  const std::vector<Case> cases = {
      {L::Int64, arrow::int16(), true},
      {L::Int64, arrow::int8(), true},
      {L::Int32, arrow::int64(), false},
      {L::Int16, arrow::uint8(), false},
      {L::UInt64, arrow::uint16(), true},
      {L::UInt32, arrow::int32(), false},
      {L::Serial, arrow::int32(), false},
      {L::Double, arrow::float32(), true},
      {L::Float, arrow::float64(), false},
      {L::Double, arrow::int64(), false},
      {L::Date, arrow::date64(), true},
      {L::TimestampMs, arrow::timestamp(arrow::TimeUnit::MILLI), true},
      // Parquet stores second timestamps as milliseconds.
      {L::TimestampSec, arrow::timestamp(arrow::TimeUnit::MILLI), true},
      {L::TimestampSec, arrow::timestamp(arrow::TimeUnit::MICRO), false},
      {L::Timestamp, arrow::timestamp(arrow::TimeUnit::MILLI), false},
      {L::Timestamp, arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), true},
      {L::TimestampTz, arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), true},
      {L::TimestampNs, arrow::timestamp(arrow::TimeUnit::NANO), true},
      {L::Interval, arrow::duration(arrow::TimeUnit::SECOND), true},
      {L::String, arrow::float16(), true},
      {L::String, arrow::list(arrow::int64()), true},
      {L::Blob, arrow::large_binary(), true},
      {L::Blob, arrow::utf8(), false},
      {L::List, arrow::large_list(arrow::int64()), false},
      {L::Int128, arrow::int64(), false},
      {L::Uuid, arrow::utf8(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepts_arrow_type(c.column, *c.file), c.accepted)
        << logical_type_name(c.column) << " <- " << c.file->ToString();
  }
  const auto path =
      write_arrays({{"n", array_of(arrow::int64(), "[1]")},
                    {"f", array_of(arrow::float64(), "[1]")},
                    {"t", array_of(arrow::timestamp(arrow::TimeUnit::MILLI), "[1]")}});
  struct Refusal {
    CatalogColumn column;
    std::string error;
  };
  // The message carries the catalog's spelling of the column, 'F' although the file has 'f', while
  // the list of available columns keeps the file's names and order.
  const std::vector<Refusal> refusals = {
      {make_catalog_column("n", L::Int32),
       "Type mismatch for column 'n': Parquet has Int64, expected Int32"},
      {make_catalog_column("F", L::Float),
       "Type mismatch for column 'F': Parquet has Float64, expected Float"},
      {make_catalog_column("t", L::Timestamp),
       "Type mismatch for column 't': Parquet has Timestamp(Millisecond, None), expected "
       "Timestamp"},
      {make_catalog_column("age", L::Int64),
       "Column 'age' not found in Parquet file. Available columns: [n, f, t]"},
  };
  for (const Refusal& r : refusals) {
    // A column that reads well comes first, so the error has to come from checking the second one
    // too, not just the first of the catalog.
    auto rows = read(path, {make_catalog_column("n", L::Int64), r.column});
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().to_string(), r.error);
  }
}

TEST_F(ParquetTest, ColumnsFoundByNameIgnoringAsciiCase) {
  // "ID" and "id" differ only by case, and their values differ so that the result tells which one
  // was read.
  const auto path = write_arrays({{"ID", array_of(arrow::int64(), "[1, 2]")},
                                  {"id", array_of(arrow::int64(), "[3, 4]")},
                                  {"name", array_of(arrow::utf8(), R"(["a", null])")},
                                  {"\xC3\x89t\xC3\xA9", array_of(arrow::utf8(), R"(["x", "y"])")}});
  // The first match in file order wins, even over a later exact one: "id" and "Id" both give 1 and
  // 2 from "ID", not 3 and 4 from "id". Two catalog columns may share one file column, and cells
  // come back in catalog order, so the name precedes the numbers.
  auto rows =
      read(path, {make_catalog_column("NAME", L::String), make_catalog_column("id", L::Int64),
                  make_catalog_column("Id", L::Int64)});
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(*rows,
            (std::vector<Row>{{string_value("a"), Value::make_int64(1), Value::make_int64(1)},
                              {Value(), Value::make_int64(2), Value::make_int64(2)}}));
  // Only A to Z fold: an accented capital does not meet its small letter.
  auto accented = read(path, {make_catalog_column("\xC3\xA9t\xC3\xA9", L::String)});
  ASSERT_FALSE(accented.ok());
  EXPECT_TRUE(std::holds_alternative<ParquetReadError::ColumnNotFound>(accented.error().variant()));
  // No target columns: one empty row per row of the file.
  auto empty = read(path, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (std::vector<Row>{{}, {}}));
}

// Each case writes a file of one row and reads its cell, so the expected value is what remains
// after both the Parquet storage and the reader's conversion.
TEST_F(ParquetTest, CellConversions) {
  // Four members of different kinds, so that a reader turning them all into text or into one
  // number type would be noticed. The null in "d" must come back as a Null member, not as a
  // missing one.
  const TypePtr members =
      arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::float64()),
                      arrow::field("c", arrow::boolean()), arrow::field("d", arrow::utf8())});
  struct Case {
    const char* name;
    TypePtr type;
    std::string json;
    LogicalType column;
    Value want;
  };
  // Division rounds toward zero: -1 ms is day 0, where flooring would give day -1, and -1500 ms is
  // -1 s, not -2. A TimestampNs cell keeps whole microseconds, so 1234567 ns becomes 1234000,
  // while the same unit read as String keeps all nine digits, as in .000001999. Widening 0.1f
  // gives the double nearest to the float, which is not 0.1. List items keep their own kind: int16
  // items become Int16 values, not Int64. As text, 1e21 is written out without an exponent and
  // negative zero keeps its sign.
  const std::vector<Case> cases = {
      {"Date64 -1 ms", arrow::date64(), "[-1]", L::Date, Value::make_date(0)},
      {"Date64 one day", arrow::date64(), "[86400000]", L::Date, Value::make_date(1)},
      {"ns into us", arrow::timestamp(arrow::TimeUnit::NANO), "[1999]", L::String,
       string_value("1970-01-01 00:00:00.000001999")},
      {"ms 1500", arrow::timestamp(arrow::TimeUnit::MILLI), "[1500]", L::TimestampMs,
       Value::make_timestamp_ms(1500)},
      {"s 7", arrow::timestamp(arrow::TimeUnit::SECOND), "[7]", L::TimestampSec,
       Value::make_timestamp_sec(7)},
      {"ms into seconds truncates toward zero", arrow::timestamp(arrow::TimeUnit::MILLI), "[-1500]",
       L::TimestampSec, Value::make_timestamp_sec(-1)},
      {"ns keeps whole us", arrow::timestamp(arrow::TimeUnit::NANO), "[1234567]", L::TimestampNs,
       Value::make_timestamp_ns(1234000)},
      {"zoned us", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), "[5]", L::TimestampTz,
       Value::make_timestamp_tz(5)},
      {"Int8 widens", arrow::int8(), "[-5]", L::Int64, Value::make_int64(-5)},
      {"UInt16 widens", arrow::uint16(), "[65535]", L::UInt64, Value::make_uint64(65535)},
      {"Int16 into Int32", arrow::int16(), "[-300]", L::Int32, Value::make_int32(-300)},
      {"Float32 widens", arrow::float32(), "[0.1]", L::Double,
       Value::make_double(static_cast<double>(0.1f))},
      {"duration us", arrow::duration(arrow::TimeUnit::MICRO), "[90000000]", L::Interval,
       Value::make_interval({0, 0, 90000000})},
      {"interval text", arrow::utf8(), R"(["1 month 2 days 3 microseconds"])", L::Interval,
       Value::make_interval({1, 2, 3})},
      {"struct members in their kinds", members, R"([{"a": 7, "b": 3.0, "c": true, "d": null}])",
       L::Struct,
       Value::make_struct({{"a", Value::make_int64(7)},
                           {"b", Value::make_double(3.0)},
                           {"c", Value::make_bool(true)},
                           {"d", Value()}})},
      {"list of Int16", arrow::list(arrow::int16()), "[[1, null, -2]]", L::List,
       Value::make_list({Value::make_int16(1), Value(), Value::make_int16(-2)})},
      {"list of dates", arrow::list(arrow::date32()), "[[0]]", L::List,
       Value::make_list({Value::make_date(0)})},
      {"map with a null value", arrow::map(arrow::utf8(), arrow::int64()),
       R"([[["k", null], ["j", 2]]])", L::Map,
       Value::make_map({{string_value("k"), Value()}, {string_value("j"), Value::make_int64(2)}})},
      {"Float64 text", arrow::float64(), "[1e21]", L::String,
       string_value("1000000000000000000000")},
      {"negative zero text", arrow::float64(), "[-0.0]", L::String, string_value("-0")},
      {"Int8 text", arrow::int8(), "[-7]", L::String, string_value("-7")},
      {"Date32 text", arrow::date32(), "[19000]", L::String, string_value("2022-01-08")},
      {"Boolean text", arrow::boolean(), "[false]", L::String, string_value("false")},
      {"Binary blob", arrow::binary(), R"(["ab"])", L::Blob, Value::make_blob({'a', 'b'})},
  };
  for (const Case& c : cases) {
    auto got = read_cell(array_of(c.type, c.json), c.column);
    // The dereference below needs a value, so a failed conversion ends the test here and names the
    // case.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.name << " gave " << *got;
  }

  // The raw bytes go into a binary array because a binary type makes no claim to hold UTF-8. Read
  // as String, the one bad byte FF becomes U+FFFD, the bytes EF BF BD, and its neighbours stay.
  arrow::BinaryBuilder bad_utf8;
  // The literal is split because a hex escape takes as many hex digits as follow it: "\xFFb" would
  // be read as one escape with the digits FFb, not as the byte FF and the letter b.
  ASSERT_TRUE(bad_utf8
                  .Append(std::string_view("a\xFF"
                                           "b"))
                  .ok());
  auto lossy = read_cell(*bad_utf8.Finish(), L::String);
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(*lossy, string_value("a\xEF\xBF\xBD"
                                 "b"));
}

TEST_F(ParquetTest, TextColumnsReplaceOnlyIllFormedBytes) {
  // Utf8 columns of ASCII alone and of other bytes, valid or not, each with
  // a Null (none: Null); the bytes of two cells together may be valid where
  // each alone is not.
  using Cells = std::vector<std::optional<std::string>>;
  struct Case {
    Cells cells;
    Cells want;
  };
  // The empty string must stay apart from Null. In the last case the two cells lie side by side in
  // the column's data as C3 A9, which is a valid é, so a check of the joined bytes would let them
  // through; each cell alone is ill-formed and becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {{"plain", std::nullopt, ""}, {"plain", std::nullopt, ""}},
      {{"a\xFF"
        "b",
        std::nullopt, "\xC3\xA9", "ok"},
       {"a\xEF\xBF\xBD"
        "b",
        std::nullopt, "\xC3\xA9", "ok"}},
      {{"\xC3", "\xA9"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    // StringBuilder appends bytes without checking that they are UTF-8, which is how ill-formed
    // text gets into a column of type utf8.
    arrow::StringBuilder builder;
    for (const auto& cell : c.cells) {
      ASSERT_TRUE((cell ? builder.Append(*cell) : builder.AppendNull()).ok());
    }
    auto rows =
        read(write_arrays({{"c", *builder.Finish()}}), {make_catalog_column("c", L::String)});
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    // Stops before the loop below would index past a result that is too short.
    ASSERT_EQ(rows->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const Value want = c.want[i] ? Value::make_string(*c.want[i]) : Value();
      EXPECT_EQ((*rows)[i][0], want) << i;
    }
  }
}

// The column types here are accepted, so the failures come from converting cells. Each message
// names the column and the row where conversion stopped.
TEST_F(ParquetTest, ConversionErrors) {
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;
    LogicalType column;
    std::string error;
  };
  // The first two cases fail on the array's type, hence already at row 0. The other two have a
  // good cell at row 0 and a bad one at row 1, which shows that the row is counted from 0 and is
  // that of the bad cell. 9223372036854775807 ms is the largest 64-bit number, so multiplying it
  // by 1000 for microseconds cannot fit.
  const std::vector<Case> cases = {
      {"duration in seconds", array_of(arrow::duration(arrow::TimeUnit::SECOND), "[1, 2]"),
       L::Interval,
       "Conversion error for column 'c' at row 0: expected array type DurationMicrosecondArray "
       "but got Duration(Second)"},
      {"large binary", array_of(arrow::large_binary(), R"(["a", "b"])"), L::Blob,
       "Conversion error for column 'c' at row 0: expected array type BinaryArray but got "
       "LargeBinary"},
      {"milliseconds beyond 64-bit microseconds",
       array_of(arrow::timestamp(arrow::TimeUnit::MILLI), "[0, 9223372036854775807]"),
       L::TimestampMs,
       "Conversion error for column 'c' at row 1: value 9223372036854775807 is out of range for "
       "TimestampMs"},
      {"bad interval text", array_of(arrow::utf8(), R"(["1 day", "soon x"])"), L::Interval,
       "Conversion error for column 'c' at row 1: expected duration format (e.g. '1 year 2 "
       "months 3 days 4 hours 5 minutes 6 seconds')"},
  };
  for (const Case& c : cases) {
    auto rows = read(write_arrays({{"c", c.array}}), {make_catalog_column("c", c.column)});
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().to_string(), c.error) << c.name;
  }
}

// Cells are read column by column; the failure reported is still the one a
// row-by-row read meets first (earliest row, then leftmost column), its row
// counted within the reader's batch of 1024 rows.
TEST_F(ParquetTest, FirstFailureInRowOrder) {
  // JSON for a text column in which row `bad` alone is no interval: texts(3, 1) gives ["1
  // day","soon x","1 day"].
  auto texts = [](int64_t rows, int64_t bad) {
    std::string json = "[";
    for (int64_t i = 0; i < rows; ++i) {
      json += (i ? ",\"" : "\"") + std::string(i == bad ? "soon x" : "1 day") + "\"";
    }
    return json + "]";
  };
  // The same for millisecond timestamps: stamps(3, 1) gives [5,9223372036854775807,5], whose
  // middle value overflows when converted.
  auto stamps = [](int64_t rows, int64_t bad) {
    std::string json = "[";
    for (int64_t i = 0; i < rows; ++i) {
      json += (i ? "," : "") + std::string(i == bad ? "9223372036854775807" : "5");
    }
    return json + "]";
  };
  struct Case {
    const char* name;
    int64_t rows, bad_a, bad_b;
    std::string error;
  };
  const std::string kText =
      ": expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 seconds')";
  const std::string kRange = ": value 9223372036854775807 is out of range for TimestampMs";
  // In the first case column a fails at row 5 and b at row 3; a reader that stopped at its first
  // failing column would report a, but the earlier row wins. When both fail at row 4, the left
  // column wins. In the last case b fails at file row 1500, in the second batch, reported as 1500
  // - 1024 = 476; a's failure at row 2500 lies in the third batch and is not reached.
  const std::vector<Case> cases = {
      {"right column, earlier row", 10, 5, 3, "Conversion error for column 'b' at row 3" + kRange},
      {"left column, earlier row", 10, 3, 5, "Conversion error for column 'a' at row 3" + kText},
      {"same row: left column", 10, 4, 4, "Conversion error for column 'a' at row 4" + kText},
      {"second batch", 3000, 2500, 1500, "Conversion error for column 'b' at row 476" + kRange},
  };
  for (const Case& c : cases) {
    // The two columns fail with different texts, so the message shows which column's error was
    // kept, beyond the name it prints.
    const std::string path = write_arrays(
        {{"a", array_of(arrow::utf8(), texts(c.rows, c.bad_a))},
         {"b", array_of(arrow::timestamp(arrow::TimeUnit::MILLI), stamps(c.rows, c.bad_b))}});
    auto rows = read(
        path, {make_catalog_column("a", L::Interval), make_catalog_column("b", L::TimestampMs)});
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().to_string(), c.error) << c.name;
  }
}

// The common column kinds over several batches and blocks, Nulls included,
// read in file order.
TEST_F(ParquetTest, ManyRowsWithNulls) {
  // With batches of 1024 rows this makes eight full ones and a ninth of 9000 - 8192 = 808 rows, so
  // a partial last batch is covered as well.
  constexpr int64_t kRows = 9000;
  arrow::Int64Builder ids;
  arrow::DoubleBuilder scores;
  arrow::Date32Builder days;
  arrow::StringBuilder names;
  for (int64_t i = 0; i < kRows; ++i) {
    // The Null periods 11, 7, 5 and 3 share no factor, so the columns are Null in every
    // combination, and the pattern repeats only after 1155 rows. Row 0 is Null throughout; row 1
    // has no Null. A reader that mixed up the null bits of two columns or slipped by a row would
    // show it.
    ASSERT_TRUE((i % 11 == 0 ? ids.AppendNull() : ids.Append(i)).ok());
    ASSERT_TRUE((i % 7 == 0 ? scores.AppendNull() : scores.Append(0.5 * i)).ok());
    ASSERT_TRUE((i % 5 == 0 ? days.AppendNull() : days.Append(static_cast<int32_t>(i))).ok());
    ASSERT_TRUE((i % 3 == 0 ? names.AppendNull() : names.Append("n" + std::to_string(i))).ok());
  }
  const std::string path = write_arrays({{"id", *ids.Finish()},
                                         {"score", *scores.Finish()},
                                         {"day", *days.Finish()},
                                         {"name", *names.Finish()}});
  // The catalog order differs from the file's, so the expected rows below list name, id, day and
  // score.
  auto rows =
      read(path, {make_catalog_column("name", L::String), make_catalog_column("id", L::Int64),
                  make_catalog_column("day", L::Date), make_catalog_column("score", L::Double)});
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), static_cast<size_t>(kRows));
  for (int64_t i = 0; i < kRows; ++i) {
    const Row want = {i % 3 == 0 ? Value() : Value::make_string("n" + std::to_string(i)),
                      i % 11 == 0 ? Value() : Value::make_int64(i),
                      i % 5 == 0 ? Value() : Value::make_date(static_cast<int32_t>(i)),
                      i % 7 == 0 ? Value() : Value::make_double(0.5 * i)};
    // ASSERT ends the test at the first wrong row, since one slip in position would otherwise
    // report thousands of rows.
    ASSERT_EQ((*rows)[static_cast<size_t>(i)], want) << i;
  }
}

// Unit conversions that do not fit their payload, on arrays no Parquet file
// can hold.
TEST(ArrowCell, OverflowIsAConversionError) {
  struct Case {
    std::shared_ptr<arrow::Array> array;
    LogicalType column;
    std::string error;
  };
  // -9223372036854775807 ms is about -107 billion days, far beyond a 32-bit day number. Seconds
  // need a factor of 1,000,000 to become microseconds and microseconds one of 1000 to become
  // nanoseconds, and the largest 64-bit value leaves no room for either.
  const std::vector<Case> cases = {
      {array_of(arrow::date64(), "[0, -9223372036854775807]"), L::Date,
       "Conversion error for column 'c' at row 1: value -9223372036854775807 is out of range for "
       "Date"},
      {array_of(arrow::timestamp(arrow::TimeUnit::SECOND), "[0, 9223372036854775807]"),
       L::TimestampSec,
       "Conversion error for column 'c' at row 1: value 9223372036854775807 is out of range for "
       "TimestampSec"},
      {array_of(arrow::timestamp(arrow::TimeUnit::MICRO), "[0, 9223372036854775807]"),
       L::TimestampNs,
       "Conversion error for column 'c' at row 1: value 9223372036854775807 is out of range for "
       "TimestampNs"},
  };
  for (const Case& c : cases) {
    // Row 0 of the same array must convert, which shows that the error at row 1 comes from the
    // value and not from the pair of types.
    ASSERT_TRUE(convert_cell(*c.array, 0, "c", c.column).ok());
    auto got = convert_cell(*c.array, 1, "c", c.column);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

// Each damaged variant is derived from one good file or given as plain text, and must come back as
// an error of the Parquet kind, not as rows or a crash.
TEST_F(ParquetTest, DamagedFilesGiveTheReadError) {
  const std::string good =
      write_arrays({{"c", array_of(arrow::int64(), "[1, 2, 3, 4, 5, 6, 7, 8]")}});
  auto bytes = read_whole_file(*local_file_io(), good);
  // The result has two layers: an error if reading failed, and an empty optional if there is no
  // such file. Both are checked before the bytes are used.
  ASSERT_TRUE(bytes.ok() && bytes->has_value());
  const std::string all(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
  std::string bad_footer = all;
  // A Parquet file ends with a four-byte little-endian footer length and then the four bytes PAR1,
  // so size - 6 is the third byte of that length. XOR always changes the byte; a zero there
  // becomes 90, which adds 90 * 65536 = 5,898,240 to the length.
  bad_footer[bad_footer.size() - 6] ^= 0x5A;
  std::string huge_footer = all;
  // size - 5 is the highest byte of the length. Setting it to 7f claims a footer of more than 2
  // billion bytes, still positive as a signed 32-bit number, which the reader must refuse against
  // the real file size.
  huge_footer[huge_footer.size() - 5] = '\x7f';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"magic only", "PAR1"},
      {"truncated", all.substr(0, all.size() / 2)},
      {"no trailing magic", all.substr(0, all.size() - 1)},
      {"bad footer", bad_footer},
      {"footer length beyond the file", huge_footer},
      {"text", "id,name\n1,a\n"},
  };
  for (const auto& [name, content] : cases) {
    // The same name is written again for each case, so each read sees just the content of its own
    // case.
    auto rows = read(files_.write("bad.parquet", content), {make_catalog_column("c", L::Int64)});
    ASSERT_FALSE(rows.ok()) << name;
    EXPECT_TRUE(rows.error().to_string().starts_with("Parquet error: "))
        << name << ": " << rows.error().to_string();
  }
  // No columns are asked for, so the error can only come from opening the file. A missing file is
  // reported under the Parquet prefix too.
  auto missing = read(files_.path("missing.parquet"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().to_string().starts_with("Parquet error: Cannot open file: "))
      << missing.error().to_string();
}

// All columns share the one array built from `json`, so each row holds the same number in each
// column. An empty `names` leaves the chunk without field names.
DataChunk int64_chunk(std::vector<std::string> names, const std::string& json, size_t columns) {
  std::vector<std::shared_ptr<arrow::Array>> arrays(columns, array_of(arrow::int64(), json));
  return DataChunk(std::move(arrays), std::vector<PhysicalType>(columns, PhysicalType::Int64))
      .with_field_names(std::move(names));
}

// The blocks run in order on one path: the later ones replace the file, and the failures at the
// end are checked against what the last successful export left there.
TEST_F(ParquetTest, WriterNamesAndErrors) {
  const std::string path = files_.path("out.parquet");
  {
    const std::vector<DataChunk> chunks = {
        int64_chunk({"p.name", "count(p.name)", "a.b.c"}, "[1]", 3)};
    // A name is cut after its last dot, with no regard for brackets: "count(p.name)" becomes
    // "name)" and "a.b.c" becomes "c".
    EXPECT_EQ(export_column_names(ChunkExportInput(chunks)),
              (std::vector<std::string>{"name", "name)", "c"}));
  }
  {
    const std::vector<DataChunk> chunks = {int64_chunk({}, "[1]", 2)};
    EXPECT_EQ(export_column_names(ChunkExportInput(chunks)),
              (std::vector<std::string>{"column_0", "column_1"}));
  }
  // Chunks of 2, 0 and 5 rows; the last has a column fewer.
  {
    const std::vector<DataChunk> chunks = {int64_chunk({"x", "y"}, "[1, 2]", 2),
                                           int64_chunk({"x", "y"}, "[]", 2),
                                           int64_chunk({"x"}, "[3, 4, 5, 6, 7]", 1)};
    // The declared types list both columns although the last chunk holds only x; the writer must
    // fill y with Nulls there rather than fail or shift columns.
    auto done =
        write_parquet_file(*local_file_io(), path, ChunkExportInput(chunks), std::nullopt,
                           std::vector<PhysicalType>{PhysicalType::Int64, PhysicalType::Int64});
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    auto rows =
        read(path, {make_catalog_column("x", L::Int64), make_catalog_column("y", L::Int64)});
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    // 2 + 0 + 5 rows make 7. Row 1 is the last of the first chunk and has both columns; row 6 is
    // the last of the third, where x is 7 and y is Null.
    ASSERT_EQ(rows->size(), 7u);
    EXPECT_EQ((*rows)[1], (Row{Value::make_int64(2), Value::make_int64(2)}));
    EXPECT_EQ((*rows)[6], (Row{Value::make_int64(7), Value()}));
  }
  // No rows, with names: empty Utf8 columns.
  {
    const std::vector<DataChunk> chunks = {int64_chunk({"n.a"}, "[]", 1)};
    // Int64 is declared, yet without rows the column is written as Utf8. The two reads below prove
    // it: as Int64 it is refused, as String it gives no rows. The name "n.a" has become "a".
    auto done = write_parquet_file(*local_file_io(), path, ChunkExportInput(chunks), std::nullopt,
                                   std::vector<PhysicalType>{PhysicalType::Int64});
    ASSERT_TRUE(done.ok());
    auto as_int = read(path, {make_catalog_column("a", L::Int64)});
    ASSERT_FALSE(as_int.ok());
    EXPECT_EQ(as_int.error().to_string(),
              "Type mismatch for column 'a': Parquet has Utf8, expected Int64");
    auto rows = read(path, {make_catalog_column("a", L::String)});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
  }
  // The first row's value fixes the column as text, so the integer in the second row has no place
  // in it. Both row vectors are declared ahead of the failure table because its lambdas refer to
  // them when they run later.
  const std::vector<Row> mixed = {{string_value("a")}, {Value::make_int64(1)}};
  const std::vector<Row> three = {
      {Value::make_int64(1), Value::make_int64(2), Value::make_int64(3)}};
  struct Failure {
    const char* name;
    std::string path;
    // Kept as a function, not a finished result, so that no export runs until the file's present
    // content has been saved for comparison.
    std::function<Result<void, StorageError>(const std::string&)> write;
    std::string error;
  };
  const std::vector<Failure> failures = {
      {"no chunks and no names", path,
       [](const std::string& p) {
         return write_parquet_file(*local_file_io(), p, ChunkExportInput({}), std::nullopt,
                                   std::nullopt);
       },
       "reader: Failed to create empty RecordBatch: a batch without rows needs at least one "
       "column"},
      {"two names for three columns", path,
       [&](const std::string& p) {
         return write_parquet_file(*local_file_io(), p, RowExportInput(three, {}, 3),
                                   std::vector<std::string>{"a", "b"}, std::nullopt);
       },
       "reader: Failed to create RecordBatch: 2 column names for 3 columns"},
      {"a string column that later holds an integer", path,
       [&](const std::string& p) {
         return write_parquet_file(*local_file_io(), p, RowExportInput(mixed, {"s"}, 1),
                                   std::nullopt, std::nullopt);
       },
       "reader: Failed to create RecordBatch: column 's' of type Utf8 cannot hold a Int64 value"},
      {"missing directory", files_.path("no/such/dir.parquet"),
       [&](const std::string& p) {
         return write_parquet_file(*local_file_io(), p, RowExportInput(three, {}, 3), std::nullopt,
                                   std::nullopt);
       },
       "reader: Cannot create file '" + files_.path("no/such/dir.parquet") +
           "': No such file or directory"},
  };
  // A failed export leaves the file it would have replaced as it was.
  auto before = read_whole_file(*local_file_io(), path);
  for (const Failure& f : failures) {
    auto done = f.write(f.path);
    ASSERT_FALSE(done.ok()) << f.name;
    EXPECT_EQ(done.error().to_string(), f.error) << f.name;
  }
  // The path still holds the empty export of column "a", byte for byte, after three failures aimed
  // at it. The second check looks for a leftover beside it: reading must succeed and find no file.
  EXPECT_EQ(read_whole_file(*local_file_io(), path)->value(), before->value());
  EXPECT_FALSE(read_whole_file(*local_file_io(), path + ".tmp")->has_value());
}

// A column of values, finished into an Arrow array.
std::shared_ptr<arrow::Array> build_column(const std::vector<Value>& values,
                                           std::vector<PhysicalType> types = {}) {
  // Each value becomes a row of one cell, the form in which RowExportInput takes data.
  // column_builder picks the Arrow type from the declared types and these rows before anything is
  // appended, so a value's effect on the type and its storage are two separate steps.
  std::vector<Row> rows;
  for (const Value& v : values) rows.push_back({v});
  RowExportInput input(rows, {"c"}, 1);
  auto column = column_builder(0, input, types);
  EXPECT_TRUE(column.has_value());
  for (const Value& v : values) EXPECT_TRUE(append_value(*column, v)) << v;
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(column->builder->Finish(&out).ok());
  return out;
}

TEST(ExportColumns, TypesAndContents) {
  struct Case {
    const char* name;
    std::vector<Value> values;
    std::vector<PhysicalType> declared;
    std::string array;
  };
  // The first value that is not Null decides where Any or nothing is declared; Nulls alone give
  // string. Structs keep a struct type only if their member names agree, and the members are then
  // text: 2 becomes "2". Maps fall back to text when mixed with structs or when a key is Null,
  // which an Arrow map does not allow. A list takes its item type from its first item that is not
  // Null: after 1.5 has made it double, 2.5f is kept but the Int64 3 becomes null. Empty lists
  // count as lists of double.
  const std::vector<Case> cases = {
      {"declared Int64 with nulls",
       {Value::make_int64(1), Value(), Value::make_int64(3)},
       {PhysicalType::Int64},
       "int64 [1, null, 3]"},
      {"declared Any, first value a date",
       {Value(), Value::make_date(19000)},
       {PhysicalType::Any},
       "date32[day] [null, 2022-01-08]"},
      {"maps and structs as text",
       {Value::make_map({{string_value("k"), string_value("v")}}),
        Value::make_struct({{"a", Value::make_int64(1)}})},
       {},
       "string [\"{k=v}\", \"{a: 1}\"]"},
      {"structs of one shape",
       {Value::make_struct({{"a", string_value("x")}, {"b", Value()}}), Value(),
        Value::make_struct({{"a", Value::make_int64(2)}, {"b", string_value("y")}})},
       {PhysicalType::Struct},
       "struct<a: string, b: string> [{a:string = x, b:string = null}, null, "
       "{a:string = 2, b:string = y}]"},
      {"structs of two shapes as text",
       {Value::make_struct({{"a", string_value("x")}}),
        Value::make_struct({{"b", string_value("y")}})},
       {},
       "string [\"{a: x}\", \"{b: y}\"]"},
      {"maps",
       {Value::make_map({{string_value("k"), Value()}, {string_value("j"), Value::make_int64(2)}})},
       {},
       "map<string, string> [map<string, string>[{key:string = k, value:string = null}, "
       "{key:string = j, value:string = 2}]]"},
      {"a map with a Null key as text",
       {Value::make_map({{Value(), string_value("v")}})},
       {},
       "string [\"{=v}\"]"},
      {"timestamps keep their unit",
       {Value::make_timestamp(5)},
       {},
       "timestamp[us] [1970-01-01 00:00:00.000005]"},
      {"zoned timestamps in UTC",
       {Value::make_timestamp_tz(0)},
       {},
       "timestamp[us, tz=UTC] [1970-01-01 00:00:00.000000Z]"},
      {"intervals as text",
       {Value::make_interval({1, 2, 3}), Value()},
       {},
       "string [\"1 months 2 days 3 microseconds\", null]"},
      {"Int128 as text after a string",
       {string_value("x"), Value::make_int128(-5)},
       {},
       "string [\"x\", \"-5\"]"},
      {"nulls only", {Value(), Value()}, {}, "string [null, null]"},
      {"list decided by a Double",
       {Value::make_list({Value(), Value::make_double(1.5)}),
        Value::make_list({Value::make_float(2.5f), Value::make_int64(3)})},
       {PhysicalType::List},
       "list<item: double> [list<item: double>[null, 1.5], list<item: double>[2.5, null]]"},
      {"empty lists",
       {Value::make_list({}), Value()},
       {},
       "list<item: double> [list<item: double>[], null]"},
      {"list of Int128 as text",
       {Value::make_list({Value::make_int128(7), string_value("s")})},
       {},
       "list<item: string> [list<item: string>[7, s]]"},
  };
  for (const Case& c : cases) {
    auto array = build_column(c.values, c.declared);
    std::string printed = array->type()->ToString() + " [";
    for (int64_t i = 0; i < array->length(); ++i) {
      if (i > 0) printed += ", ";
      auto scalar = array->GetScalar(i);
      // Strings at the top level are quoted, so a cell with the text null would print differently
      // from a Null cell. Validity is tested first, and a Null prints bare whatever the type.
      printed += (*scalar)->is_valid ? (array->type_id() == arrow::Type::STRING
                                            ? "\"" + (*scalar)->ToString() + "\""
                                            : (*scalar)->ToString())
                                     : "null";
    }
    printed += "]";
    EXPECT_EQ(printed, c.array) << c.name;
  }
}

// Writes one value per column kind through the row export and reads it back with the matching
// catalog type. Agreement is needed between the type the writer picks and the types the reader
// accepts.
TEST_F(ParquetTest, EveryColumnKindRoundTrips) {
  struct Column {
    LogicalType type;
    Value value;
  };
  // Limits such as INT64_MIN and UINT64_MAX would reveal a detour through a narrower, signed or
  // floating type. The nanosecond value is a multiple of 1000, as finer parts do not survive
  // reading. The Interval goes out as text and is parsed again: 14706000000 microseconds are 4 h 5
  // min 6 s. Struct members and map values are strings here because the export stores them as
  // text.
  const std::vector<Column> columns = {
      {L::Bool, Value::make_bool(true)},
      {L::Int64, Value::make_int64(INT64_MIN)},
      {L::Int32, Value::make_int32(-7)},
      {L::Int16, Value::make_int16(-300)},
      {L::Int8, Value::make_int8(-8)},
      {L::UInt64, Value::make_uint64(UINT64_MAX)},
      {L::UInt32, Value::make_uint32(4000000000u)},
      {L::UInt16, Value::make_uint16(65535)},
      {L::UInt8, Value::make_uint8(255)},
      {L::Double, Value::make_double(0.1)},
      {L::Float, Value::make_float(2.5f)},
      {L::String, string_value("text")},
      {L::Blob, Value::make_blob({0, 1, 255})},
      {L::Date, Value::make_date(-1)},
      {L::Timestamp, Value::make_timestamp(1641637800500000)},
      {L::TimestampMs, Value::make_timestamp_ms(1641637800123)},
      {L::TimestampSec, Value::make_timestamp_sec(-1641637800)},
      {L::TimestampNs, Value::make_timestamp_ns(1641637800000001000)},
      {L::TimestampTz, Value::make_timestamp_tz(-5)},
      {L::Interval, Value::make_interval({-14, 3, 14706000000})},
      {L::List, Value::make_list({Value::make_int64(1), Value(), Value::make_int64(3)})},
      {L::Struct, Value::make_struct({{"x", string_value("1")}, {"y", Value()}})},
      {L::Map,
       Value::make_map({{string_value("k"), string_value("v")}, {string_value("n"), Value()}})},
      {L::String, Value::make_int128(-170141183460469231)},
  };
  std::vector<CatalogColumn> catalog;
  std::vector<std::string> names;
  Row row, nulls;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The export drops "n." and leaves c0, while the catalog asks for C0, so each column also
    // passes through the shortening of names and the lookup that ignores case.
    names.push_back("n.c" + std::to_string(i));
    catalog.push_back(make_catalog_column("C" + std::to_string(i), columns[i].type));
    row.push_back(columns[i].value);
    nulls.emplace_back();
  }
  // The leading row of Nulls forces the writer to look past the first row for each column's type;
  // the trailing one checks that Nulls after a value are kept.
  const std::vector<Row> rows = {nulls, row, nulls};
  const std::string path = files_.path("all.parquet");
  auto done =
      write_parquet_file(*local_file_io(), path, RowExportInput(rows, names, columns.size()),
                         std::nullopt, std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  auto back = read(path, catalog);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[0], nulls);
  EXPECT_EQ((*back)[2], nulls);
  // The last column is left out because its Int128 is written as text and read as String, so it
  // does not equal the value that went in. The line after the loop compares its digits.
  for (size_t i = 0; i + 1 < columns.size(); ++i) {
    EXPECT_EQ((*back)[1][i], row[i]) << logical_type_name(columns[i].type);
  }
  EXPECT_EQ((*back)[1].back(), string_value("-170141183460469231"));
}

// A fixed-width column whose dictionary would outgrow the dictionary page
// (1 MiB) in its row group is written plain; a column whose dictionary fits,
// or whose sampled values repeat, or which is mostly Null, keeps it. Every
// column reads back equal.
TEST_F(ParquetTest, NearlyDistinctColumnsAreWrittenPlain) {
  // 200,000 distinct eight-byte values need 1,600,000 bytes of dictionary, more than the 1,048,576
  // of the page; as four-byte values they need 800,000 and fit.
  constexpr int64_t kRows = 200'000;
  struct Column {
    const char* name;
    PhysicalType type;
    // A double can carry the values of all three types here, since whole numbers up to 2^53 are
    // exact in it and these stay below 200,000; casting back to an integer loses nothing.
    std::function<std::optional<double>(int64_t)> value;  // none: Null
    bool dictionary;
  };
  // "repeating" has 5000 different values, a dictionary of 40,000 bytes. "mostly_null" keeps each
  // third row, 66,667 distinct values or about 533 KB, so its dictionary fits although none of its
  // values repeat.
  const std::vector<Column> columns = {
      {"distinct", PhysicalType::Int64, [](int64_t i) { return i; }, false},
      {"distinct_double", PhysicalType::Double, [](int64_t i) { return 0.5 * i; }, false},
      {"repeating", PhysicalType::Int64, [](int64_t i) { return i % 5000; }, true},
      // 200 000 four-byte values: a dictionary of them all fits the page.
      {"distinct_int32", PhysicalType::Int32, [](int64_t i) { return i; }, true},
      {"mostly_null", PhysicalType::Int64,
       [](int64_t i) { return i % 3 == 0 ? std::optional<double>(i) : std::nullopt; }, true},
  };
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  for (const Column& c : columns) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    const auto type = c.type == PhysicalType::Int64   ? arrow::int64()
                      : c.type == PhysicalType::Int32 ? arrow::int32()
                                                      : arrow::float64();
    ASSERT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
    for (int64_t i = 0; i < kRows; ++i) {
      const std::optional<double> v = c.value(i);
      // The casts must follow the same choice of type as the builder made above; static_cast does
      // not check, so a new physical type needs a branch in both places.
      arrow::Status st =
          !v ? builder->AppendNull()
          : c.type == PhysicalType::Int64
              ? static_cast<arrow::Int64Builder&>(*builder).Append(static_cast<int64_t>(*v))
          : c.type == PhysicalType::Int32
              ? static_cast<arrow::Int32Builder&>(*builder).Append(static_cast<int32_t>(*v))
              : static_cast<arrow::DoubleBuilder&>(*builder).Append(*v);
      ASSERT_TRUE(st.ok());
    }
    arrays.push_back(*builder->Finish());
    types.push_back(c.type);
    names.push_back(c.name);
  }
  // One chunk carries all rows, with the types declared to the writer equal to those of the
  // arrays.
  const std::vector<DataChunk> chunks = {DataChunk(arrays, types).with_field_names(names)};
  const std::string path = files_.path("dictionary.parquet");
  auto done =
      write_parquet_file(*local_file_io(), path, ChunkExportInput(chunks), std::nullopt, types);
  ASSERT_TRUE(done.ok()) << done.error().to_string();

  std::unique_ptr<parquet::ParquetFileReader> file = parquet::ParquetFileReader::OpenFile(path);
  // The expectations are checked against the first row group alone; its metadata records for each
  // column whether a dictionary page was written.
  const std::unique_ptr<parquet::RowGroupMetaData> group = file->metadata()->RowGroup(0);
  std::shared_ptr<arrow::Table> back;
  {
    // Arrow's own reader is used instead of the fixture's read(), so the data is compared without
    // the conversion to Value. The table is kept in `back`, which outlives the reader.
    auto reader = parquet::arrow::OpenFile(arrow::io::ReadableFile::Open(path).ValueOrDie(),
                                           arrow::default_memory_pool());
    ASSERT_TRUE(reader.ok());
    auto table = (*reader)->ReadTable();
    ASSERT_TRUE(table.ok());
    back = *table;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    SCOPED_TRACE(columns[c].name);
    EXPECT_EQ(group->ColumnChunk(static_cast<int>(c))->has_dictionary_page(),
              columns[c].dictionary);
    // Comparing as chunked arrays ignores where chunks begin and end, so the file may return a
    // column in several pieces and still equal the single array written.
    EXPECT_TRUE(back->column(static_cast<int>(c))->Equals(arrow::ChunkedArray(arrays[c])));
  }
}

}  // namespace
}  // namespace ruvo::formats
