// The CSV reader: record splitting, header and column-count rules, the
// record-numbered error texts, and whole-file reads.

#include "formats/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/test/format_test_files.h"

namespace ruvo::formats {
namespace {

// Runs the CSV reader over small contents and compares the rows, or the exact error text, with a
// table of expectations. Contents go to a file that is read through the registry, and the table
// tests then read the same bytes through a second registry whose file system hands out one byte
// per read, so a result may not depend on where a read ends. The last test drives the batch
// interface directly and checks the order in which its two callbacks run. Columns are named c0, c1
// and so on by position, and those names appear in the coercion errors.
std::vector<CatalogColumn> columns_of(std::vector<LogicalType> types) {
  std::vector<CatalogColumn> out;
  for (size_t i = 0; i < types.size(); ++i) {
    out.push_back(make_catalog_column("c" + std::to_string(i), types[i]));
  }
  return out;
}

// The quote and escape bytes are fixed here; a case that needs another delimiter or first member
// builds its CsvOptions in place.
CsvOptions options(bool header, char delimiter = ',') {
  return CsvOptions{"", header, delimiter, '"', '\\'};
}

class CsvReaderTest : public ::testing::Test {
 protected:
  // Writes the content under one fixed name, so a later case in a test reuses the path of the
  // earlier one. That works because read_csv_file has returned its rows or error by then.
  Result<std::vector<Row>, CsvReadError> read(std::string_view content,
                                              std::vector<LogicalType> types,
                                              const CsvOptions& opts) {
    const std::string path = files_.write("in.csv", content);
    return read_csv_file(path, registry_, columns_of(std::move(types)), opts);
  }
  TestFiles files_;
  // No handler is added to this registry, so it serves plain paths; the byte-by-byte reads need a
  // registry of their own.
  FileSystemRegistry registry_;
};

// Pins the whole error text, so a change to any counter or to the wording shows up here.
TEST_F(CsvReaderTest, ErrorsCarryTheirCounters) {
  using L = LogicalType;
  struct Case {
    const char* name;
    std::string content;
    bool header;
    // The number of types is the column count the reader expects; the types themselves matter only
    // in the coercion cases.
    std::vector<LogicalType> types;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty file with a header",
       "",
       true,
       {L::Int64, L::Int64, L::Int64},
       "Column count mismatch at line 1: expected 3 columns, got 0"},
      {"header of another width",
       "a,b\n1,2\n",
       true,
       {L::Int64},
       "Column count mismatch at line 1: expected 1 columns, got 2"},
      {"third data record short, with header",
       "a,b\n1,2\n3,4\n5\n",
       true,
       {L::Int64, L::Int64},
       "Column count mismatch at line 4: expected 2 columns, got 1"},
      {"third data record short, no header",
       "1,2\n3,4\n5\n",
       false,
       {L::Int64, L::Int64},
       "Column count mismatch at line 3: expected 2 columns, got 1"},
      {"one field too many",
       "1,2\n3,4,5\n",
       false,
       {L::Int64, L::Int64},
       "Column count mismatch at line 2: expected 2 columns, got 3"},
      {"quoted field over two lines does not shift the count",
       "h,n\n\"x\ny\",1\n\r\nz,2\n3\n",
       true,
       {L::String, L::Int64},
       "Column count mismatch at line 4: expected 2 columns, got 1"},
      {"bad UTF-8 in the second data record",
       "a\nok\n\xff\n",
       true,
       {L::String},
       "CSV error: Line 3: CSV parse error: record 2 (line 3, field: 0, byte: 5): invalid utf-8: "
       "invalid UTF-8 in field 0 near byte index 0"},
      {"bad UTF-8 later in a field, physical line after a quoted break",
       "\"a\nb\",x\nq,ab\xc3(\n",
       false,
       {L::String, L::String},
       "CSV error: Line 2: CSV parse error: record 1 (line 3, field: 1, byte: 8): invalid utf-8: "
       "invalid UTF-8 in field 1 near byte index 2"},
      {"bad UTF-8 in the header has no line prefix",
       "\xfe\n1\n",
       true,
       {L::Int64},
       "CSV error: CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: "
       "invalid UTF-8 in field 0 near byte index 0"},
      {"coercion in the first column",
       "age\nabc\n",
       true,
       {L::Int64},
       "Type coercion error at line 2, column 0 ('c0'): cannot coerce 'abc' to INT64: cannot "
       "parse 'abc' as INT64"},
      {"coercion of the fifth record drops the four before",
       "1\n2\n3\n4\nx\n",
       false,
       {L::Int32},
       "Type coercion error at line 5, column 0 ('c0'): cannot coerce 'x' to INT32: cannot parse "
       "'x' as INT32"},
  };
  for (const Case& c : cases) {
    auto rows = read(c.content, c.types, options(c.header));
    // ASSERT leaves the whole test, so the cases after a failing one do not run; it must come
    // before error() is used.
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().to_string(), c.error) << c.name;
    // A new registry per case, because its handler holds the content of this case.
    FileSystemRegistry trickle;
    trickle.add_handler(std::make_unique<TrickleFileSystem>(c.content));
    // The "trickle:" path names no file on disk; the handler just added supplies the bytes.
    auto again = read_csv_file("trickle:", trickle, columns_of(c.types), options(c.header));
    ASSERT_FALSE(again.ok()) << c.name;
    EXPECT_EQ(again.error().to_string(), c.error) << c.name << " read byte by byte";
  }
}

TEST_F(CsvReaderTest, MissingFileIsAnIoError) {
  // path() only forms a name here, and nothing is written under it, so the open must fail.
  auto rows = read_csv_file(files_.path("nope.csv"), registry_, columns_of({LogicalType::Int64}),
                            options(true));
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(std::holds_alternative<CsvReadError::Io>(rows.error().variant()));
  // Only the prefix is compared, which leaves the rest of the message free to differ between
  // systems.
  EXPECT_TRUE(rows.error().to_string().starts_with("IO error: ")) << rows.error().to_string();
}

// Value() stands for Null and s("") for an empty string. An unquoted empty field gives the first,
// as in "a," and a quoted one in a record of two fields gives the second.
TEST_F(CsvReaderTest, SplitsRecordsAndFields) {
  using L = LogicalType;
  const auto s = [](const char* t) { return Value::make_string(t); };
  struct Case {
    const char* name;
    std::string content;
    CsvOptions opts;
    std::vector<LogicalType> types;
    std::vector<Row> rows;
  };
  // In "a\r\rb\r\n\r\nc\n\nd" a lone CR, a CRLF and a lone LF each end a record, the empty lines
  // between give no row, and "d" counts although nothing ends it: four rows. A line holding only
  // two quotes is not empty in this sense and does give a row. Inside quotes both a doubled quote
  // and an escaped one stand for a single quote; outside quotes the escape and quote bytes are
  // kept as they are.
  const std::vector<Case> cases = {
      {"header only", "x,y\n", options(true), {L::String, L::String}, {}},
      {"empty file without header", "", options(false), {L::String}, {}},
      {"header names are not compared",
       "zzz,yyy\n1,b\n",
       options(true),
       {L::Int64, L::String},
       {{Value::make_int64(1), s("b")}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFh\nv\n", options(true), {L::String}, {{s("v")}}},
      {"byte-order mark before data", "\xEF\xBB\xBFv\n", options(false), {L::String}, {{s("v")}}},
      {"CR, LF, CRLF and empty lines",
       "a\r\rb\r\n\r\nc\n\nd",
       options(false),
       {L::String},
       {{s("a")}, {s("b")}, {s("c")}, {s("d")}}},
      {"doubled quotes and delimiters inside quotes",
       "\"x,\"\"y\"\"\",2\n",
       options(false),
       {L::String, L::Int64},
       {{s("x,\"y\""), Value::make_int64(2)}}},
      {"escape byte inside quotes", "\"a\\\"b\"\n", options(false), {L::String}, {{s("a\"b")}}},
      {"escape byte outside quotes is ordinary",
       "a\\b\n",
       options(false),
       {L::String},
       {{s("a\\b")}}},
      {"quote inside an unquoted field is ordinary",
       "a\"b\n",
       options(false),
       {L::String},
       {{s("a\"b")}}},
      {"text after a closing quote joins the field",
       "\"ab\"cd,1\n",
       options(false),
       {L::String, L::Int64},
       {{s("abcd"), Value::make_int64(1)}}},
      {"trailing delimiter gives an empty last field",
       "a,\n",
       options(false),
       {L::String, L::String},
       {{s("a"), Value()}}},
      {"plain records around quoted ones",
       "a,b\r\n\"c\",d\nx\"y,\"\"\ne,f",
       options(false),
       {L::String, L::String},
       {{s("a"), s("b")}, {s("c"), s("d")}, {s("x\"y"), s("")}, {s("e"), s("f")}}},
      {"unterminated quote ends with the input", "\"ab", options(false), {L::String}, {{s("ab")}}},
      {"tab delimiter",
       "a\tb,c\n",
       CsvOptions{"", false, '\t', '"', '\\'},
       {L::String, L::String},
       {{s("a"), s("b,c")}}},
      {"quoted empty line is a record",
       "\"\"\n",
       CsvOptions{"NA", false, ',', '"', '\\'},
       {L::String},
       {{s("")}}},
  };
  for (const Case& c : cases) {
    auto rows = read(c.content, c.types, c.opts);
    // The rows may be dereferenced only after this check, hence ASSERT and not EXPECT.
    ASSERT_TRUE(rows.ok()) << c.name << ": " << rows.error().to_string();
    EXPECT_EQ(*rows, c.rows) << c.name;
    // The same file delivered one byte per read.
    FileSystemRegistry trickle;
    trickle.add_handler(std::make_unique<TrickleFileSystem>(c.content));
    auto again = read_csv_file("trickle:", trickle, columns_of(c.types), c.opts);
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.error().to_string();
    EXPECT_EQ(*again, c.rows) << c.name << " read byte by byte";
  }
}

// The content comes to about 3 MB: 3000 records of just over 1000 bytes, so fields and line breaks
// fall at many different offsets.
TEST_F(CsvReaderTest, LongFileCrossesBufferBoundaries) {
  std::string content = "id,name\n";
  const std::string long_text(1000, 'q');
  for (int i = 0; i < 3000; ++i) {
    // The record number stands both before and after the long text, so pieces of two records
    // joined by mistake would not match. The CRLF inside the quotes belongs to the value; the one
    // after the closing quote ends the record.
    content += std::to_string(i) + ",\"" + long_text + "\r\n" + std::to_string(i) + "\"\r\n";
  }
  auto rows = read(content, {LogicalType::Int64, LogicalType::String}, options(true));
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3000u);
  EXPECT_EQ((*rows)[2999][0], Value::make_int64(2999));
  // The last record is right only if no earlier one was lost or split, which the row count above
  // also checks.
  EXPECT_EQ((*rows)[2999][1].as_string(), long_text + "\r\n2999");
}

// Batches come in file order, whole, with the start of their last record;
// the failure reported is the first in file order whichever stage meets it
// (the split: field counts, UTF-8; the typing: coercion), and neither the
// batch that holds it nor any after it is taken.
TEST_F(CsvReaderTest, ReadsInBatchesAndReportsTheFirstFailureInFileOrder) {
  // One input of ten one-field records, varied by a few replaced records and by the batch size.
  struct Case {
    const char* name;
    // Records 1 to 10 hold their number, but for these.
    std::vector<std::pair<int, std::string>> changed;
    uint64_t batch_rows;
    std::string error;  // none: every record read
    uint64_t taken;     // records in the batches taken
  };
  // The % marks where at() puts the line, so one template serves several cases.
  const std::string bad_type =
      "Type coercion error at line %, column 0 ('c0'): cannot coerce 'x' to INT64: cannot parse "
      "'x' as INT64";
  const std::string bad_count = "Column count mismatch at line %: expected 1 columns, got 2";
  // Takes the text by value, so the template stays unchanged. The text must contain a %, since
  // replace() throws when find() returns npos.
  const auto at = [](std::string text, int line) {
    return text.replace(text.find('%'), 1, std::to_string(line));
  };
  const std::vector<Case> cases = {
      {"every record", {}, 3, "", 10},
      {"one batch", {}, 100, "", 10},
      {"a bad type before a bad count in a later batch",
       {{5, "x"}, {9, "1,2"}},
       3,
       at(bad_type, 6),
       3},
      {"a bad count before a bad type in a later batch",
       {{5, "1,2"}, {9, "x"}},
       3,
       at(bad_count, 6),
       3},
      {"a bad type just before a bad count in one batch",
       {{4, "x"}, {5, "1,2"}},
       3,
       at(bad_type, 5),
       3},
      {"a bad count just before a bad type in one batch",
       {{4, "1,2"}, {5, "x"}},
       3,
       at(bad_count, 5),
       3},
      {"two bad types, the earlier in a later-typed batch",
       {{2, "x"}, {8, "x"}},
       3,
       at(bad_type, 3),
       0},
  };
  for (const Case& c : cases) {
    std::string content = "n\n";
    for (int i = 1; i <= 10; ++i) {
      std::string record = std::to_string(i);
      for (const auto& [which, text] : c.changed) {
        if (which == i) record = text;
      }
      content += record + "\n";
    }
    const std::string path = files_.write("batches.csv", content);
    auto reader =
        CsvRowReader::open(path, registry_, columns_of({LogicalType::Int64}), options(true));
    ASSERT_TRUE(reader.ok()) << c.name;
    std::vector<int64_t> taken;
    // Starting at 0 works with the strict comparison below, because the header "n\n" puts the
    // first data record at byte 2.
    uint64_t last_byte = 0;
    // The first value of the batch each slot prepared last (0: none since
    // its batch was taken): every batch taken was prepared in its slot.
    std::vector<int64_t> prepared(CsvRowReader::kBatchSlots, 0);
    // The callback that takes a batch is passed first, but for a given slot it runs after the
    // second one, which prepares the batch.
    auto read = (*reader)->read_batches(
        c.batch_rows,
        [&](storage::ColumnBatch&& batch, uint64_t last_record_byte, size_t slot) {
          // Inside a lambda ASSERT returns from the lambda only. It keeps the indexing below in
          // range, but the read goes on.
          ASSERT_LT(slot, CsvRowReader::kBatchSlots) << c.name;
          // The records hold distinct numbers, so the first value is enough to tell which batch
          // was prepared in this slot.
          EXPECT_EQ(prepared[slot], batch.at(0, 0).as_int64()) << c.name;
          // Marks the slot as free again; 0 cannot be mistaken for a record, as they start at 1.
          prepared[slot] = 0;
          EXPECT_GT(last_record_byte, last_byte) << c.name;
          last_byte = last_record_byte;
          // Only the batch that ends the file may be short. With ten records in threes, the last
          // has one row and 9 + 1 = 10.
          EXPECT_TRUE(batch.row_count() == c.batch_rows || taken.size() + batch.row_count() == 10)
              << c.name;
          for (uint64_t r = 0; r < batch.row_count(); ++r)
            taken.push_back(batch.at(r, 0).as_int64());
        },
        [&](storage::ColumnBatch& batch, size_t slot) {
          ASSERT_LT(slot, CsvRowReader::kBatchSlots) << c.name;
          // A slot may not be prepared again until its earlier batch has been taken.
          EXPECT_EQ(prepared[slot], 0) << c.name;
          prepared[slot] = batch.at(0, 0).as_int64();
        });
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      // Batches taken before the failure stay taken, so the error and the count below are checked
      // together.
      EXPECT_EQ(read.error().to_string(), c.error) << c.name;
    }
    ASSERT_EQ(taken.size(), c.taken) << c.name;
    // Record i + 1 holds the number i + 1, so this shows that no record was skipped, repeated or
    // moved.
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], int64_t(i) + 1) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::formats
