/*
 * Pins down the ids, bytes and spellings of the catalog's type enums, so that a renumbered,
 * renamed or reordered entry fails here. Each enum is checked in both directions, from value to id
 * or name and back, and with inputs that must be refused. The last test covers the case functions
 * themselves, setting full Unicode mapping beside ASCII-only comparison. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalog/case_mapping.h"
#include "catalog/catalog.h"
#include "catalog/compression_type.h"

namespace ruvo {
namespace {

// Ids have gaps, so a kind's id and its position are separate facts: Bool has id 22 but sits at
// index 5. The table checks both, which means a new kind has to be added here at its place in id
// order.
TEST(LogicalTypeTest, IdsAndNamesAreFixed) {
  struct Case {
    LogicalType type;
    uint8_t id;
    const char* name;
  };
  // Every kind, in id order.
  const Case cases[] = {
      {LogicalType::Any, 0, "Any"},
      {LogicalType::Node, 10, "Node"},
      {LogicalType::Rel, 11, "Rel"},
      {LogicalType::RecursiveRel, 12, "RecursiveRel"},
      {LogicalType::Serial, 13, "Serial"},
      {LogicalType::Bool, 22, "Bool"},
      {LogicalType::Int64, 23, "Int64"},
      {LogicalType::Int32, 24, "Int32"},
      {LogicalType::Int16, 25, "Int16"},
      {LogicalType::Int8, 26, "Int8"},
      {LogicalType::UInt64, 27, "UInt64"},
      {LogicalType::UInt32, 28, "UInt32"},
      {LogicalType::UInt16, 29, "UInt16"},
      {LogicalType::UInt8, 30, "UInt8"},
      {LogicalType::Int128, 31, "Int128"},
      {LogicalType::Double, 32, "Double"},
      {LogicalType::Float, 33, "Float"},
      {LogicalType::Date, 34, "Date"},
      {LogicalType::Timestamp, 35, "Timestamp"},
      {LogicalType::TimestampSec, 36, "TimestampSec"},
      {LogicalType::TimestampMs, 37, "TimestampMs"},
      {LogicalType::TimestampNs, 38, "TimestampNs"},
      {LogicalType::TimestampTz, 39, "TimestampTz"},
      {LogicalType::Interval, 40, "Interval"},
      {LogicalType::Decimal, 41, "Decimal"},
      {LogicalType::InternalID, 42, "InternalID"},
      {LogicalType::UInt128, 43, "UInt128"},
      {LogicalType::Json, 44, "Json"},
      {LogicalType::Time, 45, "Time"},
      {LogicalType::String, 50, "String"},
      {LogicalType::Blob, 51, "Blob"},
      {LogicalType::List, 52, "List"},
      {LogicalType::Array, 53, "Array"},
      {LogicalType::Struct, 54, "Struct"},
      {LogicalType::Map, 55, "Map"},
      {LogicalType::Union, 56, "Union"},
      {LogicalType::Uuid, 59, "Uuid"},
  };
  // Stops the test on a size mismatch, because the loop uses the table index to read
  // kAllLogicalTypes and logical_type_names().
  ASSERT_EQ(std::size(cases), kNumLogicalTypes);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(logical_type_id(c.type), c.id) << c.name;
    EXPECT_EQ(logical_type_name(c.type), c.name);
    EXPECT_EQ(logical_type_from_name(c.name), c.type);
    EXPECT_EQ(logical_type_from_id(c.id), c.type);
    EXPECT_EQ(kAllLogicalTypes[i], c.type) << c.name;
    EXPECT_EQ(logical_type_names()[i], c.name);
  }
}

// Sweeps all 256 byte values instead of a known list, so an id that starts to resolve by accident
// changes the count.
TEST(LogicalTypeTest, ThirtySevenKindsInIdOrderWithUniqueNames) {
  std::set<std::string_view> names;
  int assigned = 0;
  for (int id = 0; id < 256; ++id) {
    auto t = logical_type_from_id(static_cast<uint8_t>(id));
    if (!t) continue;
    // The count so far doubles as the expected index: id 10 is the second to resolve, so it is
    // compared with entry 1.
    EXPECT_EQ(kAllLogicalTypes[static_cast<size_t>(assigned)], *t);
    ++assigned;
    names.insert(logical_type_name(*t));
    EXPECT_EQ(logical_type_from_name(logical_type_name(*t)), t);
  }
  EXPECT_EQ(assigned, 37);
  EXPECT_EQ(names.size(), 37u);
  // These ids lie in the gaps, mostly at their edges, and past the last kind.
  for (int id : {1, 9, 14, 21, 46, 49, 57, 58, 60, 255}) {
    EXPECT_FALSE(logical_type_from_id(static_cast<uint8_t>(id))) << id;
  }
}

// Lookup by name neither folds case nor trims, so a trailing space is enough to miss.
TEST(LogicalTypeTest, NamesMatchExactly) {
  for (const char* name : {"int64", "INT64", "DTime", "Int64 ", "", "STRING", "timestamp"}) {
    EXPECT_FALSE(logical_type_from_name(name)) << name;
  }
}

TEST(CompressionTypeTest, BytesFollowDeclarationOrder) {
  const char* names[] = {"Uncompressed",      "Constant",         "OneValue", "Boolean",
                         "IntegerBitpacking", "StringDictionary", "Float",    "ListDelta"};
  for (uint8_t b = 0; b < 8; ++b) {
    auto t = compression_type_from_byte(b);
    // Must hold before the lines below dereference the optional.
    ASSERT_TRUE(t);
    EXPECT_EQ(compression_type_byte(*t), b);
    EXPECT_EQ(compression_type_name(*t), names[b]);
    EXPECT_EQ(compression_type_from_name(names[b]), t);
  }
  // The eight types take bytes 0 to 7, so 8 is the first one refused.
  EXPECT_FALSE(compression_type_from_byte(8));
  EXPECT_FALSE(compression_type_from_name("uncompressed"));
}

TEST(IndexTypeTest, ParseUpperCasesWithFullUnicodeMapping) {
  struct Case {
    const char* text;
    std::optional<IndexType> expected;
  };
  const Case cases[] = {
      {"art", IndexType::Art},
      {"Art", IndexType::Art},
      {"ART", IndexType::Art},
      {"hash", IndexType::Hash},
      {"HaSh", IndexType::Hash},
      // U+017F LATIN SMALL LETTER LONG S upper-cases to S.
      {"ha\xC5\xBFh", IndexType::Hash},
      {"BTREE", std::nullopt},
      {"", std::nullopt},
      {" art", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_index_type(c.text), c.expected) << c.text;
  EXPECT_EQ(index_type_name(IndexType::Hash), "Hash");
  EXPECT_EQ(index_type_name(IndexType::Art), "Art");
  // Only parse_index_type accepts other cases; lookup by name wants the exact spelling "Art".
  EXPECT_FALSE(index_type_from_name("ART"));
}

TEST(CaseMappingTest, FullUnicodeAndAsciiOnlyForms) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the next
  // letter, e, is one. The "b" after \xFF below is split off for the same reason.
  EXPECT_EQ(unicode_to_upper("stra\xC3\x9F"
                             "e"),
            "STRASSE");  // ß -> SS
  EXPECT_EQ(unicode_to_upper("add2"), "ADD2");
  // Final sigma: ΟΔΟΣ -> οδος with a final ς.
  EXPECT_EQ(unicode_to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(unicode_to_lower("MyInt"), "myint");
  EXPECT_EQ(unicode_to_upper(""), "");
  // Ill-formed UTF-8 passes through unchanged.
  EXPECT_EQ(unicode_to_upper("a\xFF"
                             "b"),
            "A\xFF"
            "B");

  EXPECT_TRUE(ascii_iequals("Name", "nAME"));
  // A shared prefix is not enough; the lengths must match too.
  EXPECT_FALSE(ascii_iequals("name", "names"));
  // Only ASCII letters fold: É and é differ.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace ruvo
