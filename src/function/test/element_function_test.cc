// Keyed values (map, struct, union), graph elements and paths, numeric
// vectors, blobs, digests, the value hash and random UUIDs.

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Fields keep their order, and a name may occur twice. Rows rely on both, since lookups and union
// tags depend on position.
Value St(std::vector<StructField> fields) { return Value::make_struct(std::move(fields)); }
// The table number comes first, then the row's offset in it: Id(3, 7) has OFFSET 7 and LABEL
// Table(3).
Value Id(uint64_t table, uint64_t offset) { return Value::make_internal_id({table, offset}); }
Value Bl(std::vector<uint8_t> bytes) { return Value::make_blob(std::move(bytes)); }
// A union's tag must be of this 16-bit unsigned kind; the row with I(0) as its tag is refused for
// its type.
Value Tag(uint16_t i) { return Value::make_uint16(i); }

// A map made by map_creation is a struct with the keys as field names, so keys must be strings.
// The map functions read such structs as well as real MAP values, whereas struct_extract refuses a
// MAP.
TEST(KeyedTest, MapStructAndUnion) {
  // Creation does not merge equal keys. Both entries stay, keys and values list both, and
  // map_extract returns the first, 1.
  const Value twice_a = St({{"a", I(1)}, {"a", I(2)}});
  // The key is checked before the container, so map_extract(5, 6) complains about the key. A null
  // key is looked up as the text NULL, yet null is refused as a field name on creation.
  // map_from_entries skips entries that lack a key or a value or whose key is not a string, so
  // only x and y of the six remain. union_value stores its first argument and ignores the second.
  // Tag i names the field i places after the tag: with a and b, tag 1 is b and tag 3 is out of
  // range.
  run_calls({
      {"map_creation", {}, St({})},
      {"map_creation", {S("a"), I(1), S("a"), I(2)}, twice_a},
      {"map_creation",
       {S("a"), I(1), I(3)},
       Err("Map creation requires an even number of arguments (key-value pairs)")},
      {"map_creation", {I(5), I(1)}, Err("Map key must be a string, got Int64")},
      {"struct_creation", {S("x"), N()}, St({{"x", N()}})},
      {"struct_creation",
       {S("x")},
       Err("Struct creation requires an even number of arguments (field-value pairs)")},
      {"struct_creation", {N(), I(1)}, Err("Struct field name must be a string, got Any")},
      {"map_extract", {twice_a, S("a")}, I(1)},
      {"element_at", {St({{"NULL", I(7)}}), N()}, I(7)},
      {"map_extract", {I(5), I(6)}, Err("Expected string, got Int64")},
      {"map_extract", {I(5), S("a")}, Err("Expected map/struct")},
      {"map_extract", {twice_a, S("b")}, Err("Key 'b' not found in map")},
      {"map_extract", {twice_a}, Err("map_extract requires 2 arguments")},
      {"struct_extract", {L({}), S("a")}, Err("Expected struct")},
      {"struct_extract", {twice_a, S("z")}, Err("Key 'z' not found in struct")},
      {"map_keys", {twice_a}, L({S("a"), S("a")})},
      {"map_values", {twice_a}, L({I(1), I(2)})},
      // A map read from a MAP column is read as it is: keys of other kinds
      // stay as they are and never match a key text.
      {"map_keys", {Value::make_map({{S("a"), I(1)}, {I(2), I(3)}})}, L({S("a"), I(2)})},
      {"map_values", {Value::make_map({{S("a"), I(1)}, {I(2), I(3)}})}, L({I(1), I(3)})},
      {"map_extract", {Value::make_map({{S("a"), I(1)}, {S("a"), I(2)}}), S("a")}, I(1)},
      {"map_extract", {Value::make_map({{I(2), I(1)}}), S("2")}, Err("Key '2' not found in map")},
      {"struct_extract", {Value::make_map({{S("a"), I(1)}}), S("a")}, Err("Expected struct")},
      {"map_from_entries",
       {L({St({{"k", S("x")}, {"v", I(1)}}), St({{"name", S("y")}, {"val", I(2)}}),
           St({{"n", I(3)}}), St({{"a", I(1)}, {"b", I(2)}}), St({}),
           St({{"key", I(9)}, {"value", I(9)}})})},
       St({{"x", I(1)}, {"y", I(2)}})},
      // The last field named key/k and value/v wins.
      {"map_from_entries",
       {L({St({{"k", S("a")}, {"key", S("b")}, {"v", I(1)}})})},
       St({{"b", I(1)}})},
      {"map_from_entries", {L({I(1)})}, Err("MapFromEntries requires a list of structs")},
      {"map_from_entries", {St({})}, Err("MapFromEntries requires a list of structs")},
      {"union_value", {I(5), I(6)}, St({{"tag", Tag(0)}, {"_value", I(5)}})},
      {"union_extract", {St({{"tag", Tag(0)}, {"_value", I(5)}}), S("_value")}, I(5)},
      {"union_extract",
       {St({{"tag", Tag(0)}, {"_value", I(5)}}), S("x")},
       Err("Key 'x' not found in union")},
      {"union_extract", {I(5), S("x")}, Err("UNION_EXTRACT requires a union argument")},
      {"union_tag", {St({{"tag", Tag(0)}, {"_value", I(5)}})}, S("_value")},
      {"union_tag", {St({{"tag", Tag(1)}, {"a", I(1)}, {"b", I(2)}})}, S("b")},
      {"union_tag",
       {St({{"tag", Tag(3)}, {"a", I(1)}, {"b", I(2)}})},
       Err("Union tag index 3 out of range")},
      {"union_tag", {St({{"tag", I(0)}, {"a", I(1)}})}, Err("Invalid tag field type")},
      {"union_tag", {St({{"a", I(1)}})}, Err("Union has no tag field")},
      {"union_tag", {S("u")}, Err("UNION_TAG requires a union argument")},
      {"union_tag", {}, Err("union_tag requires 1 argument")},
  });
}

// Nodes and relationships are structs with underscored system fields, and several functions also
// take a bare internal id. A missing field and a wrong kind of argument give different messages.
TEST(GraphElementTest, SchemaFunctions) {
  const Value node = St({{"_id", Id(3, 7)}, {"_label", S("Person")}, {"name", S("A")}});
  // Has no _label on purpose: LABEL then falls back to the table number inside _id and gives
  // Table(4).
  const Value rel =
      St({{"_id", Id(4, 1)}, {"_src", Id(3, 7)}, {"_dst", Id(3, 8)}, {"_cost", D(2)}});
  // Here _id is a plain integer. ID returns it untouched, but OFFSET and LABEL need the parts of
  // an internal id and report a missing field instead.
  const Value int_id = St({{"_id", I(9)}});
  // COST and ROWID are the lenient ones. COST of null is 0.0, and with both cost and _cost present
  // the row expects the value of cost. ROWID gives an unsigned 0 when it finds no internal id; in
  // the row with an integer id field it passes over that field and takes offset 12 from _id.
  run_calls({
      {"OFFSET", {Id(3, 7)}, I(7)},
      {"OFFSET", {node}, I(7)},
      {"OFFSET", {N()}, Err("OFFSET requires a node/rel value, got Any")},
      {"OFFSET", {int_id}, Err("OFFSET: argument struct has no _id field")},
      {"OFFSET", {}, Err("Schema function Offset requires an argument")},
      {"ID", {int_id}, I(9)},
      {"ID", {Id(1, 2)}, Id(1, 2)},
      {"ID", {St({})}, Err("ID: argument struct has no _id field")},
      {"ID", {S("x")}, Err("ID requires a node/rel value, got String")},
      {"START_NODE", {rel}, Id(3, 7)},
      {"END_NODE", {rel}, Id(3, 8)},
      {"START_NODE", {node}, Err("START_NODE: rel struct has no _src field")},
      {"END_NODE", {node}, Err("END_NODE: rel struct has no _dst field")},
      {"END_NODE", {Id(1, 1)}, Err("END_NODE requires a relationship value, got InternalID")},
      {"LABEL", {Id(3, 0)}, S("Table(3)")},
      {"LABEL", {node}, S("Person")},
      {"LABEL", {rel}, S("Table(4)")},
      {"LABEL", {S("Doc")}, S("Doc")},
      {"LABEL", {int_id}, Err("LABEL: argument struct has no _label field")},
      {"LABEL", {I(1)}, Err("LABEL requires a node/rel/string value, got Int64")},
      {"COST", {rel}, D(2)},
      {"COST", {St({{"cost", I(5)}, {"_cost", I(6)}})}, I(5)},
      {"COST", {N()}, D(0.0)},
      {"ROWID", {I(5)}, U(0)},
      {"ROWID", {Id(2, 11)}, U(11)},
      {"ROWID", {St({{"id", I(1)}, {"_id", Id(2, 12)}})}, U(12)},
      {"ROWID", {St({{"x", I(1)}})}, U(0)},
  });
}

// Functions on paths also accept a plain list, which nodes and rels return unchanged. A scalar is
// an error for nodes, rels and properties, but is_acyclic answers true for it.
TEST(GraphElementTest, PathFunctions) {
  // The walk returns to its first node over two different relationships. That separates the two
  // checks: no relationship repeats, so it is a trail, but a node does, so it is not acyclic.
  const Value path =
      St({{"_nodes", L({Id(0, 1), Id(0, 2), Id(0, 1)})}, {"_rels", L({Id(1, 1), Id(1, 2)})}});
  // In a struct with the fields a and b, nodes yields the first field and rels the second, and a
  // field that is not there yields null. properties leaves out _src and _dst but keeps _id and
  // _label, and it turns a list into a map keyed by positions from 0. The integer 1 and the double
  // 1.0 count as different elements, so a list of the two has no repetition.
  run_calls({
      {"nodes", {L({I(1)})}, L({I(1)})},
      {"nodes", {path}, L({Id(0, 1), Id(0, 2), Id(0, 1)})},
      {"nodes", {St({{"a", I(1)}, {"b", I(2)}})}, I(1)},
      {"nodes", {St({})}, N()},
      {"nodes",
       {I(5)},
       Err("NODES() requires a path or a variable-length relationship, got a value of type Int64")},
      {"nodes", {}, Err("nodes requires 1 argument")},
      {"rels", {path}, L({Id(1, 1), Id(1, 2)})},
      {"relationships", {St({{"a", I(1)}, {"b", I(2)}})}, I(2)},
      {"rels", {St({{"a", I(1)}})}, N()},
      {"rels", {L({I(1)})}, L({I(1)})},
      {"rels",
       {I(5)},
       Err("RELS() requires a path or a variable-length relationship, got a value of type Int64")},
      {"properties",
       {St({{"_id", Id(0, 1)}, {"_label", S("L")}, {"_src", I(1)}, {"_dst", I(2)}, {"w", I(1)}})},
       Value::make_map({{S("_id"), Id(0, 1)}, {S("_label"), S("L")}, {S("w"), I(1)}})},
      {"properties", {L({S("a"), S("b")})}, Value::make_map({{I(0), S("a")}, {I(1), S("b")}})},
      {"properties", {S("p")}, Err("PROPERTIES() requires a path, got a value of type String")},
      {"is_trail", {L({I(1), I(2), I(1)})}, B(false)},
      {"is_trail", {L({I(1), D(1.0)})}, B(true)},
      {"is_trail", {path}, B(true)},
      {"is_acyclic", {path}, B(false)},
      {"is_trail", {St({{"a", I(1)}})}, B(true)},
      {"is_acyclic", {I(5)}, B(true)},
  });
}

// Elements may be 64-bit integers, doubles or floats, mixed freely, and are computed as doubles.
// Int32 and null elements are refused, and both lists must have the same length, even for
// array_intersect.
TEST(ArrayTest, VectorFunctions) {
  // Empty vectors are valid input; the functions return a number or an empty list for them.
  const Value empty = L({});
  // A vector of length zero would make the cosine 0 / 0, so the similarity is defined as 1.0
  // there. Sums over no elements are expected as -0.0, the neutral start value for floating-point
  // addition. The row with 1e-12 allows for the rounding of the square roots. array_intersect
  // keeps the order and repetitions of the left list, giving 2, 2, 3, and does not match 0.0 with
  // -0.0. The cross product checks for equal lengths before it checks for three elements.
  run_calls({
      {"array_cosine_similarity", {L({I(0), I(0)}), L({I(1), I(2)})}, D(1.0)},
      {"array_cosine_similarity", {empty, empty}, D(1.0)},
      {"array_cosine_similarity", {L({I(1), I(0)}), L({I(0), I(1)})}, D(0.0)},
      {"array_cosine_similarity", {L({I(1), I(2)}), L({I(2), I(4)})}, Expect(D(1.0), 1e-12)},
      {"array_distance", {L({I(1), I(2)}), L({I(4), I(6)})}, D(5.0)},
      {"array_squared_distance", {L({I(1), I(2)}), L({I(4), I(6)})}, D(25.0)},
      {"array_inner_product", {L({I(1), I(2), I(3)}), L({I(4), I(5), I(6)})}, D(32.0)},
      {"array_dot_product", {L({I(1), I(2)}), L({D(3), F(4)})}, D(11.0)},
      {"array_distance", {empty, empty}, D(-0.0)},
      {"array_inner_product", {empty, empty}, D(-0.0)},
      {"array_squared_distance", {empty, empty}, D(-0.0)},
      {"array_cross_product",
       {L({I(1), I(0), I(0)}), L({I(0), I(1), I(0)})},
       L({D(0.0), D(0.0), D(1.0)})},
      {"array_cross_product",
       {L({I(1), I(0)}), L({I(0), I(1)})},
       Err("Cross product requires 3D arrays")},
      {"array_cross_product",
       {L({I(1), I(0), I(0)}), L({I(0), I(1)})},
       Err("Arrays must have the same length")},
      {"array_intersect",
       {L({I(1), I(2), I(2), I(3)}), L({I(2), I(3), I(5), I(7)})},
       L({D(2), D(2), D(3)})},
      {"array_intersect",
       {L({I(1), I(2)}), L({I(2), I(3), I(4)})},
       Err("Arrays must have the same length")},
      {"array_intersect", {L({D(0.0)}), L({D(-0.0)})}, L({})},
      {"array_intersect", {empty, empty}, L({})},
      {"array_distance",
       {L({I32(1)}), L({I(1)})},
       Err("Expected numeric value in array, got Int32")},
      {"array_distance", {L({I(1)}), L({N()})}, Err("Expected numeric value in array, got Any")},
      {"array_distance", {S("x"), L({N()})}, Err("Expected list/array")},
      {"array_distance", {L({I(1)}), S("x")}, Err("Expected list/array")},
      {"array_cosine_similarity",
       {L({})},
       Err("Array function CosineSimilarity requires 2 arguments")},
  });
}

// Covers the step from text to bytes and back, where decode must reject bytes that are not UTF-8,
// and base64 with strict padding.
TEST(BlobTest, TextBytesAndBase64) {
  // One character made of two bytes, so octet_length must give 2; a count of characters would give
  // 1.
  const Value e_acute = Bl({0xC3, 0xA9});
  // Error offsets count from 0 and name the first symbol that does not fit: the ! in Zm9v!A== is
  // symbol 33 at offset 4. Zg== decodes to f because g is 100000 and its four unused low bits are
  // zero. In Zh== the h is 100001, which leaves a set bit that no byte takes up, so it is refused.
  // That way each blob has exactly one accepted text. Five symbols fail by length, since a lone
  // sixth of a group holds less than a byte.
  run_calls({
      {"encode", {S("\xC3\xA9")}, e_acute},
      {"encode", {N()}, Bl({'N', 'U', 'L', 'L'})},
      {"encode", {I(5)}, Err("Expected string, got Int64")},
      {"decode", {e_acute}, S("\xC3\xA9")},
      {"decode",
       {Bl({0xFF})},
       Err("Failure in decode: could not convert blob to UTF8 string, the blob contained "
           "invalid UTF8 characters")},
      {"decode", {S("x")}, Err("DECODE requires a blob argument")},
      {"octet_length", {Bl({})}, I(0)},
      {"octet_length", {e_acute}, I(2)},
      {"octet_length", {S("ab")}, Err("OCTET_LENGTH requires a blob argument")},
      {"blob_from_bytes", {S("abc")}, Bl({'a', 'b', 'c'})},
      {"blob_from_bytes", {e_acute}, e_acute},
      {"blob_from_bytes", {I(1)}, Err("blob_from_bytes requires string or blob")},
      {"to_base64", {Bl({})}, S("")},
      {"to_base64", {Bl({'f'})}, S("Zg==")},
      {"to_base64", {Bl({'f', 'o'})}, S("Zm8=")},
      {"to_base64", {Bl({'f', 'o', 'o'})}, S("Zm9v")},
      {"to_base64", {Bl({0xFB, 0xFF})}, S("+/8=")},
      {"to_base64", {S("x")}, Err("to_base64 requires a blob argument")},
      {"from_base64", {S("")}, Bl({})},
      {"from_base64", {S("Zm9vYmE=")}, Bl({'f', 'o', 'o', 'b', 'a'})},
      {"from_base64", {S("+/8=")}, Bl({0xFB, 0xFF})},
      {"from_base64", {S("Zg")}, Err("Invalid base64: Invalid padding")},
      {"from_base64", {S("Zm9vY")}, Err("Invalid base64: Invalid input length: 5")},
      {"from_base64", {S("Zm9v!A==")}, Err("Invalid base64: Invalid symbol 33, offset 4.")},
      {"from_base64", {S("Z=g=")}, Err("Invalid base64: Invalid symbol 61, offset 1.")},
      {"from_base64", {S("Zg=a")}, Err("Invalid base64: Invalid symbol 61, offset 2.")},
      {"from_base64",
       {S("Zh==")},
       Err("Invalid base64: Invalid last symbol 0x68 ('h') at offset 1, decoded as 0b00100001.")},
      {"from_base64", {I(1)}, Err("from_base64 requires a string argument")},
  });
  // Every byte value round-trips at every length remainder.
  std::vector<uint8_t> bytes;
  // Lengths run from 1 to 258, so each remainder modulo 3, and with it each form of padding, comes
  // up many times.
  for (int i = 0; i < 258; ++i) {
    // The cast keeps the value modulo 256. Since 37 is odd, the first 256 steps hit each byte
    // value exactly once; i = 7 gives 259 and thus 3.
    bytes.push_back(static_cast<uint8_t>(i * 37));
    const Value b = Bl(bytes);
    const FunctionResult text = call_function("to_base64", {b});
    // The next line reads text.value(), which needs a successful result, so a failure has to end
    // the test here.
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(matches(call_function("from_base64", {text.value()}), b)) << i;
  }
}

// The digests are compared with fixed lower-case hex texts. The value hash is checked through
// fixed results for simple inputs and through relations between inputs.
TEST(HashTest, DigestsAndValueHash) {
  // Null has a hash of its own, -1, which keeps it apart from the empty string, the empty list and
  // zero, all of which give 0. Both zeros must agree, because 0.0 == -0.0.
  run_calls({
      {"md5", {S("")}, S("d41d8cd98f00b204e9800998ecf8427e")},
      {"md5", {S("abc")}, S("900150983cd24fb0d6963f7d28e17f72")},
      {"md5", {N()}, S("6c3e226b4d4795d518ab341b0824ec29")},
      {"md5", {I(5)}, Err("Expected string, got Int64")},
      {"sha256", {S("")}, S("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
      {"sha256", {S("abc")}, S("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
      {"hash", {N()}, I(-1)},
      {"hash", {S("")}, I(0)},
      {"hash", {L({})}, I(0)},
      {"hash", {D(0.0)}, I(0)},
      {"hash", {D(-0.0)}, I(0)},
      {"hash", {}, Err("hash requires at least one argument")},
  });
  // Unwraps the result without checking it, so it may only be called with at least one argument;
  // hash() without any is an error.
  const auto h = [](std::vector<Value> args) {
    return call_function("hash", args).value().as_int64();
  };
  // The kind matters between integers and doubles, even for equal numbers.
  EXPECT_NE(h({I(1)}), h({D(1.0)}));
  // Only the first argument is hashed; later ones have no effect.
  EXPECT_EQ(h({I(1), I(2)}), h({I(1)}));
  // Integer width does not matter: a 32-bit -1 hashes like the 64-bit one.
  EXPECT_EQ(h({I32(-1)}), h({I(-1)}));
  // The order of list elements enters the hash, so it cannot be a plain sum over them.
  EXPECT_NE(h({L({I(1), I(2)})}), h({L({I(2), I(1)})}));
  // mix(1) computed by hand from the two constants.
  const uint64_t d = 0xd6e8feb86659fd93ULL;  // (1 ^ (1 >> 32)) * K
  // The second round folds the high half into the low half and multiplies again. Unsigned
  // arithmetic makes the product wrap modulo 2^64, as the hash requires.
  const uint64_t e = (d ^ (d >> 32)) * 0xd6e8feb86659fd93ULL;
  // A final fold without a multiplication ends the mix. The hash comes back signed, so it is
  // converted to compare bit by bit.
  EXPECT_EQ(static_cast<uint64_t>(h({I(1)})), e ^ (e >> 32));
  EXPECT_EQ(h({B(true)}), h({I(1)}));
  // A deep nesting hashes without recursion.
  Value deep = L({});
  // With 100000 levels, one stack frame per level could exhaust the stack, so a recursive hash
  // would crash here and not merely give a wrong value.
  for (int i = 0; i < 100000; ++i) {
    std::vector<Value> one;
    // Moving hands the nested value over. Copying it could cost time proportional to the depth
    // reached so far in each pass.
    one.push_back(std::move(deep));
    deep = Value::make_list(std::move(one));
  }
  EXPECT_TRUE(call_function("hash", {deep}).ok());
}

// Checks the text form of 2000 generated values and keeps them all in a set to detect a
// repetition. With 122 random bits per value, a duplicate points to a broken generator and not to
// chance.
TEST(UuidTest, RandomVersionFourValuesNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    // The argument is ignored, so passing one must not cause an error.
    const FunctionResult r = call_function("gen_random_uuid", {I(1)});
    ASSERT_TRUE(r.ok());
    const std::string& u = r.value().as_string();
    // The length must be certain before the fixed positions below are indexed, hence ASSERT and
    // not EXPECT.
    ASSERT_EQ(u.size(), 36u);
    // In the 8-4-4-4-12 layout the version digit opens the third group, which starts at index 14.
    EXPECT_EQ(u[14], '4');
    // The fourth group starts at index 19, and its first digit has the top bits 10, which leaves
    // only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (size_t p : {8, 13, 18, 23}) EXPECT_EQ(u[p], '-');
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
    // insert reports false in second when the text is already in the set.
    EXPECT_TRUE(seen.insert(u).second) << u;
  }
}

}  // namespace
}  // namespace ruvo
