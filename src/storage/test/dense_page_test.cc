#include "storage/column/dense_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "storage/buffer/page.h"
#include "storage/column/disk_column.h"
#include "storage/column/page_checks.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

class DensePageTest : public ::testing::Test {
 protected:
  DiskColumn open(LogicalType type, CompressionType compression = CompressionType::Uncompressed) {
    auto c = DiskColumn::open(type, 1, 0, dir_.path(), bm_, 8192, compression);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // The column reopened from its files with a fresh buffer manager.
  DiskColumn reopen(LogicalType type, CompressionType compression = CompressionType::Uncompressed) {
    bm_ = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
    DiskColumn c = open(type, compression);
    auto loaded = c.read_meta();
    EXPECT_TRUE(loaded.ok() && *loaded == MetaLoad::Loaded)
        << (loaded.ok() ? "absent" : loaded.error().message);
    return c;
  }
  // Appends values through an appender and writes the metadata.
  void write(DiskColumn& c, const std::vector<Value>& values) {
    DiskColumn::Appender appender(c);
    for (const Value& v : values) ASSERT_TRUE(appender.append(v).ok());
    ASSERT_TRUE(appender.finish().ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  // Every value read back one at a time and all at once.
  void expect_values(DiskColumn& c, const std::vector<Value>& values) {
    ASSERT_EQ(c.num_values(), values.size());
    std::vector<Value> all;
    ASSERT_TRUE(c.read_values(0, values.size(), all).ok());
    ASSERT_EQ(all, values);
    for (size_t i = 0; i < values.size(); i += 97) EXPECT_EQ(*c.read_value(i), values[i]) << i;
    EXPECT_EQ(*c.read_value(values.size() - 1), values.back());
  }
  std::string file() { return dir_.file("col_1_0"); }

  TempDir dir_;
  SharedBufferManager bm_ =
      std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
};

// Values of every kind with a dense form, a Null now and then, read back
// after a reopen from pages of the dense form holding many more than 256.
TEST_F(DensePageTest, EveryKindReadsBackFromDensePages) {
  struct Case {
    LogicalType type;
    CompressionType compression;
    std::function<Value(int)> make;
    uint64_t most_pages;  // for 5000 values
  };
  const Case cases[] = {
      {LogicalType::Bool, CompressionType::Uncompressed,
       [](int i) { return Value::make_bool(i % 3 == 0); }, 1},
      {LogicalType::Int8, CompressionType::Uncompressed,
       [](int i) { return Value::make_int8(static_cast<int8_t>(i % 200 - 100)); }, 1},
      {LogicalType::Int16, CompressionType::Uncompressed,
       [](int i) { return Value::make_int16(static_cast<int16_t>(i * 7 - 9000)); }, 3},
      {LogicalType::Int32, CompressionType::Uncompressed,
       [](int i) { return Value::make_int32(i * i); }, 3},
      {LogicalType::Int64, CompressionType::Uncompressed,
       [](int i) { return Value::make_int64(int64_t{i} * i * i - 7); }, 5},
      {LogicalType::Int64, CompressionType::IntegerBitpacking,
       [](int i) { return Value::make_int64(i); }, 3},
      {LogicalType::UInt8, CompressionType::Uncompressed,
       [](int i) { return Value::make_uint8(static_cast<uint8_t>(i)); }, 1},
      {LogicalType::UInt16, CompressionType::Uncompressed,
       [](int i) { return Value::make_uint16(static_cast<uint16_t>(i)); }, 2},
      {LogicalType::UInt32, CompressionType::Uncompressed,
       [](int i) { return Value::make_uint32(static_cast<uint32_t>(i) * 100000u); }, 3},
      {LogicalType::UInt64, CompressionType::IntegerBitpacking,
       [](int i) { return Value::make_uint64(uint64_t{1} << (i % 64)); }, 5},
      {LogicalType::Double, CompressionType::Uncompressed,
       [](int i) { return Value::make_double(i / 4.0 - 3); }, 5},
      {LogicalType::Double, CompressionType::Float,
       [](int i) { return Value::make_double(-i * 1.5); }, 5},
      {LogicalType::Float, CompressionType::Uncompressed,
       [](int i) { return Value::make_float(static_cast<float>(i) / 8); }, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(logical_type_name(k.type)));
    std::vector<Value> values;
    for (int i = 0; i < 5000; ++i) values.push_back(i % 11 == 4 ? Value() : k.make(i));
    {
      DiskColumn c = open(k.type, k.compression);
      write(c, values);
      EXPECT_LE(c.num_pages(), k.most_pages);
      EXPECT_EQ(c.meta_version(), DiskColumn::kMetaVersion);
    }
    DiskColumn c = reopen(k.type, k.compression);
    expect_values(c, values);
    EXPECT_TRUE(dense::is_dense(*c.fetch_page(0)));
    std::filesystem::remove(file());
    std::filesystem::remove(file() + ".meta");
  }
}

// The words of word kinds come straight out of dense pages, with their
// presence, and a Null among them without presence kept fails the read.
TEST_F(DensePageTest, WordsComeStraightFromDensePages) {
  std::vector<Value> values;
  for (int i = 0; i < 3000; ++i) values.push_back(i == 2500 ? Value() : Value::make_int64(i - 5));
  {
    DiskColumn c = open(LogicalType::Int64);
    write(c, values);
  }
  DiskColumn c = reopen(LogicalType::Int64);
  for (const auto& [first, count] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 3000}, {1, 1}, {1000, 1800}, {2499, 2}, {2999, 1}}) {
    std::vector<int64_t> words;
    std::vector<uint8_t> present;
    auto read = c.read_words(first, count, ValueKind::Int64, words, &present);
    ASSERT_TRUE(read.ok() && *read);
    ASSERT_EQ(words.size(), count);
    for (uint64_t i = 0; i < count; ++i) {
      const Value& v = values[first + i];
      EXPECT_EQ(present[i], v.is_null() ? 0 : 1);
      EXPECT_EQ(words[i], v.is_null() ? 0 : v.as_int64());
    }
  }
  std::vector<int64_t> words;
  EXPECT_FALSE(*c.read_words(0, 3000, ValueKind::Int64, words, nullptr));
  EXPECT_TRUE(*c.read_words(0, 2500, ValueKind::Int64, words, nullptr));
  std::vector<double> doubles;
  EXPECT_FALSE(*c.read_words(0, 10, ValueKind::Double, doubles, nullptr));
}

// Values that grow go on in the page being built at a larger width while
// it holds them; appends after a reopen go into the last page while they
// keep its width, and open a new page otherwise; every value reads back.
TEST_F(DensePageTest, WidthsGrowAndAppendsFollowTheLastPage) {
  std::vector<Value> values;
  for (int i = 0; i < 3000; ++i) values.push_back(Value::make_uint64(uint64_t{1} * i * i));
  {
    DiskColumn c = open(LogicalType::UInt64, CompressionType::IntegerBitpacking);
    write(c, values);
    EXPECT_EQ(c.num_pages(), 2u);  // 2,618 values of 3 bytes fill the first
    EXPECT_EQ((*dense::layout_of(*c.fetch_page(0))).count, 2618u);
  }
  {
    DiskColumn c = reopen(LogicalType::UInt64, CompressionType::IntegerBitpacking);
    const uint64_t pages = c.num_pages();
    for (const uint64_t v : {uint64_t{5}, uint64_t{70000}}) {
      ASSERT_TRUE(c.append_value(Value::make_uint64(v)).ok());
      values.push_back(Value::make_uint64(v));
    }
    EXPECT_EQ(c.num_pages(), pages);
    ASSERT_TRUE(c.append_value(Value()).ok());
    values.push_back(Value());
    EXPECT_EQ(c.num_pages(), pages);
    // Wider than the last page keeps: a page of its own.
    ASSERT_TRUE(c.append_value(Value::make_uint64(~uint64_t{0})).ok());
    values.push_back(Value::make_uint64(~uint64_t{0}));
    EXPECT_EQ(c.num_pages(), pages + 1);
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  {
    DiskColumn c = reopen(LogicalType::UInt64, CompressionType::IntegerBitpacking);
    expect_values(c, values);
    std::vector<Value> more;
    for (int i = 0; i < 600; ++i) more.push_back(Value::make_uint64(i % 3 == 0 ? 1 : 1u << 20));
    write(c, more);
    values.insert(values.end(), more.begin(), more.end());
  }
  DiskColumn c = reopen(LogicalType::UInt64, CompressionType::IntegerBitpacking);
  expect_values(c, values);
}

// A page rebuilt in place takes the dense form when its values fit it, the
// offset form when they fit only that, and neither when they fit neither.
// A column that is not packed keeps whole payloads, so that a page of it
// takes any value of its kind in place.
TEST_F(DensePageTest, PageImagesTakeTheFormTheirValuesFit) {
  DiskColumn whole = open(LogicalType::Int64);
  std::vector<Value> some(1007, Value::make_int64(3));
  auto built = whole.page_image(some);
  ASSERT_TRUE(built.ok() && built->has_value());
  EXPECT_EQ((*dense::layout_of(**built)).width, 8u);
  some.push_back(Value());
  EXPECT_FALSE(whole.page_image(some)->has_value());

  DiskColumn c = open(LogicalType::Int64, CompressionType::IntegerBitpacking);
  std::vector<Value> small(3000, Value::make_int64(3));
  auto image = c.page_image(small);
  ASSERT_TRUE(image.ok() && image->has_value());
  EXPECT_TRUE(dense::is_dense(**image));
  EXPECT_EQ(dense::count_of(**image), 3000u);
  EXPECT_EQ((*dense::layout_of(**image)).width, 1u);
  // One value of 8 bytes: 3,000 no longer fit a page at that width.
  small[1500] = Value::make_int64(-1);
  image = c.page_image(small);
  ASSERT_TRUE(image.ok());
  EXPECT_FALSE(image->has_value());
  // 200 of them fit both forms and take the dense one.
  image = c.page_image(std::span<const Value>(small).subspan(1400, 200));
  ASSERT_TRUE(image.ok() && image->has_value());
  EXPECT_TRUE(dense::is_dense(**image));
  // A value of another kind is refused as an append refuses it.
  std::vector<Value> mixed = {Value::make_int64(1), Value::make_string("x")};
  EXPECT_EQ(c.page_image(mixed).error().kind, IoErrorKind::InvalidInput);
  // Texts keep the offset form.
  DiskColumn texts = open(LogicalType::String);
  std::vector<Value> words = {Value::make_string("a"), Value()};
  image = texts.page_image(words);
  ASSERT_TRUE(image.ok() && image->has_value());
  EXPECT_FALSE(dense::is_dense(**image));
}

// A column written with the offset form only (as before the dense form)
// keeps metadata of version 2; reopened, it reads back, takes appends in
// dense pages after its own, and then writes version 3.
TEST_F(DensePageTest, OffsetPagesStillReadAndTakeDensePagesAfter) {
  std::vector<Value> values;
  for (int i = 0; i < 700; ++i) values.push_back(i % 5 == 0 ? Value() : Value::make_double(i));
  {
    DiskColumn c = open(LogicalType::Double);
    c.set_dense_pages(false);
    write(c, values);
    EXPECT_EQ(c.num_pages(), 3u);
    EXPECT_EQ(c.meta_version(), DiskColumn::kOffsetMetaVersion);
    EXPECT_EQ(testing::read_file_bytes(file() + ".meta")[4], 2);
  }
  {
    DiskColumn c = reopen(LogicalType::Double);
    expect_values(c, values);
    std::vector<Value> more;
    for (int i = 0; i < 2000; ++i) more.push_back(Value::make_double(-i));
    write(c, more);
    values.insert(values.end(), more.begin(), more.end());
    EXPECT_EQ(c.meta_version(), DiskColumn::kMetaVersion);
    EXPECT_FALSE(dense::is_dense(*c.fetch_page(2)));
    EXPECT_TRUE(dense::is_dense(*c.fetch_page(3)));
  }
  DiskColumn c = reopen(LogicalType::Double);
  expect_values(c, values);
  EXPECT_EQ(testing::read_file_bytes(file() + ".meta")[4], 3);
}

// Values a dense last page holds beyond the metadata's count (a persist
// stopped before its metadata) are cut off before the next append.
TEST_F(DensePageTest, ExtraValuesInADenseLastPageAreCutOff) {
  {
    DiskColumn c = open(LogicalType::Int32);
    write(c, {Value::make_int32(1), Value(), Value::make_int32(3)});
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.append_value(Value::make_int32(-i)).ok());
    ASSERT_TRUE(c.flush().ok());
  }
  DiskColumn c = reopen(LogicalType::Int32);
  ASSERT_EQ(c.num_values(), 3u);
  ASSERT_TRUE(c.append_value(Value()).ok());
  EXPECT_EQ(dense::count_of(*c.fetch_page(0)), 4u);
  ASSERT_TRUE(c.flush().ok());
  ASSERT_TRUE(c.write_meta().ok());
  DiskColumn again = reopen(LogicalType::Int32);
  expect_values(again, {Value::make_int32(1), Value(), Value::make_int32(3), Value()});
}

// Headers a dense page cannot have are refused with what is wrong.
TEST(DensePageLayout, DamagedHeadersAreRefused) {
  Bytes good(8192, 0);
  dense::Layout l = dense::start(good, value_kind_traits(ValueKind::Int64).codec_tag, 2);
  ASSERT_TRUE(dense::put(good, l, *dense::entry_of(Value::make_int64(300))));
  ASSERT_TRUE(dense::layout_of(good).ok());
  struct Case {
    size_t at;
    uint8_t byte;
    std::string message;
  };
  const Case cases[] = {
      {4, 200, "corrupt dense page header: tag 200 has no dense form"},
      {4, 0, "corrupt dense page header: tag 0 has no dense form"},
      {5, 0, "corrupt dense page header: width 0 for values of 8 bytes"},
      {5, 9, "corrupt dense page header: width 9 for values of 8 bytes"},
      {6, 1, "corrupt dense page header: reserved bytes are not zero"},
      {1, 0x40, "corrupt dense page header: count 16385 exceeds 3851 values of width 2"},
  };
  for (const Case& k : cases) {
    Bytes page = good;
    page[k.at] = k.byte;
    auto layout = dense::layout_of(page);
    ASSERT_FALSE(layout.ok()) << k.message;
    EXPECT_EQ(layout.error(), k.message);
  }
  // An Int32 page cannot keep 5 bytes of a value.
  Bytes narrow = good;
  narrow[4] = value_kind_traits(ValueKind::Int32).codec_tag;
  narrow[5] = 5;
  EXPECT_EQ(dense::layout_of(narrow).error(),
            "corrupt dense page header: width 5 for values of 4 bytes");
}

// Damage to a dense page is refused naming the file: a changed byte the
// checksum covers, and (the checksum made to match) a header of another
// kind or width, a count past the page, a Null's payload, a dense page in
// a column of version 1, a data file cut short.
TEST_F(DensePageTest, DamagedDensePagesAreRefusedNamingTheFile) {
  std::vector<Value> values;
  for (int i = 0; i < 1000; ++i) values.push_back(i == 7 ? Value() : Value::make_int64(i));
  {
    DiskColumn c = open(LogicalType::Int64);
    write(c, values);
  }
  const Bytes data = testing::read_file_bytes(file());
  const Bytes meta = testing::read_file_bytes(file() + ".meta");
  const dense::Layout layout = *dense::layout_of(data);
  ASSERT_EQ(layout.width, 8u);
  const auto damaged = [&](const std::string& what, bool words_fail = true, uint64_t row = 500) {
    SCOPED_TRACE(what);
    DiskColumn c = reopen(LogicalType::Int64);
    std::vector<Value> all;
    auto read = c.read_values(0, c.num_values(), all);
    EXPECT_FALSE(read.ok());
    if (!read.ok()) {
      EXPECT_NE(read.error().message.find(file()), std::string::npos) << read.error().message;
      EXPECT_NE(read.error().message.find(what), std::string::npos) << read.error().message;
    }
    std::vector<int64_t> words;
    std::vector<uint8_t> present;
    if (words_fail) {
      EXPECT_FALSE(c.read_words(0, c.num_values(), ValueKind::Int64, words, &present).ok());
    }
    EXPECT_FALSE(c.read_value(row).ok());
    testing::write_file_bytes(file(), data);
    testing::write_file_bytes(file() + ".meta", meta);
  };
  // A changed byte of the header, the bitmap, a payload: the checksum.
  for (const uint64_t at : {uint64_t{3}, uint64_t{5}, uint64_t{8}, uint64_t{8 + 999 / 8},
                            layout.payload_at + 8 * 999 + 1}) {
    Bytes bad = data;
    bad[at] ^= 0x10;
    testing::write_file_bytes(file(), bad);
    damaged("its checksum does not match");
  }
  // The same damage with a checksum that matches it: the header checks.
  const auto with_checksum = [&](Bytes bad, const std::string& what, bool words_fail = true,
                                 uint64_t row = 500) {
    testing::write_file_bytes(file(), bad);
    {
      DiskColumn c = reopen(LogicalType::Int64);
      c.note_page_image(0, std::span<const uint8_t>(bad).first(8192));
      ASSERT_TRUE(c.write_meta().ok());
    }
    damaged(what, words_fail, row);
  };
  Bytes bad = data;
  bad[4] = value_kind_traits(ValueKind::Double).codec_tag;
  with_checksum(bad, "a dense page of tag");
  bad = data;
  bad[5] = 9;
  with_checksum(bad, "width 9");
  bad = data;
  bad[1] = 0x10;
  with_checksum(bad, "exceeds");
  bad = data;
  bad[8] &= static_cast<uint8_t>(~(1u << 7));  // value 7 already Null: value 6 made one
  bad[8] &= static_cast<uint8_t>(~(1u << 6));
  // (Words take a Null's payload as the Null it is marked.)
  with_checksum(bad, "value 6 is damaged", false, 6);
  // A column of version 1 holds no dense page: its metadata counts at most
  // 256 values in a page, and a dense page of fewer is refused.
  testing::make_meta_unchecked(file() + ".meta");
  {
    DiskColumn c = open(LogicalType::Int64);
    EXPECT_EQ(
        c.read_meta().error().message,
        "column metadata " + file() + ".meta: 1000 values cannot fill 1 pages of 1 to 256 values");
  }
  {
    DiskColumn c = open(LogicalType::Int64);
    write(c, std::vector<Value>(100, Value::make_int64(1)));
  }
  testing::make_meta_unchecked(file() + ".meta");
  {
    DiskColumn c = reopen(LogicalType::Int64);
    auto read = c.read_value(5);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message,
              "page 0 of " + file() +
                  ": a dense page in a column whose pages are all of the offset form");
  }
  // The data file cut short of its pages.
  testing::write_file_bytes(file() + ".meta", meta);
  Bytes cut(data.begin(), data.begin() + 4096);
  testing::write_file_bytes(file(), cut);
  bm_ = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  DiskColumn c = open(LogicalType::Int64);
  auto loaded = c.read_meta();
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.find(file() + ".meta"), std::string::npos);
  EXPECT_NE(loaded.error().message.find("whole pages"), std::string::npos);
}

// The metadata's count of values per page follows its version: past 256
// only in version 3, never past what a dense page holds.
TEST_F(DensePageTest, MetadataCountsFollowTheVersion) {
  {
    DiskColumn c = open(LogicalType::UInt8);
    std::vector<Value> values(3000, Value::make_uint8(1));
    write(c, values);
    ASSERT_EQ(c.num_pages(), 1u);
  }
  const Bytes meta = testing::read_file_bytes(file() + ".meta");
  const auto patched = [&](uint32_t version, uint64_t values) {
    Bytes m = meta;
    m[4] = static_cast<uint8_t>(version);
    store_u64(m.data() + 24, values);
    store_u32(m.data() + m.size() - 4, crc32_of(std::span<const uint8_t>(m).first(m.size() - 4)));
    testing::write_file_bytes(file() + ".meta", m);
    DiskColumn c = open(LogicalType::UInt8);
    return c.read_meta();
  };
  EXPECT_TRUE(patched(3, 3000).ok());
  EXPECT_EQ(
      patched(2, 3000).error().message,
      "column metadata " + file() + ".meta: 3000 values cannot fill 1 pages of 1 to 256 values");
  EXPECT_EQ(
      patched(3, 7275).error().message,
      "column metadata " + file() + ".meta: 7275 values cannot fill 1 pages of 1 to 7274 values");
  EXPECT_EQ(patched(4, 3000).error().message,
            "column metadata " + file() + ".meta: version 4, expected 3");
}

}  // namespace
}  // namespace ruvo::storage
