#pragma once

// Test fixture shared by the tests of every component that stores, encodes
// or compares values: one value of every kind, in tag order, nested kinds
// holding values of other kinds.

#include <vector>

#include "base/json/json_doc.h"
#include "base/value.h"

namespace ruvo::testing {

inline std::vector<Value> one_value_of_every_kind() {
  return {
      Value::null(),
      Value::make_bool(true),
      Value::make_int64(-5),
      Value::make_int32(7),
      Value::make_int16(-300),
      Value::make_int8(-128),
      Value::make_uint64(7),
      Value::make_uint32(7),
      Value::make_uint16(7),
      Value::make_uint8(255),
      Value::make_int128(-5),
      Value::make_double(0.5),
      Value::make_float(0.1f),
      Value::make_string("a b"),
      Value::make_blob({0, 255, 16}),
      Value::make_date(19000),
      Value::make_timestamp(5),
      Value::make_timestamp_tz(5),
      Value::make_timestamp_ns(5),
      Value::make_timestamp_ms(5),
      Value::make_timestamp_sec(5),
      Value::make_interval({1, 2, 3}),
      Value::make_internal_id({1, 2}),
      Value::make_uint128(7),
      Value::make_json(json::parse_document(R"({"a":[1,true,null]})").value()),
      Value::make_dtime(5),
      Value::make_union("num", Value::make_int32(5)),
      Value::make_list({Value::make_int64(1), Value::null()}),
      Value::make_map({{Value::make_string("k"), Value::make_int64(1)}}),
      Value::make_struct({{"a", Value::make_bool(false)}}),
  };
}

}  // namespace ruvo::testing
