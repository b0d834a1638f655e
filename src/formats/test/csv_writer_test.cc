// The export CSV writer: quoting in its fixed dialect, the text of each value
// kind, and files that the CSV reader reads back into the same values.

#include "formats/csv_writer.h"

#include <arrow/array.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "formats/csv_reader.h"
#include "formats/replacing_file.h"
#include "formats/test/format_test_files.h"

namespace ruvo::formats {
namespace {

// Each record as append_csv_record writes it, and the same bytes from a
// writer given the fields' texts one by one (write_record_with).
TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  struct Case {
    std::vector<std::string_view> fields;
    std::string line;
    // Marks the fields that are empty strings and not Nulls. It may be shorter than fields; the
    // missing flags count as false.
    std::vector<char> empty_strings = {};
  };
  // A comma, a quote, LF or CR makes a field quoted, while spaces and backslashes do not. A record
  // whose single field is empty is written as two quotes, since a bare line break would be an
  // empty line, which the reader skips. With two fields the comma already keeps the line from
  // being empty. In the flagged case only the first field is an empty string, so only it gets
  // quotes.
  const std::vector<Case> cases = {
      {{"a", "b c", " d"}, "a,b c, d\n"},
      {{"x,y"}, "\"x,y\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\n"},
      {{""}, "\"\"\n"},
      {{"", ""}, ",\n"},
      {{"", "a"}, ",a\n"},
      {{"", "", "x"}, "\"\",,x\n", {1, 0, 0}},
      {{"back\\slash"}, "back\\slash\n"},
      {{}, "\n"},
  };
  TestFiles files;
  const std::string path = files.path("records.csv");
  // The order below matters: write the records, flush the writer, commit the file, and only then
  // read the path.
  auto file = ReplacingFile::create(*local_file_io(), path);
  ASSERT_TRUE(file.ok());
  CsvWriter writer(file->file());
  std::string lines;
  for (const Case& c : cases) {
    // A plain bool array, because std::vector<bool> packs its elements and cannot back a span of
    // bool. make_unique zeroes it, so unset flags are false.
    const std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(c.fields.size());
    for (size_t i = 0; i < c.empty_strings.size(); ++i) flags[i] = c.empty_strings[i] != 0;
    std::string out;
    append_csv_record(out, c.fields, std::span<const bool>(flags.get(), c.fields.size()));
    EXPECT_EQ(out, c.line);
    lines += c.line;
    // The callback appends the text of field i and returns whether that field is an empty string,
    // the same flag that append_csv_record takes from its span.
    ASSERT_TRUE(writer
                    .write_record_with(c.fields.size(),
                                       [&](size_t i, std::string& to) {
                                         to.append(c.fields[i]);
                                         return flags[i];
                                       })
                    .ok());
  }
  ASSERT_TRUE(writer.flush().ok());
  ASSERT_TRUE(file->commit().ok());
  // Binary mode keeps the CR and LF bytes as they were written on platforms that translate line
  // ends.
  std::ifstream in(path, std::ios::binary);
  // Comparing the whole file also shows that the writer adds nothing before, between or after the
  // records.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), lines);
}

TEST(CsvWriter, ValueTexts) {
  const auto s = [](const char* t) { return Value::make_string(t); };
  struct Case {
    Value value;
    std::string text;
  };
  // Dates count days from 1970-01-01, so -719163 is the day before 0001-01-01 and falls in year
  // 0000. In a negative year the sign takes one of the four places, as in "-001". Fractions lose
  // their trailing zeros: 500000 microseconds print as ".5" and none at all print nothing. Times
  // before the epoch round down, so -1 ms is the last millisecond of 1969. In blobs the backslash
  // itself is written as \x5C, which keeps it apart from the escapes. A Null inside a list or map
  // is empty text.
  const std::vector<Case> cases = {
      {Value(), ""},
      {Value::make_int64(-5), "-5"},
      {Value::make_double(1.0), "1"},
      {Value::make_bool(true), "true"},
      {Value::make_date(19000), "2022-01-08"},
      {Value::make_date(-719163), "0000-12-31"},
      {Value::make_date(-719529), "-001-12-31"},
      {Value::make_date(-721400), "-006-11-16"},
      {Value::make_date(-800000), "-221-09-04"},
      {Value::make_timestamp_ms(-1), "1969-12-31 23:59:59.999"},
      {Value::make_timestamp(1641637800500000), "2022-01-08 10:30:00.5"},
      {Value::make_timestamp_ms(1641637800123), "2022-01-08 10:30:00.123"},
      {Value::make_timestamp_sec(1641637800), "2022-01-08 10:30:00"},
      {Value::make_timestamp_ns(1641637800000000007), "2022-01-08 10:30:00.000000007"},
      {Value::make_timestamp_tz(0), "1970-01-01 00:00:00"},
      {Value::make_interval({14, 3, 5}), "14 months 3 days 5 microseconds"},
      {Value::make_blob({'a', 0x00, '\\', 0xFF}), "a\\x00\\x5C\\xFF"},
      {Value::make_list({s("a"), Value(), s("b,c")}), "[a,,\"b,c\"]"},
      {Value::make_map({{s("k"), s("v")}, {s("n"), Value()}}), "{k=v,n=}"},
      {Value::make_struct({{"x", Value::make_int64(1)}, {"y", s("t")}}), "{x: 1,y: t}"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_csv_value_text(text, c.value);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

// An array cell of each type the writer has array text for is written as
// the value the array holds there; a null cell is an empty field.
TEST(CsvWriter, ArrayTextsAreTheValueTexts) {
  // Mostly the ends of each range, plus values with a fraction, an exponent or a sign. The seconds
  // value -62135596800 is midnight on 0001-01-01.
  const std::vector<Value> values = {
      Value::make_bool(false),
      Value::make_int8(-128),
      Value::make_int16(32767),
      Value::make_int32(INT32_MIN),
      Value::make_int64(INT64_MIN),
      Value::make_uint8(255),
      Value::make_uint16(65535),
      Value::make_uint32(UINT32_MAX),
      Value::make_uint64(UINT64_MAX),
      Value::make_float(-0.25f),
      Value::make_float(1e30f),
      Value::make_double(0.1),
      Value::make_double(-1e300),
      Value::make_double(std::numeric_limits<double>::infinity()),
      Value::make_string("a,\"b\""),
      Value::make_string(""),
      Value::make_date(-800000),
      Value::make_date(19000),
      Value::make_timestamp(-1),
      Value::make_timestamp_tz(1641637800500000),
      Value::make_timestamp_ms(-1),
      Value::make_timestamp_sec(-62135596800),
      Value::make_timestamp_ns(1641637800000000007),
  };
  for (const Value& v : values) {
    // The Null in the second cell tests the null path for the same array type.
    const std::vector<Value> cells = {v, Value()};
    const std::shared_ptr<arrow::Array> array = arrow_vector::values_to_arrow_array(cells);
    ASSERT_TRUE(has_csv_array_text(*array)) << v << " " << array->type()->ToString();
    // Checks the conversion first, so that a difference in the texts below comes from the writer
    // and not from the array.
    ASSERT_EQ(arrow_vector::array_value(*array, 0).value_or(Value()), v) << v;
    std::string expected;
    append_csv_value_text(expected, v);
    std::string text;
    // The return value is the empty-string flag, not success: it is true for "" alone, which would
    // otherwise look like a Null, since both append nothing.
    EXPECT_EQ(append_csv_array_text(text, *array, 0), v == Value::make_string("")) << v;
    EXPECT_EQ(text, expected) << v;
    // The function appends, so the text of the first cell has to go before the second is checked.
    text.clear();
    EXPECT_FALSE(append_csv_array_text(text, *array, 1)) << v;
    EXPECT_EQ(text, "") << v;
  }
  // Arrays whose cells are read as values instead.
  for (const Value& v : {Value::make_struct({{"x", Value::make_int64(1)}}), Value::make_blob({'a'}),
                         Value::make_list({Value::make_int64(1)})}) {
    const std::vector<Value> cells = {v};
    EXPECT_FALSE(has_csv_array_text(*arrow_vector::values_to_arrow_array(cells))) << v;
  }
}

// A value of every kind the CSV reader can produce, written and read back.
TEST(CsvWriter, ReaderReadsBackWhatTheWriterWrote) {
  const auto s = [](const char* t) { return Value::make_string(t); };
  struct Column {
    LogicalType type;
    Value value;
  };
  // Elements of the list, map and struct are strings or Null, because their text carries no
  // element types to read back. The blob holds the four bytes \x41 literally; it survives because
  // its backslash is written as \x5C. The interval's 14706000000 microseconds are 4 hours, 5
  // minutes and 6 seconds, next to a negative month count.
  const std::vector<Column> columns = {
      {LogicalType::Bool, Value::make_bool(false)},
      {LogicalType::Int64, Value::make_int64(INT64_MIN)},
      {LogicalType::Int32, Value::make_int32(-7)},
      {LogicalType::Int16, Value::make_int16(300)},
      {LogicalType::Int8, Value::make_int8(-8)},
      {LogicalType::UInt64, Value::make_uint64(UINT64_MAX)},
      {LogicalType::UInt32, Value::make_uint32(7)},
      {LogicalType::UInt16, Value::make_uint16(65535)},
      {LogicalType::UInt8, Value::make_uint8(255)},
      {LogicalType::Double, Value::make_double(0.1)},
      {LogicalType::Float, Value::make_float(2.5f)},
      {LogicalType::Date, Value::make_date(-1)},
      {LogicalType::Timestamp, Value::make_timestamp(1641637800500000)},
      {LogicalType::TimestampSec, Value::make_timestamp_sec(1641637800)},
      {LogicalType::TimestampNs, Value::make_timestamp_ns(1641637800000001000)},
      {LogicalType::TimestampTz, Value::make_timestamp_tz(-1)},
      {LogicalType::Interval, Value::make_interval({-14, 3, 14706000000})},
      {LogicalType::String, s("quote \" comma , line\nbreak")},
      {LogicalType::Blob, Value::make_blob({0, 1, '\\', 'x', '4', '1', 0xC3})},
      {LogicalType::List, Value::make_list({s("a"), Value(), s("b,c")})},
      {LogicalType::Map, Value::make_map({{s("k"), s("v")}, {s("n"), Value()}})},
      {LogicalType::Struct, Value::make_struct({{"x", s("1")}, {"y", Value()}})},
      {LogicalType::Json, s("{\"a\":1}")},
      {LogicalType::UInt128, Value::make_uint128(~uint128_t{0})},
  };
  std::vector<CatalogColumn> catalog;
  Row row, nulls;
  std::vector<std::string> texts;
  for (size_t i = 0; i < columns.size(); ++i) {
    catalog.push_back(make_catalog_column("c" + std::to_string(i), columns[i].type));
    row.push_back(columns[i].value);
    // A default Value is Null, so this builds the row expected from the record of empty fields.
    nulls.emplace_back();
    texts.emplace_back();
    append_csv_value_text(texts.back(), columns[i].value);
  }
  TestFiles files;
  const std::string path = files.path("out.csv");
  auto file = ReplacingFile::create(*local_file_io(), path);
  ASSERT_TRUE(file.ok());
  CsvWriter writer(file->file());
  // These are views into texts and catalog, so both must be complete before this point and must
  // not grow until the records are written.
  std::vector<std::string_view> header, fields(texts.begin(), texts.end());
  for (const CatalogColumn& c : catalog) header.push_back(c.name);
  ASSERT_TRUE(writer.write_record(header).ok());
  ASSERT_TRUE(writer.write_record(fields).ok());
  // Default string views are empty, and no flags are passed, so this record is only commas. It has
  // to read back as Null in every column, the String one included.
  ASSERT_TRUE(writer.write_record(std::vector<std::string_view>(columns.size())).ok());
  ASSERT_TRUE(writer.flush().ok());
  ASSERT_TRUE(file->commit().ok());

  FileSystemRegistry registry;
  // The header option makes the reader consume the record of names, which leaves two rows.
  auto rows = read_csv_file(path, registry, catalog, CsvOptions{"", true, ',', '"', '\\'});
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Compared column by column, so a failure names the type that did not survive.
    EXPECT_EQ((*rows)[0][i], row[i]) << logical_type_name(columns[i].type);
  }
  EXPECT_EQ((*rows)[1], nulls);
}

// A lone empty field is written as two quotes so that its row is not lost as an empty line. In a
// one-column file read with these options it comes back as Null, whereas in a wider record the
// same quotes mean an empty string.
TEST(CsvWriter, OneColumnNullRowsStayRows) {
  TestFiles files;
  const std::string path = files.path("one.csv");
  auto file = ReplacingFile::create(*local_file_io(), path);
  ASSERT_TRUE(file.ok());
  CsvWriter writer(file->file());
  for (std::string_view v : {"a", "", "b"}) {
    // The span covers just the loop variable, which makes a record of one field.
    ASSERT_TRUE(writer.write_record(std::span(&v, 1)).ok());
  }
  ASSERT_TRUE(writer.flush().ok());
  ASSERT_TRUE(file->commit().ok());
  FileSystemRegistry registry;
  const std::vector<CatalogColumn> columns = {make_catalog_column("v", LogicalType::String)};
  auto rows = read_csv_file(path, registry, columns, CsvOptions{"", false, ',', '"', '\\'});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows,
            (std::vector<Row>{{Value::make_string("a")}, {Value()}, {Value::make_string("b")}}));
}

// With two or more fields, an empty string (written "") and a Null (an
// empty field) read back apart.
TEST(CsvWriter, EmptyStringsAndNullsStayApart) {
  std::string out;
  // The first two fields have the same text; only the flags below tell the empty string from the
  // Null.
  const std::string_view fields[] = {"", "", "x"};
  const bool empty_strings[] = {true, false, false};
  // The flags run parallel to the fields, one for each.
  append_csv_record(out, fields, empty_strings);
  EXPECT_EQ(out, "\"\",,x\n");

  TestFiles files;
  const std::string path = files.path("two.csv");
  {
    // The inner block closes the stream, which flushes it, before the reader opens the path.
    std::ofstream file(path, std::ios::binary);
    file << out;
  }
  FileSystemRegistry registry;
  const std::vector<CatalogColumn> columns = {make_catalog_column("a", LogicalType::String),
                                              make_catalog_column("b", LogicalType::String),
                                              make_catalog_column("c", LogicalType::String)};
  auto rows = read_csv_file(path, registry, columns, CsvOptions{"", false, ',', '"', '\\'});
  ASSERT_TRUE(rows.ok());
  // The quoted field returns as an empty string and the bare one as Null, so the difference
  // survives the round trip.
  EXPECT_EQ(*rows, (std::vector<Row>{{Value::make_string(""), Value(), Value::make_string("x")}}));
}

}  // namespace
}  // namespace ruvo::formats
