/*
 * Pins the JSON form of the catalog in both directions: which texts the reader accepts, the exact
 * message and position of each refusal, and the exact text the writer produces. Small helpers wrap
 * one column or one entry in just enough context to be read, and tables of cases run through them.
 * The tests work on strings and on catalogs filled member by member, so no file is involved.
 * Reading here checks form only: ids and names that contradict each other are accepted.
 */
#include "catalog/catalog_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "catalog/case_mapping.h"
#include "catalog/catalog.h"
#include "catalog/compression_type.h"

namespace ruvo {
namespace {

// A document with one member of `entries` (under key `key`) and everything
// else empty.
std::string doc_with_entry(std::string_view entry, std::string_view key = "7") {
  // Uses only the members the reader insists on. The entry's name is missing from name_to_id,
  // which is fine here because Catalog::read_json does not compare the two. The entry comes first,
  // so an error in it is met before anything that follows.
  std::string d = "{\"entries\":{\"";
  d += key;
  d += "\":";
  d += entry;
  d += "},\"name_to_id\":{},\"next_id\":8,\"version\":0,\"projected_graphs\":{}}";
  return d;
}

// The reader's message (without position) for a document, or "" when it reads.
std::string read_message(std::string_view doc) {
  // The empty string stands for success, so a table of cases can mix accepted and refused texts.
  // Leaving the position out keeps the expected messages independent of the wrapping document.
  auto r = Catalog::read_json(doc);
  return r.ok() ? std::string() : r.error().message;
}

// On failure it records the error and returns a default entry, which lets the caller go on to its
// own comparison instead of reaching into a failed result or an empty map.
CatalogEntry read_single_entry(std::string_view entry) {
  auto r = Catalog::read_json(doc_with_entry(entry));
  // The streamed part is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  if (!r.ok() || r->entries.size() != 1) return CatalogEntry();
  return r->entries.begin()->second;
}

// read_column stops after one value, so finish() is needed to refuse text left over behind it. An
// error inside the column is returned first; the end of the text is checked only for a column that
// read well.
Result<CatalogColumn, json::JsonError> read_column_text(std::string_view text) {
  json::Reader r(text);
  auto c = catalog_json::read_column(r);
  if (!c.ok()) return c;
  auto end = r.finish();
  if (!end.ok()) return make_unexpected(std::move(end).error());
  return c;
}

std::string write_column_text(const CatalogColumn& column) {
  std::string out;
  json::Writer w(out);
  catalog_json::write_column(w, column);
  return out;
}

// The end of the message for an unknown logical type. The reader lists the names in a fixed order,
// and the comparison is exact, so a new type has to be added here at the same place as in the
// reader's list.
constexpr std::string_view kLogicalTypeList =
    "one of `Any`, `Node`, `Rel`, `RecursiveRel`, `Serial`, `Bool`, `Int64`, `Int32`, `Int16`, "
    "`Int8`, `UInt64`, `UInt32`, `UInt16`, `UInt8`, `Int128`, `Double`, `Float`, `Date`, "
    "`Timestamp`, `TimestampSec`, `TimestampMs`, `TimestampNs`, `TimestampTz`, `Interval`, "
    "`Decimal`, `InternalID`, `UInt128`, `Json`, `Time`, `String`, `Blob`, `List`, `Array`, "
    "`Struct`, `Map`, `Union`, `Uuid`";

// --- columns ------------------------------------------------------------------------

TEST(CatalogColumnJsonTest, AcceptedForms) {
  const CatalogColumn plain = make_catalog_column("a", LogicalType::Int64);
  struct Case {
    const char* text;
    CatalogColumn expected;
  };
  // An absent or null default and an empty list of bytes are different values: the first leaves
  // default_value unset, the second sets it to a vector of length 0. The cases below keep the two
  // apart.
  CatalogColumn with_bytes = plain;
  with_bytes.default_value = std::vector<uint8_t>{0, 7, 255};
  CatalogColumn with_empty = plain;
  with_empty.default_value = std::vector<uint8_t>{};
  CatalogColumn keyed = make_catalog_column("a", LogicalType::Int64, true);
  keyed.compression = CompressionType::IntegerBitpacking;
  // Only a column of a nested type carries these two members; here it is a list of Float with
  // length 3.
  CatalogColumn array = make_catalog_column("a", LogicalType::List);
  array.element_type = LogicalType::Float;
  array.array_length = 3;
  // Members may come in any order, and an enum value may be a plain string or an object with the
  // name as key and null as value. A column may also be an array, taken by position: name, type,
  // key flag, compression, default, element type, length. The array form must reach at least the
  // default, as null if there is none, while the element members after it may be left off.
  const Case cases[] = {
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed"})",
       plain},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":null})",
       plain},
      {R"({"default_value":null,"compression":"Uncompressed","is_primary_key":false,"logical_type":"Int64","name":"a"})",
       plain},
      {R"({"name":"a","logical_type":{"Int64":null},"is_primary_key":false,"compression":{"Uncompressed":null}})",
       plain},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":[0,7,255]})",
       with_bytes},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":[]})",
       with_empty},
      {R"(["a","Int64",true,"IntegerBitpacking",null])", keyed},
      {R"({"name":"a","logical_type":"List","is_primary_key":false,"compression":"Uncompressed","element_type":"Float","array_length":3})",
       array},
      {R"(["a","List",false,"Uncompressed",null,"Float",3])", array},
  };
  for (const auto& c : cases) {
    auto col = read_column_text(c.text);
    ASSERT_TRUE(col.ok()) << c.text << ": " << col.error().to_string();
    EXPECT_EQ(*col, c.expected) << c.text;
  }
  // The element members are written only when a column has them.
  EXPECT_EQ(write_column_text(plain).find("element_type"), std::string::npos);
  // Goes through the writer and back, so the element members are shown to survive in the form the
  // writer itself chooses.
  EXPECT_EQ(read_column_text(write_column_text(array)).value(), array);
}

TEST(CatalogColumnJsonTest, Refusals) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Enum names are matched with their case, so "int64" and "INT64" are both unknown although the
  // type is Int64. In the array form the position decides what is expected: the sixth value is the
  // element type, the seventh the length, and the eighth a string. The raw string with the
  // delimiter j is needed because its text contains a closing parenthesis followed by a quote,
  // which would end an ordinary raw string.
  const Case cases[] = {
      {R"({"name":"a","comment":{"x":[1,{"y":null}]},"logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed"})",
       "unknown field `comment`"},
      {R"({"name":"a","logical_type":"int64","is_primary_key":false,"compression":"Uncompressed"})",
       "unknown variant `int64`, expected " + std::string(kLogicalTypeList)},
      {R"({"name":"a","logical_type":"INT64","is_primary_key":false,"compression":"Uncompressed"})",
       "unknown variant `INT64`, expected " + std::string(kLogicalTypeList)},
      {R"({"name":"a","logical_type":"DTime","is_primary_key":false,"compression":"Uncompressed"})",
       "unknown variant `DTime`, expected " + std::string(kLogicalTypeList)},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"none"})",
       "unknown variant `none`, expected one of `Uncompressed`, `Constant`, `OneValue`, "
       "`Boolean`, `IntegerBitpacking`, `StringDictionary`, `Float`, `ListDelta`"},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":null})",
       "expected value"},
      {R"({"name":"a","logical_type":{"Int64":1},"is_primary_key":false,"compression":"Uncompressed"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"name":"a","name":"b","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed"})",
       "duplicate field `name`"},
      {R"({"name":"a","is_primary_key":false})", "missing field `logical_type`"},
      {R"({"logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed"})",
       "missing field `name`"},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":0,"compression":"Uncompressed"})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":[256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"name":"a","logical_type":"Int64","is_primary_key":false,"compression":"Uncompressed","default_value":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"(["a","Int64",true,"Uncompressed"])",
       "invalid length 4, expected struct CatalogColumn with 8 elements"},
      {R"(["a","Int64",true,"Uncompressed",null,1])", "expected value"},
      {R"(["a","Int64",true,"Uncompressed",null,"Float",3,1])",
       "invalid type: integer `1`, expected a string"},
      {R"j(["a","Struct",true,"Uncompressed",null,"Any",0,"STRUCT(x INT64)",1])j",
       "trailing characters"},
      {R"("a")", "invalid type: string \"a\", expected struct CatalogColumn"},
      {R"(5)", "invalid type: integer `5`, expected struct CatalogColumn"},
  };
  for (const auto& c : cases) {
    auto col = read_column_text(c.text);
    ASSERT_FALSE(col.ok()) << c.text;
    // Only the message is compared; positions have their own test below.
    EXPECT_EQ(col.error().message, c.message) << c.text;
  }
}

TEST(CatalogColumnJsonTest, RefusalPositions) {
  // A repeated member is refused as soon as its name has been read, before its value. The second
  // "name" fills columns 13 to 18, so the error stands at 18, its closing quote.
  auto col = read_column_text(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(col.ok());
  EXPECT_EQ(col.error().to_string(), "duplicate field `name` at line 1 column 18");
  col = read_column_text("[\"a\",\n\"Int64\",\n true,\n\"Uncompressed\"]");
  ASSERT_FALSE(col.ok());
  EXPECT_EQ(col.error().to_string(),
            "invalid length 4, expected struct CatalogColumn with 8 elements at line 4 column 15");
}

TEST(CatalogColumnJsonTest, ColumnListMustBeAnArray) {
  // An object is refused for the list itself. In the second text the list is accepted and its
  // first item is refused, so the message names the column instead of the sequence.
  EXPECT_EQ(read_message(doc_with_entry(
                R"({"NodeTable":{"table_id":7,"name":"T","columns":{},"primary_key_column":0}})")),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(read_message(doc_with_entry(
                R"({"NodeTable":{"table_id":7,"name":"T","columns":[1],"primary_key_column":0}})")),
            "invalid type: integer `1`, expected struct CatalogColumn");
}

// --- entries -------------------------------------------------------------------------

TEST(CatalogEntryJsonTest, NodeTableForms) {
  // The one value that every text in the table below must read as, whichever form it is written
  // in.
  NodeTableEntry expected;
  expected.table_id = 7;
  expected.name = "T";
  expected.columns = {make_catalog_column("id", LogicalType::Int64, true)};
  expected.primary_key_column = 0;
  // Shared by all the forms, so that they differ only in how the table around the column is
  // written.
  const char* col =
      R"({"name":"id","logical_type":"Int64","is_primary_key":true,"compression":"Uncompressed"})";
  const std::string forms[] = {
      // Without the optional members.
      std::string(R"({"NodeTable":{"table_id":7,"name":"T","columns":[)") + col +
          R"(],"primary_key_column":0}})",
      // Reverse order, optional members null.
      std::string(
          R"({"NodeTable":{"index_name":null,"index_type":null,"primary_key_column":0,"columns":[)") +
          col + R"(],"name":"T","table_id":7}})",
      // Array form.
      std::string(R"({"NodeTable":[7,"T",[)") + col + R"(],0,null,null]})",
  };
  for (const auto& f : forms) {
    EXPECT_EQ(read_single_entry(f), CatalogEntry(expected)) << f;
  }
  // The same array form with the two optional places filled. The index type is given as an object
  // with a null value, which shows that this way of writing an enum also works inside an entry.
  expected.index_type = IndexType::Art;
  expected.index_name = "pk";
  EXPECT_EQ(read_single_entry(std::string(R"({"NodeTable":[7,"T",[)") + col +
                              R"(],0,{"Art":null},"pk"]})"),
            CatalogEntry(expected));
}

TEST(CatalogEntryJsonTest, Refusals) {
  struct Case {
    std::string entry;
    std::string message;
  };
  // In the array form of an entry every place is required, even one whose value may be null: a
  // node table needs six, so five are refused with the number found. Too many values give
  // "trailing characters" instead. A macro's default arguments are pairs and follow the same rule,
  // one string being too few and three too many. An entry is an object with exactly one member,
  // whose name selects the kind, so both {} and an object with two kinds are refused.
  const Case cases[] = {
      {R"({"NodeTable":{"table_id":7,"name":"T","name":"U","columns":[],"primary_key_column":0}})",
       "duplicate field `name`"},
      {R"({"RelTable":{"table_id":7,"name":"R","dst_table_id":1}})",
       "missing field `src_table_id`"},
      // A member the writer never writes is damage (a changed member name),
      // not something to pass over.
      {R"({"NodeTable":{"table_id":7,"name":"T","extra":[1,2,{"a":[]}],"columns":[],"primary_key_column":0}})",
       "unknown field `extra`"},
      {R"({"NodeTable":{"table_id":7,"name":"T","columns":[],"primary_key_column":0,"index_namf":null}})",
       "unknown field `index_namf`"},
      {R"({"NodeTable":[7,"T",[],0,null]})",
       "invalid length 5, expected struct NodeTableEntry with 6 elements"},
      {R"({"RelTable":[7,"R",0,1]})",
       "invalid length 4, expected struct RelTableEntry with 5 elements"},
      {R"({"VectorIndex":[]})",
       "invalid length 0, expected struct VectorIndexEntry with 6 elements"},
      {R"({"Sequence":[7,"s",0,1,1,1,0,9]})",
       "invalid length 8, expected struct SequenceEntry with 9 elements"},
      {R"({"Foreign":[7,"f",[]]})",
       "invalid length 3, expected struct ForeignTableEntry with 4 elements"},
      {R"({"Macro":[7,"m",[],[]]})",
       "invalid length 4, expected struct ScalarMacroEntry with 5 elements"},
      {R"({"NodeTable":[7,"T",[],0,null,null,1]})", "trailing characters"},
      {R"({"nodeTable":{}})",
       "unknown variant `nodeTable`, expected one of `NodeTable`, `RelTable`, `VectorIndex`, "
       "`Sequence`, `Foreign`, `Macro`"},
      {R"({"Sequence":"x"})", "invalid type: string \"x\", expected struct SequenceEntry"},
      {R"({"NodeTable":{"table_id":-1,"name":"T","columns":[],"primary_key_column":0}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"NodeTable":{"table_id":1.5,"name":"T","columns":[],"primary_key_column":0}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"Sequence":[7,"s",0,1,1,1,0,9,1]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"Macro":[7,"m",["x"],[["y"]],"x+y"]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"Macro":[7,"m",["x"],[["y","1","2"]],"x+y"]})", "trailing characters"},
      {R"({"Macro":[7,"m",[1],[],"x"]})", "invalid type: integer `1`, expected a string"},
      {R"({"Foreign":[7,"f",[],"x"],"Macro":[8,"m",[],[],"x"]})", "expected value"},
      {R"("NodeTable")", "invalid type: unit variant, expected newtype variant"},
      {R"({})", "expected value"},
      {R"(3)", "expected value"},
  };
  // The text is placed under key 7 of an otherwise valid document, so the message can only come
  // from the entry.
  for (const auto& c : cases) {
    EXPECT_EQ(read_message(doc_with_entry(c.entry)), c.message) << c.entry;
  }
}

// The records are put straight into the maps, which allows values that creating them through the
// catalog's own operations would not readily give, such as the odd column name and the extreme
// sequence limits.
TEST(CatalogEntryJsonTest, RecordsRoundTripThroughTheDocument) {
  Catalog c;
  // A negative increment and current value, with limits at both ends of int64. They would lose
  // digits if the numbers passed through a double on the way, and the comparison at the end would
  // show it.
  SequenceEntry seq{3,
                    "s",
                    5,
                    -10,
                    -3,
                    2,
                    std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(),
                    true};
  c.entries[3] = seq;
  // A table without a primary key. The missing column is kept as kNoPrimaryKeyColumn and not as
  // null, so the file contains a very large number, checked below.
  NodeTableEntry keyless{4,
                         "K",
                         {make_catalog_column("a", LogicalType::String)},
                         kNoPrimaryKeyColumn,
                         std::nullopt,
                         std::nullopt};
  c.entries[4] = keyless;
  c.entries[5] = ForeignTableEntry{5, "ext", {}, "unknown"};
  c.entries[6] = ScalarMacroEntry{6, "add2", {"x"}, {{"y", "2"}, {"z", "'q\"\\'"}}, "x + y"};
  c.entries[7] = VectorIndexEntry{7, "vi", "K", "a", "Cosine", 128};
  c.entries[8] = RelTableEntry{8, "R", 4, 4, {make_catalog_column("w", LogicalType::Double)}};
  // Characters that need different treatment in a JSON string: a tab, quotes, a two-byte UTF-8
  // letter and a control character.
  CatalogColumn odd = make_catalog_column("tab\there \"q\" \xC3\xA9\x01", LogicalType::Uuid);
  odd.default_value = std::vector<uint8_t>{1, 2, 3};
  odd.compression = CompressionType::ListDelta;
  c.entries[9] = NodeTableEntry{9, "N", {odd}, 0, IndexType::Hash, "idx"};
  // Macros are entered under their upper-case name, here ADD2, and the other kinds under the name
  // as written.
  for (auto& [id, e] : c.entries) {
    c.name_to_id.insert(e.kind() == CatalogEntryKind::Macro ? unicode_to_upper(e.name()) : e.name(),
                        id);
  }
  // One above the highest entry id, 9. The type alias below takes id 2, which no entry uses, so
  // the ids in this catalog do not collide.
  c.next_id = 10;
  c.version = 42;
  // The map key and the name inside the record differ in case on purpose: both are stored and have
  // to come back separately.
  c.projected_graphs["g"] = ProjectedGraphInfo{"G", "NATIVE", std::nullopt};
  c.projected_graphs["h"] = ProjectedGraphInfo{"h", "CYPHER", "MATCH (n) RETURN n"};
  c.fts_indexes["F"] = FtsIndexEntry{"F", "K", "a"};
  c.type_aliases["myint"] = TypeAliasEntry{2, "MyInt", "INT64"};
  c.table_comments["k"] = "a comment\nwith a line";

  const std::string text = c.write_json();
  auto back = Catalog::read_json(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_NE(text.find("\"primary_key_column\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"min_value\": -9223372036854775808"), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"tab\\there \\\"q\\\" \xC3\xA9\\u0001\""), std::string::npos);
  // Two writes of one catalog are identical.
  EXPECT_EQ(back->write_json(), text);
}

// The indented form of one entry, written on its own at the outermost level.
std::string entry_text(const CatalogEntry& e) {
  std::string out;
  json::Writer w(out, json::Writer::Layout::kIndented);
  e.write_json(w);
  return out;
}

TEST(CatalogEntryJsonTest, ExactFormOfEveryKind) {
  // A column with a default value, to show that its bytes are written as a list of plain numbers,
  // one to a line, and that the element members are left out when the column has none.
  CatalogColumn weight = make_catalog_column("w", LogicalType::Double);
  weight.compression = CompressionType::ListDelta;
  weight.default_value = std::vector<uint8_t>{1, 255};
  struct Case {
    CatalogEntry entry;
    std::string text;
  };
  const Case cases[] = {
      {NodeTableEntry{9,
                      "q\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9",
                      {},
                      kNoPrimaryKeyColumn,
                      IndexType::Hash,
                      "idx"},
       "{\n"
       "  \"NodeTable\": {\n"
       "    \"table_id\": 9,\n"
       "    \"name\": \"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\n"
       "    \"columns\": [],\n"
       "    \"primary_key_column\": 18446744073709551615,\n"
       "    \"index_type\": \"Hash\",\n"
       "    \"index_name\": \"idx\"\n"
       "  }\n"
       "}"},
      {RelTableEntry{8, "R", 4, 2, {weight}},
       "{\n"
       "  \"RelTable\": {\n"
       "    \"table_id\": 8,\n"
       "    \"name\": \"R\",\n"
       "    \"src_table_id\": 4,\n"
       "    \"dst_table_id\": 2,\n"
       "    \"columns\": [\n"
       "      {\n"
       "        \"name\": \"w\",\n"
       "        \"logical_type\": \"Double\",\n"
       "        \"is_primary_key\": false,\n"
       "        \"compression\": \"ListDelta\",\n"
       "        \"default_value\": [\n"
       "          1,\n"
       "          255\n"
       "        ]\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "}"},
      {VectorIndexEntry{7, "vi", "K", "a", "Cosine", 128},
       "{\n"
       "  \"VectorIndex\": {\n"
       "    \"index_id\": 7,\n"
       "    \"name\": \"vi\",\n"
       "    \"table_name\": \"K\",\n"
       "    \"column_name\": \"a\",\n"
       "    \"metric\": \"Cosine\",\n"
       "    \"dimensions\": 128\n"
       "  }\n"
       "}"},
      {SequenceEntry{3, "s", 5, -10, -3, 2, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max(), true},
       "{\n"
       "  \"Sequence\": {\n"
       "    \"sequence_id\": 3,\n"
       "    \"name\": \"s\",\n"
       "    \"usage_count\": 5,\n"
       "    \"curr_val\": -10,\n"
       "    \"increment\": -3,\n"
       "    \"start_value\": 2,\n"
       "    \"min_value\": -9223372036854775808,\n"
       "    \"max_value\": 9223372036854775807,\n"
       "    \"cycle\": true\n"
       "  }\n"
       "}"},
      {ForeignTableEntry{5, "ext", {}, "unknown"},
       "{\n"
       "  \"Foreign\": {\n"
       "    \"table_id\": 5,\n"
       "    \"name\": \"ext\",\n"
       "    \"columns\": [],\n"
       "    \"source_type\": \"unknown\"\n"
       "  }\n"
       "}"},
      {ScalarMacroEntry{6, "add2", {"x"}, {{"y", "2"}}, "x + y"},
       "{\n"
       "  \"Macro\": {\n"
       "    \"macro_id\": 6,\n"
       "    \"name\": \"add2\",\n"
       "    \"positional_args\": [\n"
       "      \"x\"\n"
       "    ],\n"
       "    \"default_args\": [\n"
       "      [\n"
       "        \"y\",\n"
       "        \"2\"\n"
       "      ]\n"
       "    ],\n"
       "    \"expression\": \"x + y\"\n"
       "  }\n"
       "}"},
      {ScalarMacroEntry{0, "one", {}, {}, "1"},
       "{\n"
       "  \"Macro\": {\n"
       "    \"macro_id\": 0,\n"
       "    \"name\": \"one\",\n"
       "    \"positional_args\": [],\n"
       "    \"default_args\": [],\n"
       "    \"expression\": \"1\"\n"
       "  }\n"
       "}"},
  };
  for (const auto& c : cases) {
    // The exact text guards existing files: a change of member name, order or spacing fails here
    // even if the reader was changed along with the writer.
    EXPECT_EQ(entry_text(c.entry), c.text);
    json::Reader r(c.text);
    auto back = CatalogEntry::read_json(r);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().to_string();
    // The entry is read directly from a reader, not through a document, so the test itself has to
    // check that nothing is left behind it.
    EXPECT_TRUE(r.finish().ok());
    EXPECT_EQ(*back, c.entry) << c.text;
  }
}

TEST(CatalogEntryJsonTest, ExactFormOfTheSideMaps) {
  // Fills the maps beside the entries with one record each and leaves the entries empty, so the
  // expected text shows only the side maps and the counters.
  Catalog c;
  c.next_id = 3;
  c.version = 4;
  c.projected_graphs["g"] = ProjectedGraphInfo{"G", "NATIVE", std::nullopt};
  c.fts_indexes["F"] = FtsIndexEntry{"F", "K", "a"};
  c.type_aliases["myint"] = TypeAliasEntry{2, "MyInt", "INT64"};
  c.table_comments["k"] = "a\tb";
  // An absent cypher_query is written as null, unlike a column's element members, which are left
  // out. The key and the name inside a record are written independently, "myint" beside "MyInt".
  EXPECT_EQ(c.write_json(),
            "{\n"
            "  \"entries\": {},\n"
            "  \"name_to_id\": {},\n"
            "  \"next_id\": 3,\n"
            "  \"version\": 4,\n"
            "  \"projected_graphs\": {\n"
            "    \"g\": {\n"
            "      \"name\": \"G\",\n"
            "      \"entry_type\": \"NATIVE\",\n"
            "      \"cypher_query\": null\n"
            "    }\n"
            "  },\n"
            "  \"fts_indexes\": {\n"
            "    \"F\": {\n"
            "      \"name\": \"F\",\n"
            "      \"table_name\": \"K\",\n"
            "      \"column_name\": \"a\"\n"
            "    }\n"
            "  },\n"
            "  \"type_aliases\": {\n"
            "    \"myint\": {\n"
            "      \"type_alias_id\": 2,\n"
            "      \"name\": \"MyInt\",\n"
            "      \"type_name\": \"INT64\"\n"
            "    }\n"
            "  },\n"
            "  \"table_comments\": {\n"
            "    \"k\": \"a\\tb\"\n"
            "  }\n"
            "}");
}

// --- the document ------------------------------------------------------------------------

constexpr std::string_view kMinimal =
    R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{}})";

TEST(CatalogDocumentTest, OptionalMapsDefaultToEmpty) {
  // The text has the five required members. The full-text indexes, type aliases and table comments
  // are absent, and the result has to equal a new catalog.
  auto c = Catalog::read_json(kMinimal);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, Catalog{});
  // The next write has all eight members.
  EXPECT_NE(c->write_json().find("\"table_comments\": {}"), std::string::npos);
}

TEST(CatalogDocumentTest, Refusals) {
  struct Case {
    std::string doc;
    std::string error;  // with position
  };
  // The minimal document without its closing brace, 75 characters long, so that a case can append
  // a member and close the object itself. The added ,"type_aliases":null is 20 characters, which
  // is why its error stands at column 95.
  const std::string base(kMinimal.substr(0, kMinimal.size() - 1));
  // Errors are placed at the last character read: a missing member is noticed at the closing
  // brace, column 54, and a wrong value at its own end. Whitespace after the document is allowed,
  // while the x after 76 characters and a space is refused at column 78. An integer beyond u64,
  // such as 2^64 = 18446744073709551616, is treated as a floating point number, so the message
  // speaks of a wrong type and not of a value out of range.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"[]", "invalid length 0, expected struct Catalog with 8 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct Catalog at line 1 column 4"},
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0})",
       "missing field `projected_graphs` at line 1 column 54"},
      {R"({"next_id":0,"next_id":1})", "duplicate field `next_id` at line 1 column 22"},
      {base + R"(,"type_aliases":null})", "invalid type: null, expected a map at line 1 column 95"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 78"},
      {std::string(kMinimal) + " \r\n\t", ""},
      // Member names are compared after their escapes are decoded.
      {R"({"entries":{},"name_to_id":{},"next\u005fid":0,"version":0,"projected_graphs":{}})", ""},
      {R"({"entries":{},"name_to_id":{},"next_id":-1,"version":0,"projected_graphs":{}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"entries":{},"name_to_id":{},"next_id":1e3,"version":0,"projected_graphs":{}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 43"},
      {R"({"entries":{},"name_to_id":{},"next_id":18446744073709551616,"version":0,"projected_graphs":{}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 60"},
      {R"({"entries":{},"name_to_id":{"a":"1"},"next_id":0,"version":0,"projected_graphs":{}})",
       "invalid type: string \"1\", expected u64 at line 1 column 35"},
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{"g":{"name":"g"}}})",
       "missing field `entry_type` at line 1 column 90"},
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{},"type_aliases":{"a":{"type_alias_id":1,"name":"a","name":"b","type_name":"x"}}})",
       "duplicate field `name` at line 1 column 132"},
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{},"fts_indexes":{"f":{"name":"f","table_name":1,"column_name":"c"}}})",
       "invalid type: integer `1`, expected a string at line 1 column 121"},
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{},"table_comments":{"t":null}})",
       "invalid type: null, expected a string at line 1 column 102"},
  };
  for (const auto& c : cases) {
    auto r = Catalog::read_json(c.doc);
    // An empty error marks a document that has to be accepted.
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.doc << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().to_string(), c.error) << c.doc;
    }
  }
}

TEST(CatalogDocumentTest, EntryKeysMustBeNumbersInQuotes) {
  // The entry carries id 1 under every key tried. Reading does not compare the two, so a key such
  // as 18446744073709551615 is accepted here; the check that they agree belongs to loading the
  // file.
  const std::string entry = R"({"Foreign":[1,"f",[],"unknown"]})";
  const std::string not_a_number = "invalid value: expected key to be a number in quotes";
  struct Case {
    const char* key;
    std::string message;
  };
  // A key is the text of a JSON number with nothing around it. A leading plus, a space or a letter
  // means it is no number at all, "01" is malformed because of its leading zero, and "-1" and
  // "1.0" are numbers of the wrong sort. The largest accepted key is 2^64 - 1.
  const Case cases[] = {
      {"1", ""},
      {"18446744073709551615", ""},
      {"+1", not_a_number},
      {" 1", not_a_number},
      {"1 ", not_a_number},
      {"1a", not_a_number},
      {"a", not_a_number},
      {"", not_a_number},
      {"01", "invalid number"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_message(doc_with_entry(entry, c.key)), c.message) << c.key;
  }
}

TEST(CatalogDocumentTest, SideRecordsReadInEitherForm) {
  const std::string head(kMinimal.substr(0, kMinimal.size() - 1));
  // The records of the side maps take the array form too, with their members by position: name,
  // type and query for a graph, id, name and type for an alias. The keys and names differ in case
  // to show that neither is derived from the other.
  auto c = Catalog::read_json(
      R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,)"
      R"("projected_graphs":{"g":["G","CYPHER","MATCH (n) RETURN n"],"h":["H","NATIVE",null]},)"
      R"("fts_indexes":{"f":["f","T","c"]},"type_aliases":{"x":[2,"X","INT64"]}})");
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(c->projected_graphs.at("g"), (ProjectedGraphInfo{"G", "CYPHER", "MATCH (n) RETURN n"}));
  EXPECT_EQ(c->projected_graphs.at("h"), (ProjectedGraphInfo{"H", "NATIVE", std::nullopt}));
  EXPECT_EQ(c->fts_indexes.at("f"), (FtsIndexEntry{"f", "T", "c"}));
  EXPECT_EQ(c->type_aliases.at("x"), (TypeAliasEntry{2, "X", "INT64"}));

  struct Case {
    std::string doc;
    std::string message;
  };
  // The object form may leave cypher_query out, as the test of repeated keys below shows, but an
  // array of two is refused for its length. A required member that is missing is named in the
  // message, and an id written as a string is not converted.
  const Case cases[] = {
      // In the array form an optional member must be given (as null).
      {R"({"entries":{},"name_to_id":{},"next_id":0,"version":0,"projected_graphs":{"g":["G","NATIVE"]}})",
       "invalid length 2, expected struct ProjectedGraphInfo with 3 elements"},
      {head + R"(,"fts_indexes":{"f":{"name":"f","column_name":"c"}}})",
       "missing field `table_name`"},
      {head + R"(,"type_aliases":{"x":{"name":"X","type_name":"INT64"}}})",
       "missing field `type_alias_id`"},
      {head + R"(,"type_aliases":{"x":["2","X","INT64"]}})",
       "invalid type: string \"2\", expected u64"},
  };
  for (const auto& tc : cases) EXPECT_EQ(read_message(tc.doc), tc.message) << tc.doc;
}

// Every member the writer writes has a name the reader knows: another name
// is a damaged one, refused rather than dropped with its value.
TEST(CatalogDocumentTest, UnknownMembersAreRefused) {
  // Follows the member under test and closes the document. It has no projected_graphs, which the
  // first two documents then lack altogether. They are still refused for the unknown name, because
  // that is reported where it is met, before missing members are looked for.
  const std::string tail = R"("entries":{},"name_to_id":{},"next_id":3,"version":1})";
  struct Case {
    std::string doc;
    std::string message;
  } cases[] = {
      {R"({"comment":{"a":[1,2,{"b":null}]},)" + tail, "unknown field `comment`"},
      {R"({"type_aliases":{"x":{"name":"X","note":"n","type_name":"INT64","type_alias_id":2}},)" +
           tail,
       "unknown field `note`"},
      {R"({"projected_graphs":{"g":{"name":"G","entry_typf":"NATIVE"}},)" + tail,
       "unknown field `entry_typf`"},
  };
  // In the last document the misspelt entry_typf also leaves entry_type missing. The message names
  // the unknown member, which points at the damaged spot itself.
  for (const Case& c : cases) EXPECT_EQ(read_message(c.doc), c.message) << c.doc;
}

TEST(CatalogDocumentTest, RepeatedMapKeysKeepTheLast) {
  // Keys of a map are data and may repeat, the later value replacing the earlier one, whereas a
  // repeated member of a record or of the document is refused as a duplicate. The text also leaves
  // cypher_query out of one graph and sets it to null in the other, and gives the alias's members
  // in an unusual order.
  auto c = Catalog::read_json(
      R"({"entries":{},"name_to_id":{"a":1,"a":2},)"
      R"("next_id":3,"version":1,"projected_graphs":{"g":{"name":"G","entry_type":"NATIVE"},)"
      R"("h":{"name":"H","entry_type":"CYPHER","cypher_query":null}},)"
      R"("type_aliases":{"x":{"name":"X","type_name":"INT64","type_alias_id":2}},)"
      R"("table_comments":{"t":"one","t":"two"}})");
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  // "a" was given as 1 and then as 2.
  EXPECT_EQ(c->name_to_id.get("a"), 2u);
  EXPECT_EQ(c->table_comments.at("t"), "two");
  // Left out or given as null, the query reads as unset either way, so the two graphs cannot be
  // told apart by it afterwards.
  EXPECT_EQ(c->projected_graphs.at("g").cypher_query, std::nullopt);
  EXPECT_EQ(c->projected_graphs.at("h").cypher_query, std::nullopt);
  EXPECT_EQ(c->type_aliases.at("x"), (TypeAliasEntry{2, "X", "INT64"}));
  const std::string text = c->write_json();
  EXPECT_NE(text.find(R"("cypher_query": null)"), std::string::npos);
  // The alias was read with its id last and is written with it first: the writer uses its own
  // fixed order and keeps nothing of the order in the text it came from.
  EXPECT_NE(
      text.find("\"type_alias_id\": 2,\n      \"name\": \"X\",\n      \"type_name\": \"INT64\""),
      std::string::npos);
}

}  // namespace
}  // namespace ruvo
