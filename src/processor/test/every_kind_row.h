#pragma once

// One value of every kind a column stores, as a table of columns "c0",
// "c1", ... (c0 an Int64 key) and one row holding those values; and the
// check that a chunk gives such a value back as the scans give it: of the
// column's physical type, equal to the stored value converted to it, never
// a null.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "catalog/logical_type.h"
#include "common/arrow_vector.h"
#include "common/data_chunk.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/table_column.h"

namespace ruvo::processor::testing {

struct KindCell {
  LogicalType type;
  Value value;
};

inline std::vector<KindCell> every_kind_cells() {
  return {
      {LogicalType::Int64, Value::make_int64(1)},
      {LogicalType::String, Value::make_string(std::string(300, 'x'))},
      {LogicalType::Int32, Value::make_int32(-7)},
      {LogicalType::UInt32, Value::make_uint32(4000000000u)},
      {LogicalType::Int16, Value::make_int16(-3)},
      {LogicalType::UInt16, Value::make_uint16(60000)},
      {LogicalType::Int8, Value::make_int8(5)},
      {LogicalType::UInt8, Value::make_uint8(250)},
      {LogicalType::UInt64, Value::make_uint64(18000000000000000000ull)},
      {LogicalType::Int128, Value::make_int128(static_cast<int128_t>(1) << 100)},
      {LogicalType::UInt128, Value::make_uint128(static_cast<uint128_t>(3) << 90)},
      {LogicalType::Double, Value::make_double(2.5)},
      {LogicalType::Float, Value::make_float(1.5f)},
      {LogicalType::Bool, Value::make_bool(true)},
      {LogicalType::Date, Value::make_date(19000)},
      {LogicalType::Timestamp, Value::make_timestamp(123456789)},
      {LogicalType::TimestampSec, Value::make_timestamp_sec(5)},
      {LogicalType::TimestampMs, Value::make_timestamp_ms(6)},
      {LogicalType::TimestampNs, Value::make_timestamp_ns(7)},
      {LogicalType::TimestampTz, Value::make_timestamp_tz(8)},
      {LogicalType::Interval, Value::make_interval(Interval{1, 2, 3})},
      {LogicalType::InternalID, Value::make_internal_id({1, 2})},
      {LogicalType::Blob, Value::make_blob(Blob{0, 1, 255})},
      {LogicalType::Uuid, Value::make_string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {LogicalType::List, Value::make_list({Value::make_int64(1), Value::make_int64(2)})},
  };
}

struct EveryKindRow {
  std::vector<KindCell> cells;
  std::vector<storage::TableColumn> columns;  // "c{i}" of cells[i]'s type; c0 the key
  std::vector<Value> row;                     // cells[i]'s value
};

inline EveryKindRow every_kind_row() {
  EveryKindRow out{every_kind_cells(), {}, {}};
  for (size_t i = 0; i < out.cells.size(); ++i) {
    out.columns.push_back(storage::TableColumn{"c" + std::to_string(i), i == 0,
                                               CompressionType::Uncompressed, out.cells[i].type});
    out.row.push_back(out.cells[i].value);
  }
  return out;
}

// Row `row` of the chunk's column `column` is the cell as the scans give it.
inline void expect_scanned_cell(const DataChunk& chunk, size_t column, size_t row,
                                const KindCell& cell) {
  SCOPED_TRACE(std::string(logical_type_name(cell.type)));
  const PhysicalType type = scan_physical_type(cell.type);
  EXPECT_EQ(chunk.column_types()[column], type);
  const std::optional<Value> got = arrow_vector::array_value(*chunk.column(column), row);
  ASSERT_TRUE(got.has_value());
  // Dates and timestamps come back as their own kinds.
  EXPECT_EQ(*got, arrow_vector::temporal_arrow_type(cell.value.kind())
                      ? cell.value
                      : convert_value(cell.value, type).value());
}

}  // namespace ruvo::processor::testing
