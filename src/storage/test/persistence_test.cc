/*
 * Exercises how table column values reach disk and come back, through the `persistence` functions
 * and `DiskColumn`. An appended value goes into its column's pages, or, when too large, into an
 * `OverflowMap` keyed by row while the column gets a Null placeholder. Columns are then flushed,
 * their metadata is written, and the maps of a table go into one overflow file. Reading runs the
 * other way: load the metadata, read the overflow file, then ask for a value by column and row.
 * Several tests change bytes on disk between the two halves, and the last two cover deleting a
 * table's files and building index file names.
 */
#include "storage/table/persistence.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "storage/column/value_codec.h"
#include "storage/file_names.h"
#include "storage/storage_error.h"
#include "storage/table/property_column.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Fixture whose temporary directory is shared by each column a test opens, so columns written in
// one step can be opened again from the same files in the next. GoogleTest builds a new fixture
// for each test, so no files carry over between tests.
class PersistenceTest : public ::testing::Test {
 protected:
  // Each call gives a manager with no cached pages. A test that reopens its columns with a new one
  // therefore reads what is on disk, not frames left from writing.
  SharedBufferManager new_bm() {
    return std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  }
  // Opens columns 0 to n-1 of table 4, whose files are named `col_4_<column>`. The type Any lets
  // one helper serve tests that store integers, strings or lists. With `load` set, the metadata
  // must already have been written, since anything but `Loaded` fails the test.
  std::vector<DiskColumn> open_columns(SharedBufferManager bm, size_t n, bool load) {
    std::vector<DiskColumn> cols;
    for (size_t c = 0; c < n; ++c) {
      auto col = DiskColumn::open(LogicalType::Any, 4, static_cast<uint32_t>(c), dir_.path(), bm,
                                  8192, CompressionType::Uncompressed);
      EXPECT_TRUE(col.ok());
      if (load) {
        EXPECT_EQ(*col->read_meta(), MetaLoad::Loaded);
      }
      cols.push_back(std::move(col).value());
    }
    return cols;
  }

  TempDir dir_;
};

// Follows one oversized string through the whole cycle: append, flush, overflow file, reload,
// read. Column 0 holds small integers as a control that must stay out of the overflow file.
TEST_F(PersistenceTest, LargeValueGoesThroughTheOverflowFile) {
  const Value big = Value::make_string(std::string(10000, 'z'));
  {
    auto cols = open_columns(new_bm(), 2, false);
    std::vector<OverflowMap> maps(2);
    for (uint64_t row = 0; row < 10; ++row) {
      ASSERT_TRUE(
          persistence::append_column_value(cols[0], maps[0], row, Value::make_int64(row)).ok());
      const Value v = row == 7 ? big : Value::make_string("r" + std::to_string(row));
      ASSERT_TRUE(persistence::append_column_value(cols[1], maps[1], row, v).ok());
    }
    // Of the twenty values appended only the 10000-character string is too large for a page, so
    // column 0 has no overflow entry and column 1 has one.
    EXPECT_TRUE(maps[0].empty());
    ASSERT_EQ(maps[1].size(), 1u);
    EXPECT_EQ(*cols[1].read_value(7), Value::null());  // the placeholder
    // The placeholder went into the fresh page allocated for the large value,
    // which then takes the rows after it.
    EXPECT_EQ(cols[1].page_row_offsets(), (std::vector<uint64_t>{0, 7}));
    // The placeholder counts as a value, which keeps row numbers and positions within the column
    // in step: ten rows, ten values.
    EXPECT_EQ(cols[1].num_values(), 10u);
    for (DiskColumn& c : cols) {
      ASSERT_TRUE(c.flush().ok());
      ASSERT_TRUE(c.write_meta().ok());
    }
    ASSERT_TRUE(persistence::write_overflow_file(4, maps, dir_.path()).ok());

    // The expected file is built by hand, so a change of the layout shows up even if writer and
    // reader change together. The 20 bytes are a 4-byte column count (2), the entry count of
    // column 0 (0), the entry count of column 1 (1) and an 8-byte row number (7), lowest byte
    // first. The value's 4-byte length and its encoding follow.
    Bytes encoded;
    value_codec::encode_value(encoded, big);
    Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t len = static_cast<uint32_t>(encoded.size());
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(len >> (8 * i)));
    expected.insert(expected.end(), encoded.begin(), encoded.end());
    // The magic "OVF2" before, the CRC-32 of all before it after.
    expected.insert(expected.begin(), {'O', 'V', 'F', '2'});
    const uint32_t crc = crc32_of(expected);
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(testing::read_file_bytes(dir_.file("col_4.ovf")), expected);
  }
  // Loading with a fresh buffer manager.
  auto cols = open_columns(new_bm(), 2, true);
  // The column reports its overflow value right after its metadata is loaded, before the overflow
  // file has been read.
  EXPECT_EQ(cols[1].overflow_values(), 1u);
  auto maps = persistence::read_overflow_file(4, cols, dir_.path());
  ASSERT_TRUE(maps.ok());
  for (uint64_t row = 0; row < 10; ++row) {
    const Value expected = row == 7 ? big : Value::make_string("r" + std::to_string(row));
    // One call serves both kinds of row: row 7 comes out of the map, the others out of the
    // column's pages, and the caller sees no difference.
    EXPECT_EQ(*persistence::read_persisted_value(*maps, cols, 1, row), expected);
    EXPECT_EQ(*persistence::read_persisted_value(*maps, cols, 0, row),
              Value::make_int64(static_cast<int64_t>(row)));
  }
  // Rewritten without overflow values, the file goes away.
  ASSERT_TRUE(
      persistence::write_overflow_file(4, {OverflowMap{}, OverflowMap{}}, dir_.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("col_4.ovf")));
}

// The number of columns asked for may differ from the number in the file. Three columns read as
// two drop the last; read as four they gain an empty map.
TEST_F(PersistenceTest, OverflowFileReadForTheTablesColumns) {
  std::vector<OverflowMap> three(3);
  three[0][1] = {0x00};
  three[2][5] = {0x01, 0x01};
  const Bytes bytes = persistence::overflow_file_bytes(three);
  auto two = persistence::parse_overflow_file(bytes, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], three[0]);
  EXPECT_TRUE((*two)[1].empty());
  auto four = persistence::parse_overflow_file(bytes, 4);
  EXPECT_EQ((*four)[2], three[2]);
  EXPECT_TRUE((*four)[3].empty());

  // Any changed byte fails the checksum (a changed magic, the layout of a
  // file without it).
  for (size_t at = 0; at < bytes.size(); ++at) {
    Bytes damaged = bytes;
    damaged[at] ^= 0x04;
    auto maps = persistence::parse_overflow_file(damaged, 3);
    ASSERT_FALSE(maps.ok()) << at;
    if (at >= 4) {
      EXPECT_EQ(maps.error().message, "the file is damaged: its checksum does not match");
    }
  }
  // A file written before the checksum (no magic, no CRC-32) is read as it
  // is: every damage of its layout is an error, also in columns the table
  // no longer has.
  const auto unchecked = [](const Bytes& b) { return Bytes(b.begin() + 4, b.end() - 4); };
  ASSERT_EQ((*persistence::parse_overflow_file(unchecked(bytes), 3))[2], three[2]);
  const Bytes old = unchecked(bytes);
  Bytes longer = old;
  longer.push_back(0);
  // Offset 8 is the low byte of the first row number, after the 4-byte column count and the 4-byte
  // entry count of column 0.
  Bytes unordered = unchecked(persistence::overflow_file_bytes({OverflowMap{{4, {0}}, {5, {0}}}}));
  unordered[8] = 6;  // the first row becomes 6, after it comes 5
  struct Case {
    Bytes content;
    std::string message;
  };
  const auto cut = [&](size_t keep) { return Bytes(old.begin(), old.begin() + keep); };
  // The cuts follow from the 43 bytes of `old`: column count at 0, entry count of column 0 at 4,
  // its row at 8, length at 16, value at 20; entry count of column 1 at 21, of column 2 at 25, its
  // row at 29, length at 37, two value bytes at 41. A message names the offset where the field
  // that could not be read starts, not where the data ends: keeping 24 bytes leaves 3 of the 4 at
  // offset 21, hence "byte 21 (of 24)".
  const std::vector<Case> cases = {
      {cut(3), "cut short at byte 0 (of 3) reading the column count"},
      {cut(8), "cut short at byte 8 (of 8) reading an entry of column 0"},
      {cut(20), "cut short at byte 20 (of 20) reading the value of row 1"},
      {cut(24), "cut short at byte 21 (of 24) reading the entry count of column 1"},
      {cut(25), "cut short at byte 25 (of 25) reading the entry count of column 2"},
      {cut(42), "cut short at byte 41 (of 42) reading the value of row 5"},
      {longer, "1 bytes follow the last column"},
      {unordered, "rows of column 0 do not increase: row 5 follows row 6"},
  };
  for (const Case& k : cases) {
    // Asking for one column while the damage lies in column 1 or 2 shows that the parser checks
    // the whole content before it drops the columns not wanted.
    auto maps = persistence::parse_overflow_file(k.content, 1);
    ASSERT_FALSE(maps.ok()) << k.message;
    EXPECT_EQ(maps.error().message, k.message);
  }
  // A table without an overflow file is the normal case of one with no large values, so reading
  // gives an empty map for each column, not an error.
  auto cols = open_columns(new_bm(), 2, false);
  auto missing = persistence::read_overflow_file(99, cols, dir_.path());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->size(), 2u);
}

// A value that cannot be read is an error naming its row and column; only
// a column the files do not have reads as Null.
TEST_F(PersistenceTest, DamagedValuesAreErrors) {
  auto bm = new_bm();
  auto cols = open_columns(bm, 1, false);
  OverflowMap map;
  ASSERT_TRUE(persistence::append_column_value(cols[0], map, 0, Value::make_string("a")).ok());
  ASSERT_TRUE(cols[0].flush().ok());
  ASSERT_TRUE(cols[0].write_meta().ok());
  Bytes data = testing::read_file_bytes(dir_.file("col_4_0"));
  data[1028] = 0x1E;  // an unassigned tag
  testing::write_file_bytes(dir_.file("col_4_0"), data);
  // Metadata without page checksums: the damaged tag is what the read meets.
  testing::make_meta_unchecked(dir_.file("col_4_0.meta"));
  // The fresh buffer manager matters: the one used for writing may still hold the page as it was
  // before the byte was changed.
  auto loaded = open_columns(new_bm(), 1, true);
  // Rows 3 and 4 exist only in the map, as the column holds a single value, so the map must be
  // consulted before the column's row range. The first entry is a string tag with its length cut
  // off; the second is a complete Null followed by one byte too many.
  std::vector<OverflowMap> maps = {OverflowMap{{3, Bytes{0x0D, 9}}, {4, Bytes{0, 0}}}};
  struct Case {
    uint64_t row;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, "row 0 of col_4_0: unknown value tag: 0x1e"},
      {3, "row 3 of col_4_0: unexpected EOF reading value"},
      {4, "row 4 of col_4_0: overflow value has 1 bytes after its end"},
      {99, "row 99 of col_4_0: row index 99 out of range (num_values = 1)"},
  };
  for (const Case& k : cases) {
    auto v = persistence::read_persisted_value(maps, loaded, 0, k.row);
    ASSERT_FALSE(v.ok()) << k.row;
    EXPECT_EQ(v.error().to_string(), "page: persistence I/O error: " + k.message);
  }
  EXPECT_EQ(*persistence::read_persisted_value(maps, loaded, 1, 0), Value::null());
  // An overflow value of another kind than its column's type (a changed tag
  // byte) is damage as well.
  std::vector<DiskColumn> typed;
  // This column is opened as number 5 and left empty. The overflow entry alone answers for row 0,
  // so the kind check has to apply to values from the map too.
  typed.push_back(*DiskColumn::open(LogicalType::Int64, 4, 5, dir_.path(), new_bm(), 8192,
                                    CompressionType::Uncompressed));
  const std::vector<OverflowMap> int32_value = {OverflowMap{{0, Bytes{0x03, 1, 0, 0, 0}}}};
  auto v = persistence::read_persisted_value(int32_value, typed, 0, 0);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().to_string(),
            "page: persistence I/O error: row 0 of col_4_5: value of kind Int32 in col_4_5 of "
            "type Int64");
}

// A string whose slot was moved to start at the Null placeholder before it
// (a damaged end offset) reads as an error, not as Null.
TEST_F(PersistenceTest, AValueThatDoesNotFillItsSlotIsAnError) {
  const Value big = Value::make_string(std::string(10000, 'z'));
  {
    std::vector<DiskColumn> cols;
    cols.push_back(*DiskColumn::open(LogicalType::String, 4, 0, dir_.path(), new_bm(), 8192,
                                     CompressionType::Uncompressed));
    std::vector<OverflowMap> maps(1);
    // Row 0 overflows; its Null placeholder is value 0 of page 0, then row 1.
    ASSERT_TRUE(persistence::append_column_value(cols[0], maps[0], 0, big).ok());
    ASSERT_TRUE(
        persistence::append_column_value(cols[0], maps[0], 1, Value::make_string("abcd")).ok());
    ASSERT_TRUE(cols[0].flush().ok());
    ASSERT_TRUE(cols[0].write_meta().ok());
    ASSERT_TRUE(persistence::write_overflow_file(4, maps, dir_.path()).ok());
  }
  Bytes data = testing::read_file_bytes(dir_.file("col_4_0"));
  // Pins the page bytes before changing them: the one-byte Null, then the string as tag, 4-byte
  // length and four characters. Should the page layout change, this fails first instead of the
  // test altering some unrelated byte.
  ASSERT_EQ(Bytes(data.begin() + 1028, data.begin() + 1038),
            (Bytes{0x00, 0x0D, 4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
  ASSERT_EQ(data[4], 1);
  data[4] ^= 0x01;  // the placeholder's end offset: 1 becomes 0
  testing::write_file_bytes(dir_.file("col_4_0"), data);
  // Metadata without page checksums: the slot check is what notices it.
  testing::make_meta_unchecked(dir_.file("col_4_0.meta"));
  std::vector<DiskColumn> cols;
  cols.push_back(*DiskColumn::open(LogicalType::String, 4, 0, dir_.path(), new_bm(), 8192,
                                   CompressionType::Uncompressed));
  ASSERT_EQ(*cols[0].read_meta(), MetaLoad::Loaded);
  auto maps = persistence::read_overflow_file(4, cols, dir_.path());
  ASSERT_TRUE(maps.ok());
  // Row 0 still reads correctly although its slot is now empty, because its value comes from the
  // overflow map and the placeholder is not needed.
  EXPECT_EQ(*persistence::read_persisted_value(*maps, cols, 0, 0), big);
  // A slot starts where the one before it ends. With that end at 0, the slot of row 1 covers bytes
  // 0 to 10 and begins with the placeholder's tag, which decodes as a valid one-byte Null. Only
  // comparing the 1 byte used with the 10 stored reveals the damage.
  auto v = persistence::read_persisted_value(*maps, cols, 0, 1);
  ASSERT_FALSE(v.ok()) << *v;
  EXPECT_EQ(v.error().to_string(),
            "page: persistence I/O error: row 1 of col_4_0: value of kind Null in col_4_0 does "
            "not fill its 10 stored bytes");
}

TEST_F(PersistenceTest, RefusedValuesBecomePersistErrors) {
  auto cols = open_columns(new_bm(), 1, false);
  Value deep = Value::make_list({});
  // Wrapping the empty list once per permitted level gives one list more than the limit: 256 wraps
  // make 257 nested lists.
  for (size_t i = 0; i < value_codec::kMaxNestingDepth; ++i) deep = Value::make_list({deep});
  OverflowMap map;
  auto r = persistence::append_column_value(cols[0], map, 0, deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "page: persistence I/O error: value nesting deeper than 256 levels cannot be stored");
  // A refused value must leave no trace, neither an overflow entry nor a placeholder, or later
  // rows would sit one position too far along.
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(cols[0].num_values(), 0u);
}

// Appending a run of values, or of the words a property column keeps
// them as, leaves the same files, counts and overflow entries as appending
// them one by one, and fails where that fails.
TEST_F(PersistenceTest, RunOfValuesAppendsAsValueByValue) {
  // Makes strings of 0 to 299 characters with a Null at each index where i % 7 is 3. With
  // `big_every` 97 the indexes 96, 193, 387 and so on get 9000 characters, too large for a page;
  // 290 would too, but the Null test comes first (290 % 7 is 3).
  const auto strings = [](size_t n, size_t big_every) {
    std::vector<Value> values;
    for (size_t i = 0; i < n; ++i) {
      values.push_back(
          i % 7 == 3 ? Value::null()
          : big_every != 0 && i % big_every == big_every - 1
              ? Value::make_string(std::string(9000, 'x'))
              : Value::make_string(std::string(i % 300, static_cast<char>('a' + i % 26))));
    }
    return values;
  };
  std::vector<Value> ints;
  for (int64_t i = 0; i < 1000; ++i) {
    ints.push_back(i % 11 == 5 ? Value::null() : Value::make_int64(i * 1000003 - 7));
  }
  // The odd value sits at index 600, well inside the run, so a run that fails there is compared
  // after many values have already been appended.
  std::vector<Value> mixed = ints;
  mixed[600] = Value::make_string("not an integer");
  std::vector<Value> doubles;
  std::vector<Value> unsigned_words;
  for (uint64_t i = 0; i < 1500; ++i) {
    doubles.push_back(i % 13 == 2 ? Value::null() : Value::make_double(i * -0.375));
    // Counts down from the largest uint64, so these values do not fit a signed 64-bit integer.
    unsigned_words.push_back(Value::make_uint64(~uint64_t{0} - i * 77));
  }
  // `first_row` is the row number of `values[0]`. It matters for overflow keys: starting at 40,
  // the large text at index 96 belongs to row 136.
  struct Case {
    const char* name;
    LogicalType type;
    CompressionType compression;
    std::vector<Value> values;
    uint64_t first_row;
  };
  const std::vector<Case> cases = {
      {"integers over several pages", LogicalType::Int64, CompressionType::Uncompressed, ints, 0},
      {"packed integers", LogicalType::Int64, CompressionType::IntegerBitpacking, ints, 5},
      {"texts filling pages by bytes", LogicalType::String, CompressionType::Uncompressed,
       strings(2000, 0), 0},
      {"texts, some too large for a page", LogicalType::String, CompressionType::Uncompressed,
       strings(700, 97), 40},
      {"a value of another kind", LogicalType::Int64, CompressionType::Uncompressed, mixed, 0},
      {"any kind", LogicalType::Any, CompressionType::Uncompressed, mixed, 0},
      {"doubles", LogicalType::Double, CompressionType::Uncompressed, doubles, 3},
      {"unsigned integers", LogicalType::UInt64, CompressionType::Uncompressed, unsigned_words, 0},
      {"integers into a column of doubles", LogicalType::Double, CompressionType::Uncompressed,
       ints, 0},
      {"Nulls only", LogicalType::Int64, CompressionType::Uncompressed,
       std::vector<Value>(900, Value::null()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One way of appending the same values, with its own directory, column, overflow map and
    // outcome. The column is optional because it can be opened only once the directory exists. A
    // default `result` has to count as success, since the value-by-value loop runs only while it
    // is ok.
    struct Side {
      std::string dir;
      std::optional<DiskColumn> column;
      OverflowMap overflow;
      Result<void, StorageError> result;
    };
    // Files of their own for each case: a side that skips a case must not
    // read back the one before.
    Side run{dir_.file(std::string("run ") + c.name), {}, {}, {}};
    Side single{dir_.file(std::string("single ") + c.name), {}, {}, {}};
    Side words{dir_.file(std::string("words ") + c.name), {}, {}, {}};
    const PropertyColumn property(c.values);
    // Not every column has a form as words. Where `words()` gives nothing, the third side is
    // opened but neither filled nor compared.
    const std::optional<PropertyColumn::Words> kept = property.words();
    for (Side* side : {&run, &single, &words}) {
      ASSERT_TRUE(local_file_io()->create_dir(side->dir).ok());
      auto column = DiskColumn::open(c.type, 4, 0, side->dir, new_bm(), 8192, c.compression);
      ASSERT_TRUE(column.ok());
      side->column.emplace(std::move(column).value());
    }
    {
      // The appender lives in its own block and is finished before the column's counts or files
      // are looked at. `finish` must succeed even when the append itself failed, because what was
      // appended up to then is compared as well.
      DiskColumn::Appender appender(*run.column);
      run.result = persistence::append_column_values(*run.column, appender, run.overflow,
                                                     c.first_row, c.values);
      ASSERT_TRUE(appender.finish().ok());
    }
    if (kept) {
      DiskColumn::Appender appender(*words.column);
      words.result =
          persistence::append_column_words(*words.column, appender, words.overflow, c.first_row,
                                           kept->kind, kept->words, kept->present);
      ASSERT_TRUE(appender.finish().ok());
    }
    {
      DiskColumn::Appender appender(*single.column);
      // Stops at the first failure, which makes this side the reference for how many values a
      // failing run may leave behind.
      for (size_t i = 0; i < c.values.size() && single.result.ok(); ++i) {
        single.result = persistence::append_column_value(*single.column, appender, single.overflow,
                                                         c.first_row + i, c.values[i]);
      }
      ASSERT_TRUE(appender.finish().ok());
    }
    std::vector<Side*> sides = {&run};
    if (kept) sides.push_back(&words);
    for (Side* side : sides) {
      SCOPED_TRACE(side == &run ? "values" : "words");
      ASSERT_EQ(side->result.ok(), single.result.ok());
      if (!side->result.ok()) {
        EXPECT_EQ(side->result.error().to_string(), single.result.error().to_string());
      }
      EXPECT_EQ(side->column->num_values(), single.column->num_values());
      EXPECT_EQ(side->column->page_row_offsets(), single.column->page_row_offsets());
      EXPECT_EQ(side->overflow, single.overflow);
      // Flushing comes before the comparison of files, as appended values may still be only in the
      // buffer manager. `single` is flushed again for the second side, which must not change its
      // bytes.
      for (Side* flushed : {side, &single}) {
        ASSERT_TRUE(flushed->column->flush().ok());
        ASSERT_TRUE(flushed->column->write_meta().ok());
      }
      EXPECT_EQ(testing::read_file_bytes(side->column->path()),
                testing::read_file_bytes(single.column->path()));
      EXPECT_EQ(side->column->meta_bytes(), single.column->meta_bytes());
    }
    // Makes sure the text cases really fill several pages; on a single page the choice of where to
    // start a new one would go untested.
    if (c.type == LogicalType::String) {
      EXPECT_GT(run.column->num_pages(), 3u);
    }
  }
}

TEST_F(PersistenceTest, DeleteTableFilesForgetsAndRemovesEverything) {
  auto bm = new_bm();
  auto cols = open_columns(bm, 2, false);
  std::vector<OverflowMap> maps(2);
  for (DiskColumn& c : cols) {
    ASSERT_TRUE(c.append_value(Value::make_string("x")).ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  // One encoded Null is enough to make the overflow file exist, so the deletion has that file to
  // remove too.
  maps[1][0] = {0};
  ASSERT_TRUE(persistence::write_overflow_file(4, maps, dir_.path()).ok());
  ASSERT_TRUE(cols[0].append_value(Value::make_string("dirty")).ok());  // never written
  // `cols` is still alive here, so the dropped frames and the lost registration checked below are
  // the work of this call, not of the columns' destructors. The dirty page from the append above
  // must be discarded rather than written back, or the directory would not end up empty.
  persistence::delete_table_files(4, 2, dir_.path(), *bm);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  auto guard = bm->lock();
  EXPECT_EQ(guard->num_frames(), 0u);
  EXPECT_FALSE(guard->is_registered(cols[0].file_id()));
}

TEST_F(PersistenceTest, IndexNamesStayInsideTheDirectory) {
  EXPECT_EQ(*index_file_path("/db", "by_name"), "/db/by_name.art");
  // With the extension added, ".." becomes the ordinary file name "...art" and no longer means the
  // parent directory, so it is accepted.
  EXPECT_EQ(*index_file_path("/db", ".."), "/db/...art");
  // The explicit length 3 keeps the NUL inside the last name. Built from the literal alone, the
  // string would end at the NUL and be the valid name "a".
  for (std::string bad :
       {std::string("../../x"), std::string("a/b"), std::string(""), std::string("a\0b", 3)}) {
    auto r = index_file_path("/db", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Index);
  }
  EXPECT_EQ(index_file_path("/db", "a/b").error().to_string(),
            "index: invalid index name 'a/b': an index file name cannot be empty or contain '/' "
            "or NUL");
  EXPECT_EQ(vector_index_path("/db", vector_index_file_name(5)), "/db/vi_5.idx");
}

}  // namespace
}  // namespace ruvo::storage
