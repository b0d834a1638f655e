#include "storage/column/disk_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/fault_injection_file_io.h"
#include "storage/buffer/page.h"
#include "storage/column/column_chunk.h"
#include "storage/column/value_codec.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// The pages of these columns take the offset form (page.h), as every page
// did before the dense form; dense_page_test.cc tries the dense form.
class DiskColumnTest : public ::testing::Test {
 protected:
  DiskColumn open(LogicalType type, CompressionType compression = CompressionType::Uncompressed,
                  uint32_t column = 0) {
    auto c = DiskColumn::open(type, 1, column, dir_.path(), bm_, 8192, compression);
    EXPECT_TRUE(c.ok());
    c->set_dense_pages(false);
    return std::move(c).value();
  }
  // A column reopened from its files with a fresh buffer manager.
  DiskColumn reopen(LogicalType type, CompressionType compression = CompressionType::Uncompressed,
                    uint32_t column = 0) {
    auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
    auto c = DiskColumn::open(type, 1, column, dir_.path(), bm, 8192, compression);
    EXPECT_TRUE(c.ok());
    c->set_dense_pages(false);
    EXPECT_EQ(*c->read_meta(), MetaLoad::Loaded);
    return std::move(c).value();
  }
  // The stored bytes of the first values of page 0.
  Bytes stored_bytes(DiskColumn& c, uint64_t page = 0) {
    auto p = *c.fetch_page(page);
    const uint32_t n = page::count(p);
    const uint64_t used = page::used_bytes(p, n);
    return Bytes(p.begin() + page::kHeaderSize, p.begin() + static_cast<ptrdiff_t>(used));
  }

  TempDir dir_;
  SharedBufferManager bm_ =
      std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
};

Value text(size_t n, char c = 'x') { return Value::make_string(std::string(n, c)); }

TEST_F(DiskColumnTest, TheTwoHundredFiftySixthValueStillFits) {
  DiskColumn c = open(LogicalType::Int64);
  EXPECT_EQ(c.name(), "col_1_0");
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(c.append_value(Value::make_int64(i)).ok());
  EXPECT_EQ(c.num_pages(), 1u);
  ASSERT_TRUE(c.append_value(Value::make_int64(256)).ok());
  EXPECT_EQ(c.num_pages(), 2u);
  EXPECT_EQ(c.page_row_offsets(), (std::vector<uint64_t>{0, 256}));
  EXPECT_EQ(*c.read_value(255), Value::make_int64(255));
  EXPECT_EQ(*c.read_value(256), Value::make_int64(256));
}

// Pages smaller than their header cannot hold a value; the header would be
// read past the end of the frame.
TEST_F(DiskColumnTest, PageSizesThatCannotHoldTheHeaderAreRefused) {
  BufferManagerOptions o;
  o.page_size = 512;
  auto small = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>(), o);
  auto c = DiskColumn::open(LogicalType::Int64, 1, 0, dir_.path(), small, 512,
                            CompressionType::Uncompressed);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(c.error().message, "column page size 512 must lie between 1029 and 4294967295 bytes");
  auto mismatch = DiskColumn::open(LogicalType::Int64, 1, 0, dir_.path(), bm_, 4096,
                                   CompressionType::Uncompressed);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message,
            "column page size 4096 differs from the buffer manager's page size 8192");
}

TEST_F(DiskColumnTest, PageHoldsAtMost7164StoredBytes) {
  DiskColumn c = open(LogicalType::String);
  ASSERT_TRUE(c.append_value(text(7159)).ok());  // 1 + 4 + 7159 = 7164 bytes
  EXPECT_EQ(page::used_bytes(*c.fetch_page(0), 1), 8192u);
  ASSERT_TRUE(c.append_value(text(1)).ok());
  EXPECT_EQ(c.num_pages(), 2u);

  DiskColumn d = open(LogicalType::String, CompressionType::Uncompressed, 1);
  auto r = d.append_value(text(7160));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoErrorKind::TooLargeForPage);
  EXPECT_EQ(r.error().message,
            "value of 7165 bytes does not fit in page (page_size=8192, used=1028)");
  // The fresh page stays allocated and takes the next value.
  EXPECT_EQ(d.num_pages(), 1u);
  EXPECT_EQ(d.num_values(), 0u);
  ASSERT_TRUE(d.append_value(Value::null()).ok());
  EXPECT_EQ(d.num_pages(), 1u);
  EXPECT_EQ(*d.read_value(0), Value::null());
}

TEST_F(DiskColumnTest, StoredFormsOfTheCompressionKinds) {
  struct Case {
    const char* name;
    LogicalType type;
    CompressionType compression;
    std::vector<Value> values;
    Bytes stored;
  };
  const Bytes one = {0x0B, 0x08, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  const std::vector<Case> cases = {
      {"bitpacked int64",
       LogicalType::Int64,
       CompressionType::IntegerBitpacking,
       {Value::make_int64(0), Value::make_int64(5), Value::make_int64(256), Value::null(),
        Value::make_int64(-1)},
       {0x02, 0x01, 0x00, 0x02, 0x01, 0x05, 0x02, 0x02, 0x00, 0x01, 0x00,
        0x02, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float-packed double",
       LogicalType::Double,
       CompressionType::Float,
       {Value::make_double(1.0)},
       one},
      {"bitpacked string is plain",
       LogicalType::String,
       CompressionType::IntegerBitpacking,
       {Value::make_string("ab")},
       {0x0D, 0x02, 0, 0, 0, 'a', 'b'}},
      {"float-packed null keeps a zero count",
       LogicalType::Double,
       CompressionType::Float,
       {Value::null(), Value::make_double(1.0)},
       {0x00, 0x00, 0x0B, 0x08, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float-packed float",
       LogicalType::Float,
       CompressionType::Float,
       {Value::make_float(1.0f)},
       {0x0C, 0x04, 0, 0, 0x80, 0x3F}},
      {"bitpacked bool",
       LogicalType::Bool,
       CompressionType::IntegerBitpacking,
       {Value::make_bool(false), Value::make_bool(true)},
       {0x01, 0x01, 0x00, 0x01, 0x01, 0x01}},
      {"bitpacked uint8",
       LogicalType::UInt8,
       CompressionType::IntegerBitpacking,
       {Value::make_uint8(0)},
       {0x09, 0x01, 0x00}},
      {"bitpacked date keeps its low bytes",
       LogicalType::Date,
       CompressionType::IntegerBitpacking,
       {Value::make_date(0x0102), Value::make_date(-1)},
       {0x0F, 0x02, 0x02, 0x01, 0x0F, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"interval is never packed",
       LogicalType::Interval,
       CompressionType::IntegerBitpacking,
       {Value::make_interval({1, 0, 0})},
       {0x15, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"float-packed string is plain",
       LogicalType::String,
       CompressionType::Float,
       {Value::make_string("")},
       {0x0D, 0, 0, 0, 0}},
      {"other kinds store the encoding",
       LogicalType::Int64,
       CompressionType::StringDictionary,
       {Value::make_int64(5)},
       {0x02, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"uncompressed int32",
       LogicalType::Int32,
       CompressionType::Uncompressed,
       {Value::make_int32(7)},
       {0x03, 0x07, 0, 0, 0}},
  };
  uint32_t column = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DiskColumn c = open(k.type, k.compression, column++);
    for (const Value& v : k.values) ASSERT_TRUE(c.append_value(v).ok());
    EXPECT_EQ(stored_bytes(c), k.stored);
    for (size_t i = 0; i < k.values.size(); ++i) EXPECT_EQ(*c.read_value(i), k.values[i]);
  }
}

// A column read back in a plain form (its words, or its texts) gives what
// the values read back give, across pages, for every compression kind; a
// column holding a value without that form (a Null, a long or repaired text,
// another kind) is not read so.
TEST_F(DiskColumnTest, PlainReadsAgreeWithTheValuesReadBack) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Value> ints;
  std::vector<Value> doubles;
  std::vector<Value> uints;
  std::vector<Value> texts;
  for (int64_t i = 0; i < 700; ++i) {
    const int64_t picks[] = {0, -1, kMin, kMax, i << 40, -i, 255, 256};
    ints.push_back(Value::make_int64(picks[i % 8] + (i % 8 >= 4 ? i : 0)));
    const double numbers[] = {0.0, -0.0, nan, inf, -inf, 1e-310, static_cast<double>(i) / 3};
    doubles.push_back(Value::make_double(numbers[i % 7]));
    uints.push_back(Value::make_uint64(static_cast<uint64_t>(kMax) + static_cast<uint64_t>(i)));
    texts.push_back(i % 50 == 0 ? text(static_cast<size_t>(i) * 5)
                                : Value::make_string("é" + std::to_string(i)));
  }
  auto with = [](std::vector<Value> values, size_t at, Value v) {
    values[at] = std::move(v);
    return values;
  };
  struct Case {
    const char* name;
    LogicalType type;
    CompressionType compression;
    std::vector<Value> values;
    bool plain;       // read in a plain form without Null flags
    bool with_nulls;  // read in a plain form with Null flags
  };
  const std::vector<Case> cases = {
      {"bitpacked int64", LogicalType::Int64, CompressionType::IntegerBitpacking, ints, true, true},
      {"int64", LogicalType::Int64, CompressionType::Uncompressed, ints, true, true},
      {"int64 with a null", LogicalType::Int64, CompressionType::IntegerBitpacking,
       with(ints, 600, Value::null()), false, true},
      {"float-packed double", LogicalType::Double, CompressionType::Float, doubles, true, true},
      {"double with a null", LogicalType::Double, CompressionType::Float,
       with(doubles, 3, Value::null()), false, true},
      {"double", LogicalType::Double, CompressionType::Uncompressed, doubles, true, true},
      {"bitpacked uint64", LogicalType::UInt64, CompressionType::IntegerBitpacking, uints, true,
       true},
      {"int32 has no word",
       LogicalType::Int32,
       CompressionType::IntegerBitpacking,
       {Value::make_int32(1)},
       false,
       false},
      {"any column of int64s", LogicalType::Any, CompressionType::Uncompressed, ints, true, true},
      {"any column of mixed kinds", LogicalType::Any, CompressionType::Uncompressed,
       with(ints, 650, Value::make_double(1.0)), false, false},
      {"texts", LogicalType::String, CompressionType::Uncompressed, texts, true, false},
      {"longest plain text", LogicalType::String, CompressionType::Uncompressed,
       with(texts, 1, text(ColumnChunk::PlainStrings::kLongestText)), true, false},
      {"text past the longest", LogicalType::String, CompressionType::Uncompressed,
       with(texts, 1, text(ColumnChunk::PlainStrings::kLongestText + 1)), false, false},
      {"text read back repaired", LogicalType::String, CompressionType::Uncompressed,
       with(texts, 2, Value::make_string("a\xff")), false, false},
      {"text with a null", LogicalType::String, CompressionType::Uncompressed,
       with(texts, 0, Value::null()), false, false},
  };
  uint32_t column = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      DiskColumn c = open(k.type, k.compression, column);
      for (const Value& v : k.values) ASSERT_TRUE(c.append_value(v).ok());
      ASSERT_TRUE(c.flush().ok());
      ASSERT_TRUE(c.write_meta().ok());
    }
    DiskColumn c = reopen(k.type, k.compression, column++);
    std::vector<Value> back;
    ASSERT_TRUE(c.read_values(0, k.values.size(), back).ok());
    // Rows from the middle of a page to the middle of a later one, and all.
    for (const auto& [first, count] : {std::pair<uint64_t, uint64_t>{0, k.values.size()},
                                       std::pair<uint64_t, uint64_t>{100, 500}}) {
      SCOPED_TRACE(first);
      if (first + count > k.values.size()) continue;
      const std::span<const Value> want(back.data() + first, count);
      if (k.type == LogicalType::String) {
        std::vector<char> chars;
        std::vector<uint32_t> ends;
        auto read =
            c.read_texts(first, count, ColumnChunk::PlainStrings::kLongestText, chars, ends);
        ASSERT_TRUE(read.ok());
        bool plain = true;
        for (const Value& v : k.values) {
          plain = plain && !v.is_null() &&
                  v.as_string().size() <= ColumnChunk::PlainStrings::kLongestText &&
                  v.as_string().find('\xff') == std::string::npos;
        }
        if (first == 0) {
          EXPECT_EQ(*read, plain);
        }
        if (!*read) continue;
        ASSERT_EQ(ends.size(), count);
        for (size_t i = 0; i < count; ++i) {
          const size_t from = i == 0 ? 0 : ends[i - 1];
          EXPECT_EQ(std::string(chars.data() + from, ends[i] - from), want[i].as_string());
        }
        continue;
      }
      const ValueKind kind = k.values[0].kind();
      for (const bool flags : {false, true}) {
        SCOPED_TRACE(flags);
        std::vector<uint64_t> words;
        std::vector<uint8_t> present;
        auto read = c.read_words(first, count, kind, words, flags ? &present : nullptr);
        ASSERT_TRUE(read.ok());
        if (first == 0) {
          EXPECT_EQ(*read, flags ? k.with_nulls : k.plain);
        }
        if (!*read) continue;
        ASSERT_EQ(words.size(), count);
        for (size_t i = 0; i < count; ++i) {
          if (flags) {
            ASSERT_EQ(present[i] == 0, want[i].is_null());
          }
          if (want[i].is_null()) continue;
          // Doubles by their bits: a NaN is not equal to itself.
          const uint64_t word =
              kind == ValueKind::Double   ? std::bit_cast<uint64_t>(want[i].as_double())
              : kind == ValueKind::UInt64 ? want[i].as_uint64()
                                          : static_cast<uint64_t>(want[i].as_int64());
          EXPECT_EQ(words[i], word) << i;
        }
      }
    }
  }
}

// A chunk filled with a plain form holds what one filled with the same
// values does, and its zone map rules out the same comparisons.
TEST_F(DiskColumnTest, APlainFillKeepsTheBoundsOfItsValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {"int64s", {Value::make_int64(5), Value::make_int64(-7), Value::make_int64(3)}},
      {"doubles", {Value::make_double(2.5), Value::make_double(-0.0), Value::make_double(9.0)}},
      {"doubles with a nan",
       {Value::make_double(2.5), Value::make_double(nan), Value::make_double(1.0)}},
      {"zeros of both signs", {Value::make_double(0.0), Value::make_double(-0.0)}},
      {"a nan first", {Value::make_double(nan), Value::make_double(1.0)}},
      {"texts", {Value::make_string("b"), Value::make_string(""), Value::make_string("\xc3\xa9")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ColumnChunk appended;
    std::vector<Value> values = k.values;
    appended.append_values(values, 0, values.size());
    ColumnChunk filled;
    const ValueKind kind = k.values[0].kind();
    if (kind == ValueKind::Int64) {
      std::vector<int64_t> numbers;
      for (const Value& v : k.values) numbers.push_back(v.as_int64());
      filled.fill_int64s(numbers);
    } else if (kind == ValueKind::Double) {
      std::vector<double> numbers;
      for (const Value& v : k.values) numbers.push_back(v.as_double());
      filled.fill_doubles(numbers);
    } else {
      std::vector<char> chars;
      std::vector<uint32_t> ends;
      for (const Value& v : k.values) {
        chars.insert(chars.end(), v.as_string().begin(), v.as_string().end());
        ends.push_back(static_cast<uint32_t>(chars.size()));
      }
      filled.fill_strings(chars, ends);
    }
    ASSERT_EQ(filled.size(), k.values.size());
    for (size_t i = 0; i < k.values.size(); ++i) {
      EXPECT_EQ(filled.value(i).to_debug_string(), appended.value(i).to_debug_string());
    }
    EXPECT_EQ(filled.zone_map().usable(), appended.zone_map().usable());
    const auto bound = [](const std::optional<Value>& v) {
      return v ? v->to_debug_string() : std::string("none");
    };
    EXPECT_EQ(bound(filled.zone_map().min()), bound(appended.zone_map().min()));
    EXPECT_EQ(bound(filled.zone_map().max()), bound(appended.zone_map().max()));
    EXPECT_EQ(filled.zone_map().no_nulls(), appended.zone_map().no_nulls());
    for (const Value& probe : k.values) {
      for (const char* op : {"=", "<", "<=", ">", ">="}) {
        EXPECT_EQ(filled.zone_map().can_skip(op, probe), appended.zone_map().can_skip(op, probe))
            << op << " " << probe.to_debug_string();
      }
    }
  }
}

// Nulls written into a plain chunk (appended, or over a row as a delete
// does) keep it plain, with the Null rows in its bitmap; the chunk's values
// go through a column's pages and back into a chunk the same, Nulls in their
// rows, and a value written back over a Null clears its bit.
TEST_F(DiskColumnTest, NullRowsOfAPlainChunkGoThroughPages) {
  const Value null;
  const auto i64 = [](int64_t x) { return Value::make_int64(x); };
  const auto f64 = [](double x) { return Value::make_double(x); };
  const auto str = [](const char* x) { return Value::make_string(x); };
  struct Case {
    const char* name;
    LogicalType type;
    std::vector<Value> appended;
    std::vector<std::pair<size_t, Value>> written;  // in order
    size_t nulls;                                   // Null rows after the writes
  };
  // 200 rows (several bitmap words) of each kind, the writes spread over them.
  std::vector<Value> ints, doubles, texts;
  for (int64_t i = 0; i < 200; ++i) {
    ints.push_back(i64(i * 3 - 100));
    doubles.push_back(f64(static_cast<double>(i) / 4));
    texts.push_back(Value::make_string("t" + std::to_string(i % 10)));
  }
  auto with_null_at = [&null](std::vector<Value> values, size_t at) {
    values.insert(values.begin() + static_cast<ptrdiff_t>(at), null);
    return values;
  };
  const std::vector<Case> cases = {
      {"integers, deleted rows",
       LogicalType::Int64,
       ints,
       {{0, null}, {63, null}, {64, null}, {199, null}},
       4},
      {"integers, a Null appended", LogicalType::Int64, with_null_at(ints, 130), {}, 1},
      {"integers, a Null written back",
       LogicalType::Int64,
       ints,
       {{5, null}, {70, null}, {5, i64(-7)}},
       1},
      {"integers, every row but one", LogicalType::Int64, {i64(1), null, null, null}, {}, 3},
      {"numbers, deleted rows", LogicalType::Double, doubles, {{1, null}, {128, null}}, 2},
      {"numbers, a Null twice", LogicalType::Double, doubles, {{9, null}, {9, null}}, 1},
      {"texts, deleted rows", LogicalType::String, texts, {{0, null}, {100, null}, {199, null}}, 3},
      {"texts, one of its length back",
       LogicalType::String,
       texts,
       {{42, null}, {42, str("ab")}},
       0},
      {"texts, the last row written over",
       LogicalType::String,
       with_null_at(texts, 200),
       {{200, str("longer text")}, {200, null}},
       1},
  };
  uint32_t column = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Value> want = k.appended;
    ColumnChunk chunk;
    for (const Value& v : k.appended) chunk.append(v);
    for (const auto& [row, v] : k.written) {
      ASSERT_TRUE(chunk.set_value(row, v).ok());
      want[row] = v;
    }
    // Still plain: no list of Values, the plain form beside the bitmap.
    EXPECT_EQ(chunk.value_list(), nullptr);
    EXPECT_EQ(chunk.null_rows(), k.nulls);
    const bool texts_kind = k.type == LogicalType::String;
    EXPECT_EQ(chunk.strings_beside_nulls() != nullptr, texts_kind);
    EXPECT_EQ(chunk.int64s_beside_nulls() != nullptr, k.type == LogicalType::Int64);
    EXPECT_EQ(chunk.doubles_beside_nulls() != nullptr, k.type == LogicalType::Double);
    // The whole-column forms are for chunks without a Null only.
    EXPECT_EQ(chunk.int64s() != nullptr, k.nulls == 0 && k.type == LogicalType::Int64);
    EXPECT_EQ(chunk.strings() != nullptr, k.nulls == 0 && texts_kind);
    EXPECT_EQ(chunk.zone_map().no_nulls(), std::ranges::none_of(k.appended, &Value::is_null) &&
                                               std::ranges::none_of(k.written, [](const auto& w) {
                                                 return w.second.is_null();
                                               }));
    ASSERT_EQ(chunk.size(), want.size());
    size_t marked = 0;
    const std::span<const uint64_t> words = chunk.null_words();
    for (size_t i = 0; i < want.size(); ++i) {
      const bool bit = i / 64 < words.size() && ((words[i / 64] >> (i % 64)) & 1U) != 0;
      EXPECT_EQ(bit, want[i].is_null()) << i;
      EXPECT_EQ(chunk.null_at(i), want[i].is_null()) << i;
      EXPECT_EQ(chunk.value(i).to_debug_string(), want[i].to_debug_string()) << i;
      EXPECT_EQ(chunk.stored(i)->to_debug_string(), want[i].to_debug_string()) << i;
      if (want[i].is_null() && k.type == LogicalType::Int64) {
        EXPECT_EQ((*chunk.int64s_beside_nulls())[i], 0) << i;
      }
      marked += bit ? 1 : 0;
    }
    EXPECT_EQ(marked, k.nulls);
    // Written to pages as the chunk's values, read back, and moved into a
    // fresh chunk as a first read does.
    const std::vector<Value> copied = chunk.copy_values();
    {
      DiskColumn c = open(k.type, CompressionType::Uncompressed, column);
      for (const Value& v : copied) ASSERT_TRUE(c.append_value(v).ok());
      ASSERT_TRUE(c.flush().ok());
      ASSERT_TRUE(c.write_meta().ok());
    }
    DiskColumn c = reopen(k.type, CompressionType::Uncompressed, column++);
    std::vector<Value> back;
    ASSERT_TRUE(c.read_values(0, want.size(), back).ok());
    ASSERT_EQ(back.size(), want.size());
    ColumnChunk reread;
    reread.append_values(back, 0, back.size());
    // A Null before any value leaves no kind to keep plain.
    if (!want[0].is_null()) {
      EXPECT_EQ(reread.value_list(), nullptr);
      EXPECT_EQ(reread.null_rows(), k.nulls);
    }
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(reread.value(i).to_debug_string(), want[i].to_debug_string()) << i;
      EXPECT_EQ(reread.null_at(i), want[i].is_null()) << i;
    }
  }
}

// A column stores values of its type's kind only (a value of another kind
// read back is damage); a packed column unpacks to its own width, so a
// wider value could not be read back: it is refused, and so are values the
// codec cannot carry.
TEST_F(DiskColumnTest, RefusesValuesThatWouldNotReadBack) {
  DiskColumn c = open(LogicalType::Int32, CompressionType::IntegerBitpacking);
  Value deep = Value::make_list({});
  for (size_t i = 0; i < value_codec::kMaxNestingDepth; ++i) deep = Value::make_list({deep});
  DiskColumn s = open(LogicalType::String, CompressionType::Uncompressed, 1);
  DiskColumn any = open(LogicalType::Any, CompressionType::Uncompressed, 2);
  DiskColumn wide = open(LogicalType::Int64, CompressionType::IntegerBitpacking, 3);
  DiskColumn time = open(LogicalType::Time, CompressionType::IntegerBitpacking, 4);
  struct Case {
    DiskColumn* column;
    Value value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&c, Value::make_int64(1), "value of kind Int64 in col_1_0 of type Int32"},
      {&c, Value::make_string("abcd"), "value of kind String in col_1_0 of type Int32"},
      {&wide, Value::make_int32(-2), "value of kind Int32 in col_1_3 of type Int64"},
      {&wide, Value::make_bool(true), "value of kind Bool in col_1_3 of type Int64"},
      {&s, deep, "value of kind List in col_1_1 of type String"},
      {&any, deep, "value nesting deeper than 256 levels cannot be stored"},
      {&time, Value::make_string("abcdefgh"),
       "value with tag 13 and a payload of 12 bytes does not fit a column packed to 8 bytes"},
  };
  for (const Case& k : cases) {
    auto r = k.column->append_value(k.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, k.message);
    EXPECT_EQ(k.column->num_values(), 0u);
    EXPECT_EQ(k.column->num_pages(), 0u);
  }
}

TEST_F(DiskColumnTest, RowsAreFoundByTheirPage) {
  DiskColumn c = open(LogicalType::String);
  std::vector<Value> expected;
  for (int i = 0; i < 256; ++i) expected.push_back(Value::make_string(std::to_string(i)));
  for (int i = 256; i < 300; ++i) expected.push_back(text(157, static_cast<char>('a' + i % 26)));
  for (int i = 300; i < 310; ++i) expected.push_back(text(100, static_cast<char>('0' + i % 10)));
  for (const Value& v : expected) ASSERT_TRUE(c.append_value(v).ok());
  ASSERT_EQ(c.page_row_offsets(), (std::vector<uint64_t>{0, 256, 300}));
  for (uint64_t row : {0, 255, 256, 299, 300, 309}) EXPECT_EQ(*c.read_value(row), expected[row]);
  std::vector<Value> all;
  ASSERT_TRUE(c.read_values(0, 310, all).ok());
  EXPECT_EQ(all, expected);
  std::vector<Value> middle;
  ASSERT_TRUE(c.read_values(250, 60, middle).ok());
  EXPECT_EQ(middle, std::vector<Value>(expected.begin() + 250, expected.end()));

  auto r = c.read_value(310);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "row index 310 out of range (num_values = 310)");
  std::vector<Value> beyond;
  EXPECT_FALSE(c.read_values(300, 11, beyond).ok());
}

TEST_F(DiskColumnTest, MetadataLayout) {
  DiskColumn c = open(LogicalType::Int16, CompressionType::Uncompressed, 2);
  ASSERT_TRUE(c.write_meta().ok());
  EXPECT_EQ(testing::read_file_bytes(dir_.file("col_1_2.meta")).size(), 44u);
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(c.append_value(Value::make_int16(1)).ok());
  ASSERT_EQ(c.num_pages(), 3u);
  ASSERT_TRUE(c.write_meta().ok());
  const Bytes meta = testing::read_file_bytes(dir_.file("col_1_2.meta"));
  ASSERT_EQ(meta.size(), 80u);
  Bytes expected = {'C',  'M',  'E', 'T', 2, 0, 0, 0, 25, 0, 0, 0,  // magic, version, type
                    1,    0,    0,   0,   0, 0, 0, 0,               // table id at 12
                    2,    0,    0,   0,                             // column index
                    0x58, 0x02, 0,   0,   0, 0, 0, 0,               // 600 values
                    3,    0,    0,   0,   0, 0, 0, 0};              // 3 pages
  const auto put_u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Per page its first row and the CRC-32 of its bytes in use; last, the
  // CRC-32 of the file before it.
  for (uint64_t p = 0; p < 3; ++p) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>((256 * p) >> (8 * i)));
    const Bytes page = *c.fetch_page(p);
    put_u32(crc32_of(std::span(page).first(page::used_bytes(page, page::count(page)))));
  }
  put_u32(crc32_of(expected));
  EXPECT_EQ(meta, expected);

  DiskColumn back = reopen(LogicalType::Int16, CompressionType::Uncompressed, 2);
  EXPECT_EQ(back.num_values(), 600u);
  EXPECT_EQ(back.page_row_offsets(), (std::vector<uint64_t>{0, 256, 512}));
  EXPECT_FALSE(back.read_value(599).ok());  // not flushed: the pages are still zeros
  ASSERT_TRUE(c.flush().ok());
  DiskColumn flushed = reopen(LogicalType::Int16, CompressionType::Uncompressed, 2);
  EXPECT_EQ(*flushed.read_value(599), Value::make_int16(1));
}

// The metadata made in slices, and its CRC-32 from the checksums kept per
// run of entries, after pages of the first, a middle and the last run
// changed, pages were added, and a run changed again after a later one.
TEST_F(DiskColumnTest, MetadataSlicesFollowChangedPages) {
  DiskColumn c = open(LogicalType::Int16);
  for (int i = 0; i < 600 * 256; ++i) ASSERT_TRUE(c.append_value(Value::make_int16(1)).ok());
  ASSERT_EQ(c.num_pages(), 600u);
  const auto image = [&](int16_t v) {
    const std::vector<Value> values(200, Value::make_int16(v));
    return **c.page_image(values);
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"nothing changed", [] {}},
      {"a page of the first run", [&] { c.note_page_image(3, image(2)); }},
      {"a page of a middle run", [&] { c.note_page_image(300, image(3)); }},
      {"the last page", [&] { c.note_page_image(599, image(4)); }},
      {"pages added",
       [&] {
         for (int i = 0; i < 300; ++i) ASSERT_TRUE(c.append_value(Value::make_int16(5)).ok());
       }},
      {"the first run again", [&] { c.note_page_image(0, image(6)); }},
      {"a page at a run's start", [&] { c.note_page_image(512, image(7)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const Bytes meta = c.meta_bytes();
    ASSERT_EQ(meta.size(), c.meta_size());
    const std::span<const uint8_t> body = std::span(meta).first(meta.size() - 4);
    EXPECT_EQ(page::load_u32(meta.data() + body.size()), crc32_of(body));
    const uint64_t size = meta.size();
    const std::pair<uint64_t, uint64_t> slices[] = {{0, DiskColumn::kMetaHeaderSize},
                                                    {c.meta_entry_at(3), c.meta_entry_at(4)},
                                                    {c.meta_entry_at(299), c.meta_entry_at(302)},
                                                    {c.meta_entry_at(c.num_pages() - 1), size},
                                                    {10, size - 3},
                                                    {size - 2, size}};
    for (const auto& [at, end] : slices) {
      EXPECT_EQ(c.meta_slice(at, end), Bytes(meta.begin() + static_cast<ptrdiff_t>(at),
                                             meta.begin() + static_cast<ptrdiff_t>(end)))
          << at << ".." << end;
    }
  }
  ASSERT_TRUE(c.write_meta().ok());
  EXPECT_EQ(reopen(LogicalType::Int16).num_pages(), c.num_pages());
}

TEST_F(DiskColumnTest, MalformedMetadataIsRefused) {
  auto header = [](uint64_t num_values, uint64_t num_pages) {
    Bytes b = {'C', 'M', 'E', 'T', 1, 0, 0, 0, 23, 0, 0, 0, 1};  // Int64 of table 1
    b.resize(24, 0);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(num_values >> (8 * i)));
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(num_pages >> (8 * i)));
    return b;
  };
  Bytes temc = header(0, 0);
  temc[0] = 'T', temc[1] = 'E', temc[2] = 'M', temc[3] = 'C';
  struct Case {
    Bytes content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Bytes(39, 0), "file too small"},
      {temc, "invalid magic bytes"},
      {header(1, 1), "truncated (1 page entries)"},
      {header(1, 0x2000000000000001ull), "truncated (2305843009213693953 page entries)"},
  };
  // Metadata must describe the column it is opened for and its data file.
  const std::string meta = dir_.file("col_1_0.meta");
  for (const Case& k : cases) {
    testing::write_file_bytes(meta, k.content);
    DiskColumn c = open(LogicalType::Int64);
    auto r = c.read_meta();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "column metadata " + meta + ": " + k.message);
  }
  testing::write_file_bytes(dir_.file("col_1_0"), Bytes(8192 + 100, 0));
  auto with_offsets = [&](uint64_t num_values, std::vector<uint64_t> offsets) {
    Bytes b = header(num_values, offsets.size());
    for (uint64_t o : offsets) {
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(o >> (8 * i)));
    }
    return b;
  };
  auto patched = [&](size_t at, uint8_t byte) {
    Bytes b = with_offsets(2, {0});
    b[at] = byte;
    return b;
  };
  Bytes trailer = with_offsets(2, {0});
  trailer.resize(trailer.size() + 8, 0);
  const std::vector<Case> mismatches = {
      {patched(4, 4), "version 4, expected 3"},
      {patched(8, 24), "logical type 24, expected 23"},
      {patched(12, 2), "table id 2, expected 1"},
      {patched(20, 1), "column index 1, expected 0"},
      {header(5, 0), "5 values cannot fill 0 pages of 1 to 256 values"},
      {with_offsets(0, {0}), "0 values cannot fill 1 pages of 1 to 256 values"},
      {with_offsets(1ull << 40, {0, 256}),
       "1099511627776 values cannot fill 2 pages of 1 to 256 values"},
      {with_offsets(300, {1, 256}),
       "page 0 starts at row 1 and the next at row 256 (of 300 values)"},
      {with_offsets(300, {0, 0}), "page 0 starts at row 0 and the next at row 0 (of 300 values)"},
      {with_offsets(200, {0, 256}),
       "page 1 starts at row 256 and the next at row 200 (of 200 values)"},
      {with_offsets(300, {0, 20}),
       "page 1 starts at row 20 and the next at row 300 (of 300 values)"},
      {with_offsets(300, {0, 256}), "the data file holds 1 whole pages of 2"},
      {trailer, "0 overflow values in 1 pages"},
      {Bytes(trailer.begin(), trailer.end() - 1), "55 bytes where 1 pages take 48"},
  };
  for (const Case& k : mismatches) {
    testing::write_file_bytes(meta, k.content);
    DiskColumn c = open(LogicalType::Int64);
    auto r = c.read_meta();
    ASSERT_FALSE(r.ok()) << k.message;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "column metadata " + meta + ": " + k.message);
    EXPECT_EQ(c.num_values(), 0u);
    EXPECT_EQ(c.num_pages(), 0u);
  }
  testing::write_file_bytes(meta, with_offsets(2, {0}));
  DiskColumn loaded = open(LogicalType::Int64);
  ASSERT_EQ(*loaded.read_meta(), MetaLoad::Loaded);
  EXPECT_EQ(loaded.num_values(), 2u);
  EXPECT_EQ(loaded.page_row_offsets(), (std::vector<uint64_t>{0}));

  std::filesystem::remove(meta);
  DiskColumn absent = open(LogicalType::Int64);
  EXPECT_EQ(*absent.read_meta(), MetaLoad::Absent);
}

TEST_F(DiskColumnTest, DamagedPagesAreRejected) {
  DiskColumn c = open(LogicalType::Int64);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.append_value(Value::make_int64(i)).ok());
  ASSERT_TRUE(c.flush().ok());
  // Metadata that claims one value more than the page holds.
  Bytes meta = testing::unchecked_meta(c.meta_bytes());
  meta[24] = 4;
  testing::write_file_bytes(dir_.file("col_1_0.meta"), meta);
  DiskColumn more = reopen(LogicalType::Int64);
  auto r = more.read_value(3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "page 0 of col_1_0 holds 3 values where its metadata counts at least 4");
  testing::write_file_bytes(dir_.file("col_1_0.meta"), testing::unchecked_meta(c.meta_bytes()));

  // A count above 256 is refused for reading and for appending.
  Bytes data = testing::read_file_bytes(dir_.file("col_1_0"));
  data[0] = 0x2C;
  data[1] = 0x01;  // 300
  testing::write_file_bytes(dir_.file("col_1_0"), data);
  DiskColumn corrupt = reopen(LogicalType::Int64);
  auto read = corrupt.read_value(0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "corrupt page header: count 300 exceeds 256");
  auto append = corrupt.append_value(Value::make_int64(9));
  ASSERT_FALSE(append.ok());
  EXPECT_EQ(append.error().message, "corrupt page header: count 300 exceeds 256");

  // End offsets that point past the page.
  data[0] = 3;
  data[1] = 0;
  data[4 + 4 * 2] = 0xFF;
  data[4 + 4 * 2 + 1] = 0xFF;
  testing::write_file_bytes(dir_.file("col_1_0"), data);
  DiskColumn beyond = reopen(LogicalType::Int64);
  EXPECT_EQ(beyond.read_value(2).error().message, "value offset out of bounds");
  EXPECT_EQ(*beyond.read_value(1), Value::make_int64(1));
}

// Every byte a checked column reads is covered by a checksum: a changed
// byte of a page's header or values, or of the metadata, is an error naming
// the file, never another value. Metadata of version 1 still reads.
TEST_F(DiskColumnTest, ChecksumsRefuseEveryChangedByte) {
  const std::string file = dir_.file("col_1_0");
  {
    DiskColumn c = open(LogicalType::String);
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(c.append_value(Value::make_string("v" + std::to_string(i))).ok());
    }
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  const Bytes data = testing::read_file_bytes(file);
  const Bytes meta = testing::read_file_bytes(file + ".meta");
  std::vector<Value> intact;
  ASSERT_TRUE(reopen(LogicalType::String).read_values(0, 300, intact).ok());
  uint64_t refused = 0;
  for (size_t at = 0; at < data.size(); at += 41) {
    Bytes damaged = data;
    damaged[at] ^= 0x10;
    testing::write_file_bytes(file, damaged);
    DiskColumn c = reopen(LogicalType::String);
    std::vector<Value> read;
    auto r = c.read_values(0, 300, read);
    if (!r.ok()) {
      ++refused;
      EXPECT_NE(r.error().message.find(file + " is damaged"), std::string::npos)
          << r.error().message;
    } else {
      // Only the bytes after a page's values, which are never read.
      EXPECT_EQ(read, intact) << "byte " << at;
      const std::span<const uint8_t> page = std::span(data).subspan(at / 8192 * 8192, 8192);
      EXPECT_GE(at % 8192, page::used_bytes(page, page::count(page))) << "byte " << at;
    }
  }
  EXPECT_GT(refused, 0u);
  testing::write_file_bytes(file, data);
  for (size_t at = 0; at < meta.size(); ++at) {
    Bytes damaged = meta;
    damaged[at] ^= 0x01;
    testing::write_file_bytes(file + ".meta", damaged);
    DiskColumn c = open(LogicalType::String);
    auto r = c.read_meta();
    ASSERT_FALSE(r.ok()) << "byte " << at;
    EXPECT_NE(r.error().message.find(file + ".meta"), std::string::npos) << r.error().message;
  }
  testing::write_file_bytes(file + ".meta", testing::unchecked_meta(meta));
  DiskColumn old = reopen(LogicalType::String);
  EXPECT_FALSE(old.checked());
  std::vector<Value> read;
  ASSERT_TRUE(old.read_values(0, 300, read).ok());
  EXPECT_EQ(read, intact);
}

// Bulk reads of a column, through the local file system and through one
// that injects faults, give the same words; a damaged page is refused
// naming the file either way, a file cut shorter than its metadata says
// after the column was opened is refused rather than read past its end,
// and a failed read is reported.
TEST_F(DiskColumnTest, BulkReadsRefuseDamagedAndShortFiles) {
  using Op = FaultInjectionFileIo::Op;
  const std::string file = dir_.file("col_1_0");
  constexpr int64_t kRows = 3000;  // 12 pages, the last one part full
  {
    DiskColumn c = open(LogicalType::Int64);
    for (int64_t i = 0; i < kRows; ++i) ASSERT_TRUE(c.append_value(Value::make_int64(i * 7)).ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  const Bytes data = testing::read_file_bytes(file);
  auto column_on = [&](std::shared_ptr<FileIo> io) {
    auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>(),
                                                    BufferManagerOptions{}, std::move(io));
    auto c = DiskColumn::open(LogicalType::Int64, 1, 0, dir_.path(), bm, 8192,
                              CompressionType::Uncompressed);
    EXPECT_TRUE(c.ok());
    c->set_dense_pages(false);
    EXPECT_EQ(*c->read_meta(), MetaLoad::Loaded);
    return std::move(c).value();
  };
  auto words_of = [](DiskColumn& c, uint64_t first,
                     uint64_t count) -> IoResult<std::vector<int64_t>> {
    std::vector<int64_t> words;
    auto read = c.read_words(first, count, ValueKind::Int64, words, nullptr);
    if (!read.ok()) return make_unexpected(std::move(read).error());
    EXPECT_TRUE(*read);
    return words;
  };
  for (const bool injected : {false, true}) {
    SCOPED_TRACE(injected);
    auto faults = std::make_shared<FaultInjectionFileIo>();
    auto io = injected ? std::shared_ptr<FileIo>(faults) : local_file_io();
    testing::write_file_bytes(file, data);
    {
      DiskColumn c = column_on(io);
      auto words = words_of(c, 100, kRows - 100);
      ASSERT_TRUE(words.ok()) << words.error().message;
      ASSERT_EQ(words->size(), static_cast<size_t>(kRows - 100));
      for (size_t i = 0; i < words->size(); ++i) ASSERT_EQ((*words)[i], (100 + int64_t(i)) * 7);
      if (injected) {
        EXPECT_GT(faults->count(Op::Read), 0u);
      }
    }
    // A value of page 5 changed.
    Bytes damaged = data;
    damaged[5 * 8192 + page::kHeaderSize + 9 * 17 + 3] ^= 0x40;
    testing::write_file_bytes(file, damaged);
    {
      DiskColumn c = column_on(io);
      auto words = words_of(c, 0, kRows);
      ASSERT_FALSE(words.ok());
      EXPECT_EQ(words.error().message,
                "page 5 of " + file + " is damaged: its checksum does not match");
    }
    // The file cut inside page 7 after the column read its metadata.
    testing::write_file_bytes(file, data);
    {
      DiskColumn c = column_on(io);
      Bytes cut(data.begin(), data.begin() + 7 * 8192 + 100);
      testing::write_file_bytes(file, cut);
      auto words = words_of(c, 0, kRows);
      ASSERT_FALSE(words.ok());
      EXPECT_NE(words.error().message.find(file), std::string::npos) << words.error().message;
      // The pages before the cut still read.
      auto before = words_of(c, 0, 7 * 256);
      ASSERT_TRUE(before.ok()) << before.error().message;
      EXPECT_EQ(before->size(), 7u * 256);
    }
    if (injected) {
      // An injected failure of the read is reported.
      testing::write_file_bytes(file, data);
      DiskColumn c = column_on(io);
      faults->fail_nth(Op::Read, 0);
      auto words = words_of(c, 0, kRows);
      ASSERT_FALSE(words.ok());
      EXPECT_NE(words.error().message.find("injected"), std::string::npos) << words.error().message;
    }
  }
}

// A one-bit flip in the end offset of a value moves the end of its slot and
// the start of the next one. Each value must fill its slot exactly, so the
// value whose end moved no longer reads, and a read of the column in row
// order (as a table's load reads it) fails there: no value before it
// changes, and none after it is reached. (The next slot alone may now start
// at a byte that reads as a whole value, a zero byte as Null, so it is only
// in order that the damage is always seen.)
TEST_F(DiskColumnTest, EveryFlipOfAnEndOffsetFailsTheReadInRowOrder) {
  struct Case {
    const char* name;
    LogicalType type;
    CompressionType compression;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {"string",
       LogicalType::String,
       CompressionType::Uncompressed,
       {Value::make_string("ab"), Value::null(), Value::make_string("cde"), Value::null(),
        Value::null(), Value::make_string(""), Value::make_string("f")}},
      {"bitpacked int64",
       LogicalType::Int64,
       CompressionType::IntegerBitpacking,
       {Value::make_int64(0), Value::null(), Value::make_int64(300), Value::make_int64(-1),
        Value::null(), Value::make_int64(5)}},
      {"float-packed double",
       LogicalType::Double,
       CompressionType::Float,
       {Value::make_double(1.5), Value::null(), Value::null(), Value::make_double(-2)}},
      {"uncompressed int32",
       LogicalType::Int32,
       CompressionType::Uncompressed,
       {Value::make_int32(7), Value::null(), Value::make_int32(-7)}},
  };
  uint32_t column = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = dir_.file("col_1_" + std::to_string(column));
    {
      DiskColumn c = open(k.type, k.compression, column);
      for (const Value& v : k.values) ASSERT_TRUE(c.append_value(v).ok());
      ASSERT_TRUE(c.flush().ok());
      testing::write_file_bytes(file + ".meta", testing::unchecked_meta(c.meta_bytes()));
    }
    const Bytes data = testing::read_file_bytes(file);
    for (size_t bit = 0; bit < 32 * k.values.size(); ++bit) {
      SCOPED_TRACE("bit " + std::to_string(bit) + " of the end offsets");
      Bytes damaged = data;
      damaged[4 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      testing::write_file_bytes(file, damaged);
      DiskColumn c = reopen(k.type, k.compression, column);
      const size_t moved = bit / 32;
      for (size_t row = 0; row < moved; ++row) EXPECT_EQ(*c.read_value(row), k.values[row]);
      auto v = c.read_value(moved);
      EXPECT_FALSE(v.ok()) << *v;
      std::vector<Value> all;
      EXPECT_FALSE(c.read_values(0, k.values.size(), all).ok());
    }
    ++column;
  }
}

// A persist interrupted after its pages were flushed but before the metadata
// was written leaves pages beyond num_pages in the data file. A page the
// column allocates must start empty, on disk and in the buffer manager.
TEST_F(DiskColumnTest, PagesBeyondTheMetadataAreNeverReused) {
  auto old_value = [](int i) { return Value::make_string("old" + std::to_string(i)); };
  auto new_value = [](int i) { return Value::make_string("new" + std::to_string(i)); };
  {
    DiskColumn c = open(LogicalType::String);
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(c.append_value(old_value(i)).ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
    for (int i = 600; i < 1500; ++i) ASSERT_TRUE(c.append_value(old_value(i)).ok());
    ASSERT_GE(c.num_pages(), 6u);
    ASSERT_TRUE(c.flush().ok());  // the metadata still says 600 values in 3 pages
  }
  DiskColumn c = reopen(LogicalType::String);
  ASSERT_EQ(c.num_pages(), 3u);
  std::vector<Value> seen;
  ASSERT_TRUE(c.read_values(0, 600, seen).ok());  // reads the stale pages ahead
  for (int i = 600; i < 900; ++i) ASSERT_TRUE(c.append_value(new_value(i)).ok());
  ASSERT_EQ(c.num_pages(), 4u);
  EXPECT_EQ(page::count(*c.fetch_page(3)), 900u - c.page_row_offsets()[3]);
  for (int i = 0; i < 900; ++i) {
    ASSERT_EQ(*c.read_value(i), i < 600 ? old_value(i) : new_value(i)) << i;
  }
  ASSERT_TRUE(c.flush().ok());
  ASSERT_TRUE(c.write_meta().ok());
  DiskColumn back = reopen(LogicalType::String);
  EXPECT_EQ(*back.read_value(899), new_value(899));

  // A column started afresh over a data file that still holds pages (one
  // that could not be removed before its table was rewritten), with the old
  // frames still cached.
  DiskColumn fresh = open(LogicalType::String);
  ASSERT_TRUE(fresh.append_value(Value::make_string("first")).ok());
  EXPECT_EQ(page::count(*fresh.fetch_page(0)), 1u);
  EXPECT_EQ(*fresh.read_value(0), Value::make_string("first"));
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// The last page in use may hold more values than the metadata counts; the
// next value must become the row the metadata says, not follow the extras.
TEST_F(DiskColumnTest, ExtraValuesInTheLastPageAreCutOff) {
  {
    DiskColumn c = open(LogicalType::Int64);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.append_value(Value::make_int64(i)).ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
    for (int i = 10; i < 20; ++i) ASSERT_TRUE(c.append_value(Value::make_int64(-i)).ok());
    ASSERT_TRUE(c.flush().ok());
  }
  DiskColumn c = reopen(LogicalType::Int64);
  ASSERT_EQ(c.num_values(), 10u);
  ASSERT_TRUE(c.append_value(Value::make_int64(100)).ok());
  EXPECT_EQ(*c.read_value(10), Value::make_int64(100));
  EXPECT_EQ(page::count(*c.fetch_page(0)), 11u);
  ASSERT_TRUE(c.flush().ok());
  ASSERT_TRUE(c.write_meta().ok());
  EXPECT_EQ(*reopen(LogicalType::Int64).read_value(10), Value::make_int64(100));
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// What an appender leaves is what append_value leaves for the same values:
// the data file byte for byte, the pages, the counts and every error.
TEST_F(DiskColumnTest, AnAppenderWritesWhatAppendValueWrites) {
  std::vector<Value> many_ints;
  for (int i = 0; i < 1000; ++i) many_ints.push_back(Value::make_int64(i * 7919 - 3000));
  std::vector<Value> strings;  // pages fill by bytes, then by count
  for (int i = 0; i < 300; ++i)
    strings.push_back(text(40 + i % 90, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 600; ++i) strings.push_back(Value::make_string(std::to_string(i)));
  std::vector<Value> mixed = {Value::make_string("a"), text(9000), Value::null(),
                              Value::make_int64(4),    text(7000), text(7000),
                              Value::make_string("b")};
  struct Case {
    const char* name;
    LogicalType type;
    CompressionType compression;
    const std::vector<Value>* values;
    size_t head;  // values appended one by one, flushed, before the appender
  };
  const Case cases[] = {
      {"int64 over several runs of pages", LogicalType::Int64, CompressionType::Uncompressed,
       &many_ints, 0},
      {"bit-packed", LogicalType::Int64, CompressionType::IntegerBitpacking, &many_ints, 0},
      {"continuing a column's last page", LogicalType::Int64, CompressionType::Uncompressed,
       &many_ints, 300},
      {"strings", LogicalType::String, CompressionType::Uncompressed, &strings, 0},
      {"too large, wrong kind and near-full pages", LogicalType::String,
       CompressionType::Uncompressed, &mixed, 1},
  };
  uint32_t column = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DiskColumn one = open(k.type, k.compression, column++);
    DiskColumn bulk = open(k.type, k.compression, column++);
    for (size_t i = 0; i < k.head; ++i) {
      ASSERT_TRUE(one.append_value((*k.values)[i]).ok());
      ASSERT_TRUE(bulk.append_value((*k.values)[i]).ok());
    }
    ASSERT_TRUE(bulk.flush().ok());
    {
      DiskColumn::Appender appender(bulk);
      for (size_t i = k.head; i < k.values->size(); ++i) {
        const Value& v = (*k.values)[i];
        auto a = one.append_value(v);
        auto b = appender.append(v);
        ASSERT_EQ(a.ok(), b.ok()) << i;
        if (!a.ok()) {
          // The messages differ only in the column's name.
          std::string message = b.error().message;
          if (const size_t at = message.find(bulk.name()); at != std::string::npos) {
            message.replace(at, bulk.name().size(), one.name());
          }
          EXPECT_EQ(a.error().kind, b.error().kind);
          EXPECT_EQ(a.error().message, message);
        }
        ASSERT_EQ(one.num_values(), bulk.num_values()) << i;
      }
      ASSERT_TRUE(appender.finish().ok());
    }
    for (DiskColumn* c : {&one, &bulk}) {
      ASSERT_TRUE(c->flush().ok());
      ASSERT_TRUE(c->write_meta().ok());
    }
    EXPECT_EQ(one.page_row_offsets(), bulk.page_row_offsets());
    EXPECT_EQ(testing::read_file_bytes(one.path()), testing::read_file_bytes(bulk.path()));
    DiskColumn back = reopen(k.type, k.compression, bulk.column_index());
    std::vector<Value> a;
    std::vector<Value> b;
    ASSERT_TRUE(one.read_values(0, one.num_values(), a).ok());
    ASSERT_TRUE(back.read_values(0, back.num_values(), b).ok());
    EXPECT_EQ(a, b);
  }
}

// Pages an appender writes replace stale frames of the same pages (read
// ahead from beyond the metadata's last page).
TEST_F(DiskColumnTest, AnAppenderReplacesStaleFrames) {
  auto value = [](const char* prefix, int i) {
    return Value::make_string(prefix + std::to_string(i));
  };
  {
    DiskColumn c = open(LogicalType::String);
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(c.append_value(value("old", i)).ok());
    ASSERT_TRUE(c.flush().ok());
    ASSERT_TRUE(c.write_meta().ok());
  }
  {
    DiskColumn c = open(LogicalType::String);
    ASSERT_EQ(*c.read_meta(), MetaLoad::Loaded);
    std::vector<Value> seen;
    ASSERT_TRUE(c.read_values(0, 1500, seen).ok());  // every page cached
  }
  // A column started afresh over the file, the old frames still cached.
  DiskColumn fresh = open(LogicalType::String);
  DiskColumn::Appender appender(fresh);
  for (int i = 0; i < 700; ++i) ASSERT_TRUE(appender.append(value("new", i)).ok());
  ASSERT_TRUE(appender.finish().ok());
  for (int i = 0; i < 700; ++i) ASSERT_EQ(*fresh.read_value(i), value("new", i)) << i;
  ASSERT_TRUE(fresh.flush().ok());
  ASSERT_TRUE(fresh.write_meta().ok());
  EXPECT_EQ(*reopen(LogicalType::String).read_value(699), value("new", 699));
}

// The runs of pages go to the file while the next run is built: a write
// that fails there is the error of a later append or of finish, whichever
// run of the column it hits.
TEST_F(DiskColumnTest, AnAppenderReportsAFailedWrite) {
  using Fault = FaultInjectionFileIo::Fault;
  using Op = FaultInjectionFileIo::Op;
  for (const uint64_t failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    auto io = std::make_shared<FaultInjectionFileIo>();
    auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>(),
                                                    BufferManagerOptions{}, io);
    auto c = DiskColumn::open(LogicalType::Int64, 1, static_cast<uint32_t>(failing), dir_.path(),
                              bm, 8192, CompressionType::Uncompressed);
    ASSERT_TRUE(c.ok());
    c->set_dense_pages(false);
    const std::string path = c->path();
    io->set_rule([&](Op op, const std::string& at, uint64_t n) {
      return op == Op::Write && at == path && n == failing ? Fault::Fail : Fault::None;
    });
    // Three runs of 128 pages of 256 values and a part of a fourth.
    DiskColumn::Appender appender(*c);
    bool failed = false;
    for (int i = 0; i < 400 * 256 && !failed; ++i) {
      failed = !appender.append(Value::make_int64(i)).ok();
    }
    if (!failed) failed = !appender.finish().ok();
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace ruvo::storage
