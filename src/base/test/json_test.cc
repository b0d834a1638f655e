/*
 * Pins the JSON writer, the document tree and the pull reader to exact texts, error positions
 * included. The writer tests issue a sequence of begin, key, value and end calls and compare the
 * whole output. The document tests parse a text and print it again, which shows the key order and
 * number forms the tree keeps. The reader tests drive the calls by hand, as a record decoder
 * would: open a container, ask for each next key or element, read its value, and call finish to
 * refuse anything left over.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_doc.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace ruvo::json {
namespace {

// The caller gives only structure and values; commas, line breaks and two spaces per level come
// from the writer. An empty container closes on the same line, as the empty array and the empty
// name_to_id object show.
TEST(JsonWriter, IndentedLayout) {
  std::string out;
  Writer w(out, Writer::Layout::kIndented);
  w.begin_object();
  w.key("entries");
  w.begin_object();
  w.key("0");
  w.begin_object();
  w.key("name");
  w.string_value("a\"b");
  w.key("cols");
  w.begin_array();
  w.u64_value(1);
  w.i64_value(-2);
  w.bool_value(true);
  w.null_value();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_object();
  w.key("name_to_id");
  w.begin_object();
  w.end_object();
  w.key("next_id");
  w.u64_value(0);
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"entries\": {\n"
            "    \"0\": {\n"
            "      \"name\": \"a\\\"b\",\n"
            "      \"cols\": [\n"
            "        1,\n"
            "        -2,\n"
            "        true,\n"
            "        null\n"
            "      ],\n"
            "      \"empty\": []\n"
            "    }\n"
            "  },\n"
            "  \"name_to_id\": {},\n"
            "  \"next_id\": 0\n"
            "}");
}

TEST(JsonWriter, CompactLayoutAndTokens) {
  std::string out;
  Writer w(out);
  w.begin_array();
  // A whole float keeps its fraction, 1.0 and not 1, so that it reads back as a float rather than
  // an integer.
  w.f64_value(1.0);
  // The shortest digits are chosen for the float's own width; the same value widened to double
  // would need 0.10000000149011612.
  w.f32_value(0.1f);
  // JSON has no NaN, so null is written in its place.
  w.f64_value(std::numeric_limits<double>::quiet_NaN());
  w.begin_object();
  w.key("k");
  w.raw_value("[1]");
  w.key("s");
  // Only the control byte 0x1b is escaped here; 0x7f, the slash and the two UTF-8 bytes pass
  // through unchanged.
  w.string_value("\x7f/\xc3\xa9\x1b");
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(out, "[1.0,0.1,null,{\"k\":[1],\"s\":\"\x7f/\xc3\xa9\\u001b\"},{}]");
}

TEST(JsonDoc, ParseWriteAndDebug) {
  // The key "a" comes twice: the later value replaces the whole earlier object, and the keys print
  // in sorted order although "z" was read first.
  auto doc = parse_document(R"( {"z":[1,-1,1.5,1e300,"s"],"a":{"y":null,"x":false},"a":true} )");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->to_string(), R"({"a":true,"z":[1,-1,1.5,1e+300,"s"]})");
  EXPECT_EQ(
      doc->to_debug_string(),
      R"(Object {"a": Bool(true), "z": Array [Number(1), Number(-1), Number(1.5), Number(1e300), String("s")]})");
  ASSERT_NE(doc->find("z"), nullptr);
  EXPECT_EQ(doc->find("z")->as_array().size(), 5u);
  EXPECT_EQ(doc->find("missing"), nullptr);
  EXPECT_EQ(parse_document("[] x").error().to_string(), "trailing characters at line 1 column 4");
  EXPECT_EQ(parse_document("").error().to_string(), "EOF while parsing a value at line 1 column 0");
  // The column is that of the closing brace, the eighth byte, since only there is the comma known
  // to be trailing.
  EXPECT_EQ(parse_document("{\"a\":1,}").error().to_string(), "trailing comma at line 1 column 8");
  EXPECT_EQ(parse_document("{\"a\":1").error().to_string(),
            "EOF while parsing an object at line 1 column 6");
  // 127 open arrays are accepted and the 128th is refused at its own bracket, hence column 128
  // below.
  EXPECT_EQ(parse_document(std::string(127, '[') + std::string(127, ']'))->to_string(),
            std::string(127, '[') + std::string(127, ']'));
  EXPECT_EQ(parse_document(std::string(128, '[')).error().to_string(),
            "recursion limit exceeded at line 1 column 128");
  // Key order is by unsigned bytes.
  EXPECT_EQ(parse_document("{\"\xc3\xa9\":1,\"z\":2}")->to_string(), "{\"z\":2,\"\xc3\xa9\":1}");
}

// A record read the way the catalog reads its records: object form with
// members in any order (unknown ones skipped) or array form, enumerations
// as externally tagged unit variants.
struct Column {
  std::string name;
  bool pk = false;
  std::optional<std::string> index_type;
};

Result<Column, JsonError> read_column(Reader& r) {
  static constexpr std::array<std::string_view, 2> kIndexTypes = {"Hash", "Art"};
  static constexpr std::array<std::string_view, 3> kFields = {"name", "pk", "index_type"};
  Column c;
  std::array<bool, 3> seen{};
  // The index type comes as null, which leaves the optional empty, as a bare name such as "Art",
  // or as an object such as {"Hash":null}.
  auto read_index = [&]() -> Result<void, JsonError> {
    if (r.peek() == 'n') {
      RUVO_TRY(r.read_null("unit"));
      return {};
    }
    RUVO_ASSIGN_OR_RETURN(Reader::Variant v, r.begin_variant(kIndexTypes));
    // A bare name is complete once read; the object form still has its null payload and its end to
    // consume, or the next key would be looked for inside it.
    if (!v.unit) {
      RUVO_TRY(r.read_null("unit"));
      RUVO_TRY(r.end_variant());
    }
    c.index_type = std::string(kIndexTypes[v.index]);
    return {};
  };
  RUVO_TRY(r.begin_object("struct Column"));
  // The flag tells the reader whether a comma has to come before the next key; a continue below
  // still runs the step that clears it.
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, r.object_next_key(first));
    if (!key) break;
    size_t i = 0;
    while (i < kFields.size() && kFields[i] != *key) ++i;
    if (i == kFields.size()) {
      // The unknown member's value must be consumed whole before the next key can be read.
      RUVO_TRY(r.skip_value());
      continue;
    }
    // Tested before the value is read, so the error points at the repeated key: column 18 is the
    // closing quote of the second "name".
    if (seen[i]) return make_unexpected(r.duplicate_field(kFields[i]));
    seen[i] = true;
    if (i == 0) {
      RUVO_ASSIGN_OR_RETURN(c.name, r.read_string("a string"));
    } else if (i == 1) {
      RUVO_ASSIGN_OR_RETURN(c.pk, r.read_bool("a boolean"));
    } else {
      RUVO_TRY(read_index());
    }
  }
  // Only the first two fields are required; index_type may be absent, so the bound is 2 and not
  // the size of kFields.
  for (size_t i = 0; i < 2; ++i) {
    if (!seen[i]) return make_unexpected(r.missing_field(kFields[i]));
  }
  return c;
}

std::string column_error(std::string_view text) {
  Reader r(text);
  auto c = read_column(r);
  if (!c.ok()) return c.error().to_string();
  // The record can be complete while text remains, as with the stray comma at column 24 in the
  // cases below; finish turns that into an error.
  auto f = r.finish();
  if (!f.ok()) return f.error().to_string();
  return "ok " + c->name + (c->pk ? " pk " : " ") + c->index_type.value_or("-");
}

TEST(JsonReader, RecordReading) {
  struct Case {
    std::string text;
    std::string result;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","pk":true,"index_type":"Art"})", "ok a pk Art"},
      {R"({"pk":false,"note":{"x":[1,{"y":"}"}]},"name":"b","index_type":null})", "ok b -"},
      {R"({"name":"c","pk":false,"index_type":{"Hash":null}})", "ok c Hash"},
      {R"({"name":"c","pk":false,"index_type":"BTree"})",
       "unknown variant `BTree`, expected `Hash` or `Art` at line 1 column 43"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"pk":true})", "missing field `name` at line 1 column 11"},
      {"{\n  \"name\": \"a\",\n  \"pk\": 1\n}",
       "invalid type: integer `1`, expected a boolean at line 3 column 9"},
      {R"([])", "invalid type: sequence, expected struct Column at line 1 column 0"},
      {R"({"name":"a","pk":true,"x":[1,}})", "expected value at line 1 column 30"},
      {R"({"name":"a","pk":true,"x":[1,]})", "trailing comma at line 1 column 30"},
      {R"({"name":"a","pk":true,"x":tx})", "expected ident at line 1 column 28"},
      {R"({"name":"a","pk":true} ,)", "trailing characters at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(column_error(c.text), c.result) << c.text;
}

TEST(JsonReader, NumbersAndTokens) {
  Reader r(R"([0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,
              -9223372036854775809, 1.5E+2, 2e-2])");
  ASSERT_TRUE(r.begin_array("a sequence").ok());
  std::vector<JsonNumber> nums;
  for (bool first = true;; first = false) {
    auto more = r.array_next(first);
    ASSERT_TRUE(more.ok()) << more.error();
    if (!*more) break;
    auto n = r.read_number("a number");
    ASSERT_TRUE(n.ok()) << n.error();
    nums.push_back(*n);
  }
  ASSERT_TRUE(r.finish().ok());
  ASSERT_EQ(nums.size(), 8u);
  // Integers take the narrowest fitting type: 0 is UInt, 2^64 - 1 is still UInt and 2^64 becomes
  // Float; -2^63 is NegInt and one less becomes Float. The text -0 is a Float too, as an integer
  // could not keep its sign.
  EXPECT_EQ(nums[0].type, JsonNumber::Type::UInt);
  EXPECT_EQ(nums[1].type, JsonNumber::Type::Float);
  EXPECT_EQ(nums[2].u, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(nums[3].type, JsonNumber::Type::Float);
  EXPECT_EQ(nums[4].type, JsonNumber::Type::NegInt);
  EXPECT_EQ(nums[4].i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(nums[5].type, JsonNumber::Type::Float);
  EXPECT_EQ(nums[6].f, 150.0);
  EXPECT_EQ(nums[7].f, 0.02);

  Reader t("  {\"k\": [true]}");
  // Peeking skips the two leading spaces but leaves the brace unread, so the offset is 2.
  EXPECT_EQ(t.peek_value().value(), Token::Object);
  EXPECT_EQ(t.offset(), 2u);
  // A byte that starts no value is an ok result with its own token, not an error.
  EXPECT_EQ(Reader("@").peek_value().value(), Token::Invalid);
}

}  // namespace
}  // namespace ruvo::json
