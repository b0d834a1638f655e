/*
 * Checks the path of a value into Arrow and back: a run of values becomes one Arrow array of an
 * inferred type, a chunk wraps such arrays together with physical types, and the cells are read
 * back as values. The conversion is tested first on its own, through tables of runs with the type
 * and cells expected of each. The chunk tests then cover names, cloning, typed reads and constant
 * columns, where one held row stands for all rows. Joining arrays comes next, and a last table
 * sends each value kind through both a value vector and the direct conversion. Throughout, an
 * empty optional means a null, unreadable or out-of-range cell.
 */
#include "common/data_chunk.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json_doc.h"
#include "common/arrow_vector.h"
#include "common/value_vector.h"

namespace ruvo {
namespace {

using PT = PhysicalType;
using arrow_vector::array_value;
using arrow_vector::values_to_arrow_array;

Value i64(int64_t v) { return Value::make_int64(v); }
Value str(std::string s) { return Value::make_string(std::move(s)); }
// The text goes through the parser, so its spacing does not survive: { "a" : [1, true] } is
// expected further down as {"a":[1,true]}.
Value json_value(std::string_view text) {
  return Value::make_json(json::parse_document(text).value());
}

// Every cell of an array read back by its own type; absent cells as "absent".
std::vector<std::string> cells(const arrow::Array& array) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < array.length(); ++i) {
    // A null row gives an empty optional and is written "absent". The word Null in an expected
    // text therefore means something else: a null inside a list or struct whose own row is
    // present.
    std::optional<Value> v = array_value(array, i);
    out.push_back(v ? v->to_debug_string() : "absent");
  }
  return out;
}

// One run of values and what it must turn into. When inferred is left null, the type inferred for
// the run and the type of the finished array must be the same; it is set where the conversion ends
// in another type than the inference first gives.
struct RunCase {
  const char* label;
  // A default-constructed Value() in the run is a null row.
  std::vector<Value> run;
  std::shared_ptr<arrow::DataType> type;  // of the array
  // One text per row, in the form to_debug_string gives, so comparing the whole vector checks the
  // row count too.
  std::vector<std::string> cells;
  // The inferred type, when the array falls back to Int64 nulls.
  std::shared_ptr<arrow::DataType> inferred = nullptr;
};

// Type inference and conversion are checked on the same run, because the two can differ: a struct
// without fields is inferred as an empty struct type but ends as a column of Int64 nulls.
TEST(ValuesToArrowArrayTest, InferenceAndRows) {
  const Value iv = Value::make_interval({1, 2, 3});
  // The value is 2^64 + 3, so its low 64 bits are just 3. In an Int64 column it is cut down to
  // Int64(3), while an Int128 run has to keep all of it.
  const int128_t big = (static_cast<int128_t>(1) << 64) + 3;
  // A value that its column cannot take becomes a null row and is no error: -1 is absent after a
  // uint64, while the uint64 2 fits an Int64 column. Casts between int64 and int32 wrap instead:
  // 5000000000 - 4294967296 = 705032704. Order matters, since the first non-null value usually
  // sets the type. Narrow integers keep their own type only when the run holds a single kind;
  // int16 followed by int8 gives an Int64 column with both rows null.
  const std::vector<RunCase> cases = {
      {"first non-null decides",
       {Value(), Value::make_int32(7), i64(5)},
       arrow::int32(),
       {"absent", "Int32(7)", "Int32(5)"}},
      {"int64 into int32 keeps the low 32 bits",
       {Value::make_int32(1), i64(5000000000)},
       arrow::int32(),
       {"Int32(1)", "Int32(705032704)"}},
      {"all null", {Value(), Value()}, arrow::int64(), {"absent", "absent"}},
      {"maps of differing keys and one value type stay maps",
       {Value::make_map({{str("a"), i64(1)}}), Value(), Value::make_map({{str("b"), i64(2)}})},
       arrow::map(arrow::utf8(), arrow::int64()),
       {"Map([(String(\"a\"), Int64(1))])", "absent", "Map([(String(\"b\"), Int64(2))])"}},
      {"maps of differing keys and value types: a struct of every key",
       {Value::make_map({{str("a"), i64(1)}}), Value::make_map({{str("b"), str("x")}})},
       arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())}),
       {"Struct([(\"a\", Int64(1)), (\"b\", Null)])",
        "Struct([(\"a\", Null), (\"b\", String(\"x\"))])"}},
      {"empty", {}, arrow::int64(), {}},
      {"int64 then uint64",
       {i64(-1), Value::make_uint64(2)},
       arrow::int64(),
       {"Int64(-1)", "Int64(2)"}},
      {"uint64 then negative int64",
       {Value::make_uint64(2), i64(-1)},
       arrow::uint64(),
       {"UInt64(2)", "absent"}},
      {"double then string",
       {Value::make_double(1.5), str("x")},
       arrow::float64(),
       {"Double(1.5)", "absent"}},
      {"double takes float and int64",
       {Value::make_double(1.5), Value::make_float(0.5f), i64(2)},
       arrow::float64(),
       {"Double(1.5)", "Double(0.5)", "Double(2.0)"}},
      {"float takes double",
       {Value::make_float(1.5f), Value::make_double(0.25)},
       arrow::float32(),
       {"Float(1.5)", "Float(0.25)"}},
      {"bool", {Value::make_bool(true), i64(1)}, arrow::boolean(), {"Bool(true)", "absent"}},
      {"union is a null row", {Value::make_union("t", i64(5))}, arrow::int64(), {"absent"}},
      {"temporal kinds and ids in int64",
       {i64(1), Value::make_date(-3), Value::make_timestamp(7), Value::make_dtime(8),
        Value::make_internal_id({4, 9}), Value::make_int128(big)},
       arrow::int64(),
       {"Int64(1)", "Int64(-3)", "Int64(7)", "Int64(8)", "Int64(9)", "Int64(3)"}},
      {"a run of dates is Date32",
       {Value::make_date(-1), Value(), Value::make_date(19000)},
       arrow::date32(),
       {"Date(Date(-1))", "absent", "Date(Date(19000))"}},
      {"timestamps carry their unit and zone",
       {Value::make_timestamp_tz(-5), Value::make_timestamp_tz(6)},
       arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"),
       {"TimestampTz(TimestampTZ(-5))", "TimestampTz(TimestampTZ(6))"}},
      {"millisecond timestamps",
       {Value(), Value::make_timestamp_ms(1641637800123)},
       arrow::timestamp(arrow::TimeUnit::MILLI),
       {"absent", "TimestampMs(Timestamp(1641637800123))"}},
      {"temporal kinds mixed with each other are unit counts",
       {Value::make_date(3), Value::make_timestamp(4)},
       arrow::int64(),
       {"Int64(3)", "Int64(4)"}},
      {"utf8 takes intervals and json as text",
       {str("a"), iv, json_value(R"({"b":[1,2.5]})")},
       arrow::utf8(),
       {"String(\"a\")", "String(\"1 months 2 days 3 microseconds\")",
        "String(\"{\\\"b\\\":[1,2.5]}\")"}},
      {"list",
       {Value::make_list({i64(1), i64(2)}), Value(), Value::make_list({})},
       arrow_vector::list_of(arrow::int64()),
       {"List([Int64(1), Int64(2)])", "absent", "List([])"}},
      {"list of strings and a non-list",
       {Value::make_list({str("x"), Value()}), i64(3)},
       arrow_vector::list_of(arrow::utf8()),
       {"List([String(\"x\"), Null])", "absent"}},
      // A field met first as Null is typed by the value after it.
      {"struct field first null",
       {Value::make_struct({{"a", Value()}}), Value::make_struct({{"a", str("s")}})},
       arrow::struct_({arrow::field("a", arrow::utf8())}),
       {"Struct([(\"a\", Null)])", "Struct([(\"a\", String(\"s\"))])"}},
      {"struct field first an empty list",
       {Value::make_struct({{"a", Value::make_list({})}}),
        Value::make_struct({{"a", Value::make_list({str("s")})}})},
       arrow::struct_({arrow::field("a", arrow_vector::list_of(arrow::utf8()))}),
       {"Struct([(\"a\", List([]))])", "Struct([(\"a\", List([String(\"s\")]))])"},
       arrow::struct_({arrow::field("a", arrow_vector::list_of(arrow::int64()))})},
      {"struct without fields",
       {Value::make_struct({}), Value()},
       arrow::int64(),
       {"absent", "absent"},
       arrow::struct_(arrow::FieldVector{})},
      // A child run that cannot be assembled is a child of Int64 nulls.
      {"list of a struct without fields",
       {Value::make_list({Value::make_struct({})})},
       arrow_vector::list_of(arrow::int64()),
       {"List([Null])"},
       arrow_vector::list_of(arrow::struct_(arrow::FieldVector{}))},
      {"struct field whose run cannot be assembled",
       {Value::make_struct({{"a", Value()}}), Value::make_struct({{"a", Value::make_struct({})}})},
       arrow::struct_({arrow::field("a", arrow::int64())}),
       {"Struct([(\"a\", Null)])", "Struct([(\"a\", Null)])"},
       arrow::struct_({arrow::field("a", arrow::struct_(arrow::FieldVector{}))})},
      // Keys other than texts (the positions properties gives a list) are
      // kept as keys of their own type.
      {"map keyed by a non-string",
       {Value::make_map({{i64(1), i64(2)}}), Value::make_map({})},
       arrow::map(arrow::int64(), arrow::int64()),
       {"Map([(Int64(1), Int64(2))])", "Map([])"}},
      {"maps without keys",
       {Value::make_map({}), Value()},
       arrow::map(arrow::utf8(), arrow::int64()),
       {"Map([])", "absent"}},
      {"map and struct rows",
       {Value::make_map({{str("a"), i64(1)}}), Value::make_struct({{"a", i64(2)}}), i64(3)},
       arrow::struct_({arrow::field("a", arrow::int64())}),
       {"Struct([(\"a\", Int64(1))])", "Struct([(\"a\", Int64(2))])", "absent"}},
      {"uint32 alone", {Value::make_uint32(3)}, arrow::uint32(), {"UInt32(3)"}},
      // Intervals and 128-bit integers keep their kinds, nested or not; a
      // 128-bit run takes the integers it holds exactly.
      {"interval alone",
       {iv, Value()},
       arrow_vector::interval_type(),
       {iv.to_debug_string(), "absent"}},
      {"int128 run",
       {Value::make_int128(-big), i64(-5), Value::make_uint64(~uint64_t{0}),
        Value::make_uint128(~uint128_t{0}), str("x")},
       arrow_vector::int128_type(),
       {Value::make_int128(-big).to_debug_string(), Value::make_int128(-5).to_debug_string(),
        Value::make_int128(~uint64_t{0}).to_debug_string(), "absent", "absent"}},
      {"uint128 run",
       {Value::make_uint128(~uint128_t{0}), i64(-1), i64(7)},
       arrow_vector::uint128_type(),
       {Value::make_uint128(~uint128_t{0}).to_debug_string(), "absent",
        Value::make_uint128(7).to_debug_string()}},
      {"list of intervals",
       {Value::make_list({iv, Value()})},
       arrow_vector::list_of(arrow_vector::interval_type()),
       {Value::make_list({iv, Value()}).to_debug_string()}},
      {"json alone is compact text",
       {json_value(R"({ "a" : [1, true] })"), Value()},
       arrow::utf8(),
       {"String(\"{\\\"a\\\":[1,true]}\")", "absent"}},
      {"blob", {Value::make_blob({1, 2}), str("x")}, arrow::binary(), {"Blob([1, 2])", "absent"}},
      // A run of one narrow integer kind is kept in that kind's Arrow type
      // instead of becoming null rows of an Int64 or Int32 column.
      {"int16",
       {Value::make_int16(-3), Value(), Value::make_int16(4)},
       arrow::int16(),
       {"Int16(-3)", "absent", "Int16(4)"}},
      {"int8", {Value::make_int8(-3)}, arrow::int8(), {"Int8(-3)"}},
      {"uint16", {Value::make_uint16(3)}, arrow::uint16(), {"UInt16(3)"}},
      {"uint8", {Value::make_uint8(3)}, arrow::uint8(), {"UInt8(3)"}},
      // A mixed run keeps the shared column type and its casts; a narrow
      // integer there is a null row, as it always was.
      {"uint32 leads an int32 column",
       {Value::make_uint32(3), Value::make_int32(-1), i64(5000000000)},
       arrow::int32(),
       {"absent", "Int32(-1)", "Int32(705032704)"}},
      {"int16 then int8",
       {Value::make_int16(-3), Value::make_int8(4)},
       arrow::int64(),
       {"absent", "absent"}},
      {"int16 then int64", {Value::make_int16(1), i64(2)}, arrow::int64(), {"absent", "Int64(2)"}},
      {"int64 column takes no narrow integer",
       {i64(1), Value::make_int16(-2), Value::make_int8(-3), Value::make_uint32(4000000000u),
        Value::make_uint16(5), Value::make_uint8(6)},
       arrow::int64(),
       {"Int64(1)", "absent", "absent", "absent", "absent", "absent"}},
      {"int32 column takes no narrow integer",
       {Value::make_int32(1), Value::make_int16(-2)},
       arrow::int32(),
       {"Int32(1)", "absent"}},
      {"uint64 column takes no narrow integer",
       {Value::make_uint64(1), Value::make_uint32(2), Value::make_uint8(3)},
       arrow::uint64(),
       {"UInt64(1)", "absent", "absent"}},
      {"struct field of one narrow kind",
       {Value::make_struct({{"a", Value::make_int16(1)}}),
        Value::make_struct({{"a", Value::make_int16(2)}})},
       arrow::struct_({arrow::field("a", arrow::int16())}),
       {"Struct([(\"a\", Int16(1))])", "Struct([(\"a\", Int16(2))])"}},
      // The field's Int16 counts as the Int64 a mixed run gets, so the column
      // assembles as it would without the narrow type.
      {"struct field of mixed integers",
       {Value::make_struct({{"a", Value::make_int16(1)}}), Value::make_struct({{"a", i64(2)}})},
       arrow::struct_({arrow::field("a", arrow::int64())}),
       {"Struct([(\"a\", Null)])", "Struct([(\"a\", Int64(2))])"},
       arrow::struct_({arrow::field("a", arrow::int16())})},
      // A field Null in the first rows takes the type of its first value.
      {"struct field led by null",
       {Value::make_struct({{"a", Value()}, {"b", i64(1)}}),
        Value::make_struct({{"a", Value::make_bool(true)}, {"b", Value()}}),
        Value::make_struct({{"a", Value()}, {"b", i64(3)}})},
       arrow::struct_({arrow::field("a", arrow::boolean()), arrow::field("b", arrow::int64())}),
       {"Struct([(\"a\", Null), (\"b\", Int64(1))])",
        "Struct([(\"a\", Bool(true)), (\"b\", Null)])",
        "Struct([(\"a\", Null), (\"b\", Int64(3))])"}},
      {"struct field led by uint32",
       {Value::make_struct({{"a", Value::make_uint32(1)}}),
        Value::make_struct({{"a", Value::make_int32(2)}})},
       arrow::struct_({arrow::field("a", arrow::int32())}),
       {"Struct([(\"a\", Null)])", "Struct([(\"a\", Int32(2))])"},
       arrow::struct_({arrow::field("a", arrow::uint32())})},
  };
  for (const RunCase& c : cases) {
    // All cases share the same assertions, so the label is what tells which of them failed.
    SCOPED_TRACE(c.label);
    // Only the inference step is looked at here, before any array exists. For {a: Int16(1)}
    // followed by {a: Int64(2)} it gives a field of Int16, though the array built below has a
    // field of Int64.
    EXPECT_TRUE(arrow_vector::infer_data_type(c.run)->Equals(c.inferred ? *c.inferred : *c.type))
        << arrow_vector::infer_data_type(c.run)->ToString();
    auto array = values_to_arrow_array(c.run);
    // A wrong type stops the whole test here, later cases included, since the cell texts carry the
    // type's name and would differ as well.
    ASSERT_TRUE(array->type()->Equals(*c.type)) << array->type()->ToString();
    // ValidateFull walks the data itself, such as offsets and child lengths, and so finds a badly
    // built nested array that might still read back the right cells.
    EXPECT_TRUE(array->ValidateFull().ok());
    EXPECT_EQ(cells(*array), c.cells);
  }
}

// Equals on Arrow types leaves out metadata unless told otherwise, so the table above would not
// notice any on a child field. Here the fields are taken out and checked one by one.
TEST(ValuesToArrowArrayTest, ListAndStructTypesAreExact) {
  auto list = values_to_arrow_array(std::vector<Value>{Value::make_list({i64(1)})});
  // The cast is unchecked and relies on the run of one list giving a list array. The reference
  // points into that array's type, which the variable list keeps alive.
  const auto& item = static_cast<const arrow::ListType&>(*list->type()).value_field();
  EXPECT_EQ(item->name(), "item");
  EXPECT_TRUE(item->nullable());
  EXPECT_EQ(item->metadata(), nullptr);

  auto st = values_to_arrow_array(std::vector<Value>{Value::make_struct({{"x", str("a")}})});
  const auto& field = static_cast<const arrow::StructType&>(*st->type()).field(0);
  EXPECT_TRUE(field->nullable());
  EXPECT_EQ(field->metadata(), nullptr);

  // Nesting far beyond any real schema neither crashes nor builds an array.
  Value deep = i64(1);
  // Each round wraps the value so far in one more list, ending with 5000 lists around a single
  // Int64.
  for (int i = 0; i < 5000; ++i) {
    std::vector<Value> items;
    // Filling a vector by a move avoids copying the nested value in each round; a braced list
    // could only copy its elements.
    items.push_back(std::move(deep));
    deep = Value::make_list(std::move(items));
  }
  auto array = values_to_arrow_array(std::vector<Value>{deep});
  // A value nested too deeply ends like other runs that cannot be assembled: the column is Int64
  // and the row is null, so the row count still matches the input.
  EXPECT_TRUE(array->type()->Equals(arrow::int64()));
  EXPECT_EQ(array->null_count(), 1);
}

// Row 0 holds a real, non-null text, so the empty result comes from the LargeString type alone.
// The type is not treated as if it were the ordinary String type.
TEST(ArrayValueTest, TypesWithoutAValueKindReadAsAbsent) {
  arrow::LargeStringBuilder large;
  ASSERT_TRUE(large.Append("x").ok());
  std::shared_ptr<arrow::Array> large_text;
  ASSERT_TRUE(large.Finish(&large_text).ok());
  EXPECT_EQ(array_value(*large_text, 0), std::nullopt);
  // Reading never goes past the array.
  EXPECT_EQ(array_value(*large_text, 1), std::nullopt);
  // Row numbers are signed here, so a negative one has to be caught as well as one past the end.
  EXPECT_EQ(array_value(*large_text, -1), std::nullopt);

  // Arrow's JSON extension arrays read back as Json, in a String column too.
  auto text = values_to_arrow_array(std::vector<Value>{str(R"({"a":[1]})")});
  // WrapArray puts the extension type over the existing text storage without changing the bytes.
  // The same text thus reads as Json, where the plain array would have given a String.
  auto docs = arrow::ExtensionType::WrapArray(arrow_vector::json_type(), text);
  EXPECT_EQ(array_value(*docs, 0), json_value(R"({"a":[1]})"));
  // The chunk declares the column as String, yet the cell comes back as Json: the extension type
  // of the array decides the kind.
  EXPECT_EQ(DataChunk({docs}, {PT::String}).get_value(0, 0), json_value(R"({"a":[1]})"));

  // A UInt64 array (the column of a UInt64 run) reads back as UInt64, also
  // as list items.
  auto lists =
      values_to_arrow_array(std::vector<Value>{Value::make_list({Value::make_uint64(7), Value()})});
  // The null item comes back as a null Value inside the list. Only a null at the level of the row
  // turns into an empty optional.
  EXPECT_EQ(array_value(*lists, 0), Value::make_list({Value::make_uint64(7), Value()}));
}

// A chunk without columns has no array to take a length from and counts zero rows.
TEST(DataChunkTest, RowsFieldNamesAndClones) {
  EXPECT_EQ(DataChunk({}, {}).num_rows(), 0u);
  auto three = values_to_arrow_array(std::vector<Value>{i64(1), i64(2), i64(3)});
  auto five = values_to_arrow_array(std::vector<Value>(5, i64(0)));
  // The columns differ in length on purpose. The chunk accepts them and reports 3 rows, not the 5
  // of the second column.
  DataChunk chunk({three, five}, {PT::Int64, PT::Int64});
  EXPECT_EQ(chunk.num_rows(), 3u);
  EXPECT_TRUE(chunk.field_names().empty());
  EXPECT_FALSE(chunk.aux().has_value());

  chunk.set_aux(ChunkAux{{1, 2}, 9});
  // Naming the fields consumes the chunk, hence the move; from here on only the returned one is
  // used. The aux data has to come along, and a third name for two columns is kept as given,
  // neither cut off nor refused.
  DataChunk named = std::move(chunk).with_field_names({"n.a", "n.b", "extra"});
  EXPECT_EQ(named.field_names(), (std::vector<std::string>{"n.a", "n.b", "extra"}));
  ASSERT_TRUE(named.aux().has_value());

  DataChunk copy = named.clone();
  // Comparing the pointers proves that a clone refers to the same Arrow array; equal contents
  // would not show that.
  EXPECT_EQ(copy.column(0).get(), named.column(0).get());  // shared, not copied
  EXPECT_EQ(copy.field_names(), named.field_names());
  // Both parts of the aux data are compared, so a clone that carried over only one of them would
  // fail.
  EXPECT_EQ(copy.aux()->items, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(copy.aux()->value, 9u);
  EXPECT_EQ(copy.num_rows(), 3u);
}

// One value and one null of each type are read through matching and mismatched column types. A
// mismatch gives an empty cell and no cast: the int32 5 is not returned from an Int64 column.
TEST(DataChunkTest, GetValueByPhysicalType) {
  auto ints64 = values_to_arrow_array(std::vector<Value>{i64(-4), Value()});
  auto ints32 = values_to_arrow_array(std::vector<Value>{Value::make_int32(5), Value()});
  auto uints = values_to_arrow_array(std::vector<Value>{Value::make_uint64(6), Value()});
  auto doubles = values_to_arrow_array(std::vector<Value>{Value::make_double(0.5), Value()});
  auto floats = values_to_arrow_array(std::vector<Value>{Value::make_float(1.5f), Value()});
  auto bools = values_to_arrow_array(std::vector<Value>{Value::make_bool(true), Value()});
  auto texts = values_to_arrow_array(std::vector<Value>{str("hi"), Value()});
  // Neither of these rows is null. The second has a null name inside a present struct, so it must
  // read as a struct with a Null field and not as an absent cell.
  auto people = values_to_arrow_array(
      std::vector<Value>{Value::make_struct({{"name", str("Ann")}, {"age", i64(41)}}),
                         Value::make_struct({{"name", Value()}, {"age", i64(7)}})});
  auto lists = values_to_arrow_array(std::vector<Value>{Value::make_list({i64(1)}), Value()});

  struct Case {
    const char* label;
    std::shared_ptr<arrow::Array> array;
    PT type;
    std::optional<Value> row0;
    std::optional<Value> row1;
  };
  // List and Array columns read the same list array alike, and Any takes the kind from the array
  // itself. The Int64 and UInt64 pair is tried in both directions, since the two have the same
  // width and a missing type check would quietly return a number.
  const Case cases[] = {
      {"int64", ints64, PT::Int64, i64(-4), std::nullopt},
      {"int64 column over an int32 array", ints32, PT::Int64, std::nullopt, std::nullopt},
      {"int64 column over a uint64 array", uints, PT::Int64, std::nullopt, std::nullopt},
      {"int32", ints32, PT::Int32, Value::make_int32(5), std::nullopt},
      {"uint64", uints, PT::UInt64, Value::make_uint64(6), std::nullopt},
      {"uint64 column over an int64 array", ints64, PT::UInt64, std::nullopt, std::nullopt},
      {"double", doubles, PT::Double, Value::make_double(0.5), std::nullopt},
      {"float", floats, PT::Float, Value::make_float(1.5f), std::nullopt},
      {"bool", bools, PT::Bool, Value::make_bool(true), std::nullopt},
      {"string", texts, PT::String, str("hi"), std::nullopt},
      {"string column over an int64 array", ints64, PT::String, std::nullopt, std::nullopt},
      {"struct", people, PT::Struct, Value::make_struct({{"name", str("Ann")}, {"age", i64(41)}}),
       Value::make_struct({{"name", Value()}, {"age", i64(7)}})},
      {"list", lists, PT::List, Value::make_list({i64(1)}), std::nullopt},
      {"array", lists, PT::Array, Value::make_list({i64(1)}), std::nullopt},
      // Physical types whose cells used to read as absent whatever they held.
      {"any", ints64, PT::Any, i64(-4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DataChunk chunk({c.array}, {c.type});
    EXPECT_EQ(chunk.get_value(0, 0), c.row0);
    EXPECT_EQ(chunk.get_value(0, 1), c.row1);
    // Out of range reads as absent rather than failing.
    EXPECT_EQ(chunk.get_value(0, 2), std::nullopt);
    // The chunk has a single column, so column 1 does not exist; a bad column number is answered
    // in the same way as a bad row number.
    EXPECT_EQ(chunk.get_value(1, 0), std::nullopt);
  }
}

// The typed readers return an empty optional for a null cell, for an array of another type and for
// a column or row that does not exist, so a caller cannot tell these cases apart by the result.
TEST(DataChunkTest, TypedReaders) {
  auto ints64 = values_to_arrow_array(std::vector<Value>{i64(-4), Value()});
  auto ints32 = values_to_arrow_array(std::vector<Value>{Value::make_int32(5), Value()});
  auto doubles = values_to_arrow_array(std::vector<Value>{Value::make_double(0.5), Value()});
  auto texts = values_to_arrow_array(std::vector<Value>{str("hi"), Value()});
  // A run of json is stored as ordinary text, which is why get_str can read it below as "[1]".
  auto docs = values_to_arrow_array(std::vector<Value>{json_value("[1]")});
  DataChunk chunk({ints64, ints32, doubles, texts, docs},
                  {PT::Int64, PT::Int32, PT::Double, PT::String, PT::String});
  EXPECT_EQ(chunk.get_i64(0, 0), -4);
  EXPECT_EQ(chunk.get_i64(0, 1), std::nullopt);
  EXPECT_EQ(chunk.get_i64(1, 0), std::nullopt);  // not an Int64 array
  EXPECT_EQ(chunk.get_i32(1, 0), 5);
  EXPECT_EQ(chunk.get_i32(1, 1), std::nullopt);
  EXPECT_EQ(chunk.get_f64(2, 0), 0.5);
  EXPECT_EQ(chunk.get_str(3, 0), "hi");
  EXPECT_EQ(chunk.get_str(3, 1), std::nullopt);
  EXPECT_EQ(chunk.get_str(4, 0), "[1]");
  EXPECT_EQ(chunk.get_str(0, 0), std::nullopt);
  // Column 9 is far past the five columns of this chunk.
  EXPECT_EQ(chunk.get_i64(9, 0), std::nullopt);

  // Date and timestamp arrays of an Int64 column read as their unit counts.
  auto dates = values_to_arrow_array(std::vector<Value>{Value::make_date(-3), Value()});
  auto stamps = values_to_arrow_array(std::vector<Value>{Value::make_timestamp_ns(9)});
  // Both columns are declared Int64 although their arrays are of a date and a timestamp type. This
  // is the one pairing of unlike types that get_i64 accepts in this test.
  DataChunk temporal({dates, stamps}, {PT::Int64, PT::Int64});
  // The count comes back in the array's own unit, with no conversion: -3 for the date, and 9 for
  // the nanosecond timestamp below.
  EXPECT_EQ(temporal.get_i64(0, 0), -3);
  EXPECT_EQ(temporal.get_i64(0, 1), std::nullopt);
  EXPECT_EQ(temporal.get_i64(1, 0), 9);
  // get_value on the same cells keeps the temporal kind, so the number and the kind are both still
  // available from one column.
  EXPECT_EQ(temporal.get_value(0, 0), Value::make_date(-3));
  EXPECT_EQ(temporal.get_value(1, 0), Value::make_timestamp_ns(9));
}

// A constant column holds one row; every row of the chunk reads it, and the
// expanded column has a row per row, the same in each copy of the chunk.
TEST(DataChunkTest, ConstantColumnsHoldOneRowForEveryRow) {
  struct Case {
    const char* label;
    Value value;
    PT type;
  };
  // The kinds differ in how Arrow stores them: text with offsets, fixed-width numbers, and bits
  // for bool. The null case makes sure that a constant null stays null in each row.
  const std::vector<Case> cases = {
      {"text", str(std::string(300, 'x')), PT::String},
      {"integer", i64(7), PT::Int64},
      {"double", Value::make_double(2.5), PT::Double},
      {"bool", Value::make_bool(true), PT::Bool},
      {"null", Value(), PT::Int64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto one = values_to_arrow_array(std::vector<Value>{c.value});
    auto other = values_to_arrow_array(std::vector<Value>{i64(1), i64(2), i64(3)});
    // The row count of 3 is passed in because the first array has only one row and cannot supply
    // it. The flag list is shorter than the column list, and a column without a flag counts as not
    // constant.
    DataChunk chunk({one, other}, {c.type, PT::Int64}, 3, {true});
    // The copy is made before column(0) is first asked for, so the pointer check further down
    // shows that even an earlier copy gets the same expanded array.
    const DataChunk copy = chunk.clone();
    EXPECT_TRUE(chunk.is_constant(0));
    EXPECT_FALSE(chunk.is_constant(1));
    // held_column gives the array as stored, with its single row, whereas column gives one with a
    // row for each row of the chunk.
    EXPECT_EQ(chunk.held_column(0)->length(), 1);
    // A constant null is expected as an empty optional, the same answer as for a null in an
    // ordinary column.
    const std::optional<Value> want =
        c.value.is_null() ? std::nullopt : std::optional<Value>(c.value);
    for (uint64_t row = 0; row < 3; ++row) EXPECT_EQ(chunk.get_value(0, row), want);
    // Being constant does not make the column endless: row 3 lies outside the chunk's 3 rows and
    // reads as absent.
    EXPECT_EQ(chunk.get_value(0, 3), std::nullopt);
    EXPECT_EQ(chunk.get_value(1, 2), i64(3));
    const auto& expanded = chunk.column(0);
    ASSERT_EQ(expanded->length(), 3);
    // The expected array is built from three separate copies of the value, so the expansion must
    // match what the normal conversion gives, nulls included.
    EXPECT_EQ(cells(*expanded),
              cells(*values_to_arrow_array(std::vector<Value>{c.value, c.value, c.value})));
    // Equal pointers mean that the copy did not build an expansion of its own; for long texts that
    // would cost the memory twice.
    EXPECT_EQ(copy.column(0).get(), expanded.get());
    EXPECT_EQ(chunk.columns()[0].get(), expanded.get());
    // A column that is not constant needs no expansion and is handed out as the very array that
    // was passed in.
    EXPECT_EQ(chunk.columns()[1].get(), other.get());
  }
  auto text = values_to_arrow_array(std::vector<Value>{str("ab")});
  DataChunk texts({text}, {PT::String}, 2, {true});
  // Row 1 is past the one held row but inside the chunk's 2 rows, so the typed reader has to map
  // it to the held row as get_value does.
  EXPECT_EQ(texts.get_str(0, 1), "ab");
  EXPECT_EQ(texts.get_str(0, 2), std::nullopt);
}

// The Int64 array in the middle has only nulls and adds no type to the result: 1 + 2 + 1 rows join
// as Date32, with the two nulls kept in their places.
TEST(ConcatArraysTest, SlicesOfDifferentTypesJoinAsOneRun) {
  auto dates = values_to_arrow_array(std::vector<Value>{Value::make_date(5)});
  auto nulls = arrow_vector::null_int64_array(2);
  auto more = values_to_arrow_array(std::vector<Value>{Value::make_date(6)});
  auto joined = arrow_vector::concat_arrays({dates, nulls, more});
  ASSERT_TRUE(joined.ok());
  EXPECT_TRUE((*joined)->type()->Equals(*arrow::date32()));
  EXPECT_EQ(cells(**joined),
            (std::vector<std::string>{"Date(Date(5))", "absent", "absent", "Date(Date(6))"}));
  // Unlike kinds give the shared column of the first one.
  auto mixed =
      arrow_vector::concat_arrays({dates, values_to_arrow_array(std::vector<Value>{i64(7)})});
  ASSERT_TRUE(mixed.ok());
  // With a real Int64 next to the date, the joined column is Int64 and the date becomes its day
  // count, 5. Both rows keep a value.
  EXPECT_EQ(cells(**mixed), (std::vector<std::string>{"Int64(5)", "Int64(7)"}));
}

// Each value kind, stored through a vector of the type that holds it (where
// one does) and through values_to_arrow_array, then read from a chunk: the
// same value comes back, except where the conversion casts on purpose (a
// DTime reads back as its Int64 payload; an InternalID becomes its offset, a
// Map a Struct, and a Union a null row).
struct KindCase {
  Value value;
  std::optional<PT> vector_type;  // the vector that stores it, if any
  PT chunk_type;                  // the column type a chunk gives it
  std::optional<Value> back;      // what reading returns
  // What reading returns after values_to_arrow_array, when it differs.
  std::optional<std::optional<Value>> run_back = std::nullopt;
};

// One case for each value kind, with the values chosen near limits or above the range of the
// signed type of the same width, so that a wrong width or sign changes the result.
std::vector<KindCase> every_kind() {
  // The value is -(2^120) + 5, which needs both 64-bit halves; keeping only the low one would
  // leave 5.
  const int128_t big = -(static_cast<int128_t>(1) << 120) + 5;
  // 2^127 + 9 has the top bit set and would turn negative if it were read as a signed 128-bit
  // integer.
  const uint128_t ubig = (static_cast<uint128_t>(1) << 127) + 9;
  const Value list = Value::make_list({Value::make_uint64(1), Value(), Value::make_uint64(3)});
  // The fields are kinds that could easily be lost in nesting: 200 does not fit a signed byte, and
  // a blob and an interval must not come back as text or numbers.
  const Value st = Value::make_struct({{"u8", Value::make_uint8(200)},
                                       {"blob", Value::make_blob({7})},
                                       {"iv", Value::make_interval({1, -2, 3})}});
  // Builds a case whose value must come back unchanged. The copy is taken first because v is moved
  // into the case before the expected value is filled in.
  auto same = [](Value v, std::optional<PT> vt, PT ct) {
    Value copy = v;
    return KindCase{std::move(v), vt, ct, std::move(copy)};
  };
  // The Uint128 case is read through an Int128 column and still comes back unsigned, and the
  // temporal kinds keep their kind in Int64 columns. Where no vector type is given, only the
  // direct conversion is tested. The Map is read through a Struct column and so returns as a
  // struct with the field a.
  return {
      {Value(), PT::Int64, PT::Int64, std::nullopt},
      same(Value::make_bool(false), PT::Bool, PT::Bool),
      same(i64(std::numeric_limits<int64_t>::min()), PT::Int64, PT::Int64),
      same(Value::make_int32(-7), PT::Int32, PT::Int32),
      same(Value::make_int16(-300), PT::Int16, PT::Int16),
      same(Value::make_int8(-100), PT::Int8, PT::Int8),
      same(Value::make_uint64(~uint64_t{0}), PT::UInt64, PT::UInt64),
      same(Value::make_uint32(4000000000u), PT::UInt32, PT::UInt32),
      same(Value::make_uint16(65535), PT::UInt16, PT::UInt16),
      same(Value::make_uint8(255), PT::UInt8, PT::UInt8),
      same(Value::make_int128(big), PT::Int128, PT::Int128),
      same(Value::make_double(-0.1), PT::Double, PT::Double),
      same(Value::make_float(0.1f), PT::Float, PT::Float),
      same(str("naïve"), PT::String, PT::String),
      same(Value::make_blob({0, 255, 10}), PT::Blob, PT::Blob),
      same(Value::make_date(19000), PT::Int64, PT::Int64),
      same(Value::make_timestamp(1), PT::Int64, PT::Int64),
      same(Value::make_timestamp_tz(2), PT::Int64, PT::Int64),
      same(Value::make_timestamp_ns(3), PT::Int64, PT::Int64),
      same(Value::make_timestamp_ms(4), PT::Int64, PT::Int64),
      same(Value::make_timestamp_sec(5), PT::Int64, PT::Int64),
      same(Value::make_interval({14, -3, 86400000001}), PT::Interval, PT::Interval),
      {Value::make_internal_id({3, 8}), std::nullopt, PT::Int64, i64(8)},
      {Value::make_uint128(ubig), std::nullopt, PT::Int128, Value::make_uint128(ubig)},
      {json_value(R"({"k":[1,-2,0.5,"s",null,true]})"), std::nullopt, PT::String,
       str(R"({"k":[1,-2,0.5,"s",null,true]})")},
      {Value::make_dtime(6), PT::Int64, PT::Int64, i64(6)},
      {Value::make_union("t", i64(5)), std::nullopt, PT::Struct, std::nullopt},
      same(list, std::nullopt, PT::List),
      {Value::make_map({{str("a"), i64(1)}}), std::nullopt, PT::Struct,
       Value::make_struct({{"a", i64(1)}})},
      same(st, std::nullopt, PT::Struct),
  };
}

TEST(DataChunkTest, EveryValueKindRoundTrips) {
  const std::vector<KindCase> cases = every_kind();
  // The count ties the table to the number of value kinds, so a kind added to that number without
  // a case here stops the test.
  ASSERT_EQ(cases.size(), kNumValueKinds);
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.value.to_debug_string());
    if (c.vector_type) {
      ValueVector vector(*c.vector_type, 2);
      // The value goes into row 1 and the null into row 0 after it, so writing a null must leave
      // the other row untouched.
      ASSERT_TRUE(vector.set_value(1, c.value).ok());
      ASSERT_TRUE(vector.set_value(0, Value()).ok());
      EXPECT_EQ(vector.get_value(1), c.back);
      // The vector supplies the physical type along with the array, and the chunk uses that one;
      // chunk_type serves only the direct conversion below.
      auto [array, type] = vector.to_arrow_array();
      DataChunk chunk({array}, {type});
      EXPECT_EQ(chunk.get_value(0, 0), std::nullopt);
      EXPECT_EQ(chunk.get_value(0, 1), c.back);
    }
    // The null in front means that the type has to be taken from the second row, and it puts the
    // value at the same row as in the vector above.
    auto array = values_to_arrow_array(std::vector<Value>{Value(), c.value});
    DataChunk chunk({array}, {c.chunk_type});
    EXPECT_EQ(chunk.get_value(0, 0), std::nullopt);
    EXPECT_EQ(chunk.get_value(0, 1), c.run_back ? *c.run_back : c.back);
  }
}

}  // namespace
}  // namespace ruvo
